/*
 * Turns a message and its campaign texts into a list of findings, each one a level and a sentence
 * to show. CheckMessage first runs the HTML through PrepareHtmlForMail and measures the result
 * together with the footer. It then takes pictures and links from the prepared HTML, but judges
 * the plain part and the limits of mail programs on the HTML it was given. The link helpers share
 * one pattern, and IsUnsubscribeLink works on the words that Tokens cuts out. The subject, preview
 * and merge tag checks stand alone and can be called in any order, as nothing is kept between
 * calls except compiled patterns.
 */
#include "content/MessageCheck.h"

#include "content/HtmlForMail.h"
#include "content/HtmlTree.h"
#include "content/MailCheck.h"
#include "content/MergeTags.h"
#include "content/MessageSize.h"
#include "store/Lang.h"
#include "store/Util.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>

namespace qvnt {

namespace {

constexpr auto kCi = QRegularExpression::CaseInsensitiveOption;
constexpr auto kCiDot = QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption;

// "(["'])(.*?)\1" written as two alternatives: the same matches, but no
// backtracking across the rest of a long message.
const QRegularExpression &LinkStartRx()
{
    // The \b after "a" keeps abbr and area out. A match ends at the closing quote of the href, not
    // at the end of the tag, so a caller that needs the link's content must still find the ">"
    // itself, as Links does. Group 1 holds a double-quoted value and group 2 a single-quoted one;
    // an unquoted href does not match.
    static const QRegularExpression rx(
        QStringLiteral("<a\\b[^>]*?\\bhref\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)')"), kCiDot);
    return rx;
}

// Serves every pattern here that puts the double-quoted value in group 1 and the single-quoted one
// in group 2, so a new pattern must keep that layout. The start is tested rather than the text
// because a group that took no part starts at -1, while an empty href="" has a real position.
QString QuotedValue(const QRegularExpressionMatch &m)
{
    return m.capturedStart(1) >= 0 ? m.captured(1) : m.captured(2);
}

// For <a href=" x "><b>Hi</b></a> the Address is "x" and Inner is "<b>Hi</b>". Character
// references in Address are left undecoded, unlike in LinkTargets.
struct TLink {
    QString Address;
    QString Inner;
};

// Every a element with a quoted href and an end tag: address and inner HTML.
std::vector<TLink> Links(const QString &html)
{
    // \G ties the match to the offset given, so it reads on from the closing quote of the href to
    // the ">" that ends the same tag.
    static const QRegularExpression kRest(QStringLiteral("\\G[^>]*>"));
    std::vector<TLink> out;
    const QStringView v(html);
    qsizetype from = 0, nextClose = -2; // -2: not searched yet, -1: none left
    while (from < html.size()) {
        const auto m = LinkStartRx().match(html, from);
        if (!m.hasMatch()) break;
        const auto rest = kRest.match(html, m.capturedEnd());
        // No ">" follows anywhere in the text, so no later link can be complete either and the
        // scan can stop.
        if (!rest.hasMatch()) break;
        const qsizetype contentStart = rest.capturedEnd();
        if (nextClose != -1 && nextClose < contentStart) nextClose = v.indexOf(u"</a>", contentStart, Qt::CaseInsensitive);
        if (nextClose < 0) break; // no end tag anywhere after: no later link can have one either
        out.push_back({TrimCtl(QuotedValue(m)), html.mid(contentStart, nextClose - contentStart)});
        // Steps over the four characters of "</a>". An a element opened before that end tag has
        // become part of Inner and is not listed by itself.
        from = nextClose + 4;
    }
    return out;
}


// Word tokens of a link text, lower-cased: runs of letters and digits of any
// script, split where a camel-case word starts a new one ("NewsUnsubscribe",
// "HTMLUnsubscribe").
QStringList Tokens(const QString &text)
{
    QStringList out;
    qsizetype start = -1;
    auto add = [&](qsizetype end) { out << AsciiLowered(text.mid(start, end - start)); };
    // Runs one step past the last character; there w is false, which closes a word that reaches
    // the end of the text.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool w = i < text.size() && text[i].isLetterOrNumber();
        if (w && start < 0) {
            start = i;
        } else if (!w && start >= 0) {
            add(i);
            // A capital starts a new word in two cases. After a small letter, as in
            // "NewsUnsubscribe", it gives "news" and "unsubscribe". After a capital but before a
            // small letter, as at the U of "HTMLUnsubscribe", it gives "html" and "unsubscribe". A
            // capital after a digit does not split, so "mail2Unsub" stays one word.
            start = -1;
        } else if (w && i > start && text[i].isUpper() &&
                   (text[i - 1].isLower() ||
                    (text[i - 1].isUpper() && i + 1 < text.size() && text[i + 1].isLower()))) {
            add(i);
            start = i;
        }
    }
    return out;
}

} // namespace

