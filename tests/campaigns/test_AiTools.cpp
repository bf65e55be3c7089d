// Generation and the AI tools without widgets: their limits, the requests
// as the service receives them (through the fake on 127.0.0.1), the
// cleaning of answers and the texts shown afterwards.
#include "campaigns/ai/AiAssist.h"
#include "campaigns/ai/AiCredits.h"
#include "campaigns/ai/AiTools.h"

#include "support/AiFakeScript.h"
#include "support/TestData.h"
#include "store/Lang.h"

#include <gtest/gtest.h>

using namespace qvnt;
using namespace qvnt::test;

namespace {

// Each test runs between two resets of the AI client, so sign-in and balance left by one test
// cannot change what the next one sends or shows. Language 1 is activated because the tests
// compare the shown texts in English, word for word.
class AiFake : public ::testing::Test {
protected:
    void SetUp() override {
        ResetAiClientForTests();
        ActivateUiLanguage(1);
    }
    void TearDown() override { ResetAiClientForTests(); }
    // Points both the service and the sign-in at the same fake, so it has to run after the fake is
    // up and before the first AI call of a test.
    void Use(const TFakeProviders &fake) { SetAiEndpoints(fake.Base(), fake.Base() + "/signin"); }

    TTestData FData;
};

// The count applies to the decoded string, not to its bytes: 51200 times a two-byte character
// gives 51200 UTF-16 units but 102400 bytes of UTF-8, which is how the tests tell limits in
// characters from limits in bytes.
QString Repeat(const char *s, int n) { return QString::fromUtf8(s).repeated(n); }

// The index keeps the names distinct and the padding brings each to the wanted length: Names(100,
// 64) runs from N0 to N99, each filled with x to 64 characters. leftJustified does not cut here,
// so a length shorter than the number would leave a longer name.
QStringList Names(int n, int length = 5) {
    QStringList out;
    for (int i = 0; i < n; ++i) out.append(QStringLiteral("N%1").arg(i).leftJustified(length, u'x'));
    return out;
}

// An empty fix marks a finding that RepairRequest leaves out and that the findings text treats as
// one the AI cannot change.
TMailFinding Finding(const char *id, TMailImpact impact, const QString &fix, int count = 1) {
    TMailFinding f;
    f.Rule.Id = QString::fromLatin1(id);
    f.Rule.Impact = impact;
    f.Rule.Problem = QStringLiteral("Problem %1").arg(QLatin1String(id));
    f.Rule.Fix = fix;
    f.Count = count;
    return f;
}

} // namespace

