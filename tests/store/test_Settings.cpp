// The settings record in the per-user settings file, secret wrapping and
// the message import.
#include "platform/QvntError.h"
#include "platform/SecretProtect.h"
#include "platform/SettingsStore.h"
#include "store/Settings.h"
#include "support/TestData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <functional>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

using namespace qvnt;
using qvnt::test::TTestData;

namespace {

class SettingsTest : public ::testing::Test {
protected:
    TTestData data;
    TSettingsStore store;
};

QByteArray ReadAll(const QString &file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST_F(SettingsTest, DefaultsAndTheOlderTlsValue) {
    TQVNTSettings s;
    s.LoadSettings();
    EXPECT_EQ(s.SMTPPort, 587);
    EXPECT_EQ(s.BouncePort, 995);
    EXPECT_EQ(s.BounceTlsMode, 2);
    EXPECT_EQ(s.SMTPTlsMode, 1);
    EXPECT_FALSE(s.UnsubService);

    struct {
        const char *UseSsl;  // nullptr: absent
        const char *TlsMode; // nullptr: absent
        int Expect;
    } cases[] = {{"1", nullptr, 2}, {"0", nullptr, 1}, {nullptr, nullptr, 1}, {"1", "0", 0}, {"0", "2", 2}};
    for (const auto &c : cases) {
        store.Remove({"SMTPUseSSL", "SMTPTlsMode"});
        if (c.UseSsl) store.PutString("SMTPUseSSL", c.UseSsl);
        if (c.TlsMode) store.PutString("SMTPTlsMode", c.TlsMode);
        s.LoadSettings();
        EXPECT_EQ(s.SMTPTlsMode, c.Expect) << (c.UseSsl ? c.UseSsl : "-") << "/" << (c.TlsMode ? c.TlsMode : "-");
    }
    // Not a number reads as the default.
    store.PutString("SMTPPort", "many");
    s.LoadSettings();
    EXPECT_EQ(s.SMTPPort, 587);
}

TEST_F(SettingsTest, SecretsAreStoredWrappedAndReadBackPlain) {
    TQVNTSettings s;
    s.SMTPPassword = QString::fromUtf8("pä55, wörd");
    s.BouncePassword = "bounce";
    s.UnsubSecret = "abc123";
    s.CompanyAddress = "1 Main St, Springfield";
    s.SaveSettings();
    for (const char *name : {"SMTPPassword", "BouncePassword", "UnsubSecret"})
        EXPECT_TRUE(store.GetString(name).startsWith("dpapi1:")) << name;
    EXPECT_FALSE(ReadAll(store.FileName()).contains("bounce"));
    TQVNTSettings r;
    r.LoadSettings();
    EXPECT_EQ(r.SMTPPassword, s.SMTPPassword);
    EXPECT_EQ(r.BouncePassword, "bounce");
    EXPECT_EQ(r.UnsubSecret, "abc123");
    EXPECT_EQ(r.CompanyAddress, s.CompanyAddress);

    // The key file is the user's alone.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(SecretKeyFileName()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsTest, UnwrapFailuresReadAsEmpty) {
    TQVNTSettings s;
    s.SMTPPassword = "secret";
    s.SaveSettings();
    const QString wrapped = store.GetString("SMTPPassword");
    struct {
        QString Stored;
        QString Expect;
    } cases[] = {
        {"plain-from-older-version", "plain-from-older-version"},
        {"dpapi1:%%%not base64", ""},
        {"dpapi1:", ""},
        {"dpapi1:" + QString::fromLatin1(QByteArray("\x01 too short").toBase64()), ""},
        {wrapped.left(wrapped.size() - 4) + "AAA=", ""}, // tampered
        {wrapped, "secret"},
    };
    for (const auto &c : cases) EXPECT_EQ(UnprotectSecret(c.Stored), c.Expect) << c.Stored.toStdString();

    // Another key (another user or machine): unreadable, and the key file
    // that exists is never replaced by a new one.
    QFile::remove(SecretKeyFileName());
    data.WriteFile("config/Quorvant/secret.key", QByteArray(32, 'k'));
    EXPECT_EQ(UnprotectSecret(wrapped), "");
    ::chmod(QFile::encodeName(SecretKeyFileName()).constData(), 0000);
    if (::geteuid() != 0) {
        EXPECT_THROW(ProtectSecret("x"), EQvntError);
    }
    data.WriteFile("config/Quorvant/secret.key", QByteArray(5, 'k'));
    EXPECT_THROW(ProtectSecret("x"), EQvntError);
    EXPECT_EQ(ReadAll(SecretKeyFileName()), QByteArray(5, 'k'));
}

TEST_F(SettingsTest, SaveKeepsWhatItDoesNotOwn) {
    store.Put({{"UnsubServiceURL", "https://u.example/"}, {"UnsubSecret", "stored"}, {"UnsubLastId", 42},
               {"TrackLastId", 7}, {"TrackRegistered", "inst"}, {"SMTPUseSSL", 1}, {"TestDnsFile", "/tmp/dns"}});
    TQVNTSettings s;
    s.LoadSettings();
    // The sender collects meanwhile and moves the marks on.
    SaveUnsubLastId(50);
    SaveTrackState(9, "inst2");
    s.UnsubServiceURL.clear();
    s.UnsubSecret.clear();
    s.SaveSettings();
    EXPECT_EQ(store.GetString("UnsubServiceURL"), "https://u.example/");
    EXPECT_EQ(store.GetString("UnsubSecret"), "stored");
    EXPECT_EQ(store.GetInt("UnsubLastId"), 50);
    EXPECT_EQ(store.GetInt("TrackLastId"), 9);
    EXPECT_EQ(store.GetString("TrackRegistered"), "inst2");
    EXPECT_EQ(store.GetString("TestDnsFile"), "/tmp/dns");
    EXPECT_TRUE(store.Has("SMTPUseSSL"));
}

TEST_F(SettingsTest, FailedWrapWritesNothing) {
    store.PutString("SMTPHost", "old.example");
    data.WriteFile("config/Quorvant/secret.key", QByteArray(3, 'k')); // present, unreadable
    TQVNTSettings s;
    s.SMTPHost = "new.example";
    s.SMTPPassword = "pw";
    EXPECT_THROW(s.SaveSettings(), EQvntError);
    EXPECT_EQ(store.GetString("SMTPHost"), "old.example");
}

TEST_F(SettingsTest, RegistryHelpers) {
    EXPECT_EQ(ReadConfigGeneration(), 0);
    BumpConfigGeneration();
    EXPECT_EQ(store.GetInt("ConfigGeneration"), 1);
    BumpConfigGeneration();
    EXPECT_EQ(ReadConfigGeneration(), 2);

    store.Put({{"OpenAIAPIKey", "sk"}, {"OpenAIModel", "m"}, {"Language", "de"}});
    RemoveLegacyAISettings();
    EXPECT_FALSE(store.Has("OpenAIAPIKey"));
    EXPECT_FALSE(store.Has("OpenAIModel"));
    EXPECT_TRUE(store.Has("Language"));

    store.Put({{"SMTPPassword", "clear"}, {"UnsubSecret", ""}});
    EXPECT_EQ(RewrapSettingsSecrets(), QStringList({"SMTPPassword"}));
    EXPECT_TRUE(store.GetString("SMTPPassword").startsWith("dpapi1:"));
    EXPECT_EQ(UnprotectSecret(store.GetString("SMTPPassword")), "clear");
    EXPECT_TRUE(RewrapSettingsSecrets().isEmpty());

    EXPECT_EQ(InstallIdFromSecret(""), "e3b0c44298fc1c149afbf4c8996fb924");
    EXPECT_EQ(InstallIdFromSecret("abc").size(), 32);

    EXPECT_FALSE(SenderAddressWarning().isEmpty());
    store.PutString("CompanyAddress", "  1 Main St ");
    EXPECT_TRUE(SenderAddressWarning().isEmpty());
}

TEST_F(SettingsTest, ImportCopiesPicturesOnceAndRenamesClashes) {
    const QByteArray png("\x89PNG\r\n\x1a\nfirst picture", 21);
    data.WriteFile("src1/img/a.png", png);
    data.WriteFile("src1/offer.html",
                   "<html><body><IMG class=x SRC=\"img/a.png\"><img src='img/a.png'>"
                   "<img src=\"http://example.com/b.png\"><img src=\"cid:x\"><img src=\"data:image/png;base64,AA\">"
                   "<img src=\"img/missing.png\"></body></html>");
    QString out;
    ASSERT_TRUE(ImportTemplateFile(data.Path("src1/offer.html"), out));
    EXPECT_EQ(out, TemplatesFolder() + "offer.htm");
    const QByteArray html = ReadAll(out);
    EXPECT_TRUE(html.startsWith("\xEF\xBB\xBF"));
    EXPECT_EQ(html.count("offer_files/a.png"), 2);
    EXPECT_TRUE(html.contains("http://example.com/b.png"));
    EXPECT_TRUE(html.contains("src=\"cid:x\""));
    EXPECT_TRUE(html.contains("img/missing.png"));
    EXPECT_EQ(QDir(TemplatesFolder() + "offer_files").entryList(QDir::Files), QStringList({"a.png"}));

    data.WriteFile("src2/img/a.png", QByteArray("\x89PNG\r\n\x1a\nsecond one", 18));
    data.WriteFile("src2/offer.html", "<img src=\"img/a.png\">");
    TTemplateImport d;
    ASSERT_TRUE(ImportTemplateFile(data.Path("src2/offer.html"), out, &d));
    EXPECT_TRUE(ReadAll(out).contains("offer_files/a_1.png"));
    EXPECT_EQ(d.Copied, QStringList({"a_1.png"}));
    EXPECT_EQ(ReadAll(TemplatesFolder() + "offer_files/a_1.png"), QByteArray("\x89PNG\r\n\x1a\nsecond one", 18));

    EXPECT_FALSE(ImportTemplateFile("", out));
    EXPECT_FALSE(ImportTemplateFile(data.Path("nope.html"), out));
    EXPECT_TRUE(out.isEmpty());
}

TEST_F(SettingsTest, ImportRefusesFilesOutsideTheFolderAndNonPictures) {
    const QByteArray png("\x89PNG\r\n\x1a\nsecret", 14);
    data.WriteFile("private/id_rsa", "-----BEGIN PRIVATE KEY-----");
    data.WriteFile("private/photo.png", png);
    data.WriteFile("mail/fake.png", "-----BEGIN PRIVATE KEY-----");
    QFile::link(data.Path("private/photo.png"), data.Path("mail/link.png"));
    const QString html = QStringLiteral("<img src=\"%1\"><img src=\"../private/photo.png\"><img src=\"fake.png\">"
                                        "<img src=\"link.png\"><img src=\"file:///etc/passwd\">")
                             .arg(data.Path("private/id_rsa"));
    data.WriteFile("mail/news.html", html.toUtf8());
    QString out;
    TTemplateImport d;
    ASSERT_TRUE(ImportTemplateFile(data.Path("mail/news.html"), out, &d));
    EXPECT_TRUE(d.Copied.isEmpty());
    EXPECT_EQ(d.Refused.size(), 4) << d.Refused.join("; ").toStdString();
    EXPECT_FALSE(QFileInfo::exists(TemplatesFolder() + "news_files"));
    EXPECT_EQ(QString::fromUtf8(ReadAll(out).mid(3)), html);
}

TEST_F(SettingsTest, ImportDecodesByMarkThenUtf8ThenWindows1252) {
    struct {
        const char *Name;
        QByteArray Bytes;
    } cases[] = {
        {"utf16.html", QByteArray("\xFF\xFE", 2) + QByteArray(reinterpret_cast<const char *>(u"<p>Grüße</p>"), 24)},
        {"utf8.html", QByteArray("<p>Gr\xC3\xBC\xC3\x9F" "e</p>")},
        {"ansi.html", QByteArray("<p>Gr\xFC\xDF" "e</p>")},
    };
    for (const auto &c : cases) {
        data.WriteFile(QStringLiteral("dec/") + c.Name, c.Bytes);
        QString out;
        ASSERT_TRUE(ImportTemplateFile(data.Path(QStringLiteral("dec/") + c.Name), out));
        EXPECT_EQ(QString::fromUtf8(ReadAll(out).mid(3)), QString::fromUtf8("<p>Grüße</p>")) << c.Name;
    }
}

// Values are read from a copy kept between reads; what another program
// writes, however it writes it, is read at the very next read.
TEST_F(SettingsTest, AnotherWritersChangesAreReadAtOnce) {
    const QString file = store.FileName();
    store.PutString("Counter", "1");
    ASSERT_EQ(store.GetString("Counter"), "1");
    struct TCase {
        const char *How;
        std::function<void()> Write;
        const char *Expect;
    } cases[] = {
        {"through QSettings", [&] { QSettings s(file, QSettings::IniFormat); s.setValue("Counter", "22"); s.sync(); }, "22"},
        {"in place", [&] { QFile f(file); ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)); f.write("[General]\nCounter=333\n"); }, "333"},
        {"renamed into place", [&] {
             QFile f(file + ".tmp");
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("[General]\nCounter=4444\n");
             f.close();
             ASSERT_TRUE(::rename(QFile::encodeName(file + ".tmp").constData(), QFile::encodeName(file).constData()) == 0);
         }, "4444"},
        {"deleted", [&] { ASSERT_TRUE(QFile::remove(file)); }, ""},
        {"this program's own write", [&] { store.PutString("Counter", "55555"); }, "55555"},
    };
    for (const TCase &c : cases) {
        c.Write();
        EXPECT_EQ(store.GetString("Counter"), QString::fromLatin1(c.Expect)) << c.How;
        EXPECT_EQ(TSettingsStore(file).GetString("Counter"), QString::fromLatin1(c.Expect)) << c.How << ", another store";
    }
}
