/*
 * Asks the web feed for the newest release, decides whether to offer it, downloads it and checks
 * it before it is run. FetchReleaseInfo() fills a TReleaseInfo through ParseReleaseInfo(),
 * ShouldOfferUpdate() judges it, DownloadRelease() gets the signature document and then the
 * installer, and StartVerifiedInstaller() repeats the checks through VerifyDownload() before it
 * hands the file to the shell. Both the download and the later check go through
 * CheckSignatureDocument(), so the signed manifest has the last word on size and digest.
 * UpdateView() turns the resulting state into what the page shows.
 */
#include "app/UpdateCheck.h"

#include "platform/HttpClient.h"
#include "platform/Folders.h"
#include "platform/Signature.h"
#include "platform/SettingsStore.h"
#include "store/Lang.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef QVNT_VERSION
// Used when the build defines no version. A program that counts as 0.0.0 finds each release that
// ParseReleaseInfo() accepts newer. The value must be a string literal, because CurrentVersion()
// puts it in QStringLiteral.
#define QVNT_VERSION "0.0.0"
#endif

namespace qvnt {

namespace {

using Json = nlohmann::json;

// Replaces the built-in version while it is not empty, for the comparisons, the user agent and the
// page text alike. It has no lock, so set it before a check or download runs on another thread.
QString GTestVersion;

const char *kPublisherKeys[] = {
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEAlVFx3Vd2npkvYBahPWv/MdgxTm4Yp4kAPCiafC0RRSY=\n"
    "-----END PUBLIC KEY-----\n",
};

QString Host() { return QString::fromLatin1(kUpdateHost); }

QString ReasonPhrase(int status) {
    switch (status) {
    case 301: return QStringLiteral("Moved Permanently");
    case 302: return QStringLiteral("Found");
    case 304: return QStringLiteral("Not Modified");
    case 307: return QStringLiteral("Temporary Redirect");
    case 400: return QStringLiteral("Bad Request");
    case 401: return QStringLiteral("Unauthorized");
    case 403: return QStringLiteral("Forbidden");
    case 404: return QStringLiteral("Not Found");
    case 410: return QStringLiteral("Gone");
    case 429: return QStringLiteral("Too Many Requests");
    case 500: return QStringLiteral("Internal Server Error");
    case 502: return QStringLiteral("Bad Gateway");
    case 503: return QStringLiteral("Service Unavailable");
    case 504: return QStringLiteral("Gateway Timeout");
    default: return {};
    }
}

// A status without a phrase leaves a space before the full stop: 418 first gives "answered 418 .",
// and the last replace() makes it "answered 418."
QString AnsweredText(int status) {
    const QString reason = ReasonPhrase(status);
    return Tr("TfmMain.SUpdAnswered", "%1 answered %2 %3.")
        .arg(Host(), QString::number(status), reason)
        .replace(QStringLiteral(" ."), QStringLiteral("."));
}

QString DownloadFailed(const QString &why) {
    return Tr("TfmMain.SUpdDownloadFailed", "The download failed: %1").arg(why);
}

QString NotSignedText() {
    return Tr("TfmMain.SUpdNotSigned", "The downloaded installer is not signed by Quorvant's publisher, so it was deleted.");
}

QString ChecksumText() {
    return Tr("TfmMain.SUpdChecksum", "The downloaded file does not match the published checksum, so it was deleted. "
                                      "Try again, or download Quorvant from %1.")
        .arg(Host());
}

QByteArray UserAgent() { return "Quorvant/" + CurrentVersion().toLatin1(); }

// Takes lower case only, so callers lower the text first. The feed's and the manifest's digests
// are compared as plain strings, where a capital letter would make equal digests differ.
bool IsLowerHex64(const QString &s) {
    if (s.size() != 64) return false;
    for (const QChar c : s)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    return true;
}

bool StartsWithNoCase(const QString &s, const char *prefix) {
    return s.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

// A missing member and one of another type both give an empty string. The type is tested first
// because get<std::string>() throws on a number or null.
QString JsonString(const Json &obj, const char *name) {
    const auto it = obj.find(name);
    if (it == obj.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get<std::string>());
}

// What the publisher signed.
struct TManifest {
    QString File, Version, Sha256;
    qint64 Bytes = 0;
};

// Empty when `document` (the ".sig" file) carries a manifest that one of
// `keys` signed and that names exactly this release; else the message.
QString CheckSignatureDocument(const QByteArray &document, const TReleaseInfo &release,
                               const std::vector<QByteArray> &keys, TManifest &manifest) {
    // The last argument turns exceptions off: broken JSON gives a discarded value, which is not an
    // object and is refused by the next test.
    const Json doc = Json::parse(document.constData(), document.constData() + document.size(), nullptr, false);
    if (!doc.is_object()) return NotSignedText();
    const QByteArray body = QByteArray::fromBase64(JsonString(doc, "manifest").toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray signature = QByteArray::fromBase64(JsonString(doc, "signature").toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The signature covers the decoded bytes, and they are parsed only after it verifies, so
    // nothing unsigned reaches `manifest`.
    if (body.isEmpty() || !TSignatureVerifier(keys).Verify(body, signature)) return NotSignedText();
    const Json m = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (!m.is_object()) return NotSignedText();
    manifest.File = JsonString(m, "file");
    manifest.Version = JsonString(m, "version");
    manifest.Sha256 = JsonString(m, "sha256").toLower();
    const auto bytes = m.find("bytes");
    manifest.Bytes = bytes != m.end() && bytes->is_number_integer() ? bytes->get<qint64>() : 0;
    // A signed manifest of another release (an older one, say) must not pass
    // for this one: that would let a feed roll a user back.
    if (manifest.File != release.FileName || manifest.Version != release.Version || !IsLowerHex64(manifest.Sha256) ||
        manifest.Bytes <= 0)
        return NotSignedText();
    // The manifest is signed and names this release by now, so a differing digest means that the
    // feed disagrees with the publisher. That gets the checksum message.
    if (manifest.Sha256 != release.Sha256) return ChecksumText();
    return {};
}

QString SysText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

} // namespace

QString DefaultUpdateFeedUrl() {
    const QString env = qEnvironmentVariable("QVNT_UPDATE_FEED");
    return env.isEmpty() ? QString::fromLatin1(kUpdateFeedUrl) : env;
}

std::vector<QByteArray> PublisherKeys() {
    std::vector<QByteArray> keys;
    for (const char *k : kPublisherKeys) keys.emplace_back(k);
    return keys;
}

QString CurrentVersion() {
    return GTestVersion.isEmpty() ? QStringLiteral(QVNT_VERSION) : GTestVersion;
}

void SetCurrentVersionForTest(const QString &version) { GTestVersion = version; }

int CompareVersions(const QString &a, const QString &b) {
    const QStringList pa = a.split(u'.'), pb = b.split(u'.');
    for (int i = 0; i < 4; ++i) {
        auto part = [i](const QStringList &p) -> qint64 {
            if (i >= p.size()) return 0;
            bool ok = false;
            const int n = p[i].trimmed().toInt(&ok);
            return ok ? n : 0;
        };
        const qint64 d = part(pa) - part(pb);
        if (d != 0) return d < 0 ? -1 : 1;
    }
    return 0;
}

// True does not mean that there is a release: a feed whose version is missing or null is a valid
// answer that leaves Available false. `info` is filled only after all tests pass, so a caller
// never sees half a release.
bool ParseReleaseInfo(const QByteArray &text, TReleaseInfo &info, QString &error) {
    info = {};
    error.clear();
    const Json j = Json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (!j.is_object()) {
        error = Tr("TfmMain.SUpdInvalid", "The update information from %1 was not valid.").arg(Host());
        return false;
    }
    const auto version = j.find("version");
    if (version == j.end() || version->is_null()) return true;
    TReleaseInfo r;
    r.Version = JsonString(j, "version");
    r.Date = JsonString(j, "date");
    r.Url = JsonString(j, "url");
    r.FileName = JsonString(j, "file");
    const auto bytes = j.find("bytes");
    // 0 stands for an unknown size, which DownloadRelease() does not compare. The range test keeps
    // the conversion from double to qint64 defined.
    if (bytes != j.end() && bytes->is_number()) {
        const double b = bytes->get<double>();
        r.Bytes = b > 0 && b < 9.0e15 ? qint64(b) : 0;
    }
    r.Sha256 = JsonString(j, "sha256").toLower();
    r.ReleasesUrl = JsonString(j, "releasesUrl");
    // The name is later appended to the download folder, so it must be a bare one: for
    // "a/b-setup.run" fileName() gives "b-setup.run", which differs, and the release is refused.
    // CleanOldInstallers() looks for the same prefix and suffix, so it finds what is accepted
    // here.
    const QString bare = QFileInfo(r.FileName).fileName();
    const bool valid = !r.Version.isEmpty() && CompareVersions(r.Version, QStringLiteral("0")) > 0 &&
                       StartsWithNoCase(r.Url, "https://") && IsLowerHex64(r.Sha256) && !r.FileName.isEmpty() &&
                       bare == r.FileName && !r.FileName.contains(QLatin1String("..")) &&
                       !r.FileName.contains(u'\\') && StartsWithNoCase(r.FileName, kInstallerPrefix) &&
                       r.FileName.endsWith(QLatin1String(kInstallerSuffix), Qt::CaseInsensitive) &&
                       r.FileName.size() <= 80;
    if (!valid) {
        error = Tr("TfmMain.SUpdIncomplete", "The update information from %1 was incomplete.").arg(Host());
        return false;
    }
    r.Available = true;
    info = r;
    return true;
}

// The order of the tests picks the message: a failed or cut transfer first, then a status other
// than 200; only a complete 200 body is parsed. The call blocks until the client returns, so keep
// it off the user interface thread.
bool FetchReleaseInfo(TReleaseInfo &info, QString &error, const TUpdateEnv &env) {
    info = {};
    THttpClient client;
    client.SetConnectTimeoutMs(env.ConnectTimeoutMs);
    client.SetResponseTimeoutMs(env.FeedResponseTimeoutMs);
    client.SetUserAgent(UserAgent());
    const THttpResponse r = client.Get(env.FeedUrl, {});
    if (r.Failure != THttpFailure::hfNone || r.BodyCut) {
        error = Tr("TfmMain.SUpdUnreachable", "Could not reach %1: %2").arg(Host(), r.FailureText);
        return false;
    }
    if (r.Status != 200) {
        error = AnsweredText(r.Status);
        return false;
    }
    return ParseReleaseInfo(r.Body, info, error);
}

// The skipped version is compared by number: skipping 1.2 also covers 1.2.0, while 1.2.1 is
// offered again. An empty one is tested apart because CompareVersions() would read it as 0.
bool ShouldOfferUpdate(const TReleaseInfo &info, const QString &skipVersion) {
    return info.Available && CompareVersions(info.Version, CurrentVersion()) > 0 &&
           !(!skipVersion.isEmpty() && CompareVersions(info.Version, skipVersion) == 0);
}

bool ShouldOfferUpdate(const TReleaseInfo &info) { return ShouldOfferUpdate(info, ReadUpdateSkipVersion()); }

bool TDownloadPercent::Next(qint64 read, qint64 total, int &percent) {
    // Without a total from the server the feed's size is used; with neither, no percentage can be
    // worked out.
    if (total <= 0) total = FFeedBytes;
    if (total <= 0) return false;
    // min() keeps the result at 100 or below when more arrives than was announced. Of 1000 bytes,
    // 250 give 25, 252 give 25 again and are not posted, and 256 give 26. FLast starts at -1, so 0
    // is posted too.
    const int p = int(std::nearbyint(double(std::min(read, total)) * 100.0 / double(total)));
    if (p == FLast) return false;
    FLast = p;
    percent = p;
    return true;
}

QString UpdateFolder() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) return {};
    const QString folder = base + QStringLiteral("/quorvant/updates");
    if (!MakeFolder(folder, 0700)) return {};
    // Only a real folder of this user that nobody else may enter: a planted
    // link or a group-writable folder would let another account swap the
    // installer between its check and its start.
    struct stat st;
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return {};
    // A folder of mode 0755 leaves 055 under the mask and is narrowed to 0700; one without group
    // or other rights is left alone.
    if ((st.st_mode & 077) != 0 && ::chmod(QFile::encodeName(folder).constData(), 0700) != 0) return {};
    return folder;
}

QString VerifyDownload(const QString &fileName, const TReleaseInfo &release, const TUpdateEnv &env) {
    QFile sig(fileName + QStringLiteral(".sig"));
    if (!sig.open(QIODevice::ReadOnly)) return NotSignedText();
    // One byte over the limit is enough to tell that the file is too large, without reading all of
    // it.
    const QByteArray document = sig.read(kMaxSignatureBytes + 1);
    if (document.size() > kMaxSignatureBytes) return NotSignedText();
    TManifest manifest;
    if (const QString e = CheckSignatureDocument(document, release, env.Keys, manifest); !e.isEmpty()) return e;
    QString error;
    const QFileInfo fi(fileName);
    if (!fi.isFile() || fi.isSymLink()) return DownloadFailed(Tr("TfmMain.SUpdNoFile", "the file is missing."));
    if (fi.size() != manifest.Bytes) return ChecksumText();
    const QByteArray sha = Sha256OfFile(fileName, &error);
    if (sha.isEmpty()) return DownloadFailed(error);
    if (QString::fromLatin1(sha) != manifest.Sha256) return ChecksumText();
    return {};
}

// Blocks for the whole transfer, and sets `fileName` only when all three steps have succeeded.
// `progress` may be empty; when it returns false the download is given up.
bool DownloadRelease(const TReleaseInfo &release, const TDownloadProgress &progress, QString &fileName, QString &error,
                     const TUpdateEnv &env) {
    fileName.clear();
    error.clear();
    const QString folder = env.Folder.isEmpty() ? UpdateFolder() : env.Folder;
    if (folder.isEmpty() || !release.Available || !StartsWithNoCase(release.Url, "https://") ||
        QFileInfo(release.FileName).fileName() != release.FileName) {
        error = DownloadFailed(Tr("TfmMain.SUpdNoFolder", "there is no private folder to download into."));
        return false;
    }
    const QString target = folder + u'/' + release.FileName;
    const QString part = target + QStringLiteral(".part");
    const QString sigFile = target + QStringLiteral(".sig");
    // A leftover partial file would make the O_EXCL open below fail.
    QFile::remove(part);
    QFile::remove(sigFile);

    THttpClient client;
    client.SetConnectTimeoutMs(env.ConnectTimeoutMs);
    client.SetResponseTimeoutMs(env.DownloadResponseTimeoutMs);
    client.SetUserAgent(UserAgent());

    // 1. The signature document first: a release nobody signed is never
    //    downloaded, and the manifest gives the exact size to allow.
    QByteArray document;
    int status = 0;
    bool tooBig = false;
    THttpSink sigSink;
    sigSink.Status = [&](int s) { status = s; };
    sigSink.Write = [&](const char *data, qint64 size) {
        if (document.size() + size > kMaxSignatureBytes) return tooBig = true, false;
        document.append(data, qsizetype(size));
        return true;
    };
    // The zeros keep the bar at its start; the call is still needed so that the caller can cancel
    // during this step.
    sigSink.Progress = [&](qint64, qint64) { return !progress || progress(0, 0); };
    THttpResponse r = client.GetTo(release.Url + QStringLiteral(".sig"), {}, sigSink);
    if (r.Cancelled) {
        error = Tr("TfmMain.SUpdCanceled", "The download was canceled.");
        return false;
    }
    if (r.Failure != THttpFailure::hfNone) {
        error = DownloadFailed(r.FailureText);
        return false;
    }
    if (r.Status != 200 || tooBig || r.BodyCut) {
        // No document at the address, such as a 404, means that the release is not signed. An
        // answer of 200 that was cut short or too long is a failed download instead.
        error = r.Status != 200 ? NotSignedText() : DownloadFailed(r.FailureText);
        return false;
    }
    TManifest manifest;
    if (const QString e = CheckSignatureDocument(document, release, env.Keys, manifest); !e.isEmpty()) {
        error = e;
        return false;
    }
    // Once the next test has passed, `cap` equals the manifest's size, since a size above
    // env.MaxBytes is refused there. A feed size of 0 is unknown and is not compared.
    const qint64 cap = std::min(manifest.Bytes, env.MaxBytes);
    if (manifest.Bytes > env.MaxBytes || (release.Bytes > 0 && release.Bytes != manifest.Bytes)) {
        error = DownloadFailed(Tr("TfmMain.SUpdTooBig", "the file is larger than the release says."));
        return false;
    }

    // 2. The installer, into a new partial file only this user can read.
    const QByteArray partName = QFile::encodeName(part);
    // O_EXCL fails if anything already has this name, a link included, so the bytes go only into a
    // file made by this call.
    const int fd = ::open(partName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = DownloadFailed(SysText(errno));
        return false;
    }
    // Cleans up on each early return below: closes the descriptor and deletes the partial file
    // unless Keep is set. Name is a reference, so partName must outlive this object.
    struct TPart {
        int Fd;
        const QByteArray &Name;
        bool Keep = false;
        ~TPart() {
            if (Fd >= 0) ::close(Fd);
            if (!Keep) ::unlink(Name.constData());
        }
    } partFile{fd, partName};
    TSha256 sha;
    qint64 written = 0;
    // Keeps errno from the failed write, since later calls inside the client could overwrite it
    // before GetTo() returns.
    int writeErrno = 0;
    bool cancelled = false;
    // Both were used by the signature request; its 200 must not pass for the installer's own
    // status.
    status = 0;
    tooBig = false;
    THttpSink sink;
    sink.Status = [&](int s) { status = s; };
    sink.Write = [&](const char *data, qint64 size) {
        if (status != 200) return size < 65536; // an error page is read no further
        if (written + size > cap) return tooBig = true, false;
        // write() may take fewer bytes than asked or be interrupted by a signal, so the loop goes
        // on from `off`: if the first call takes 5000 of 8192 bytes, the second asks for 3192.
        for (qint64 off = 0; off < size;) {
            const ssize_t w = ::write(fd, data + off, size_t(size - off));
            if (w < 0) {
                if (errno == EINTR) continue;
                writeErrno = errno;
                return false;
            }
            off += w;
        }
        sha.Add(data, size);
        written += size;
        return true;
    };
    sink.Progress = [&](qint64 done, qint64 total) {
        // An announced size above the cap stops the transfer early. When none is announced, the
        // test in Write still holds the limit.
        if (total > cap) {
            tooBig = true;
            return false;
        }
        if (progress && !progress(done, total)) cancelled = true;
        return !cancelled;
    };
    r = client.GetTo(release.Url, {}, sink);
    // The sink's own flags are tested before the client's failure, because they hold the reason
    // why the sink stopped the transfer.
    if (cancelled) {
        error = Tr("TfmMain.SUpdCanceled", "The download was canceled.");
        return false;
    }
    if (tooBig) {
        error = DownloadFailed(Tr("TfmMain.SUpdTooBig", "the file is larger than the release says."));
        return false;
    }
    if (writeErrno) {
        error = DownloadFailed(SysText(writeErrno));
        return false;
    }
    if (r.Failure != THttpFailure::hfNone) {
        error = DownloadFailed(r.FailureText);
        return false;
    }
    if (r.Status != 200) {
        error = DownloadFailed(AnsweredText(r.Status));
        return false;
    }
    if (r.BodyCut || written != manifest.Bytes) {
        error = DownloadFailed(r.BodyCut ? r.FailureText : Tr("TfmMain.SUpdShort", "the file arrived incomplete."));
        return false;
    }
    if (QString::fromLatin1(sha.HexResult()) != manifest.Sha256) {
        error = ChecksumText();
        return false;
    }
    // The data should reach the disk before rename() gives the file its final name, or a power cut
    // could leave a damaged installer under it. EINVAL means that the file does not support
    // syncing, not that data was lost.
    if (::fsync(fd) != 0 && errno != EINVAL) {
        error = DownloadFailed(SysText(errno));
        return false;
    }
    ::close(partFile.Fd);
    // Keeps the destructor from closing the same number again, which could by then belong to
    // another file.
    partFile.Fd = -1;

    // 3. The signature document goes beside it, so the check can be repeated
    //    just before the start; then the installer gets its name.
    QFile::remove(sigFile);
    QFile out(sigFile);
    // NewOnly refuses a file that has appeared since the removal above. A short write or failed
    // flush is an error too, because VerifyDownload() needs the whole document.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly) || out.write(document) != document.size() || !out.flush()) {
        error = DownloadFailed(out.errorString());
        out.close();
        QFile::remove(sigFile);
        return false;
    }
    out.close();
    // Both names are in one folder, so rename() puts the complete file in place in a single step
    // and replaces an older installer of that name.
    if (::rename(partName.constData(), QFile::encodeName(target).constData()) != 0) {
        error = DownloadFailed(SysText(errno));
        QFile::remove(sigFile);
        return false;
    }
    partFile.Keep = true;
    fileName = target;
    return true;
}

// A failed check deletes both files, while a failed start leaves them in place. The shell reads
// the installer as its argument, so a file of mode 0600 needs no execute permission.
bool StartVerifiedInstaller(const QString &fileName, const TReleaseInfo &release, const TStartProgram &start,
                            QString &error, const TUpdateEnv &env) {
    error = VerifyDownload(fileName, release, env);
    if (!error.isEmpty()) {
        QFile::remove(fileName);
        QFile::remove(fileName + QStringLiteral(".sig"));
        return false;
    }
    QString why;
    if (!start(QString::fromLatin1(kInstallerShell), {fileName}, &why)) {
        error = Tr("TfmMain.SUpdNoStart", "The installer did not start: %1").arg(why);
        return false;
    }
    return true;
}

// Removes finished installers as well, so it must not run between a download and its start.
void CleanOldInstallers(const QString &folder) {
    const QString dir = folder.isEmpty() ? UpdateFolder() : folder;
    if (dir.isEmpty()) return;
    const QString base = QLatin1String(kInstallerPrefix) + u'*' + QLatin1String(kInstallerSuffix);
    const QStringList patterns{base, base + QStringLiteral(".part"), base + QStringLiteral(".sig")};
    for (const QFileInfo &fi : QDir(dir).entryInfoList(patterns, QDir::Files | QDir::Hidden | QDir::System))
        QFile::remove(fi.absoluteFilePath());
}

bool ReadUpdateCheckAtStart() { return TSettingsStore().GetBool(QStringLiteral("UpdateCheckAtStart"), true); }

void WriteUpdateCheckAtStart(bool value) { TSettingsStore().Put({{QStringLiteral("UpdateCheckAtStart"), value}}); }

QString ReadUpdateSkipVersion() { return TSettingsStore().GetString(QStringLiteral("UpdateSkipVersion")); }

void WriteUpdateSkipVersion(const QString &version) {
    TSettingsStore().PutString(QStringLiteral("UpdateSkipVersion"), version);
}

QString ReleaseNotesAddress(const TReleaseInfo &release, const QString &languageCode) {
    // Only a web address: a tampered feed must not make the desktop open a
    // local file or program.
    QString url = StartsWithNoCase(release.ReleasesUrl, "https://") && !release.ReleasesUrl.contains(u' ')
                      ? release.ReleasesUrl
                      : QString::fromLatin1(kReleaseNotesUrl);
    // Only the first "/en/" is replaced, all four characters of it: with "de", "/en/releases.php"
    // becomes "/de/releases.php". An address without it stays as it is.
    const qsizetype at = url.indexOf(QLatin1String("/en/"));
    if (at >= 0) url.replace(at, 4, u'/' + (languageCode.isEmpty() ? QStringLiteral("en") : languageCode) + u'/');
    return url;
}

// The branches stand in order of rank: running work hides a note, and a note hides the result of
// the last check. `newer` and `offer` differ only by the skipped version: with 1.1.0 running and
// 1.2.0 available but skipped, `newer` is true and `offer` false, so Install and What's new stay
// visible while Skip goes away.
TUpdateView UpdateView(const TUpdateState &s) {
    TUpdateView v;
    v.VersionText = Tr("TfmMain.SUpdVersion", "This is version %1.").arg(CurrentVersion());
    const bool newer = s.Update.Available && CompareVersions(s.Update.Version, CurrentVersion()) > 0;
    const bool offer = ShouldOfferUpdate(s.Update, s.SkipVersion);
    if (s.Downloading)
        v.StatusText = Tr("TfmMain.SUpdDownloading", "Downloading Quorvant %1...").arg(s.Update.Version);
    else if (s.Busy)
        v.StatusText = Tr("TfmMain.SUpdChecking", "Checking %1...").arg(Host());
    else if (!s.Note.isEmpty())
        v.StatusText = s.Note;
    else if (!s.Checked)
        v.StatusText = Tr("TfmMain.SUpdNotChecked", "Not checked yet.");
    else if (offer)
        v.StatusText = Tr("TfmMain.SUpdAvailable", "Quorvant %1 is available.").arg(s.Update.Version);
    else if (newer)
        v.StatusText = Tr("TfmMain.SUpdSkipped",
                          "Quorvant %1 is available. You chose to skip it: it is not shown on the Dashboard.")
                           .arg(s.Update.Version);
    else
        v.StatusText = Tr("TfmMain.SUpdUpToDate", "Quorvant is up to date.");
    v.CheckEnabled = !s.Busy && !s.Downloading;
    v.InstallVisible = v.NewsVisible = newer;
    v.SkipVisible = offer;
    v.InstallEnabled = v.SkipEnabled = !s.Downloading;
    v.ProgressVisible = v.CancelVisible = s.Downloading;
    return v;
}

} // namespace qvnt
