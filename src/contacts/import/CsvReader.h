#pragma once
// The one reader of delimited text files: the import's header reader, the
// import itself and the suppression import all split text with it, so the
// columns the wizard shows are the columns that get imported.
//
// Encoding: a byte-order mark decides (UTF-8, UTF-16 LE or BE); without one
// the file is UTF-8 when all of it is valid UTF-8, else Windows-1252 (the
// legacy code page spreadsheet programs write). Fields are split at the
// delimiter only; `"` quotes a field, `""` inside quotes is one quote, and a
// quoted field may hold the delimiter and line breaks. The file is streamed
// in chunks, so a large file never sits in memory whole.
#include "platform/QvntError.h"

#include <QFile>
#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <limits>
#include <memory>

namespace qvnt {

enum class TTextEncoding { teUtf8, teUtf16LE, teUtf16BE, teWindows1252 };

// A text file that cannot be read or split; the message says where.
class ETextFileError : public EQvntError {
public:
    using EQvntError::EQvntError;
};

// The encoding of a file and the length of its byte-order mark. Reads the
// whole file when it has no mark (to tell UTF-8 from the legacy code page).
TTextEncoding DetectTextEncoding(const QString &fileName, int &bomBytes);
// Windows-1252 bytes as text (the five unassigned bytes map to themselves).
QString DecodeWindows1252(const QByteArray &bytes);
// The whole file as text under the rule above (for small files).
QString ReadTextFile(const QString &fileName);

class TCsvReader {
public:
    // `trimUnquoted`: blanks and tabs around an unquoted value are dropped
    // (never the delimiter itself, even when it is TAB).
    TCsvReader(QChar delimiter, bool trimUnquoted);
    ~TCsvReader();
    TCsvReader(const TCsvReader &) = delete;
    TCsvReader &operator=(const TCsvReader &) = delete;

    // Throws ETextFileError when the file cannot be opened or read.
    void Open(const QString &fileName);
    // Back to the start of the file (after the byte-order mark).
    void Rewind();
    // The next record into `fields`; false at the end of the file. Lines that
    // are blank (nothing but blanks, no quoted field) are skipped when
    // `skipBlank`. Throws ETextFileError for a quoted field never closed.
    bool Next(QStringList &fields, bool skipBlank = true);
    // The 1-based line on which the last record began.
    qint64 RecordLine() const { return FRecordLine; }
    TTextEncoding Encoding() const { return FEncoding; }
    // Values longer than `chars` are cut at `chars` + 1; no cap by default.
    void SetFieldCap(qsizetype chars) { FFieldCap = chars; }

private:
    void Put(QString &field, const QChar *text, qsizetype n) const;
    bool Fill();      // more text into FBuf; false at the end of the file
    bool HaveChar();  // FPos < FBuf.size() after filling as needed
    QChar FDelimiter;
    bool FTrim;
    QString FFileName;
    QFile FFile;
    TTextEncoding FEncoding = TTextEncoding::teUtf8;
    int FBomBytes = 0;
    std::unique_ptr<QStringDecoder> FDecoder;
    QString FBuf;
    qsizetype FPos = 0;
    bool FEof = false;
    qint64 FLine = 1;
    qint64 FRecordLine = 0;
    qsizetype FFieldCap = std::numeric_limits<qsizetype>::max() / 2;
};

} // namespace qvnt
