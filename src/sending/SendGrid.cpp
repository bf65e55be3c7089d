/*
 * Holds what the HTTP API services share, followed by the SendGrid service itself. The shared part
 * reads and encodes files, splits header lines, looks up an account's key and base address, and
 * gives transports a base class that checks the key and logs failures. For SendGrid a message
 * becomes one JSON request, and the status and error list of the answer become a send result.
 * Reading back goes page by page through four suppression lists and gathers them into one list of
 * returns. The base address is settled when a transport is constructed, and it must be checked
 * through UsableKey before a request uses it.
 */
#include "sending/SendGrid.h"

#include "platform/Ascii.h"
#include "store/Lang.h"
#include "store/Log.h"
#include "store/SendingAccounts.h"

#include <QFile>
#include <QFileInfo>

namespace qvnt {

using Json = nlohmann::ordered_json;

namespace {

// Text that is not JSON gives a discarded value and no exception; it is neither an object nor an
// array, so the parsers below turn it away with their first check.
Json ParseJson(const QString &text) {
    return Json::parse(text.toStdString(), nullptr, false);
}

QString JsonText(const Json &object, const char *key) {
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

std::string Utf8(const QString &text) { return text.toStdString(); }

const char *const KSuppressionsText =
    "The API key cannot read Suppressions, so bounces and complaints will not come back to the "
    "program. In SendGrid, give it read access to Suppressions.";

// Used in two ways: Test adds it to its success text as a warning, while ReadReturns fails with
// it.
QString SuppressionsText() { return Tr("SendGrid.SNoSuppressionRead", KSuppressionsText); }

TApiHeaders AuthHeaders(const QString &key) {
    return {{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + key}};
}

// Sends and tests for one SendGrid account. The region chooses the default host once, in the
// constructor.
class TSendGridTransport final : public TApiTransport {
public:
    explicit TSendGridTransport(const TSendingAccount &account)
        : TApiTransport("SendGrid", account, AccountIsEu(account) ? TApiHost::ahSendGridEU : TApiHost::ahSendGridUS) {}

    TSendResult Send(const TOutboundMessage &msg) override {
        QString error;
        const QString key = UsableKey(error);
        // Each failure before the POST is logged with status 0, since there is no answer yet. They
        // are Broken because no recipient is to blame for a missing key or an unreadable file.
        if (key.isEmpty())
            return Logged(TSendResult::Broken(error), 0);
        QString json;
        if (!BuildSendGridPayload(msg, &ReadWholeFile, json, error))
            return Logged(TSendResult::Broken(error), 0);
        TApiHeaders headers = AuthHeaders(key);
        headers.emplace_back(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
        const TApiResponse r = ApiPost(*FClient, FBase.Url + "/v3/mail/send", headers, json.toUtf8());
        return Logged(SendGridResult(r.Status, r.Body, r.Error, r.RetryAfterMs), r.Status);
    }

    // Reads the scopes of the key and sends no mail. Only the right to send is required: a key
    // that cannot read suppressions still passes, with the consequence spelled out in detail.
    bool Test(QString &detail) override {
        const QString key = UsableKey(detail);
        if (key.isEmpty())
            return false;
        const TApiResponse r = ApiGet(*FClient, FBase.Url + "/v3/scopes", AuthHeaders(key));
        // The wording comes from the send mapping, so a refused key reads the same here as during
        // a run.
        if (r.Status != 200) {
            detail = SendGridResult(r.Status, r.Body, r.Error, 0).Detail;
            return false;
        }
        // The scope names as they stand in the JSON text, quotes included, so
        // that "mail.send" inside a longer name does not count.
        const bool canSend = r.Body.contains(QLatin1String("\"mail.send\""));
        const bool canRead = r.Body.contains(QLatin1String("\"suppression.read\""));
        if (!canSend) {
            detail = Tr("SendGrid.SNoMailSend", "The API key may not send mail. In SendGrid, give it Mail Send access.");
            return false;
        }
        detail = Tr("SendGrid.SKeyAccepted", "SendGrid accepted the API key.") + u' ' +
                 (canRead ? Tr("SendGrid.SCanReadBack", "It may send mail and read bounces and complaints back.")
                          : SuppressionsText());
        return true;
    }
};

} // namespace

// --- shared -------------------------------------------------------------------

bool ReadWholeFile(const QString &path, QByteArray &bytes) {
    QFile f(path);
    // An empty path counts as a failure, not as an empty file.
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly))
        return false;
    // readAll() returns what it got even when an error stopped it, so the error state is checked
    // afterwards. On that failure bytes may hold only part of the file.
    bytes = f.readAll();
    return f.error() == QFileDevice::NoError;
}

// Changes base64 only on success and error only on failure. The whole file is held in memory, and
// its text is a third longer: 3,000 bytes become 4,000 characters.
bool ReadFileBase64(const TFileReadFunc &readFile, const QString &path, std::string &base64, QString &error) {
    QByteArray bytes;
    if (!readFile(path, bytes)) {
        error = CouldNotReadFileText(path);
        return false;
    }
    base64 = bytes.toBase64().toStdString();
    return true;
}

// n counts from 1. Only the last extension of the path is kept, in lower case: 2 with
// "pics/Photo.JPG" gives "IMAGE2.jpg", and a path without an extension gives "IMAGE2".
QString InlinePictureName(qsizetype n, const QString &path) {
    const QString suffix = QFileInfo(path).suffix();
    return QStringLiteral("IMAGE%1").arg(n) + (suffix.isEmpty() ? QString() : u'.' + AsciiLower(suffix));
}

bool IsHeaderNamed(const QString &name, std::initializer_list<const char *> names) {
    for (const char *n : names)
        if (AsciiSameText(name, QLatin1String(n)))
            return true;
    return false;
}

// Goes by the last extension alone and does not open the file. A csv is sent as text/plain; an
// extension that is missing or not in the table gives application/octet-stream.
QString ContentTypeForFile(const QString &fileName) {
    const QString ext = AsciiLower(QFileInfo(fileName).suffix());
    struct Entry { const char *ext; const char *type; };
    static const Entry table[] = {
        {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"png", "image/png"},        {"gif", "image/gif"},
        {"webp", "image/webp"}, {"bmp", "image/bmp"},  {"svg", "image/svg+xml"},    {"pdf", "application/pdf"},
        {"txt", "text/plain"},  {"csv", "text/plain"},
    };
    for (const Entry &e : table)
        if (ext == QLatin1String(e.ext))
            return QString::fromLatin1(e.type);
    return QStringLiteral("application/octet-stream");
}

// Splits at the first colon, so later ones stay in the value: "X-Ref: a:b" gives "X-Ref" and
// "a:b". A line without a colon, or with nothing before it, returns false and leaves both outputs
// alone. The value may be empty.
bool SplitHeaderLine(const QString &line, QString &name, QString &value) {
    const qsizetype colon = line.indexOf(u':');
    if (colon <= 0)
        return false;
    name = line.left(colon).trimmed();
    value = line.mid(colon + 1).trimmed();
    return true;
}

// "Shop <x>" gives "x". When a bracket is missing or they stand in the wrong order, the whole
// trimmed value comes back.
QString AngleAddress(const QString &value) {
    const qsizetype open = value.indexOf(u'<');
    const qsizetype close = value.indexOf(u'>');
    if (open >= 0 && close > open)
        return value.mid(open + 1, close - open - 1).trimmed();
    return value.trimmed();
}

// The base address is worked out once and kept. A refused override does not stop the construction;
// it leaves FBase.Url empty, and UsableKey reports it when the transport is used.
TApiTransport::TApiTransport(const char *service, const TSendingAccount &account, TApiHost defaultHost)
    : FService(service), FAccount(account), FClient(NewApiClient()),
      FBase(AccountApiBase(service, account, defaultHost)) {}

// An empty result means that no request may be made, and reason then says why. When a key is
// returned, reason is unchanged and FBase.Url is known not to be empty.
QString TApiTransport::UsableKey(QString &reason) const {
    const QString key = AccountApiKey(FAccount);
    if (key.isEmpty())
        reason = NoApiKeyText();
    else if (FBase.Url.isEmpty())
        reason = FBase.Error;
    else
        return key;
    return {};
}

// Hands the result back so that a return statement can log and return in one step. Accepted
// messages leave no line in the log.
TSendResult TApiTransport::Logged(TSendResult result, qint32 status) const {
    if (!result.IsAccepted())
        LogSendFailure(FService, FAccount, result, status);
    return result;
}

// Trimmed because blanks around a pasted key would otherwise go into the request header; a key of
// blanks alone counts as none.
QString AccountApiKey(const TSendingAccount &account) {
    return GetConfigString(account.Secret, QStringLiteral("api_key")).trimmed();
}

// Returned as stored, not trimmed, so callers that compare the value trim it themselves.
QString AccountConfig(const TSendingAccount &account, const char *key) {
    return GetConfigString(account.Config, QString::fromLatin1(key));
}

// Any other region, a missing one included, counts as not EU.
bool AccountIsEu(const TSendingAccount &account) {
    return AsciiSameText(AccountConfig(account, "region").trimmed(), QStringLiteral("eu"));
}

// Callers must check Url before they add a path to it: it is empty when the account's own address
// was refused, and Error then has the reason. The default host is used without a log line.
TApiBase AccountApiBase(const char *service, const TSendingAccount &account, TApiHost defaultHost) {
    const QString override = AccountConfig(account, "api_base");
    TApiBase base = ResolveApiBase(override, defaultHost);
    if (base.Overridden)
        Log(QStringLiteral("%1 %2: api_base %3 %4")
                .arg(QLatin1String(service), account.AccountName, ApiBaseForLog(override),
                     base.Url.isEmpty() ? QStringLiteral("refused: the API key goes only to https://")
                                        : QStringLiteral("in use in place of the service's own address")));
    return base;
}

// The number in brackets is the HTTP status, or 0 when no answer came or no request was made.
void LogSendFailure(const char *service, const TSendingAccount &account, const TSendResult &result,
                    qint32 status) {
    Log(QStringLiteral("%1 %2: %3 (%4)")
            .arg(QLatin1String(service), account.AccountName, result.Detail, QString::number(status)));
}

QString EuRegionSummary(const QString &summary) {
    return Tr("ApiHttp.SEuRegion", "%1, EU region").arg(summary);
}

QString NoApiKeyText() {
    return Tr("ApiHttp.SNoApiKey", "The account has no API key. Edit the account and enter one.");
}

QString NoFromAddressText() {
    return Tr("ApiHttp.SNoFrom", "There is no From address. Enter one in Settings, Sender details.");
}

QString CouldNotReadFileText(const QString &path) {
    return Tr("ApiHttp.SCouldNotRead", "Could not read %1.").arg(path);
}

QString CompactAsciiJson(const Json &value) {
    return QString::fromStdString(value.dump(-1, ' ', true, Json::error_handler_t::replace));
}

// --- SendGrid -------------------------------------------------------------------

bool BuildSendGridPayload(const TOutboundMessage &msg, const TFileReadFunc &readFile, QString &json,
                          QString &error) {
    // Checked before anything is built or read, so a missing sender costs no file access. As json
    // is assigned only at the end, a failure leaves it unchanged.
    const QString from = msg.FromEmail.trimmed();
    if (from.isEmpty()) {
        error = NoFromAddressText();
        return false;
    }
    Json root = Json::object();
    // Gives [{"to":[{"email":"..."}]}], one entry with one recipient. Json::array is spelled out
    // because a plain brace list of pairs that begin with a string would turn into an object.
    root["personalizations"] = Json::array({{{"to", Json::array({{{"email", Utf8(msg.ToAddr.trimmed())}}})}}});
    Json fromObject = {{"email", Utf8(from)}};
    if (const QString name = msg.FromName.trimmed(); !name.isEmpty())
        fromObject["name"] = Utf8(name);
    root["from"] = fromObject;
    root["subject"] = Utf8(msg.Subject);

    // SendGrid wants text/plain ahead of text/html, so the order of these two steps matters.
    Json content = Json::array();
    if (!msg.TextBody.isEmpty())
        content.push_back({{"type", "text/plain"}, {"value", Utf8(msg.TextBody)}});
    if (!msg.HtmlBody.isEmpty())
        content.push_back({{"type", "text/html"}, {"value", Utf8(msg.HtmlBody)}});
    // With both bodies empty a single blank is sent as text, since SendGrid does not take a
    // message without content.
    if (content.empty())
        content.push_back({{"type", "text/plain"}, {"value", " "}});
    root["content"] = content;

    Json attachments = Json::array();
    const QStringList pictures = SplitInlineImages(msg.InlineImages);
    std::string encoded;
    for (qsizetype i = 0; i < pictures.size(); ++i) {
        if (!ReadFileBase64(readFile, pictures[i], encoded, error))
            return false;
        // content_id is the bare IMAGEn, numbered from 1 in list order, which is how the HTML
        // finds the picture. The file name is the picture's own and plays no part in that.
        attachments.push_back({{"content", encoded},
                               {"type", Utf8(ContentTypeForFile(pictures[i]))},
                               {"filename", Utf8(QFileInfo(pictures[i]).fileName())},
                               {"disposition", "inline"},
                               {"content_id", "IMAGE" + std::to_string(i + 1)}});
    }
    if (!msg.AttachmentFile.isEmpty()) {
        if (!ReadFileBase64(readFile, msg.AttachmentFile, encoded, error))
            return false;
        attachments.push_back({{"content", encoded},
                               {"type", Utf8(ContentTypeForFile(msg.AttachmentFile))},
                               {"filename", Utf8(QFileInfo(msg.AttachmentFile).fileName())},
                               {"disposition", "attachment"}});
    }
    if (!attachments.empty())
        root["attachments"] = attachments;

    // An object, so a name that comes twice keeps its last value only.
    Json headers = Json::object();
    bool haveReplyTo = false;
    for (const QString &line : msg.Headers) {
        QString name, value;
        if (!SplitHeaderLine(line, name, value))
            continue;
        // The first Reply-To wins and goes into its own field; a repeated one is dropped.
        // AngleAddress leaves just the address, so a display name in the line is not sent.
        if (AsciiSameText(name, QStringLiteral("Reply-To"))) {
            if (!haveReplyTo)
                root["reply_to"] = {{"email", Utf8(AngleAddress(value))}};
            haveReplyTo = true;
            continue;
        }
        // Besides the fields already set above, the two content headers are left out: each body
        // and file in the request states its own type, and SendGrid builds the MIME parts.
        if (!IsHeaderNamed(name, {"To", "From", "Subject", "Cc", "Bcc", "Content-Type", "Content-Transfer-Encoding"}))
            headers[Utf8(name)] = Utf8(value);
    }
    if (!headers.empty())
        root["headers"] = headers;
    // Each kind of tracking is switched off in the request itself, so links and bodies go out as
    // written, whatever the SendGrid account has set.
    root["tracking_settings"] = {{"click_tracking", {{"enable", false}, {"enable_text", false}}},
                                 {"open_tracking", {{"enable", false}}},
                                 {"subscription_tracking", {{"enable", false}}},
                                 {"ganalytics", {{"enable", false}}}};
    json = CompactAsciiJson(root);
    return true;
}

// Joins the messages of all errors with "; ". It is empty when the body has no error list, and the
// callers fall back differently: SendGridResult shows the raw body, ReadReturns just the status.
QString SendGridErrorText(const QString &body) {
    const Json j = ParseJson(body);
    if (!j.is_object() || !j.contains("errors") || !j["errors"].is_array())
        return {};
    QStringList parts;
    for (const Json &e : j["errors"])
        if (const QString m = JsonText(e, "message").trimmed(); !m.isEmpty())
            parts << m;
    return parts.join(QStringLiteral("; "));
}

// True when each error names a field that begins with "personalizations", such as
// "personalizations.0.to", where the recipient stands. One error about another field, or about
// none, makes it false, because the next recipient would meet it too. An empty list is turned away
// first; the loop would otherwise find nothing against it and return true.
bool IsRecipientOnlyError(const QString &body) {
    const Json j = ParseJson(body);
    if (!j.is_object() || !j.contains("errors") || !j["errors"].is_array() || j["errors"].empty())
        return false;
    for (const Json &e : j["errors"])
        if (!e.is_object() || !e.contains("field") || !e["field"].is_string() ||
            !AsciiStartsWithI(JsonText(e, "field"), QStringLiteral("personalizations")))
            return false;
    return true;
}

// Sorts an answer into accepted, this recipient rejected, try again later, or broken. Test and
// ReadReturns call it for the wording alone.
TSendResult SendGridResult(qint32 status, const QString &body, const QString &error, qint32 retryAfterMs) {
    QString d = SendGridErrorText(body);
    if (d.isEmpty())
        d = body.trimmed();
    // No HTTP answer came, so the text is the transport's own error and there is no waiting time
    // to pass on.
    if (status == 0)
        return TSendResult::RetryLater(error, 0);
    if (status >= 200 && status <= 299)
        return TSendResult::Accepted();
    const QString refused = Tr("SendGrid.SRefused", "SendGrid refused to send: %1").arg(d);
    switch (status) {
    case 400:
        // A 400 may be about the address or about the request as a whole; only when all its errors
        // concern the recipient does the account stay clear of blame.
        return IsRecipientOnlyError(body) ? TSendResult::Rejected(d) : TSendResult::Broken(refused);
    case 401:
        return TSendResult::Broken(Tr("SendGrid.SBadKey",
                                      "SendGrid refused the API key. Check the key in the account, or make a new one "
                                      "in SendGrid with permission to send mail."));
    case 403:
        return TSendResult::Broken(refused);
    case 413:
        return TSendResult::Broken(Tr("SendGrid.STooLarge",
                                      "The message is too large for SendGrid (30 MB with its pictures and attachment)."));
    case 429:
        return TSendResult::RetryLater(Tr("SendGrid.SWait", "SendGrid asked to wait: %1").arg(d), retryAfterMs);
    default:
        break;
    }
    // A 5xx may pass and is tried again after the time the service gave; any other status not
    // handled above is Broken.
    const QString answered = Tr("SendGrid.SAnswered", "SendGrid answered %1: %2").arg(QString::number(status), d);
    if (status >= 500 && status <= 599)
        return TSendResult::RetryLater(answered, retryAfterMs);
    return TSendResult::Broken(answered);
}

// Appends one list's entries to returns. The entries do not say which list they come from, so the
// caller gives the kind. Entries without an address are skipped, and an empty array is a success.
bool ParseSendGridSuppressions(const QString &body, TReturnKind kind, QList<TProviderReturn> &returns) {
    const Json j = ParseJson(body);
    if (!j.is_array())
        return false;
    for (const Json &e : j) {
        const QString address = JsonText(e, "email").trimmed();
        if (address.isEmpty())
            continue;
        TProviderReturn r;
        r.Address = AsciiLower(address);
        r.Kind = kind;
        // e is known to be an object here, since an address was found in it. Without an integer
        // "created" the time keeps its default.
        if (const auto it = e.find("created"); it != e.end() && it->is_number_integer())
            r.At = it->get<qint64>();
        if (kind == TReturnKind::rkComplaint) {
            r.Detail = Tr("ApiHttp.SMarkedSpam", "marked it as spam");
        } else {
            const QString status = JsonText(e, "status").trimmed();
            const QString reason = JsonText(e, "reason").trimmed();
            // Avoids giving the status twice: "550" with "550 no such user" gives the reason
            // alone, while "5.1.1" with "unknown user" gives "5.1.1 unknown user". If one is
            // missing, trimming removes the spare blank.
            r.Detail = !status.isEmpty() && reason.contains(status) ? reason : (status + u' ' + reason).trimmed();
        }
        returns << r;
    }
    return true;
}

QString TSendGridProvider::DisplayName() const { return Tr("SendGrid.SName", "SendGrid"); }

QString TSendGridProvider::Summary(const TSendingAccount &account) const {
    const QString summary = QStringLiteral("SendGrid API");
    return AccountIsEu(account) ? EuRegionSummary(summary) : summary;
}

IMailTransportPtr TSendGridProvider::CreateTransport(const TSendingAccount &account) const {
    return std::make_shared<TSendGridTransport>(account);
}

QString TSendGridProvider::AuthHost(const TSendingAccount &) const { return QStringLiteral("smtp.sendgrid.net"); }

// Reads the four lists one after another and stops at the first failure. returns may then already
// hold entries from earlier pages, so callers have to look at the result before using it.
bool TSendGridProvider::ReadReturns(const TSendingAccount &account, qint64 since, QList<TProviderReturn> &returns,
                                    QString &error) const {
    returns.clear();
    error.clear();
    const QString key = AccountApiKey(account);
    if (key.isEmpty()) {
        error = NoApiKeyText();
        return false;
    }
    const TApiBase base =
        AccountApiBase("SendGrid", account, AccountIsEu(account) ? TApiHost::ahSendGridEU : TApiHost::ahSendGridUS);
    if (base.Url.isEmpty()) {
        error = base.Error;
        return false;
    }
    constexpr int KPageSize = 500;
    // With 500 entries to a page this bounds each list at 100,000 entries, so the loop ends even
    // if full pages keep coming.
    constexpr int KMaxPages = 200;
    struct List { const char *name; TReturnKind kind; };
    // The name is both the last part of the request path and the word shown in an error. Invalid
    // addresses are reported as bounces.
    static const List lists[] = {{"bounces", TReturnKind::rkBounce},
                                 {"invalid_emails", TReturnKind::rkBounce},
                                 {"spam_reports", TReturnKind::rkComplaint},
                                 {"unsubscribes", TReturnKind::rkUnsubscribe}};
    TApiClient client = NewApiClient();
    for (const List &list : lists) {
        // There is no loop condition: the break at the end or a failed request ends it. The offset
        // starts at 0 again for each list.
        for (int offset = 0, pages = 0;;) {
            QString url = QStringLiteral("%1/v3/suppression/%2?limit=%3&offset=%4")
                              .arg(base.Url, QLatin1String(list.name), QString::number(KPageSize),
                                   QString::number(offset));
            // A since of 0 or less leaves the start time out and so asks for the whole list.
            if (since > 0)
                url += QStringLiteral("&start_time=") + QString::number(since);
            const TApiResponse r = ApiGet(*client, url, AuthHeaders(key));
            // Handled apart from the other failures because the user can mend it, by giving the
            // key read access.
            if (r.Status == 403) {
                error = SuppressionsText();
                return false;
            }
            if (r.Status == 401) {
                error = SendGridResult(401, r.Body, r.Error, 0).Detail;
                return false;
            }
            // A status other than 200 gives a null value, which is no array either, so failed
            // requests and malformed bodies share the branch below.
            const Json page = r.Status == 200 ? ParseJson(r.Body) : Json();
            if (!page.is_array()) {
                const QString why = r.Status == 0
                                        ? r.Error
                                        : (QString::number(r.Status) + u' ' + SendGridErrorText(r.Body)).trimmed();
                error = Tr("SendGrid.SCouldNotReadList", "Could not read SendGrid's %1 list: %2")
                            .arg(QLatin1String(list.name), why);
                return false;
            }
            // The result can be ignored, since the page was just found to be an array. The body is
            // parsed a second time here.
            ParseSendGridSuppressions(r.Body, list.kind, returns);
            // A list of 1,200 entries takes the offsets 0, 500 and 1000 and ends with the short
            // page of 200; one of exactly 1,000 needs a third, empty page to end.
            offset += KPageSize;
            ++pages;
            // The page's own length says whether more follow; entries without
            // an address still take their place on the page.
            if (page.size() < size_t(KPageSize) || pages >= KMaxPages)
                break;
        }
    }
    return true;
}

void RegisterSendGridProvider() {
    // Static because only its address is handed over; it is constructed on the first call and kept
    // from then on.
    static const TSendGridProvider provider;
    RegisterProvider(&provider);
}

} // namespace qvnt