TCheckFinding MakeFinding(TCheckLevel level, const QString &text) { return {level, text}; }

// Counts bytes rather than QString units, as the size limits are in bytes: "é" has size() 1 but
// takes 2 bytes. The whole text is converted for each call.
qsizetype Utf8Size(const QString &text) { return text.toUtf8().size(); }

// Looks for the opening braces alone, so an unclosed "{{" counts here although CheckMergeTags
// would not see it as a tag.
bool HasMergeTag(const QString &text) { return text.contains(QStringLiteral("{{")); }

// Needs neither the ">" of the tag nor an end tag, so it can return more entries than Links finds.
// Empty and repeated addresses are kept. Decoding comes before trimming, so a blank written as a
// reference at either end is trimmed too.
QStringList LinkTargets(const QString &html)
{
    QStringList out;
    // As a browser follows it: "&amp;" between query fields is "&".
    for (auto it = LinkStartRx().globalMatch(html); it.hasNext();)
        out << TrimCtl(DecodeEntities(QuotedValue(it.next())));
    return out;
}

bool IsUnsubscribeLink(const QString &text)
{
    // Escapes are deleted, not decoded, which joins the text around them: "opt%20out" becomes the
    // single word "optout", found by its stem. Left in, their hex digits would count as letters
    // and digits and stick to the words beside them.
    static const QRegularExpression kEscape(QStringLiteral("%[0-9a-fA-F]{2}"));
    // When the text is inner HTML, tag names and attribute values become words as well, so a
    // linked picture with alt="Unsubscribe" is recognised.
    const QStringList t = Tokens(QString(text).remove(kEscape));
    // Found anywhere in a word, so in compounds too: long enough to mean
    // nothing else. "unsub" alone only begins a word ("sunsubmarine").
    static const char16_t *const kStems[] = {u"unsubscri", u"optout",   u"abmeld",   u"austragen",
                                             u"desinscri", u"d\u00e9sinscri", u"disiscri", u"descadastr"};
    // Past the last word this gives an empty text, which equals none of the second words and
    // begins with none of them, so the pairs below need no bounds test.
    auto next = [&](qsizetype i) { return i + 1 < t.size() ? t[i + 1] : QString(); };
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QString &w = t[i];
        if (w.startsWith(u"unsub")) return true;
        for (const char16_t *s : kStems)
            if (w.contains(QStringView(s))) return true;
        // These two must be the whole word, unlike the stems above; the pairs that follow need two
        // words in a row, so "remove" alone proves nothing.
        if (w == u"baja" || w == u"removeme") return true;
        const QString n = next(i);
        if (w == u"opt" && n.startsWith(u"out")) return true;
        if (w == u"cancelar" && n.startsWith(u"inscri")) return true;
        if (w == u"remove" && (n == u"me" || n == u"list" || n == u"email")) return true;
        // A list-preferences page ("email preferences", "manage preferences").
        if ((w == u"email" || w == u"manage" || w == u"subscription") && n == u"preferences") return true;
    }
    return false;
}

