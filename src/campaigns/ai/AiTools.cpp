/*
 * Builds the JSON requests of the AI tools, checks them against local limits, sends them and turns
 * the answers into lists and texts to show. A request comes from one of the builders on top of
 * ToolRequest and goes to RunAITool, which checks it, shortens its context, sends it through
 * AiRequest and stores the balance that came back. HTML answers are cleaned on the way out; JSON
 * answers stay raw for ParseSuggestions and ParseSubjectIdeas. The number of an edit command links
 * the command table with the status and dialog texts, so these must change together.
 */
#include "campaigns/ai/AiTools.h"

#include "content/MergeTags.h"
#include "store/Lang.h"

#include <QRegularExpression>

#include <algorithm>

namespace qvnt {

namespace {

// The index is the command number that EditDoneText, EditAskCaption and EditAskPrompt switch on,
// so moving a row changes the meaning of those texts. Too few rows would still compile and leave
// the last ones with a null Command.
constexpr TAIEditCommand kEditCommands[kAiEditCommandCount] = {
    {"improve", TAIEditScope::esSelection, TAIInstructionNeed::inNone},
    {"rewrite", TAIEditScope::esSelection, TAIInstructionNeed::inOptional},
    {"professional", TAIEditScope::esSelection, TAIInstructionNeed::inNone},
    {"persuasive", TAIEditScope::esSelection, TAIInstructionNeed::inNone},
    {"shorten", TAIEditScope::esSelection, TAIInstructionNeed::inNone},
    {"personalise", TAIEditScope::esSelection, TAIInstructionNeed::inNone},
    {"cta", TAIEditScope::esInsert, TAIInstructionNeed::inOptional},
    {"section", TAIEditScope::esInsert, TAIInstructionNeed::inRequired},
    {"personalise", TAIEditScope::esDocument, TAIInstructionNeed::inNone},
    {"mobile", TAIEditScope::esDocument, TAIInstructionNeed::inNone},
};

std::string Utf8(const QString &s) { return s.toStdString(); }

// An absent member and one of another type both read as empty, so callers cannot tell them apart.
// The type test comes first because get<std::string> throws on anything but a string.
QString StrMember(const TAiJson &o, const char *name) {
    const auto it = o.find(name);
    return it != o.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// The members every tool request begins with.
TAiJson ToolRequest(const char *operation, const QString &uiLanguage, const QStringList &mergeNames) {
    TAiJson r = TAiJson::object();
    r["operation"] = operation;
    // An unknown interface language leaves the member out instead of sending an empty one.
    if (!uiLanguage.isEmpty()) r["uiLanguage"] = Utf8(uiLanguage);
    // Starting from an explicit array sends [] when there are no names; a default value would go
    // as null.
    TAiJson tags = TAiJson::array();
    for (const QString &name : mergeNames)
        if (!name.trimmed().isEmpty()) tags.push_back(Utf8(name.trimmed()));
    r["mergeTags"] = std::move(tags);
    return r;
}

// The last argument turns exceptions off: malformed text gives a discarded value, which is no
// object, so it fails the same test as a valid array or number. The old content of out is lost
// either way.
bool ParseObject(const QString &answer, TAiJson &out) {
    out = TAiJson::parse(answer.toStdString(), nullptr, false);
    return out.is_object();
}

const QLatin1String kFence("```");

} // namespace

// Out-of-range numbers are clamped, so -1 gives command 0 and 12 gives command 9. The text
// functions below answer an empty string for such numbers instead.
const TAIEditCommand &AiEditCommand(int number) { return kEditCommands[std::clamp(number, 0, kAiEditCommandCount - 1)]; }

TAIEditScope EditScopeOf(int number) { return AiEditCommand(number).Scope; }

const char *EditScopeWord(TAIEditScope scope) {
    switch (scope) {
    case TAIEditScope::esSelection: return "selection";
    case TAIEditScope::esInsert: return "insert";
    case TAIEditScope::esDocument: return "document";
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers can warn
    // when a new scope has no word.
    return "selection";
}

QString EditDoneText(int number) {
    switch (number) {
    case 0: return Tr("AiTools.SImproved", "Improved by the AI");
    case 1: return Tr("AiTools.SRewritten", "Rewritten by the AI");
    case 2: return Tr("AiTools.SProfessional", "Made more professional by the AI");
    case 3: return Tr("AiTools.SPersuasive", "Made more persuasive by the AI");
    case 4: return Tr("AiTools.SShortened", "Shortened by the AI");
    // Both commands personalise and differ only in scope, the selection or the whole document, so
    // they share one text.
    case 5:
    case 8: return Tr("AiTools.SPersonalized", "Personalized by the AI");
    case 6: return Tr("AiTools.SCtaAdded", "Call to action added by the AI");
    case 7: return Tr("AiTools.SSectionAdded", "Section added by the AI");
    case 9: return Tr("AiTools.SMobile", "Made to read well on phones by the AI");
    default: return QString();
    }
}

// Has a text for exactly the commands whose table row asks for an instruction: 1, 6 and 7. A new
// command that asks needs a case here and in EditAskPrompt.
QString EditAskCaption(int number) {
    switch (number) {
    case 1: return Tr("AiTools.SRewriteCaption", "Rewrite with AI");
    case 6: return Tr("AiTools.SCtaCaption", "Call to action");
    case 7: return Tr("AiTools.SSectionCaption", "New section");
    default: return QString();
    }
}

// The prompts of 1 and 6 say the field may stay empty, matching inOptional in the table; the one
// of 7 does not, matching inRequired.
QString EditAskPrompt(int number) {
    switch (number) {
    case 1:
        return Tr("AiTools.SRewritePrompt",
                  "How should the AI rewrite the selected words? You can leave this empty, or write for example "
                  "\"for customers who already bought from us\".");
    case 6:
        return Tr("AiTools.SCtaPrompt",
                  "What should readers do, and where does the button lead? For example: \"ask for a table "
                  "booking at https://example.com/book\". You can leave this empty.");
    case 7: return Tr("AiTools.SSectionPrompt", "What is the new section about?");
    default: return QString();
    }
}

QString UiLanguageCode(int language) {
    static const char *const codes[] = {"en", "de", "fr", "es", "it", "pt"};
    // Languages count from 1, so 2 gives "de"; 0 or 7 gives an empty string, and ToolRequest then
    // sends no language. A new language needs both a new code and a higher bound.
    return language >= 1 && language <= 6 ? QString::fromLatin1(codes[language - 1]) : QString();
}

QString UiLanguageCode() { return UiLanguageCode(CurrentUiLanguage()); }

QStringList MergeFieldNames(const TContactList_List &lists) {
    QStringList names;
    for (const TContactList &list : lists)
        for (const QString &column : list.ListColsSL) {
            const QString name = column.trimmed();
            if (name.isEmpty()) continue;
            // Spellings that differ only in case count as one name, and the first one met wins:
            // "Name", "City" and " name " end as "City", "Name".
            if (!names.contains(name, Qt::CaseInsensitive)) names.append(name);
        }
    std::stable_sort(names.begin(), names.end(),
                     [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return names;
}

QStringList AllListColumnNames() {
    TContactList_List lists;
    GetContactLists(lists);
    return MergeFieldNames(lists);
}

TAiJson ReviewRequest(const QString &text, const QString &uiLanguage, const QStringList &mergeNames) {
    TAiJson r = ToolRequest("review", uiLanguage, mergeNames);
    r["text"] = Utf8(text);
    return r;
}

TAiJson SubjectsRequest(const QString &text, const QString &subject, const QString &preview, const QString &tone,
                        const QString &uiLanguage, const QStringList &mergeNames) {
    TAiJson r = ToolRequest("subjects", uiLanguage, mergeNames);
    r["text"] = Utf8(text);
    // Subject and preview are sent even when empty, while a blank tone is left out.
    r["subject"] = Utf8(subject.trimmed());
    r["preview"] = Utf8(preview.trimmed());
    if (!tone.trimmed().isEmpty()) r["tone"] = Utf8(tone.trimmed());
    return r;
}

TAiJson EditRequest(int number, const QString &html, const QString &context, const QString &instruction,
                    const QString &tone, const QString &uiLanguage, const QStringList &mergeNames) {
    const TAIEditCommand &command = AiEditCommand(number);
    TAiJson r = ToolRequest("edit", uiLanguage, mergeNames);
    r["command"] = command.Command;
    // Commands 5 and 8 send the same word, so the scope is what tells the service which one is
    // meant.
    r["scope"] = EditScopeWord(command.Scope);
    r["html"] = Utf8(html);
    // A document command drops the context even when the caller passes one.
    if (command.Scope != TAIEditScope::esDocument && !context.isEmpty()) r["context"] = Utf8(context);
    // The table's Instruction value is not consulted here: a blank instruction is left out for
    // command 7 as well, so asking for it is up to the caller.
    if (!instruction.trimmed().isEmpty()) r["instruction"] = Utf8(instruction.trimmed());
    if (!tone.trimmed().isEmpty()) r["tone"] = Utf8(tone.trimmed());
    return r;
}

TAiJson RepairRequest(const QString &html, const std::vector<TMailFinding> &findings, const QString &afterJob,
                      const QString &uiLanguage, const QStringList &mergeNames) {
    TAiJson r = ToolRequest("repair", uiLanguage, mergeNames);
    r["html"] = Utf8(html);
    TAiJson list = TAiJson::array();
    for (const TMailFinding &f : RepairableFindings(findings)) {
        // Beyond the maximum, the findings that come first in the order of RepairableFindings are
        // kept.
        if (list.size() >= size_t(kAiRepairFindingsMax)) break;
        // The nested braces become one JSON object, each inner pair being a key and its value. The
        // "problem" member carries the rule's Fix text.
        list.push_back({{"rule", Utf8(f.Rule.Id)},
                        {"problem", Utf8(CutOnCodePoint(f.Rule.Fix, kAiRepairProblemMax))},
                        {"count", f.Count}});
    }
    r["findings"] = std::move(list);
    if (!afterJob.isEmpty()) r["afterJob"] = Utf8(afterJob);
    return r;
}

// Reports the first limit that is broken. Members are read through StrMember, so one that a
// request does not have counts as empty and passes; only review and subjects insist on text. The
// context is not checked, because RunAITool cuts it to size.
QString ToolLimitsError(const TAiJson &request) {
    const QString operation = StrMember(request, "operation");
    const QString text = StrMember(request, "text");
    if ((operation == QLatin1String("review") || operation == QLatin1String("subjects")) && text.trimmed().isEmpty())
        return Tr("AiTools.SNoWords", "This message has no words to work with yet.");
    // QString counts UTF-16 units, so an emoji outside the basic plane counts as two characters
    // here.
    if (text.size() > kAiToolTextMax)
        return Tr("AiTools.STextLong",
                  "This message has more words than the AI tools take at once (%1 characters of text, at most %2).")
            .arg(text.size())
            .arg(kAiToolTextMax);
    // Markup is measured in UTF-8 bytes, not characters: "ä" counts as two.
    const qsizetype bytes = StrMember(request, "html").toUtf8().size();
    if (bytes > kAiToolHtmlBytesMax)
        return Tr("AiTools.SHtmlLarge", "This message is too large for the AI tools (%1 KB, at most %2 KB).")
            .arg((bytes + 1023) / 1024)
            .arg(kAiToolHtmlBytesMax / 1024);
    if (StrMember(request, "instruction").size() > kAiInstructionMax)
        return Tr("AiTools.SInstructionLong", "What you asked for is too long (at most %1 characters).")
            .arg(kAiInstructionMax);
    if (StrMember(request, "subject").size() > kAiSubjectMax)
        return Tr("AiTools.SSubjectLong", "The subject is too long for the AI (at most %1 characters).")
            .arg(kAiSubjectMax);
    return QString();
}

// Takes the request by value because it may shorten the context in its own copy.
TAiResult RunAITool(TAiJson request, const QString &idempotencyKey) {
    const QString limits = ToolLimitsError(request);
    if (!limits.isEmpty()) {
        TAiResult r;
        // Every local refusal carries this code, the one for missing words too; the message tells
        // them apart. Nothing has been sent, so HttpStatus stays 0 and the credits are the stored
        // ones.
        r.ErrorCode = QStringLiteral("REQUEST_TOO_LARGE");
        r.Message = limits;
        r.Credits = AiCreditsGet();
        return r;
    }
    const auto context = request.find("context");
    if (context != request.end() && context->is_string()) {
        const QString text = QString::fromStdString(context->get<std::string>());
        // An overlong context is cut instead of refused, unlike text, html, instruction and
        // subject. The text is a copy, so it survives the erase that invalidates the iterator.
        if (text.size() > kAiToolTextMax) {
            request.erase("context");
            request["context"] = Utf8(CutOnCodePoint(text, kAiToolTextMax));
        }
    }
    TAiResult r = AiRequest(QString::fromLatin1(kAiGeneratePath), request, idempotencyKey);
    // Runs after failed requests too, with whatever credits the result holds.
    AiCreditsSet(r.Credits);
    if (r.OK && r.Format == QLatin1String("html")) {
        r.Body = CleanToolHtml(r.Body);
        // An answer of only a fence, such as "```html" and "```" on two lines, is empty once
        // cleaned and must not count as a success.
        if (r.Body.isEmpty()) FailAsEmptyResult(r); // the message stays as it was
    }
    return r;
}

TAiResult RunAITool(const std::string &requestText, const QString &idempotencyKey) {
    // Parsing does not throw; broken text ends in the branch below as a value that is no object,
    // and no request goes out.
    TAiJson request = TAiJson::parse(requestText, nullptr, false);
    if (!request.is_object()) {
        // Only our own builders write these texts; a broken one is a fault
        // here, not something to send.
        TAiResult r;
        r.ErrorCode = QStringLiteral("BAD_REQUEST");
        r.Message = AiErrorMessage(r.ErrorCode);
        r.Credits = AiCreditsGet();
        return r;
    }
    return RunAITool(std::move(request), idempotencyKey);
}

QString PlainTextForAI(const QString &html) {
    static const QRegularExpression cellEnd(QStringLiteral("(</(td|th|a|button)>)"),
                                            QRegularExpression::CaseInsensitiveOption);
    QString marked = html;
    // Puts a break after each cell, link and button, so that "Red" and "Blue" in neighbouring
    // cells do not reach the conversion side by side. The group \1 puts the closing tag back as it
    // was spelled.
    marked.replace(cellEnd, QStringLiteral("\\1<br>"));
    QString text = HtmlToText(marked, false);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(u'\r', u'\n');
    text.replace(QChar(0x00A0), u' ');
    QStringList lines;
    for (const QString &line : text.split(u'\n')) {
        // Runs of white space shrink to one space and blank lines vanish. A message without words
        // therefore gives an empty string, which ToolLimitsError refuses for review and subjects.
        const QString s = line.simplified();
        if (!s.isEmpty()) lines.append(s);
    }
    return lines.join(u'\n');
}

QString CleanToolHtml(const QString &answer) {
    QString s = answer.trimmed();
    if (s.startsWith(kFence)) {
        const qsizetype lf = s.indexOf(u'\n');
        // Drops the whole opening line, language word included; a fence without a line break loses
        // just its three characters. The next fence ends the content and whatever follows it is
        // lost; if there is none, the rest is kept.
        s = lf < 0 ? s.mid(3) : s.mid(lf + 1);
        const qsizetype end = s.indexOf(kFence);
        if (end >= 0) s.truncate(end);
        s = s.trimmed();
    }
    if (!s.isEmpty() && !s.startsWith(u'<')) {
        const QString upper = s.toUpper();
        // The doctype is looked for first because it stands before the html tag, and cutting at
        // the tag would lose it. An answer with neither marker keeps its leading words.
        qsizetype at = upper.indexOf(QLatin1String("<!DOCTYPE"));
        if (at < 0) at = upper.indexOf(QLatin1String("<HTML"));
        if (at >= 0) s = s.mid(at);
    }
    return s.trimmed();
}

// True with an empty list means the answer was readable but held no usable suggestion; false means
// it could not be read.
bool ParseSuggestions(const QString &answer, std::vector<TAISuggestion> &suggestions) {
    suggestions.clear();
    TAiJson o;
    if (!ParseObject(answer, o)) return false;
    const auto list = o.find("suggestions");
    if (list == o.end() || !list->is_array()) return false;
    for (const TAiJson &e : *list) {
        if (!e.is_object()) continue;
        TAISuggestion s{StrMember(e, "quote"), StrMember(e, "kind"), StrMember(e, "advice")};
        // Only the advice is indispensable. An empty quote gives no QuoteCandidates, and an empty
        // kind is shown as "Other".
        if (s.Advice.isEmpty()) continue;
        suggestions.push_back(std::move(s));
    }
    return true;
}

bool ParseSubjectIdeas(const QString &answer, TAISubjectIdeas &ideas) {
    ideas = TAISubjectIdeas();
    TAiJson o;
    if (!ParseObject(answer, o)) return false;
    // A missing or mistyped list counts as empty, and blank or non-string entries are skipped, so
    // one bad entry does not spoil the rest.
    const auto strings = [&o](const char *name) {
        QStringList out;
        const auto it = o.find(name);
        if (it == o.end() || !it->is_array()) return out;
        for (const TAiJson &e : *it) {
            if (!e.is_string()) continue;
            const QString s = QString::fromStdString(e.get<std::string>()).trimmed();
            if (!s.isEmpty()) out.append(s);
        }
        return out;
    };
    ideas.Subjects = strings("subjects");
    ideas.Previews = strings("previews");
    ideas.Comment = StrMember(o, "comment");
    // One usable subject or preview is enough. With neither the result is false, though the
    // comment may be filled.
    return !ideas.Subjects.isEmpty() || !ideas.Previews.isEmpty();
}

QString ToolDoneText(const QString &done, const TAiResult &result) {
    QString text = done;
    // Tested before the charge, so a replayed answer reads as not charged again whatever Charged
    // holds.
    if (result.Replayed)
        text += Tr("AiAssist.SNotChargedAgain", " (not charged again)");
    else if (result.Charged != 0)
        text += QStringLiteral(" (%1)").arg(CreditsText(result.Charged));
    else
        text += QStringLiteral(" (%1)").arg(Tr("AiTools.SFree", "free"));
    if (result.Credits.Known) text += Tr("AiAssist.SLeft", ", %1 left").arg(CreditsText(result.Credits.Available));
    return text;
}

// Kinds are compared exactly, case included; unknown ones, "Typo" among them, become "Other".
QString SuggestionKindText(const QString &kind) {
    if (kind == QLatin1String("typo")) return Tr("AiTools.SKindTypo", "Typing error");
    if (kind == QLatin1String("grammar")) return Tr("AiTools.SKindGrammar", "Grammar");
    if (kind == QLatin1String("unclear")) return Tr("AiTools.SKindUnclear", "Unclear");
    if (kind == QLatin1String("long")) return Tr("AiTools.SKindLong", "Too long");
    if (kind == QLatin1String("cta")) return Tr("AiTools.SKindCta", "Call to action");
    if (kind == QLatin1String("trust")) return Tr("AiTools.SKindTrust", "Wording readers distrust");
    if (kind == QLatin1String("tone")) return Tr("AiTools.SKindTone", "Tone");
    return Tr("AiTools.SKindOther", "Other");
}

// Goes from the most exact text to the loosest. "Book your table for tonight" gives itself, "Book
// your table for" and "Book your"; a quote of one or two words on one line gives only itself.
QStringList QuoteCandidates(const QString &quote) {
    const QString q = quote.trimmed();
    QStringList out;
    if (q.isEmpty()) return out;
    out.append(q);
    const qsizetype lf = q.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    if (lf >= 0) {
        const QString first = q.left(lf).trimmed();
        if (!first.isEmpty()) out.append(first);
    }
    const QStringList words = q.split(u' ', Qt::SkipEmptyParts);
    if (words.size() > 4) out.append(words.mid(0, 4).join(u' '));
    if (words.size() > 2) out.append(words.mid(0, 2).join(u' '));
    // Keeps the first of equal entries, so the order of preference stays.
    out.removeDuplicates();
    return out;
}

QString MailFindingsText(const std::vector<TMailFinding> &findings) {
    if (findings.empty()) return Tr("AiTools.SNothingFound", "Nothing found that these mail programs do not support.");
    QString text;
    // Appends one heading with its findings, or nothing when no finding has that impact. Each
    // impact needs its own call below; findings of one without a call would not be listed.
    const auto section = [&](TMailImpact impact, const QString &heading) {
        QString lines;
        for (const TMailFinding &f : findings)
            if (f.Rule.Impact == impact) lines += QStringLiteral("  \u2022 ") + MailFindingText(f) + QLatin1String("\r\n");
        if (lines.isEmpty()) return;
        // Puts a blank line between two sections, but none before the first.
        if (!text.isEmpty()) text += QLatin1String("\r\n");
        text += heading + QLatin1String("\r\n") + lines;
    };
    section(TMailImpact::miBreaks, Tr("AiTools.SBreaks", "Breaks the layout:"));
    section(TMailImpact::miLooksDifferent, Tr("AiTools.SLooksDifferent", "Looks slightly different:"));
    // Uses the same filter as RepairRequest, so the note appears exactly when a repair request
    // would have no findings to send.
    if (RepairableFindings(findings).empty())
        text += QLatin1String("\r\n") +
                Tr("AiTools.SCannotRepair", "The AI cannot change these: they are how those mail programs work.");
    return text;
}

// Counts every finding, including those the AI cannot repair, so the number can be higher than
// what RepairRequest sends.
QString MailCheckSummary(const std::vector<TMailFinding> &findings) {
    const auto n = qsizetype(findings.size());
    if (n == 0) return Tr("AiTools.SCheckedNothing", "Checked for mail programs: nothing to fix.");
    if (IsSingularCount(n))
        return Tr("AiTools.SCheckedOne", "Checked for mail programs: %1 thing to look at (the Check button lists it).")
            .arg(n);
    return Tr("AiTools.SCheckedMany",
              "Checked for mail programs: %1 things to look at (the Check button lists them).")
        .arg(n);
}

QString FixButtonCaption(int cost) {
    return cost == 0 ? Tr("AiTools.SFixFree", "Fix with AI (free)")
                     : Tr("AiTools.SFixCost", "Fix with AI (%1)").arg(CreditsText(cost));
}

} // namespace qvnt
