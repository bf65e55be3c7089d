#include "sending/OutboundMime.h"

#include "content/RecipientWalk.h"
#include "platform/Ascii.h"
#include "sending/MessageId.h"
#include "store/Lang.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QSysInfo>
#include <algorithm>
#include <array>
#include <cstring>
#include <gmime/gmime.h>
#include <mutex>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace qvnt {

namespace {

void EnsureGMime()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// Owns one GObject reference.
template <typename T> class TRef {
public:
    explicit TRef(T *p = nullptr) : FP(p) {}
    ~TRef() {
        if (FP) g_object_unref(FP);
    }
    TRef(const TRef &) = delete;
    TRef &operator=(const TRef &) = delete;
    T *get() const { return FP; }
    operator T *() const { return FP; }

private:
    T *FP;
};

GMimePart *MakeContentPart(GMimePart *part, const QByteArray &bytes, GMimeContentEncoding transferEncoding)
{
    TRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size())));
    TRef<GMimeDataWrapper> wrapper(g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part, wrapper);
    g_mime_part_set_content_encoding(part, transferEncoding);
    return part;
}

bool FilePart(const QString &path, const char *disposition, const QString &contentId, GMimeObject *&out,
              QString &error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error = Tr("OutboundMime.SCannotRead", "Could not read %1: %2").arg(path, f.errorString());
        return false;
    }
    const QByteArray bytes = f.readAll();
    const QByteArray type = MimeTypeForFile(path).toUtf8();
    const qsizetype slash = type.indexOf('/');
    GMimePart *part = g_mime_part_new_with_type(type.left(slash).constData(), type.mid(slash + 1).constData());
    MakeContentPart(part, bytes, GMIME_CONTENT_ENCODING_BASE64);
    g_mime_object_set_disposition(GMIME_OBJECT(part), disposition);
    g_mime_part_set_filename(part, QFileInfo(path).fileName().toUtf8().constData());
    if (!contentId.isEmpty()) g_mime_part_set_content_id(part, contentId.toUtf8().constData());
    out = GMIME_OBJECT(part);
    return true;
}

QString MessageIdHost()
{
    QString host = AsciiLower(QSysInfo::machineHostName());
    QString clean;
    for (QChar c : host)
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'-') clean += c;
    if (clean.isEmpty()) clean = QStringLiteral("localhost");
    return clean;
}

} // namespace

QString CleanHeaderText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    bool lastBreak = false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\r' || u == u'\n') {
            if (!lastBreak) out += u' ';
            lastBreak = true;
            continue;
        }
        lastBreak = false;
        if (u < 0x20 || u == 0x7F) {
            if (u == u'\t') out += u' ';
            continue;
        }
        out += c;
    }
    return out;
}

bool IsSafeMailAddress(const QString &address)
{
    const qsizetype at = address.lastIndexOf(u'@');
    if (at <= 0 || at == address.size() - 1) return false;
    for (QChar c : address) {
        const char16_t u = c.unicode();
        if (u <= 0x20 || u == 0x7F || u == u'<' || u == u'>' || u == u'(' || u == u')' || u == u',' ||
            u == u';' || c.isSpace())
            return false;
    }
    return true;
}

