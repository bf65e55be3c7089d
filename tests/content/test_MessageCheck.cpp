/*
 * Runs the check made before sending over small hand-made messages and compares the findings it
 * returns, word for word or by their opening words. CheckMessage gets the HTML and a TCheckContext
 * that says what goes with it: footer, tracking, the file whose folder holds the pictures.
 * Subject, preview text, merge tags and unsubscribe wording have functions of their own and are
 * tested on plain strings. Pictures and plain-text companions are written to a temporary folder
 * first, as the check looks for them on disk.
 */
#include "content/MessageCheck.h"
#include "content/PlainText.h"
#include "content/MessageSize.h"
#include "store/Util.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "HtmlTestUtil.h"

using namespace qvnt;

namespace {

// The true in here keeps the finding on a missing unsubscribe link out, so that a message without
// links gives an empty result. Tests on that finding itself pass TCheckContext{} instead.
const TCheckContext kWithUnsub{QString(), QString(), true, false, {}};

// Puts the level in front of the text, so that one list comparison covers wording, level and order
// together.
QStringList Texts(const std::vector<TCheckFinding> &f)
{
    QStringList out;
    for (const TCheckFinding &x : f) out << QString(x.Level == TCheckLevel::clFix ? "fix: " : "note: ") + x.Text;
    return out;
}

// Compares the bare text, so the prefix is given without the "fix: " or "note: " that Texts adds.
bool AnyStartsWith(const std::vector<TCheckFinding> &f, const QString &prefix)
{
    for (const TCheckFinding &x : f)
        if (x.Text.startsWith(prefix)) return true;
    return false;
}

// A message of exactly n UTF-8 bytes that raises nothing else.
QString MessageOfSize(int n)
{
    const QString head = QStringLiteral("<p>");
    const QString tail = QStringLiteral("</p>");
    // The filler is ASCII, one byte a character, so lengths in characters and in UTF-8 bytes
    // agree: for n = 100 it is 100 - 3 - 4 = 93 letters. n must be at least 7.
    return head + QString(n - head.size() - tail.size(), u'a') + tail;
}

} // namespace

TEST(MessageCheck, ClippingLimitCountsFooterAndTracking)
{
    EXPECT_TRUE(CheckMessage(MessageOfSize(kClippingLimit), kWithUnsub).empty());
    const auto over = CheckMessage(MessageOfSize(kClippingLimit + 1), kWithUnsub);
    ASSERT_EQ(over.size(), 1u);
    EXPECT_TRUE(over[0].Text.startsWith("At about 102 KB of HTML, Gmail cuts this message off"));

    QString links;
    for (int i = 0; i < 10; ++i) links += QStringLiteral("<a href=\"https://x.example/%1\">l</a>").arg(i);
    // Leaves 1200 bytes of room under the limit, the ten links included. With tracking on the
    // message still fits; with one character of footer on top it does not. So tracked links and
    // footer are both added to the HTML before it is compared with the limit.
    const QString html = MessageOfSize(kClippingLimit - 1200 - int(links.toUtf8().size())) + links;
    TCheckContext tracked = kWithUnsub;
    EXPECT_TRUE(CheckMessage(html, tracked).empty());
    tracked.Tracked = true;
    EXPECT_TRUE(CheckMessage(html, tracked).empty());
    tracked.FooterHtml = QStringLiteral("x");
    EXPECT_EQ(CheckMessage(html, tracked).size(), 1u);
}

