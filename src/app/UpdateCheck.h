#pragma once
// The update check: the release feed, the comparison of versions, the
// download of a release with its limits, and its verification.
//
// A release is trusted only through a detached Ed25519 signature of the
// publisher over a small manifest that binds the file's name, version,
// SHA-256 and size; the signature document is published beside the
// installer as its address followed by ".sig". The manifest must name the
// feed's file and version, the download is capped at the manifest's size
// and its streamed digest must equal the manifest's. Everything is checked
// again just before the installer starts, since that can be much later.
// Working files live in a private 0700 folder of this user.
#include "ui/Product.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <vector>

namespace qvnt {

// The product's web site and its update feed (settings of the build).
inline constexpr const char *kUpdateHost = "www.quorvant.com";
inline constexpr const char *kUpdateFeedUrl = "https://www.quorvant.com/latest.php";
inline constexpr const char *kReleaseNotesUrl = "https://www.quorvant.com/en/releases.php";
// The Linux release: a self-contained installer run with /bin/sh; its name
// begins with kInstallerPrefix (ui/Product.h).
inline constexpr const char *kInstallerSuffix = "-setup.run";
inline constexpr const char *kInstallerShell = "/bin/sh";
// No release is larger than this, whatever a server says.
inline constexpr qint64 kMaxInstallerBytes = 1024LL * 1024 * 1024;
// The signature document is small.
inline constexpr qint64 kMaxSignatureBytes = 64 * 1024;

struct TReleaseInfo {
    bool Available = false;
    QString Version;
    QString Date;
    QString Url;
    QString FileName;
    qint64 Bytes = 0;
    QString Sha256;
    QString ReleasesUrl;
};

// The publisher's built-in public keys (PEM). Two may be given so a key can
// be replaced: releases signed with either verify.
std::vector<QByteArray> PublisherKeys();

// The running program's version, "%d.%d.%d".
QString CurrentVersion();
void SetCurrentVersionForTest(const QString &version); // empty: the real one

// Below, equal to or above 0 as A is older, the same or newer than B.
int CompareVersions(const QString &a, const QString &b);

bool ParseReleaseInfo(const QByteArray &text, TReleaseInfo &info, QString &error);

// Where a check or a download talks to and keeps its files; tests point
// every member elsewhere.
// The feed address: QVNT_UPDATE_FEED when set (tests, a publisher's
// staging server), else the built-in one. Only the feed moves: what it
// offers must still carry a publisher's signature.
QString DefaultUpdateFeedUrl();

struct TUpdateEnv {
    QString FeedUrl = DefaultUpdateFeedUrl();
    QString Folder;                 // empty: UpdateFolder()
    std::vector<QByteArray> Keys = PublisherKeys();
    int ConnectTimeoutMs = 15000;
    int FeedResponseTimeoutMs = 15000;
    int DownloadResponseTimeoutMs = 60000;
    qint64 MaxBytes = kMaxInstallerBytes;
};

bool FetchReleaseInfo(TReleaseInfo &info, QString &error, const TUpdateEnv &env = {});

// Offered: available, newer than this program and not the skipped version.
bool ShouldOfferUpdate(const TReleaseInfo &info, const QString &skipVersion);
bool ShouldOfferUpdate(const TReleaseInfo &info); // reads "UpdateSkipVersion"

// Bytes read so far and the total (0 or less when unknown); false cancels.
using TDownloadProgress = std::function<bool(qint64 read, qint64 total)>;

// The percentage the progress bar shows, posted only when it changes:
// Next() gives true with the new value, false when nothing is to be posted.
class TDownloadPercent {
public:
    explicit TDownloadPercent(qint64 feedBytes) : FFeedBytes(feedBytes) {}
    bool Next(qint64 read, qint64 total, int &percent);

private:
    qint64 FFeedBytes;
    int FLast = -1;
};

// This user's private folder of downloaded releases (0700), created when
// missing; empty when it cannot be made safely.
QString UpdateFolder();

// Downloads the signature document and the installer of `release` into the
// folder, checks both, and gives the installer's path. Nothing that fails a
// check keeps the installer's name, and no ".part" stays behind.
bool DownloadRelease(const TReleaseInfo &release, const TDownloadProgress &progress, QString &fileName,
                     QString &error, const TUpdateEnv &env = {});

// Checks a downloaded installer against its signature document (the file
// beside it, named as it followed by ".sig") and the release: empty when it
// passes, else the message.
QString VerifyDownload(const QString &fileName, const TReleaseInfo &release, const TUpdateEnv &env = {});

// Verifies the installer once more, then starts it through `start` as
// kInstallerShell with the file as its one argument. False with the message.
using TStartProgram = std::function<bool(const QString &program, const QStringList &arguments, QString *error)>;
bool StartVerifiedInstaller(const QString &fileName, const TReleaseInfo &release, const TStartProgram &start,
                            QString &error, const TUpdateEnv &env = {});

// Deletes leftover installers, partial downloads and signature documents.
void CleanOldInstallers(const QString &folder = {});

bool ReadUpdateCheckAtStart();
void WriteUpdateCheckAtStart(bool value);
QString ReadUpdateSkipVersion();
void WriteUpdateSkipVersion(const QString &version);

// The release notes address "What's new..." opens: the feed's, when it is an
// https:// address, else the built-in page; "/en/" becomes the language's.
QString ReleaseNotesAddress(const TReleaseInfo &release, const QString &languageCode);

// What the Updates section shows, from its state.
struct TUpdateState {
    TReleaseInfo Update;
    bool Checked = false;
    bool Busy = false;
    bool Downloading = false;
    QString Note;
    QString SkipVersion;
};
struct TUpdateView {
    QString VersionText;
    QString StatusText;
    bool CheckEnabled = false;
    bool InstallVisible = false, InstallEnabled = false;
    bool NewsVisible = false;
    bool SkipVisible = false, SkipEnabled = false;
    bool ProgressVisible = false;
    bool CancelVisible = false;
};
TUpdateView UpdateView(const TUpdateState &state);

} // namespace qvnt
