#pragma once
// A temporary data folder for one test.
//
//     qvnt::test::TTestData data;      // folders and environment only
//     data.OpenDatabase();             // + qvnt.db with the full schema
//
// The folder holds config/ (XDG_CONFIG_HOME, so the settings file is the
// test's own), share/ (XDG_DATA_HOME), run/ (XDG_RUNTIME_DIR, mode 0700)
// and data/ (QVNT_DATA_DIR, the Quorvant data folder). The environment and
// the process-wide database and log file names are restored when the
// fixture ends; the folder is removed.
#include "platform/Clock.h"

#include <QDateTime>
#include <QTimeZone>
#include <QString>
#include <QTemporaryDir>
#include <QByteArray>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>
#include <utility>

namespace qvnt::test {

class TTestData {
public:
    TTestData();
    ~TTestData();
    TTestData(const TTestData &) = delete;
    TTestData &operator=(const TTestData &) = delete;

    QString Root() const;        // the temporary folder itself
    QString DataDir() const;     // QVNT_DATA_DIR
    QString ConfigDir() const;   // XDG_CONFIG_HOME
    QString RuntimeDir() const;  // XDG_RUNTIME_DIR
    QString DatabaseFile() const; // DataDir()/qvnt.db
    QString LogFile() const;      // DataDir()/email.log

    // Points the database turns at DatabaseFile(), sends Log lines to
    // LogFile() and runs the schema upgrade. Returns the database file.
    QString OpenDatabase();
    // The log file's text (empty when there is none).
    QString LogText() const;

    // A file path inside Root().
    QString Path(const QString &relative) const;
    // Writes bytes to Path(relative), creating folders; returns the path.
    QString WriteFile(const QString &relative, const QByteArray &bytes) const;

private:
    void SetEnv(const char *name, const QString &value);

    std::unique_ptr<QTemporaryDir> FDir;
    std::vector<std::pair<QByteArray, std::pair<bool, QByteArray>>> FSavedEnv;
    QString FSavedLog;
    QString FSavedDb;
};

// A clock that stands still until moved; install with SetClock(&clock) or
// let TClockOverride do it for one scope.
class TFakeClock final : public IClock {
public:
    explicit TFakeClock(const QDateTime &utc = QDateTime(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::utc()))
        : FUtcMs(utc.toMSecsSinceEpoch()) {}
    QDateTime NowUtc() const override { return QDateTime::fromMSecsSinceEpoch(FUtcMs.load(), QTimeZone::utc()); }
    qint64 SteadyMs() const override { return FSteady.load(); }
    void SetUtc(const QDateTime &utc) { FUtcMs = utc.toMSecsSinceEpoch(); }
    // Moves both clocks on.
    void Advance(qint64 ms) {
        FUtcMs += ms;
        FSteady += ms;
    }

private:
    std::atomic<qint64> FUtcMs;
    std::atomic<qint64> FSteady{1000000};
};

class TClockOverride {
public:
    explicit TClockOverride(const IClock &clock) { SetClock(&clock); }
    ~TClockOverride() { SetClock(nullptr); }
    TClockOverride(const TClockOverride &) = delete;
    TClockOverride &operator=(const TClockOverride &) = delete;
};

// The folder of the built executables (QVNT_BIN_DIR), for helper programs.
QString BinDir();
// The source tree (QVNT_SOURCE_DIR).
QString SourceDir();

// Removes the folders of fixtures already destroyed that something made
// again after their removal (a browser engine saving its state as it shuts
// down). For a test's main, after its application object has gone.
void RemoveFoldersMadeAgain();

// Asks `done` every 20 ms until it holds (true) or `timeoutMs` has passed
// (false): for what another program or thread does in its own time.
bool WaitUntil(const std::function<bool()> &done, int timeoutMs);

} // namespace qvnt::test