TEST(MessageCheck, PicturesCountOncePerFileAndOnlyLocalOnes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir(dir.path()).mkdir(QStringLiteral("img"));
    for (const char *name : {"img/a.jpg", "img/b.jpg"}) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // In base64 three bytes become four: 393216 * 4 / 3 = 524288 bytes, half a megabyte. One
        // picture gives no finding and two make the 1.0 MB expected below, so a picture counted
        // wrongly tips the result.
        f.write(QByteArray(393216, 'x'));
    }
    TCheckContext ctx = kWithUnsub;
    // message.html is never written: its path serves to find the folder that the img names are
    // relative to.
    ctx.MessageFile = dir.filePath(QStringLiteral("message.html"));
    // The same file twice, and as cid: or a web address, counts once.
    const QString once = QStringLiteral("<img width=1 alt=1 src=\"img/a.jpg\"><img width=1 alt=3 src=\"img/a.jpg\">"
                                        "<img width=1 alt=4 src=\"cid:img/b.jpg\"><img width=1 alt=5 src=\"https://x/img/b.jpg\">");
    EXPECT_TRUE(CheckMessage(once, ctx).empty());
    // b.jpg is now named as a local file, with a backslash as separator, and has to be found all
    // the same.
    const auto both = CheckMessage(QStringLiteral("<img width=1 alt=1 src=\"img/a.jpg\"><img width=1 alt=2 src=\"img\\b.jpg\">"), ctx);
    ASSERT_EQ(both.size(), 1u);
    EXPECT_TRUE(both[0].Text.startsWith("With its pictures, each message is about 1.0 MB.")) << both[0].Text.toStdString();
}

// A message over what mail servers take is said before it is sent, with its
// size: the picture found as the sender finds it (a name with blanks written
// with "%20"), and the verdict the same as the sender's for every size.
TEST(MessageCheck, OverTheServersLimitIsSaidWithTheSizeAsTheSenderMeasuresIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir(dir.path()).mkdir(QStringLiteral("Spring news_files"));
    const QString file = dir.filePath(QStringLiteral("Spring news.htm"));
    const QString html = QStringLiteral("<p>Spring</p><img alt=\"Shop\" width=1 src=\"Spring%20news_files/big%20photo.png\">");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file needs the same HTML that CheckMessage is given, because MessageFileSentBytes
        // and MessageSizeProblem get nothing but the path and measure what is on disk.
        f.write(html.toUtf8());
    }
    TCheckContext ctx = kWithUnsub;
    ctx.MessageFile = file;
    const qint64 mb = 1024 * 1024;
    // Base64 makes 24 MB of the 18 MB picture and about 25.3 MB of the 19 MB one, so the limit
    // lies between these two cases.
    const struct {
        qint64 Picture;
        bool Over;
    } cases[] = {{0, false}, {18 * mb, false}, {19 * mb, true}, {40 * mb, true}};
    for (const auto &c : cases) {
        QFile pic(dir.filePath(QStringLiteral("Spring news_files/big photo.png")));
        ASSERT_TRUE(pic.open(QIODevice::WriteOnly | QIODevice::Truncate));
        pic.write(QByteArray::fromHex("89504e470d0a1a0a0000000d49484452"));
        // At least 16 bytes, so that the round with size 0 keeps the header just written and the
        // file is still a picture.
        ASSERT_TRUE(pic.resize(qMax<qint64>(c.Picture, 16))); // a hole, not written bytes
        pic.close();
        const auto f = CheckMessage(html, ctx);
        // The expected figure comes from the sender's own measurement, so a check that measured
        // differently would fail on the text even where both say "over".
        const QString over = QStringLiteral("With its pictures, this message goes out at about %1, over the %2 that "
                                            "mail servers take: it cannot be sent. Use fewer or smaller pictures, or "
                                            "link to large files instead of putting them in the message.")
                                 .arg(FormatByteSize(MessageFileSentBytes(file)), FormatByteSize(kMaxMessageBytes));
        EXPECT_EQ(Texts(f).contains("fix: " + over), c.Over) << c.Picture << "\n"
                                                             << Texts(f).join('\n').toStdString();
        EXPECT_EQ(MessageSizeProblem(file).isEmpty(), !c.Over) << "the check and the sender disagree at " << c.Picture;
        // Under the servers' limit it is only big; over it, "big" says nothing more.
        EXPECT_EQ(AnyStartsWith(f, "With its pictures, each message is about"), c.Picture > 0 && !c.Over);
    }
}

