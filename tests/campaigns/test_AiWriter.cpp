// The AI features on the Messages page, driven through a fake editor and
// scripted questions against the fake service on 127.0.0.1; a few drives
// of the real dialogs and of the credits section.
#include "campaigns/AiDialogs.h"
#include "campaigns/AiWriter.h"

#include "support/AiFakeScript.h"
#include "support/GuiTestMain.h"
#include "support/TestData.h"
#include "support/UiFakes.h"
#include "platform/SettingsStore.h"
#include "store/Lang.h"

#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QTreeWidget>

#include <deque>

using namespace qvnt;
using namespace qvnt::test;

namespace {

// Holds the document as plain public fields that a test sets before a command and reads after it.
// The fields are not tied together: changing Html leaves Block, Selected and the offsets as they
// were, so a test that cares about a range must set Selected, SelStart and SelEnd to match.
class TFakeEditor final : public IAiMessageEditor {
public:
    bool EditorTab = true;
    QString Html = "<html><body><p>Hello there, dear reader.</p></body></html>";
    QString Message = "/m/Offer.htm";
    int SelStart = 0, SelEnd = 0;
    QString Selected;
    bool Caret = true;
    // Where the caret is, while Caret above says whether there is one. The insert command replaces
    // an empty range here, so 7 comes back as "replace 7-7 []" in the expected events.
    int Caret_ = 7;
    QString Block = "<p>Hello there, dear reader.</p>";
    bool ReadOnly_ = false;
    bool Modified = false;
    bool Busy = false;
    QStringList Events; // what the AI did to the document, in order
    QStringList ReadOnlyEvents; // changes of the read-only state, in order
    bool ReplaceOk = true; // the words are still where they were
    QStringList Searched;

    bool EditorTabActive() const override { return EditorTab; }
    void ShowEditorTab() override {
        EditorTab = true;
        Events << "tab";
    }
    QString CurrentMessageHtml() const override { return Html; }
    QString SelectedMessage() const override { return Message; }
    bool HasSelection() const override { return !Selected.isEmpty(); }
    // The same string serves as the selection's markup and as its plain words, so tests select
    // text without tags.
    QString SelectedHtml() const override { return Selected; }
    int SelectionStart() const override { return SelStart; }
    int SelectionEnd() const override { return SelEnd; }
    QString SelectedWords() const override { return Selected; }
    bool HasCaret() const override { return Caret; }
    int CaretPos() const override { return Caret_; }
    QString CaretBlockHtml() const override { return Block; }
    // Calls done before it returns and never changes Html: the log entry is the evidence that the
    // answer went in. Start 3, end 14 and "Hello there" give "replace 3-14 [Hello there] ...". The
    // words and the html are filled in by one arg call, so a percent sign inside the words cannot
    // be taken for a placeholder.
    void ReplaceText(int start, int end, const QString &expected, const QString &html,
                     std::function<void(bool)> done) override {
        if (ReplaceOk) Events << QStringLiteral("replace %1-%2 [%3] %4").arg(start).arg(end).arg(expected, html);
        done(ReplaceOk);
    }
    // Html really changes here, so a check for mail programs that follows sees the AI's answer and
    // not the old page. The two flags become words in the log: asText alone gives "load text Hi",
    // offer alone gives "load offer ...".
    void LoadGeneratedHtml(const QString &html, bool asText, bool offer) override {
        Html = html;
        Events << QStringLiteral("load%1%2 %3").arg(asText ? " text" : "", offer ? " offer" : "", html);
    }
    bool ReadOnly() const override { return ReadOnly_; }
    void SetReadOnly(bool r) override {
        // Logs a change of state, not a call. A page that was already read-only and is set
        // read-only again leaves no entry, which lets a test prove that the state was left alone.
        if (r != ReadOnly_) ReadOnlyEvents << (r ? "readonly" : "writable");
        ReadOnly_ = r;
    }
    void SetModified() override { Modified = true; }
    bool FindText(const QString &text) override {
        // Logged whether or not the text is found, so tests can see the order in which longer and
        // shorter quotes were tried.
        Searched << text;
        return Html.contains(text, Qt::CaseInsensitive);
    }
    void SetAiBusy(bool busy) override { Busy = busy; }
};

// Answers the writer's questions at once, without opening a window. Answers are taken from the
// front of each queue, and what was asked is kept for the test. When a queue is empty, an
// instruction is accepted as blank and a fix is declined.
class TScriptedAsk final : public IAiAsk {
public:
    // The prompt's answer: empty brief cancels.
    QString Brief = "Spring sale";
    QStringList Offered;
    std::deque<QString> Instructions; // "<cancel>" cancels
    std::deque<bool> FixAnswers;       // empty: no fix
    QStringList MailCheckIntros;

