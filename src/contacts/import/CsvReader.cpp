/*
 * Turns a delimited text file into records, working out its encoding first. Open() detects the
 * encoding and calls Rewind(), which places the file after the byte-order mark and starts a new
 * decoder and buffer. Next() then walks FBuf by FPos, and when it runs out HaveChar() has Fill()
 * read and decode another chunk. A pointer into FBuf can therefore be stale after HaveChar(), and
 * Next() takes a new one for each piece. ReadTextFile shares the detection but loads the file
 * whole.
 */
#include "contacts/import/CsvReader.h"

#include "store/Lang.h"

#include <algorithm>

namespace qvnt {

namespace {

constexpr qint64 kChunkBytes = 1 << 20;

// 0x80..0x9F of Windows-1252; the rest of the code page is Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

ETextFileError CannotRead(const QString &fileName, const QString &why) {
    return ETextFileError(Tr("CsvReader.SCannotRead", "%1 cannot be read: %2").arg(fileName, why));
}

// Counts TAB and the other control characters as blank, but not the no-break space U+00A0.
bool IsBlankChar(QChar c) { return c.unicode() <= 0x20; }

} // namespace

QString DecodeWindows1252(const QByteArray &bytes) {
    // Each byte gives exactly one character, so the size is known beforehand and the loop writes
    // every place.
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // Byte 0x80 takes entry 0, U+20AC; 0xE9 lies outside the table and keeps its value as
        // U+00E9.
        out[i] = (b >= 0x80 && b < 0xA0) ? QChar(kCp1252High[b - 0x80]) : QChar(char16_t(b));
    }
    return text;
}

TTextEncoding DetectTextEncoding(const QString &fileName, int &bomBytes) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) throw CannotRead(fileName, f.errorString());
    const QByteArray head = f.read(3);
    bomBytes = 0;
    if (head.startsWith("\xEF\xBB\xBF")) {
        bomBytes = 3;
        return TTextEncoding::teUtf8;
    }
    if (head.startsWith("\xFF\xFE")) {
        bomBytes = 2;
        return TTextEncoding::teUtf16LE;
    }
    if (head.startsWith("\xFE\xFF")) {
        bomBytes = 2;
        return TTextEncoding::teUtf16BE;
    }
    // Without a mark the bytes already read are text, so the check starts over from the first one.
    f.seek(0);
    // One decoder serves all chunks and remembers the bytes of a character cut at a chunk's end,
    // so the cut is not taken for an error.
    QStringDecoder dec(QStringConverter::Utf8);
    while (!f.atEnd()) {
        const QByteArray chunk = f.read(kChunkBytes);
        if (f.error() != QFileDevice::NoError) throw CannotRead(fileName, f.errorString());
        const QString text = dec.decode(chunk); // the decoding happens on conversion
        (void)text;
        // One invalid sequence settles it, and the rest of the file is not read. An empty or pure
        // ASCII file gives no error and counts as UTF-8.
        if (dec.hasError()) return TTextEncoding::teWindows1252;
    }
    return TTextEncoding::teUtf8;
}

QString ReadTextFile(const QString &fileName) {
    int bom = 0;
    const TTextEncoding enc = DetectTextEncoding(fileName, bom);
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) throw CannotRead(fileName, f.errorString());
    const QByteArray bytes = f.readAll().mid(bom);
    switch (enc) {
    // The decoder is a temporary, but it lives until decode()'s result has been converted to the
    // returned QString.
    case TTextEncoding::teUtf16LE: return QStringDecoder(QStringConverter::Utf16LE).decode(bytes);
    case TTextEncoding::teUtf16BE: return QStringDecoder(QStringConverter::Utf16BE).decode(bytes);
    case TTextEncoding::teWindows1252: return DecodeWindows1252(bytes);
    case TTextEncoding::teUtf8: break;
    }
    return QString::fromUtf8(bytes);
}

TCsvReader::TCsvReader(QChar delimiter, bool trimUnquoted) : FDelimiter(delimiter), FTrim(trimUnquoted) {}
TCsvReader::~TCsvReader() = default;

