// Every composed message is read back by Python's standard email package.
#include "sending/OutboundMime.h"

#include "sending/TransportSMTPSession.h"
#include "support/TestData.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <functional>
#include <gmime/gmime.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace qvnt;
using json = nlohmann::json;

namespace {

// Writes the raw message to a file, lets the Python script take it apart and returns its JSON. The
// checks in here only record a failure and go on, so when the script prints nothing it is
// json::parse that throws.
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

// Header names are compared without regard to case, as mail allows. The tests ask for "Message-ID"
// while the message spells it "Message-Id". Both arguments are copies, so they can be lowered in
// place.
bool SameName(std::string a, std::string b)
{
    for (auto &c : a) c = char(tolower(c));
    for (auto &c : b) c = char(tolower(c));
    return a == b;
}

// Returns the first match. The marker text keeps a missing header apart from one that is there
// with an empty value.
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

// Binary parts are compared by digest, so their bytes never have to pass through the JSON text.
std::string Sha256(const QByteArray &b)
{
    return QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex().toStdString();
}

} // namespace

TEST(OutboundMime, FullTreeReadsBackPartByPart)
{
    qvnt::test::TTestData data;
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    // The conversion to char keeps the low byte, and since 7 is odd the sequence runs through all
    // 256 values before it repeats. At 3000 bytes the base64 text also needs many lines.
    for (int i = 0; i < 3000; ++i) png.append(char(i * 7));
    const QString pic1 = data.WriteFile(QStringLiteral("pics/logo.png"), png);
    // A semicolon separates header parameters, so this name survives only if it is written quoted
    // or encoded.
    const QString pic2 = data.WriteFile(QStringLiteral("pics/odd;name.jpg"), QByteArray("JPEGDATA"));
    const QString pdf = data.WriteFile(QStringLiteral("Preisliste Übersicht.pdf"), QByteArray("%PDF-1.4 test"));

    TOutboundMessage m;
    // The comma would split the sender into two addresses unless the name is quoted, and the inner
    // quotes need a backslash each.
    m.FromName = QStringLiteral("Müller, Jörg \"JM\"");
    // The capital letter must stay in the From header, while the domain of the Message-ID is
    // expected in lower case.
    m.FromEmail = QStringLiteral("news@Example.com");
    m.ToAddr = QStringLiteral("anna@example.org");
    m.Subject = QStringLiteral("Grüße aus Köln – a long subject line that has to be folded because it goes on and on and on");
    // The two cid references must match the ids given by position in the picture list. The run of
    // 200 characters forces soft line breaks in the encoded body.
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
    // The body text above has plain LF line ends, so this also shows that they were converted.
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
    // The last 13 characters are "@example.com>": one for the @, eleven for the domain and one for
    // the bracket. What stands before them changes with every message.
    EXPECT_EQ(mid.substr(mid.size() - 13), "@example.com>") << mid;
    EXPECT_NE(Header(j, "Date"), "<absent>");
    // Our headers in their order, campaign last.
    std::vector<std::string> ours;
    // The parser's list keeps the order of the message, so picking out our names by prefix also
    // checks their order. A prefix matches when rfind, searching from position 0, returns 0.
    for (const auto &h : j["headers"]) {
        const std::string n = h[0];
        if (n.rfind("List-", 0) == 0 || n.rfind("X-QVR", 0) == 0) ours.push_back(n);
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"List-Unsubscribe", "List-Unsubscribe-Post", "X-QVR-Campaign"}));
    // "List-Unsubscribe: " is 18 characters long, so the rest of the line is the bare value.
    EXPECT_EQ(Header(j, "List-Unsubscribe"), m.Headers[0].mid(18).toStdString());
    EXPECT_EQ(Header(j, "X-QVR-Campaign"), "42");

    // The expected nesting is mixed, holding related and the attachment; related, holding
    // alternative and the pictures; alternative, holding plain text and HTML. The checks that end
    // the test guard each level before it is indexed.
    const json &root = j["root"];
    ASSERT_EQ(root["type"], "multipart/mixed");
    const json &related = root["parts"][0];
    ASSERT_EQ(related["type"], "multipart/related");
    const json &alt = related["parts"][0];
    ASSERT_EQ(alt["type"], "multipart/alternative");
    EXPECT_EQ(alt["parts"][0]["type"], "text/plain");
    EXPECT_EQ(alt["parts"][0]["charset"], "utf-8");
    EXPECT_EQ(alt["parts"][0]["cte"], "quoted-printable");
    // The plain text comes back with CRLF where the input had LF. The HTML in the next check has
    // no line end, so it must be equal as it stands.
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
    // The line breaks would end the header and start a new one, or even the body. Each run of them
    // must shrink to one blank, and the two control characters at the end must disappear.
    m.Subject = QStringLiteral("Hello Anna\r\nBcc: all@example.net\r\n\r\nInjected body\x01\x7f");
    m.TextBody = QStringLiteral("plain only");
    // The ready-made header lines hold the same trap: the break after the 7 must not open a second
    // header.
    m.Headers = {QStringLiteral("X-QVR-Campaign: 7\r\nBcc: x@example.net")};
    QByteArray raw;
    QString error;
    ASSERT_TRUE(ComposeMimeMessage(m, {}, raw, error)) << error.toStdString();
    const json j = ParseBack(data, raw);
    EXPECT_EQ(HeaderCount(j, "Bcc"), 0) << j["raw_header"].get<std::string>();
    EXPECT_EQ(Header(j, "Subject"), "Hello Anna Bcc: all@example.net Injected body");
    // Without HTML, pictures or an attachment the text part is the message itself, with no
    // multipart around it. Its missing last line end is added, which gives the CRLF in the next
    // check.
    EXPECT_EQ(j["root"]["type"], "text/plain");
    EXPECT_EQ(j["root"]["text"], "plain only\r\n");
    EXPECT_TRUE(j["defects"].empty());

    // A bad recipient is refused, not repaired: cleaning it could send the mail to another
    // address. The list has a line break, angle brackets, a blank, an empty address and one
    // without an @.
    for (const char *bad : {"anna@example.org\r\nRCPT TO:<x@y>", "<anna@example.org>", "a b@example.org", "", "nobody"}) {
        m.ToAddr = QString::fromUtf8(bad);
        EXPECT_FALSE(ComposeMimeMessage(m, {}, raw, error)) << bad;
        EXPECT_FALSE(error.isEmpty());
    }
}

