#pragma once
// The one-credit tools of the AI writing service: edit commands on the
// message, a review of its words, a repair for mail programs and subject
// suggestions. Their request objects, local limits, the readers of their
// answers and the texts they show. No widgets: RunAITool runs on a pool thread.
#include "campaigns/ai/AiService.h"
#include "content/MailCheck.h"
#include "store/ContactLists.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace qvnt {

enum class TAIEditScope { esSelection, esInsert, esDocument };

// What an edit command asks of the user before it is sent.
enum class TAIInstructionNeed { inNone, inOptional, inRequired };

struct TAIEditCommand {
    const char *Command;  // the wire word
    TAIEditScope Scope;
    TAIInstructionNeed Instruction;
};
inline constexpr int kAiEditCommandCount = 10;
// Commands 0..9, as the tools menu numbers them; 5 and 8 send the same word.
const TAIEditCommand &AiEditCommand(int number);
TAIEditScope EditScopeOf(int number);
const char *EditScopeWord(TAIEditScope scope);
// The status text of a command that went in ("Improved by the AI").
QString EditDoneText(int number);
// The dialog of commands that ask for an instruction: caption and prompt.
QString EditAskCaption(int number);
QString EditAskPrompt(int number);

struct TAISuggestion {
    QString Quote;
    QString Kind;
    QString Advice;
};

struct TAISubjectIdeas {
    QStringList Subjects;
    QStringList Previews;
    QString Comment;
};

inline constexpr int kAiToolTextMax = 20000;
inline constexpr int kAiToolHtmlBytesMax = 102400;
inline constexpr int kAiInstructionMax = 1000;
inline constexpr int kAiSubjectMax = 250;
inline constexpr int kAiRepairFindingsMax = 50;
inline constexpr int kAiRepairProblemMax = 500;

// "en", "de", "fr", "es", "it" or "pt" for the interface languages 1..6.
QString UiLanguageCode();
QString UiLanguageCode(int language);

// Every column name of the lists, trimmed, sorted without regard to case,
// each once (the first spelling). The names offered to the AI and the
// placeholders a user can pick come from here.
QStringList MergeFieldNames(const TContactList_List &lists);
// The same over every list of the database.
QStringList AllListColumnNames();

TAiJson ReviewRequest(const QString &text, const QString &uiLanguage, const QStringList &mergeNames);
TAiJson SubjectsRequest(const QString &text, const QString &subject, const QString &preview, const QString &tone,
                        const QString &uiLanguage, const QStringList &mergeNames);
TAiJson EditRequest(int number, const QString &html, const QString &context, const QString &instruction,
                    const QString &tone, const QString &uiLanguage, const QStringList &mergeNames);
// Only the findings the AI can repair go, at most 50, each instruction cut
// to 500 characters.
TAiJson RepairRequest(const QString &html, const std::vector<TMailFinding> &findings, const QString &afterJob,
                      const QString &uiLanguage, const QStringList &mergeNames);

// Empty when the request is within the limits.
QString ToolLimitsError(const TAiJson &request);
// Limits, then the request; stores the balance; cleans an HTML answer.
TAiResult RunAITool(TAiJson request, const QString &idempotencyKey);
// The same from the request's JSON text (what a job keeps for its retries).
TAiResult RunAITool(const std::string &requestText, const QString &idempotencyKey);

QString PlainTextForAI(const QString &html);
QString CleanToolHtml(const QString &answer);
bool ParseSuggestions(const QString &answer, std::vector<TAISuggestion> &suggestions);
bool ParseSubjectIdeas(const QString &answer, TAISubjectIdeas &ideas);

// "Improved by the AI (1 credit), 9 credits left"; "free" when nothing was charged.
QString ToolDoneText(const QString &done, const TAiResult &result);
QString SuggestionKindText(const QString &kind);
// What "Find in message" looks for, in order: the quote, its first line,
// its first four words, its first two words.
QStringList QuoteCandidates(const QString &quote);

// The findings dialog's text: what breaks, then what looks different.
QString MailFindingsText(const std::vector<TMailFinding> &findings);
// The one-line status summary of a mail-program check.
QString MailCheckSummary(const std::vector<TMailFinding> &findings);
// The fix button's caption for a cost (0: "free").
QString FixButtonCaption(int cost);

} // namespace qvnt
