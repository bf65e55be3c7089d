/*
 * Builds zip archives, lists and reads their entries, and unpacks a whole archive below a folder,
 * turning libzip's error codes into EZipError. A writer only queues sources on its open handle;
 * the compressing and writing happen in Close, after which nothing more can be added. A reader
 * fills its entry list once, in the constructor, and its read methods reopen an entry by the index
 * kept there. UnzipToFolder drives the reader: it checks an entry's name and kind, makes the
 * folder, then extracts under the smaller of two limits.
 */
#include "platform/Zip.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvnt {

namespace {

// The text belongs to the archive handle, so it is copied into a QString before the handle is
// discarded.
QString ZipText(zip_t *z) { return QString::fromUtf8(zip_strerror(z)); }

// Closes the entry on every way out of a read, including the throws inside the read loops.
struct TZipFile {
    zip_file_t *F = nullptr;
    ~TZipFile() {
        if (F) zip_fclose(F);
    }
};

} // namespace

TZipWriter::TZipWriter(const QString &path) : FPath(path) {
    int err = 0;
    FZip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!FZip) {
        // Without a handle ZipText has nothing to ask, so the text is built from the bare error
        // code through a temporary zip_error_t.
        zip_error_t e;
        zip_error_init_with_code(&e, err);
        const QString text = QString::fromUtf8(zip_error_strerror(&e));
        zip_error_fini(&e);
        throw EZipError(QStringLiteral("%1: %2").arg(path, text));
    }
}

TZipWriter::~TZipWriter() {
    if (FZip) zip_discard(FZip);
}

// The index must come from a zip_file_add that succeeded: the cast would turn -1 into a huge
// number.
void TZipWriter::Deflate(qint64 index) {
    zip_set_file_compression(FZip, zip_uint64_t(index), ZIP_CM_DEFLATE, 0);
    // Regular file, rw-r--r--: unzip restores no odd modes or links.
    zip_file_set_external_attributes(FZip, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, (0100644u) << 16);
}

void TZipWriter::AddFile(const QString &entryName, const QString &sourceFile) {
    zip_source_t *src = zip_source_file(FZip, QFile::encodeName(sourceFile).constData(), 0, -1);
    if (!src) throw EZipError(QStringLiteral("%1: %2").arg(sourceFile, ZipText(FZip)));
    // On success the archive owns src; only after a failure must it be freed here.
    // ZIP_FL_OVERWRITE lets a second entry of the same name replace the first.
    const zip_int64_t index = zip_file_add(FZip, entryName.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
        zip_source_free(src);
        throw EZipError(QStringLiteral("%1: %2").arg(entryName, ZipText(FZip)));
    }
    Deflate(index);
}

void TZipWriter::AddData(const QString &entryName, const QByteArray &data) {
    // Growing the vector moves only the QByteArray handles, not the bytes they point to, so the
    // pointers libzip holds for earlier entries stay valid.
    FKeep.push_back(data);
    const QByteArray &kept = FKeep.back();
    zip_source_t *src = zip_source_buffer(FZip, kept.constData(), zip_uint64_t(kept.size()), 0);
    if (!src) throw EZipError(QStringLiteral("%1: %2").arg(entryName, ZipText(FZip)));
    const zip_int64_t index = zip_file_add(FZip, entryName.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
        zip_source_free(src);
        throw EZipError(QStringLiteral("%1: %2").arg(entryName, ZipText(FZip)));
    }
    Deflate(index);
}

namespace {

// Carries the caller's answer from the progress callback, which returns nothing, to the cancel
// callback, which libzip asks whether to go on.
struct TCloseWatch {
    const std::function<bool(double)> *Progress;
    bool Stopped = false;
};

void OnCloseProgress(zip_t *, double fraction, void *ud) {
    auto *w = static_cast<TCloseWatch *>(ud);
    // Once stopped, the caller's function is not asked again, so a later true cannot undo the
    // stop.
    if (!w->Stopped && !(*w->Progress)(fraction)) w->Stopped = true;
}

int OnCloseCancel(zip_t *, void *ud) { return static_cast<TCloseWatch *>(ud)->Stopped ? 1 : 0; }

} // namespace

bool TZipWriter::Close(const std::function<bool(double fraction)> &progress) {
    if (!FZip) return true;
    TCloseWatch watch{&progress};
    if (progress) {
        // watch may live on this stack frame because libzip calls back from within zip_close. The
        // 0.01 asks for a report about every 1% of progress.
        zip_register_progress_callback_with_state(FZip, 0.01, OnCloseProgress, nullptr, &watch);
        zip_register_cancel_callback_with_state(FZip, OnCloseCancel, nullptr, &watch);
    }
    if (zip_close(FZip) != 0) {
        // A failed zip_close leaves the handle open, so it is discarded here, after its error text
        // is taken. Clearing FZip keeps the destructor from discarding it twice.
        const QString text = ZipText(FZip);
        zip_discard(FZip);
        FZip = nullptr;
        // libzip removes its half-written file itself.
        if (watch.Stopped) return false;
        throw EZipError(QStringLiteral("%1: %2").arg(FPath, text));
    }
    FZip = nullptr;
    return true;
}