// Receivers read List-Unsubscribe as <URL> lists: a long one folded by the
// general header writer came out as encoded words, and one-click
// unsubscribe went unseen by them.
TEST(OutboundMime, ListUnsubscribeStaysReadableWhenLong)
{
    TOutboundMessage m;
    m.FromEmail = QStringLiteral("shop@example.com");
    m.ToAddr = QStringLiteral("anna@example.org");
    m.Subject = QStringLiteral("Hi");
    m.TextBody = QStringLiteral("plain");
    const QString url = QStringLiteral("<https://unsubscribe.shop-example.com/u/?i=0123456789abcdef0123456789abcdef&t=Sg7YnpSANNqXCW3IKiJFUg>");
    const QString value = url + QStringLiteral(", <mailto:shop@example.com?subject=unsubscribe%20Sg7YnpSANNqXCW3IKiJFUg>");
    m.Headers = {QStringLiteral("List-Unsubscribe: ") + value, QStringLiteral("List-Unsubscribe-Post: List-Unsubscribe=One-Click")};
    QByteArray raw;
    QString error;
    ASSERT_TRUE(ComposeMimeMessage(m, {}, raw, error)) << error.toStdString();
    // The cut drops the CRLF of the last header line. A search below that ends in CRLF therefore
    // matches only a line with another header after it.
    const QByteArray head = raw.left(raw.indexOf("\r\n\r\n"));
    // An encoded word begins with "=?", so no header in this message may have been encoded; all
    // its values are plain ASCII.
    EXPECT_FALSE(head.contains("=?")) << head.constData();
    // The only fold falls after the comma between the two addresses, and the next line begins with
    // a blank. A break inside an address would damage it for readers that do not join the lines.
    EXPECT_TRUE(head.contains("\r\nList-Unsubscribe: " + url.toUtf8() + ",\r\n <mailto:")) << head.constData();
    // 998 is the longest line that mail allows without its CRLF. Splitting at LF leaves the CR on
    // the line, so this is stricter by one byte.
    for (const QByteArray &line : head.split('\n')) EXPECT_LE(line.size(), 998);
    // Joining a CRLF and its blank to one blank undoes the folding, and the full value must then
    // come back character by character.
    QByteArray unfolded = head;
    unfolded.replace("\r\n ", " ");
    EXPECT_TRUE(unfolded.contains("List-Unsubscribe: " + value.toUtf8() + "\r\n"));
    EXPECT_TRUE(head.contains("\r\nList-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n"));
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
    // The message has no sender of its own, so the fallback address must fill the From header.
    // With no name it stands there without angle brackets.
    opt.FallbackFrom = QStringLiteral("user@relay.example.net");
    QByteArray raw;
    QString error;
    ASSERT_TRUE(ComposeMimeMessage(m, opt, raw, error));
    const json j = ParseBack(data, raw);
    EXPECT_EQ(Header(j, "From"), "user@relay.example.net");
    EXPECT_EQ(j["root"]["type"], "multipart/alternative") << "no pictures: no related part";

    // A picture that cannot be read fails the whole message instead of leaving a broken image in
    // it, and the error names the file so that the user can find it.
    m.InlineImages = data.Path(QStringLiteral("missing.png"));
    EXPECT_FALSE(ComposeMimeMessage(m, opt, raw, error));
    EXPECT_TRUE(error.contains(QStringLiteral("missing.png"))) << error.toStdString();
}