QString MimeTypeForFile(const QString &fileName)
{
    const QString ext = AsciiLower(QFileInfo(fileName).suffix());
    static const std::pair<const char *, const char *> kTypes[] = {
        {"png", "image/png"},        {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},        {"webp", "image/webp"},     {"svg", "image/svg+xml"},
        {"bmp", "image/bmp"},        {"ico", "image/x-icon"},    {"pdf", "application/pdf"},
        {"txt", "text/plain"},       {"csv", "text/csv"},        {"htm", "text/html"},
        {"html", "text/html"},       {"zip", "application/zip"}, {"ics", "text/calendar"},
        {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    };
    for (const auto &[e, t] : kTypes)
        if (ext == QLatin1String(e)) return QString::fromLatin1(t);
    // A picture whose name does not say so (".avif", ".jfif", none) is one
    // by its content, as the campaign run accepted it.
    const QString picture = PictureTypeOfFile(fileName);
    if (!picture.isEmpty()) return picture;
    return QStringLiteral("application/octet-stream");
}

QString EnvelopeSender(const TOutboundMessage &msg, const TMimeOptions &options)
{
    const QString from = msg.FromEmail.trimmed();
    return from.isEmpty() ? options.FallbackFrom.trimmed() : from;
}


// --- quoted-printable -----------------------------------------------------

namespace {

// What a byte of a text body becomes. Literal: printable ASCII but "=";
// blanks stay literal unless a line end or the end of the text follows.
enum TQpClass : unsigned char { qcLiteral, qcBlank, qcBreak, qcEncode };

constexpr std::array<TQpClass, 256> MakeQpClasses()
{
    std::array<TQpClass, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[size_t(c)] = (c >= 33 && c <= 126 && c != '=') ? qcLiteral : qcEncode;
    t[' '] = t['\t'] = qcBlank;
    t['\r'] = t['\n'] = qcBreak;
    return t;
}
constexpr std::array<TQpClass, 256> kQpClass = MakeQpClasses();
constexpr char kHex[] = "0123456789ABCDEF";

// A line holds at most 75 characters before its soft break "=", 76 before a
// hard line end.
constexpr int kQpSoftLimit = 75;
constexpr int kQpHardLimit = 76;

} // namespace

namespace {

bool IsPlainQp(unsigned char c) { return kQpClass[c] == qcLiteral || kQpClass[c] == qcBlank; }

// How many of the first `limit` bytes at `p` are literal characters or blanks.
qsizetype PlainRun(const unsigned char *p, qsizetype limit)
{
    qsizetype i = 0;
#ifdef __SSE2__
    const __m128i space = _mm_set1_epi8(' '), del = _mm_set1_epi8(127), eq = _mm_set1_epi8('=');
    const __m128i tab = _mm_set1_epi8('\t');
    for (; i + 16 <= limit; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        // Signed compares: bytes from 0x80 up are negative, so not plain.
        __m128i ok = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_sub_epi8(space, _mm_set1_epi8(1))), _mm_cmplt_epi8(v, del));
        ok = _mm_andnot_si128(_mm_cmpeq_epi8(v, eq), ok);
        ok = _mm_or_si128(ok, _mm_cmpeq_epi8(v, tab));
        const unsigned bad = ~unsigned(_mm_movemask_epi8(ok)) & 0xFFFFu;
        if (bad) return i + __builtin_ctz(bad);
    }
#endif
    while (i < limit && IsPlainQp(p[i])) ++i;
    return i;
}

} // namespace

qsizetype AppendQuotedPrintable(QByteArray &out, QByteArrayView text, bool dotStuff)
{
    const qsizetype n = text.size();
    if (n == 0) return 0;
    // Each byte gives at most three characters, a soft break comes after at
    // least 24 bytes, the last blank may take "=20=" and CR LF.
    const qsizetype start = out.size();
    out.resize(start + 3 * n + n / 8 + 16);
    char *const base = out.data();
    char *o = base + start;
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const auto *const end = p + n;
    int col = 0;
    qsizetype lines = 0;
    auto lineEnd = [&] {
        *o++ = '\r';
        *o++ = '\n';
        col = 0;
        ++lines;
    };
    auto softBreak = [&] {
        *o++ = '=';
        lineEnd();
    };
    auto encoded = [&](unsigned char c) {
        *o++ = '=';
        *o++ = kHex[c >> 4];
        *o++ = kHex[c & 15];
        col += 3;
    };
    while (p < end) {
        const unsigned char c = *p;
        switch (kQpClass[c]) {
        case qcLiteral:
        case qcBlank: {
            if (col >= kQpSoftLimit) softBreak();
            qsizetype run = PlainRun(p, std::min<qsizetype>(end - p, kQpSoftLimit - col));
            // A blank at the end of a line or of the text must not stay bare.
            if (kQpClass[p[run - 1]] == qcBlank && (p + run == end || kQpClass[p[run]] == qcBreak)) --run;
            if (run > 0) {
                if (col == 0 && c == '.' && dotStuff) *o++ = '.';
                std::memcpy(o, p, size_t(run));
                o += run;
                p += run;
                col += int(run);
                break;
            }
            ++p;
            if (p == end) {
                // Encoded, then a soft break, so that whatever follows the
                // text cannot make the blank a trailing one.
                if (col + 4 > kQpHardLimit) softBreak();
                encoded(c);
                softBreak();
            } else {
                if (col + 3 > kQpHardLimit) softBreak();
                encoded(c);
            }
            break;
        }
        case qcBreak:
            ++p;
            if (c == '\r' && p < end && *p == '\n') ++p;
            lineEnd();
            break;
        case qcEncode:
            if (col + 3 > kQpSoftLimit) softBreak();
            encoded(c);
            ++p;
            break;
        }
    }
    out.resize(o - base);
    return lines;
}

