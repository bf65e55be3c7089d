/*
 * Checks the unsubscribe side, from making tokens and secrets to reading requests that come back
 * by mail or from the service. Tokens go out in service addresses and mail headers, and come back
 * either in the Subject of a mail or as rows of a JSON answer. The tests need no server and share
 * only the sample token, so they can run in any order.
 */
#include "content/Unsubscribe.h"

#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {
const QString kTok = "AbCdEfGhIjKlMnOpQr_-09"; // 22 characters
} // namespace

TEST(Unsubscribe, TokensAndSecretsComeFromTheRandomSource) {
    const QRegularExpression tokenRx("^[A-Za-z0-9_-]{22}$");
    QSet<QString> seen;
    for (int i = 0; i < 1000; ++i) {
        const QString t = NewUnsubToken();
        // ASSERT ends the test at the first malformed token, so the count below is reached only
        // with 1000 well-formed ones.
        ASSERT_TRUE(tokenRx.match(t).hasMatch()) << t.toStdString();
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 1000);
    const QString s = NewUnsubSecret();
    // 64 lower-case hex digits stand for 32 bytes.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(s).hasMatch()) << s.toStdString();
    EXPECT_NE(s, NewUnsubSecret());
    // These three bytes split into the six-bit values 62, 63, 62, 63, which plain base64 writes as
    // "+/+/". The URL form uses "-" and "_", and the next check shows that it drops the "="
    // padding.
    EXPECT_EQ(Base64UrlEncode(QByteArray("\xfb\xff\xbf", 3)), "-_-_");
    EXPECT_EQ(Base64UrlEncode("ab"), "YWI");
}

TEST(Unsubscribe, ServiceUrlsAndHeaders) {
    EXPECT_EQ(NormalizeServiceUrl(" https://u.example/u// "), "https://u.example/u/");
    EXPECT_EQ(NormalizeServiceUrl("https://u.example/u"), "https://u.example/u/");
    // A blank setting stays empty instead of turning into "/".
    EXPECT_EQ(NormalizeServiceUrl("  "), "");
    EXPECT_EQ(UnsubscribeUrl("", "id", kTok), "?i=id&t=" + kTok);
    EXPECT_EQ(UnsubscribeUrl("https://u.example/u", "id", kTok), "https://u.example/u/?i=id&t=" + kTok);

    // The mailto subject carries the word and the token, the form that UnsubTokenFromMail looks
    // for. The address is trimmed first.
    EXPECT_EQ(ListUnsubscribeHeaders("https://u.example/u/", "id", kTok, "  news@ex.com "),
              QStringList({"List-Unsubscribe: <https://u.example/u/?i=id&t=" + kTok +
                               ">, <mailto:news@ex.com?subject=unsubscribe%20" + kTok + ">",
                           "List-Unsubscribe-Post: List-Unsubscribe=One-Click"}));
    // A blank address drops only the mailto part; the one-click header stays.
    EXPECT_EQ(ListUnsubscribeHeaders("https://u.example/u/", "id", kTok, " "),
              QStringList({"List-Unsubscribe: <https://u.example/u/?i=id&t=" + kTok + ">",
                           "List-Unsubscribe-Post: List-Unsubscribe=One-Click"}));
}

// Over https any host will do, in either case of the scheme. Plain http passes only for localhost,
// 127.x.x.x and ::1, and the whole host must match: "localhost.evil.com" and "127.0.0.1.evil.com"
// only begin like local names. Other schemes, or none, are refused.
TEST(Unsubscribe, TheSecretTravelsOnlyOverHttpsOrToThisComputer) {
    struct Case {
        const char *url;
        bool safe;
    } cases[] = {
        {"https://t.example/t/", true},   {"HTTPS://t.example", true},       {"http://t.example/t/", false},
        {"http://127.0.0.1:8080/", true}, {"http://127.5.5.5/", true},       {"http://[::1]:99/t/", true},
        {"http://localhost:5/", true},    {"http://localhost.evil.com/", false}, {"http://10.0.0.1/", false},
        {"ftp://t.example/", false},      {"", false},                       {"t.example/t/", false},
        {"http://127.0.0.1.evil.com/", false},
    };
    for (const Case &c : cases) EXPECT_EQ(IsSafeServiceUrl(c.url), c.safe) << c.url;
}