// --- the composer against GMime's own encoder and tree writer -------------
//
// The text bodies are encoded by our own writer; GMime's quoted-printable
// encoder and its multipart writer are the reference it must agree with.

namespace {

// The old path: bare CR and CR LF to LF, GMime's encoder, LF to CR LF.
QByteArray GMimeQuotedPrintable(const QByteArray &utf8)
{
    g_mime_init();
    QByteArray lf = utf8;
    // The pairs must go first. The other way round the CR of a CRLF would turn into a second LF
    // and each line end would become two.
    lf.replace("\r\n", "\n").replace('\r', '\n');
    // An encoded byte takes three characters and a soft break adds two more per line of about 75,
    // so four times the input is enough. The extra 16 cover very short input.
    QByteArray enc(lf.size() * 4 + 16, Qt::Uninitialized);
    // GMime's quoted-printable encoder starts from -1, not 0. The closing call also writes out
    // what the encoder was holding back at the end of the text.
    int state = -1;
    guint32 save = 0;
    const size_t n = g_mime_encoding_quoted_encode_close(reinterpret_cast<const unsigned char *>(lf.constData()),
                                                         size_t(lf.size()), reinterpret_cast<unsigned char *>(enc.data()),
                                                         &state, &save);
    enc.resize(qsizetype(n));
    return enc.replace("\n", "\r\n");
}

// Turns quoted-printable text back into bytes, so that two encodings that differ can still be
// compared by what they mean. Decoded text is not longer than its encoding, so the buffer is large
// enough.
QByteArray GMimeDecode(const QByteArray &qp)
{
    QByteArray lf = qp;
    lf.replace("\r\n", "\n");
    QByteArray out(lf.size() + 16, Qt::Uninitialized);
    int state = 0;
    guint32 save = 0;
    const size_t n = g_mime_encoding_quoted_decode_step(reinterpret_cast<const unsigned char *>(lf.constData()),
                                                        size_t(lf.size()), reinterpret_cast<unsigned char *>(out.data()),
                                                        &state, &save);
    out.resize(qsizetype(n));
    return out;
}

// RFC 2045: lines of at most 76 characters, no blank before a line end,
// printable ASCII only.
std::string QpRuleBroken(const QByteArray &qp)
{
    // Returns the first broken rule in words, or an empty string when all hold. Splitting at LF
    // leaves the CR on each line, so one is taken off before the length and the blanks are
    // checked.
    for (const QByteArray &line : qp.split('\n')) {
        QByteArray l = line;
        if (l.endsWith('\r')) l.chop(1);
        if (l.size() > 76) return "line of " + std::to_string(l.size());
        if (l.endsWith(' ') || l.endsWith('\t')) return "blank at the line end";
        // Bytes from 128 up fail whether char is signed or not: signed they are below 32, unsigned
        // they are above 126. The cast gives the true byte value for the message.
        for (char c : l)
            if ((c < 32 && c != '\t') || c > 126) return "byte " + std::to_string(int(uchar(c)));
    }
    // Each proper CR belongs to a CRLF pair, so the two counts are equal unless a CR stands alone.
    if (qp.contains('\r') && qp.count('\r') != qp.count("\r\n")) return "bare CR";
    return {};
}

QByteArray Qp(const QByteArray &in, bool dotStuff = false, qsizetype *lines = nullptr)
{
    // The output starts with six characters that must survive, which shows that the function
    // appends and does not overwrite. They do not end a line, yet a leading dot must still be
    // stuffed: the start of the input counts as a line start.
    QByteArray out("prefix");
    const qsizetype n = AppendQuotedPrintable(out, in, dotStuff);
    if (lines) *lines = n;
    return out.mid(6);
}

// Compares one input in every way that matters; returns what differs.
std::string CheckQp(const QByteArray &in)
{
    // Starts at a value no count can have, so a number that was never set would be noticed.
    qsizetype lines = -1;
    const QByteArray ours = Qp(in, false, &lines);
    const QByteArray ref = GMimeQuotedPrintable(in);
    // Our output has to keep the rules in every case. Only GMime's may break them, and then the
    // bytes may differ but must still decode to the same text.
    if (const std::string broken = QpRuleBroken(ours); !broken.empty()) return "ours breaks the rules: " + broken;
    if (lines != ours.count('\n')) return "line count";
    // GMime lets a line reach 77 or 78 characters when a blank before the
    // line end or at the end of the text is encoded: only there may we differ.
    if (ours != ref && QpRuleBroken(ref).empty()) return "differs from GMime: " + ours.toStdString() + " | " + ref.toStdString();
    if (GMimeDecode(ours) != GMimeDecode(ref)) return "decodes differently";
    // DotStuff also ends an unended last line; the body writer leaves that
    // to what follows the body.
    int stuffedLines = 0;
    // Stuffing while encoding must give the same bytes as encoding first and stuffing afterwards,
    // so the separate function serves as the reference.
    QByteArray stuffed = DotStuff(ours, stuffedLines);
    // Takes off the CRLF that DotStuff added to an open last line. Empty output and output that
    // already ends a line have nothing to take off.
    if (!ours.isEmpty() && !ours.endsWith('\n')) stuffed.chop(2);
    if (Qp(in, true) != stuffed) return "dot-stuffing differs";
    return {};
}

} // namespace