    bool AskAIPrompt(QWidget *, TAIRequest &r, const QString &offered) override {
        // Recorded before the cancel check, so the number of entries tells how often the prompt
        // was opened, even when it was cancelled.
        Offered << offered;
        if (Brief.isEmpty()) return false;
        r.Brief = Brief;
        r.Tone = "Friendly";
        // Keeps all the offered names, like a user who leaves the field as it was filled in.
        r.MergeTags = offered;
        return true;
    }
    bool AskAIInstruction(QWidget *, const QString &, const QString &, bool, QString &instruction) override {
        const QString a = Instructions.empty() ? QString() : Instructions.front();
        // Taken off the queue before the cancel check, so a "<cancel>" is used up by the question
        // it answers and does not cancel the next one as well.
        if (!Instructions.empty()) Instructions.pop_front();
        if (a == "<cancel>") return false;
        instruction = a;
        return true;
    }
    bool ShowMailCheck(QWidget *, const QString &intro, const std::vector<TMailFinding> &, int) override {
        // One entry per dialog shown, so an empty list proves that nobody was asked. The findings
        // and the price are ignored here; the real dialog is tested with them in the Dialogs test.
        MailCheckIntros << intro;
        const bool a = !FixAnswers.empty() && FixAnswers.front();
        if (!FixAnswers.empty()) FixAnswers.pop_front();
        return a;
    }
};

// A page the check for mail programs objects to: display:flex is reported under the rule
// "flex-layout" and counts as something the AI can repair. kFixed holds the same words in a table
// and passes the check, so a scripted answer decides whether another repair is offered.
const char *kFlex = "<html><body><div style=\"display:flex\"><p>Two</p><p>columns</p></div></body></html>";
const char *kFixed = "<html><body><table><tr><td>Two</td><td>columns</td></tr></table></body></html>";

class AiWriterTest : public ::testing::Test {
protected:
    // These calls clear state that outlives the fixture: the AI client and the briefs the prompt
    // remembers would otherwise leak from one test into the next. The language is fixed because
    // many tests compare whole sentences of the interface.
    void SetUp() override {
        ResetAiClientForTests();
        ActivateUiLanguage(1);
        TfmAIPrompt::ForgetForTests();
        FData.OpenDatabase();
    }
    // The fake service is a local of the test body, so it is already gone when this runs; the
    // client must not carry anything from it into the next test.
    void TearDown() override { ResetAiClientForTests(); }

    // Call this before the first command of a test. Calling it again with another fake sends later
    // requests there, which is how one test goes on after its first script is used up.
    void Use(const TFakeProviders &fake) { SetAiEndpoints(fake.Base(), fake.Base() + "/signin"); }
    std::unique_ptr<TAiWriter> Writer(QStringList names = {"City", "First"}) {
        // The names are copied into the lambda because the writer may ask for them after this
        // function has returned. The shell, the editor and the scripted answers belong to the
        // fixture, which outlives the writer held by the test body.
        auto w = std::make_unique<TAiWriter>(FShell, FEditor, [names] { return names; });
        w->SetAsk(&FAsk);
        return w;
    }
    // Waits for `jobs` results to be handled.
    static bool Wait(TAiWriter &w, int jobs = 1) {
        // The spy starts counting here, after the command was given. That works because results
        // are handled in the event loop, which qWaitFor runs. Count results, not clicks: a
        // generation with its automatic repair is 2, and so is a failure followed by a retry. It
        // gives up after 15 seconds.
        QSignalSpy spy(&w, &TAiWriter::JobDone);
        return QTest::qWaitFor([&] { return spy.count() >= jobs; }, 15000);
    }

    TTestData FData;
    TTestShell FShell;
    TFakeEditor FEditor;
    TScriptedAsk FAsk;
    // Never handed to the writer: the message boxes reach it merely because it exists. Calls keeps
    // what was shown, Answers holds the buttons to press for boxes that ask.
    TFakePrompter FPrompter;
};

} // namespace

TEST_F(AiWriterTest, GeneratedTemplateIsRepairedAtOnceWithTheGenerationKey) {
    // The generation costs 2 credits and leaves 48; its repair costs 0 and still leaves 48, which
    // is why the last status says "(free)".
    TFakeProviders fake(Script({ScriptSignIn("t", 50), ScriptGenerate(200, ScriptOk(kFlex, 2, 48), 1),
                                ScriptGenerate(200, ScriptOk(kFixed, 0, 48))}));
    ASSERT_TRUE(fake.Ok());
    Use(fake);
    FEditor.Html = "<p>{{ Code }}</p>"; // a template's placeholders are never offered for a new one
    auto w = Writer();
    w->StartAIGeneration(TAIGenerationKind::agTemplate);
    EXPECT_TRUE(w->Busy());
    EXPECT_TRUE(FEditor.Busy);
    // A second click while it runs does nothing.
    w->StartAIGeneration(TAIGenerationKind::agContent);
    // Two results from one click: the first answer breaks in mail programs, so the repair starts
    // by itself. The second click must add neither a result nor a request.
    ASSERT_TRUE(Wait(*w, 2));
    EXPECT_FALSE(w->Busy());
    // One entry shows that the ignored click never opened the prompt. The column names are joined
    // with a comma, and "Code" from the open page is not among them.
    EXPECT_EQ(FAsk.Offered, QStringList{"City, First"});

    const auto sent = SentRequests(fake);
    const auto raw = RequestsTo(fake, "/v1/qvr/generate");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["operation"], "template");
    EXPECT_EQ(sent[1]["operation"], "repair");
    // The repair names the generation it belongs to by that request's key, but travels under a key
    // of its own. With the same key it would look like a retry of the generation instead of a new
    // job.
    EXPECT_EQ(sent[1]["afterJob"], TFakeProviders::Header(raw[0], "Idempotency-Key"));
    EXPECT_NE(TFakeProviders::Header(raw[1], "Idempotency-Key"), TFakeProviders::Header(raw[0], "Idempotency-Key"));
    EXPECT_EQ(sent[1]["findings"][0]["rule"], "flex-layout");
    ASSERT_EQ(FEditor.Events.size(), 2);
    // Only the first load carries the offer flag; the repaired page replaces it without one.
    EXPECT_EQ(FEditor.Events[0], QString("load offer ") + kFlex);
    EXPECT_EQ(FEditor.Events[1], QString("load ") + kFixed);
    EXPECT_EQ(FShell.Status.last(), "Fixed by the AI for mail programs (free), 48 credits left. Save it to keep it. "
                                    "Checked for mail programs: nothing to fix.");
    EXPECT_TRUE(FAsk.MailCheckIntros.isEmpty()); // nothing breaks any more: no dialog
}

