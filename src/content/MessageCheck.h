#pragma once
// The check of a message before it goes out: size against Gmail's clipping
// limit and in total with its pictures, pictures without alt text or written
// inline, links that lead nowhere or to this computer, a missing unsubscribe
// link, a stale plain-text part, what the preparation removes and what the
// mail programs cannot show; and the subject, preview text and merge tags.
// Checks never throw: every verdict is a finding.
#include "content/PlainText.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace qvnt {

enum class TCheckLevel { clFix, clNote };

struct TCheckFinding {
    TCheckLevel Level = TCheckLevel::clFix;
    QString Text;
};

// Answers whether the plain-text part of a message file was written before
// the stored HTML last changed.
using TPlainPartProbe = std::function<bool(const QString &messageFile, const QString &html)>;

struct TCheckContext {
    QString MessageFile;          // empty for a message not saved yet
    QString FooterHtml;           // appended to every copy when sending
    bool ListUnsubscribe = false; // sending adds an unsubscribe link or header of its own
    bool Tracked = false;         // click tracking lengthens every link
    // The companion file beside the message is judged unless a caller puts
    // another probe here (or none: then the plain part is not judged).
    TPlainPartProbe PlainPartOutdated = ::qvnt::PlainPartOutdated;
};

struct TCheckList {
    QString Name;
    QStringList Columns;
};

constexpr int kClippingLimit = 104448;
constexpr int kTrackingAllowance = 120;
constexpr int kTotalSizeLimit = 1048576;
constexpr int kSubjectLength = 60;
constexpr int kPreviewLength = 130;

TCheckFinding MakeFinding(TCheckLevel level, const QString &text);
std::vector<TCheckFinding> CheckMessage(const QString &html, const TCheckContext &ctx);
std::vector<TCheckFinding> CheckSubject(const QString &subject);
std::vector<TCheckFinding> CheckPreview(const QString &preview, const QString &subject);
std::vector<TCheckFinding> CheckMergeTags(const QString &subjectAndPreview, const QString &html,
                                          const QString &plainText, const std::vector<TCheckList> &lists);

// True when a link address or a link's inner HTML reads as an unsubscribe or
// opt-out link. Words are matched as words (or word beginnings), and
// camel-case words are split ("NewsUnsubscribe"); only the long stems that
// mean nothing else are found inside a compound ("newsletterabmeldung"), so
// ".../stain-remover" and ".../sunsubmarine" are not taken for one.
bool IsUnsubscribeLink(const QString &text);

qsizetype Utf8Size(const QString &text);
bool HasMergeTag(const QString &text);
// The href of every a element (quoted values only), its character
// references decoded and trimmed, in order.
QStringList LinkTargets(const QString &html);

} // namespace qvnt