TEST(OutboundMimeQp, AgreesWithGMimeOnTrickyText)
{
    // These lengths lie around the edge: 76 characters fit on a line that ends there, but a line
    // that goes on has room for 75 and the "=" of the soft break.
    const QByteArray a74(74, 'a'), a75(75, 'a'), a76(76, 'a');
    const QByteArray cases[] = {
        "",
        "\n",
        "plain line",
        QByteArray(300, 'x'),
        a75 + "\n" + a76 + "\n" + QByteArray(77, 'b') + "\n" + QByteArray(151, 'c'),
        a74 + " \n" + a74 + " ",          // blank before a line end / at the end at column 74
        QByteArray(73, 'a') + " \nx",    // ... at 73: a full 76-character line
        QByteArray(72, 'a') + " ",       // a last blank that still fits
        "tab\t\nblank \r\nboth \t\rend ",
        a75 + " x",
        a74 + " x" + a74 + "\t" + "=",
        ".dot\n..two\n.\nx\n.",
        a75 + ".after soft break",
        QByteArray(150, '.'),
        "From the start\nFrom here\n>From quoted",
        "a\r\nb\nc\rd\r\r\ne\n\rf\r",
        "= signs == =3D ==\n=",
        QStringLiteral("Grüße aus Köln – schön, 😀 Ünïcödé").toUtf8(),
        QByteArray(71, 'a') + QStringLiteral("ü").toUtf8() + QStringLiteral("ü").toUtf8(),
        QByteArray(72, 'a') + QStringLiteral("ü").toUtf8(),
        QByteArray(73, 'a') + "=" + QByteArray(80, '='),
        QByteArray("ctl \x01\x7f\x00 nul", 11),
        QByteArray("\xff\xfe\x80", 3),
        "<p style=\"font-family:Arial\">Tip</p>\n<a href=\"https://x.test/?a=1&b=2\">x</a>",
    };
    // The text in a failure message is the input, while the returned string says which of the
    // comparisons failed.
    for (const QByteArray &in : cases) EXPECT_EQ(CheckQp(in), "") << in.toStdString();

    // Every byte value in the middle of a line, before a line end, at the end.
    for (int c = 0; c < 256; ++c) {
        // Built with an explicit length, so that the zero byte is a real character too and not an
        // empty string.
        const QByteArray b(1, char(c));
        // The three places matter because the encoding of a byte can depend on what follows it: a
        // blank may stay in the middle of a line but must be encoded before a line end or at the
        // end.
        for (const QByteArray &in : {b + "x", "x" + b + "\n", "x" + b}) EXPECT_EQ(CheckQp(in), "") << c;
    }
}

TEST(OutboundMimeQp, AgreesWithGMimeOnRandomText)
{
    // Short alphabets make the column edges, blanks and dots meet often.
    const char alphabet[] = {'a', ' ', '\t', '\r', '\n', '.', '=', char(0xC3), char(0xA9), 'F'};
    // The fixed seed gives the same texts on every run, so the round named in a failure can be
    // repeated.
    QRandomGenerator random(20261226);
    for (int round = 0; round < 3000; ++round) {
        QByteArray in;
        const int n = int(random.bounded(400));
        // Of the 20 equally likely numbers, 0 to 10 give an "a" and 11 to 19 pick entries 1 to 9
        // of the alphabet. The two high bytes come singly as well, so broken UTF-8 is tried too.
        for (int i = 0; i < n; ++i) {
            // Mostly letters, so that lines get long enough to be folded.
            const quint32 r = random.bounded(20);
            in += r < 11 ? 'a' : alphabet[r - 10];
        }
        const std::string problem = CheckQp(in);
        // Ends the test at the first difference, since later rounds would mostly repeat it.
        ASSERT_EQ(problem, "") << "round " << round << ": " << in.toStdString();
    }
}

