// DNS lookups against a real authoritative server on 127.0.0.1, and the
// prepared-answer file that replaces DNS.
#include "deliverability/DnsLookup.h"
#include "platform/DnsResolver.h"
#include "support/DnsServer.h"

#include <QTemporaryDir>
#include <QFile>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <thread>

using namespace qvnt;

namespace {

// Builds a 600-character key, because one string inside a TXT record holds at most 255 bytes and a
// key this long has to be split. The alphabet repeats every 26 characters while Zone() cuts every
// 200, so the three pieces start with A, S and K, and a piece that is lost or out of order changes
// the joined text.
QString LongKey() {
    QString k;
    for (int i = 0; i < 600; ++i) k += QChar('A' + i % 26);
    return k;
}

// Names without a final dot are relative to $ORIGIN, so "alias IN CNAME good" points at
// good.qvnt.test. The key goes in as three quoted strings of a single TXT record, which the lookup
// has to join without a separator.
QString Zone() {
    const QString key = LongKey();
    return QStringLiteral(
               "$ORIGIN qvnt.test.\n$TTL 300\n"
               "@ IN SOA ns.qvnt.test. admin.qvnt.test. 1 3600 600 86400 300\n"
               "@ IN NS ns.qvnt.test.\n"
               "@ IN TXT \"apex\"\n"
               "ns IN A 127.0.0.1\n"
               "good IN MX 10 mx.good.qvnt.test.\n"
               "good IN TXT \"v=spf1 include:_spf.google.com ~all\"\n"
               "good IN TXT \"unrelated text\"\n"
               "google._domainkey.good IN TXT \"v=DKIM1; k=rsa; p=%1\" \"%2\" \"%3\"\n"
               "_dmarc.good IN TXT \"v=DMARC1; p=quarantine\"\n"
               "nullmx IN MX 0 .\n"
               "aonly IN A 192.0.2.1\n"
               "v6only IN AAAA 2001:db8::1\n"
               "nomail IN TXT \"exists but takes no mail\"\n"
               "alias IN CNAME good\n")
        .arg(key.left(200), key.mid(200, 200), key.mid(400));
}

class DnsReal : public ::testing::Test {
protected:
    // One server serves the whole suite. When none is available the pointer stays null, and
    // SetUp() turns that into a skip instead of a failure.
    static void SetUpTestSuite() {
        if (!test::TDnsServer::Available()) return;
        server = new test::TDnsServer({{QStringLiteral("qvnt.test"), Zone()}});
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    // The skip comes first because it leaves the function before server->Port() could be read
    // through a null pointer. The answer file is cleared because a loaded one replaces DNS, and
    // the queries would not reach the server.
    void SetUp() override {
        if (!server || !server->Running()) GTEST_SKIP() << (server ? server->Error().toStdString() : "nsd missing");
        ClearDnsAnswerFile();
        SetSystemDnsResolver(std::make_shared<TLdnsResolver>(TDnsServerConfig{QStringLiteral("127.0.0.1"), server->Port(), 2000, 1}));
    }
    // The resolver is shared by the whole process, so it is withdrawn after each test. GoogleTest
    // calls this after a skipped SetUp() too.
    void TearDown() override { SetSystemDnsResolver(nullptr); }
    static test::TDnsServer *server;
};
test::TDnsServer *DnsReal::server = nullptr;

} // namespace

TEST_F(DnsReal, TxtRecordsAndSplitStringsJoined) {
    QStringList recs;
    QString err;
    ASSERT_TRUE(LookupTxt(QStringLiteral("good.qvnt.test"), recs, err)) << err.toStdString();
    EXPECT_TRUE(recs.contains(QStringLiteral("v=spf1 include:_spf.google.com ~all")));
    EXPECT_EQ(recs.size(), 2);
    ASSERT_TRUE(LookupTxt(QStringLiteral("google._domainkey.good.qvnt.test"), recs, err));
    // The list still held two entries from the lookup before, so a size of one also shows that
    // LookupTxt replaces the contents instead of appending.
    ASSERT_EQ(recs.size(), 1);
    EXPECT_EQ(recs.first(), QStringLiteral("v=DKIM1; k=rsa; p=") + LongKey());
}

// A false return has two meanings, told apart by err: empty text means DNS answered and there is
// no TXT record, while a text means the lookup itself failed.
TEST_F(DnsReal, MissingNamesAreAnsweredNotFailed) {
    QStringList recs;
    QString err;
    EXPECT_FALSE(LookupTxt(QStringLiteral("nothing-here.qvnt.test"), recs, err));
    EXPECT_TRUE(err.isEmpty());
    EXPECT_FALSE(LookupTxt(QStringLiteral("aonly.qvnt.test"), recs, err)); // exists, no TXT
    EXPECT_TRUE(err.isEmpty());
}

TEST_F(DnsReal, CnameIsFollowed) {
    QStringList recs;
    QString err;
    ASSERT_TRUE(LookupTxt(QStringLiteral("alias.qvnt.test"), recs, err));
    EXPECT_TRUE(recs.contains(QStringLiteral("v=spf1 include:_spf.google.com ~all")));
}

// An MX record means yes, and a lone "MX 0 ." means no. Without any MX, an A or AAAA record is
// enough, as in SMTP's fallback to the domain's own address. A name with neither, or no name at
// all, is a definite no with err left empty. The second case carries capitals and a trailing
// space, which the lookup has to normalise.
TEST_F(DnsReal, MailAcceptance) {
    struct Case {
        const char *domain;
        TMailLookup expected;
    } cases[] = {
        {"good.qvnt.test", TMailLookup::mlYes},   {"GOOD.qvnt.test ", TMailLookup::mlYes},
        {"nullmx.qvnt.test", TMailLookup::mlNo},  {"aonly.qvnt.test", TMailLookup::mlYes},
        {"v6only.qvnt.test", TMailLookup::mlYes}, {"nomail.qvnt.test", TMailLookup::mlNo},
        {"absent.qvnt.test", TMailLookup::mlNo},
    };
    for (const Case &c : cases) {
        QString err;
        EXPECT_EQ(DomainTakesMail(QString::fromLatin1(c.domain), err), c.expected) << c.domain;
        EXPECT_TRUE(err.isEmpty()) << c.domain;
    }
}

TEST(DnsFailure, ServerThatNeverAnswersIsAFailureWithText) {
    QUdpSocket silent; // bound, never reads, never answers
    // Port 0 lets the system pick a free port. The socket has to stay open during both lookups: on
    // a closed port the system may report the refusal at once, which is a different failure from
    // silence.
    ASSERT_TRUE(silent.bind(QHostAddress::LocalHost, 0));
    ClearDnsAnswerFile();
    SetSystemDnsResolver(std::make_shared<TLdnsResolver>(TDnsServerConfig{QStringLiteral("127.0.0.1"), silent.localPort(), 300, 1}));
    QString err;
    EXPECT_EQ(DomainTakesMail(QStringLiteral("example.org"), err), TMailLookup::mlFailed);
    EXPECT_FALSE(err.isEmpty());
    QStringList recs;
    EXPECT_FALSE(LookupTxt(QStringLiteral("example.org"), recs, err));
    EXPECT_FALSE(err.isEmpty());
    SetSystemDnsResolver(nullptr);
}

namespace {

// Scripted answers, for chains a real server would resolve by itself.
class TScriptedResolver : public IDnsResolver {
public:
    // Keyed by name, a slash and the numeric record type, so "c1.test/16" is the answer to a TXT
    // query for c1.test.
    QMap<QString, TDnsAnswer> Answers;
    TDnsAnswer Query(const QString &name, TDnsType type) override {
        TDnsAnswer a = Answers.value(name + QLatin1Char('/') + QString::number(int(type)));
        // A name without a script counts as answered but absent, so a chain that runs off the
        // table ends in "no record" and not in a failed lookup.
        if (!Answers.contains(name + QLatin1Char('/') + QString::number(int(type)))) {
            a.Answered = true;
            a.NameExists = false;
        }
        return a;
    }
};

} // namespace

TEST(DnsCname, AtMostFourStepsAreFollowed) {
    auto r = std::make_shared<TScriptedResolver>();
    // c0 -> c1 -> ... -> c5, each answer carrying only its CNAME; c4 has TXT at depth 4, c5 at 5.
    for (int i = 0; i < 5; ++i) {
        TDnsAnswer a;
        a.Answered = true;
        a.Records.append({TDnsType::Cname, QStringLiteral("c%1.test").arg(i + 1)});
        r->Answers.insert(QStringLiteral("c%1.test/16").arg(i), a);
    }
    // The one TXT record sits on c5. That is five CNAME steps from c0 and four from c1, so the two
    // lookups below fall on either side of the limit.
    TDnsAnswer txt;
    txt.Answered = true;
    txt.Records.append({TDnsType::Txt, QStringLiteral("found")});
    r->Answers.insert(QStringLiteral("c5.test/16"), txt);
    ClearDnsAnswerFile();
    SetSystemDnsResolver(r);
    QStringList recs;
    QString err;
    EXPECT_FALSE(LookupTxt(QStringLiteral("c0.test"), recs, err)) << "five steps are one too many";
    EXPECT_TRUE(LookupTxt(QStringLiteral("c1.test"), recs, err)) << "four steps are followed";
    EXPECT_EQ(recs, QStringList{QStringLiteral("found")});
    SetSystemDnsResolver(nullptr);
}

TEST(DnsAnswerFile, ReplacesDnsAsWritten) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("answers.txt"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The byte order mark is a literal of its own because the E of "Example.com" is a hex digit
    // and would otherwise be read as part of the \xBF escape.
    f.write("\xEF\xBB\xBF"
            "Example.com\tv=spf1 -all\n"
            "example.com\tsecond record  \n"
            "no tab on this line\n"
            "mx:null.test\t.\n"
            "mx:two.test\t.\n"
            "mx:two.test\tmx.two.test\n"
            "a:addr.test\tyes\r\n"
            "fail:broken.test\tx\n");
    // Closing flushes the buffered text to disk, so the loader reads the whole file.
    f.close();
    LoadDnsAnswerFile(file);
    ASSERT_TRUE(DnsAnswerFileLoaded());
    QStringList recs;
    QString err;
    ASSERT_TRUE(LookupTxt(QStringLiteral("EXAMPLE.com "), recs, err));
    // The name is matched without regard to case or outer spaces, but the value keeps its trailing
    // spaces. Lines for the same name add up in file order.
    EXPECT_EQ(recs, (QStringList{QStringLiteral("v=spf1 -all"), QStringLiteral("second record  ")}));
    EXPECT_FALSE(LookupTxt(QStringLiteral("other.com"), recs, err));
    EXPECT_EQ(DomainTakesMail(QStringLiteral("null.test"), err), TMailLookup::mlNo);
    EXPECT_EQ(DomainTakesMail(QStringLiteral("two.test"), err), TMailLookup::mlYes);
    EXPECT_EQ(DomainTakesMail(QStringLiteral("addr.test"), err), TMailLookup::mlYes);
    EXPECT_EQ(DomainTakesMail(QStringLiteral("broken.test"), err), TMailLookup::mlFailed);
    // A domain the file does not mention is not known, never "takes no mail".
    EXPECT_EQ(DomainTakesMail(QStringLiteral("real-domain.example"), err), TMailLookup::mlFailed);
    // A missing file leaves the loaded table in force.
    LoadDnsAnswerFile(dir.filePath(QStringLiteral("gone.txt")));
    EXPECT_TRUE(DnsAnswerFileLoaded());
    ClearDnsAnswerFile();
}

TEST(DnsAnswerFile, ReloadWhileReadersRunIsSafe) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("answers.txt"));
    // The file is closed when f goes out of scope, so its text is complete before the first load.
    auto write = [&](const char *v) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("name.test\t") + v + "\n");
    };
    write("one");
    LoadDnsAnswerFile(file);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            // The table is loaded before the threads start and each reload brings the same single
            // line, so one record is the right answer at every moment. A table seen while empty
            // gives none, and one filled twice gives two; both count as bad.
            while (!stop) {
                QStringList recs;
                QString err;
                if (!LookupTxt(QStringLiteral("name.test"), recs, err) || recs.size() != 1) ++bad;
            }
        });
    for (int i = 0; i < 200; ++i) LoadDnsAnswerFile(file);
    stop = true;
    // All readers have to end before the count is judged and the table is cleared, or a late
    // lookup would find no answer file.
    for (auto &t : readers) t.join();
    EXPECT_EQ(bad, 0);
    ClearDnsAnswerFile();
}