TEST_F(AiWriterTest, ChargedAutomaticRepairAsksFirstNextTime) {
    // The balance goes 48 after the generation (2), 47 after its repair (1) and 45 after the next
    // generation (2). All three answers still contain the flex layout, so each leaves something to
    // fix.
    TFakeProviders fake(Script({ScriptSignIn("t", 50), ScriptGenerate(200, ScriptOk(kFlex, 2, 48), 1),
                                ScriptGenerate(200, ScriptOk(kFlex, 1, 47), 1),
                                ScriptGenerate(200, ScriptOk(kFlex, 2, 45), 1)}));
    ASSERT_TRUE(fake.Ok());
    Use(fake);
    auto w = Writer();
    // One answer is enough, because the first repair runs without asking and only the second pass
    // opens the dialog.
    FAsk.FixAnswers = {false}; // the second pass is offered (still breaks) and declined
    w->StartAIGeneration(TAIGenerationKind::agTemplate);
    ASSERT_TRUE(Wait(*w, 2));
    EXPECT_EQ(FAsk.MailCheckIntros, QStringList{"Still in the new template after the AI's fix:"});

    // That repair was charged: the next generation asks before repairing.
    FAsk.FixAnswers = {false};
    w->StartAIGeneration(TAIGenerationKind::agTemplate);
    // A single result this time: the dialog comes before any repair and is declined. That makes 3
    // requests in all: generation, repair, generation.
    ASSERT_TRUE(Wait(*w));
    EXPECT_EQ(FAsk.MailCheckIntros.last(), "What some mail programs do not support in the new template:");
    EXPECT_EQ(SentRequests(fake).size(), 3u);
    EXPECT_TRUE(FShell.Status.last().startsWith("Template generated (2 credits), 45 credits left. Save it to keep it. "
                                                "Checked for mail programs: "))
        << FShell.Status.last().toStdString();
    // The choice holds after a restart too.
    EXPECT_TRUE(TSettingsStore().GetBool("AIAskBeforeAutoRepair"));
}

TEST_F(AiWriterTest, RetryAfterAFailureSendsTheSameKey) {
    // The second reply is marked as replayed and charged 0, which gives "(not charged again)" in
    // the status. Its body is wrapped in a code fence that must be stripped, so "```\nHi\n```"
    // arrives in the editor as "Hi".
    TFakeProviders fake(Script({ScriptSignIn("t", 50), ScriptGenerate(503, ScriptFailure("SERVICE_UNAVAILABLE"), 1),
                                ScriptGenerate(200, {{"ok", true},
                                                     {"result", {{"format", "text"}, {"body", "```\nHi\n```"}}},
                                                     {"charged", 0},
                                                     {"replayed", true},
                                                     {"credits", ScriptCredits(49)}})}));
    ASSERT_TRUE(fake.Ok());
    Use(fake);
    // A page holding nothing but a non-breaking space counts as empty, so the request must go out
    // without templateHtml.
    FEditor.Html = "<html><body><p>&nbsp;</p></body></html>"; // an empty page: wording only
    // Queued before the command, because the box opens while Wait is running and needs its answer
    // at that moment.
    FPrompter.Answers.push_back(QMessageBox::Retry);
    auto w = Writer();
    w->StartAIGeneration(TAIGenerationKind::agContent);
    ASSERT_TRUE(Wait(*w, 2));
    const auto raw = RequestsTo(fake, "/v1/qvr/generate");
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_EQ(TFakeProviders::Header(raw[0], "Idempotency-Key"), TFakeProviders::Header(raw[1], "Idempotency-Key"));
    // Key and body must both stay the same, so that the service can recognise the retry as the job
    // it has already seen and not charge it twice.
    EXPECT_EQ(raw[0]["body"], raw[1]["body"]);
    EXPECT_FALSE(SentRequests(fake)[0].contains("templateHtml"));
    ASSERT_EQ(FPrompter.OfType("ask").size(), 1);
    EXPECT_EQ(FPrompter.OfType("ask")[0].Kind, TMsgKind::mkWarning);
    EXPECT_EQ(FEditor.Events.last(), "load text Hi");
    EXPECT_EQ(FShell.Status.last(), "Content generated (not charged again), 49 credits left. Save it to keep it.");
}

TEST_F(AiWriterTest, FailuresShowTheBoxOfTheirCode) {
    TFakeProviders fake(Script({ScriptSignIn("t", 1), ScriptGenerate(402, ScriptFailure("INSUFFICIENT_CREDITS"), 1),
                                ScriptGenerate(400, ScriptFailure("REQUEST_TOO_LARGE"))}));
    ASSERT_TRUE(fake.Ok());
    Use(fake);
    auto w = Writer();
    w->StartAIGeneration(TAIGenerationKind::agTemplate);
    ASSERT_TRUE(Wait(*w));
    w->StartAIGeneration(TAIGenerationKind::agTemplate);
    ASSERT_TRUE(Wait(*w));
    ASSERT_EQ(FPrompter.Calls.size(), 2);
    // The kind of box depends on the error code: running out of credits is information, a request
    // that is too large is an error. The retry test above gets a warning for an unavailable
    // service.
    EXPECT_EQ(FPrompter.Calls[0].Kind, TMsgKind::mkInformation);
    EXPECT_EQ(FPrompter.Calls[0].Text, AiErrorMessage("INSUFFICIENT_CREDITS"));
    EXPECT_EQ(FPrompter.Calls[1].Kind, TMsgKind::mkError);
    EXPECT_EQ(FShell.Status.last(), "The AI could not finish this.");
    EXPECT_TRUE(FEditor.Events.isEmpty());
}

