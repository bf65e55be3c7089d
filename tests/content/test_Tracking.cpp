/*
 * Checks link and open tracking, from building signed addresses to reading back the events they
 * cause. The expected values run from fixed signatures, through rewritten HTML and per-contact
 * copies numbered by a template's plan, to a full round trip with a fake service. The constants
 * below are shared by most tests. ClickLinks and QueryOf take the produced links apart again, so
 * that numbers, targets and signatures can be compared one by one. In the round trip the click and
 * the open must be requested before the collection is read.
 */
#include "content/Tracking.h"

#include "content/MergeTags.h"
#include "content/Unsubscribe.h"
#include "support/servers/fake_tracking.h"
#include "store/TrackStore.h"

#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

const QString kBase = "https://t.example/t/";
const QString kInstall = "inst01";
const QString kTok = "AbCdEfGhIjKlMnOpQr_-09";
const QString kKey = "k3y";

// The click links of rewritten HTML, "&amp;" decoded, in document order.
QStringList ClickLinks(const QString &html) {
    QStringList out;
    // Only lower-case, double-quoted href values are seen, so a rewritten link in single quotes is
    // missing from the result and counts must allow for that.
    static const QRegularExpression rx("href=\"([^\"]*c\\.php[^\"]*)\"");
    for (auto it = rx.globalMatch(html); it.hasNext();) out << it.next().captured(1).replace("&amp;", "&");
    return out;
}

// Without a "?" indexOf gives -1 and the whole text is parsed as a query.
QUrlQuery QueryOf(const QString &link) { return QUrlQuery(link.mid(link.indexOf('?') + 1)); }

} // namespace

// A signature has 22 base64url characters, which hold 16 bytes, half of a SHA-256 digest. Services
// that check links must compute the same text, so a changed field order, separator or length
// breaks links already sent.
TEST(Tracking, UrlsAndSignatureKnownAnswers) {
    // Computed independently: printf 'inst01\n<token>\n2\n<url>' | openssl dgst -sha256 -hmac k3y -binary
    EXPECT_EQ(ClickSignature(kKey, kInstall, kTok, 2, "https://ex.com/a?x=1&y=2"), "ivRqjAVlVRsaUsRSSiUTDg");
    // A non-ASCII address is signed as its UTF-8 bytes, and "u" in the next check carries the same
    // bytes: its last characters "w7w" decode to C3 BC. There is no "=" padding.
    EXPECT_EQ(ClickSignature(kKey, kInstall, "tok", 1, QString::fromUtf8("https://ex.com/\xC3\xBC")),
              "Orrw-GEFuMYJwAHVnvCtXg");
    EXPECT_EQ(ClickUrl("https://t.example/t", kInstall, "tok", kKey, 1, QString::fromUtf8("https://ex.com/\xC3\xBC")),
              "https://t.example/t/c.php?i=inst01&t=tok&n=1&u=aHR0cHM6Ly9leC5jb20vw7w&s=Orrw-GEFuMYJwAHVnvCtXg");
    // The base may come with no slash at its end or with several; the address gets exactly one.
    EXPECT_EQ(OpenPixelUrl("https://t.example/t//", kInstall, kTok), "https://t.example/t/o.php?i=inst01&t=" + kTok);
    // Changing one character of the address, or only the link number, must give another signature.
    EXPECT_NE(ClickSignature(kKey, kInstall, kTok, 2, "https://ex.com/a?x=1&y=3"), "ivRqjAVlVRsaUsRSSiUTDg");
    EXPECT_NE(ClickSignature(kKey, kInstall, kTok, 3, "https://ex.com/a?x=1&y=2"), "ivRqjAVlVRsaUsRSSiUTDg");
}