// Findings come out in the order of the checks, and several can apply at once. The prepared HTML
// is used for what depends on the copy sent out; `html` itself goes to the plain-part probe and to
// CheckMailPrograms. Keep the two apart when adding a check.
std::vector<TCheckFinding> CheckMessage(const QString &html, const TCheckContext &ctx)
{
    std::vector<TCheckFinding> out;
    TMailPrepStats stats;
    // Also fills `stats`, which DescribeRemovals reads near the end, so this has to run first.
    const QString prepared = PrepareHtmlForMail(html, stats);

    qsizetype links = 0;
    // Counts each quoted href, dead ones included; the loop body is empty because it.next() both
    // advances and discards the match.
    for (auto it = LinkStartRx().globalMatch(prepared); it.hasNext(); it.next()) ++links;
    qint64 size = Utf8Size(prepared) + Utf8Size(ctx.FooterHtml);
    // Example: 100000 bytes with 40 tracked links come to 100000 + 40 * 120 = 104800, over the
    // limit of 104448, and are reported as about 102 KB. A size exactly at the limit passes.
    if (ctx.Tracked) size += qint64(kTrackingAllowance) * links;
    if (size > kClippingLimit)
        out.push_back(MakeFinding(
            TCheckLevel::clFix,
            Tr("MessageCheck.SClipped",
               "At about %1 KB of HTML, Gmail cuts this message off and shows \"View entire message\" in place of "
               "the rest - your footer and unsubscribe link with it. Make it shorter, or move long parts to a web "
               "page and link to it.")
                .arg(qRound64(double(size) / 1024.0))));

    static const QRegularExpression kImg(QStringLiteral("<img\\b[^>]*>"), kCi);
    // An empty alt="" satisfies this, so a picture marked as decorative is not reported.
    static const QRegularExpression kAlt(QStringLiteral("\\balt\\s*="), kCi);
    static const QRegularExpression kSrc(QStringLiteral("\\bsrc\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)')"), kCiDot);
    int noAlt = 0, inlinePics = 0;
    for (auto it = kImg.globalMatch(prepared); it.hasNext();) {
        const QString tag = it.next().captured(0);
        if (!kAlt.match(tag).hasMatch()) ++noAlt;
        const auto sm = kSrc.match(tag);
        // Lower-cased first because a scheme may be written in any case, as in "DATA:".
        if (sm.hasMatch() && AsciiLowered(TrimCtl(QuotedValue(sm))).startsWith(QStringLiteral("data:"))) ++inlinePics;
    }
    // Pictures found as the sender finds them ("%20" and "&amp;" decoded),
    // so the sizes said here are the sizes that go out.
    const qint64 pictureBytes = LocalPictureBytes(prepared, ctx.MessageFile);
    // Base64 turns 3 bytes into 4 characters. Multiplying before dividing loses less to rounding:
    // 100 bytes give 133, where 100 / 3 * 4 would give 132. With 750000 bytes of pictures and
    // 60000 of HTML the total is 1060000, over the 1048576 of kTotalSizeLimit.
    const qint64 total = size + (pictureBytes * 4) / 3;
    const qint64 wire = MessageSentBytes(prepared + ctx.FooterHtml, ctx.MessageFile);
    // At most one of these two findings is given: a message too big to be sent needs no further
    // word about being slow. The clipping finding above is independent and can stand beside
    // either.
    if (wire > kMaxMessageBytes)
        out.push_back(MakeFinding(
            TCheckLevel::clFix,
            Tr("MessageCheck.SOverServerLimit",
               "With its pictures, this message goes out at about %1, over the %2 that mail servers take: it "
               "cannot be sent. Use fewer or smaller pictures, or link to large files instead of putting them in "
               "the message.")
                .arg(FormatByteSize(wire), FormatByteSize(kMaxMessageBytes))));
    else if (total > kTotalSizeLimit)
        out.push_back(MakeFinding(
            TCheckLevel::clFix,
            Tr("MessageCheck.STotalSize",
               "With its pictures, each message is about %1 MB. Big messages arrive slowly, fill mailboxes and are "
               "filtered more often: make the pictures smaller, or put them on a website and link to them.")
                .arg(QLocale().toString(double(total) / 1048576.0, 'f', 1))));
    if (noAlt > 0)
        out.push_back(MakeFinding(
            TCheckLevel::clFix,
            CountText(noAlt,
                      Tr("MessageCheck.SNoAlt1",
                         "A picture has no alt text: where pictures are blocked, which many mail programs do until "
                         "the reader allows them, nothing shows in its place, and screen readers say nothing."),
                      Tr("MessageCheck.SNoAltN",
                         "%1 pictures have no alt text: where pictures are blocked, which many mail programs do "
                         "until the reader allows them, nothing shows in their place, and screen readers say "
                         "nothing."))));
    if (inlinePics > 0)
        out.push_back(MakeFinding(
            TCheckLevel::clFix,
            CountText(inlinePics,
                      Tr("MessageCheck.SDataPic1", "A picture is written into the HTML as a data: address. Gmail and "
                                                   "Outlook do not show those: insert it as a file instead."),
                      Tr("MessageCheck.SDataPicN", "%1 pictures are written into the HTML as data: addresses. Gmail "
                                                   "and Outlook do not show those: insert them as files instead."))));

    static const QRegularExpression kHost(QStringLiteral("^[a-z]+://([^/:?#]+)"));
    int nowhere = 0, local = 0;
    bool ownUnsub = false;
    for (const TLink &l : Links(prepared)) {
        // The jump to the next link also means that a dead link reading "Unsubscribe" does not
        // count as the message's own unsubscribe link. An address such as "#top" is not taken for
        // dead.
        if (l.Address.isEmpty() || l.Address == u"#") {
            ++nowhere;
            continue;
        }
        const QString lower = AsciiLowered(l.Address);
        const QString host = kHost.match(lower).captured(1);
        if (lower.startsWith(QStringLiteral("file:")) || host == u"localhost" || host == u"127.0.0.1") ++local;
        // Address and text are both tried, since either may be the only one that says so; once one
        // link qualifies, the word search is skipped for the rest.
        if (!ownUnsub && (IsUnsubscribeLink(l.Address) || IsUnsubscribeLink(l.Inner))) ownUnsub = true;
    }
    if (nowhere > 0)
        out.push_back(MakeFinding(
            TCheckLevel::clFix,
            CountText(nowhere, Tr("MessageCheck.SNowhere1", "A link leads nowhere: its address is empty or \"#\"."),
                      Tr("MessageCheck.SNowhereN", "%1 links lead nowhere: their address is empty or \"#\"."))));
    if (local > 0)
        out.push_back(MakeFinding(
            TCheckLevel::clFix,
            CountText(local,
                      Tr("MessageCheck.SLocal1",
                         "A link points at this computer (file: or localhost): recipients cannot open it."),
                      Tr("MessageCheck.SLocalN",
                         "%1 links point at this computer (file: or localhost): recipients cannot open them."))));
    // Links read the prepared message without ctx.FooterHtml, so an unsubscribe link in the footer
    // counts only if the caller sets ctx.ListUnsubscribe.
    if (!ctx.ListUnsubscribe && !ownUnsub)
        out.push_back(MakeFinding(
            TCheckLevel::clFix,
            Tr("MessageCheck.SNoUnsub",
               "There is no unsubscribe link: one-click unsubscribe is off, Sender details has no unsubscribe link, "
               "and the message has none of its own. Gmail and Yahoo require one of bulk senders, and anti-spam law "
               "requires a way to opt out.")));
    // The probe is tested before the call because calling an empty std::function throws. It gets
    // `html`, not `prepared`, as it compares with the stored HTML.
    if (!ctx.MessageFile.isEmpty() && ctx.PlainPartOutdated && ctx.PlainPartOutdated(ctx.MessageFile, html))
        out.push_back(MakeFinding(TCheckLevel::clFix,
                                  Tr("MessageCheck.SPlainOld", "The plain text was written before the message's words "
                                                               "last changed. Check it on the Messages page, Plain "
                                                               "text, or generate it again.")));
    if (const QStringList removals = DescribeRemovals(stats); !removals.isEmpty())
        out.push_back(MakeFinding(TCheckLevel::clNote,
                                  Tr("MessageCheck.SRemovals",
                                     "Mail programs remove these, so they are taken out when it is sent: %1.")
                                      .arg(removals.join(QStringLiteral("; ")))));
    // A rule whose impact is miBreaks asks for a fix; any other impact is just a note.
    for (const TMailFinding &f : CheckMailPrograms(html))
        out.push_back(MakeFinding(f.Rule.Impact == TMailImpact::miBreaks ? TCheckLevel::clFix : TCheckLevel::clNote,
                                  MailFindingText(f)));
    return out;
}