TEST_F(AiWriterTest, EditCommandsPutTheAnswerWhereTheyWorked) {
    // Three edits at 1 credit each, 10 down to 9, 8 and 7, one for each way of putting an answer
    // in: over the selection, at the caret and over the whole document.
    TFakeProviders fake(Script({ScriptSignIn("t", 10), ScriptGenerate(200, ScriptOk("<b>Hi, friend.</b>", 1, 9), 1),
                                ScriptGenerate(200, ScriptOk("<p>Book now</p>", 1, 8), 1),
                                ScriptGenerate(200, ScriptOk("<html>phone</html>", 1, 7), 1)}));
    ASSERT_TRUE(fake.Ok());
    Use(fake);
    auto w = Writer();
    FEditor.Selected = "Hello there";
    // "Hello there" has 11 characters, so the range is 3 to 14. The fake does not check this
    // against the page; the test follows the numbers through to the replace event.
    FEditor.SelStart = 3;
    FEditor.SelEnd = 14;
    w->ToolClick(0);
    ASSERT_TRUE(Wait(*w));
    // The page is locked while the AI works, so the range cannot shift under the answer, and is
    // unlocked afterwards.
    EXPECT_EQ(FEditor.ReadOnlyEvents, (QStringList{"readonly", "writable"}));
    EXPECT_EQ(FEditor.Events, (QStringList{"replace 3-14 [Hello there] <b>Hi, friend.</b>"}));
    EXPECT_TRUE(FEditor.Modified);
    EXPECT_EQ(FShell.Status.last(), "Improved by the AI (1 credit), 9 credits left. Save it to keep it.");

    FEditor.Events.clear();
    FAsk.Instructions = {"booking at example.com"};
    w->ToolClick(6);
    ASSERT_TRUE(Wait(*w));
    EXPECT_EQ(FEditor.Events, (QStringList{"replace 7-7 [] <p>Book now</p>"}));

    FEditor.Events.clear();
    // The selection is still set, but this command works on the whole document: the request has
    // scope "document" and no context, and the answer is loaded rather than replacing a range.
    w->ToolClick(9);
    ASSERT_TRUE(Wait(*w));
    EXPECT_EQ(FEditor.Events.last(), "load <html>phone</html>");

    const auto sent = SentRequests(fake);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0]["html"], "Hello there");
    // The selection goes out with the text of the page around it, stripped of its tags.
    EXPECT_EQ(sent[0]["context"], "Hello there, dear reader.");
    EXPECT_EQ(sent[0]["mergeTags"], Json::parse(R"(["City","First"])"));
    EXPECT_EQ(sent[1]["scope"], "insert");
    EXPECT_EQ(sent[1]["html"], "<p>Hello there, dear reader.</p>");
    EXPECT_EQ(sent[1]["instruction"], "booking at example.com");
    EXPECT_EQ(sent[2]["scope"], "document");
    EXPECT_FALSE(sent[2].contains("context"));
}

TEST_F(AiWriterTest, EditCommandsStopBeforeSendingOrDropLateAnswers) {
    TFakeProviders fake(Script({ScriptSignIn("t", 10), ScriptGenerate(200, ScriptOk("<b>x</b>", 1, 9), 1),
                                ScriptGenerate(503, ScriptFailure("PROVIDER_ERROR"))}));
    ASSERT_TRUE(fake.Ok());
    Use(fake);
    // The six clicks below give five boxes: wrong tab, no selection, no caret, no columns, no
    // selection again. The last click ends silently, because cancelling the instruction needs no
    // message.
    auto none = Writer({});
    // Each stops with its box and sends nothing.
    FEditor.EditorTab = false;
    none->ToolClick(0);
    FEditor.EditorTab = true;
    none->ToolClick(0);  // no selection
    FEditor.Caret = false;
    none->ToolClick(7);  // no caret
    // There is no caret and no selection here either, yet the box is about the columns, so that
    // condition is tested first.
    none->ToolClick(8);  // no columns to personalise with
    // Still in the queue after the next click, which stops for want of a selection before it asks
    // anything; the click after that uses it up.
    FAsk.Instructions = {"<cancel>"};
    none->ToolClick(1);  // rewrite needs a selection first
    FEditor.Selected = "x";
    none->ToolClick(1);  // the instruction dialog cancelled
    EXPECT_EQ(FPrompter.Calls.size(), 5);
    EXPECT_TRUE(FPrompter.Calls[0].Text.startsWith("Switch to the HTML Editor tab first"));
    EXPECT_TRUE(FPrompter.Calls[3].Text.startsWith("Your contact lists have no columns yet"));
    EXPECT_TRUE(RequestsTo(fake, "/v1/qvr/generate").empty());

    // Another message opened meanwhile: nothing goes in.
    FPrompter.Calls.clear();
    FEditor.ReadOnly_ = true; // stays as it was, whatever happens
    auto w = Writer();
    w->ToolClick(4);
    // Changed after the click but before the event loop runs, so the result is certain to find
    // another message open when it is handled.
    FEditor.Message = "/m/Other.htm";
    ASSERT_TRUE(Wait(*w));
    EXPECT_TRUE(FEditor.ReadOnlyEvents.isEmpty());
    EXPECT_TRUE(FEditor.ReadOnly_);
    EXPECT_TRUE(FEditor.Events.isEmpty());
    ASSERT_EQ(FPrompter.Calls.size(), 1);
    EXPECT_EQ(FPrompter.Calls[0].Text, "Another message is open now, so the AI's answer was not put in.");
    // The job said nothing of its own, and its waiting text went with it.
    const QString waiting = "The AI is writing, this can take up to a minute...";
    EXPECT_TRUE(FShell.Status.contains(waiting));
    EXPECT_EQ(FShell.Status.last(), QString());

    // A failure restores the read-only state too and offers Retry (declined).
    FEditor.ReadOnly_ = false;
    FEditor.Message = "/m/Offer.htm";
    // Declining the retry keeps this at one result; with Retry, a second request would go out and
    // Wait would have to count it.
    FPrompter.Answers.push_back(QMessageBox::Cancel);
    w->ToolClick(4);
    ASSERT_TRUE(Wait(*w));
    EXPECT_EQ(FEditor.ReadOnlyEvents, (QStringList{"readonly", "writable"}));
    EXPECT_TRUE(FEditor.Events.isEmpty());
    EXPECT_FALSE(FEditor.Modified);

    // Words that moved meanwhile are not replaced: the command says so.
    TFakeProviders again(Script({ScriptSignIn("t", 10), ScriptGenerate(200, ScriptOk("<b>y</b>", 1, 9))}));
    ASSERT_TRUE(again.Ok());
    Use(again);
    FPrompter.Calls.clear();
    // The fake now reports failure to the writer and logs nothing. The writer must take that
    // report seriously: no modified mark, a box, and the waiting text cleared from the status.
    FEditor.ReplaceOk = false;
    w->ToolClick(4);
    ASSERT_TRUE(Wait(*w));
    ASSERT_EQ(FPrompter.Calls.size(), 1);
    EXPECT_EQ(FPrompter.Calls[0].Text,
              "The words you asked about are no longer where they were, so the AI's answer was not put in.");
    EXPECT_FALSE(FEditor.Modified);
    EXPECT_EQ(FShell.Status.last(), QString());
}