// --- the composer ---------------------------------------------------------

namespace {

// "\n" -> "\r\n" in text GMime formatted (its own line ends are LF).
QByteArray CrLf(const char *text)
{
    QByteArray out;
    for (const char *p = text; *p; ++p) {
        if (*p == '\n') out += '\r';
        out += *p;
    }
    return out;
}

bool IsAsciiAtext(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
}

// A plain address GMime writes as it stands: dot-atom "@" dot-atom, ASCII.
bool IsPlainAddress(QByteArrayView a)
{
    const qsizetype at = a.indexOf('@');
    if (at <= 0 || at != a.lastIndexOf('@') || at == a.size() - 1) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const char c = a[i];
        if (c == '@') continue;
        if (c == '.') {
            if (i == 0 || i == a.size() - 1 || a[i - 1] == '.' || a[i - 1] == '@' || a[i + 1] == '@') return false;
            continue;
        }
        if (!IsAsciiAtext(c) || (i > at && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                                (c >= '0' && c <= '9') || c == '-')))
            return false;
    }
    return true;
}

// An unstructured value GMime leaves as it is: printable ASCII, no blank at
// either end, nothing that looks like an encoded word, short enough that the
// line needs no folding.
bool IsPlainValue(QByteArrayView name, QByteArrayView v)
{
    if (v.isEmpty() || name.size() + 2 + v.size() > 78) return false;
    if (v.front() == ' ' || v.back() == ' ') return false;
    for (qsizetype i = 0; i < v.size(); ++i) {
        const char c = v[i];
        if (c < 0x20 || c > 0x7E) return false;
        if (c == '=' && i + 1 < v.size() && v[i + 1] == '?') return false;
    }
    return true;
}

bool IsPrintableAscii(QByteArrayView v)
{
    for (const char c : v)
        if (c < 0x20 || c > 0x7E) return false;
    return !v.isEmpty();
}

// "Name: value" folded before blanks so that lines stay within 78 characters
// where a blank allows it, ending with CR LF.
QByteArray FoldAtBlanks(QByteArrayView name, QByteArrayView value)
{
    QByteArray out = QByteArray(name.data(), name.size()) + ':';
    qsizetype lineLength = out.size();
    for (const QByteArrayView word : QByteArray(value.data(), value.size()).split(' ')) {
        if (word.isEmpty()) continue;
        if (lineLength > name.size() + 1 && lineLength + 1 + word.size() > 78) {
            out += "\r\n";
            lineLength = 0;
        }
        out += ' ';
        out += word;
        lineLength += 1 + word.size();
    }
    return out + "\r\n";
}

// True when a line of `bytes`, appended at the start of a line, begins with ".".
bool NeedsDotStuffing(QByteArrayView bytes)
{
    return !bytes.isEmpty() && (bytes.front() == '.' || bytes.indexOf(QByteArrayView("\n.")) >= 0);
}

// Appends lines that already end with CR LF, a "." in front of each line
// that begins with one.
void AppendDotStuffed(QByteArray &out, QByteArrayView bytes)
{
    bool lineStart = true;
    for (const char c : bytes) {
        if (lineStart && c == '.') out += '.';
        out += c;
        lineStart = c == '\n';
    }
}

} // namespace

struct TMimeComposer::TState {
    // Formats one header at a time; emptied after each use.
    GMimeHeaderList *Scratch = nullptr;
    // Header lines GMime formatted, by what went in. Most of a run's headers
    // repeat from one recipient to the next; the per-recipient ones would
    // only grow it, so it starts afresh when it is full.
    QHash<QByteArray, QByteArray> Lines;
    static constexpr qsizetype kMaxLines = 256;
    qint64 DateSecond = -1;
    QByteArray DateLine;

    struct TFile {
        QByteArray Bytes; // the whole part, header and base64 body
        qsizetype Lines = 0;
        bool Dots = false; // a line begins with "." (never, in base64; kept honest)
        qint64 Size = -1;
        qint64 ModifiedMs = 0;
        qint64 CheckedMs = 0;
    };
    QHash<QString, TFile> Files;
    static constexpr qint64 kRecheckMs = 2000;

    TState()
    {
        EnsureGMime();
        Scratch = g_mime_header_list_new(nullptr);
    }
    ~TState() { g_object_unref(Scratch); }