TEST(Unsubscribe, TokenIsFoundInTheSubjectOfARequestMail) {
    // An empty token means that none was found. Blanks, tabs, a colon or "%20" may stand between
    // the word and the token, but the word must stand alone, so "nounsubscribe" does not count. A
    // line that starts with a blank or tab continues the Subject, while "X:" begins another header
    // and its token is ignored.
    struct Case {
        QString mail, token;
    } cases[] = {
        {"From: a@b\r\nSubject: unsubscribe " + kTok + "\r\n\r\nbody", kTok},
        {"Subject: UNSUBSCRIBE%20" + kTok, kTok},
        {"Subject: Unsubscribe:" + kTok + "\r\n", kTok},
        {"Subject: Re: unsubscribe \t " + kTok + " please", kTok},
        // A 23-character run is not a token.
        {"Subject: unsubscribe " + kTok + "x", ""},
        // The Subject line decides: a token in the body does not count then.
        {"Subject: hello\r\n\r\nunsubscribe " + kTok, ""},
        // Without a Subject line the whole text is searched.
        {"From: a@b\r\n\r\nunsubscribe " + kTok, kTok},
        // Folded by the mail program.
        {"Subject: unsubscribe\r\n " + kTok + "\r\nTo: x@y\r\n", kTok},
        {"Subject: please\r\n\tunsubscribe " + kTok + "\r\n", kTok},
        // RFC 2047 words, where "_" stands for the blank.
        {"Subject: =?UTF-8?Q?unsubscribe_" + QString(kTok).replace("_", "=5F") + "?=\r\n", kTok},
        {"Subject: =?utf-8?B?" + QString::fromLatin1(("unsubscribe " + kTok).toUtf8().toBase64()) + "?=", kTok},
        {"Subject: =?ISO-8859-1?Q?D=E9sabonner?= unsubscribe " + kTok, kTok},
        {"Subject: unsubscribe\r\nX: " + kTok + "\r\n", ""},
        {"Subject: nounsubscribe " + kTok, ""},
        {"", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(UnsubTokenFromMail(c.mail), c.token) << c.mail.toStdString();
}

TEST(Unsubscribe, CollectionRowsAreReadWithoutEverThrowing) {
    QList<TUnsubRow> rows;
    ASSERT_TRUE(ParseUnsubRows(R"({"rows":[
        {"id":17,"at":"2024-05-01 10:00:00","kind":"one-click","token":")" + kTok + R"("},
        {"id":0,"token":"x"}, {"id":5,"token":""}, {"id":"18","token":"y"}, {"id":-3,"token":"z"},
        {"id":9999999999,"token":"w"}, 42, null, [],
        {"id":19,"token":"t19"}]})",
                               rows));
    // Only ids 17 and 19 remain. An id must be a positive JSON number that fits, so 0, -3, the
    // text "18" and 9999999999 fail, and entries that are not objects are skipped without losing
    // the rows after them.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].Id, 17);
    EXPECT_EQ(rows[0].At, "2024-05-01 10:00:00");
    EXPECT_EQ(rows[0].Kind, "one-click");
    EXPECT_EQ(rows[0].Token, kTok);
    EXPECT_EQ(rows[1].Id, 19);
    EXPECT_EQ(rows[1].Kind, "");

    for (const char *bad : {"", "not json", "[1,2]", "{\"rows\":{}}", "{\"more\":true}", "{\"rows\":[", "\"rows\""}) {
        // The list is filled before each call to show that a refused answer also clears it,
        // leaving no old rows to be taken for new ones.
        rows = {TUnsubRow{1, "", "", "t"}};
        EXPECT_FALSE(ParseUnsubRows(bad, rows)) << bad;
        EXPECT_TRUE(rows.isEmpty());
    }
    // An empty "rows" array is a valid answer, unlike a missing one.
    EXPECT_TRUE(ParseUnsubRows("{\"rows\":[]}", rows));

    QList<TServiceRow> all;
    bool more = false;
    ASSERT_TRUE(ParseServiceRows(R"({"rows":[{"id":3,"token":"t","n":4,"kind":"click"}],"more":true})", all, more));
    EXPECT_TRUE(more);
    EXPECT_EQ(all[0].LinkNo, 4);
    // Only a JSON true counts as more. The flag is still true from the call before, so this also
    // shows that it is reset.
    ASSERT_TRUE(ParseServiceRows(R"({"rows":[],"more":"yes"})", all, more));
    EXPECT_FALSE(more);
}

// Known kinds match in any case; an unknown kind is shown as it came.
TEST(Unsubscribe, KindCaptions) {
    EXPECT_EQ(UnsubKindCaption("One-Click"), "One-click unsubscribe");
    EXPECT_EQ(UnsubKindCaption("link"), "Unsubscribe link");
    EXPECT_EQ(UnsubKindCaption("MAILTO"), "Unsubscribe email");
    EXPECT_EQ(UnsubKindCaption("Web Form"), "Web Form");
}
