#include "sending/OutboundMime.h"

#include "platform/Ascii.h"
#include "sending/MessageId.h"
#include "store/Lang.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSysInfo>
#include <gmime/gmime.h>
#include <mutex>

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

// Bodies go in with LF line ends; the DOS newline format of the writer turns
// them into CRLF on the wire.
QByteArray Lf(const QString &text)
{
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(u'\r', u'\n');
    return t.toUtf8();
}

GMimePart *MakeContentPart(GMimePart *part, const QByteArray &bytes, GMimeContentEncoding transferEncoding)
{
    TRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size())));
    TRef<GMimeDataWrapper> wrapper(g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part, wrapper);
    g_mime_part_set_content_encoding(part, transferEncoding);
    return part;
}

// g_mime_text_part_set_text would re-pick the charset (Latin-1 when the text
// fits); keep UTF-8 throughout.
GMimeObject *TextPart(const char *subtype, const QString &text)
{
    GMimeTextPart *part = g_mime_text_part_new_with_subtype(subtype);
    MakeContentPart(GMIME_PART(part), Lf(text), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
    g_mime_text_part_set_charset(part, "utf-8");
    return GMIME_OBJECT(part);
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

GMimeObject *Multipart(const char *subtype, std::initializer_list<GMimeObject *> parts)
{
    GMimeMultipart *mp = g_mime_multipart_new_with_subtype(subtype);
    for (GMimeObject *p : parts) {
        g_mime_multipart_add(mp, p);
        g_object_unref(p);
    }
    return GMIME_OBJECT(mp);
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
    return QStringLiteral("application/octet-stream");
}

QString EnvelopeSender(const TOutboundMessage &msg, const TMimeOptions &options)
{
    const QString from = msg.FromEmail.trimmed();
    return from.isEmpty() ? options.FallbackFrom.trimmed() : from;
}

bool ComposeMimeMessage(const TOutboundMessage &msg, const TMimeOptions &options, QByteArray &out, QString &error)
{
    EnsureGMime();
    out.clear();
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

    // The body tree, innermost first.
    GMimeObject *body = nullptr;
    if (msg.HtmlBody.isEmpty()) {
        body = TextPart("plain", msg.TextBody);
    } else {
        body = Multipart("alternative", {TextPart("plain", msg.TextBody), TextPart("html", msg.HtmlBody)});
        const QStringList pictures = SplitInlineImages(msg.InlineImages);
        if (!pictures.isEmpty()) {
            GMimeMultipart *related = g_mime_multipart_new_with_subtype("related");
            g_mime_multipart_add(related, body);
            g_object_unref(body);
            body = GMIME_OBJECT(related);
            for (int i = 0; i < pictures.size(); ++i) {
                GMimeObject *pic = nullptr;
                if (!FilePart(pictures[i], "inline", QStringLiteral("IMAGE%1").arg(i + 1), pic, error)) {
                    g_object_unref(body);
                    return false;
                }
                g_mime_multipart_add(related, pic);
                g_object_unref(pic);
            }
        }
    }
    if (!msg.AttachmentFile.trimmed().isEmpty()) {
        GMimeObject *file = nullptr;
        if (!FilePart(msg.AttachmentFile.trimmed(), "attachment", {}, file, error)) {
            g_object_unref(body);
            return false;
        }
        body = Multipart("mixed", {body, file});
    }

    TRef<GMimeMessage> message(g_mime_message_new(TRUE));
    g_mime_message_set_mime_part(message, body);
    g_object_unref(body);

    // Display names are written quoted and RFC 2047 encoded by GMime itself.
    InternetAddress *fromAddr = internet_address_mailbox_new(CleanHeaderText(msg.FromName).trimmed().toUtf8().constData(),
                                                             from.toUtf8().constData());
    internet_address_set_charset(fromAddr, "utf-8");
    internet_address_list_add(g_mime_message_get_from(message), fromAddr);
    g_object_unref(fromAddr);
    InternetAddress *toAddr = internet_address_mailbox_new(nullptr, to.toUtf8().constData());
    internet_address_list_add(g_mime_message_get_to(message), toAddr);
    g_object_unref(toAddr);

    g_mime_message_set_subject(message, CleanHeaderText(msg.Subject).toUtf8().constData(), "utf-8");
    GDateTime *now = g_date_time_new_now_local();
    g_mime_message_set_date(message, now);
    g_date_time_unref(now);

    QString domain = options.MessageIdDomain;
    if (domain.isEmpty()) domain = MessageIdDomain(from);
    if (domain.isEmpty()) domain = MessageIdHost();
    const QString id = QStringLiteral("%1.%2@%3")
                           .arg(QDateTime::currentMSecsSinceEpoch(), 0, 36)
                           .arg(QRandomGenerator::system()->generate64(), 0, 36)
                           .arg(domain);
    g_mime_message_set_message_id(message, id.toUtf8().constData());
    if (!options.Mailer.isEmpty())
        g_mime_object_set_header(GMIME_OBJECT(message.get()), "X-Mailer", CleanHeaderText(options.Mailer).toUtf8().constData(),
                                 nullptr);

    for (const QString &line : msg.Headers) {
        const qsizetype colon = line.indexOf(u':');
        if (colon <= 0) continue;
        const QString name = line.left(colon).trimmed();
        bool nameOk = !name.isEmpty();
        for (QChar c : name)
            if (c.unicode() <= 32 || c.unicode() >= 127 || c == u':') nameOk = false;
        if (!nameOk) continue;
        const QString value = CleanHeaderText(line.mid(colon + 1)).trimmed();
        g_mime_object_append_header(GMIME_OBJECT(message.get()), name.toUtf8().constData(), value.toUtf8().constData(),
                                    nullptr);
    }

    GMimeFormatOptions *format = g_mime_format_options_clone(g_mime_format_options_get_default());
    g_mime_format_options_set_newline_format(format, GMIME_NEWLINE_FORMAT_DOS);
    TRef<GMimeStream> stream(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(GMIME_OBJECT(message.get()), format, stream);
    g_mime_format_options_free(format);
    GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
    out = QByteArray(reinterpret_cast<const char *>(bytes->data), qsizetype(bytes->len));
    return true;
}

} // namespace qvnt
