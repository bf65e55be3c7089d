/*
 * Puts the hidden preview line into a message's HTML and takes it out again. StripPreheader finds
 * the element by the marker attribute in kPreheaderStartTag, so the tag and its pattern must
 * change together.
 */
#include "content/Preheader.h"

#include "content/MergeTags.h"
#include "store/Address.h"

#include <QRegularExpression>

namespace qvnt {

QString InsertPreheader(const QString &html, const QString &preheader) {
    QString text = TrimBlanks(preheader);
    if (text.isEmpty()) return html;
    static thread_local const QRegularExpression spaceRx(QStringLiteral("\\s+"));
    static thread_local const QRegularExpression bodyRx(QStringLiteral("<body\\b[^>]*>"),
                                                        QRegularExpression::CaseInsensitiveOption);
    text.replace(spaceRx, QStringLiteral(" "));
    // Escaping keeps a typed "</div>" from closing the element early, which would also end
    // StripPreheader's match too soon.
    QString block = QLatin1String(kPreheaderStartTag) + HtmlEscape(text);
    block += QString(QLatin1String(kPreheaderFiller)).repeated(kPreheaderFillerCount);
    block += QLatin1String("</div>");
    const auto m = bodyRx.match(html);
    if (!m.hasMatch()) return block + html;
    QString out = html;
    // The end of the match lies just past the ">" of the body tag, so the block becomes the body's
    // first content.
    out.insert(m.capturedEnd(), block);
    return out;
}

QString StripPreheader(const QString &html) {
    static thread_local const QRegularExpression rx(
        QStringLiteral("<div data-qvr-preheader\\b[^>]*>.*?</div>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    if (!html.contains(QLatin1String("data-qvr-preheader"), Qt::CaseInsensitive)) return html;
    QString out = html;
    out.replace(rx, QString());
    return out;
}

} // namespace qvnt
