/*
 * Turns the user's brief into one request to the AI service and the answer into text the editor
 * can take. GenerateEmail is the way in: it splits the typed merge names, calls AiGenerate, stores
 * the balance that came back and cleans the body. AiGenerate checks the limits first and passes
 * the JSON to AiRequest only when they hold, so a refusal costs no traffic. The remaining
 * functions help the caller before a request, with costs and offered names, or after it, with the
 * closing message. Nothing here keeps state of its own; the balance lives in the service module.
 */
#include "campaigns/ai/AiAssist.h"

#include "content/MergeTags.h"
#include "store/Lang.h"

#include <QRegularExpression>

namespace qvnt {

namespace {

TAiResult Refused(const QString &code, const QString &message) {
    TAiResult r;
    r.ErrorCode = code;
    r.Message = message;
    // The refusal carries the current application-wide balance, so when GenerateEmail stores the
    // result's credits it writes back the figure just read.
    r.Credits = AiCreditsGet();
    return r;
}

std::string Utf8(const QString &s) { return s.toStdString(); }

const QLatin1String kFence("```");

} // namespace

// AiCostsText states the same two prices with its own numbers, so a change here has to be made
// there as well.
int GenerationCost(TAIGenerationKind kind) { return kind == TAIGenerationKind::agContent ? 1 : 2; }

bool IsWordingOnly(const TAIRequest &request) {
    return request.Kind == TAIGenerationKind::agContent && request.ExistingHTML.trimmed().isEmpty();
}

bool IsEmptyPage(const QString &html) {
    // The picture test is a plain text search, so a page holding nothing but an image still counts
    // as having content.
    return HtmlToText(html, false).trimmed().isEmpty() && !html.contains(QLatin1String("<img"), Qt::CaseInsensitive);
}

QStringList SplitMergeTags(const QString &text) {
    QStringList out;
    qsizetype i = 0;
    const qsizetype n = text.size();
    // Setting i to n + 1 ends the loop. Reaching i == n, after a trailing comma or with empty
    // text, gives one more round whose empty part is dropped.
    while (i <= n) {
        // Leading blanks before a quoted part do not stop it being quoted.
        qsizetype j = i;
        while (j < n && text.at(j).isSpace()) ++j;
        QString part;
        if (j < n && text.at(j) == u'"') {
            const qsizetype close = text.indexOf(u'"', j + 1);
            // An opening mark that is never closed takes the rest of the text as one name, commas
            // included.
            if (close < 0) {
                part = text.mid(j + 1);
                i = n + 1;
            } else {
                part = text.mid(j + 1, close - j - 1);
                // Text between the closing mark and the next comma is skipped: "City, Town"x, Zip
                // gives the names City, Town and Zip.
                const qsizetype comma = text.indexOf(u',', close + 1);
                i = comma < 0 ? n + 1 : comma + 1;
            }
        } else {
            const qsizetype comma = text.indexOf(u',', i);
            part = comma < 0 ? text.mid(i) : text.mid(i, comma - i);
            i = comma < 0 ? n + 1 : comma + 1;
        }
        part = part.trimmed();
        if (!part.isEmpty()) out.append(part);
    }
    return out;
}

QString OfferedMergeNames(const QString &listNames, const QString &templateHtml) {
    QString offered = listNames;
    static const QRegularExpression placeholder(QStringLiteral("\\{\\{\\s*([A-Za-z0-9_ ]+?)\\s*\\}\\}"));
    auto it = placeholder.globalMatch(templateHtml);
    while (it.hasNext()) {
        const QString name = it.next().captured(1);
        // The list is split again for each placeholder so that names added in earlier rounds count
        // as known. With "Email, Name" and a template holding {{name}}, {{City}} and {{city}}, the
        // result is "Email, Name, City".
        const QStringList known = QString(offered).replace(QLatin1String(", "), QLatin1String(",")).split(u',');
        if (known.contains(name, Qt::CaseInsensitive)) continue;
        if (!offered.isEmpty()) offered += QLatin1String(", ");
        offered += name;
    }
    return offered;
}

QString StripCodeFence(const QString &text) {
    QString s = text.trimmed();
    if (s.isEmpty() || !s.startsWith(kFence)) return s;
    const qsizetype lf = s.indexOf(u'\n');
    // The rest of the opening line is dropped with the fence because it may name a language, as in
    // ```html. An answer on a single line loses just the three fence characters.
    s = lf < 0 ? s.mid(3) : s.mid(lf + 1);
    const qsizetype end = s.indexOf(kFence);
    // The text ends at the next fence, so remarks the AI adds after the block go too. A missing
    // closing fence keeps everything.
    if (end >= 0) s.truncate(end);
    return s.trimmed();
}

QString ExtractHtml(const QString &text) {
    QString s = StripCodeFence(text);
    // Text that already starts with a tag is kept whole, so a fragment such as a lone paragraph is
    // not searched for an outer element.
    if (s.isEmpty() || s.startsWith(u'<')) return s;
    const QString upper = s.toUpper();
    for (const char *mark : {"<!DOCTYPE", "<HTML", "<TABLE", "<BODY"}) {
        const qsizetype at = upper.indexOf(QLatin1String(mark));
        if (at >= 0) return s.mid(at).trimmed();
    }
    // With none of the marks present the answer is passed on as it is rather than turned into an
    // empty result.
    return s.trimmed();
}

TAiResult AiGenerate(const QString &operation, const QString &brief, const QString &tone,
                     const QStringList &mergeNames, const QString &templateHtml, const QString &idempotencyKey) {
    if (brief.trimmed().isEmpty())
        return Refused(QStringLiteral("BAD_REQUEST"),
                       Tr("AiAssist.SNoBrief", "Please describe what the email should say."));
    const QString tooLarge = QStringLiteral("REQUEST_TOO_LARGE");
    // The limits are inclusive: a brief of exactly kAiBriefMax units passes and one more is
    // refused. Sizes are taken before trimming, so surrounding blanks count.
    if (brief.size() > kAiBriefMax)
        return Refused(tooLarge, Tr("AiAssist.SBriefLong",
                                    "The description is too long. Please keep it under %1 characters.")
                                     .arg(kAiBriefMax));
    if (tone.size() > kAiToneMax)
        return Refused(tooLarge, Tr("AiAssist.SToneLong", "The tone is too long. Please keep it under %1 characters.")
                                     .arg(kAiToneMax));
    if (mergeNames.size() > kAiMergeNamesMax)
        return Refused(tooLarge,
                       Tr("AiAssist.STooManyTags", "Too many merge fields. Please choose at most %1.").arg(kAiMergeNamesMax));
    for (const QString &name : mergeNames)
        if (name.size() > kAiMergeNameMax)
            return Refused(tooLarge, Tr("AiAssist.STagLong", "A merge field name is longer than %1 characters.")
                                         .arg(kAiMergeNameMax));
    // Measured in UTF-8 bytes, so accented or Asian text reaches the limit with fewer characters.
    // The check applies to both operations, even though a template request leaves the HTML out.
    if (templateHtml.toUtf8().size() > kAiTemplateBytesMax)
        return Refused(tooLarge, Tr("AiAssist.STemplateLarge",
                                    "This template is too large for the AI to rewrite (over 100 KB)."));

    TAiJson request = TAiJson::object();
    request["operation"] = Utf8(operation);
    request["brief"] = Utf8(brief);
    request["tone"] = Utf8(tone);
    TAiJson tags = TAiJson::array();
    for (const QString &name : mergeNames)
        if (!name.trimmed().isEmpty()) tags.push_back(Utf8(name.trimmed()));
    // The array is sent even when it is empty; blank names were left out of it but did count
    // towards the limit above.
    request["mergeTags"] = std::move(tags);
    if (operation == QLatin1String("content") && !templateHtml.trimmed().isEmpty())
        request["templateHtml"] = Utf8(templateHtml);
    return AiRequest(QString::fromLatin1(kAiGeneratePath), request, idempotencyKey);
}

TAiResult GenerateEmail(const TAIRequest &request) {
    const bool content = request.Kind == TAIGenerationKind::agContent;
    TAiResult r = AiGenerate(content ? QStringLiteral("content") : QStringLiteral("template"), request.Brief,
                             request.Tone, SplitMergeTags(request.MergeTags),
                             IsWordingOnly(request) ? QString() : request.ExistingHTML, request.IdempotencyKey);
    // Stored before the body is looked at, so the shown balance is right even when the answer
    // turns out unusable. AiCreditsSet ignores an unknown balance.
    AiCreditsSet(r.Credits);
    if (r.OK) {
        r.Body = r.Format == QLatin1String("text") ? StripCodeFence(r.Body) : ExtractHtml(r.Body);
        // Cleaning can empty a body that arrived with text, for example one holding nothing but a
        // pair of fences, so the service's own check for an empty body is not enough.
        if (r.Body.isEmpty()) FailAsEmptyResult(r); // the message stays as it was
    }
    return r;
}

QString GenerationDoneText(TAIGenerationKind kind, const TAiResult &result) {
    QString text = kind == TAIGenerationKind::agContent ? Tr("AiAssist.SContentDone", "Content generated")
                                                         : Tr("AiAssist.STemplateDone", "Template generated");
    // A replayed answer mentions no charge. Otherwise a content request with 1 charged and 48
    // available reads "Content generated (1 credit), 48 credits left".
    if (result.Replayed)
        text += Tr("AiAssist.SNotChargedAgain", " (not charged again)");
    else
        text += QStringLiteral(" (%1)").arg(CreditsText(result.Charged));
    if (result.Credits.Known) text += Tr("AiAssist.SLeft", ", %1 left").arg(CreditsText(result.Credits.Available));
    return text;
}

} // namespace qvnt
