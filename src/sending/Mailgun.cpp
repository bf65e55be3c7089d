/*
 * Sends messages as multipart forms over Mailgun's HTTP API, tests whether an account is ready,
 * and reads back bounces, complaints and unsubscribes. A send runs in a fixed order: account
 * check, BuildMailgunForm, reading the files the form names, one POST, then MailgunResult, which
 * turns the status into the outcome the worker acts on. Test and ReadReturns use GET requests with
 * the same Authorization header and share their error texts. Building the form, judging an answer
 * and parsing lists and dates are free functions that make no request themselves. The provider
 * takes region and domain from the account it is given, so the account must pass
 * CheckMailgunAccount before a request URL is built from it.
 */
#include "sending/Mailgun.h"

#include "platform/Ascii.h"
#include "store/Lang.h"
#include "store/Log.h"
#include "store/SendingAccounts.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTime>
#include <QTimeZone>

namespace qvnt {

using Json = nlohmann::ordered_json;

namespace {

QString AccountDomain(const TSendingAccount &account) { return AccountConfig(account, "domain").trimmed(); }

TApiHost RegionHost(bool eu) { return eu ? TApiHost::ahMailgunEU : TApiHost::ahMailgunUS; }

TApiHeaders AuthHeaders(const QString &key) {
    return {{QStringLiteral("Authorization"), BasicAuthorization(QStringLiteral("api"), key)}};
}

// Used for a 404 both on a send and in the connection test, since the domain is part of the URL in
// both: a wrong name and a wrong region look the same from here.
QString WrongRegionText(const QString &domain) {
    return Tr("Mailgun.SNoDomain",
              "Mailgun has no domain \"%1\" in this region. Check the sending domain, and whether the account is in "
              "the US or the EU region.")
        .arg(domain);
}

// For a 401 where something is read (Test, ReadReturns). A 401 on a send gets the shorter text in
// MailgunResult, because there the kind of key is not the likely reason.
QString LongKeyText() {
    return Tr("Mailgun.SKeyCannotRead",
              "Mailgun refused the API key. A domain sending key can only send: use an API key (Mailgun, API "
              "Security), so bounces and complaints can be read back too.");
}

// Tolerant lookup: gives an empty string when object is no JSON object (also after a failed
// parse), or when the key is missing, null, a boolean, a fraction or nested. Integers become
// decimal text, so a code sent as 550 or as "550" reads the same.
QString JsonText(const Json &object, const char *key) {
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    if (it == object.end())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    if (it->is_number_integer())
        return QString::number(it->get<qint64>());
    return {};
}

// The region is fixed at construction from the account's settings; an edited account needs a new
// transport to reach the other host.
class TMailgunTransport final : public TApiTransport {
public:
    explicit TMailgunTransport(const TSendingAccount &account)
        : TApiTransport("Mailgun", account, RegionHost(AccountIsEu(account))) {}

    // Whatever fails before the request (no key or domain, no From address, an unreadable file) is
    // logged with status 0 and ends as soAccountBroken, which takes the account out of the run
    // instead of failing one recipient.
    TSendResult Send(const TOutboundMessage &msg) override {
        QString error;
        if (!CheckMailgunAccount(FAccount, error) || UsableKey(error).isEmpty())
            return Logged(TSendResult::Broken(error), 0);
        std::vector<TFormField> fields;
        if (!BuildMailgunForm(msg, fields, error))
            return Logged(TSendResult::Broken(error), 0);
        // Every file is read before anything is sent.
        THttpForm form;
        // An empty FilePath marks a plain field; BuildMailgunForm sets the path just for pictures
        // and the attachment.
        for (const TFormField &f : fields) {
            if (f.FilePath.isEmpty()) {
                form.AddField(f.Name.toUtf8(), f.Value.toUtf8());
                continue;
            }
            QByteArray bytes;
            if (!ReadWholeFile(f.FilePath, bytes))
                return Logged(TSendResult::Broken(CouldNotReadFileText(f.FilePath)), 0);
            form.AddFile(f.Name.toUtf8(), bytes, f.FileName.toUtf8(), f.ContentType.toUtf8());
        }
        const QString domain = AccountDomain(FAccount);
        const TApiResponse r = ApiPostForm(*FClient, QStringLiteral("%1/v3/%2/messages").arg(FBase.Url, domain),
                                           AuthHeaders(AccountApiKey(FAccount)), form);
        // The requested delay is passed on for every status, but MailgunResult uses it just for
        // 429 and 5xx.
        return Logged(MailgunResult(r.Status, r.Body, r.Error, domain, r.RetryAfterMs), r.Status);
    }