namespace {

// The whole message as GMime's tree writer made it before our own writer.
QByteArray GMimeCompose(const TOutboundMessage &msg, const TMimeOptions &options)
{
    // Builds the reference from the inside out: body parts, then the multiparts around them, then
    // the headers, and last the whole as bytes. It uses the same helpers as the composer for
    // cleaning, sender and file types, so the comparison is about the writing and not about those
    // helpers.
    g_mime_init();
    auto textPart = [](const char *subtype, const QString &text) {
        GMimeTextPart *part = g_mime_text_part_new_with_subtype(subtype);
        QString t = text;
        // CRLF is replaced before the single CR, as otherwise one line end would become two. The
        // line ends are made CRLF again when the message is written.
        t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        t.replace(u'\r', u'\n');
        const QByteArray bytes = t.toUtf8();
        // The memory stream takes a copy of the buffer, so the local bytes may go when the lambda
        // returns.
        GMimeStream *stream = g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size()));
        GMimeDataWrapper *wrapper = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
        g_mime_part_set_content(GMIME_PART(part), wrapper);
        g_mime_part_set_content_encoding(GMIME_PART(part), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
        // The part holds its own references to the wrapper and the wrapper to the stream. Dropping
        // ours here leaves the part as the only owner.
        g_object_unref(wrapper);
        g_object_unref(stream);
        g_mime_text_part_set_charset(part, "utf-8");
        return GMIME_OBJECT(part);
    };
    auto filePart = [](const QString &path, const char *disposition, const QString &cid) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        const QByteArray bytes = f.readAll();
        const QByteArray type = MimeTypeForFile(path).toUtf8();
        // GMime wants the two halves apart: "image/png" becomes "image" and "png".
        const qsizetype slash = type.indexOf('/');
        GMimePart *part = g_mime_part_new_with_type(type.left(slash).constData(), type.mid(slash + 1).constData());
        GMimeStream *stream = g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size()));
        GMimeDataWrapper *wrapper = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
        g_mime_part_set_content(part, wrapper);
        g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
        g_object_unref(wrapper);
        g_object_unref(stream);
        g_mime_object_set_disposition(GMIME_OBJECT(part), disposition);
        g_mime_part_set_filename(part, QFileInfo(path).fileName().toUtf8().constData());
        // Only pictures are passed an id, because the HTML points to them by it. Attachments come
        // with an empty one and get no such header.
        if (!cid.isEmpty()) g_mime_part_set_content_id(part, cid.toUtf8().constData());
        return GMIME_OBJECT(part);
    };
    // Takes over the parts it is given: adding makes the multipart hold its own reference, and
    // ours is dropped. The caller must not release them again.
    auto multipart = [](const char *subtype, std::initializer_list<GMimeObject *> parts) {
        GMimeMultipart *mp = g_mime_multipart_new_with_subtype(subtype);
        for (GMimeObject *p : parts) {
            g_mime_multipart_add(mp, p);
            g_object_unref(p);
        }
        return mp;
    };
    GMimeObject *body = nullptr;
    if (msg.HtmlBody.isEmpty()) {
        body = textPart("plain", msg.TextBody);
    } else {
        // Plain text comes first and HTML second, because mail programs prefer the last
        // alternative that they can show.
        body = GMIME_OBJECT(multipart("alternative", {textPart("plain", msg.TextBody), textPart("html", msg.HtmlBody)}));
        // Pictures are looked at only when there is HTML to show them, so a text message with
        // pictures goes out without them.
        const QStringList pictures = SplitInlineImages(msg.InlineImages);
        if (!pictures.isEmpty()) {
            GMimeMultipart *related = multipart("related", {body});
            for (int i = 0; i < pictures.size(); ++i) {
                // The ids count from 1, so the first picture is IMAGE1, as the HTML names it.
                GMimeObject *pic = filePart(pictures[i], "inline", QStringLiteral("IMAGE%1").arg(i + 1));
                g_mime_multipart_add(related, pic);
                // This part was added outside the multipart lambda, so its reference has to be
                // dropped here.
                g_object_unref(pic);
            }
            body = GMIME_OBJECT(related);
        }
    }
    if (!msg.AttachmentFile.trimmed().isEmpty())
        body = GMIME_OBJECT(multipart("mixed", {body, filePart(msg.AttachmentFile.trimmed(), "attachment", {})}));

    GMimeMessage *message = g_mime_message_new(TRUE);
    g_mime_message_set_mime_part(message, body);
    // The message now holds the body, so our own reference is no longer needed.
    g_object_unref(body);
    const QString from = EnvelopeSender(msg, options);
    InternetAddress *fromAddr = internet_address_mailbox_new(CleanHeaderText(msg.FromName).trimmed().toUtf8().constData(),
                                                             from.toUtf8().constData());
    internet_address_set_charset(fromAddr, "utf-8");
    internet_address_list_add(g_mime_message_get_from(message), fromAddr);
    g_object_unref(fromAddr);
    // With no display name the address is written bare, without angle brackets.
    InternetAddress *toAddr = internet_address_mailbox_new(nullptr, msg.ToAddr.trimmed().toUtf8().constData());
    internet_address_list_add(g_mime_message_get_to(message), toAddr);
    g_object_unref(toAddr);
    g_mime_message_set_subject(message, CleanHeaderText(msg.Subject).toUtf8().constData(), "utf-8");
    GDateTime *now = g_date_time_new_now_local();
    g_mime_message_set_date(message, now);
    g_date_time_unref(now);
    QString domain = options.MessageIdDomain.isEmpty() ? QStringLiteral("x.test") : options.MessageIdDomain;
    g_mime_message_set_message_id(message, QStringLiteral("id.1@%1").arg(domain).toUtf8().constData());
    if (!options.Mailer.isEmpty())
        g_mime_object_set_header(GMIME_OBJECT(message), "X-Mailer", CleanHeaderText(options.Mailer).toUtf8().constData(),
                                 nullptr);
    for (const QString &line : msg.Headers) {
        const qsizetype colon = line.indexOf(u':');
        // Skips a line without a colon, where indexOf gives -1, and one that starts with a colon
        // and so has no name.
        if (colon <= 0) continue;
        const QString name = line.left(colon).trimmed();
        bool nameOk = !name.isEmpty();
        // A header name may hold only the characters 33 to 126 without the colon. "bad name: x"
        // fails by its blank and the line is left out, while "X-Empty:" has a valid name and stays
        // with an empty value.
        for (QChar c : name)
            if (c.unicode() <= 32 || c.unicode() >= 127 || c == u':') nameOk = false;
        if (!nameOk) continue;
        g_mime_object_append_header(GMIME_OBJECT(message), name.toUtf8().constData(),
                                    CleanHeaderText(line.mid(colon + 1)).trimmed().toUtf8().constData(), nullptr);
    }
    // The line end is set on a copy, since the default options are shared by everything in the
    // process that uses GMime.
    GMimeFormatOptions *format = g_mime_format_options_clone(g_mime_format_options_get_default());
    g_mime_format_options_set_newline_format(format, GMIME_NEWLINE_FORMAT_DOS);
    GMimeStream *stream = g_mime_stream_mem_new();
    g_mime_object_write_to_stream(GMIME_OBJECT(message), format, stream);
    g_mime_format_options_free(format);
    // The array belongs to the stream, so its bytes are copied into the result before the stream
    // is released.
    GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    const QByteArray out(reinterpret_cast<const char *>(bytes->data), qsizetype(bytes->len));
    g_object_unref(stream);
    g_object_unref(message);
    return out;
}

