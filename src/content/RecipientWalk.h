#pragma once
// Who a campaign goes to, and its message file.
//
// WalkRecipients visits every contact row of every list and segment of a
// campaign in a fixed order and gives each cleaned address one verdict. The
// first occurrence of an address across all targets, in target order and
// then row order, is the one that may be sent; the walk itself writes
// nothing. The campaign run walks twice (count, then send); the send button
// counts with CountCampaignRecipients.
#include "store/Campaigns.h"
#include "store/ContactLists.h"
#include "store/Contacts.h"
#include "store/ListHealth.h"
#include "store/Suppression.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace qvnt {

enum class TWalkKind : std::uint8_t {
    wkSend = 0,
    wkSuppressed = 1, // the entry that matched comes with it
    wkDuplicate = 2,  // the same address (any letter case) came earlier in this walk
    wkInvalid = 3,
    wkNoMail = 4, // the domain-mail cache says the domain takes no mail
};

// The list and contact belong to the walk and live only during the call.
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
// One walk with the suppression list, the domain checks of the last 60 days
// and, for a stored campaign, the addresses it already sent to.
TRecipientCount CountCampaignRecipients(const TCampaign &campaign);

// The message file as text: a byte-order mark decides (UTF-8, UTF-16 LE or
// BE), else UTF-8 when the bytes are valid UTF-8, else Windows-1252. Throws
// EQvntError "Email template file not found: ..." for an empty name or a
// missing file, and with the system's text when it cannot be read.
QString LoadTemplateFile(const QString &fileName);

// The picture file a message's reference names, or empty when it does not
// name one: the reference ("\" read as "/") is taken relative to the message
// file's folder, must stay inside that folder once links and ".." are
// resolved, must exist, and must have a picture file's extension. So a
// template cannot make every copy carry some other file of the user's.
QString ResolvePictureFile(const QString &messageFile, const QString &reference);
// The local picture references of the message file (as written, one per
// spelling ignoring case) that name no picture file; empty when the message
// file does not exist. Web, "cid:" and "data:" pictures are never reported.
QStringList FindMissingPictures(const QString &fileName);
// The user's message for them (first ten named, then how many more); empty
// when none is missing.
QString MissingPicturesMessage(const QString &fileName);

} // namespace qvnt