    // Asks for the domain's record, so no message is sent. Succeeds on status 200 when the domain
    // is not disabled and is either active or a sandbox; each other way out leaves the reason in
    // detail.
    bool Test(QString &detail) override {
        if (!CheckMailgunAccount(FAccount, detail))
            return false;
        const QString key = UsableKey(detail);
        if (key.isEmpty())
            return false;
        const QString domain = AccountDomain(FAccount);
        // Kept apart from the host so that the same path can be asked of the other region after a
        // 404.
        const QString path = QStringLiteral("/v3/domains/") + domain;
        const TApiResponse r = ApiGet(*FClient, FBase.Url + path, AuthHeaders(key));
        if (r.Status == 200) {
            // Parsing with exceptions off yields a value that is no object when the body is not
            // JSON. info is then null, state and type are empty, and the test ends with the "not
            // verified" text instead of throwing.
            const Json body = Json::parse(r.Body.toStdString(), nullptr, false);
            const Json info = body.is_object() && body.contains("domain") ? body["domain"] : Json();
            const QString state = JsonText(info, "state");
            const QString type = JsonText(info, "type");
            // The type is checked before get<bool>, which throws on a value that is no boolean. A
            // missing flag counts as not disabled.
            const bool disabled = info.is_object() && info.contains("is_disabled") && info["is_disabled"].is_boolean() &&
                                  info["is_disabled"].get<bool>();
            const bool sandbox = AsciiSameText(type, QStringLiteral("sandbox"));
            // Comes before the state check, so a disabled domain is reported as such even when it
            // is a sandbox or still says "active".
            if (disabled) {
                detail = Tr("Mailgun.SDisabled", "Mailgun has disabled \"%1\". Its control panel says why.").arg(domain);
                return false;
            }
            // A sandbox passes whatever its state; the success text then adds its limit on
            // recipients.
            if (!AsciiSameText(state, QStringLiteral("active")) && !sandbox) {
                detail = Tr("Mailgun.SNotVerified",
                            "Mailgun knows \"%1\", but it is not verified yet: it sends nothing until the DNS records "
                            "Mailgun lists for it are in place.")
                             .arg(domain);
                return false;
            }
            detail = Tr("Mailgun.SReady", "Mailgun accepted the API key, and \"%1\" is ready to send.").arg(domain);
            if (sandbox)
                detail += u' ' + Tr("Mailgun.SSandbox", "This is a sandbox domain: it sends only to the addresses you "
                                                        "authorize in Mailgun.");
            return true;
        }
        if (r.Status == 401) {
            detail = LongKeyText();
            return false;
        }
        if (r.Status == 404) {
            detail = WrongRegionText(domain);
            // Only the service's own hosts have regions; an override has none.
            if (!FBase.Overridden) {
                // One more request, to the opposite region. Just a 200 there replaces the text;
                // any other answer leaves the general one, and the test fails either way because
                // the account still names the wrong region.
                const bool otherEu = !AccountIsEu(FAccount);
                const QString other = ResolveApiBase({}, RegionHost(otherEu)).Url;
                if (ApiGet(*FClient, other + path, AuthHeaders(key)).Status == 200)
                    detail = Tr("Mailgun.SOtherRegion",
                                "Mailgun has \"%1\" in the %2 region. Edit the account and choose that region.")
                                 .arg(domain, otherEu ? QStringLiteral("EU") : QStringLiteral("US"));
            }
            return false;
        }
        // Borrows the wording for a send; the outcome itself is dropped, so the delay does not
        // matter and is 0.
        detail = MailgunResult(r.Status, r.Body, r.Error, domain, 0).Detail;
        return false;
    }
};

} // namespace

// The key is checked first, so an account lacking both hears about the key. error is left
// untouched on success.
bool CheckMailgunAccount(const TSendingAccount &account, QString &error) {
    if (AccountApiKey(account).isEmpty()) {
        error = NoApiKeyText();
        return false;
    }
    if (AccountDomain(account).isEmpty()) {
        error = Tr("Mailgun.SNoSendingDomain", "The account has no sending domain. Edit the account and enter it.");
        return false;
    }
    return true;
}

QString QuoteDisplayName(const QString &name) {
    // An empty name matches too and is returned as is. A dot or comma is enough to need quotes:
    // Shop No. 1 becomes "Shop No. 1" in double quotes.
    static const QRegularExpression plain(QStringLiteral("^[\\p{L}\\p{N} ]*$"));
    if (plain.match(name).hasMatch())
        return name;
    QString escaped = name;
    // Backslashes must be doubled first; the other way round, the ones put before the quotes would
    // be doubled as well and the quotes would end the name early.
    escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return u'"' + escaped + u'"';
}

// Only names the files and does not read them; Send does that. The one failure is an empty From
// address, and fields is then empty.
bool BuildMailgunForm(const TOutboundMessage &msg, std::vector<TFormField> &fields, QString &error) {
    fields.clear();
    const QString from = msg.FromEmail.trimmed();
    if (from.isEmpty()) {
        error = NoFromAddressText();
        return false;
    }
    // Leaves FilePath empty, which is how Send tells a plain field from a file.
    auto field = [&](const QString &name, const QString &value) { fields.push_back({name, value, {}, {}, {}}); };
    const QString fromName = msg.FromName.trimmed();
    field(QStringLiteral("from"), fromName.isEmpty() ? from : QuoteDisplayName(fromName) + " <" + from + ">");
    field(QStringLiteral("to"), msg.ToAddr.trimmed());
    field(QStringLiteral("subject"), msg.Subject);

    // Mailgun's content ids are the announced file names, so "cid:IMAGE1"
    // must name "IMAGE1.png". From the last picture back, and never where a
    // digit follows, so that picture 1 leaves picture 12's reference alone.
    const QStringList pictures = SplitInlineImages(msg.InlineImages);
    QString html = msg.HtmlBody;
    // n counts from 1 as in the HTML, hence pictures[n - 1]. With no pictures the loop does not
    // run and the HTML stays as it was.
    for (qsizetype n = pictures.size(); n >= 1; --n) {
        const QRegularExpression ref(QStringLiteral("cid:IMAGE%1(?!\\d)").arg(n),
                                     QRegularExpression::CaseInsensitiveOption);
        // The inline parts below get their names from the same call with the same n and path. If
        // the two differed, the HTML would point at a picture the message does not have.
        html.replace(ref, QStringLiteral("cid:") + InlinePictureName(n, pictures[n - 1]));
    }
    if (!msg.TextBody.isEmpty())
        field(QStringLiteral("text"), msg.TextBody);
    if (!html.isEmpty())
        field(QStringLiteral("html"), html);
    // A message with neither body still gets a text part, holding one blank.
    if (msg.TextBody.isEmpty() && html.isEmpty())
        field(QStringLiteral("text"), QStringLiteral(" "));
    for (qsizetype n = 1; n <= pictures.size(); ++n) {
        const QString fileName = InlinePictureName(n, pictures[n - 1]);
        fields.push_back({QStringLiteral("inline"), {}, pictures[n - 1], fileName, ContentTypeForFile(fileName)});
    }
    if (!msg.AttachmentFile.isEmpty()) {
        // Only the file's own name is announced; the local folder stays out of the message.
        const QString fileName = QFileInfo(msg.AttachmentFile).fileName();
        fields.push_back({QStringLiteral("attachment"), {}, msg.AttachmentFile, fileName, ContentTypeForFile(fileName)});
    }
    for (const QString &line : msg.Headers) {
        QString name, value;
        if (!SplitHeaderLine(line, name, value))
            continue;
        // These three were already set as fields above. Others pass with the "h:" prefix, so a
        // List-Unsubscribe line becomes the field "h:List-Unsubscribe".
        if (!IsHeaderNamed(name, {"To", "From", "Subject"}))
            field(QStringLiteral("h:") + name, value);
    }
    // Set per message, so that Mailgun neither rewrites the links nor adds an open-tracking
    // picture, whatever the domain's own settings are.
    for (const char *option : {"o:tracking", "o:tracking-clicks", "o:tracking-opens"})
        field(QLatin1String(option), QStringLiteral("no"));
    return true;
}

// Falls back to the whole trimmed body when it is not JSON or has no "message", so a plain-text or
// HTML error page still leaves something to show.
QString MailgunErrorText(const QString &body) {
    const Json j = Json::parse(body.toStdString(), nullptr, false);
    if (const QString m = JsonText(j, "message").trimmed(); !m.isEmpty())
        return m;
    return body.trimmed();
}

TSendResult MailgunResult(qint32 status, const QString &body, const QString &error, const QString &domain,
                          qint32 retryAfterMs) {
    const QString d = MailgunErrorText(body);
    const QString refused = Tr("Mailgun.SRefused", "Mailgun refused to send: %1").arg(d);
    // Status 0 means no HTTP answer came, so the body has nothing to say and the client's error
    // text is used.
    if (status == 0)
        return TSendResult::RetryLater(error, 0);
    if (status >= 200 && status <= 299)
        return TSendResult::Accepted();
    switch (status) {
    case 400:
        // A 400 does not say by status whether recipient or request was at fault, so the text
        // decides. "to parameter is not a valid address" fails this recipient alone; a complaint
        // about another field takes the account out of the run.
        if (AsciiIndexOfI(d, QStringLiteral("'to'")) >= 0 || AsciiIndexOfI(d, QStringLiteral("to parameter")) >= 0)
            return TSendResult::Rejected(d);
        return TSendResult::Broken(refused);
    case 401:
        return TSendResult::Broken(Tr("Mailgun.SBadKey", "Mailgun refused the API key. Check the key in the account, "
                                                         "or make a new one in Mailgun."));
    case 404:
        return TSendResult::Broken(WrongRegionText(domain));
    case 413:
        return TSendResult::Broken(Tr("Mailgun.STooLarge",
                                      "The message is too large for Mailgun (25 MB with its pictures and attachment)."));
    case 429:
        return TSendResult::RetryLater(Tr("Mailgun.SWait", "Mailgun asked to wait: %1").arg(d), retryAfterMs);
    default:
        break;
    }
    // A server error such as 503 is tried again. What is left, for example 403, would be refused
    // for the next message too and so ends as soAccountBroken.
    if (status >= 500 && status <= 599)
        return TSendResult::RetryLater(
            Tr("Mailgun.SAnswered", "Mailgun answered %1: %2").arg(QString::number(status), d), retryAfterMs);
    return TSendResult::Broken(refused);
}

// False only when the body is not an object with an "items" array. Entries without an address are
// skipped, and results are appended: returns is not cleared here.
bool ParseMailgunList(const QString &body, TReturnKind kind, QList<TProviderReturn> &returns, QString &next) {
    next.clear();
    const Json j = Json::parse(body.toStdString(), nullptr, false);
    if (!j.is_object() || !j.contains("items") || !j["items"].is_array())
        return false;
    const Json &items = j["items"];
    for (const Json &item : items) {
        const QString address = JsonText(item, "address").trimmed();
        if (address.isEmpty())
            continue;
        TProviderReturn r;
        r.Address = AsciiLower(address);
        r.Kind = kind;
        r.At = ParseMailgunDate(JsonText(item, "created_at"));
        switch (kind) {
        case TReturnKind::rkComplaint: r.Detail = Tr("ApiHttp.SMarkedSpam", "marked it as spam"); break;
        case TReturnKind::rkUnsubscribe: r.Detail = Tr("Mailgun.SUnsubscribed", "unsubscribed through Mailgun"); break;
        default:
            // The outer trim removes the joining blank when code or error is missing: 550 and "No
            // such user" give "550 No such user", the code alone gives "550".
            r.Detail = (JsonText(item, "code").trimmed() + u' ' + JsonText(item, "error").trimmed()).trimmed();
            break;
        }
        returns << r;
    }
    // An empty page ends the list, whatever "next" says.
    if (!items.empty() && j.contains("paging"))
        next = JsonText(j["paging"], "next").trimmed();
    return true;
}

// The pattern is searched for anywhere in the text, so the weekday is neither needed nor compared
// with the date. "Mon, 05 Feb 2024 10:00:00 +0200" is 08:00 UTC and gives 1707120000.
qint64 ParseMailgunDate(const QString &text) {
    static const QRegularExpression re(QStringLiteral(
        "(\\d{1,2})\\s+([A-Za-z]{3})\\s+(\\d{4})\\s+(\\d{1,2}):(\\d{2}):(\\d{2})(?:\\s*([+-]\\d{4}|[A-Za-z]+))?"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return 0;
    static const char *const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    int month = 0;
    for (int i = 0; i < 12 && month == 0; ++i)
        if (AsciiSameText(m.captured(2), QLatin1String(months[i])))
            month = i + 1;
    const QDate date(m.captured(3).toInt(), month, m.captured(1).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    // Catches what the pattern lets through: an unknown month name, 31 Feb, hour 25, or second 60,
    // which QTime does not accept.
    if (month == 0 || !date.isValid() || !time.isValid())
        return 0;
    // The zone after the time: a numeric offset, or a name of RFC 5322's
    // obsolete list. A name not on it is read as UTC, as before.
    qint64 offsetMinutes = 0;
    const QString zone = m.captured(7);
    if (zone.startsWith(u'+') || zone.startsWith(u'-')) {
        // Hours and minutes are read as one number and split: +0530 gives 530, so 5 * 60 + 30 =
        // 330 minutes.
        const int hhmm = zone.mid(1).toInt();
        const int minutes = (hhmm / 100) * 60 + hhmm % 100;
        if (hhmm % 100 >= 60)
            return 0;
        offsetMinutes = zone.startsWith(u'-') ? -minutes : minutes;
    } else {
        struct Named { const char *name; int hours; };
        static const Named named[] = {{"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5},
                                      {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
        // UTC, GMT, Z and a missing zone match no entry and keep the offset at 0.
        for (const Named &n : named)
            if (AsciiSameText(zone, QLatin1String(n.name)))
                offsetMinutes = n.hours * 60;
    }
    // Offsets count east of UTC as positive, so they are subtracted: 10:00 EST (-300 minutes)
    // becomes 15:00 UTC.
    return QDateTime(date, time, QTimeZone::utc()).toSecsSinceEpoch() - offsetMinutes * 60;
}

QString NormalizeMailgunDomain(const QString &typed) {
    // Lower-cased before the scheme is compared, so one typed in capitals is removed too.
    QString d = AsciiLower(typed.trimmed());
    if (d.startsWith(QLatin1String("https://")))
        d.remove(0, 8);
    else if (d.startsWith(QLatin1String("http://")))
        d.remove(0, 7);
    while (d.endsWith(u'/'))
        d.chop(1);
    // Needs at least two labels, each starting and ending with a letter or digit. "localhost", a
    // port, a path or an underscore therefore gives an empty result.
    static const QRegularExpression valid(
        QStringLiteral("^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+$"));
    return valid.match(d).hasMatch() ? d : QString();
}

QString TMailgunProvider::DisplayName() const { return Tr("Mailgun.SName", "Mailgun"); }

QString TMailgunProvider::Summary(const TSendingAccount &account) const {
    const QString summary = QStringLiteral("Mailgun API, ") + AccountDomain(account);
    return AccountIsEu(account) ? EuRegionSummary(summary) : summary;
}

IMailTransportPtr TMailgunProvider::CreateTransport(const TSendingAccount &account) const {
    return std::make_shared<TMailgunTransport>(account);
}

QString TMailgunProvider::AuthHost(const TSendingAccount &account) const {
    return QLatin1String(AccountIsEu(account) ? kMailgunSmtpHostEu : kMailgunSmtpHostUs);
}

// Lower-cased here, while request URLs and messages use the domain as the account holds it, merely
// trimmed.
QString TMailgunProvider::SendingDomain(const TSendingAccount &account) const {
    return AsciiLower(AccountDomain(account));
}

// Reads the three lists one after the other. The first page that fails ends the whole read with
// false, and returns then holds just what came before it, so it is complete only on true.
bool TMailgunProvider::ReadReturns(const TSendingAccount &account, qint64 since, QList<TProviderReturn> &returns,
                                   QString &error) const {
    returns.clear();
    error.clear();
    if (!CheckMailgunAccount(account, error))
        return false;
    const TApiBase base = AccountApiBase("Mailgun", account, RegionHost(AccountIsEu(account)));
    if (base.Url.isEmpty()) {
        error = base.Error;
        return false;
    }
    const QString domain = AccountDomain(account);
    const TApiHeaders headers = AuthHeaders(AccountApiKey(account));
    // Counted for each list separately: at 1000 entries a page, up to 500,000. It also ends the
    // loop if the service keeps naming new pages.
    constexpr int KMaxPages = 500;
    struct List { const char *name; TReturnKind kind; };
    static const List lists[] = {{"bounces", TReturnKind::rkBounce},
                                 {"complaints", TReturnKind::rkComplaint},
                                 {"unsubscribes", TReturnKind::rkUnsubscribe}};
    TApiClient client = NewApiClient();
    for (const List &list : lists) {
        QString url = QStringLiteral("%1/v3/%2/%3?limit=1000").arg(base.Url, domain, QLatin1String(list.name));
        int pages = 0;
        while (!url.isEmpty()) {
            const TApiResponse r = ApiGet(*client, url, headers);
            QList<TProviderReturn> page;
            QString next;
            if (r.Status != 200 || !ParseMailgunList(r.Body, list.kind, page, next)) {
                if (r.Status == 401)
                    error = LongKeyText();
                else
                    error = Tr("Mailgun.SCouldNotReadList", "Could not read Mailgun's %1 list: %2")
                                .arg(QLatin1String(list.name),
                                     r.Status == 0 ? r.Error
                                                   : (QString::number(r.Status) + u' ' + MailgunErrorText(r.Body)).trimmed());
                return false;
            }
            // The request carries no date, so older entries are dropped here. An entry without a
            // readable date (At is 0) is kept, since its age is unknown.
            for (const TProviderReturn &ret : page)
                if (ret.At == 0 || ret.At >= since)
                    returns << ret;
            // A next address equal to the current one would fetch the same page again, so it ends
            // the list. The slash after the base makes the host name match to its end; without it,
            // a longer host name that merely begins the same would pass. An empty url leaves the
            // loop.
            ++pages;
            // The next page must stay on the account's own base: the key goes
            // with every request.
            const bool follow = !next.isEmpty() && next != url && pages < KMaxPages &&
                                AsciiStartsWithI(next, base.Url + u'/');
            url = follow ? next : QString();
        }
    }
    return true;
}

// The registry is handed a pointer, so the provider is a function static: built on the first call
// and alive until the program ends.
void RegisterMailgunProvider() {
    static const TMailgunProvider provider;
    RegisterProvider(&provider);
}

} // namespace qvnt
