/*
 * Checks how a queued message becomes the message handed to a transport: merging, footer,
 * unsubscribe headers, tracking links and the activity texts for waiting. Template messages go
 * through MergeMessage first and then BuildOutboundMessage, while messages with finished bodies go
 * straight to the build. Building also writes unsubscribe tokens and track links, so the fixture
 * opens a database for each test and the tests read the rows back with SQL. Rows stay for the
 * length of a test, which makes the expected counts depend on the builds before them.
 */
#include "sending/OutboundMessage.h"

#include "store/DbTurn.h"
#include "store/TrackStore.h"
#include "support/TestData.h"

#include <gtest/gtest.h>

using namespace qvnt;

namespace {

class OutboundTest : public ::testing::Test {
protected:
    void SetUp() override { FData.OpenDatabase(); }

    // The company name and address hold &, <, > and quotes, and the address for unsubscribing
    // holds an &. That makes a missing or doubled escape visible in the HTML, while the text
    // footer and the headers must show them unchanged.
    static TSenderSettings Sender()
    {
        TSenderSettings s;
        s.FromName = QStringLiteral("Shop");
        s.FromEmail = QStringLiteral("news@shop.example");
        s.CompanyName = QStringLiteral("Smith & Sons <Ltd>");
        s.CompanyAddress = QStringLiteral("1 High St, \"Old\" Town");
        s.UnsubscribeURL = QStringLiteral("https://shop.example/unsub?a=1&b=2");
        return s;
    }
    // Fills the finished subject and bodies rather than the templates, so the result can be built
    // without a merge.
    static TEmailMessage Html(int campaign, const QString &html)
    {
        TEmailMessage m;
        m.CampaignID = campaign;
        m.RunID = 1;
        m.RecipientEmailAddr = QStringLiteral("anna@example.org");
        m.EmailSubject = QStringLiteral("Hi");
        m.EmailMessageHTML = html;
        m.EmailMessagePlainText = QStringLiteral("Hi Anna");
        return m;
    }
    // Returns -1 when the query gives no row, so that this cannot pass for a count of 0.
    int Count(const char *sql)
    {
        TDbTurn turn;
        auto q = turn.Query(sql);
        return q.Next() ? q.Int(0) : -1;
    }

    test::TTestData FData;
};

} // namespace

TEST_F(OutboundTest, FooterMarkupIsEscapedAndPlacedBeforeTheBodyEnd)
{
    const TSenderSettings s = Sender();
    // The name, the address and the link text are escaped, and so is the & inside the href. The
    // whole markup is compared, so a change of style in the footer has to be made here as well.
    EXPECT_EQ(BuildFooterHtml(s, QStringLiteral("https://u.example/?i=1&t=2")),
              QStringLiteral("<hr style=\"margin-top:24px;border:none;border-top:1px solid #ccc\">"
                             "<p style=\"font-size:11px;color:#999;font-family:Arial,sans-serif\">"
                             "Smith &amp; Sons &lt;Ltd&gt;<br>1 High St, &quot;Old&quot; Town<br>"
                             "<a href=\"https://u.example/?i=1&amp;t=2\" style=\"color:#999\">Unsubscribe</a></p>"));
    // The plain text footer keeps the characters as they are and uses CRLF throughout, including
    // before its first line and after its last.
    EXPECT_EQ(BuildFooterText(s, QStringLiteral("https://u")),
              QStringLiteral("\r\n---\r\nSmith & Sons <Ltd>\r\n1 High St, \"Old\" Town\r\nUnsubscribe: https://u\r\n"));
    // Without a company name its line break goes too, and without an unsubscribe address the link
    // is left out. The footer then holds the postal address alone, even though a link text is set.
    TSenderSettings noName = s;
    noName.CompanyName.clear();
    noName.UnsubLinkText = QStringLiteral("  Abmelden <hier> ");
    EXPECT_EQ(BuildFooterHtml(noName, QString()),
              QStringLiteral("<hr style=\"margin-top:24px;border:none;border-top:1px solid #ccc\">"
                             "<p style=\"font-size:11px;color:#999;font-family:Arial,sans-serif\">"
                             "1 High St, &quot;Old&quot; Town</p>"));
    // The user's link text loses its outer blanks before it is escaped, so "  Abmelden <hier> "
    // ends up directly between the tag marks.
    EXPECT_TRUE(BuildFooterHtml(noName, QStringLiteral("u")).contains(QStringLiteral(">Abmelden &lt;hier&gt;</a>")));
    TSenderSettings blank = s;
    // A text of blanks counts as no text, so the standard word is used and the link never comes
    // out invisible.
    blank.UnsubLinkText = QStringLiteral("   ");
    EXPECT_EQ(UnsubLinkText(blank), QStringLiteral("Unsubscribe"));

    // The closing tag is found whatever its case and keeps its own spelling. With no such tag the
    // text goes at the end, and an empty insert leaves the HTML as it was.
    EXPECT_EQ(InsertBeforeBodyEnd(QStringLiteral("<p>x</p></BODY></html>"), QStringLiteral("F")),
              QStringLiteral("<p>x</p>F</BODY></html>"));
    EXPECT_EQ(InsertBeforeBodyEnd(QStringLiteral("<p>x</p>"), QStringLiteral("F")), QStringLiteral("<p>x</p>F"));
    EXPECT_EQ(InsertBeforeBodyEnd(QStringLiteral("<p>x</p>"), QString()), QStringLiteral("<p>x</p>"));
}

