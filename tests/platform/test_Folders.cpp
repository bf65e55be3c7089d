// Where the data folder, the settings file and the lock folder are, from
// the environment; and locks between descriptors.
#include "platform/FileLock.h"
#include "platform/Folders.h"
#include "support/TestData.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace qvnt;

namespace {

// Sets the environment for each row and asks for the folder again, so an answer remembered from an
// earlier row would fail. The lock test uses several TFileLock objects on one path within a single
// process, which works because each object excludes the others. A null in a row means the variable
// is unset, an empty string that it is set but empty.
struct TEnvCase {
    const char *DataDir;  // QVNT_DATA_DIR
    const char *DataHome; // XDG_DATA_HOME
    const char *Home;     // HOME
    const char *Expect;
};

void Set(const char *name, const char *value) {
    if (value)
        qputenv(name, value);
    else
        qunsetenv(name);
}

} // namespace

TEST(Folders, DataFolderFromTheEnvironment) {
    qvnt::test::TTestData data; // restores the environment afterwards
    // Kept because the last row leaves HOME unset.
    const QByteArray home = qgetenv("HOME");
    // The first usable variable wins: QVNT_DATA_DIR is taken as it stands, the other two get a
    // subfolder. A relative XDG_DATA_HOME is passed over in favour of HOME.
    const TEnvCase cases[] = {
        {"/srv/shared/qv", "/x/share", "/home/u", "/srv/shared/qv"},
        {nullptr, "/x/share", "/home/u", "/x/share/Quorvant"},
        {nullptr, nullptr, "/home/u", "/home/u/.local/share/Quorvant"},
        {nullptr, "relative/share", "/home/u", "/home/u/.local/share/Quorvant"},
        {"", "", "", ""}, // nothing known: empty, never a relative folder
        {nullptr, nullptr, nullptr, ""},
    };
    for (const auto &c : cases) {
        Set("QVNT_DATA_DIR", c.DataDir);
        Set("XDG_DATA_HOME", c.DataHome);
        Set("HOME", c.Home);
        EXPECT_EQ(DataFolderPath(), QString::fromLatin1(c.Expect)) << (c.DataHome ? c.DataHome : "-");
    }
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(SettingsFileName(), "/cfg/Quorvant/v20.conf");
}

TEST(Folders, RuntimeFolderIsPrivate) {
    qvnt::test::TTestData data;
    const QString f = RuntimeFolder();
    EXPECT_EQ(f, data.RuntimeDir() + "/quorvant");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(f).constData(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(FileLock, DescriptorsExcludeEachOtherAndProbeWithoutTaking) {
    qvnt::test::TTestData data;
    const QString file = data.Path("x.lock");
    TFileLock a(file), b(file);
    ASSERT_TRUE(a.TryLock());
    EXPECT_FALSE(b.TryLock());
    EXPECT_FALSE(b.Lock(50));
    EXPECT_TRUE(b.HeldElsewhere());
    a.Unlock();
    EXPECT_FALSE(b.HeldElsewhere());
    // Succeeds only if the probe before it left the lock free.
    EXPECT_TRUE(b.Lock(50));
    // Shared holders coexist; an exclusive claimant is kept out.
    b.Unlock();
    TFileLock c(file);
    // False asks for a shared lock.
    ASSERT_TRUE(a.TryLock(false));
    ASSERT_TRUE(b.TryLock(false));
    EXPECT_FALSE(c.TryLock(true));
    // Asked as a sharer, c finds no conflict with a and b; asked as an exclusive holder, it does.
    EXPECT_FALSE(c.HeldElsewhere(false));
    EXPECT_TRUE(c.HeldElsewhere(true));
}
