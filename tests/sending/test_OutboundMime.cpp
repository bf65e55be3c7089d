// Every composed message is read back by Python's standard email package.
#include "sending/OutboundMime.h"

#include "support/TestData.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace qvnt;
using json = nlohmann::json;

namespace {

json ParseBack(const qvnt::test::TTestData &data, const QByteArray &raw)
{
    const QString file = data.WriteFile(QStringLiteral("msg.eml"), raw);
    QProcess py;
    // The source tree comes from the test environment: __FILE__ may be a
    // path relative to the build folder (ccache makes it so).
    const QString script = qEnvironmentVariable("QVNT_SOURCE_DIR") + QStringLiteral("/tests/sending/mime_dump.py");
    py.start(QStringLiteral("/usr/bin/python3"), {script, file});
    EXPECT_TRUE(py.waitForFinished(30000));
    const QByteArray out = py.readAllStandardOutput();
    EXPECT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    return json::parse(out.toStdString());
}

bool SameName(std::string a, std::string b)
{
    for (auto &c : a) c = char(tolower(c));
    for (auto &c : b) c = char(tolower(c));
    return a == b;
}

std::string Header(const json &j, const std::string &name)
{
    for (const auto &h : j["headers"])
        if (SameName(h[0], name)) return h[1];
    return "<absent>";
}

int HeaderCount(const json &j, const std::string &name)
{
    int n = 0;
    for (const auto &h : j["headers"]) n += SameName(h[0], name);
    return n;
}

std::string Sha256(const QByteArray &b)
{
    return QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex().toStdString();
}

} // namespace

TEST(OutboundMime, FullTreeReadsBackPartByPart)
{
    qvnt::test::TTestData data;
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    for (int i = 0; i < 3000; ++i) png.append(char(i * 7));
    const QString pic1 = data.WriteFile(QStringLiteral("pics/logo.png"), png);
    const QString pic2 = data.WriteFile(QStringLiteral("pics/odd;name.jpg"), QByteArray("JPEGDATA"));
    const QString pdf = data.WriteFile(QStringLiteral("Preisliste Übersicht.pdf"), QByteArray("%PDF-1.4 test"));

    TOutboundMessage m;
    m.FromName = QStringLiteral("Müller, Jörg \"JM\"");
    m.FromEmail = QStringLiteral("news@Example.com");
    m.ToAddr = QStringLiteral("anna@example.org");
    m.Subject = QStringLiteral("Grüße aus Köln – a long subject line that has to be folded because it goes on and on and on");
    m.HtmlBody = QStringLiteral("<html><body><p>Hallo Anna, schön!</p><img src=\"cid:IMAGE1\"><img src=\"cid:IMAGE2\">"
                                "<p>%1</p></body></html>")
                     .arg(QString(200, u'x'));
    m.TextBody = QStringLiteral("Hallo Anna, schön!\nZweite Zeile\n");
    m.InlineImages = JoinInlineImages({pic1, pic2});
    m.AttachmentFile = pdf;
    m.Headers = {QStringLiteral("List-Unsubscribe: <https://u.example/u/?i=abc&t=tok>, <mailto:news@example.com?subject=unsubscribe%20tok>"),
                 QStringLiteral("List-Unsubscribe-Post: List-Unsubscribe=One-Click"),
                 QStringLiteral("X-QVR-Campaign: 42")};
    TMimeOptions opt;
    opt.Mailer = QStringLiteral("Quorvant 2.0");
    QByteArray raw;
    QString error;
    ASSERT_TRUE(ComposeMimeMessage(m, opt, raw, error)) << error.toStdString();
    const json j = ParseBack(data, raw);

    EXPECT_TRUE(j["defects"].empty()) << j["defects"].dump();
    EXPECT_FALSE(j["bare_lf"].get<bool>()) << "every line ends with CRLF";
    EXPECT_TRUE(j["long_lines"].empty());
    EXPECT_EQ(Header(j, "Subject"), m.Subject.toStdString());
    EXPECT_NE(QString::fromStdString(j["raw_header"]).indexOf(QStringLiteral("=?utf-8?"), 0, Qt::CaseInsensitive), -1)
        << "encoded words";
    EXPECT_EQ(Header(j, "From"), "\"Müller, Jörg \\\"JM\\\"\" <news@Example.com>");
    EXPECT_EQ(Header(j, "To"), "anna@example.org");
    EXPECT_EQ(Header(j, "X-Mailer"), "Quorvant 2.0");
    EXPECT_EQ(Header(j, "MIME-Version"), "1.0");
    const std::string mid = Header(j, "Message-ID");
    EXPECT_EQ(mid.substr(mid.size() - 13), "@example.com>") << mid;
    EXPECT_NE(Header(j, "Date"), "<absent>");
    // Our headers in their order, campaign last.
    std::vector<std::string> ours;
    for (const auto &h : j["headers"]) {
        const std::string n = h[0];
        if (n.rfind("List-", 0) == 0 || n.rfind("X-QVR", 0) == 0) ours.push_back(n);
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"List-Unsubscribe", "List-Unsubscribe-Post", "X-QVR-Campaign"}));
    EXPECT_EQ(Header(j, "List-Unsubscribe"), m.Headers[0].mid(18).toStdString());
    EXPECT_EQ(Header(j, "X-QVR-Campaign"), "42");

    const json &root = j["root"];
    ASSERT_EQ(root["type"], "multipart/mixed");
    const json &related = root["parts"][0];
    ASSERT_EQ(related["type"], "multipart/related");
    const json &alt = related["parts"][0];
    ASSERT_EQ(alt["type"], "multipart/alternative");
    EXPECT_EQ(alt["parts"][0]["type"], "text/plain");
    EXPECT_EQ(alt["parts"][0]["charset"], "utf-8");
    EXPECT_EQ(alt["parts"][0]["cte"], "quoted-printable");
    EXPECT_EQ(alt["parts"][0]["text"], "Hallo Anna, schön!\r\nZweite Zeile\r\n");
    EXPECT_EQ(alt["parts"][1]["type"], "text/html");
    EXPECT_EQ(alt["parts"][1]["text"], m.HtmlBody.toStdString());
    EXPECT_EQ(related["parts"][1]["cid"], "<IMAGE1>");
    EXPECT_EQ(related["parts"][1]["type"], "image/png");
    EXPECT_EQ(related["parts"][1]["cte"], "base64");
    EXPECT_EQ(related["parts"][1]["sha256"], Sha256(png)) << "picture bytes identical";
    EXPECT_EQ(related["parts"][2]["cid"], "<IMAGE2>");
    EXPECT_EQ(related["parts"][2]["filename"], "odd;name.jpg");
    EXPECT_EQ(root["parts"][1]["disposition"], "attachment");
    EXPECT_EQ(root["parts"][1]["filename"], "Preisliste Übersicht.pdf");
    EXPECT_EQ(root["parts"][1]["type"], "application/pdf");
}

