#pragma once
// Access databases and workbooks are read by a small program of their own,
// qvnt_reader, started for each read: mdbtools and FreeXL were never made
// for hostile files, and a damaged one can crash them, loop forever or eat
// all memory. The child runs under limits on memory, time and output, and
// speaks frames on its standard output:
//
//     kind (1 byte) | payload length (4 bytes, little-endian) | payload
//
// the payload being fields, each a 4-byte little-endian length and that
// many bytes of UTF-8. Kinds: 'N' names (tables or columns), 'K' which
// columns hold text ("1"/"0"), 'T' the row count, 'W' the sheet's width,
// 'R' a row (an Access row: its values in column order; a sheet row:
// column number and text, in pairs), 'P' still working, 'E' the reader's
// own error text (then it ends), 'D' done.
//
// When the child crashes, hangs, runs over or says something out of
// protocol, the caller gets EReaderFailed: "The file cannot be read: ..."
// with the reason in words; the calling program carries on.
#include "platform/QvntError.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace qvnt {

class EReaderFailed : public EQvntError {
public:
    using EQvntError::EQvntError;
};

// The reader's own error, as it said it ("Error: ...", "... is damaged").
class EReaderError : public EQvntError {
public:
    using EQvntError::EQvntError;
};

struct TReaderLimits {
    qint64 MemoryBytes = qint64(1) << 30; // address space (or, under the sanitizers, resident memory)
    int SilenceMs = 30000;                 // no frame at all for this long: it hangs
    qint64 FrameBytes = qint64(256) << 20; // one frame
    int CpuSeconds = 3600;
};
TReaderLimits ReaderLimits();
void SetReaderLimitsForTest(const TReaderLimits &limits); // default-built: the real ones

struct TReaderFrame {
    char Kind = 0;
    QList<QByteArray> Fields;
    QString Text(int i) const { return i < Fields.size() ? QString::fromUtf8(Fields[i]) : QString(); }
    QStringList Texts() const;
};

// Writing one frame (the reader's side); false when the pipe is gone.
bool WriteReaderFrame(int fd, char kind, const QList<QByteArray> &fields = {});

// One run of the reader. `stop` (when set) is asked while waiting: true
// ends the child and Next throws EReaderFailed with "stopped".
class TReaderProcess {
public:
    TReaderProcess(const QStringList &arguments, std::function<bool()> stop = {});
    ~TReaderProcess();
    TReaderProcess(const TReaderProcess &) = delete;
    TReaderProcess &operator=(const TReaderProcess &) = delete;

    // The next frame other than 'P'; false once the reader said 'D' and
    // ended. Throws EReaderError for an 'E' frame, EReaderFailed when the
    // child failed in any other way.
    bool Next(TReaderFrame &frame);

private:
    void Fail(const QString &why);
    void Kill();
    bool ReadSome(int waitMs);
    qint64 ResidentBytes() const;
    QString EndedWhy();

    std::function<bool()> FStop;
    TReaderLimits FLimits;
    int FPid = -1;
    int FFd = -1;
    QByteArray FBuf;
    bool FDone = false;
    bool FEof = false;
};

// What the caller of a read sees when the reader stopped on a stop request.
QString ReaderStoppedText();

} // namespace qvnt