// Boundaries, Date and Message-ID are made fresh for every message: they are
// replaced by placeholders (the Message-ID keeping its domain).
QByteArray Normalised(QByteArray m)
{
    // Makes two messages comparable that were built at different moments. Anything that still
    // differs afterwards is a real difference.
    static const QRegularExpression boundary(QStringLiteral("boundary=\"([^\"]+)\""));
    // Latin-1 maps each byte to one character and back, so the bytes pass through the regular
    // expressions unchanged.
    const QString text = QString::fromLatin1(m);
    int i = 0;
    // The search runs over the untouched text while the replacing is done in the array. Boundaries
    // are numbered in the order they are declared, and every later use of one gets the same
    // number, so the nesting stays comparable.
    for (auto it = boundary.globalMatch(text); it.hasNext();)
        m.replace(it.next().captured(1).toLatin1(), "BOUNDARY" + QByteArray::number(i++));
    QString t = QString::fromLatin1(m);
    t.replace(QRegularExpression(QStringLiteral("\r\nDate: [A-Z][a-z]{2}, \\d{1,2} [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}\r\n")),
              QStringLiteral("\r\nDate: D\r\n"));
    // The pattern above needs a line end before the header. This one catches a Date on the very
    // first line of the message.
    t.replace(QRegularExpression(QStringLiteral("^Date: [A-Z][a-z]{2}, \\d{1,2} [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}\r\n")),
              QStringLiteral("Date: D\r\n"));
    // Stops at the @, so a wrong domain still shows up as a difference.
    t.replace(QRegularExpression(QStringLiteral("Message-Id: <[^@>]+@")), QStringLiteral("Message-Id: <ID@"));
    return t.toLatin1();
}

} // namespace