    QByteArray Format(const char *name, const QByteArray &value, const char *charset)
    {
        g_mime_header_list_set(Scratch, name, value.constData(), charset);
        GMimeHeader *h = g_mime_header_list_get_header(Scratch, name);
        const QByteArray line = CrLf((QByteArray(name) + ':' + g_mime_header_get_raw_value(h)).constData());
        g_mime_header_list_remove(Scratch, name);
        return line;
    }

    QByteArray Remember(const QByteArray &key, const QByteArray &line)
    {
        if (Lines.size() >= kMaxLines) Lines.clear();
        Lines.insert(key, line);
        return line;
    }

    QByteArray Header(const char *name, const QByteArray &value, const char *charset)
    {
        const QByteArray key = QByteArray(name) + '\0' + (charset ? charset : "") + '\0' + value;
        auto it = Lines.constFind(key);
        if (it != Lines.constEnd()) return it.value();
        return Remember(key, Format(name, value, charset));
    }

    // The From or To line as GMime writes a mailbox (display name quoted and
    // encoded, an international domain in its ASCII form).
    QByteArray Address(bool from, const QByteArray &name, const QByteArray &address)
    {
        const QByteArray key = QByteArray(from ? "\1From" : "\1To") + '\0' + name + '\0' + address;
        auto it = Lines.constFind(key);
        if (it != Lines.constEnd()) return it.value();
        TRef<GMimeMessage> message(g_mime_message_new(TRUE));
        InternetAddress *mailbox = internet_address_mailbox_new(from ? name.constData() : nullptr, address.constData());
        if (from) internet_address_set_charset(mailbox, "utf-8");
        internet_address_list_add(from ? g_mime_message_get_from(message) : g_mime_message_get_to(message), mailbox);
        g_object_unref(mailbox);
        const char *field = from ? "From" : "To";
        GMimeHeader *h = g_mime_header_list_get_header(g_mime_object_get_header_list(GMIME_OBJECT(message.get())), field);
        return Remember(key, CrLf((QByteArray(field) + ':' + g_mime_header_get_raw_value(h)).constData()));
    }

    const QByteArray &Date()
    {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        if (now != DateSecond) {
            GDateTime *local = g_date_time_new_from_unix_local(now);
            char *text = g_mime_utils_header_format_date(local);
            DateLine = Format("Date", QByteArray(text), nullptr);
            g_free(text);
            g_date_time_unref(local);
            DateSecond = now;
        }
        return DateLine;
    }

    // A picture or attachment part as GMime writes it, read and encoded once.
    bool File(const QString &path, const char *disposition, const QString &contentId, TFile &file, QString &error)
    {
        const QString key = path + u'\n' + QLatin1String(disposition) + u'\n' + contentId;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        auto it = Files.find(key);
        if (it != Files.end() && now - it->CheckedMs < kRecheckMs) {
            file = *it;
            return true;
        }
        const QFileInfo info(path);
        const qint64 size = info.size();
        const qint64 modified = info.lastModified().toMSecsSinceEpoch();
        if (it != Files.end() && info.exists() && size == it->Size && modified == it->ModifiedMs) {
            it->CheckedMs = now;
            file = *it;
            return true;
        }
        Files.remove(key);
        GMimeObject *part = nullptr;
        if (!FilePart(path, disposition, contentId, part, error)) return false;
        GMimeFormatOptions *format = g_mime_format_options_clone(g_mime_format_options_get_default());
        g_mime_format_options_set_newline_format(format, GMIME_NEWLINE_FORMAT_DOS);
        TRef<GMimeStream> stream(g_mime_stream_mem_new());
        g_mime_object_write_to_stream(part, format, stream);
        g_mime_format_options_free(format);
        g_object_unref(part);
        GByteArray *written = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
        file.Bytes = QByteArray(reinterpret_cast<const char *>(written->data), qsizetype(written->len));
        file.Lines = std::count(file.Bytes.cbegin(), file.Bytes.cend(), '\n');
        file.Dots = NeedsDotStuffing(file.Bytes);
        file.Size = size;
        file.ModifiedMs = modified;
        file.CheckedMs = now;
        Files.insert(key, file);
        return true;
    }
};

