/*
 * Feeds small pieces of HTML to the mail program check and compares which rules fire, how often
 * and in what order. The Findings helper flattens a result into one string such as "calc:1", so a
 * table row can state the whole outcome, including that nothing else was found. Other tests cover
 * the rule table itself, the sentences shown to the user, and the selection of findings that can
 * be repaired.
 */
#include "content/MailCheck.h"

#include <QSet>
#include <gtest/gtest.h>

#include "HtmlTestUtil.h"

using namespace qvnt;

namespace {
// "id:count" per finding, in order.
std::string Findings(const QString &html)
{
    // Stays empty when no rule fires, so "" in the tables below means that the markup must pass
    // without a finding.
    std::string out;
    for (const TMailFinding &f : CheckMailPrograms(html)) {
        if (!out.empty()) out += ' ';
        out += f.Rule.Id.toStdString() + ":" + std::to_string(f.Count);
    }
    return out;
}
} // namespace

TEST(MailRules, TableAndProgramNames)
{
    const auto rules = BuildMailRules();
    ASSERT_EQ(rules.size(), 22u);
    QSet<QString> ids;
    int withFix = 0;
    for (const TMailRule &r : rules) {
        ids.insert(r.Id);
        withFix += !r.Fix.isEmpty();
    }
    // With 22 rules and 19 ids, some rules share an id, so an id alone does not identify a rule.
    EXPECT_EQ(ids.size(), 19);
    EXPECT_EQ(withFix, 16);
    EXPECT_EQ(MailProgramsText({TMailProgram::mpOutlookWin}), "Outlook for Windows");
    EXPECT_EQ(MailProgramsText({TMailProgram::mpOutlookWin, TMailProgram::mpGmail}), "Outlook for Windows and Gmail");
    // Commas separate the names and "and" comes before the last. The second name contains an "and"
    // of its own, which is not a separator.
    EXPECT_EQ(MailProgramsText({TMailProgram::mpOutlookWin, TMailProgram::mpOutlookWeb, TMailProgram::mpGmail,
                                TMailProgram::mpYahoo}),
              "Outlook for Windows, Outlook.com and the new Outlook, Gmail and Yahoo Mail");
    EXPECT_EQ(MailProgramsText({}), "");
}

TEST(MailCheck, RulesHoldOnTheElementsAsSent)
{
    // Counts are per element after style rules are applied: one class on three elements gives 3.
    // Values that switch a feature off, such as float:none or a zero radius, do not count. The
    // width limit is exclusive: 701 and 800 pixels are reported, 700 is not, hence 2.
    struct Case {
        const char *html, *findings;
    } cases[] = {
        {"<style>.r{display:flex}</style><div class=r></div><div class=r></div><p class=r>x</p>", "flex-layout:3"},
        {"<div style='display:inline-flex'></div><div style='display:flexbox'></div>", "flex-layout:1"},
        {"<div style='float:none;border-radius:0'></div><p style='border-radius:0px'>", ""},
        {"<div style='float:left'></div><p style='border-radius:4px'>", "float-layout:1 border-radius:1"},
        {"<p style='margin:calc(1px + 2px)'>", "calc:1"},
        {"<img width=600 alt=x><img style='width:100%' alt=y>", "img-width:1"},
        {"<table style='max-width:600px'></table><table width=600 style='max-width:600px'></table>", "max-width:1"},
        {"<td style='width:701px'></td><td width=700></td><div style='min-width:800px'></div>", "too-wide:2"},
        {"<svg></svg><img src='a.SVG' width=1><img src=\"b.png\" width=1>", "svg:2"},
        {"<style>@font-face{font-family:x}</style><p>", "web-font:1"},
        {"<link href='https://fonts.googleapis.com/css?family=X' rel=stylesheet><p>", "web-font:1"},
        {"<style>@keyframes k{}</style><p style='animation:none'>", "animation:1"},
        {"<p style='color:rgba(0,0,0,.5);margin:var(--m)'>", "css-variables:1 rgba-colour:1"},
        {"<video></video><p style='position:absolute'>", "position:1 video-audio:1"},
        {"<td background='x.jpg'><div style='background:url(y.png)'></div></td>", "background-image:2"},
    };
    // The order is not that of the markup: in the row with the video, position is reported first
    // although the video element comes before it.
    for (const Case &c : cases) EXPECT_EQ(Findings(QString::fromUtf8(c.html)), c.findings) << c.html;
}