// Gives one finding at most. The length is taken after trimming and in UTF-16 units, so 60 passes,
// 61 is reported, and an emoji above U+FFFF counts as two.
std::vector<TCheckFinding> CheckSubject(const QString &subject)
{
    const QString s = TrimCtl(subject);
    if (s.isEmpty())
        return {MakeFinding(TCheckLevel::clFix,
                            Tr("MessageCheck.SNoSubject", "The campaign has no subject. Many mail programs then show "
                                                          "\"(no subject)\", and filters distrust it."))};
    if (s.size() > kSubjectLength)
        return {MakeFinding(TCheckLevel::clFix,
                            Tr("MessageCheck.SLongSubject", "The subject is %1 characters long. Most inboxes and "
                                                            "phones show about the first 60, so put what matters "
                                                            "first.")
                                .arg(s.size()))};
    return {};
}

// Gives the first finding that applies. Emptiness is tested first, or an empty preview beside an
// empty subject would be reported as repeating it. Repetition comes before length, so a long
// preview equal to a long subject gets the more useful advice. Exactly 130 units pass.
std::vector<TCheckFinding> CheckPreview(const QString &preview, const QString &subject)
{
    const QString p = TrimCtl(preview);
    if (p.isEmpty())
        return {MakeFinding(TCheckLevel::clNote,
                            Tr("MessageCheck.SNoPreview",
                               "The campaign has no preview text. Inboxes then show the first words of the message "
                               "after the subject, often \"View this email in your browser\" or a picture's "
                               "description. Edit the campaign to write one."))};
    if (SameTextAscii(p, TrimCtl(subject)))
        return {MakeFinding(TCheckLevel::clFix,
                            Tr("MessageCheck.SPreviewRepeats", "The preview text repeats the subject. It shows right "
                                                               "after it, so use it to say something more."))};
    if (p.size() > kPreviewLength)
        return {MakeFinding(TCheckLevel::clNote,
                            Tr("MessageCheck.SLongPreview", "The preview text is %1 characters long. Inboxes show "
                                                            "about the first 40 to 130 after the subject, so put "
                                                            "what matters first.")
                                .arg(p.size()))};
    return {};
}

