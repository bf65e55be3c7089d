// Backups and restores on real data folders: what the program writes is read
// back with Debian's unzip and the sqlite3 program, hostile archives are made
// with Python's zipfile, and a restore on a fresh folder must give back every
// table row and message file.
#include "app/Backup.h"
#include "app/UpdateCheck.h"
#include "platform/SenderLink.h"
#include "platform/Zip.h"
#include "store/Campaigns.h"
#include "store/ContactLists.h"
#include "store/Contacts.h"
#include "store/Db.h"
#include "store/DbTurn.h"
#include "store/Util.h"
#include "store/SendJobs.h"
#include "store/SendLog.h"
#include "support/Certs.h"
#include "support/TestData.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

using namespace qvnt;
using qvnt::test::RunProgram;
using qvnt::test::TTestData;
using Json = nlohmann::ordered_json;

namespace {

// A file that cannot be opened gives empty bytes, just like an empty file, so a test that depends
// on real content has to check for it, as the damaged database test does with the size.
QByteArray ReadAll(const QString &file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString SqliteDump(const QString &db) {
    QString out;
    // The dump is SQL text, so two databases compare equal when their schema and rows agree, even
    // if their pages are laid out differently. With -readonly the program cannot change the file
    // it is checking.
    EXPECT_EQ(RunProgram({"sqlite3", "-readonly", db, ".dump"}, &out), 0) << out.toStdString();
    return out;
}

// Relative path -> bytes of every file under a folder.
std::map<QString, QByteArray> FolderFiles(const QString &root) {
    // The map is ordered by path, so two folders compare with == whatever order the disk lists
    // them in. Empty folders do not show up here; Tree lists those.
    std::map<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        files[QDir(root).relativeFilePath(f)] = ReadAll(f);
    }
    return files;
}

// Every path under a folder, for "nothing was written" checks.
QStringList Tree(const QString &root) {
    QStringList all;
    // QDir::System brings in broken symbolic links and special files as well, which a plain
    // listing leaves out and which a bad archive might create.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) all << QDir(root).relativeFilePath(it.next());
    all.sort();
    return all;
}

// Makes a zip with Python's zipfile from a list of entries: {"name", "data"
// (text) | "file" (path), "link": target for a symbolic link}.
void PythonZip(const QString &zipPath, const Json &entries) {
    // The entries travel as JSON in an argument and are written in the order given. Python's
    // zipfile keeps names such as "../evil.htm" as they are, which is what the hostile cases need.
    // The mode sits in the upper 16 bits of external_attr: 0o120777 marks a symbolic link, whose
    // target is the entry's data, and 0o100644 a regular file. "repeat" multiplies the text, so a
    // large entry needs only a short argument.
    const QString script = QStringLiteral(R"PY(
import json, sys, zipfile
entries = json.loads(sys.argv[2])
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for e in entries:
        info = zipfile.ZipInfo(e["name"])
        info.compress_type = zipfile.ZIP_DEFLATED
        if "link" in e:
            info.create_system = 3
            info.external_attr = (0o120777 << 16)
            z.writestr(info, e["link"])
        elif "file" in e:
            info.external_attr = (0o100644 << 16)
            z.writestr(info, open(e["file"], "rb").read())
        else:
            info.external_attr = (0o100644 << 16)
            z.writestr(info, e.get("data", "") * e.get("repeat", 1))
)PY");
    QString out;
    // An ASSERT in a helper leaves only the helper; the calling test goes on and then fails on the
    // zip that is not there.
    ASSERT_EQ(RunProgram({"python3", "-c", script, zipPath, QString::fromStdString(entries.dump())}, &out), 0)
        << out.toStdString();
}

// The default 2.0.0 is below the 2.0.3 that SetUp pins, so a case that is about something else is
// not refused for its version. An empty version leaves the key out altogether instead of writing
// an empty string.
Json Info(const std::string &product = kBackupProduct, const std::string &version = "2.0.0") {
    Json j = {{"product", product}, {"created", "2024-05-01T10:11:12.345+02:00"}, {"messageFiles", 0}};
    if (!version.empty()) j["version"] = version;
    return j;
}

// Fills the open database and the messages folder with things a backup could lose: names outside
// ASCII, many rows, a good and a bounced log entry, a file two folders down, and 70000 bytes that
// are not valid text. It writes exactly two message files, a number the round trip test expects in
// backup.json.
void FillData(const QString &messages) {
    const QString list = CreateContactList("Kunden Grüße", {"Email", "Name"});
    for (int i = 0; i < 50; ++i)
        InsertContact(list, {QStringLiteral("p%1@example.com").arg(i), QStringLiteral("Person «%1»").arg(i)});
    TCampaign c;
    c.CampaignName = "Spring sale";
    c.ContactListIDs = {list};
    const int id = InsertCampaign(c);
    LogCampaignSend(id, "p1@example.com", true, {}, 0);
    AddSendLogEntry(id, "p2@example.com", "bounced", "550 no such user", 0);
    QDir().mkpath(messages + "/pics/2024");
    QFile f1(messages + "/Spring sale.htm");
    f1.open(QIODevice::WriteOnly);
    f1.write("<html>Grüße</html>");
    f1.close();
    QFile f2(messages + "/pics/2024/logo.png");
    f2.open(QIODevice::WriteOnly);
    f2.write(QByteArray(70000, '\x89'));
}

class BackupTest : public ::testing::Test {
protected:
    // The version messages and the contents of backup.json are compared word for word, so the
    // running version is pinned. TearDown clears both it and the limits, which would otherwise
    // stay set for the next test.
    void SetUp() override { SetCurrentVersionForTest("2.0.3"); }
    void TearDown() override {
        SetCurrentVersionForTest({});
        SetBackupLimitsForTest({});
    }
    TRestoreHooks Hooks() {
        TRestoreHooks h;
        // Stands for a sender that closed when asked, so that these tests get past that step of
        // RestoreBackup; tests about the sender put their own function here.
        h.CloseSender = [] { return true; };
        return h;
    }
    // A real backup of a small database, for the hostile variants to copy.
    QString RealDbFile() {
        const QString file = FOut.path() + "/real.db";
        // The copy is made once per test, as each test gets its own fixture and folder. The tests
        // open their database before they call this, and the copy stays unchanged afterwards, so
        // its size can serve as the expected one.
        if (!QFileInfo::exists(file)) DBCopyIntoForTest(file);
        return file;
    }
    static void DBCopyIntoForTest(const QString &file);
    // A backup holding one message; then that message gone and `now` there.
    QString BackupThenOtherMessages(TTestData &data, const QString &now) {
        // Afterwards the zip holds only in-backup.htm and the live folder only `now`, so a restore
        // that stopped halfway, or was not undone, shows in FolderFiles at once.
        const QString zip = FOut.path() + "/ok.zip";
        QDir().mkpath(BackupMessagesFolder());
        data.WriteFile("data/emailtemplates/in-backup.htm", "backup");
        QString error;
        EXPECT_TRUE(MakeBackupZip(zip, false, error)) << error.toStdString();
        QFile::remove(BackupMessagesFolder() + "/in-backup.htm");
        data.WriteFile("data/emailtemplates/" + now, "now");
        return zip;
    }
    // Kept apart from the TTestData folders: zips written here do not disturb the before and after
    // listings of the data, and they outlive a TTestData that ends inside a test.
    QTemporaryDir FOut;
};

} // namespace

