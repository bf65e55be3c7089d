// The help archive: unpacked into the user's cache only when it changed,
// never outside its folder, pages chosen by topic and language, file URLs
// that name exactly the file; and the splash's closing rule.
#include "app/Help.h"
#include "app/MainRules.h"
#include "app/Splash.h"
#include "support/TestData.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

using namespace qvnt;

namespace {

// One member of a test archive. With Symlink set, Bytes holds the link's target, because a zip
// stores a symbolic link as an entry whose content is the path it points to.
struct TEntry {
    QString Name;
    QByteArray Bytes;
    bool Symlink = false;
};

// Replaces path with a new archive holding the entries in list order. It returns void because
// gtest's ASSERT macros need that; a failed one leaves only this helper, so the calling test runs
// on, already marked as failed.
void MakeZip(const QString &path, const QList<TEntry> &entries) {
    QFile::remove(path);
    int err = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_TRUE(z);
    for (const TEntry &e : entries) {
        // libzip keeps the buffer until zip_close: copy it to the heap it frees.
        void *copy = malloc(size_t(e.Bytes.size()) + 1);
        // The spare byte in the allocation keeps an empty entry from asking malloc for zero bytes,
        // which may give null. The entry's length is still Bytes.size().
        memcpy(copy, e.Bytes.constData(), size_t(e.Bytes.size()));
        zip_source_t *src = zip_source_buffer(z, copy, zip_uint64_t(e.Bytes.size()), 1);
        const zip_int64_t i = zip_file_add(z, e.Name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        ASSERT_GE(i, 0) << e.Name.toStdString();
        // A Unix zip entry keeps its file mode in the upper 16 bits of the external attributes,
        // hence the shift. Without S_IFLNK there, a reader would see an ordinary file that
        // contains a path.
        if (e.Symlink) zip_file_set_external_attributes(z, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777) << 16);
    }
    // libzip writes the archive only here, so a failure to store an entry may first show up as a
    // non-zero result from zip_close.
    ASSERT_EQ(zip_close(z), 0);
}

// A file that can't be opened gives a null string, which compares equal to an empty one.
// Expectations therefore need a non-empty text to tell a missing file from a right one.
QString Read(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class Help : public ::testing::Test {
protected:
    // Must stay the first member: archive and folder are initialised from data.Path, and members
    // are built in the order they are declared.
    test::TTestData data;
    QString archive = data.Path("prog/help.dat");
    QString folder = data.Path("cache/quorvant/help");
    // Only the archive is made here, so each test decides when to unpack. The contents matter to
    // the page test: campaigns.html exists in both languages, index.html only at the top, and
    // there is no lists.html.
    void SetUp() override {
        QDir().mkpath(data.Path("prog"));
        MakeZip(archive, {{"index.html", "<h1>Index</h1>"}, {"campaigns.html", "<h1>Campaigns</h1>"},
                          {"de/campaigns.html", "<h1>Kampagnen</h1>"}});
    }
};

} // namespace

// One sequence of states, each step starting from the folder the step before left behind, so the
// order can't be changed freely.
TEST_F(Help, UnpackedOnceAndAgainOnlyWhenTheArchiveChanges) {
    QString error;
    ASSERT_EQ(PrepareHelpFolder(error, archive, folder), folder) << error.toStdString();
    EXPECT_EQ(Read(folder + "/de/campaigns.html"), "<h1>Kampagnen</h1>");
    EXPECT_EQ(Read(folder + "/help.stamp"), HelpArchiveStamp(archive));
    // The stamp starts with the archive's size and a bar. This also rules out that the comparison
    // above passed with two empty strings.
    EXPECT_TRUE(HelpArchiveStamp(archive).startsWith(QString::number(QFileInfo(archive).size()) + "|"));

    // Untouched: the folder is left alone (a file we put there survives).
    QFile mark(folder + "/mark");
    ASSERT_TRUE(mark.open(QIODevice::WriteOnly));
    mark.close();
    ASSERT_EQ(PrepareHelpFolder(error, archive, folder), folder);
    EXPECT_TRUE(QFileInfo::exists(folder + "/mark"));

    // Same size, new time: unpacked again.
    QFile a(archive);
    ASSERT_TRUE(a.open(QIODevice::ReadWrite));
    // The time goes back an hour, not forward: any difference from the stamp must cause an unpack,
    // not just a newer archive. An hour is also well beyond a file system's coarse time steps.
    a.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime);
    a.close();
    ASSERT_EQ(PrepareHelpFolder(error, archive, folder), folder);
    // The mark is not in the archive, so its absence shows that the folder was replaced as a whole
    // and not just written over.
    EXPECT_FALSE(QFileInfo::exists(folder + "/mark"));

    // The archive gone after one unpack: the help still works.
    QFile::remove(archive);
    EXPECT_EQ(PrepareHelpFolder(error, archive, folder), folder);
    // Nothing unpacked and no archive: said, with the archive's path.
    QDir(folder).removeRecursively();
    EXPECT_EQ(PrepareHelpFolder(error, archive, folder), "");
    EXPECT_TRUE(error.contains("The help files are missing")) << error.toStdString();
    EXPECT_TRUE(error.contains(archive));
}