TZipReader::TZipReader(const QString &path) : FPath(path) {
    int err = 0;
    FZip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!FZip) {
        zip_error_t e;
        zip_error_init_with_code(&e, err);
        const QString text = QString::fromUtf8(zip_error_strerror(&e));
        zip_error_fini(&e);
        throw EZipError(text);
    }
    const zip_int64_t n = zip_get_num_entries(FZip, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // A skipped entry leaves a gap, so libzip must be given Index, not the position in
        // FEntries.
        if (zip_stat_index(FZip, zip_uint64_t(i), 0, &st) != 0 || !st.name) continue;
        TZipEntry e;
        e.Index = i;
        e.Name = QString::fromUtf8(st.name);
        // An undeclared size counts as 0, so Read and Extract refuse such an entry at its first
        // byte.
        e.Size = (st.valid & ZIP_STAT_SIZE) ? qint64(st.size) : 0;
        e.IsDir = e.Name.endsWith(u'/');
        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        if (zip_file_get_external_attributes(FZip, zip_uint64_t(i), 0, &opsys, &attr) == 0 &&
            opsys == ZIP_OPSYS_UNIX) {
            // The Unix mode sits in the upper 16 bits. Mode 0120777 has type 0120000, a symbolic
            // link, so IsRegular turns false; 0040755 marks a folder even without a trailing
            // slash. Type 0 says nothing, and the defaults stay.
            const unsigned mode = attr >> 16;
            const unsigned type = mode & S_IFMT;
            if (type != 0) {
                e.IsDir = e.IsDir || type == S_IFDIR;
                e.IsRegular = type == S_IFREG || type == S_IFDIR;
            }
        }
        FEntries.push_back(e);
    }
}

TZipReader::~TZipReader() {
    if (FZip) zip_discard(FZip);
}

const TZipEntry *TZipReader::Find(const QString &name) const {
    // With duplicate names the first in archive order wins. The pointer leads into FEntries, so it
    // must not outlive the reader.
    for (const TZipEntry &e : FEntries)
        if (e.Name == name) return &e;
    return nullptr;
}

QByteArray TZipReader::ReadHead(const TZipEntry &entry, qint64 count) {
    TZipFile f;
    f.F = zip_fopen_index(FZip, zip_uint64_t(entry.Index), 0);
    if (!f.F) throw EZipError(QStringLiteral("%1: %2").arg(entry.Name, ZipText(FZip)));
    QByteArray out(count, '\0');
    qint64 got = 0;
    // zip_fread may give less than asked, so this loops until count or the entry's end. A 10-byte
    // entry read with count 512 returns 10 bytes.
    while (got < count) {
        const zip_int64_t n = zip_fread(f.F, out.data() + got, zip_uint64_t(count - got));
        if (n < 0) throw EZipError(QStringLiteral("%1: %2").arg(entry.Name, QString::fromUtf8(zip_file_strerror(f.F))));
        if (n == 0) break;
        got += n;
    }
    out.truncate(got);
    return out;
}

QByteArray TZipReader::Read(const TZipEntry &entry, qint64 maxBytes) {
    if (entry.Size > maxBytes)
        throw EZipError(QStringLiteral("%1 is larger than %2 bytes").arg(entry.Name).arg(maxBytes));
    TZipFile f;
    f.F = zip_fopen_index(FZip, zip_uint64_t(entry.Index), 0);
    if (!f.F) throw EZipError(QStringLiteral("%1: %2").arg(entry.Name, ZipText(FZip)));
    QByteArray out;
    char buf[65536];
    for (;;) {
        const zip_int64_t n = zip_fread(f.F, buf, sizeof buf);
        if (n < 0) throw EZipError(QStringLiteral("%1: %2").arg(entry.Name, QString::fromUtf8(zip_file_strerror(f.F))));
        if (n == 0) break;
        // Checked before appending: an entry that declares 10 bytes and inflates to 5000 fails on
        // its first piece.
        if (out.size() + n > maxBytes || out.size() + n > entry.Size)
            throw EZipError(QStringLiteral("%1 is larger than it says").arg(entry.Name));
        out.append(buf, qsizetype(n));
    }
    return out;
}