TEST_F(OutboundTest, HeadersFooterAndTokensByCase)
{
    // Own unsubscribe address, campaign 42: one List-Unsubscribe line, then the campaign.
    TEmailMessage m = Html(42, QStringLiteral("<html><body><p>Hello</p></BODY></html>"));
    TOutboundMessage o = BuildOutboundMessage(m, Sender());
    // The whole list is compared: with the user's own address there is no one-click line, and the
    // address stands in the header with a raw &, not the escaped one of the footer.
    EXPECT_EQ(o.Headers, (QStringList{QStringLiteral("List-Unsubscribe: <https://shop.example/unsub?a=1&b=2>"),
                                      QStringLiteral("X-QVR-Campaign: 42")}));
    EXPECT_TRUE(o.HtmlBody.endsWith(QStringLiteral("</a></p></BODY></html>")));
    EXPECT_TRUE(o.TextBody.startsWith(QStringLiteral("Hi Anna\r\n---\r\n")));
    EXPECT_EQ(o.UnsubURL, QStringLiteral("https://shop.example/unsub?a=1&b=2"));
    EXPECT_EQ(o.FromEmail, QStringLiteral("news@shop.example"));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM qvnt_unsub_tokens"), 0) << "no service, no tracking: no token";

    // The service: its two lines first; no postal address: no footer and no
    // UnsubURL, but the headers stay. A test message (campaign 0) has no campaign header.
    TSenderSettings svc = Sender();
    svc.CompanyAddress.clear();
    svc.UnsubService = true;
    svc.UnsubBase = QStringLiteral("https://unsub.example/u/");
    svc.UnsubInstall = QStringLiteral("inst");
    m = Html(0, QStringLiteral("<p>Hello</p>"));
    o = BuildOutboundMessage(m, svc);
    // Stops the test here if the number differs, because the next lines index into the list.
    ASSERT_EQ(o.Headers.size(), 2);
    // The token differs from build to build, so only the text before it is compared. The base ends
    // in a slash and the query follows it directly.
    EXPECT_TRUE(o.Headers[0].startsWith(QStringLiteral("List-Unsubscribe: <https://unsub.example/u/?i=inst&t=")));
    EXPECT_TRUE(o.Headers[0].contains(QStringLiteral("<mailto:news@shop.example?subject=unsubscribe%20")));
    EXPECT_EQ(o.Headers[1], QStringLiteral("List-Unsubscribe-Post: List-Unsubscribe=One-Click"));
    EXPECT_EQ(o.HtmlBody, QStringLiteral("<p>Hello</p>"));
    EXPECT_EQ(o.UnsubURL, QString());
    // A test message gets a stored token as well, since its unsubscribe header carries one.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM qvnt_unsub_tokens WHERE campaign_id = 0"), 1);

    // A plain message: no footer, no tracking, but the headers.
    TEmailMessage plain;
    plain.CampaignID = 7;
    plain.RecipientEmailAddr = QStringLiteral("b@example.org");
    plain.EmailMessage = QStringLiteral("Just text");
    // An install id with no track base and no HTML must change nothing: the text comes out as it
    // went in and the HTML stays empty.
    plain.TrackInstall = QStringLiteral("inst");
    o = BuildOutboundMessage(plain, Sender());
    EXPECT_EQ(o.TextBody, QStringLiteral("Just text"));
    EXPECT_EQ(o.HtmlBody, QString());
    EXPECT_EQ(o.Headers.last(), QStringLiteral("X-QVR-Campaign: 7"));
    EXPECT_EQ(o.UnsubURL, QString());
    plain.EmailMessage.clear();
    EXPECT_EQ(BuildOutboundMessage(plain, Sender()).TextBody, QStringLiteral(" ")) << "an empty message gets one blank";
}