namespace {

// "=-" and 20 characters of the base64 alphabet: "=-" cannot occur in a
// quoted-printable or base64 body, so no body line can look like a boundary.
QByteArray NewBoundary()
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    quint32 random[4];
    QRandomGenerator::global()->fillRange(random);
    QByteArray b(22, Qt::Uninitialized);
    b[0] = '=';
    b[1] = '-';
    quint64 bits = (quint64(random[0]) << 32) | random[1];
    for (int i = 0; i < 20; ++i) {
        if (i == 10) bits = (quint64(random[2]) << 32) | random[3];
        b[2 + i] = kAlphabet[bits & 63];
        bits >>= 6;
    }
    return b;
}

} // namespace

TMimeComposer::TMimeComposer() : F(std::make_unique<TState>()) {}
TMimeComposer::~TMimeComposer() = default;

void TMimeComposer::Forget()
{
    F->Lines.clear();
    F->Files.clear();
    F->DateSecond = -1;
}

bool TMimeComposer::Compose(const TOutboundMessage &msg, const TMimeOptions &options, QByteArray &out, QString &error)
{
    qsizetype lines = 0;
    return Write(msg, options, out, false, lines, error);
}

bool TMimeComposer::ComposeWire(const TOutboundMessage &msg, const TMimeOptions &options, TWireMessage &out,
                                QString &error)
{
    qsizetype lines = 0;
    out.Lines = 0;
    if (!Write(msg, options, out.Bytes, true, lines, error)) return false;
    out.Lines = int(lines);
    out.Bytes += ".\r\n";
    return true;
}