TEST_F(AiWriterTest, ReviewListsSuggestionsAndFindsTheirWords) {
    // Three reviews: two suggestions, an empty list, and text that is not JSON. The kind "tone"
    // has a caption of its own, while the unknown "odd" is listed as "Other" instead of being
    // dropped.
    TFakeProviders fake(Script(
        {ScriptSignIn("t", 10),
         ScriptGenerate(200,
                        ScriptOk(R"({"suggestions":[{"quote":"Hello there, dear reader and friends","kind":"tone",)"
                                 R"("advice":"Warmer"},{"quote":"gone words","kind":"odd","advice":"Cut"}]})",
                                 1, 9, "json"),
                        1),
         ScriptGenerate(200, ScriptOk(R"({"suggestions":[]})", 1, 8, "json"), 1),
         ScriptGenerate(200, ScriptOk("not json", 1, 7, "json"))}));
    ASSERT_TRUE(fake.Ok());
    Use(fake);
    auto w = Writer();
    w->ToolClick(21);
    ASSERT_TRUE(Wait(*w));
    TfmAIReview *review = w->ReviewForm();
    ASSERT_NE(review, nullptr);
    EXPECT_TRUE(review->isVisible());
    ASSERT_EQ(review->List()->topLevelItemCount(), 2);
    EXPECT_EQ(review->List()->topLevelItem(0)->text(0), "Tone");
    EXPECT_EQ(review->List()->topLevelItem(1)->text(0), "Other");
    EXPECT_EQ(review->AdviceText(), "Warmer\n\nAbout: \"Hello there, dear reader and friends\"");
    EXPECT_EQ(FShell.Status.last(), "Review ready (1 credit), 9 credits left");

    // The whole quote is gone; its first four words are not; from Source
    // the editor tab comes first.
    FEditor.EditorTab = false;
    // The page says "dear reader." and not "dear reader and friends", so the full quote fails and
    // the shorter one is tried. The "tab" event is the first in the log because a review does not
    // touch the document.
    review->btFindClick();
    EXPECT_EQ(FEditor.Searched, (QStringList{"Hello there, dear reader and friends", "Hello there, dear reader"}));
    EXPECT_EQ(FEditor.Events.first(), "tab");
    review->List()->setCurrentItem(review->List()->topLevelItem(1));
    review->btFindClick();
    EXPECT_EQ(FShell.Status.last(), "Those words are not in the message any more.");

    // Hidden first, to prove that a new result brings the same window back up.
    review->hide();
    w->ToolClick(21);
    ASSERT_TRUE(Wait(*w));
    EXPECT_EQ(w->ReviewForm(), review); // one window, filled again
    EXPECT_TRUE(review->isVisible());
    EXPECT_EQ(review->List()->topLevelItemCount(), 0);
    EXPECT_EQ(review->AdviceText(), "The AI has no suggestions for this message.");
    EXPECT_FALSE(review->FindButton()->isEnabled());

    // An answer that cannot be parsed opens a box instead of filling the list.
    w->ToolClick(21);
    ASSERT_TRUE(Wait(*w));
    ASSERT_EQ(FPrompter.OfType("message").size(), 1);
    EXPECT_EQ(FPrompter.Calls.last().Text, "The AI's answer could not be read. Nothing was changed.");
}