TEST_F(OutboundTest, TrackingStoresATokenAndTheRunsLinksOnce)
{
    // The address is written with &amp; as HTML wants it. The mailto link must not be tracked, so
    // two anchors give one stored link.
    TEmailMessage m = Html(5, QStringLiteral("<html><body><a href=\"https://shop.example/a?x=1&amp;y=2\">A</a>"
                                             "<a href=\"mailto:x@y\">m</a></body></html>"));
    m.TrackBase = QStringLiteral("https://t.example/");
    m.TrackInstall = QStringLiteral("inst");
    m.TrackLinkKey = QStringLiteral("key");
    m.RunID = 77;
    TOutboundMessage o = BuildOutboundMessage(m, Sender());
    // The base ends in a slash and the tracked address must not double it. Inside the HTML the &
    // between the parameters is escaped.
    EXPECT_TRUE(o.HtmlBody.contains(QStringLiteral("https://t.example/c.php?i=inst&amp;t=")));
    EXPECT_TRUE(o.HtmlBody.contains(QStringLiteral("o.php?i=inst")));
    EXPECT_EQ(o.Headers[0], QStringLiteral("List-Unsubscribe: <https://shop.example/unsub?a=1&b=2>"))
        << "the user's own address, though a token signs the links";
    EXPECT_EQ(Count("SELECT COUNT(*) FROM qvnt_unsub_tokens WHERE campaign_id = 5"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM qvnt_track_links WHERE campaign_id = 5"), 1);

    // The same run again with other links: not stored again; a new run replaces them.
    TEmailMessage again = m;
    // Two links now, so the count tells the cases apart: 1 means the run's first list was kept.
    again.EmailMessageHTML = QStringLiteral("<a href=\"https://a.example/\">1</a><a href=\"https://b.example/\">2</a>");
    BuildOutboundMessage(again, Sender());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM qvnt_track_links WHERE campaign_id = 5"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM qvnt_unsub_tokens WHERE campaign_id = 5"), 2) << "a new token per build";
    again.RunID = 78;
    BuildOutboundMessage(again, Sender());
    // The new run's two links replace the old one. Had they been added to it, the count would be
    // 3.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM qvnt_track_links WHERE campaign_id = 5"), 2);
}

