#pragma once
// A small RAII layer over libzip for the archives the programs write and read
// (backups, the help archive). Writing goes to the path given; the caller
// decides where that is and renames it into place. Reading never trusts the
// archive: entry names are checked before anything is written, symbolic
// links and other special entries are told apart from regular files, and
// every read is capped by the caller's limit and by the size the entry
// declares, so a forged size cannot make it write more.
#include "platform/QvntError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

typedef struct zip zip_t;

namespace qvnt {

class EZipError : public EQvntError {
public:
    using EQvntError::EQvntError;
};

class TZipWriter {
public:
    // Creates a new archive at `path` (an existing file there is replaced
    // only when Close succeeds; libzip writes beside it first).
    explicit TZipWriter(const QString &path);
    ~TZipWriter(); // discards the archive unless Close ran
    TZipWriter(const TZipWriter &) = delete;
    TZipWriter &operator=(const TZipWriter &) = delete;

    // Adds a file, compressed with deflate. The file is read by Close, so it
    // must stay until then.
    void AddFile(const QString &entryName, const QString &sourceFile);
    void AddData(const QString &entryName, const QByteArray &data);
    // Writes the archive out; throws when it cannot. `progress` (when set)
    // hears the fraction written (0..1) as it goes and stops the writing by
    // returning false: then nothing is written and Close gives false.
    bool Close(const std::function<bool(double fraction)> &progress = {});

private:
    void Deflate(qint64 index);
    zip_t *FZip = nullptr;
    QString FPath;
    std::vector<QByteArray> FKeep; // buffers libzip reads at Close
};

struct TZipEntry {
    qint64 Index = 0;
    QString Name;      // as stored (UTF-8 or CP437 decoded by libzip)
    qint64 Size = 0;   // uncompressed, as declared
    bool IsDir = false;
    bool IsRegular = true; // false for symbolic links, devices, ...
};

class TZipReader {
public:
    // Opens and checks the archive's structure; EZipError when it is no zip.
    explicit TZipReader(const QString &path);
    ~TZipReader();
    TZipReader(const TZipReader &) = delete;
    TZipReader &operator=(const TZipReader &) = delete;

    const std::vector<TZipEntry> &Entries() const { return FEntries; }
    // The entry of exactly that name; nullptr when absent.
    const TZipEntry *Find(const QString &name) const;
    // The entry's bytes; EZipError past `maxBytes` or on a damaged entry.
    QByteArray Read(const TZipEntry &entry, qint64 maxBytes);
    // The first `count` bytes (fewer when the entry is shorter).
    QByteArray ReadHead(const TZipEntry &entry, qint64 count);
    // Writes the entry into a new file (created exclusively, 0600, never
    // through a symbolic link) and gives the bytes written; EZipError past
    // `maxBytes`, and the file is removed again on every failure. `more`
    // (when set) hears the bytes written so far after each piece; false
    // stops: the file is removed and Extract gives -1. With `keepBytes` at
    // 0 or more, only that many first bytes are written and the rest of the
    // entry is not read.
    qint64 Extract(const TZipEntry &entry, const QString &targetFile, qint64 maxBytes,
                   const std::function<bool(qint64 written)> &more = {}, qint64 keepBytes = -1);

private:
    zip_t *FZip = nullptr;
    QString FPath;
    std::vector<TZipEntry> FEntries;
};

// True for a relative entry name made only of plain path steps: no "." or
// ".." step, no empty step except a trailing "/" of a folder, no leading
// "/", no backslash, no drive letter or other ":" and no control character.
bool IsSafeZipEntryName(const QString &name);

// What UnzipToFolder unpacks at most; the bytes counted are those really
// unpacked, whatever the archive's directory claims.
struct TZipLimits {
    qint64 MaxEntryBytes = 256LL << 20;  // one entry
    qint64 MaxTotalBytes = 1024LL << 20; // all entries together
    int MaxEntries = 100000;
};

// The entry names of an archive; throws EZipError when it cannot be read.
QStringList ZipEntryNames(const QString &archive);
// Unpacks every entry below `folder` (which must exist), replacing files of
// the same names. Unsafe names, links and other special entries, and entries
// past the limits are refused with EZipError naming the problem; files
// written before it stay.
void UnzipToFolder(const QString &archive, const QString &folder, const TZipLimits &limits = TZipLimits());

} // namespace qvnt