// Limits hold at exactly N and refuse at N+1, before anything is sent: the
// fake has no generate answer, so anything sent would fail differently.
TEST_F(AiFake, GenerationLimitsRefuseBeforeSending) {
    // One generate answer is enough, because of the eight cases just the last, with everything at
    // its limit, gets as far as the service.
    TFakeProviders fake(Script({ScriptSignIn("t"), ScriptGenerate(200, ScriptOk("<p>x</p>", 1, 9))}));
    ASSERT_TRUE(fake.Ok());
    Use(fake);
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
    // The numbers sit right at the edges. 3999 letters plus the emoji make 4001 units, one too
    // many, though a reader sees 4000 characters. The template limit counts bytes: 51200 two-byte
    // letters are 102400 bytes, exactly 100 KB, and the added x makes 102401, while the same text
    // has just 51201 UTF-16 units.
    struct Case {
        const char *Name;
        QString Brief, Tone;
        QStringList Names;
        QString Html;
        const char *Code; // empty: sent
        const char *MessagePart;
    } cases[] = {
        {"blank brief", "  \n", "", {}, "", "BAD_REQUEST", "Please describe"},
        {"brief 4001", Repeat("b", 4001), "", {}, "", "REQUEST_TOO_LARGE", "under 4000 characters"},
        // Lengths count UTF-16 units: an emoji takes two of the 4000.
        {"brief 3999 + emoji", Repeat("b", 3999) + emoji, "", {}, "", "REQUEST_TOO_LARGE", "4000"},
        {"tone 41", "Sale", Repeat("t", 41), {}, "", "REQUEST_TOO_LARGE", "under 40 characters"},
        {"101 names", "Sale", "", Names(101), "", "REQUEST_TOO_LARGE", "at most 100"},
        {"name 65", "Sale", "", {"ok", Repeat("n", 65)}, "", "REQUEST_TOO_LARGE", "longer than 64"},
        {"template 102401 bytes", "Sale", "", {}, Repeat("\xC3\xA9", 51200) + "x", "REQUEST_TOO_LARGE", "100 KB"},
        {"everything at its limit", Repeat("b", 4000), Repeat("t", 40), Names(100, 64), Repeat("\xC3\xA9", 51200),
         "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const TAiResult r = AiGenerate("content", c.Brief, c.Tone, c.Names, c.Html, NewIdempotencyKey());
        // An empty code marks the case that must succeed; the checks below it apply to refusals.
        if (!*c.Code) {
            EXPECT_TRUE(r.OK) << r.Message.toStdString();
            continue;
        }
        EXPECT_FALSE(r.OK);
        // Status 0 shows that no HTTP answer was involved: the refusal was made on this side,
        // before the request.
        EXPECT_EQ(r.HttpStatus, 0);
        EXPECT_EQ(r.ErrorCode, c.Code);
        EXPECT_TRUE(r.Message.contains(QString::fromUtf8(c.MessagePart))) << r.Message.toStdString();
    }
    // Counted once after the loop, so a refused case that still reached the fake would show up
    // here as a second request.
    EXPECT_EQ(SentRequests(fake).size(), 1u);
}

TEST_F(AiFake, GenerationRequestsAndCleanedAnswers) {
    // The scripted balances follow the charges from the 50 at sign-in: 2 credits leave 48, then 1
    // leaves 47, then 1 leaves 46. The first two answers come in code fences, one of them with a
    // closing remark after it, to show what the cleaning removes.
    TFakeProviders fake(Script({ScriptSignIn("t", 50),
                                ScriptGenerate(200, ScriptOk("```html\n<html><p>New</p></html>\n```\nEnjoy!", 2, 48), 1),
                                ScriptGenerate(200, ScriptOk("```\nHello {{First}}\n\nBye\n```", 1, 47, "text"), 1),
                                ScriptGenerate(200, ScriptOk("<p>x</p>", 1, 46))}));
    ASSERT_TRUE(fake.Ok());
    Use(fake);

    TAIRequest t;
    t.Kind = TAIGenerationKind::agTemplate;
    t.Brief = " Spring sale ";
    t.Tone = "Friendly";
    // A quoted name may hold a comma, and the blank entry between two commas is dropped, so three
    // names are sent: First; Last, Name; City.
    t.MergeTags = "First, \"Last, Name\", ,City";
    t.ExistingHTML = "<p>old</p>"; // a new template never carries the old one
    t.IdempotencyKey = NewIdempotencyKey();
    const TAiResult r1 = GenerateEmail(t);
    ASSERT_TRUE(r1.OK) << r1.Message.toStdString();
    EXPECT_EQ(r1.Body, "<html><p>New</p></html>");
    EXPECT_EQ(GenerationDoneText(t.Kind, r1), "Template generated (2 credits), 48 credits left");
    // The balance in the answer also replaces the one the application keeps, so a later reader
    // sees 48 without asking the service again.
    EXPECT_EQ(AiCreditsGet().Available, 48);

    TAIRequest c = t;
    c.Kind = TAIGenerationKind::agContent;
    // HTML of nothing but spaces counts as no HTML, so this request goes out without templateHtml
    // and asks for wording alone.
    c.ExistingHTML = "  ";
    const TAiResult r2 = GenerateEmail(c);
    ASSERT_TRUE(r2.OK);
    EXPECT_EQ(r2.Format, "text");
    // Removing the fence leaves the blank line inside the text as it was; merge placeholders also
    // pass through unchanged.
    EXPECT_EQ(r2.Body, "Hello {{First}}\n\nBye");

    c.ExistingHTML = "<p>keep me</p>";
    ASSERT_TRUE(GenerateEmail(c).OK);

    const auto sent = SentRequests(fake);
    ASSERT_EQ(sent.size(), 3u);
    // Comparing the whole dump fixes the order of the members as well as their values, and shows
    // that the brief is sent with its outer spaces while the old HTML is absent.
    EXPECT_EQ(sent[0].dump(), R"({"operation":"template","brief":" Spring sale ","tone":"Friendly",)"
                              R"("mergeTags":["First","Last, Name","City"]})");
    EXPECT_FALSE(sent[1].contains("templateHtml")); // wording only
    EXPECT_EQ(sent[2]["operation"], "content");
    EXPECT_EQ(sent[2]["templateHtml"], "<p>keep me</p>");
}

TEST(AiAssistRules, CleaningOfAnswers) {
    // One input goes through three cleaners. Fence removes just the code fence, even one without a
    // line break or an end. Html also drops what stands before the page or table, whatever the
    // case of the tag. Tool does so for a whole page but keeps a sentence before a bare table.
    // Text without tags comes back unchanged from all three.
    struct Case {
        const char *In, *Fence, *Html, *Tool;
    } cases[] = {
        {"", "", "", ""},
        {"  <p>a</p>  ", "<p>a</p>", "<p>a</p>", "<p>a</p>"},
        {"```html\n<p>a</p>\n```\ntrailing", "<p>a</p>", "<p>a</p>", "<p>a</p>"},
        {"```<p>a</p>", "<p>a</p>", "<p>a</p>", "<p>a</p>"},
        // Preference order, not position: the html tag wins over an earlier table.
        {"Here: <table></table><html><body>x</body></html>", "Here: <table></table><html><body>x</body></html>",
         "<html><body>x</body></html>", "<html><body>x</body></html>"},
        // The tools keep a sentence before a table; generation loads from the table.
        {"Sure! <TaBle><tr><td>x</td></tr></table>", "Sure! <TaBle><tr><td>x</td></tr></table>",
         "<TaBle><tr><td>x</td></tr></table>", "Sure! <TaBle><tr><td>x</td></tr></table>"},
        {"Note <!doctype html><html></html>", "Note <!doctype html><html></html>", "<!doctype html><html></html>",
         "<!doctype html><html></html>"},
        {"just words", "just words", "just words", "just words"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.In);
        EXPECT_EQ(StripCodeFence(c.In), c.Fence);
        EXPECT_EQ(ExtractHtml(c.In), c.Html);
        EXPECT_EQ(CleanToolHtml(c.In), c.Tool);
    }
}

// In the template with five placeholders, first and CITY repeat list columns in another case and
// are dropped, Code_1 is taken, and bad-name is not, since a hyphen does not belong in a name
// here.
TEST(AiAssistRules, MergeNamesAndEmptyPages) {
    EXPECT_EQ(SplitMergeTags(" a , \"b, c\" ,, d,"), (QStringList{"a", "b, c", "d"}));
    EXPECT_EQ(SplitMergeTags(""), QStringList());
    // Placeholders of the template follow the list columns, spaces inside
    // the braces dropped, each once whatever its case.
    EXPECT_EQ(OfferedMergeNames("City, First", "<p>{{ First Name }} {{first}} {{CITY}} {{Code_1}} {{bad-name}}</p>"),
              "City, First, First Name, Code_1");
    EXPECT_EQ(OfferedMergeNames("", "{{ A }}"), "A");

    // Columns of several lists become one sorted set: names are trimmed, blanks dropped, and Email
    // and email count as one, keeping the spelling met first.
    TContactList a, b;
    a.ListColsSL = {"Email", " First ", ""};
    b.ListColsSL = {"email", "City"};
    EXPECT_EQ(MergeFieldNames({a, b}), (QStringList{"City", "Email", "First"}));

    // A non-breaking space does not count as content, but an image does, even without any words
    // and with its tag in capitals.
    EXPECT_TRUE(IsEmptyPage("<html><body><p>&nbsp;</p></body></html>"));
    EXPECT_FALSE(IsEmptyPage("<p><IMG src=a.png></p>"));
    EXPECT_FALSE(IsEmptyPage("<p>Hi</p>"));
    // Both conditions matter: the kind must be content and the HTML blank. The same blank HTML
    // with the template kind is not wording only.
    TAIRequest r;
    r.Kind = TAIGenerationKind::agContent;
    r.ExistingHTML = " \n";
    EXPECT_TRUE(IsWordingOnly(r));
    r.Kind = TAIGenerationKind::agTemplate;
    EXPECT_FALSE(IsWordingOnly(r));
    EXPECT_EQ(GenerationCost(TAIGenerationKind::agTemplate), 2);
    EXPECT_EQ(GenerationCost(TAIGenerationKind::agContent), 1);
}

TEST(AiToolRules, LimitsInTheirOrder) {
    ActivateUiLanguage(1);
    const QStringList none;
    // The limits are tested on finished requests, so each case goes through the builder that the
    // tool uses. 102401 bytes are reported as 101 KB because the size is rounded up; rounded down,
    // the message would read 100 KB, at most 100 KB. An edit may have no words, since it works on
    // its HTML, while a review or subject ideas need some.
    struct Case {
        const char *Name;
        TAiJson Request;
        const char *Expected; // empty: within the limits
    } cases[] = {
        {"review without words", ReviewRequest(" \n ", "en", none), "This message has no words to work with yet."},
        {"subjects without words", SubjectsRequest("", "Hi", "", "", "", none), "no words"},
        {"edit without words is fine", EditRequest(0, "<b>x</b>", "", "", "", "", none), ""},
        {"text 20000", ReviewRequest(Repeat("w", 20000), "", none), ""},
        {"text 20001", ReviewRequest(Repeat("w", 20001), "", none), "(20001 characters of text, at most 20000)"},
        {"html 102401 bytes", EditRequest(9, Repeat("h", 102401), "", "", "", "", none), "(101 KB, at most 100 KB)"},
        {"html 102400 bytes", EditRequest(9, Repeat("h", 102400), "", "", "", "", none), ""},
        {"instruction 1001", EditRequest(7, "<p/>", "", Repeat("i", 1001), "", "", none), "at most 1000 characters"},
        {"instruction 1000", EditRequest(7, "<p/>", "", Repeat("i", 1000), "", "", none), ""},
        {"subject 251", SubjectsRequest("words", Repeat("s", 251), "", "", "", none), "at most 250 characters"},
        // The text test comes before the subject test.
        {"both too long", SubjectsRequest(Repeat("w", 20001), Repeat("s", 251), "", "", "", none), "20001"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const QString e = ToolLimitsError(c.Request);
        // The empty case needs its own branch: contains() is true for an empty string, so an
        // unexpected error would pass unnoticed.
        if (!*c.Expected)
            EXPECT_TRUE(e.isEmpty()) << e.toStdString();
        else
            EXPECT_TRUE(e.contains(QString::fromUtf8(c.Expected))) << e.toStdString();
    }
}

TEST(AiToolRules, RequestShapes) {
    // The builders trim the names and drop blank ones, so two of these three remain.
    const QStringList names{" First ", "", "City"};
    // An empty language leaves uiLanguage out of the request, whereas mergeTags is sent even when
    // the list is empty.
    EXPECT_EQ(ReviewRequest("T", "", names).dump(), R"({"operation":"review","mergeTags":["First","City"],"text":"T"})");
    EXPECT_EQ(SubjectsRequest("T", " S ", " P ", " ", "de", {}).dump(),
              R"({"operation":"subjects","uiLanguage":"de","mergeTags":[],"text":"T","subject":"S","preview":"P"})");
    // Command 1 works on a selection, so its context goes along; the instruction is trimmed before
    // it is added.
    EXPECT_EQ(EditRequest(1, "<b>x</b>", "ctx", " warmer ", "", "en", {}).dump(),
              R"({"operation":"edit","uiLanguage":"en","mergeTags":[],"command":"rewrite","scope":"selection",)"
              R"("html":"<b>x</b>","context":"ctx","instruction":"warmer"})");
    // The whole message goes without a context.
    EXPECT_EQ(EditRequest(9, "<html/>", "ctx", "", "", "", {}).dump(),
              R"({"operation":"edit","mergeTags":[],"command":"mobile","scope":"document","html":"<html/>"})");
    // The command numbers are plain positions, and the scope, the instruction need and the name
    // sent to the service all hang on them. Inserting or moving a command changes these
    // expectations.
    EXPECT_EQ(AiEditCommand(8).Command, std::string("personalise"));
    EXPECT_EQ(EditScopeOf(5), TAIEditScope::esSelection);
    EXPECT_EQ(EditScopeOf(8), TAIEditScope::esDocument);
    EXPECT_EQ(EditScopeOf(6), TAIEditScope::esInsert);
    EXPECT_EQ(AiEditCommand(7).Instruction, TAIInstructionNeed::inRequired);
    EXPECT_EQ(UiLanguageCode(2), "de");
    EXPECT_EQ(UiLanguageCode(6), "pt");
    // A language without a code gives an empty string, which the request builders turn into no
    // uiLanguage at all.
    EXPECT_EQ(UiLanguageCode(0), "");

    // Only repairable findings, at most 50, each instruction cut to 500
    // characters on a code-point boundary; "afterJob" only when given.
    std::vector<TMailFinding> findings{Finding("noFix", TMailImpact::miBreaks, "")};
    // The emoji fills units 500 and 501, so a plain cut at 500 would keep half of a surrogate
    // pair. The cut steps back instead and leaves the 499 letters.
    const QString longFix = Repeat("f", 499) + QString::fromUtf8("\xF0\x9F\x98\x80") + "tail";
    for (int i = 0; i < 60; ++i)
        findings.push_back(Finding("r", TMailImpact::miLooksDifferent, i == 0 ? longFix : QStringLiteral("fix"), i + 1));
    // Of 61 findings the first has no fix and is skipped, and of the 60 left the first 50 are sent
    // in their order. The counts run from 1, so a count of 1 at the front proves that the list was
    // cut at its end.
    const TAiJson repair = RepairRequest("<p/>", findings, "", "", {});
    ASSERT_EQ(repair["findings"].size(), 50u);
    EXPECT_EQ(repair["findings"][0]["rule"], "r");
    EXPECT_EQ(repair["findings"][0]["count"], 1);
    EXPECT_EQ(QString::fromStdString(repair["findings"][0]["problem"].get<std::string>()), Repeat("f", 499));
    EXPECT_FALSE(repair.contains("afterJob"));
    EXPECT_EQ(RepairRequest("<p/>", findings, "key-1", "", {})["afterJob"], "key-1");
}

TEST_F(AiFake, ToolRequestsOnTheWire) {
    // The balance goes from 20 to 19 with the first answer and stays there, as the second call
    // fails and the third costs nothing.
    TFakeProviders fake(Script({ScriptSignIn("t", 20),
                                ScriptGenerate(200, ScriptOk("```html\n<b>Better</b>\n```", 1, 19), 1),
                                ScriptGenerate(429, ScriptFailure("RATE_LIMITED"), 1),
                                ScriptGenerate(200, ScriptOk(R"({"suggestions":[]})", 0, 19, "json"))}));
    ASSERT_TRUE(fake.Ok());
    Use(fake);
    // A context over the limit goes cut, as the last member.
    TAiJson edit = EditRequest(0, "<b>x</b>", Repeat("c", 25000), "", "", "en", {});
    // Added after the context, so the context is no longer last when the request is handed over.
    // The check at the end of the test therefore shows that sending moves it there, besides
    // cutting it from 25000 to 20000 characters.
    edit["tone"] = "late";
    const TAiResult r = RunAITool(edit, NewIdempotencyKey());
    ASSERT_TRUE(r.OK) << r.Message.toStdString();
    EXPECT_EQ(r.Body, "<b>Better</b>");
    EXPECT_EQ(ToolDoneText("Improved by the AI", r), "Improved by the AI (1 credit), 19 credits left");

    // A retry of one action sends the same text with the same key.
    const std::string review = ReviewRequest("Words", "", {}).dump();
    // Made once and used for both calls: the key is what ties the retry to the first attempt, and
    // a fresh one would make it a new action.
    const QString key = NewIdempotencyKey();
    const TAiResult limited = RunAITool(review, key);
    EXPECT_EQ(limited.ErrorCode, "RATE_LIMITED");
    EXPECT_TRUE(IsRetryableAiError(limited));
    const TAiResult again = RunAITool(review, key);
    ASSERT_TRUE(again.OK);
    EXPECT_EQ(ToolDoneText("Review ready", again), "Review ready (free), 19 credits left");

    // Refused by the limits: nothing sent, the application's balance carried.
    const TAiResult refused = RunAITool(ReviewRequest("", "", {}), NewIdempotencyKey());
    // Tool limits share this code, even for a text that is empty, unlike the blank brief of a
    // generation, which gives BAD_REQUEST.
    EXPECT_EQ(refused.ErrorCode, "REQUEST_TOO_LARGE");
    // With no answer to read a balance from, the result carries the 19 credits known from the last
    // one.
    EXPECT_EQ(refused.Credits.Available, 19);

    const auto raw = RequestsTo(fake, "/v1/qvr/generate");
    // Four calls were made, but the refused one left no request, so indexes 1 and 2 are the
    // rate-limited attempt and its retry.
    ASSERT_EQ(raw.size(), 3u);
    const auto sent = SentRequests(fake);
    const TAiJson &first = sent[0];
    EXPECT_EQ(std::prev(first.end()).key(), "context");
    EXPECT_EQ(first["context"].get<std::string>().size(), 20000u);
    EXPECT_EQ(raw[1]["body"], raw[2]["body"]);
    EXPECT_EQ(TFakeProviders::Header(raw[1], "Idempotency-Key"), key.toStdString());
    EXPECT_EQ(TFakeProviders::Header(raw[2], "Idempotency-Key"), key.toStdString());
}

TEST(AiToolRules, AnswersAndTexts) {
    ActivateUiLanguage(1);
    std::vector<TAISuggestion> s;
    // An empty list is a valid answer with nothing to suggest; a missing list or text that is not
    // JSON is a failure.
    EXPECT_TRUE(ParseSuggestions(R"({"suggestions":[]})", s));
    EXPECT_TRUE(s.empty());
    EXPECT_FALSE(ParseSuggestions(R"({"other":[]})", s));
    EXPECT_FALSE(ParseSuggestions("not json", s));
    ASSERT_TRUE(ParseSuggestions(R"({"suggestions":[{"quote":"a","kind":"typo","advice":"fix a"},)"
                                 R"({"quote":"b","advice":""},7,{"quote":1,"kind":"x","advice":"c"}]})",
                                 s));
    // Two of the four entries survive. The one with empty advice and the bare 7 are dropped, while
    // the last is kept for its advice: its numeric quote becomes empty and its unknown kind is
    // shown as Other.
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].Quote, "a");
    EXPECT_EQ(s[1].Quote, "");
    EXPECT_EQ(SuggestionKindText(s[0].Kind), "Typing error");
    EXPECT_EQ(SuggestionKindText(s[1].Kind), "Other");

    TAISubjectIdeas ideas;
    // One usable idea is enough for success. The preview is trimmed, the number and the blank are
    // skipped, and a comment that is not text becomes empty.
    EXPECT_TRUE(ParseSubjectIdeas(R"({"subjects":[],"previews":[" P1 ",3,""],"comment":5})", ideas));
    EXPECT_EQ(ideas.Previews, QStringList{"P1"});
    EXPECT_TRUE(ideas.Comment.isEmpty());
    // A blank subject does not count, and a comment alone does not make the answer usable.
    EXPECT_FALSE(ParseSubjectIdeas(R"({"subjects":[" "],"comment":"c"})", ideas));
    EXPECT_FALSE(ParseSubjectIdeas("[1]", ideas));

    TAiResult replay;
    replay.Replayed = true;
    // A replayed answer names neither a price nor a balance, since this call was not charged.
    EXPECT_EQ(ToolDoneText("Review ready", replay), "Review ready (not charged again)");
    EXPECT_EQ(GenerationDoneText(TAIGenerationKind::agContent, replay), "Content generated (not charged again)");

    // Cells and paragraphs each get a line of their own, runs of spaces, non-breaking ones
    // included, shrink to one, and a link leaves its words but not its address.
    EXPECT_EQ(PlainTextForAI("<table><tr><td>One</td><td>Two&nbsp;&nbsp;words</td></tr></table>"
                             "<p>  Shop <a href='https://x'>now</a>   </p>"),
              "One\nTwo words\nShop now");

    // The candidates run from the longest to the shortest: six words, then the first four, then
    // the first two. A quote over several lines also offers its first line, and a short quote is
    // not offered twice.
    EXPECT_EQ(QuoteCandidates(" one two three four five six "),
              (QStringList{"one two three four five six", "one two three four", "one two"}));
    EXPECT_EQ(QuoteCandidates("first line\r\nsecond"), (QStringList{"first line\r\nsecond", "first line"}));
    EXPECT_EQ(QuoteCandidates("two words"), QStringList{"two words"});
    EXPECT_TRUE(QuoteCandidates("  ").isEmpty());

    EXPECT_EQ(FixButtonCaption(0), "Fix with AI (free)");
    EXPECT_EQ(FixButtonCaption(1), "Fix with AI (1 credit)");
}