void TCsvReader::Open(const QString &fileName) {
    FFileName = fileName;
    FEncoding = DetectTextEncoding(fileName, FBomBytes);
    // The reader can be opened again on another file, and a QFile must be closed before its name
    // changes.
    FFile.close();
    FFile.setFileName(fileName);
    if (!FFile.open(QIODevice::ReadOnly)) throw CannotRead(fileName, FFile.errorString());
    Rewind();
}

void TCsvReader::Rewind() {
    if (!FFile.seek(FBomBytes)) throw CannotRead(FFileName, FFile.errorString());
    switch (FEncoding) {
    // A new decoder for each pass, so half a character left over from an earlier one cannot spill
    // into this one.
    case TTextEncoding::teUtf8: FDecoder = std::make_unique<QStringDecoder>(QStringConverter::Utf8); break;
    case TTextEncoding::teUtf16LE: FDecoder = std::make_unique<QStringDecoder>(QStringConverter::Utf16LE); break;
    case TTextEncoding::teUtf16BE: FDecoder = std::make_unique<QStringDecoder>(QStringConverter::Utf16BE); break;
    // Fill() takes a null decoder as the sign for Windows-1252.
    case TTextEncoding::teWindows1252: FDecoder.reset(); break;
    }
    FBuf.clear();
    FPos = 0;
    FEof = false;
    FLine = 1;
    FRecordLine = 0;
}

// Returns true only with at least one new character in FBuf. Once FEof is set, no more is read
// until Rewind().
bool TCsvReader::Fill() {
    while (!FEof) {
        const QByteArray chunk = FFile.read(kChunkBytes);
        if (FFile.error() != QFileDevice::NoError) throw CannotRead(FFileName, FFile.errorString());
        if (chunk.isEmpty()) {
            FEof = true;
            break;
        }
        QString text = FDecoder ? FDecoder->decode(chunk) : DecodeWindows1252(chunk);
        if (text.isEmpty()) continue; // half a character so far
        // Drops the text already consumed, so the buffer stays at about one chunk, and positions
        // count from 0 again.
        FBuf = FBuf.mid(FPos) + text;
        FPos = 0;
        return true;
    }
    return false;
}

bool TCsvReader::HaveChar() { return FPos < FBuf.size() || Fill(); }

void TCsvReader::Put(QString &field, const QChar *text, qsizetype n) const {
    // A value is kept up to one character past the cap, so the caller sees it
    // was longer; the rest of it is read past without being kept.
    if (field.size() + n > FFieldCap) n = std::max<qsizetype>(0, FFieldCap + 1 - field.size());
    // With a cap of 10, 8 characters held and 5 offered, n becomes 10 + 1 - 8 = 3; after that it
    // is 0.
    if (n > 0) field.append(text, n);
}

