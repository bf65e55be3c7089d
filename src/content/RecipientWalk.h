#pragma once
// Who a campaign goes to, and its message file.
//
// WalkRecipients visits every contact row of every list and segment of a
// campaign in a fixed order and gives each cleaned address one verdict. The
// first occurrence of an address across all targets, in target order and
// then row order, is the one that may be sent; the walk itself writes
// nothing. The campaign run walks twice (count, then send); the send button
// counts with CountCampaignRecipients.
//
// Rows are read in windows by row id, each window in a database turn of its
// own, so a walk over a million contacts holds one window in memory and never
// keeps the other program out for longer than a window takes to read.
#include "store/Campaigns.h"
#include "store/ContactLists.h"
#include "store/Contacts.h"
#include "store/ListHealth.h"
#include "store/Suppression.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

namespace qvnt {

enum class TWalkKind : std::uint8_t {
    wkSend = 0,
    wkSuppressed = 1, // the entry that matched comes with it
    wkDuplicate = 2,  // the same address (any letter case) came earlier in this walk
    wkInvalid = 3,
    wkNoMail = 4, // the domain-mail cache says the domain takes no mail
};

// The list and contact belong to the walk and live only during the call;
// the walk leaves the list's TotalContacts at 0.
using TRecipientVisitor = std::function<void(const TContactList &list, const TContact &contact,
                                             const QString &address, TWalkKind kind, const TSuppressEntry &entry)>;

struct TRecipientCount {
    int ToSend = 0;
    int Suppressed = 0;
    int Duplicates = 0;
    int Invalid = 0; // invalid addresses and domains without mail
    int Reached = 0; // of ToSend, those this campaign already sent to
};

// Visits every row with a non-empty address that passes its segment, in the
// order of the campaign's targets and then of row ids. Verdicts are tested in
// this order: invalid, no mail (only with a cache), duplicate, suppressed,
// send. Unknown lists and segments and lists without an e-mail column are
// passed over. Database errors and exceptions of the visitor end the walk.
void WalkRecipients(const TCampaign &campaign, const TSuppressionSet &suppression,
                    const TDomainMailCache *domainMail, const TRecipientVisitor &visitor);
// One visited row, as the cursor hands it out. The list is shared by every
// row read from it and lives as long as one of them does.
struct TWalkRow {
    std::shared_ptr<const TContactList> List;
    TContact Contact; // ContactDataSL stays empty when the cursor reads addresses only
    QString Address;
    TWalkKind Kind = TWalkKind::wkSend;
    TSuppressEntry Entry; // filled for wkSuppressed only
};

// The walk as a cursor a caller pulls in windows: the same rows, order and
// verdicts as WalkRecipients. The suppression set and the cache must outlive
// the cursor. Nothing is held open between windows; rows added to a list
// ahead of the cursor while it walks are visited, deleted ones are not.
class TRecipientCursor {
public:
    enum class TRead { rdWholeRows, rdAddressOnly };
    TRecipientCursor(const TCampaign &campaign, const TSuppressionSet &suppression,
                     const TDomainMailCache *domainMail, TRead read = TRead::rdWholeRows);
    ~TRecipientCursor();
    TRecipientCursor(const TRecipientCursor &) = delete;
    TRecipientCursor &operator=(const TRecipientCursor &) = delete;

    // Replaces `rows` with the next visited rows, at most `max` (at least
    // one); false, with `rows` empty, once the walk is over. Database errors
    // throw; the cursor can then not go on.
    bool Next(QList<TWalkRow> &rows, int max = 1000);
    // Rows visited so far.
    qint64 Visited() const;

private:
    friend TRecipientCount CountCampaignRecipients(const TCampaign &campaign);
    struct TImpl;
    std::unique_ptr<TImpl> F;
};

// One walk with the suppression list, the domain checks of the last 60 days
// and, for a stored campaign, the addresses it already sent to.
TRecipientCount CountCampaignRecipients(const TCampaign &campaign);

// The message file as text: a byte-order mark decides (UTF-8, UTF-16 LE or
// BE), else UTF-8 when the bytes are valid UTF-8, else Windows-1252. Throws
// EQvntError "Email template file not found: ..." for an empty name or a
// missing file, and with the system's text when it cannot be read.
QString LoadTemplateFile(const QString &fileName);

// The picture file a message's reference names, or empty when it does not
// name one: the reference ("\" read as "/"; character references and "%"
// escapes decoded as a browser reads a src attribute, the name as written
// where that file is not there) is taken relative to the message file's
// folder, must stay inside that folder once links and ".." are
// resolved, must exist, and must be a picture: by its extension, or by its
// content where the extension is not a picture's (".avif", ".jfif", none).
// So a template cannot make every copy carry some other file of the user's.
QString ResolvePictureFile(const QString &messageFile, const QString &reference);
// A src attribute's text as the file name it stands for: character
// references, then "%XX" escapes (UTF-8) decoded; a "%" without two hex
// digits after it stays.
QString DecodePictureReference(const QString &reference);
// The picture type ("image/png", ...) the file's first bytes show; empty
// when they show none or the file cannot be read.
QString PictureTypeOfFile(const QString &path);

// What keeps a local picture reference from going with the message.
enum class TPictureProblem {
    ppMissing,    // no such file
    ppOutside,    // the file exists, but outside the message's folder
    ppNotPicture, // the file exists inside the folder, but is no picture
};
struct TPictureIssue {
    QString Reference; // as written
    TPictureProblem Problem = TPictureProblem::ppMissing;
    bool operator==(const TPictureIssue &) const = default;
};
// The local picture references of the message file (as written, one per
// spelling ignoring case) that name no picture file, each with what is wrong;
// empty when the message file does not exist. Web, "cid:" and "data:"
// pictures are never reported.
QList<TPictureIssue> FindPictureProblems(const QString &fileName);
// The references of FindPictureProblems alone.
QStringList FindMissingPictures(const QString &fileName);
// The user's message for them (first ten named, each with what is wrong
// unless it is missing, then how many more); empty when there is none.
QString MissingPicturesMessage(const QString &fileName);

} // namespace qvnt