TEST_F(OutboundTest, MergeOnceAndCleanHeaders)
{
    TEmailMessage m;
    m.CampaignID = 1;
    m.RecipientEmailAddr = QStringLiteral("anna@example.org");
    m.SubjectTemplate = QStringLiteral("Offer for {{Name}}");
    m.HtmlTemplate = QStringLiteral("<div data-qvr-preheader style=\"display:none\">Preview</div><p>Dear {{Name}}</p>");
    // Names and values belong together by position, so the two lists must have the same order.
    m.MergeNames = {QStringLiteral("Name")};
    // One value carries markup and a line break, because it ends up in places with different
    // rules: the subject and the HTML.
    m.MergeValues = {QStringLiteral("Anna <b>&\r\nBcc: x@y")};
    MergeMessage(m);
    // The merge leaves the subject unescaped and keeps the line break. It is the build further
    // down that turns CRLF into one blank, so a merged subject is not yet fit for a header.
    EXPECT_EQ(m.EmailSubject, QStringLiteral("Offer for Anna <b>&\r\nBcc: x@y"));
    EXPECT_TRUE(m.EmailMessageHTML.contains(QStringLiteral("Dear Anna &lt;b&gt;&amp;")));
    EXPECT_FALSE(m.EmailMessagePlainText.contains(QStringLiteral("Preview"))) << "the preheader is left out";
    EXPECT_TRUE(m.EmailMessagePlainText.contains(QStringLiteral("Dear Anna")));
    // The empty templates are what makes the second merge below do nothing, so they must be
    // cleared along with the values.
    EXPECT_TRUE(m.HtmlTemplate.isEmpty() && m.SubjectTemplate.isEmpty() && m.MergeValues.isEmpty());
    const QString merged = m.EmailMessageHTML;
    MergeMessage(m);
    EXPECT_EQ(m.EmailMessageHTML, merged) << "a message that comes back is not merged again";

    const TOutboundMessage o = BuildOutboundMessage(m, Sender());
    EXPECT_EQ(o.Subject, QStringLiteral("Offer for Anna <b>& Bcc: x@y"));

    // Whatever WaitingText makes must be recognised again, in any case of letters. A pacing notice
    // also speaks of a later time but does not count as waiting.
    EXPECT_TRUE(IsWaitingActivity(WaitingText(QStringLiteral("anything"))));
    EXPECT_TRUE(IsWaitingActivity(QStringLiteral("waiting: lower case")));
    EXPECT_FALSE(IsWaitingActivity(QStringLiteral("Pacing: \"A\" sends one message every 5 s. Next at 10:00:00.")));
    EXPECT_FALSE(IsWaitingActivity(QString()));
}

TEST_F(OutboundTest, LinkNumbersComeFromTheTemplateNotTheMergedCopy)
{
    // A contact whose website is empty must not shift the numbers of the
    // links after it, nor put one person's address into the campaign's links.
    auto build = [&](const QString &site, qint64 run) {
        TEmailMessage m;
        m.CampaignID = 9;
        m.RunID = run;
        m.RecipientEmailAddr = QStringLiteral("anna@example.org");
        m.SubjectTemplate = QStringLiteral("Hi");
        // Link 1 is a placeholder and link 2 a fixed address. Numbering after the merge would give
        // the sale link number 1 for a contact without a website.
        m.HtmlTemplate = QStringLiteral("<body><a href=\"{{Website}}\">you</a><a href=\"https://shop.example/sale\">sale</a></body>");
        m.MergeNames = {QStringLiteral("Website")};
        m.MergeValues = {site};
        m.TrackBase = QStringLiteral("https://t.example/");
        m.TrackInstall = QStringLiteral("inst");
        m.TrackLinkKey = QStringLiteral("key");
        MergeMessage(m);
        return BuildOutboundMessage(m, Sender()).HtmlBody;
    };
    // Both builds belong to run 1, so the links are stored by the first and only the numbering of
    // the second is compared.
    const QString withSite = build(QStringLiteral("https://anna.example/"), 1);
    const QString without = build(QString(), 1);
    EXPECT_TRUE(withSite.contains(QStringLiteral("&amp;n=2&amp;"))) << withSite.toStdString();
    EXPECT_TRUE(without.contains(QStringLiteral("&amp;n=2&amp;"))) << "the sale link keeps number 2: " << without.toStdString();
    TDbTurn turn;
    auto q = turn.Query("SELECT url FROM qvnt_track_links WHERE campaign_id = 9 ORDER BY link_no");
    QStringList urls;
    while (q.Next()) urls << q.Text(0);
    // The stored list holds the placeholder itself, not the address of the contact who happened to
    // be first.
    EXPECT_EQ(urls, (QStringList{QStringLiteral("{{Website}}"), QStringLiteral("https://shop.example/sale")}));
}