qint64 TZipReader::Extract(const TZipEntry &entry, const QString &targetFile, qint64 maxBytes,
                           const std::function<bool(qint64 written)> &more, qint64 keepBytes) {
    if (entry.Size > maxBytes)
        throw EZipError(QStringLiteral("%1 is larger than %2 bytes").arg(entry.Name).arg(maxBytes));
    const QByteArray target = QFile::encodeName(targetFile);
    // O_EXCL makes the open fail when the target exists, so a caller that wants to replace a file
    // removes it first.
    const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw EZipError(QStringLiteral("%1: %2").arg(targetFile, QString::fromLocal8Bit(std::strerror(errno))));
    bool ok = false;
    // Built only after the open succeeded, so a file that was already there is not unlinked. Ok is
    // read when the scope ends: any throw or early return before it is set removes the file.
    struct TCleanup {
        int Fd;
        const QByteArray &Path;
        bool &Ok;
        ~TCleanup() {
            ::close(Fd);
            if (!Ok) ::unlink(Path.constData());
        }
    } cleanup{fd, target, ok};
    TZipFile f;
    f.F = zip_fopen_index(FZip, zip_uint64_t(entry.Index), 0);
    if (!f.F) throw EZipError(QStringLiteral("%1: %2").arg(entry.Name, ZipText(FZip)));
    char buf[65536];
    qint64 total = 0;
    for (;;) {
        // With keepBytes at 100000 and full reads, the loop asks for 65536 bytes, then 34464, then
        // stops. At 0 it leaves an empty file.
        const qint64 want = keepBytes >= 0 ? std::min<qint64>(qint64(sizeof buf), keepBytes - total) : qint64(sizeof buf);
        if (want <= 0) break;
        const zip_int64_t n = zip_fread(f.F, buf, zip_uint64_t(want));
        if (n < 0) throw EZipError(QStringLiteral("%1: %2").arg(entry.Name, QString::fromUtf8(zip_file_strerror(f.F))));
        if (n == 0) break;
        total += n;
        if (total > maxBytes || total > entry.Size)
            throw EZipError(QStringLiteral("%1 is larger than it says").arg(entry.Name));
        // write may take only part of the piece, so the rest is offered again from off.
        for (zip_int64_t off = 0; off < n;) {
            const ssize_t w = ::write(fd, buf + off, size_t(n - off));
            if (w < 0) {
                if (errno == EINTR) continue;
                throw EZipError(QStringLiteral("%1: %2").arg(targetFile, QString::fromLocal8Bit(std::strerror(errno))));
            }
            off += w;
        }
        if (more && !more(total)) return -1; // the cleanup removes the file
    }
    // EINVAL comes from targets that cannot be synced and is let through. ok is set only after
    // this, so a failed sync removes the file too.
    if (::fsync(fd) != 0 && errno != EINVAL)
        throw EZipError(QStringLiteral("%1: %2").arg(targetFile, QString::fromLocal8Bit(std::strerror(errno))));
    ok = true;
    return total;
}

bool IsSafeZipEntryName(const QString &name) {
    if (name.isEmpty() || name.startsWith(u'/')) return false;
    for (const QChar c : name)
        if (c == u'\\' || c == u':' || c.unicode() < 32 || c.unicode() == 127) return false;
    QString body = name;
    // "a/b/" is checked as "a/b", while "a//" still leaves an empty step and is refused.
    if (body.endsWith(u'/')) body.chop(1);
    if (body.isEmpty()) return false;
    for (const QString &step : body.split(u'/'))
        if (step.isEmpty() || step == u"." || step == u"..") return false;
    return true;
}

QStringList ZipEntryNames(const QString &archive) {
    QStringList names;
    const TZipReader zip(archive);
    for (const TZipEntry &e : zip.Entries()) names.append(e.Name);
    return names;
}

void UnzipToFolder(const QString &archive, const QString &folder, const TZipLimits &limits) {
    TZipReader zip(archive);
    if (qint64(zip.Entries().size()) > limits.MaxEntries) throw EZipError(QStringLiteral("the archive has too many entries"));
    const QString root = QDir(folder).absolutePath();
    qint64 total = 0;
    for (const TZipEntry &e : zip.Entries()) {
        if (!IsSafeZipEntryName(e.Name)) throw EZipError(QStringLiteral("the archive holds an unsafe name: %1").arg(e.Name));
        if (!e.IsRegular) throw EZipError(QStringLiteral("the archive holds a link or special file: %1").arg(e.Name));
        // A folder known only by its Unix mode has no slash to cut off.
        const QString target = root + u'/' + (e.IsDir ? e.Name.chopped(e.Name.endsWith(u'/') ? 1 : 0) : e.Name);
        const QString parent = e.IsDir ? target : QFileInfo(target).absolutePath();
        // An archive need not list a folder before the files in it, so the parent is made for each
        // file as well.
        if (!QDir().mkpath(parent)) throw EZipError(QStringLiteral("cannot create %1").arg(parent));
        if (e.IsDir) continue;
        // With a total limit of 1024 MiB and 1000 written, 24 are left: an entry declaring 30 is
        // refused before its file is created, though the limit for one entry is 256.
        const qint64 left = limits.MaxTotalBytes - total;
        if (e.Size > limits.MaxEntryBytes || e.Size > left)
            throw EZipError(QStringLiteral("the archive unpacks to more than it may"));
        // Extract only creates new files, so the old one goes first. A name stored twice ends up
        // with the later entry's content, and both count towards total.
        QFile::remove(target);
        total += zip.Extract(e, target, std::min(limits.MaxEntryBytes, left));
    }
}

} // namespace qvnt