TEST(OutboundMimeComposer, WritesWhatGMimeWroteForEveryShape)
{
    qvnt::test::TTestData data;
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    for (int i = 0; i < 5000; ++i) png.append(char(i * 13));
    const QString pic1 = data.WriteFile(QStringLiteral("pics/logo.png"), png);
    // Both the semicolon and the quotes have a meaning in a header parameter, so the name must be
    // quoted and its inner quotes escaped.
    const QString pic2 = data.WriteFile(QStringLiteral("pics/odd;name \"q\".gif"), QByteArray("GIF89a"));
    const QString pdf = data.WriteFile(QStringLiteral("Preisliste Übersicht für das Jahr 2027 mit allen Preisen.pdf"),
                                       QByteArray("%PDF-1.4 test"));
    const QString empty = data.WriteFile(QStringLiteral("empty.txt"), QByteArray());

    TOutboundMessage base;
    base.FromName = QStringLiteral("Quorvant Weekly");
    base.FromEmail = QStringLiteral("news@example.com");
    base.ToAddr = QStringLiteral("anna@example.org");
    base.Subject = QStringLiteral("This week");
    // Mixes both kinds of line end, has a line that starts with a dot and ends in a blank with no
    // line end after it. Every case that does not change the text runs through these edges.
    base.TextBody = QStringLiteral("Hello\r\n.line with a dot\nend ");
    TMimeOptions opt;
    opt.Mailer = QStringLiteral("Quorvant 2.0");
    opt.MessageIdDomain = QStringLiteral("example.com");

    struct Case {
        const char *what;
        std::function<void(TOutboundMessage &, TMimeOptions &)> change;
    } cases[] = {
        {"text only", [](TOutboundMessage &, TMimeOptions &) {}},
        {"empty text", [](TOutboundMessage &m, TMimeOptions &) { m.TextBody.clear(); }},
        {"text ending in a line end", [](TOutboundMessage &m, TMimeOptions &) { m.TextBody = QStringLiteral("a\n"); }},
        {"html", [](TOutboundMessage &m, TMimeOptions &) { m.HtmlBody = QStringLiteral("<p>Hi</p>\n<p>") + QString(300, u'x') + QStringLiteral("</p>"); }},
        {"html, empty text", [](TOutboundMessage &m, TMimeOptions &) { m.HtmlBody = QStringLiteral("<p>x</p>"); m.TextBody.clear(); }},
        {"pictures", [&](TOutboundMessage &m, TMimeOptions &) { m.HtmlBody = QStringLiteral("<img src=\"cid:IMAGE1\">"); m.InlineImages = JoinInlineImages({pic1, pic2}); }},
        {"pictures and attachment", [&](TOutboundMessage &m, TMimeOptions &) {
             m.HtmlBody = QStringLiteral("<img src=\"cid:IMAGE1\">");
             m.InlineImages = JoinInlineImages({pic1});
             // The blanks around the path must be trimmed before the file is opened.
             m.AttachmentFile = QStringLiteral("  ") + pdf + QStringLiteral(" ");
         }},
        {"text and attachment", [&](TOutboundMessage &m, TMimeOptions &) { m.AttachmentFile = pdf; }},
        {"empty attachment", [&](TOutboundMessage &m, TMimeOptions &) { m.AttachmentFile = empty; }},
        {"pictures on a text message are not sent", [&](TOutboundMessage &m, TMimeOptions &) { m.InlineImages = pic1; }},
        {"encoded and folded header values", [](TOutboundMessage &m, TMimeOptions &o) {
             m.FromName = QStringLiteral("Müller, Jörg \"JM\"");
             m.FromEmail = QStringLiteral("News@Example.COM");
             m.Subject = QStringLiteral("Grüße aus Köln – a long subject line that has to be folded because it goes on and on");
             // The text "=?x?=" looks like the start of an encoded word although it is none, so
             // the writer has to treat it as GMime does.
             o.Mailer = QStringLiteral("Quorvant =?x?= 2.0");
             m.Headers = {QStringLiteral("List-Unsubscribe: <https://u.example/u/?i=abc&t=tok>, <mailto:news@example.com?subject=unsubscribe%20tok>"),
                          QStringLiteral("List-Unsubscribe-Post: List-Unsubscribe=One-Click"),
                          QStringLiteral("X-Empty:"), QStringLiteral("bad name: x"), QStringLiteral("no colon"),
                          QStringLiteral("X-Two-Blanks:   a  b  "), QStringLiteral("X-QVR-Campaign: 42")};
         }},
        {"header lines at the folding edge", [](TOutboundMessage &m, TMimeOptions &) {
             m.Subject = QString(69, u's');                                    // "Subject: " + 69 = 78
             m.Headers = {QStringLiteral("X-A: ") + QString(74, u'a'),         // 78
                          QStringLiteral("X-B: ") + QString(75, u'b'),         // 79
                          QStringLiteral("X-C: ") + QString(40, u'c') + u' ' + QString(40, u'c')};
         }},
        {"subject one past the edge", [](TOutboundMessage &m, TMimeOptions &) { m.Subject = QString(70, u's'); }},
        {"no display name, fallback sender", [](TOutboundMessage &m, TMimeOptions &o) {
             m.FromName.clear();
             m.FromEmail.clear();
             o.FallbackFrom = QStringLiteral("user@relay.example.net");
             o.Mailer.clear();
         }},
        {"recipients GMime writes its own way", [](TOutboundMessage &m, TMimeOptions &) {
             m.ToAddr = QStringLiteral("anna.m..x@example.org");
         }},
        {"international recipient", [](TOutboundMessage &m, TMimeOptions &) { m.ToAddr = QStringLiteral("jörg@bücher.example"); }},
        {"quoted recipient", [](TOutboundMessage &m, TMimeOptions &) { m.ToAddr = QStringLiteral("\"a\"@example.org"); }},
        {"long recipient", [](TOutboundMessage &m, TMimeOptions &) { m.ToAddr = QString(80, u'r') + QStringLiteral("@example.org"); }},
        {"long Message-ID domain", [](TOutboundMessage &, TMimeOptions &o) {
             // The domain has 30 + 1 + 40 + 8 = 79 characters, so it is already longer than a
             // header line of 78 on its own.
             o.MessageIdDomain = QString(30, u'd') + QStringLiteral(".") + QString(40, u'e') + QStringLiteral(".example");
         }},
        {"header name that begins with a dot", [](TOutboundMessage &m, TMimeOptions &) { m.Headers = {QStringLiteral(".X: dot")}; }},
    };
    // One composer for every case: what it keeps from one message must not
    // leak into the next.
    TMimeComposer composer;
    for (const Case &c : cases) {
        // Each case changes its own copies, so the order of the cases matters only for what the
        // composer itself keeps.
        TOutboundMessage m = base;
        TMimeOptions o = opt;
        c.change(m, o);
        const QByteArray reference = GMimeCompose(m, o);
        QByteArray ours;
        QString error;
        ASSERT_TRUE(composer.Compose(m, o, ours, error)) << c.what << ": " << error.toStdString();
        // Compared after the changing parts are replaced, so everything else must agree byte for
        // byte: header order, folding, encoding and the blank lines between parts.
        EXPECT_EQ(Normalised(ours).toStdString(), Normalised(reference).toStdString()) << c.what;

        TWireMessage wire;
        ASSERT_TRUE(composer.ComposeWire(m, o, wire, error)) << c.what;
        // The form for the wire is checked against the reference put through WireForm, and its
        // line count too. It comes from the same composer right after Compose, so what the first
        // call left must not change the second.
        const TWireMessage expected = WireForm(reference);
        EXPECT_EQ(Normalised(wire.Bytes).toStdString(), Normalised(expected.Bytes).toStdString()) << c.what;
        EXPECT_EQ(wire.Lines, expected.Lines) << c.what;
    }
}