#include "store/DbCopy.h"
void BackupTest::DBCopyIntoForTest(const QString &file) { DBCopyInto(file); }

TEST_F(BackupTest, RoundTripOnAFreshFolderKeepsEveryRowAndFile) {
    const QString zip = FOut.path() + "/Quorvant backup.zip";
    QString dumpBefore;
    std::map<QString, QByteArray> filesBefore;
    {
        // The first data folder goes away at the end of this block, so the later restore can only
        // draw on the zip and on the two values saved outside.
        TTestData data;
        data.OpenDatabase();
        FillData(BackupMessagesFolder());
        dumpBefore = SqliteDump(data.DatabaseFile());
        filesBefore = FolderFiles(BackupMessagesFolder());
        QString error;
        // MakeBackup also records the backup, which GetLastBackup reads back below; the tests that
        // only need an archive call MakeBackupZip.
        ASSERT_TRUE(MakeBackup(zip, error)) << error.toStdString();
        QDateTime at;
        QString last;
        ASSERT_TRUE(GetLastBackup(at, last));
        EXPECT_EQ(last, zip);
        EXPECT_LE(qAbs(at.secsTo(QDateTime::currentDateTime())), 60);
        // Nothing of the work stays in the data folder.
        for (const QString &p : Tree(data.DataDir()))
            EXPECT_FALSE(p.contains("qvnt-backup") || p.endsWith(".part")) << p.toStdString();
    }
    // What unzip sees: deflated entries with "/" paths, backup.json last.
    QString listing;
    ASSERT_EQ(RunProgram({"zipinfo", "-1", zip}, &listing), 0) << listing.toStdString();
    QStringList names = listing.split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(names.first(), "qvnt.db");
    EXPECT_EQ(names.last(), "backup.json");
    EXPECT_TRUE(names.contains("emailtemplates/pics/2024/logo.png"));
    EXPECT_TRUE(names.contains("emailtemplates/Spring sale.htm"));
    QString json;
    // With -p unzip prints the bare content, so the two checks below see the exact bytes,
    // including the order of the keys: product, version and created first, messageFiles last.
    ASSERT_EQ(RunProgram({"unzip", "-p", zip, "backup.json"}, &json), 0);
    EXPECT_TRUE(json.startsWith("{\"product\":\"quorvant-pro\",\"version\":\"2.0.3\",\"created\":\"")) << json.toStdString();
    EXPECT_TRUE(json.endsWith(",\"messageFiles\":2}")) << json.toStdString();
    const QDateTime created = QDateTime::fromString(Json::parse(json.toStdString())["created"].get<std::string>().c_str(),
                                                    Qt::ISODateWithMs);
    EXPECT_TRUE(created.isValid());
    const QString extracted = FOut.path() + "/x/qvnt.db";
    // Reading the database out with other programs shows that the archive is usable without this
    // one, which a check by our own reader could not show.
    ASSERT_EQ(RunProgram({"unzip", "-q", "-d", FOut.path() + "/x", zip, "qvnt.db"}), 0);
    QString ok;
    RunProgram({"sqlite3", extracted, "PRAGMA integrity_check"}, &ok);
    EXPECT_EQ(ok.trimmed(), "ok");

    TBackupInfo info;
    QString error;
    ASSERT_TRUE(CheckBackupFile(zip, info, error)) << error.toStdString();
    EXPECT_EQ(info.AppVersion, "2.0.3");
    EXPECT_EQ(info.MessageFiles, 2);
    // DbBytes is the unpacked size of the database, not the space its deflated entry takes in the
    // zip.
    EXPECT_EQ(info.DbBytes, QFileInfo(extracted).size());

    // The target has a new database and one message of its own, so the restore has something to
    // replace, and the safety backup has something to hold.
    TTestData fresh;
    fresh.OpenDatabase();
    QDir().mkpath(BackupMessagesFolder());
    QFile old(BackupMessagesFolder() + "/old.htm");
    old.open(QIODevice::WriteOnly);
    old.write("old");
    old.close();
    // A journal a crash left beside the live file must not be played into
    // the restored one.
    QFile journal(fresh.DatabaseFile() + "-journal");
    journal.open(QIODevice::WriteOnly);
    journal.write(QByteArray(4096, '\x01'));
    journal.close();
    QString safety;
    ASSERT_TRUE(RestoreBackup(zip, safety, error, Hooks())) << error.toStdString();
    // Equal dumps mean that nothing of the new database is left. The file maps must match as a
    // whole, so old.htm staying behind would fail just as a missing file would.
    EXPECT_EQ(SqliteDump(fresh.DatabaseFile()), dumpBefore);
    EXPECT_EQ(FolderFiles(BackupMessagesFolder()), filesBefore);
    EXPECT_FALSE(QFileInfo::exists(fresh.DatabaseFile() + "-journal"));
    // The old messages wait in this folder during the restore; after a success it must be gone, or
    // the next restore would meet it.
    EXPECT_FALSE(QFileInfo::exists(BackupMessagesFolder() + ".before-restore"));
    // The safety backup holds what was there, and checks as a backup.
    EXPECT_TRUE(safety.startsWith(fresh.DataDir() + "/backups/before-restore-")) << safety.toStdString();
    ASSERT_TRUE(CheckBackupFile(safety, info, error)) << error.toStdString();
    // The one message is old.htm, which shows that the safety backup was taken before the folder
    // was replaced.
    EXPECT_EQ(info.MessageFiles, 1);
    // The store reads the restored data.
    TCampaign_List campaigns;
    // Goes through the program's own store and not through sqlite3, so it also shows that the
    // store works on the replaced file within the same process.
    EXPECT_EQ(GetCampaigns(campaigns), 1);
    for (const QString &p : Tree(fresh.DataDir()))
        EXPECT_FALSE(p.contains("qvnt-restore")) << p.toStdString();
}