TEST(MailCheck, CustomChecks)
{
    // The first font of a list decides: "Open Sans" before Arial is reported, while "Segoe UI"
    // before an unknown name is not. A padded, coloured link passes inside a table cell with that
    // colour but not inside a div, and a body colour passes when a table repeats it.
    struct Case {
        const char *html, *findings;
    } cases[] = {
        {"<p style=\"font-family:&quot;Open Sans&quot;, Arial\">", "font-fallback:1"},
        // A quoted Windows font, as the inliner writes it into the attribute.
        {"<style>p{font-family:\"Segoe UI\", sans-serif}</style><p>x</p>", ""},
        {"<p style=\"font-family:&quot;Arial&quot;, sans-serif\">", ""},
        {"<p style='font-family: Arial, sans-serif'><p style='font-family:sans-serif'>", ""},
        {"<p style=\"font-family:'Segoe UI', x\"><p style=\"font-family:Inter\">", "font-fallback:1"},
        {"<table><tr><td bgcolor='#336699'><a style='padding:12px 24px;background-color:#336699'>Go</a></td></tr></table>",
         ""},
        {"<div><a style='padding:12px 24px;background-color:#336699'>Go</a></div>", "link-button:1"},
        {"<a style='padding:0;background-color:#336699'>Go</a>", ""},
        {"<body style='background:#ffffff'><p>x</p></body>", ""},
        {"<body style='background-color:#f4f4f4'><p>x</p></body>", "body-background:1"},
        {"<body bgcolor='#f4f4f4'><table bgcolor='#f4f4f4'></table></body>", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(Findings(QString::fromUtf8(c.html)), c.findings) << c.html;
}

TEST(MailCheck, OutlookCodeSwitchesOffItsRulesAndBreaksComeFirst)
{
    const QString body = QStringLiteral(
        "<p style='font-family:Inter;border-radius:3px'><table style='max-width:600px'></table>"
        "<div style='background-image:url(x)'></div><div><a style='padding:9px;background:#333'>b</a></div>"
        "<div style='display:grid'></div>");
    // The grid stands last in the markup yet leads the list, because findings that break the
    // layout come before those that merely change its looks.
    EXPECT_EQ(Findings(body), "grid-layout:1 max-width:1 background-image:1 font-fallback:1 link-button:1 "
                              "border-radius:1");
    // A conditional comment for Outlook, even an empty one, silences four of the six findings. The
    // grid and the rounded corners are still reported. A VML element, as in the next check, has
    // the same effect.
    EXPECT_EQ(Findings(QStringLiteral("<!--[if mso]><![endif]-->") + body), "grid-layout:1 border-radius:1");
    EXPECT_EQ(Findings(QStringLiteral("<v:rect></v:rect>") + body), "grid-layout:1 border-radius:1");
    EXPECT_EQ(Findings(QStringLiteral("  \r\n")), "");
}

TEST(MailCheck, FindingTexts)
{
    auto findings = CheckMailPrograms(QStringLiteral("<div style='display:flex'></div>"));
    // An ASSERT, because findings[0] is read next and would be out of range in an empty list.
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(MailFindingText(findings[0]),
              "Outlook for Windows: parts laid out side by side with flex are stacked or out of place.");
    EXPECT_TRUE(AnyFindingBreaks(findings));
    // Two cells and the picture exceed 700 pixels, which makes one finding with a count of 3. The
    // text names the number of places here, while the single flex finding above has no such
    // ending.
    findings = CheckMailPrograms(QStringLiteral("<td width=900></td><td width=800></td><img width=1000 alt=x>"
                                                "<p style='border-radius:2px'>"));
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(MailFindingText(findings[0]),
              "Mail apps on phones: a part wider than 700 pixels makes the whole message shrink, so its text gets "
              "small (3 places).");
    EXPECT_FALSE(AnyFindingBreaks(findings));
    // Of the two findings, the width can be repaired and the rounded corners cannot, so the list
    // shrinks to one.
    const auto repairable = RepairableFindings(findings);
    ASSERT_EQ(repairable.size(), 1u);
    EXPECT_EQ(repairable[0].Rule.Id, "too-wide");
}