std::vector<TCheckFinding> CheckMergeTags(const QString &subjectAndPreview, const QString &html,
                                          const QString &plainText, const std::vector<TCheckList> &lists)
{
    // Braces are barred inside the name, so a stray opening does not swallow the tag after it:
    // "{{a {{Name}}" yields "Name".
    static const QRegularExpression kTag(QStringLiteral("\\{\\{([^{}]*?)\\}\\}"));
    QStringList names, keys;
    // One scan over all three texts gives each name once, in order of first appearance with the
    // subject and preview leading.
    const QString all = subjectAndPreview + u'\n' + html + u'\n' + plainText;
    for (auto it = kTag.globalMatch(all); it.hasNext();) {
        const QString name = TrimCtl(it.next().captured(1));
        if (name.isEmpty()) continue;
        // `names` and `keys` grow together and share an index: the key is for comparing, the name
        // keeps its first spelling for display. "{{First}} {{ first }}" leaves one entry, "First"
        // with the key "first".
        const QString key = AsciiLowered(name);
        if (keys.contains(key)) continue;
        keys << key;
        names << name;
    }
    std::vector<TCheckFinding> out;
    // Each list gets one finding at most, naming all the columns it lacks. Without lists or
    // without tags the result is empty.
    for (const TCheckList &l : lists) {
        QSet<QString> cols;
        for (const QString &c : l.Columns) cols.insert(AsciiLowered(c));
        QStringList missing;
        for (qsizetype i = 0; i < names.size(); ++i)
            if (!cols.contains(keys[i])) missing << QStringLiteral("{{") + names[i] + QStringLiteral("}}");
        // Both texts go into one arg() call, which fills the places in a single pass; with chained
        // calls, a "%2" inside a list's name would be taken for a place to fill.
        if (missing.size() == 1)
            out.push_back(MakeFinding(TCheckLevel::clFix,
                                      Tr("MessageCheck.SMissingColumn1",
                                         "The list \"%1\" has no column %2, so its contacts would get it as written.")
                                          .arg(l.Name, missing[0])));
        else if (missing.size() > 1)
            out.push_back(MakeFinding(
                TCheckLevel::clFix,
                Tr("MessageCheck.SMissingColumnN",
                   "The list \"%1\" has no columns %2, so its contacts would get them as written.")
                    .arg(l.Name, missing.join(QStringLiteral(", ")))));
    }
    return out;
}

} // namespace qvnt