// Names and the hex "x" match in either case. Zero, a surrogate (D800) and a number above 10FFFF
// stay as written, as do unknown names and an entity without its semicolon.
TEST(Tracking, UrlEntitiesKnowFiveNamesAndNumbers) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"a&amp;b&AMP;c&Quot;d&apos;&lt;&GT;", "a&b&c\"d'<>"},
        {"&#38;&#x26;&#X41;", "&&A"},
        {"&#0;&#xD800;&#x110000;&#x1F600;", "&#0;&#xD800;&#x110000;\xF0\x9F\x98\x80"},
        {"&nbsp;&copy;&amp", "&nbsp;&copy;&amp"},
    };
    for (const Case &c : cases) EXPECT_EQ(DecodeUrlEntities(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(Tracking, RewriteNumbersWebLinksAndAddsThePixel) {
    const QString html = "<html><BODY>\r\n"
                         "<a href=\"https://ex.com/a?x=1&amp;y=2\">A</a>\r\n"
                         "<a data-notrack href=\"https://ex.com/skip\">skip</a>\r\n"
                         "<A class=b\r\n HREF = ' https://ex.com/b '>B</A>\r\n"
                         "<a href=\"mailto:x@ex.com\">m</a><a href=\"/rel\">r</a><a href=\"#top\">t</a>"
                         "<a name=x>n</a><a href=\"http://\">empty host</a><abbr href=\"https://ex.com/no\">"
                         "<!-- <a href=\"https://ex.com/c\"> -->\r\n"
                         "</body></html>";
    QStringList urls;
    const QString out = RewriteTrackedLinks(html, kBase, kInstall, kTok, kKey, urls);
    EXPECT_EQ(urls, QStringList({"https://ex.com/a?x=1&y=2", "https://ex.com/b", "https://ex.com/c"}));

    const QStringList links = ClickLinks(out);
    ASSERT_EQ(links.size(), 2); // B sits in single quotes
    EXPECT_EQ(links[0], ClickUrl(kBase, kInstall, kTok, kKey, 1, "https://ex.com/a?x=1&y=2"));
    // Only the value between the quotes is replaced: tag case, spacing and quote style stay.
    // Inside the attribute each "&" is written as "&amp;".
    EXPECT_TRUE(out.contains("HREF = '" + ClickUrl(kBase, kInstall, kTok, kKey, 2, "https://ex.com/b").replace("&", "&amp;") + "'"));
    EXPECT_TRUE(out.contains("<a data-notrack href=\"https://ex.com/skip\">"));
    EXPECT_TRUE(out.contains("<a href=\"mailto:x@ex.com\">m</a><a href=\"/rel\">r</a><a href=\"#top\">t</a>"));
    EXPECT_TRUE(out.contains("<abbr href=\"https://ex.com/no\">"));

    const QString pixel = "<img src=\"https://t.example/t/o.php?i=inst01&amp;t=" + kTok +
                          "\" width=\"1\" height=\"1\" alt=\"\" "
                          "style=\"display:block;width:1px;height:1px;border:0;margin:0;padding:0\">";
    // The pixel goes directly before the closing body tag.
    EXPECT_TRUE(out.endsWith(pixel + "</body></html>"));
    // Apart from the replaced values and the pixel, nothing moved.
    QString back = out;
    back.remove(pixel);
    // Link numbers start at 1 and list positions at 0, hence urls[n - 1]. Each tracked value
    // becomes "@", and the same three places are marked in the input, so both texts must then
    // agree byte for byte.
    for (int n = 1; n <= 3; ++n) back.replace(ClickUrl(kBase, kInstall, kTok, kKey, n, urls[n - 1]).replace("&", "&amp;"), "@");
    QString expected = html;
    expected.replace("\"https://ex.com/a?x=1&amp;y=2\"", "\"@\"").replace("' https://ex.com/b '", "'@'")
        .replace("\"https://ex.com/c\"", "\"@\"");
    EXPECT_EQ(back, expected);

    // Without a body tag the pixel goes at the very end. The list still holds three addresses from
    // the call above, so the next check also shows that it is emptied.
    EXPECT_TRUE(RewriteTrackedLinks("<p>x</p>", kBase, kInstall, kTok, kKey, urls).endsWith(pixel));
    EXPECT_TRUE(urls.isEmpty());
    // With several closing body tags the last one counts, whatever its case.
    EXPECT_TRUE(RewriteTrackedLinks("a</body>b</BODY>c", kBase, kInstall, kTok, kKey, urls).endsWith("b" + pixel + "</BODY>c"));
}

TEST(Tracking, AtMost999LinksAreRewritten) {
    QString html;
    // arg() fills both "%1" places, so address and link text carry the same number.
    for (int i = 1; i <= 1001; ++i) html += QString("<a href=\"https://ex.com/%1\">%1</a>").arg(i);
    QStringList urls;
    const QString out = RewriteTrackedLinks(html, kBase, kInstall, kTok, kKey, urls);
    ASSERT_EQ(urls.size(), 999);
    EXPECT_EQ(urls.last(), "https://ex.com/999");
    EXPECT_EQ(ClickLinks(out).size(), 999);
    // Links beyond the limit stay as plain links and still work for the reader, but are not
    // tracked.
    EXPECT_TRUE(out.contains("<a href=\"https://ex.com/1000\">1000</a><a href=\"https://ex.com/1001\">"));
    // The plan must stop at the same limit, or its numbers would differ from those of a direct
    // rewrite.
    EXPECT_EQ(PlanTrackedLinks(html).URLs.size(), 999);
}

// The campaign's link list comes from the template: a contact whose value
// empties one href keeps the numbers of the links after it, and no merged
// address reaches the list.
TEST(Tracking, TemplateNumbersHoldInEveryMergedCopy) {
    // An href that is only a merge tag gets a number although its scheme is not known yet;
    // data-notrack and "#top" get none.
    const QString tpl = "<body><a href=\"{{Website}}\">site</a>"
                        "<a data-notrack href=\"https://ex.com/x\">x</a>"
                        "<a href=\"https://ex.com/p?e={{Email}}\">p</a>"
                        "<a href=\"#top\">top</a>"
                        "<a href=\"https://ex.com/q\">q</a></body>";
    const TTrackPlan plan = PlanTrackedLinks(tpl);
    EXPECT_EQ(plan.URLs, QStringList({"{{Website}}", "https://ex.com/p?e={{Email}}", "https://ex.com/q"}));
    // One entry for each of the five anchors in order, 0 meaning untracked. The zeros keep the
    // positions aligned with the anchors of a merged copy.
    EXPECT_EQ(plan.TagLinkNo, QVector<int>({1, 0, 2, 0, 3}));

    const QStringList names{"Website", "Email"};
    struct Who {
        QStringList values;
        QStringList targets; // what each numbered link of this copy points to (empty: untracked)
    } people[] = {
        {{"https://ann.example/", "ann@ex.com"}, {"https://ann.example/", "https://ex.com/p?e=ann@ex.com", "https://ex.com/q"}},
        {{"", "bob@ex.com"}, {"", "https://ex.com/p?e=bob@ex.com", "https://ex.com/q"}},
        {{"javascript:evil()", "c@ex.com"}, {"", "https://ex.com/p?e=c@ex.com", "https://ex.com/q"}},
    };
    for (const Who &w : people) {
        // Merging comes first, so that the link carries the contact's own address; the number
        // still comes from the plan.
        const QString merged = MergeTagsHtml(tpl, names, w.values);
        const QString out = RewriteTrackedLinks(merged, plan, kBase, kInstall, kTok, kKey);
        QStringList got;
        for (const QString &link : ClickLinks(out)) {
            const QUrlQuery q = QueryOf(link);
            const int n = q.queryItemValue("n").toInt();
            const QString url = QString::fromUtf8(QByteArray::fromBase64(q.queryItemValue("u").toLatin1(),
                                                                         QByteArray::Base64UrlEncoding));
            // The signature is recomputed from the number and the address found in the link, so it
            // must cover the merged address and not the template's.
            EXPECT_EQ(q.queryItemValue("s"), ClickSignature(kKey, kInstall, kTok, n, url));
            while (got.size() < n - 1) got << "";
            // Gaps are filled with empty entries so that position n - 1 holds link n. For bob the
            // first link found has n=2: one empty entry goes in, then his "p" address, then "q" as
            // the third.
            got << url;
        }
        while (got.size() < 3) got << "";
        EXPECT_EQ(got, w.targets) << w.values.join(",").toStdString();
    }

    // A copy that is not of this template is not numbered by it.
    const QString other = RewriteTrackedLinks("<a href=\"https://ex.com/z\">z</a>", plan, kBase, kInstall, kTok, kKey);
    EXPECT_TRUE(ClickLinks(other).isEmpty());
    // The open pixel does not depend on the plan and is still added.
    EXPECT_TRUE(other.contains("o.php"));
}

// Rows with id 0 or an empty token are dropped, so two of the four remain. A missing "n" reads as
// 0, and a missing "more" as false. An answer whose top level is an array is refused.
TEST(Tracking, CollectionRows) {
    QList<TTrackRow> rows;
    bool more = true;
    ASSERT_TRUE(ParseTrackRows(R"({"rows":[{"id":4,"at":"2024-05-01 10:00:00","kind":"click","token":"t4","n":3},
        {"id":5,"kind":"open","token":"t5"},{"id":6,"token":""},{"id":0,"token":"t"}],"more":true})",
                               rows, more));
    EXPECT_TRUE(more);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].LinkNo, 3);
    EXPECT_EQ(rows[0].Kind, "click");
    EXPECT_EQ(rows[1].LinkNo, 0);
    ASSERT_TRUE(ParseTrackRows(R"({"rows":[]})", rows, more));
    EXPECT_FALSE(more);
    EXPECT_FALSE(ParseTrackRows("[]", rows, more));
    EXPECT_FALSE(more);
}