TEST_F(AiWriterTest, RepairFromTheMenu) {
    TFakeProviders fake(Script({ScriptSignIn("t", 10), ScriptGenerate(200, ScriptOk(kFlex, 1, 9), 1),
                                ScriptGenerate(200, ScriptOk(kFixed, 1, 8))}));
    ASSERT_TRUE(fake.Ok());
    Use(fake);
    auto w = Writer();
    // Nothing the AI can repair: only the box.
    FEditor.Html = "<html><body><p style=\"border-radius:4px\">x</p></body></html>";
    w->ToolClick(20);
    ASSERT_EQ(FPrompter.Calls.size(), 1);
    EXPECT_EQ(FPrompter.Calls[0].Text,
              "The check for mail programs finds nothing in this message that the AI can fix.");

    FEditor.Html = kFlex;
    // The first yes starts the repair; the second accepts another pass after the answer came back
    // with the flex layout still in it.
    FAsk.FixAnswers = {true, true};
    w->ToolClick(20);
    ASSERT_TRUE(Wait(*w, 2)); // the answer still breaks: a second pass, offered and taken
    EXPECT_EQ(FAsk.MailCheckIntros, (QStringList{"What some mail programs do not support in this message:",
                                                 "Still in this message after the AI's fix:"}));
    const auto sent = SentRequests(fake);
    ASSERT_EQ(sent.size(), 2u);
    // Neither pass belongs to a generation, unlike the automatic repair after a new template, so
    // no earlier job is named.
    EXPECT_FALSE(sent[0].contains("afterJob"));
    EXPECT_FALSE(sent[1].contains("afterJob"));
    EXPECT_EQ(FEditor.Html, kFixed);
}

TEST_F(AiWriterTest, ToolsMenuFollowsTheSelection) {
    auto w = Writer();
    QWidget parent;
    QMenu *menu = w->ToolsMenu(&parent);
    ASSERT_EQ(menu->objectName(), "pmAITools");
    const auto item = [menu](const char *name) { return menu->findChild<QAction *>(QLatin1String(name)); };
    ASSERT_NE(item("miAIImprove"), nullptr);
    // Disabled from the start, before the first update; the other items follow the state of the
    // editor when UpdateToolsMenu is called.
    EXPECT_FALSE(item("miAICost")->isEnabled());
    w->UpdateToolsMenu();
    EXPECT_FALSE(item("miAIImprove")->isEnabled());
    EXPECT_TRUE(item("miAIReview")->isEnabled());
    FEditor.Selected = "words";
    w->UpdateToolsMenu();
    // Needs columns as well as a selection; the default names passed by Writer() supply them.
    EXPECT_TRUE(item("miAIPersonalise")->isEnabled());
    EXPECT_TRUE(item("miAICta")->isEnabled());
    // The selection is still there, but leaving the editor tab is enough to disable the item.
    FEditor.EditorTab = false;
    w->UpdateToolsMenu();
    EXPECT_FALSE(item("miAIShorten")->isEnabled());
}

TEST_F(AiWriterTest, SubjectDialogPicksRetriesAndDropsLateResults) {
    // The last reply is written out by hand to give it a delay of 2 seconds, which leaves time to
    // close the second dialog before its answer arrives.
    TFakeProviders fake(Script({ScriptSignIn("t", 10), ScriptGenerate(429, ScriptFailure("RATE_LIMITED"), 1),
                                ScriptGenerate(200,
                                               ScriptOk(R"({"subjects":["Spring is here","Save 20%"],)"
                                                        R"("previews":["Only this week"],"comment":""})",
                                                        1, 9, "json"),
                                               1),
                                {{"path", "/v1/qvr/generate"}, {"delay_s", 2}, {"status", 200},
                                 {"json", ScriptOk(R"({"subjects":["Late"]})", 1, 8, "json")}}}));
    ASSERT_TRUE(fake.Ok());
    Use(fake);
    // Shared ownership lets the job outlive the dialog; the test keeps its own reference so it can
    // read the key and the Closed flag afterwards.
    auto job = std::make_shared<TSubjectsJob>();
    job->Request = SubjectsRequest("Words", "Old", "", "", "en", {}).dump();
    // The key is stored with the request in the job, so the Retry button sends both again
    // unchanged.
    job->Key = NewIdempotencyKey();
    {
        TfmAISubjects dialog(nullptr, job);
        // Connected before show(), and counted over the dialog's whole life: 1 after the failure,
        // 2 after the retry.
        QSignalSpy handled(&dialog, &TfmAISubjects::ResultHandled);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return handled.count() == 1; }, 15000));
        EXPECT_TRUE(dialog.RetryButton()->isVisibleTo(&dialog));
        EXPECT_EQ(dialog.StatusText(), AiErrorMessage("RATE_LIMITED"));
        QTest::mouseClick(dialog.RetryButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return handled.count() == 2; }, 15000));
        EXPECT_FALSE(dialog.RetryButton()->isVisibleTo(&dialog));
        EXPECT_EQ(dialog.Subjects()->count(), 2);
        EXPECT_EQ(dialog.Previews()->count(), 1);
        // The service sent an empty comment, and the dialog shows this sentence in its place.
        EXPECT_EQ(dialog.CommentText(), "There is no subject yet to comment on.");
        EXPECT_EQ(dialog.StatusText(), "Pick a subject, a preview line or both (1 credit used).");
        EXPECT_FALSE(dialog.UseButton()->isEnabled());
        // A double click takes the subject at once, without a preview line.
        QListWidgetItem *second = dialog.Subjects()->item(1);
        const QRect r = dialog.Subjects()->visualItemRect(second);
        // Item views take mouse events on their viewport, so the click goes there, at the centre
        // of the row. Picking a row is what enables the Use button.
        QTest::mouseClick(dialog.Subjects()->viewport(), Qt::LeftButton, {}, r.center());
        EXPECT_TRUE(dialog.UseButton()->isEnabled());
        Q_EMIT dialog.Subjects()->itemDoubleClicked(second);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.PickedSubject(), "Save 20%");
        EXPECT_EQ(dialog.PickedPreview(), "");
    }
    const auto raw = RequestsTo(fake, "/v1/qvr/generate");
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_EQ(TFakeProviders::Header(raw[1], "Idempotency-Key"), job->Key.toStdString());
    EXPECT_EQ(raw[0]["body"], raw[1]["body"]);

    // Closed while the AI works: the late result is dropped.
    auto late = std::make_shared<TSubjectsJob>(*job);
    // The copy takes over the flag from the job of the first dialog, which has ended. It must
    // start open, and with a new key, because this is a new request and not a retry.
    late->Closed = false;
    late->Key = NewIdempotencyKey();
    auto *dialog = new TfmAISubjects(nullptr, late);
    QSignalSpy handled(dialog, &TfmAISubjects::ResultHandled);
    dialog->show();
    dialog->reject();
    delete dialog;
    EXPECT_TRUE(late->Closed);
    // Waits for the worker thread, but does not deliver what it posted to this thread. The
    // processEvents call after it does that; without it the late result would still be queued, and
    // the test would not exercise dropping it.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(15000));
    QCoreApplication::processEvents();
    EXPECT_EQ(RequestsTo(fake, "/v1/qvr/generate").size(), 3u);
    EXPECT_EQ(handled.count(), 0);
}