// The good unpack comes first, as it provides the old help that every later refusal must leave
// alone.
TEST_F(Help, AHostileOrDamagedArchiveWritesNothingOutsideAndKeepsTheHelpThatWasThere) {
    QString error;
    ASSERT_EQ(PrepareHelpFolder(error, archive, folder), folder);
    // Each archive opens with a harmless index.html holding "x". A reader that wrote entries
    // straight into the folder until it met the bad one would leave that "x" behind, and the check
    // of the old page would catch it.
    const QList<QList<TEntry>> hostile = {
        {{"index.html", "x"}, {"../escaped.html", "bad"}},
        {{"index.html", "x"}, {"/tmp/absolute.html", "bad"}},
        {{"index.html", "x"}, {"de\\..\\..\\escaped.html", "bad"}},
        {{"index.html", "x"}, {"link", "/etc/passwd", true}},
    };
    for (const auto &entries : hostile) {
        MakeZip(archive, entries);
        EXPECT_EQ(PrepareHelpFolder(error, archive, folder), "") << entries.last().Name.toStdString();
        EXPECT_TRUE(error.startsWith("The help could not be unpacked: ")) << error.toStdString();
        EXPECT_EQ(Read(folder + "/index.html"), "<h1>Index</h1>") << "the old help stays";
    }
    // From cache/quorvant/help, "../escaped.html" leads to cache/quorvant/escaped.html, and so
    // does "de\..\..\escaped.html" if the backslashes count as separators. The next check covers a
    // climb of one more level.
    EXPECT_FALSE(QFileInfo::exists(data.Path("cache/quorvant/escaped.html")));
    EXPECT_FALSE(QFileInfo::exists(data.Path("cache/escaped.html")));
    QFile damaged(archive);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // The first four bytes are those of a real zip entry, but no directory of entries follows, so
    // a look at the signature alone would accept this file.
    damaged.write("PK\x03\x04 not really a zip");
    damaged.close();
    EXPECT_EQ(PrepareHelpFolder(error, archive, folder), "");
    // No leftover working folders beside the help.
    EXPECT_EQ(QDir(data.Path("cache/quorvant")).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"help"});
    // A folder that is not absolute is never used (it would be deleted).
    EXPECT_EQ(PrepareHelpFolder(error, archive, "Quorvant/help"), "");
}

TEST_F(Help, PageByTopicAndLanguage) {
    QString error;
    ASSERT_FALSE(PrepareHelpFolder(error, archive, folder).isEmpty());
    // The page in the asked language wins, then the one at the top, then index.html. The last row
    // names a file that does exist in the folder and still gets index.html: a topic may not bring
    // its own subfolder.
    const struct {
        const char *Topic, *Lang, *Page;
    } cases[] = {{"campaigns.html", "en", "campaigns.html"}, {"campaigns.html", "de", "de/campaigns.html"},
                 {"index.html", "de", "index.html"},          {"lists.html", "fr", "index.html"},
                 {"", "de", "index.html"},                    {"../help.stamp", "en", "index.html"},
                 {"de/campaigns.html", "en", "index.html"}};
    for (const auto &c : cases) EXPECT_EQ(HelpPageFor(folder, c.Topic, c.Lang), c.Page) << c.Topic << " " << c.Lang;
}

TEST(HelpUrl, FileUrlsNameExactlyTheFile) {
    // Left as they are, "#" would start a fragment and "?" a query, cutting the path short, and
    // "%" would start an escape. So "50% off" has to become "50%25%20off".
    const struct {
        const char *Path, *Url;
    } cases[] = {{"/home/anna/My Help/index.html", "file:///home/anna/My%20Help/index.html"},
                 {"/home/anna/50% off/#1/?.html", "file:///home/anna/50%25%20off/%231/%3F.html"},
                 {"/tmp/x.html", "file:///tmp/x.html"}};
    for (const auto &c : cases) {
        const QUrl url = PathToFileUrl(c.Path);
        // FullyEncoded is needed because QUrl's default text form shows some characters decoded, a
        // space among them.
        EXPECT_EQ(url.toString(QUrl::FullyEncoded).toStdString(), c.Url);
        EXPECT_EQ(url.toLocalFile(), c.Path) << "it names the same file again";
    }
}

TEST(Splash, ClosesOnlyOnceAllowedAndAfterThreeSeconds) {
    // Both conditions must hold and the limit itself is too early: 3000 ms stays open, 3001
    // closes, and 4760 without permission stays open.
    const struct {
        qint64 Ms;
        bool Ok, Close;
    } cases[] = {{4760, true, true}, {4760, false, false}, {3000, true, false}, {3001, true, true}, {100, true, false}};
    for (const auto &c : cases) EXPECT_EQ(SplashMayClose(c.Ms, c.Ok), c.Close) << c.Ms << " " << c.Ok;
}

// The archive the build ships, read by the same reader the program uses:
// once it was written in a form the reader refuses, and no help opened.
TEST(ShippedHelp, TheBuiltArchiveOpensAndHoldsEveryTopicThePagesAsk) {
    test::TTestData data;
    const QString archive = HelpArchivePath();
    ASSERT_TRUE(QFileInfo::exists(archive)) << archive.toStdString();
    // Unpacked under the test's own data, so the stamp of an earlier unpack can't hide a broken
    // archive.
    const QString folder = data.Path("cache/quorvant/help");
    QString error;
    ASSERT_EQ(PrepareHelpFolder(error, archive, folder), folder) << error.toStdString();
    EXPECT_TRUE(QFileInfo::exists(folder + "/index.html"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/help.css"));
    // The ranges include pairs without a topic. A page or section added beyond them is not checked
    // until these bounds grow.
    for (int page = 0; page < 6; ++page)
        for (int section = -1; section < 8; ++section) {
            const QString topic = HelpTopicFor(page, section);
            // Without this skip an empty topic would test the folder itself, which exists, and
            // pass while proving nothing.
            if (topic.isEmpty()) continue;
            EXPECT_TRUE(QFileInfo::exists(folder + "/" + topic)) << topic.toStdString();
        }
    EXPECT_EQ(HelpPageFor(folder, "campaigns.html", "de"), "de/campaigns.html");
}