TEST_F(BackupTest, NoMessagesFolderBacksUpNoneAndRestoresAnEmptyOne) {
    TTestData data;
    data.OpenDatabase();
    QDir(BackupMessagesFolder()).removeRecursively();
    const QString zip = FOut.path() + "/b.zip";
    QString error;
    ASSERT_TRUE(MakeBackupZip(zip, false, error)) << error.toStdString();
    QString json;
    RunProgram({"unzip", "-p", zip, "backup.json"}, &json);
    EXPECT_TRUE(json.endsWith("\"messageFiles\":0}")) << json.toStdString();
    // With a folder already there, the restore has to replace it with an empty one and not just
    // leave it alone.
    QDir().mkpath(BackupMessagesFolder() + "/sub");
    QString safety;
    ASSERT_TRUE(RestoreBackup(zip, safety, error, Hooks())) << error.toStdString();
    EXPECT_TRUE(QFileInfo(BackupMessagesFolder()).isDir());
    // Tree is used because it lists folders too; FolderFiles would miss a "sub" that stayed
    // behind.
    EXPECT_TRUE(Tree(BackupMessagesFolder()).isEmpty());
}

TEST_F(BackupTest, ReplacesAnOldBackupOnlyWhenTheNewOneIsComplete) {
    TTestData data;
    data.OpenDatabase();
    const QString zip = FOut.path() + "/same.zip";
    QFile old(zip);
    old.open(QIODevice::WriteOnly);
    old.write("old backup");
    old.close();
    QString error;
    ASSERT_TRUE(MakeBackupZip(zip, false, error)) << error.toStdString();
    TBackupInfo info;
    EXPECT_TRUE(CheckBackupFile(zip, info, error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(zip + ".part"));

    // The move into place fails (a folder is in the way): the old thing stays.
    const QString blocked = FOut.path() + "/blocked.zip";
    // The inner folder makes blocked.zip a folder that is not empty, which a file cannot be
    // renamed over. The archive itself can be written, so the failure comes at the last step and
    // the .part file must still be cleaned up.
    QDir().mkpath(blocked + "/keep");
    EXPECT_FALSE(MakeBackupZip(blocked, false, error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(QFileInfo(blocked + "/keep").isDir());
    EXPECT_FALSE(QFileInfo::exists(blocked + ".part"));

    // No database: said, nothing written.
    ASSERT_TRUE(QFile::remove(data.DatabaseFile()));
    EXPECT_FALSE(MakeBackupZip(FOut.path() + "/none.zip", false, error));
    EXPECT_EQ(error, "The database could not be found: " + data.DatabaseFile());
    EXPECT_FALSE(QFileInfo::exists(FOut.path() + "/none.zip"));
}

TEST_F(BackupTest, CheckTellsForeignDamagedAndNewerArchives) {
    TTestData data;
    data.OpenDatabase();
    const QString db = RealDbFile();
    const QString notSqlite = data.WriteFile("fake.db", "PK this is not a database at all");
    // The copy loses its last 4096 bytes while its header still counts all pages. That mismatch is
    // what the "cut short" case expects to be reported, with both sizes.
    const QString cut = data.WriteFile("cut.db", ReadAll(db).left(QFileInfo(db).size() - 4096));
    const QString notBackup = "This file is not a Quorvant backup.";
    // An empty error means that the archive has to be accepted; otherwise the text must match
    // completely.
    struct Case { const char *name; Json entries; QString error; };
    // Each case differs from a good archive in one respect. "Quorvant-Pro" differs from the real
    // product name only in its capitals, so the match has to be exact. Versions compare number by
    // number: 2.1 is above 2.0.3 because 1 beats 0 in the second place, although it is shorter,
    // and 1.9.9 is below because 1 loses to 2 in the first. A missing version is accepted, but one
    // that cannot be read is refused.
    const Case cases[] = {
        {"foreign zip", Json::array({{{"name", "readme.txt"}, {"data", "hi"}}}), notBackup},
        {"no database", Json::array({{{"name", "backup.json"}, {"data", Info().dump()}}}), notBackup},
        {"other product", Json::array({{{"name", "qvnt.db"}, {"file", db.toStdString()}},
                                       {{"name", "backup.json"}, {"data", Info("Quorvant-Pro").dump()}}}), notBackup},
        {"bad json", Json::array({{{"name", "qvnt.db"}, {"file", db.toStdString()}},
                                  {{"name", "backup.json"}, {"data", "{nope"}}}), notBackup},
        {"not sqlite", Json::array({{{"name", "qvnt.db"}, {"file", notSqlite.toStdString()}},
                                    {{"name", "backup.json"}, {"data", Info().dump()}}}),
         "This backup is damaged: qvnt.db"},
        {"newer", Json::array({{{"name", "qvnt.db"}, {"file", db.toStdString()}},
                               {{"name", "backup.json"}, {"data", Info(kBackupProduct, "2.1").dump()}}}),
         "This backup was made by Quorvant 2.1, which is newer than this one (2.0.3). Update Quorvant first."},
        {"older", Json::array({{{"name", "qvnt.db"}, {"file", db.toStdString()}},
                               {{"name", "backup.json"}, {"data", Info(kBackupProduct, "1.9.9").dump()}}}), {}},
        {"same, with messages", Json::array({{{"name", "qvnt.db"}, {"file", db.toStdString()}},
                                             {{"name", "emailtemplates/a.htm"}, {"data", "x"}},
                                             {{"name", "emailtemplates/b/c.htm"}, {"data", "y"}},
                                             {{"name", "EmailTemplates/d.htm"}, {"data", "z"}},
                                             {{"name", "backup.json"}, {"data", Info(kBackupProduct, "2.0.3").dump()}}}), {}},
        {"no version", Json::array({{{"name", "qvnt.db"}, {"file", db.toStdString()}},
                                    {{"name", "backup.json"}, {"data", Info(kBackupProduct, "").dump()}}}), {}},
        // Numbers too big to read, or not numbers, were once read as 0, so
        // as older than anything.
        {"huge version", Json::array({{{"name", "qvnt.db"}, {"file", db.toStdString()}},
                                      {{"name", "backup.json"}, {"data", Info(kBackupProduct, "99999999999.0.0").dump()}}}),
         "This backup names its Quorvant version as \"99999999999.0.0\", which this one (2.0.3) cannot read, so it "
         "may come from a newer one. It is not restored."},
        {"lettered version", Json::array({{{"name", "qvnt.db"}, {"file", db.toStdString()}},
                                          {{"name", "backup.json"}, {"data", Info(kBackupProduct, "v3.0.0").dump()}}}),
         "This backup names its Quorvant version as \"v3.0.0\", which this one (2.0.3) cannot read, so it may come "
         "from a newer one. It is not restored."},
        {"cut short", Json::array({{{"name", "qvnt.db"}, {"file", cut.toStdString()}},
                                   {{"name", "backup.json"}, {"data", Info().dump()}}}),
         QStringLiteral("This backup is damaged: qvnt.db is cut short: it holds %1 of the %2 its pages take")
             .arg(FormatByteSize(QFileInfo(cut).size()), FormatByteSize(QFileInfo(db).size()))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case has a zip of its own, so a failure in Python cannot leave the archive of the
        // case before to be checked instead.
        const QString zip = FOut.path() + "/" + c.name + ".zip";
        PythonZip(zip, c.entries);
        TBackupInfo info;
        QString error;
        EXPECT_EQ(CheckBackupFile(zip, info, error), c.error.isEmpty());
        EXPECT_EQ(error, c.error);
        if (c.error.isEmpty()) {
            EXPECT_EQ(info.DbBytes, QFileInfo(db).size());
            // Two of the three messages count: "EmailTemplates/d.htm" has other capitals and is
            // not in the messages folder. Info says 0 files, so the number comes from the entries
            // and not from backup.json.
            EXPECT_EQ(info.MessageFiles, QString(c.name).startsWith("same") ? 2 : 0);
        }
    }
    TBackupInfo info;
    QString error;
    // A file that is no zip and one that does not exist give the same answer as a foreign zip, so
    // the caller has one message to show for all three.
    EXPECT_FALSE(CheckBackupFile(notSqlite, info, error));
    EXPECT_EQ(error, notBackup);
    EXPECT_FALSE(CheckBackupFile(FOut.path() + "/missing.zip", info, error));
    EXPECT_EQ(error, notBackup);
    // An unreadable date reads as none.
    Json badDate = Info();
    // The date only informs, so a bad one must not make a backup unusable; callers have to test
    // Created with isValid() before they show it.
    badDate["created"] = "yesterday";
    PythonZip(FOut.path() + "/date.zip", Json::array({{{"name", "qvnt.db"}, {"file", db.toStdString()}},
                                                     {{"name", "backup.json"}, {"data", badDate.dump()}}}));
    ASSERT_TRUE(CheckBackupFile(FOut.path() + "/date.zip", info, error)) << error.toStdString();
    EXPECT_FALSE(info.Created.isValid());
}

TEST_F(BackupTest, HostileArchivesAreRefusedWithNothingWritten) {
    TTestData data;
    data.OpenDatabase();
    const QString db = RealDbFile();
    // The limits are lowered so that a small archive can break one: big.htm unpacks to 10 times
    // 10001, or 100010 bytes, just ten more than the 100000 set here.
    SetBackupLimitsForTest({1LL << 30, 100000, 1LL << 31, 1000});
    // The bad entry stands between a good database and a good backup.json, so it alone can be the
    // reason for the refusal.
    auto archive = [&](Json hostile) {
        Json entries = Json::array({{{"name", "qvnt.db"}, {"file", db.toStdString()}}});
        entries.push_back(hostile);
        entries.push_back({{"name", "backup.json"}, {"data", Info().dump()}});
        return entries;
    };
    // The names climb out of the folder, directly or from inside emailtemplates, are absolute, use
    // backslashes or a drive letter, or hold a "." step. The last two have harmless names: one is
    // a symbolic link, the other is too large.
    const Json cases[] = {
        {{"name", "../evil.htm"}, {"data", "x"}},
        {{"name", "emailtemplates/../../evil.htm"}, {"data", "x"}},
        {{"name", "/tmp/evil.htm"}, {"data", "x"}},
        {{"name", "emailtemplates\\..\\evil.htm"}, {"data", "x"}},
        {{"name", "C:evil.htm"}, {"data", "x"}},
        {{"name", "emailtemplates/./a.htm"}, {"data", "x"}},
        {{"name", "emailtemplates/link"}, {"link", "/etc/passwd"}},
        {{"name", "emailtemplates/big.htm"}, {"data", "0123456789"}, {"repeat", 10001}},
    };
    QDir().mkpath(BackupMessagesFolder());
    QFile mine(BackupMessagesFolder() + "/mine.htm");
    mine.open(QIODevice::WriteOnly);
    mine.write("mine");
    mine.close();
    const QByteArray dbBefore = ReadAll(data.DatabaseFile());
    // The whole root is listed and not only the data folder, because a name with ".." would land
    // beside or above it. The listing is taken after mine.htm is written, so it must stay equal
    // from case to case.
    const QStringList rootBefore = Tree(data.Root());
    for (const Json &hostile : cases) {
        SCOPED_TRACE(hostile["name"].get<std::string>());
        const QString zip = FOut.path() + "/hostile.zip";
        // If Python failed, the archive of the case before would otherwise still be there and be
        // refused for the wrong reason.
        QFile::remove(zip);
        PythonZip(zip, archive(hostile));
        TBackupInfo info;
        QString error, safety;
        EXPECT_FALSE(CheckBackupFile(zip, info, error));
        EXPECT_TRUE(error.startsWith("This backup is damaged: ")) << error.toStdString();
        EXPECT_FALSE(RestoreBackup(zip, safety, error, Hooks()));
        // An empty path means that the archive was refused before a safety backup was made.
        EXPECT_TRUE(safety.isEmpty());
        EXPECT_EQ(Tree(data.Root()), rootBefore);
        EXPECT_EQ(ReadAll(data.DatabaseFile()), dbBefore);
    }
    EXPECT_FALSE(QFileInfo::exists(FOut.path() + "/evil.htm"));
    EXPECT_FALSE(QFileInfo::exists("/tmp/evil.htm"));
}

TEST_F(BackupTest, DamagedDatabaseInsideIsRefusedBeforeAnythingIsReplaced) {
    TTestData data;
    data.OpenDatabase();
    FillData(BackupMessagesFolder());
    QByteArray bytes = ReadAll(RealDbFile());
    // The spoiling below starts at byte 4096, so the file has to be well past that for the damage
    // to reach real pages.
    ASSERT_GT(bytes.size(), 8192);
    // The header stays, the pages after the first are garbage.
    for (qsizetype i = 4096; i < bytes.size(); ++i) bytes[i] = char(0xA5 ^ (i & 0x3F));
    const QString broken = data.WriteFile("broken.db", bytes);
    const QString zip = FOut.path() + "/broken.zip";
    PythonZip(zip, Json::array({{{"name", "qvnt.db"}, {"file", broken.toStdString()}},
                                {{"name", "emailtemplates/new.htm"}, {"data", "new"}},
                                {{"name", "backup.json"}, {"data", Info().dump()}}}));
    const QString dumpBefore = SqliteDump(data.DatabaseFile());
    const auto filesBefore = FolderFiles(BackupMessagesFolder());
    TBackupInfo info;
    QString error, safety;
    ASSERT_TRUE(CheckBackupFile(zip, info, error)) << "only the header is looked at here";
    EXPECT_FALSE(RestoreBackup(zip, safety, error, Hooks()));
    // The bracket opens the detail of what was found, which is left open here.
    EXPECT_TRUE(error.startsWith("This backup is damaged: qvnt.db (")) << error.toStdString();
    EXPECT_EQ(SqliteDump(data.DatabaseFile()), dumpBefore);
    EXPECT_EQ(FolderFiles(BackupMessagesFolder()), filesBefore);
}

TEST_F(BackupTest, RestoreRefusesWhileJobsAreActiveBeforeAndAfterTheSenderCloses) {
    TTestData data;
    data.OpenDatabase();
    const QString zip = FOut.path() + "/ok.zip";
    QString error, safety;
    ASSERT_TRUE(MakeBackupZip(zip, false, error)) << error.toStdString();
    const QString jobsText = "A campaign is sending or waiting to send. Stop it, or wait until it is done, then restore.";
    // Lists the folder anew at each call. A folder that does not exist gives an empty list, so
    // this also holds when no safety backup was ever made.
    auto backups = [&] { return QDir(data.DataDir() + "/backups").entryList(QDir::Files); };

    const int queued = EnqueueSendJob("campaign", 1, {}, {}, {}, false, {});
    int closes = 0;
    TRestoreHooks hooks;
    // The comma operator counts the call and then returns true, as if the sender had closed.
    hooks.CloseSender = [&] { return ++closes, true; };
    EXPECT_FALSE(RestoreBackup(zip, safety, error, hooks));
    EXPECT_EQ(error, jobsText);
    // Closing the sender is a step the user would notice, so a restore that is bound to be refused
    // must not get that far.
    EXPECT_EQ(closes, 0) << "the sender was closed before the jobs were looked at";
    EXPECT_TRUE(backups().isEmpty());
    // A running job has to block the restore just as a queued one does.
    SetSendJobStatus(queued, kJobRunning);
    EXPECT_FALSE(RestoreBackup(zip, safety, error, hooks));
    EXPECT_EQ(closes, 0);
    // With this job finished no active one is left, so the refusals that follow can only come from
    // their own cause.
    SetSendJobStatus(queued, kJobDone);

    // The sender queued a run while it was being closed.
    int queuedMeanwhile = 0;
    // The job is added from inside the hook, after the first look at the jobs, so only a second
    // look once the sender has closed can find it. No safety backup may exist at that point
    // either.
    hooks.CloseSender = [&] { return queuedMeanwhile = EnqueueSendJob("campaign", 2, {}, {}, {}, false, {}), true; };
    EXPECT_FALSE(RestoreBackup(zip, safety, error, hooks));
    EXPECT_EQ(error, jobsText);
    EXPECT_TRUE(backups().isEmpty());
    SetSendJobStatus(queuedMeanwhile, kJobStopped);

    // Here the jobs are all finished and only the sender refuses, so the other message must come.
    hooks.CloseSender = [] { return false; };
    EXPECT_FALSE(RestoreBackup(zip, safety, error, hooks));
    EXPECT_EQ(error, "The sender did not close. Try again in a minute.");
    EXPECT_TRUE(backups().isEmpty());
}

// The last look, right before the database is replaced: a job that appeared
// after the first looks (the scheduled task started the sender, which
// queued a run) or a sender that runs again refuses the restore, and the
// messages already put in place go back.
TEST_F(BackupTest, RestoreRefusesAJobOrASenderThatAppearedBeforeTheDatabaseIsReplaced) {
    TTestData data;
    data.OpenDatabase();
    const QString zip = BackupThenOtherMessages(data, "now.htm");
    QString error, safety;
    CreateContactList("Made after the backup", {"Email"});
    const auto filesBefore = FolderFiles(BackupMessagesFolder());

    // The first pass uses the real replace step, where the surviving contact list shows that the
    // database was not touched. The second puts a recorder in its place, which shows that the step
    // was not even called.
    for (const bool realReplace : {true, false}) {
        TBackupProgress progress;
        int job = 0;
        // RestoreBackup calls this when it starts to put the backup in place, which is later than
        // its looks at the jobs before and after closing the sender.
        progress.Committing = [&] { job = EnqueueSendJob("campaign", 7, {}, {}, {}, false, {}); };
        TRestoreHooks hooks = Hooks();
        bool replaced = false;
        if (!realReplace) hooks.ReplaceDatabase = [&](const QString &) { replaced = true; };
        EXPECT_FALSE(RestoreBackup(zip, safety, error, hooks, &progress)) << realReplace;
        EXPECT_EQ(error, "A campaign is sending or waiting to send. Stop it, or wait until it is done, then restore.");
        EXPECT_FALSE(replaced);
        EXPECT_EQ(FolderFiles(BackupMessagesFolder()), filesBefore) << realReplace;
        EXPECT_FALSE(QFileInfo::exists(BackupMessagesFolder() + ".before-restore"));
        EXPECT_TRUE(ContactListNameExists("Made after the backup")) << "the database is the one from before";
        EXPECT_EQ(GetSendJobsByStatus(kJobQueued).size(), 1) << "the job that appeared is still there";
        // This refusal comes late, so the safety backup has already been made, and it is kept.
        EXPECT_TRUE(QFileInfo::exists(safety));
        // Ends the job, so that the second pass starts without an active one and again counts
        // exactly one queued job.
        SetSendJobStatus(job, kJobStopped);
    }

    // A sender that started while the restore ran (a real second process
    // holding the sender's lock) would write into the restored database.
    QProcess sender;
    // Ends the second process however the test is left. It is declared after the QProcess it
    // refers to and so is destroyed first, while that object still exists.
    struct TKill {
        QProcess &P;
        ~TKill() {
            P.kill();
            P.waitForFinished(2000);
        }
    } kill{sender};
    TRestoreHooks hooks = Hooks();
    // The hook reports a closed sender although it has just started one and seen it running, so
    // only the check right before the replacement can notice it. The wait of up to 10 seconds is
    // for the first output of the process.
    hooks.CloseSender = [&] {
        sender.start(QProcessEnvironment::systemEnvironment().value("QVNT_BIN_DIR") + "/tool_app_fake_sender",
                     {"--ignore-close"});
        return sender.waitForReadyRead(10000) && IsSenderRunning();
    };
    EXPECT_FALSE(RestoreBackup(zip, safety, error, hooks));
    EXPECT_EQ(error, "The sender did not close. Try again in a minute.");
    EXPECT_EQ(FolderFiles(BackupMessagesFolder()), filesBefore);
    EXPECT_TRUE(ContactListNameExists("Made after the backup"));
}

TEST_F(BackupTest, FailedDatabaseReplacePutsTheOldMessagesBack) {
    TTestData data;
    data.OpenDatabase();
    // The current message lies in a subfolder, so putting the old messages back has to bring back
    // folders as well as files.
    const QString zip = BackupThenOtherMessages(data, "current/now.htm");
    QString error, safety;
    const auto filesBefore = FolderFiles(BackupMessagesFolder());
    const QByteArray dbBefore = ReadAll(data.DatabaseFile());
    TRestoreHooks hooks = Hooks();
    // The throw comes after the messages were swapped, which is the moment when old data and new
    // messages could be left mixed. Its text has to reach the user behind the program's own words.
    hooks.ReplaceDatabase = [](const QString &) { throw EQvntError("disk full"); };
    EXPECT_FALSE(RestoreBackup(zip, safety, error, hooks));
    EXPECT_EQ(error, "The database could not be put in place: disk full");
    EXPECT_EQ(FolderFiles(BackupMessagesFolder()), filesBefore);
    EXPECT_FALSE(QFileInfo::exists(BackupMessagesFolder() + ".before-restore"));
    // Compared byte by byte, as the live file must not have been written at all, not merely hold
    // the same rows.
    EXPECT_EQ(ReadAll(data.DatabaseFile()), dbBefore);
    EXPECT_TRUE(QFileInfo::exists(safety)) << "the safety backup stays";
}

// A backup padded after its last page restores at its real size; a SQLite
// file of another program, and a restore the disk has no room for, are
// refused with the data as it was.
TEST_F(BackupTest, RestoreWritesThePagesOnlyAndRefusesForeignDatabasesAndAFullDisk) {
    TTestData data;
    data.OpenDatabase();
    FillData(BackupMessagesFolder());
    const QByteArray real = ReadAll(RealDbFile());
    // Adds 8 MiB of zeros, 8388608 bytes, after the last page. The page count in the header stays
    // the same, and that is how the padding can be told from the database.
    const QString padded = data.WriteFile("padded.db", real + QByteArray(8 * 1024 * 1024, '\0'));
    const QString foreign = FOut.path() + "/foreign.db";
    {
        // The block closes the connection before the file is read into a zip. The database does
        // have a table qvnt_campaign, but with a single column of its own, so looking for the name
        // alone would not be enough to refuse it.
        TDbConnection c;
        c.Open(foreign, true);
        c.ExecScript("CREATE TABLE qvnt_campaign (name TEXT); CREATE TABLE other (id INTEGER)");
    }
    const auto zipOf = [&](const QString &name, const QString &dbFile) {
        const QString zip = FOut.path() + "/" + name + ".zip";
        PythonZip(zip, Json::array({{{"name", "qvnt.db"}, {"file", dbFile.toStdString()}},
                                    {{"name", "backup.json"}, {"data", Info().dump()}}}));
        return zip;
    };
    const QString dumpBefore = SqliteDump(data.DatabaseFile());
    const QStringList treeBefore = Tree(data.DataDir());
    struct Case {
        const char *name;
        QString zip;
        qint64 free; // what the disk says is free; -1: the real figure
        QString error;
    };
    // No room first: it is refused before the safety backup, so nothing at
    // all is written.
    const Case refused[] = {
        {"no room", zipOf("padded", padded), 1000, {}},
        {"foreign", zipOf("foreign", foreign), -1,
         "The database in this backup is not a Quorvant database: it has no table qvnt_campaign as Quorvant keeps it."},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        TRestoreHooks hooks = Hooks();
        // Only the figure for free space is replaced; 1000 bytes is far less than the restore
        // needs, so no disk has to be filled.
        if (c.free >= 0) hooks.FreeBytes = [&](const QString &) { return c.free; };
        QString error, safety;
        EXPECT_FALSE(RestoreBackup(c.zip, safety, error, hooks));
        if (!c.error.isEmpty()) EXPECT_EQ(error, c.error);
        else {
            // The message names the folder of the database, so the user knows which disk to clear.
            EXPECT_TRUE(error.startsWith("There is not enough free space for the restore in " + DatabaseFolder() +
                                         ": it needs about "))
                << error.toStdString();
            EXPECT_TRUE(safety.isEmpty()) << "refused before the safety backup";
            EXPECT_EQ(Tree(data.DataDir()), treeBefore);
        }
        EXPECT_EQ(SqliteDump(data.DatabaseFile()), dumpBefore);
    }

    TBackupInfo info;
    QString error, safety;
    const QString zip = zipOf("padded", padded);
    ASSERT_TRUE(CheckBackupFile(zip, info, error)) << error.toStdString();
    // DbBytes counts the file as it lies in the backup, padding included, and DbPagesBytes only
    // the pages; the difference is the 8 MiB added above.
    EXPECT_EQ(info.DbBytes, real.size() + 8 * 1024 * 1024);
    EXPECT_EQ(info.DbPagesBytes, real.size());
    EXPECT_EQ(BackupTrimNote(info), QStringLiteral("The database in this backup is %1, but its pages take only %2: the "
                                                   "rest is not part of it and is left out.")
                                        .arg(FormatByteSize(info.DbBytes), FormatByteSize(info.DbPagesBytes)));
    ASSERT_TRUE(RestoreBackup(zip, safety, error, Hooks())) << error.toStdString();
    // The size shows that the padding was left behind; the dump could not show it, as it is the
    // same with or without.
    EXPECT_EQ(QFileInfo(data.DatabaseFile()).size(), real.size());
    EXPECT_TRUE(data.LogText().contains("Restore: qvnt.db in the backup has 8388608 bytes after its last page"));
}

TEST_F(BackupTest, RestartPassesExactlyTheSwitchAndThePid) {
    QString program;
    QStringList args;
    // The function passed in takes the place of starting a program: it records what it was given
    // and reports success, so no second copy of the program runs.
    ASSERT_TRUE(RestartAfterRestore([&](const QString &p, const QStringList &a, QString *) {
        program = p;
        args = a;
        return true;
    }));
    // The whole list is compared, so an extra argument would fail as well as a missing one.
    EXPECT_EQ(args, QStringList({"/after-restore", QString::number(QCoreApplication::applicationPid())}));
    EXPECT_FALSE(program.isEmpty());
    EXPECT_EQ(DefaultBackupFileName(QDate(2025, 3, 7)), "Quorvant backup 2025-03-07.zip");
}

TEST(Zip, EntryNamesAreSafeOnlyAsPlainRelativeSteps) {
    struct Case { const char *name; bool safe; };
    // A step is refused only when it is exactly "." or "..", so "..." and "a/..b" are fine. One
    // "/" at the end is allowed, as folder entries are written that way, but an empty step within
    // the name, an empty name, a control character, a backslash or a drive letter is not.
    for (const Case &c : {Case{"qvnt.db", true}, Case{"emailtemplates/a/b.htm", true}, Case{"emailtemplates/", true},
                          Case{"", false}, Case{"/abs", false}, Case{"../x", false}, Case{"a/../x", false},
                          Case{"a/./x", false}, Case{"a//x", false}, Case{"a\\x", false}, Case{"C:x", false},
                          Case{"c:/x", false}, Case{"a/\x01", false}, Case{"..", false}, Case{"...", true},
                          Case{"a/..b", true}}) {
        EXPECT_EQ(IsSafeZipEntryName(QString::fromLatin1(c.name)), c.safe) << c.name;
    }
}

TEST(Zip, UnzipCountsTheBytesItWritesAndRefusesLinks) {
    TTestData data;
    const QString archive = data.Path("two.zip");
    PythonZip(archive, Json::array({{{"name", "a.txt"}, {"data", "a"}, {"repeat", 5000}},
                                    {{"name", "sub/b.txt"}, {"data", "b"}, {"repeat", 5000}}}));
    const QString out = data.Path("out");
    QDir().mkpath(out);
    TZipLimits limits;
    // Each file is 5000 bytes and within the 6000 for one entry, but together they make 10000,
    // over the total of 8000, so the first try must throw. With a total of 20000 the same archive
    // goes through.
    limits.MaxEntryBytes = 6000;
    limits.MaxTotalBytes = 8000;
    EXPECT_THROW(UnzipToFolder(archive, out, limits), EQvntError);
    limits.MaxTotalBytes = 20000;
    ASSERT_NO_THROW(UnzipToFolder(archive, out, limits));
    EXPECT_EQ(QFileInfo(out + "/sub/b.txt").size(), 5000);
    EXPECT_EQ(ZipEntryNames(archive), QStringList({"a.txt", "sub/b.txt"}));
    PythonZip(data.Path("link.zip"), Json::array({{{"name", "link"}, {"link", "/etc/passwd"}}}));
    EXPECT_THROW(UnzipToFolder(data.Path("link.zip"), out, limits), EZipError);
    // isSymLink() looks at the link itself and not at its target, so a link that was created would
    // be found wherever it pointed.
    EXPECT_FALSE(QFileInfo(out + "/link").isSymLink());
}

// Cancel at each stage of the work, by the percentage the work reported.
TEST_F(BackupTest, ACanceledBackupLeavesNoFileAndKeepsTheOldBackupAndItsRecord) {
    TTestData data;
    data.OpenDatabase();
    FillData(BackupMessagesFolder());
    const QString zip = FOut.path() + "/mine.zip";
    QFile old(zip);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("the old backup");
    old.close();
    // A date far in the past makes it plain below whether a canceled backup has overwritten the
    // record.
    RecordBackup(zip, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)));
    for (const int at : {0, 20, 60}) {
        // Made new for each pass, because Cancel stays set once it is true and would stop the next
        // backup at its start.
        TBackupProgress progress;
        QList<int> reports;
        progress.Report = [&](int percent) {
            reports << percent;
            // Cancel is set from inside the report, at the first value that reaches `at`: with 0
            // that is the first report, with 20 the first one of 20 or more.
            if (percent >= at) progress.Cancel = true;
        };
        QString error;
        EXPECT_FALSE(MakeBackup(zip, error, &progress)) << at;
        EXPECT_EQ(error, BackupCanceledText()) << at;
        EXPECT_EQ(ReadAll(zip), "the old backup") << at;
        // The old zip has to be the only thing in the folder, so a .part file left beside it fails
        // here.
        EXPECT_EQ(Tree(FOut.path()), QStringList{"mine.zip"}) << at;
        for (const QString &p : Tree(data.DataDir())) EXPECT_FALSE(p.contains("qvnt-backup")) << p.toStdString();
        QDateTime when;
        QString last;
        ASSERT_TRUE(GetLastBackup(when, last));
        EXPECT_EQ(when, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5))) << at;
        // 100 means finished, so a canceled backup must not have reported it.
        EXPECT_LT(reports.last(), 100) << at;
    }
    // Not canceled: each value once, rising, from 0 to 100.
    TBackupProgress progress;
    QList<int> reports;
    progress.Report = [&](int percent) { reports << percent; };
    QString error;
    ASSERT_TRUE(MakeBackup(zip, error, &progress)) << error.toStdString();
    ASSERT_GE(reports.size(), 3);
    EXPECT_EQ(reports.first(), 0);
    EXPECT_EQ(reports.last(), 100);
    // is_sorted lets equal neighbours pass, as in 0, 20, 20, so adjacent_find has to find none as
    // well; together they mean that the values rise strictly.
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()) &&
                std::adjacent_find(reports.begin(), reports.end()) == reports.end());
    // The zip's own writing was heard, not only the steps around it.
    EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [](int p) { return p > 40 && p < 100; }));
}