TEST_F(AiWriterTest, SuggestSubjectsNeedsTheMessageFile) {
    // Filled beforehand, so the test can tell that both were cleared and not merely left alone.
    QString subject = "x", preview = "y";
    EXPECT_FALSE(SuggestSubjects(nullptr, FData.Path("none.htm"), "S", "", subject, preview));
    EXPECT_TRUE(subject.isEmpty());
    EXPECT_TRUE(preview.isEmpty());
    ASSERT_EQ(FPrompter.Calls.size(), 1);
    EXPECT_EQ(FPrompter.Calls[0].Text, "Choose the campaign's email template first: the AI writes the subject from it.");
}

TEST_F(AiWriterTest, Dialogs) {
    // The instruction that is required cannot be blank; the memo takes 1000.
    TfmAIInstruction required(nullptr, "New section", "What is the new section about?", true, "");
    EXPECT_FALSE(required.OkButton()->isEnabled());
    required.Memo()->setPlainText("   ");
    EXPECT_FALSE(required.OkButton()->isEnabled());
    // One character over the limit: the text is cut to 1000 rather than refused, and OK stays
    // enabled.
    required.Memo()->setPlainText(QString(1001, u'i'));
    EXPECT_TRUE(required.OkButton()->isEnabled());
    EXPECT_EQ(required.Instruction().size(), 1000);
    TfmAIInstruction optional(nullptr, "Rewrite with AI", "How?", false, "");
    EXPECT_TRUE(optional.OkButton()->isEnabled());

    // The fix is offered only for what the AI can repair.
    TMailFinding looks;
    looks.Rule.Id = "l";
    looks.Rule.Impact = TMailImpact::miLooksDifferent;
    looks.Rule.Problem = "rounded corners";
    looks.Count = 1;
    TfmMailCheck none(nullptr, "Intro", {looks}, 1);
    EXPECT_FALSE(none.FixButton()->isVisibleTo(&none));
    EXPECT_TRUE(none.FindingsText().contains("The AI cannot change these"));
    TMailFinding breaks = looks;
    breaks.Rule.Impact = TMailImpact::miBreaks;
    breaks.Rule.Fix = "Use a table.";
    TfmMailCheck fix(nullptr, "Intro", {looks, breaks}, 1);
    EXPECT_TRUE(fix.FixButton()->isVisibleTo(&fix));
    EXPECT_EQ(fix.FixButton()->text(), "Fix with AI (1 credit)");
    // The findings were passed with the looks first, so this proves that the text puts the
    // breaking ones on top.
    EXPECT_TRUE(fix.FindingsText().startsWith("Breaks the layout:"));
    TfmMailCheck hidden(nullptr, "Intro", {breaks}, -1);
    EXPECT_FALSE(hidden.FixButton()->isVisibleTo(&hidden));

    // The review window comes back at the size it was closed with.
    {
        TfmAIReview review(nullptr);
        review.show();
        review.resize(700, 510);
        // Hiding is enough to save the size. The next window is a new object, so it can have the
        // size only from the settings, where it is kept as width, "x", height.
        review.hide();
    }
    EXPECT_EQ(TfmAIReview(nullptr).size(), QSize(700, 510));
    // In the one value these windows have always kept, so sizes left by
    // earlier versions still open them.
    EXPECT_EQ(TSettingsStore().GetString("AIReviewSize"), "700x510");
    TSettingsStore().PutString("MailCheckSize", "640x400");
    EXPECT_EQ(TfmMailCheck(nullptr, "Intro", {looks}, 1).size(), QSize(640, 400));

    // The prompt refuses an empty brief and remembers what was asked.
    TAIRequest request;
    request.Kind = TAIGenerationKind::agContent;
    {
        TfmAIPrompt prompt(nullptr, request, "");
        EXPECT_EQ(prompt.windowTitle(), "Generate content");
        EXPECT_TRUE(prompt.findChild<QLabel *>("lblIntro")->text().startsWith("There is no template open"));
        EXPECT_TRUE(prompt.findChild<QLabel *>("lblTagsHint")->text().startsWith("No contact lists"));
        // Called directly in place of the button. With an empty brief the dialog stays at its
        // initial result, Rejected, and shows a box.
        prompt.accept();
        EXPECT_EQ(prompt.result(), QDialog::Rejected);
        EXPECT_EQ(FPrompter.Calls.last().Text, "Please describe what the email should say.");
        // The spaces around the brief are trimmed when it is read back. The tone was never set, so
        // "Professional" is the prompt's own default.
        prompt.findChild<QPlainTextEdit *>("mmBrief")->setPlainText("  New shoes  ");
        prompt.accept();
        prompt.Read(request);
    }
    EXPECT_EQ(request.Brief, "New shoes");
    EXPECT_EQ(request.Tone, "Professional");
    TfmAIPrompt again(nullptr, request, "First");
    EXPECT_EQ(again.findChild<QPlainTextEdit *>("mmBrief")->toPlainText(), "New shoes");
    // Left at its default kind, which is the template. Its brief is empty although "New shoes" was
    // just remembered for content, so each kind has a memory of its own.
    TAIRequest other;
    TfmAIPrompt templ(nullptr, other, "First");
    EXPECT_EQ(templ.windowTitle(), "Generate template");
    EXPECT_TRUE(templ.findChild<QPlainTextEdit *>("mmBrief")->toPlainText().isEmpty());
}