// Each pass of the outer loop reads one record; each pass of the loop inside it takes a delimiter,
// a line break, a quoted part or a run of plain characters. A field may be put together from
// several of these, so quoted, trailing and atStart carry its state until endField resets them.
bool TCsvReader::Next(QStringList &fields, bool skipBlank) {
    for (;;) {
        fields.clear();
        // A file that ends with a line break gives no extra empty record, since this test comes
        // before a field is begun.
        if (!HaveChar()) return false;
        FRecordLine = FLine;
        bool anyQuoted = false, nonBlank = false;
        QString field;
        bool quoted = false;   // this field began with a quote
        qsizetype trailing = 0; // blanks at the end of the unquoted part, for trimming
        bool atStart = true;    // nothing but blanks in this field yet
        auto endField = [&] {
            if (FTrim) field.chop(trailing);
            fields << field;
            field.clear();
            quoted = false;
            trailing = 0;
            atStart = true;
        };
        for (;;) {
            if (!HaveChar()) {
                // The last record may lack its line break; its open field still counts, so "a,"
                // gives two fields, the second empty.
                endField();
                break;
            }
            const QChar c = FBuf[FPos];
            if (c == u'\r' || c == u'\n') {
                ++FPos;
                // CR LF is one line break even when a chunk ends between the two, because
                // HaveChar() fetches the next chunk first.
                if (c == u'\r' && HaveChar() && FBuf[FPos] == u'\n') ++FPos;
                ++FLine;
                endField();
                break;
            }
            if (c == FDelimiter) {
                ++FPos;
                // A row of commas alone is thus not blank, while a row of TABs in a TAB-delimited
                // file is.
                if (!IsBlankChar(c)) nonBlank = true;
                endField();
                continue;
            }
            if (c == u'"' && atStart) {
                // Blanks before the opening quote are padding, not data.
                if (FTrim) field.clear();
                else if (!field.isEmpty()) {
                    // Without trimming, the blanks before this quote are data, so the value has
                    // begun and the quote belongs to it.
                    Put(field, &c, 1);
                    ++FPos;
                    atStart = false;
                    nonBlank = true;
                    continue;
                }
                ++FPos;
                quoted = anyQuoted = true;
                atStart = false;
                nonBlank = true;
                // Kept for the message: by the time the end of the file shows the quote to be
                // open, FLine may have moved on.
                const qint64 startLine = FLine;
                for (;;) {
                    if (!HaveChar())
                        throw ETextFileError(Tr("CsvReader.SOpenQuote",
                                                "%1, line %2: a quoted value is not closed.")
                                                 .arg(FFileName)
                                                 .arg(startLine));
                    {
                        // Up to the next quote in one piece.
                        const QChar *d = FBuf.constData();
                        qsizetype end = FPos;
                        while (end < FBuf.size() && d[end] != u'"') {
                            if (d[end] == u'\n' || (d[end] == u'\r' && !(end + 1 < FBuf.size() && d[end + 1] == u'\n')))
                                ++FLine;
                            ++end;
                        }
                        Put(field, d + FPos, end - FPos);
                        FPos = end;
                        if (!HaveChar()) continue; // refilled or at the end: checked above
                    }
                    // After a refill this can be any character and not just a quote, hence the
                    // plain case at the end of the loop.
                    const QChar q = FBuf[FPos++];
                    if (q == u'"') {
                        // The pair may be split between two chunks, so HaveChar() is asked before
                        // looking at the second quote.
                        if (HaveChar() && FBuf[FPos] == u'"') {
                            Put(field, &q, 1);
                            ++FPos;
                            continue;
                        }
                        break;
                    }
                    if (q == u'\n' || (q == u'\r' && !(FPos < FBuf.size() && FBuf[FPos] == u'\n'))) ++FLine;
                    Put(field, &q, 1);
                }
                continue;
            }
            // A run of ordinary characters, taken in one piece: the first one
            // (which may be a quote inside the value), then up to the next
            // delimiter, line break or quote.
            const QChar *d = FBuf.constData();
            const qsizetype n = FBuf.size();
            // Starting one past FPos takes the first character whatever it is, so each pass moves
            // on.
            qsizetype end = FPos + 1;
            while (end < n) {
                const QChar ch = d[end];
                if (ch == FDelimiter || ch == u'\r' || ch == u'\n' || ch == u'"') break;
                ++end;
            }
            qsizetype from = FPos;
            FPos = end;
            for (qsizetype i = from; i < end; ++i)
                if (!IsBlankChar(d[i])) {
                    nonBlank = true;
                    break;
                }
            auto isPad = [](QChar ch) { return ch == u' ' || ch == u'\t'; };
            if (FTrim && (atStart || quoted))
                while (from < end && isPad(d[from])) ++from;
            if (FTrim && quoted) {
                // Blanks after a closing quote are padding too.
                qsizetype last = end;
                while (last > from && isPad(d[last - 1])) --last;
                if (last > from) Put(field, d + from, last - from);
                continue;
            }
            // The run was only leading blanks, now dropped; atStart stays true, so a quote can
            // still open the value.
            if (from == end) continue;
            qsizetype pad = 0;
            while (pad < end - from && isPad(d[end - 1 - pad])) ++pad;
            // Trailing blanks can span two runs when a chunk ends among them: 2 at the end of one
            // run and then a run of 3 blanks make 5. A run with text in it starts the count anew.
            trailing = pad == end - from ? trailing + pad : pad;
            if (pad < end - from) atStart = false;
            Put(field, d + from, end - from);
        }
        // A quoted field, even an empty one, keeps the record from being skipped.
        if (skipBlank && !anyQuoted && !nonBlank) continue;
        return true;
    }
}

} // namespace qvnt