TEST(AiToolRules, MailFindingsText) {
    ActivateUiLanguage(1);
    const TMailFinding breaks = Finding("b", TMailImpact::miBreaks, "fix it");
    const TMailFinding looks = Finding("l", TMailImpact::miLooksDifferent, "");
    EXPECT_EQ(MailFindingsText({}), "Nothing found that these mail programs do not support.");
    // Given in the opposite order, the findings still come out with the worse impact first. The
    // closing sentence about the AI is absent because one of the two has a fix.
    EXPECT_EQ(MailFindingsText({looks, breaks}), "Breaks the layout:\r\n  \u2022 " + MailFindingText(breaks) +
                                                     "\r\n\r\nLooks slightly different:\r\n  \u2022 " +
                                                     MailFindingText(looks) + "\r\n");
    // With no fix among the findings, the text ends by saying that the AI cannot change them.
    EXPECT_EQ(MailFindingsText({looks}), "Looks slightly different:\r\n  \u2022 " + MailFindingText(looks) +
                                             "\r\n\r\nThe AI cannot change these: they are how those mail programs work.");
    EXPECT_EQ(MailCheckSummary({}), "Checked for mail programs: nothing to fix.");
    EXPECT_EQ(MailCheckSummary({looks}), "Checked for mail programs: 1 thing to look at (the Check button lists it).");
    EXPECT_EQ(MailCheckSummary({looks, breaks}),
              "Checked for mail programs: 2 things to look at (the Check button lists them).");
}

TEST(AiCreditTexts, BalanceAndCosts) {
    ActivateUiLanguage(1);
    // A new balance is unknown, so its zero is not shown as if the account were empty.
    TAiCredits c;
    EXPECT_EQ(AiBalanceText(c), "Balance not checked yet");
    c.Known = true;
    c.Available = 1;
    EXPECT_EQ(AiBalanceText(c), "1 credit available");
    c.Available = 3;
    // Held credits are mentioned once there are some, and the available number is shown as given,
    // without subtracting them.
    c.Reserved = 2;
    EXPECT_EQ(AiBalanceText(c), "3 credits available (2 held by a job still running)");
    // The prices in this sentence have to agree with GenerationCost, which gives 2 for a template
    // and 1 for content.
    EXPECT_EQ(AiCostsText(), "Designing a template uses 2 credits. Every other AI tool, such as rewriting words, "
                             "reviewing a message or suggesting subjects, uses 1 credit.");
}