TEST_F(BackupTest, ACanceledRestoreLeavesTheDataAsItWasUntilItPutsTheBackupInPlace) {
    TTestData data;
    data.OpenDatabase();
    const QString zip = FOut.path() + "/b.zip";
    FillData(BackupMessagesFolder());
    QString error;
    ASSERT_TRUE(MakeBackupZip(zip, false, error)) << error.toStdString();
    // What is here now differs from the backup.
    CreateContactList("Added after the backup", {"Email"});
    data.WriteFile("data/emailtemplates/newer.htm", "newer");
    const QString dumpBefore = SqliteDump(data.DatabaseFile());
    const auto filesBefore = FolderFiles(BackupMessagesFolder());
    const QStringList treeBefore = Tree(data.DataDir());
    // All four points lie before the commit, so each has to end in a full return to the state
    // above, with Committing not called.
    for (const int at : {0, 10, 50, 80}) {
        TBackupProgress progress;
        bool committing = false;
        progress.Report = [&](int percent) {
            if (percent >= at) progress.Cancel = true;
        };
        progress.Committing = [&] { committing = true; };
        QString safety;
        EXPECT_FALSE(RestoreBackup(zip, safety, error, Hooks(), &progress)) << at;
        EXPECT_EQ(error, RestoreCanceledText()) << at;
        // An empty path tells the caller that there is no safety backup to point to, even where
        // one had already been made and was removed again.
        EXPECT_TRUE(safety.isEmpty()) << at;
        EXPECT_FALSE(committing) << at;
        EXPECT_EQ(SqliteDump(data.DatabaseFile()), dumpBefore) << at;
        EXPECT_EQ(FolderFiles(BackupMessagesFolder()), filesBefore) << at;
        // No safety backup, working folder or set-aside messages stay.
        EXPECT_EQ(Tree(data.DataDir()), treeBefore) << at;
    }
    // Past the point where the backup is put in place, Cancel no longer stops it.
    TBackupProgress progress;
    bool committing = false;
    progress.Report = [&](int percent) {
        // Cancel is asked for at 95 percent or later, when the data is already being replaced.
        // Stopping there could leave old and new mixed, so the restore has to finish and report
        // success.
        if (percent >= 95) progress.Cancel = true;
    };
    progress.Committing = [&] { committing = true; };
    QString safety;
    ASSERT_TRUE(RestoreBackup(zip, safety, error, Hooks(), &progress)) << error.toStdString();
    EXPECT_TRUE(committing);
    // newer.htm was not in the backup, so its absence shows that the folder was replaced and not
    // merged.
    EXPECT_FALSE(FolderFiles(BackupMessagesFolder()).count("newer.htm"));
    // After a completed restore the safety backup stays, unlike after a canceled one, as it is the
    // way back to the data that was replaced.
    EXPECT_TRUE(QFileInfo::exists(safety));
}
