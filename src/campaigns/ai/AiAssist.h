#pragma once
// Generation by the AI writing service: a new template with sample content,
// or new wording for the template that is open. The request's limits, its
// JSON, and the cleaning of the answer before it reaches the editor. No
// widgets: GenerateEmail runs on a pool thread.
#include "campaigns/ai/AiService.h"

#include <QString>
#include <QStringList>

namespace qvnt {

enum class TAIGenerationKind { agTemplate, agContent };

struct TAIRequest {
    TAIGenerationKind Kind = TAIGenerationKind::agTemplate;
    QString Brief;
    QString Tone;
    QString MergeTags; // names separated by commas
    QString ExistingHTML;
    QString IdempotencyKey;
};

// The local limits, in characters (UTF-16 units, as every text length of the
// program) and, for the template, in UTF-8 bytes.
inline constexpr int kAiBriefMax = 4000;
inline constexpr int kAiToneMax = 40;
inline constexpr int kAiMergeNamesMax = 100;
inline constexpr int kAiMergeNameMax = 64;
inline constexpr int kAiTemplateBytesMax = 102400;

int GenerationCost(TAIGenerationKind kind);
bool IsWordingOnly(const TAIRequest &request);
// A page with no words and no picture is no template to keep.
bool IsEmptyPage(const QString &html);

// Splits at commas; a part that starts with a double quotation mark runs to
// its closing mark (commas inside kept, marks dropped). Parts trimmed, empty
// ones left out, order kept.
QStringList SplitMergeTags(const QString &text);

// The names offered to the AI: `listNames` (", "-joined) followed by every
// {{ placeholder }} of the template that is not among them (case aside).
QString OfferedMergeNames(const QString &listNames, const QString &templateHtml);

// Removes a Markdown code fence around the answer.
QString StripCodeFence(const QString &text);
// The HTML of an answer: from "<!DOCTYPE", else "<HTML", else "<TABLE",
// else "<BODY" (the first of these present, whatever comes first in the text).
QString ExtractHtml(const QString &text);

// Limits, then one request to the service. Refused requests come back with
// OK false and HttpStatus 0, and nothing is sent.
TAiResult AiGenerate(const QString &operation, const QString &brief, const QString &tone,
                     const QStringList &mergeNames, const QString &templateHtml, const QString &idempotencyKey);
// The request of the prompt dialog, sent and cleaned; stores the balance.
TAiResult GenerateEmail(const TAIRequest &request);

// "Template generated (2 credits), 48 credits left" and friends.
QString GenerationDoneText(TAIGenerationKind kind, const TAiResult &result);

} // namespace qvnt