TEST(MessageCheck, PictureAndLinkFindings)
{
    // Two pictures lack alt text: a.png and the unquoted data: one. An empty alt, as on the second
    // picture, counts as given. Three links point at this computer: file:, localhost with a port,
    // and 127.0.0.1. The link that reads Unsubscribe leads to "#", so it does not spare the
    // message the last finding.
    const auto f = CheckMessage(
        QStringLiteral("<img width=1 src=\"a.png\"><img width=1 alt=\"\" src=x><img width=1 src=data:image/png;base64,AA>"
                       "<img width=1 alt=x src=\"data:image/gif;base64,R0\"><img width=1 alt=y src=' data:image/png;base64,AA'>"
                       "<a href=\"\">e</a><a href='#'>Unsubscribe</a><a href=\"file:///c:/x.pdf\">f</a>"
                       "<a href=\"http://localhost:8080/\">l</a><a href=\"https://127.0.0.1/\">i</a><a href=\"#\">unclosed"),
        TCheckContext{});
    EXPECT_EQ(Texts(f),
              QStringList({"fix: 2 pictures have no alt text: where pictures are blocked, which many mail programs do "
                           "until the reader allows them, nothing shows in their place, and screen readers say nothing.",
                           "fix: 2 pictures are written into the HTML as data: addresses. Gmail and Outlook do not "
                           "show those: insert them as files instead.",
                           "fix: 2 links lead nowhere: their address is empty or \"#\".",
                           "fix: 3 links point at this computer (file: or localhost): recipients cannot open them.",
                           "fix: There is no unsubscribe link: one-click unsubscribe is off, Sender details has no "
                           "unsubscribe link, and the message has none of its own. Gmail and Yahoo require one of bulk "
                           "senders, and anti-spam law requires a way to opt out."}));
    QString ten;
    for (int i = 0; i < 10; ++i) ten += QStringLiteral("<a href=\"http://localhost/%1\">x</a>").arg(i);
    const auto local = CheckMessage(ten, kWithUnsub);
    // Ten such links still make one finding, which carries their number.
    ASSERT_EQ(local.size(), 1u);
    EXPECT_TRUE(local[0].Text.startsWith("10 links point at this computer"));
}

TEST(MessageCheck, OwnUnsubscribeLinkIsFoundByWords)
{
    // Link addresses and link words are mixed, since one function judges both. Several of the
    // false cases hold a trap: sunsubmarine contains "unsub", stain-remover contains "remove", and
    // bajar begins like baja. Matching must therefore respect where words end, yet still recognise
    // compounds such as newsletterabmeldung and camel case such as ClickHereToOptOut.
    struct Case {
        const char *text;
        bool unsub;
    } cases[] = {
        {"https://x.example/unsubscribe?e=1", true}, {"Unsubscribe", true},        {"<b>Opt out</b>", true},
        {"https://x.example/opt-out", true},         {"https://x/opt%2Dout", true}, {"https://x/%75nsub", false},
        {"https://x/newsletter/abmelden", true},     {"Se désinscrire", true},       {"darse de baja", true},
        {"https://x/descadastrar", true},            {"cancelar-inscricao", true},   {"Remove me from this list", true},
        {"https://x.example/stain-remover", false},  {"https://x/bajar-precios", false}, {"removed items", false},
        {"https://shop.example/sunsubmarine", false}, {"Manage email preferences", true}, {"", false},
        // Compounds and camel case: one word, still a way out.
        {"NewsUnsubscribe", true},                   {"https://x.example/newsletterabmeldung", true},
        {"https://x.example/newsunsubscribe?id=3", true}, {"ClickHereToOptOut", true},
        {"HTMLUnsubscribe", true},                   {"https://x.example/newsletter-austragen", true},
        {"https://x.example/StainRemover", false},   {"RemovedItems", false},
        {"https://x.example/SunSubmarine", false},
    };
    for (const Case &c : cases) EXPECT_EQ(IsUnsubscribeLink(QString::fromUtf8(c.text)), c.unsub) << c.text;

    const QString shop = QStringLiteral("<a href=\"https://shop.example/stain-remover\">Stain remover</a>");
    EXPECT_TRUE(AnyStartsWith(CheckMessage(shop, TCheckContext{}), QStringLiteral("There is no unsubscribe link")));
    // The address of the added link says nothing, so its words alone have to be enough.
    EXPECT_FALSE(AnyStartsWith(
        CheckMessage(shop + QStringLiteral("<a href=\"https://x/u\">Unsubscribe</a>"), TCheckContext{}),
        QStringLiteral("There is no unsubscribe link")));
}