// The fake service derives the link key from the secret the way the sender
// does, checks the signature and sends the browser on; the click then comes
// back in the collection with its link number.
TEST(Tracking, FakeServiceChecksSignaturesAndHandsBackEvents) {
    const QString secret = QString(64, QChar('a'));
    test::TFakeTracking svc(test::TFakeTracking::Json{{"secrets", {secret.toStdString()}}});
    ASSERT_TRUE(svc.Ok());
    // The install id is the first 32 hex digits of the secret's SHA-256, so it can appear in links
    // without showing the secret.
    const QString install = QString::fromLatin1(
        QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
    // hash() takes the message first and the key second: "linkkey1" is the message, the secret is
    // the key.
    const QString linkKey = QString::fromLatin1(
        QMessageAuthenticationCode::hash("linkkey1", secret.toUtf8(), QCryptographicHash::Sha256).toHex());

    QStringList urls;
    const QString out = RewriteTrackedLinks("<a href=\"https://ex.com/a?x=1&amp;y=2\">A</a></body>", svc.TrackBase(),
                                            install, kTok, linkKey, urls);
    const QStringList links = ClickLinks(out);
    ASSERT_EQ(links.size(), 1);
    // Starting one character before the end of the root keeps its closing slash, which the request
    // path must begin with.
    const QByteArray target = links[0].mid(svc.Root().size() - 1).toLatin1();
    const QByteArray answer = svc.RawRequest("GET", target);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 302")) << answer.toStdString();
    EXPECT_TRUE(answer.contains("\r\nLocation: https://ex.com/a?x=1&y=2\r\n")) << answer.toStdString();

    QByteArray forged = target;
    // The address and signature stay as they were and only the number changes, which is enough for
    // a 403.
    forged.replace("&n=1&", "&n=2&");
    EXPECT_TRUE(svc.RawRequest("GET", forged).startsWith("HTTP/1.1 403"));

    const QString pixel = OpenPixelUrl(svc.TrackBase(), install, kTok);
    EXPECT_TRUE(svc.RawRequest("GET", pixel.mid(svc.Root().size() - 1).toLatin1()).contains("image/gif"));

    const QByteArray collected =
        svc.RawRequest("POST", "/t/collect.php", "secret=" + secret.toLatin1() + "&since=0");
    // The JSON starts after the blank line that ends the response headers; 4 is the length of that
    // separator.
    const QString body = QString::fromUtf8(collected.mid(collected.indexOf("\r\n\r\n") + 4));
    QList<TTrackRow> rows;
    bool more = true;
    ASSERT_TRUE(ParseTrackRows(body, rows, more)) << body.toStdString();
    // One click and one open, in the order requested. The forged request left no row.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].Kind, "click");
    EXPECT_EQ(rows[0].LinkNo, 1);
    EXPECT_EQ(rows[0].Token, kTok);
    EXPECT_EQ(rows[1].Kind, "open");
    EXPECT_FALSE(more);

    // One-click unsubscribe, as a mail program posts it.
    const QString unsub = UnsubscribeUrl(svc.UnsubBase(), install, kTok);
    EXPECT_TRUE(svc.RawRequest("POST", unsub.mid(svc.Root().size() - 1).toLatin1(), "List-Unsubscribe=One-Click")
                    .startsWith("HTTP/1.1 200"));
    // Unsubscribes are collected under /u/, apart from the clicks and opens under /t/.
    const QByteArray u = svc.RawRequest("POST", "/u/collect.php", "secret=" + secret.toLatin1() + "&since=0");
    QList<TUnsubRow> unsubRows;
    ASSERT_TRUE(ParseUnsubRows(QString::fromUtf8(u.mid(u.indexOf("\r\n\r\n") + 4)), unsubRows));
    ASSERT_EQ(unsubRows.size(), 1);
    EXPECT_EQ(unsubRows[0].Kind, "one-click");
    EXPECT_EQ(unsubRows[0].Token, kTok);
}