TEST(OutboundMime, ContactDataCannotInjectHeaders)
{
    qvnt::test::TTestData data;
    TOutboundMessage m;
    m.FromName = QStringLiteral("Shop\r\nBcc: victim@example.net");
    m.FromEmail = QStringLiteral("shop@example.com");
    m.ToAddr = QStringLiteral("anna@example.org");
    m.Subject = QStringLiteral("Hello Anna\r\nBcc: all@example.net\r\n\r\nInjected body\x01\x7f");
    m.TextBody = QStringLiteral("plain only");
    m.Headers = {QStringLiteral("X-QVR-Campaign: 7\r\nBcc: x@example.net")};
    QByteArray raw;
    QString error;
    ASSERT_TRUE(ComposeMimeMessage(m, {}, raw, error)) << error.toStdString();
    const json j = ParseBack(data, raw);
    EXPECT_EQ(HeaderCount(j, "Bcc"), 0) << j["raw_header"].get<std::string>();
    EXPECT_EQ(Header(j, "Subject"), "Hello Anna Bcc: all@example.net Injected body");
    EXPECT_EQ(j["root"]["type"], "text/plain");
    EXPECT_EQ(j["root"]["text"], "plain only\r\n");
    EXPECT_TRUE(j["defects"].empty());

    for (const char *bad : {"anna@example.org\r\nRCPT TO:<x@y>", "<anna@example.org>", "a b@example.org", "", "nobody"}) {
        m.ToAddr = QString::fromUtf8(bad);
        EXPECT_FALSE(ComposeMimeMessage(m, {}, raw, error)) << bad;
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(OutboundMime, SenderFallbackAndUnreadablePicture)
{
    qvnt::test::TTestData data;
    TOutboundMessage m;
    m.ToAddr = QStringLiteral("anna@example.org");
    m.Subject = QStringLiteral("Hi");
    m.HtmlBody = QStringLiteral("<p>x</p>");
    m.TextBody = QStringLiteral("x");
    TMimeOptions opt;
    opt.FallbackFrom = QStringLiteral("user@relay.example.net");
    QByteArray raw;
    QString error;
    ASSERT_TRUE(ComposeMimeMessage(m, opt, raw, error));
    const json j = ParseBack(data, raw);
    EXPECT_EQ(Header(j, "From"), "user@relay.example.net");
    EXPECT_EQ(j["root"]["type"], "multipart/alternative") << "no pictures: no related part";

    m.InlineImages = data.Path(QStringLiteral("missing.png"));
    EXPECT_FALSE(ComposeMimeMessage(m, opt, raw, error));
    EXPECT_TRUE(error.contains(QStringLiteral("missing.png"))) << error.toStdString();
}