namespace {

// The page's editor seam over a string, as far as the AI uses it.
class TStringHtmlEditor final : public IHtmlEditor {
public:
    QString Doc = "<p>Hello there</p>";
    QString Selection;
    QStringList Chain;
    bool RO = false;
    bool Mod = false;
    QStringList Inserted;
    QString Html() const override { return Doc; }
    void SetHtml(const QString &html, const QString &) override { Doc = html; }
    bool Modified() const override { return Mod; }
    void SetModified(bool m) override { Mod = m; }
    QString SelectedText() const override { return Selection; }
    QString SelectedHtml() const override { return Selection; }
    void InsertHtml(const QString &html) override { Inserted << html; }
    bool FindText(const QString &text) override { return Doc.contains(text, Qt::CaseInsensitive); }
    int SelStart = -1, SelEnd = -1;
    QString Text() const override { return QStringLiteral("Hello there"); }
    int SelectionStart() const override { return SelStart; }
    int SelectionEnd() const override { return SelEnd; }
    // An empty chain means no caret. The test below never fills Chain, so a command that needs the
    // caret must stop.
    int CaretPos() const override { return Chain.isEmpty() ? -1 : SelEnd; }
    QString CaretBlockHtml() const override { return {}; }
    void SetSelection(int start, int end) override { SelStart = start, SelEnd = end; }
    void ReplaceText(int start, int end, const QString &expected, const QString &h,
                     std::function<void(bool)> done) override {
        // Unlike the fake above, this one compares the words: positions 0 to 5 of "Hello there"
        // are "Hello", so the replacement goes in. Other words at that range would report failure
        // and insert nothing.
        const bool ok = Text().mid(start, end - start) == expected;
        if (ok) Inserted << h;
        done(ok);
    }
    QStringList CaretChain() const override { return Chain; }
    void Exec(const QString &, const QString &) override {}
    void AddBlockStyle(int, const QString &, const QString &) override {}
    void SetReadOnly(bool r) override { RO = r; }
    bool ReadOnly() const override { return RO; }
    QString CaretFontFamily() const override { return {}; }
    QString CaretFontSize() const override { return {}; }
    void StyleSelection(const QString &, const QString &) override {}
    void SetBorder(const QString &) override {}
    void TableCommand(const QString &, const QString &) override {}
};

} // namespace

TEST_F(AiWriterTest, ThePagesEditorThroughTheAdapter) {
    TFakeProviders fake(Script({ScriptSignIn("t", 10), ScriptGenerate(200, ScriptOk("<b>Hi</b>", 1, 9))}));
    ASSERT_TRUE(fake.Ok());
    Use(fake);
    TStringHtmlEditor html;
    bool editorTab = true;
    QStringList busy;
    // The hooks are matched by position: is the editor tab active, show it, path of the message,
    // load html, report busy; the last is left empty. They capture locals by reference, so those
    // must be declared before the adapter and outlive it.
    TAiHtmlEditorAdapter adapter(html, {[&] { return editorTab; }, [&] { editorTab = true; },
                                        [] { return QStringLiteral("/m/a.htm"); },
                                        [&](const QString &h, bool, bool) { html.Doc = h; },
                                        [&](bool b) { busy << (b ? "busy" : "idle"); }, {}});
    // Built by hand because the fixture's Writer() is tied to the fake editor, and here the
    // adapter between the writer and the page's editor is under test.
    TAiWriter w(FShell, adapter, [] { return QStringList{"First"}; });
    w.SetAsk(&FAsk);
    w.ToolClick(0); // no selection yet
    EXPECT_EQ(FPrompter.Calls.size(), 1);
    w.ToolClick(6); // no caret
    EXPECT_EQ(FPrompter.Calls.size(), 2);
    html.Selection = "Hello";
    // The offsets must match the selected word, or the comparison in ReplaceText fails and nothing
    // is inserted.
    html.SetSelection(0, 5);
    w.ToolClick(0);
    // Checked before the event loop runs: the lock is set inside ToolClick, not when the request
    // goes out.
    EXPECT_TRUE(html.RO);
    ASSERT_TRUE(Wait(w));
    EXPECT_FALSE(html.RO);
    EXPECT_TRUE(html.Mod);
    EXPECT_EQ(html.Inserted, QStringList{"<b>Hi</b>"});
    EXPECT_EQ(busy, (QStringList{"busy", "idle"}));
    EXPECT_EQ(SentRequests(fake)[0]["context"], "Hello there");
}