TEST(MessageCheck, PlainPartRemovalsAndMailProgramFindings)
{
    TCheckContext ctx = kWithUnsub;
    ctx.MessageFile = QStringLiteral("/tmp/m.html");
    QString asked;
    // The probe answers true whatever it is given, which by itself brings out the plain-text
    // finding, and it records its arguments in asked for the last check.
    ctx.PlainPartOutdated = [&](const QString &file, const QString &html) {
        asked = file + u'|' + html;
        return true;
    };
    const QString html = QStringLiteral("<script>x</script><div style='display:flex;border-radius:2px'>a</div>");
    EXPECT_EQ(Texts(CheckMessage(html, ctx)),
              QStringList({"fix: The plain text was written before the message's words last changed. Check it on the "
                           "Messages page, Plain text, or generate it again.",
                           "note: Mail programs remove these, so they are taken out when it is sent: a script.",
                           "fix: Outlook for Windows: parts laid out side by side with flex are stacked or out of place.",
                           "note: Outlook for Windows: rounded corners are shown square."}));
    EXPECT_EQ(asked, "/tmp/m.html|" + html); // judged against the HTML as stored
}

// Without a probe of its own the check reads the companion beside the file.
TEST(MessageCheck, StalePlainPartIsFoundWithoutAProbe)
{
    QTemporaryDir dir;
    TCheckContext ctx = kWithUnsub;
    // Takes the probe that a default-built context has, whatever kWithUnsub holds in its place.
    ctx.PlainPartOutdated = TCheckContext{}.PlainPartOutdated;
    ctx.MessageFile = dir.filePath(QStringLiteral("news.html"));
    // Stores a hash of the HTML's words in news.txt. The doubled blank and the bold tag in the
    // next check leave those words alone; "Summer" changes them.
    WritePlainPart(ctx.MessageFile, QStringLiteral("Spring sale"), QStringLiteral("<p>Spring sale</p>"));
    const QString stale = QStringLiteral("The plain text was written before");
    EXPECT_FALSE(AnyStartsWith(CheckMessage(QStringLiteral("<p>Spring  <b>sale</b></p>"), ctx), stale));
    EXPECT_TRUE(AnyStartsWith(CheckMessage(QStringLiteral("<p>Summer sale</p>"), ctx), stale));
}

TEST(MessageCheck, SubjectAndPreview)
{
    EXPECT_TRUE(CheckSubject(QString(60, u'x')).empty());
    // Blanks around the subject are not counted: 2 + 61 + 1 characters go in, and 61 are reported.
    EXPECT_EQ(Texts(CheckSubject(QStringLiteral("  ") + QString(61, u'x') + QStringLiteral(" "))),
              QStringList({"fix: The subject is 61 characters long. Most inboxes and phones show about the first 60, "
                           "so put what matters first."}));
    EXPECT_EQ(CheckSubject(QStringLiteral("   ")).size(), 1u);
    EXPECT_TRUE(CheckSubject(QStringLiteral("   "))[0].Text.startsWith("The campaign has no subject."));

    const QString longSubject(140, u'S');
    // Capital and small letters are taken as the same text. At 140 characters the preview is also
    // beyond the 130 that pass below, but the repetition is the one thing reported.
    EXPECT_EQ(Texts(CheckPreview(QString(140, u's'), longSubject)),
              QStringList({"fix: The preview text repeats the subject. It shows right after it, so use it to say "
                           "something more."}));
    EXPECT_EQ(CheckPreview(QStringLiteral(" "), QStringLiteral("s"))[0].Level, TCheckLevel::clNote);
    EXPECT_TRUE(CheckPreview(QString(130, u'p'), QStringLiteral("s")).empty());
    EXPECT_TRUE(CheckPreview(QString(131, u'p'), QStringLiteral("s"))[0].Text.startsWith(
        "The preview text is 131 characters long."));
}