bool TMimeComposer::Write(const TOutboundMessage &msg, const TMimeOptions &options, QByteArray &out, bool wire,
                          qsizetype &lines, QString &error)
{
    out.resize(0);
    lines = 0;
    error.clear();

    const QString from = EnvelopeSender(msg, options);
    const QString to = msg.ToAddr.trimmed();
    if (!IsSafeMailAddress(to)) {
        error = Tr("OutboundMime.SBadRecipient", "The recipient address \"%1\" cannot be used in a message.")
                    .arg(CleanHeaderText(to));
        return false;
    }
    if (!IsSafeMailAddress(from)) {
        error = Tr("OutboundMime.SBadSender", "The sender address \"%1\" cannot be used in a message.")
                    .arg(CleanHeaderText(from));
        return false;
    }

    // The files first: a missing one ends the message before anything is written.
    const bool html = !msg.HtmlBody.isEmpty();
    const QStringList pictures = html ? SplitInlineImages(msg.InlineImages) : QStringList();
    QList<TState::TFile> pictureParts;
    qsizetype fileBytes = 0;
    for (int i = 0; i < pictures.size(); ++i) {
        TState::TFile part;
        if (!F->File(pictures[i], "inline", QStringLiteral("IMAGE%1").arg(i + 1), part, error)) return false;
        fileBytes += part.Bytes.size();
        pictureParts << part;
    }
    const QString attachment = msg.AttachmentFile.trimmed();
    TState::TFile attachmentPart;
    if (!attachment.isEmpty()) {
        if (!F->File(attachment, "attachment", {}, attachmentPart, error)) return false;
        fileBytes += attachmentPart.Bytes.size();
    }

    const QByteArray text = msg.TextBody.toUtf8();
    const QByteArray htmlBytes = msg.HtmlBody.toUtf8();
    out.reserve(3 * (text.size() + htmlBytes.size()) + fileBytes + 4096);

    // Everything but the text bodies goes through these, so that the wire
    // form gets its line count and dot-stuffing.
    auto put = [&](QByteArrayView bytes) {
        out += bytes;
        lines += std::count(bytes.begin(), bytes.end(), '\n');
    };
    auto segment = [&](QByteArrayView bytes) {
        if (wire && NeedsDotStuffing(bytes))
            AppendDotStuffed(out, bytes);
        else
            out += bytes;
        lines += std::count(bytes.begin(), bytes.end(), '\n');
    };
    auto filePart = [&](const TState::TFile &part) {
        if (wire && part.Dots)
            AppendDotStuffed(out, part.Bytes);
        else
            out += part.Bytes;
        lines += part.Lines;
    };
    auto line = [&](QByteArrayView name, QByteArrayView value) {
        if (wire && name.startsWith('.')) out += '.';
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
        ++lines;
    };

    // The header, in the order GMime gives a new message's fields.
    segment(F->Date());
    segment(F->Address(true, CleanHeaderText(msg.FromName).trimmed().toUtf8(), from.toUtf8()));
    const QByteArray subject = CleanHeaderText(msg.Subject).toUtf8();
    if (IsPlainValue("Subject", subject))
        line("Subject", subject);
    else
        segment(F->Header("Subject", subject, "utf-8"));
    const QByteArray toBytes = to.toUtf8();
    if (IsPlainAddress(toBytes) && IsPlainValue("To", toBytes))
        line("To", toBytes);
    else
        segment(F->Address(false, {}, toBytes));
    line("MIME-Version", "1.0");

    QString domain = options.MessageIdDomain;
    if (domain.isEmpty()) domain = MessageIdDomain(from);
    if (domain.isEmpty()) domain = MessageIdHost();
    const QByteArray id = QStringLiteral("<%1.%2@%3>")
                              .arg(QDateTime::currentMSecsSinceEpoch(), 0, 36)
                              .arg(QRandomGenerator::system()->generate64(), 0, 36)
                              .arg(domain)
                              .toUtf8();
    if (IsPlainValue("Message-Id", id) && id.indexOf(' ') < 0)
        line("Message-Id", id);
    else
        segment(F->Format("Message-Id", id, nullptr));

    auto extra = [&](const QByteArray &name, const QByteArray &value) {
        if (IsPlainValue(name, value)) {
            line(name, value);
        } else if (name.startsWith("List-") && IsPrintableAscii(value)) {
            // RFC 2369 headers hold <URL> lists: receivers (one-click
            // unsubscribe included) read them as they stand, never decoding
            // encoded words, which is what a long URL turned into in the
            // general formatter. Folded at blanks only; a long URL keeps
            // its line.
            segment(FoldAtBlanks(name, value));
        } else {
            segment(F->Header(name.constData(), value, nullptr));
        }
    };
    if (!options.Mailer.isEmpty()) extra("X-Mailer", CleanHeaderText(options.Mailer).toUtf8());
    for (const QString &header : msg.Headers) {
        const qsizetype colon = header.indexOf(u':');
        if (colon <= 0) continue;
        const QString name = header.left(colon).trimmed();
        bool nameOk = !name.isEmpty();
        for (QChar c : name)
            if (c.unicode() <= 32 || c.unicode() >= 127 || c == u':') nameOk = false;
        if (!nameOk) continue;
        extra(name.toLatin1(), CleanHeaderText(header.mid(colon + 1)).trimmed().toUtf8());
    }

    // The body tree: mixed (attachment) > related (pictures) > alternative
    // (plain, HTML), each level only when it is needed.
    auto textPart = [&](const char *subtype, const QByteArray &bytes) {
        put("Content-Type: text/");
        put(subtype);
        put("; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n");
        lines += AppendQuotedPrintable(out, bytes, wire);
    };
    auto open = [&](const char *subtype) {
        const QByteArray boundary = NewBoundary();
        put("Content-Type: multipart/");
        put(subtype);
        put("; boundary=\"");
        put(boundary);
        put("\"\r\n\r\n--");
        put(boundary);
        put("\r\n");
        return boundary;
    };
    auto next = [&](const QByteArray &boundary) {
        put("\r\n--");
        put(boundary);
        put("\r\n");
    };
    auto close = [&](const QByteArray &boundary) {
        put("\r\n--");
        put(boundary);
        put("--\r\n");
    };

    const QByteArray mixed = attachment.isEmpty() ? QByteArray() : open("mixed");
    if (!html) {
        textPart("plain", text);
    } else {
        const QByteArray related = pictureParts.isEmpty() ? QByteArray() : open("related");
        const QByteArray alternative = open("alternative");
        textPart("plain", text);
        next(alternative);
        textPart("html", htmlBytes);
        close(alternative);
        if (!related.isEmpty()) {
            for (const TState::TFile &part : pictureParts) {
                next(related);
                filePart(part);
            }
            close(related);
        }
    }
    if (!mixed.isEmpty()) {
        next(mixed);
        filePart(attachmentPart);
        close(mixed);
    } else if (!html && !out.endsWith('\n')) {
        // A message that is one text part ends with its last line ended.
        put("\r\n");
    }
    return true;
}

bool ComposeMimeMessage(const TOutboundMessage &msg, const TMimeOptions &options, QByteArray &out, QString &error)
{
    TMimeComposer composer;
    const bool ok = composer.Compose(msg, options, out, error);
    if (!ok) out.clear();
    out.squeeze();
    return ok;
}

} // namespace qvnt