TEST(OutboundMimeComposer, KeepsFilesUntilToldToForget)
{
    qvnt::test::TTestData data;
    const QString pic = data.WriteFile(QStringLiteral("logo.png"), QByteArray("first picture"));
    TOutboundMessage m;
    m.FromEmail = QStringLiteral("news@example.com");
    m.ToAddr = QStringLiteral("anna@example.org");
    m.HtmlBody = QStringLiteral("<img src=\"cid:IMAGE1\">");
    m.TextBody = QStringLiteral("x");
    m.InlineImages = pic;
    TMimeComposer composer;
    QByteArray raw;
    QString error;
    ASSERT_TRUE(composer.Compose(m, {}, raw, error)) << error.toStdString();
    // Thirteen bytes make 20 base64 characters, which fit on one line, so the encoded picture can
    // be searched for as a single string.
    const QByteArray first = QByteArray("first picture").toBase64();
    EXPECT_TRUE(raw.contains(first));

    // Within a run the picture is not read again for every recipient...
    ASSERT_TRUE(QFile::remove(pic));
    ASSERT_TRUE(composer.Compose(m, {}, raw, error)) << error.toStdString();
    EXPECT_TRUE(raw.contains(first));
    // ...and after the transport let go of it, a missing file is reported again.
    composer.Forget();
    // Forget drops the kept bytes, so the composer has to open the file again and must fail,
    // naming the file.
    EXPECT_FALSE(composer.Compose(m, {}, raw, error));
    EXPECT_TRUE(error.contains(QStringLiteral("logo.png"))) << error.toStdString();

    // The file returns with other content under the same name. The new bytes must be sent, so
    // neither the failure nor the first picture may have been remembered.
    data.WriteFile(QStringLiteral("logo.png"), QByteArray("second picture"));
    ASSERT_TRUE(composer.Compose(m, {}, raw, error)) << error.toStdString();
    EXPECT_TRUE(raw.contains(QByteArray("second picture").toBase64()));
    EXPECT_FALSE(raw.contains(first));
}

TEST(OutboundMime, PicturesNamedOtherwiseGetTheirTypeFromTheirContent)
{
    qvnt::test::TTestData data;
    // The literal is split after \x1c because a hex escape takes every hex digit that follows and
    // would swallow the "f" of "ftyp". The length is given because of the zero bytes: 4 + 8 + 4 =
    // 16.
    EXPECT_EQ(MimeTypeForFile(data.WriteFile(QStringLiteral("a.avif"), QByteArray("\0\0\0\x1c" "ftypavif\0\0\0\0", 16))),
              QStringLiteral("image/avif"));
    // These four bytes are how a JPEG file begins, and they decide the type here.
    EXPECT_EQ(MimeTypeForFile(data.WriteFile(QStringLiteral("b.jfif"), QByteArray("\xFF\xD8\xFF\xE0", 4))),
              QStringLiteral("image/jpeg"));
    // Neither the name nor the content says what this is, so it gets the general type for unknown
    // bytes.
    EXPECT_EQ(MimeTypeForFile(data.WriteFile(QStringLiteral("c.dat"), QByteArray("plain bytes"))),
              QStringLiteral("application/octet-stream"));
    // The name still decides where it names a type.
    EXPECT_EQ(MimeTypeForFile(data.WriteFile(QStringLiteral("d.png"), QByteArray("\xFF\xD8\xFF\xE0", 4))),
              QStringLiteral("image/png"));
}