TEST(MessageCheck, MergeTagsAgainstListColumns)
{
    const std::vector<TCheckList> lists = {{QStringLiteral("Customers"), {QStringLiteral("CITY"), QStringLiteral("Email")}},
                                           {QStringLiteral("Leads"), {QStringLiteral("email")}},
                                           {QStringLiteral("All"), {"city", "firstname", "code"}}};
    // Tag names are compared with column names without regard to case or to blanks inside the
    // braces. A repeated name is listed once, in its first spelling: {{city}} covers {{ City }},
    // and {{{firstname}}} adds nothing to {{ FirstName }}. The empty {{}} is passed over. "All"
    // has the three columns and gets no finding.
    const auto f = CheckMergeTags(QStringLiteral("Hi {{ FirstName }}\n{{}}"), QStringLiteral("<p>{{city}} {{ City }}"),
                                  QStringLiteral("{{Code}} {{{firstname}}}"), lists);
    EXPECT_EQ(Texts(f), QStringList({"fix: The list \"Customers\" has no columns {{FirstName}}, {{Code}}, so its contacts "
                                     "would get them as written.",
                                     "fix: The list \"Leads\" has no columns {{FirstName}}, {{city}}, {{Code}}, so its "
                                     "contacts would get them as written."}));
    EXPECT_EQ(Texts(CheckMergeTags(QString(), QStringLiteral("{{Zip}}"), QString(), {lists[1]})),
              QStringList({"fix: The list \"Leads\" has no column {{Zip}}, so its contacts would get it as written."}));
}

TEST(MessageCheck, CorpusIsCheckedWithoutSurprises)
{
    // Every newsletter of the corpus has an unsubscribe link of its own.
    const QDir dir(HtmlTestSourceDir() + QStringLiteral("/tests/data/newsletters"));
    const QStringList files = dir.entryList({QStringLiteral("*.html")}, QDir::Files);
    // Without this, a wrong path would give an empty list and the loop would pass without checking
    // a single message.
    ASSERT_FALSE(files.isEmpty());
    for (const QString &f : files) {
        QFile file(dir.filePath(f));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const auto findings = CheckMessage(QString::fromUtf8(file.readAll()), TCheckContext{});
        EXPECT_FALSE(AnyStartsWith(findings, QStringLiteral("There is no unsubscribe link"))) << f.toStdString();
    }
}

TEST(MessageCheck, HostileInputStaysLinear)
{
    // Thousands of links without an end tag and an unclosed quote at the end:
    // each must not search the rest of the message again.
    QString html;
    // About 35 characters a link make some 700,000 in all. Searching to the end from each link
    // would read about 350,000 characters 20,000 times, seven billion in total.
    for (int i = 0; i < 20000; ++i) html += QStringLiteral("<a href=\"https://x.example/%1\">x").arg(i);
    html += QStringLiteral("<img src=\"a.png <a href=\"");
    const auto f = CheckMessage(html, TCheckContext{});
    EXPECT_TRUE(AnyStartsWith(f, QStringLiteral("There is no unsubscribe link")));
    // The last "a href=" lies inside the src value of an img tag that never ends, so it is not a
    // 20,001st link.
    EXPECT_EQ(LinkTargets(html).size(), 20000);
}
