/*
 * Works on the message's HTML as text: AnchorRx finds the anchor tags, HrefOf cuts out each href,
 * and Rewrite copies everything between the replaced values unchanged. Both RewriteTrackedLinks
 * forms feed Rewrite a callback that picks the link numbers, and WithPixel then adds the open
 * picture. Planning and rewriting must find tags with the same expression, because a plan is
 * matched to a merged copy by tag index alone. The expressions are kept per thread, so calls share
 * no changing state.
 */
#include "content/Tracking.h"

#include "content/MergeTags.h"
#include "content/Unsubscribe.h"
#include "platform/Ascii.h"
#include "store/Address.h"
#include "store/TrackStore.h"

#include <QRegularExpression>

namespace qvnt {

namespace {

constexpr auto kCi = QRegularExpression::CaseInsensitiveOption;

// The blank required after "a" keeps out "<abbr>", and also a bare "<a>", which therefore takes up
// no index in a plan.
const QRegularExpression &AnchorRx() {
    static thread_local const QRegularExpression rx(QStringLiteral("<a\\s[^>]*>"), kCi);
    return rx;
}

bool IsWebUrl(const QString &url) {
    static thread_local const QRegularExpression rx(QStringLiteral("^https?://[^\\s/?#]+"), kCi);
    return rx.match(url).hasMatch();
}

struct THref {
    // While this is false the offsets below are 0 and must not be used for cutting.
    bool Found = false;
    bool NoTrack = false;
    qsizetype ValueStart = 0; // of the raw value, between its quotes, in the whole HTML
    qsizetype ValueEnd = 0;
    QString Url; // decoded and trimmed
};

// Only a quoted href counts, closed by the same quote that opened it; the blank before it keeps
// "data-href" from matching. For data-notrack its presence is enough, the value is not read.
THref HrefOf(const QString &html, qsizetype tagStart, qsizetype tagLength) {
    static thread_local const QRegularExpression noTrackRx(QStringLiteral("\\sdata-notrack\\b"), kCi);
    static thread_local const QRegularExpression hrefRx(QStringLiteral("\\shref\\s*=\\s*([\"'])(.*?)\\1"),
                                                        kCi | QRegularExpression::DotMatchesEverythingOption);
    THref h;
    const QString tag = html.mid(tagStart, tagLength);
    h.NoTrack = noTrackRx.match(tag).hasMatch();
    const auto m = hrefRx.match(tag);
    if (!m.hasMatch()) return h;
    h.Found = true;
    h.ValueStart = tagStart + m.capturedStart(2);
    h.ValueEnd = tagStart + m.capturedEnd(2);
    // With "&amp;" decoded to "&" this is the address a browser would open, and the one that is
    // signed.
    h.Url = TrimBlanks(DecodeUrlEntities(m.captured(2)));
    return h;
}

// The links go into src and href attributes, where a bare "&" could be read as the start of a
// character reference.
QString AmpEscaped(QString s) { return s.replace(QLatin1Char('&'), QLatin1String("&amp;")); }

QString WithPixel(QString html, const QString &base, const QString &install, const QString &token) {
    const QString pixel = QLatin1String("<img src=\"") + AmpEscaped(OpenPixelUrl(base, install, token)) +
                          QLatin1String("\" width=\"1\" height=\"1\" alt=\"\" "
                                        "style=\"display:block;width:1px;height:1px;border:0;margin:0;padding:0\">");
    // The match ignores letter case but wants the tag exact: with "</body >" the pixel goes to the
    // end.
    const qsizetype end = html.lastIndexOf(QLatin1String("</body>"), -1, Qt::CaseInsensitive);
    if (end < 0)
        html += pixel;
    else
        html.insert(end, pixel);
    return html;
}

// The one pass both forms share: `numberOf` gives the link number of the
// index-th anchor tag with its href (0 leaves the tag as it is).
template <typename F>
QString Rewrite(const QString &html, const QString &base, const QString &install, const QString &token,
                const QString &linkKey, F numberOf, int *tagCount = nullptr) {
    QString out;
    out.reserve(html.size() + 1024);
    qsizetype done = 0;
    int index = 0;
    auto it = AnchorRx().globalMatch(html);
    while (it.hasNext()) {
        const auto m = it.next();
        const THref h = HrefOf(html, m.capturedStart(), m.capturedLength());
        // The index also advances for skipped tags, so it stays the tag's position in the
        // document. The callback must return 0 when no href was found.
        const int n = numberOf(index++, h);
        if (n <= 0) continue;
        // Copies from the end of the last replaced value, skipped tags included. With values at
        // 10-20 and 50-60 the pieces are 0-10, link, 20-50, link, 60 to the end; the quotes stay
        // in place.
        out.append(QStringView(html).mid(done, h.ValueStart - done));
        out.append(AmpEscaped(ClickUrl(base, install, token, linkKey, n, h.Url)));
        done = h.ValueEnd;
    }
    out.append(QStringView(html).mid(done));
    if (tagCount) *tagCount = index;
    return WithPixel(out, base, install, token);
}

} // namespace

// Install and token are inserted unescaped, so they must consist of characters a query can hold as
// they are.
QString OpenPixelUrl(const QString &base, const QString &install, const QString &token) {
    return NormalizeServiceUrl(base) + QLatin1String("o.php?i=") + install + QLatin1String("&t=") + token;
}

// The target travels as Base64url, so its own "&" and "?" cannot be taken for parameters. The
// signature is made over the plain address, not over the encoded form.
QString ClickUrl(const QString &base, const QString &install, const QString &token, const QString &linkKey,
                 int linkNo, const QString &url) {
    return NormalizeServiceUrl(base) + QLatin1String("c.php?i=") + install + QLatin1String("&t=") + token +
           QLatin1String("&n=") + QString::number(linkNo) + QLatin1String("&u=") + Base64UrlEncode(url.toUtf8()) +
           QLatin1String("&s=") + ClickSignature(linkKey, install, token, linkNo, url);
}

// The closing ";" is required, so a query such as "?a=1&lt=2" keeps its text. The expression
// admits five names only, which is why the last branch can assume "gt".
QString DecodeUrlEntities(const QString &text) {
    static thread_local const QRegularExpression rx(
        QStringLiteral("&(amp|quot|apos|lt|gt|#\\d{1,7}|#[xX][0-9A-Fa-f]{1,6});"), kCi);
    return ReplaceReferences(text, rx, [](const QString &body) {
        if (body[0] == u'#') return CodePointText(EntityCodePoint(body));
        const QString b = AsciiLower(body);
        return QString(b == QLatin1String("amp")    ? QChar('&')
                       : b == QLatin1String("quot") ? QChar('"')
                       : b == QLatin1String("apos") ? QChar('\'')
                       : b == QLatin1String("lt")   ? QChar('<')
                                                    : QChar('>'));
    });
}

QString RewriteTrackedLinks(const QString &html, const QString &base, const QString &install,
                            const QString &token, const QString &linkKey, QStringList &urls) {
    urls.clear();
    return Rewrite(html, base, install, token, linkKey, [&](int, const THref &h) {
        // The number is the list's size after the append, so the same address in two anchors gets
        // two numbers. Once 999 are taken, later links keep their own href.
        if (h.NoTrack || !h.Found || !IsWebUrl(h.Url) || urls.size() >= kMaxTrackedLinks) return 0;
        urls.append(h.Url);
        return int(urls.size());
    });
}

// Untracked tags are entered as 0 to keep the positions aligned: a web link, a mailto link and a
// web link give 1, 0, 2 with two URLs.
TTrackPlan PlanTrackedLinks(const QString &templateHtml) {
    TTrackPlan plan;
    auto it = AnchorRx().globalMatch(templateHtml);
    while (it.hasNext()) {
        const auto m = it.next();
        const THref h = HrefOf(templateHtml, m.capturedStart(), m.capturedLength());
        int n = 0;
        if (!h.NoTrack && h.Found && (IsWebUrl(h.Url) || h.Url.startsWith(QLatin1String("{{"))) &&
            plan.URLs.size() < kMaxTrackedLinks) {
            plan.URLs.append(h.Url);
            n = int(plan.URLs.size());
        }
        plan.TagLinkNo.append(n);
    }
    return plan;
}

QString RewriteTrackedLinks(const QString &html, const TTrackPlan &plan, const QString &base,
                            const QString &install, const QString &token, const QString &linkKey) {
    int tags = 0;
    const QString out = Rewrite(
        html, base, install, token, linkKey,
        [&](int index, const THref &h) {
            // data-notrack needs no test here, since the plan holds 0 for such tags. The size test
            // guards the lookup when the copy has more anchors than the template.
            if (index >= plan.TagLinkNo.size() || !h.Found || !IsWebUrl(h.Url)) return 0;
            return plan.TagLinkNo[index];
        },
        &tags);
    // Only the counts are compared. On a mismatch the pixel goes into the untouched html, not into
    // `out`, which already has one.
    if (tags == plan.TagLinkNo.size()) return out;
    return WithPixel(html, base, install, token);
}

// ParseServiceRows has already dropped rows without a positive id or a token; on failure `rows`
// stays empty.
bool ParseTrackRows(const QString &text, QList<TTrackRow> &rows, bool &more) {
    rows.clear();
    QList<TServiceRow> all;
    if (!ParseServiceRows(text, all, more)) return false;
    for (const TServiceRow &r : all) {
        TTrackRow t;
        t.Id = r.Id;
        t.At = r.At;
        t.Kind = r.Kind;
        t.Token = r.Token;
        t.LinkNo = r.LinkNo;
        rows.append(t);
    }
    return true;
}

} // namespace qvnt
