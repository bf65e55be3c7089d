/*
 * Sends messages through Postmark's HTTP API and reads the stream's suppressions back as provider
 * returns. A send goes from the token check through an optional unsubscribe rewrite and the
 * payload builder to the POST; status and body of the answer then decide between accepted,
 * rejected recipient, retry and broken. Building, rewriting and parsing are free functions that
 * make no request themselves, so the transport and the provider can share them. The one state
 * added to the base transport is the cached answer to who handles the stream's unsubscribes. JSON
 * is parsed without exceptions, so a malformed answer ends in a fallback value.
 */
#include "sending/Postmark.h"

#include "platform/Ascii.h"
#include "store/Lang.h"
#include "store/Log.h"
#include "store/SendingAccounts.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTimeZone>

namespace qvnt {

using Json = nlohmann::ordered_json;

namespace {

// Stands in both bodies where the message's own unsubscribe link was, for Postmark to fill in.
const char *const KPlaceholder = "{{{ pm:unsubscribe }}}";

std::string Utf8(const QString &text) { return text.toStdString(); }

// The last argument turns exceptions off: text that is not JSON gives a discarded value, for which
// is_object() and is_array() are both false, so the callers' shape checks cover it.
Json ParseJson(const QString &text) { return Json::parse(text.toStdString(), nullptr, false); }

// A missing key, a null and a number all come back as an empty string; callers cannot tell them
// from an empty text.
QString JsonText(const Json &object, const char *key) {
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

TApiHeaders TokenHeaders(const QString &token) {
    return {{QStringLiteral("X-Postmark-Server-Token"), token}, {QStringLiteral("Accept"), QStringLiteral("application/json")}};
}

// The stream ID comes from the account's settings, so it is encoded as one path segment; a "/" or
// "?" in it would otherwise change which address is asked.
QString StreamUrl(const QString &base, const QString &stream) {
    return base + QStringLiteral("/message-streams/") + EncodePathSegment(stream);
}

QString RefusedText(const QString &d) { return Tr("Postmark.SRefused", "Postmark refused to send: %1").arg(d); }

// ISO 8601 as Postmark writes it ("2024-02-05T10:00:00.1234567-05:00"); Qt
// reads at most milliseconds, so longer fractions are cut to three digits.
qint64 IsoToUnix(const QString &text) {
    QString t = text.trimmed();
    // 0 stands for "time unknown", here and for text that does not parse; ReadReturns keeps such
    // entries instead of filtering them out.
    if (t.isEmpty())
        return 0;
    if (const qsizetype dot = t.indexOf(u'.'); dot > 0) {
        qsizetype end = dot + 1;
        while (end < t.size() && t[end].isDigit())
            ++end;
        // In the example above the dot is at 19 and end stops at 27, so there are 27 - 19 - 1 = 7
        // digits; four characters go from position 23 on and ".123-05:00" is left, with the offset
        // intact.
        if (end - dot - 1 > 3)
            t.remove(dot + 4, end - dot - 4);
    }
    // The offset is taken into account: 10:00:00-05:00 counts as 15:00:00 UTC. The milliseconds
    // are lost in the whole seconds returned.
    const QDateTime at = QDateTime::fromString(t, Qt::ISODateWithMs);
    return at.isValid() ? at.toSecsSinceEpoch() : 0;
}

// Sends for one account. The base class supplies the key check, the HTTP client, the base address
// and the failure log.
class TPostmarkTransport final : public TApiTransport {
public:
    explicit TPostmarkTransport(const TSendingAccount &account)
        : TApiTransport("Postmark", account, TApiHost::ahPostmark) {}

    TSendResult Send(const TOutboundMessage &msg) override {
        QString error;
        const QString token = UsableKey(error);
        // UsableKey also returns nothing when the base address was refused, so FBase.Url can be
        // used freely after this check. The logged status is 0 because no request was made.
        if (token.isEmpty())
            return Logged(TSendResult::Broken(error), 0);
        // The stream is asked only for a message that has an unsubscribe link, as && stops at the
        // first false. With any answer other than "Postmark", the "?" of a failed request
        // included, the message keeps its own link and its List-Unsubscribe lines.
        const bool handOver = !msg.UnsubURL.isEmpty() && AsciiSameText(UnsubHandling(token), QStringLiteral("Postmark"));
        QString json;
        if (!BuildPostmarkPayload(handOver ? UsePostmarkUnsubscribe(msg) : msg, PostmarkStreamId(FAccount),
                                  &ReadWholeFile, json, error))
            return Logged(TSendResult::Broken(error), 0);
        TApiHeaders headers = TokenHeaders(token);
        headers.emplace_back(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
        const TApiResponse r = ApiPost(*FClient, FBase.Url + QStringLiteral("/email"), headers, json.toUtf8());
        return Logged(PostmarkResult(r.Status, r.Body, r.Error, r.RetryAfterMs), r.Status);
    }

    // Asks for the stream and sends no mail, so one request checks both the token and the type of
    // the stream. The text for the user goes into detail on success as well as on failure.
    bool Test(QString &detail) override {
        const QString token = UsableKey(detail);
        if (token.isEmpty())
            return false;
        const QString stream = PostmarkStreamId(FAccount);
        const TApiResponse r = ApiGet(*FClient, StreamUrl(FBase.Url, stream), TokenHeaders(token));
        if (r.Status == 200) {
            const TPostmarkStream s = ParsePostmarkStream(r.Body);
            // A working token is not enough: a stream of another type fails the test, and so does
            // a 200 answer whose type cannot be read, since Kind is then empty.
            if (!AsciiSameText(s.Kind, QStringLiteral("Broadcasts"))) {
                detail = Tr("Postmark.SNotBroadcasts",
                            "\"%1\" is a %2 stream. Postmark takes marketing mail only through a Broadcasts stream: "
                            "edit the account and give its ID.")
                             .arg(stream, s.Kind);
                return false;
            }
            detail = Tr("Postmark.SReady",
                        "Postmark accepted the server token, and \"%1\" is a Broadcasts stream, ready to send.")
                         .arg(stream);
            if (AsciiSameText(s.Unsubscribe, QStringLiteral("Postmark")))
                detail += u' ' + Tr("Postmark.SHandlesUnsub",
                                    "Postmark handles this stream's unsubscribes: the unsubscribe link in your messages "
                                    "leads to Postmark's page, and unsubscribes made there come back here.");
            return true;
        }
        // PostmarkErrorText is called for the code alone here; its text is not used.
        qint32 code = -1;
        PostmarkErrorText(r.Body, code);
        // Either the status or one of the two codes is enough, so code 1226 under another status
        // gets the same explanation as a 404.
        if (r.Status == 404 || code == 1226 || code == 1235) {
            detail = Tr("Postmark.SNoStream",
                        "Postmark has no message stream \"%1\" on this server. Edit the account and give the ID of a "
                        "Broadcasts stream.")
                         .arg(stream);
            return false;
        }
        // The other failures borrow the wording used for sending. Only Detail is taken, which is
        // why the retry time can be 0.
        detail = PostmarkResult(r.Status, r.Body, r.Error, 0).Detail;
        return false;
    }

private:
    // Who handles the stream's unsubscribes, asked once in the transport's
    // life: a failed request leaves "?" and is not repeated.
    QString UnsubHandling(const QString &token) {
        if (!FUnsubHandling.isEmpty())
            return FUnsubHandling;
        // Set before the request, so that an answer with status 200 but no handling type leaves
        // "?" as well. Since the value is no longer empty, the check above ends the next call
        // early.
        FUnsubHandling = QStringLiteral("?");
        const QString stream = PostmarkStreamId(FAccount);
        const TApiResponse r = ApiGet(*FClient, StreamUrl(FBase.Url, stream), TokenHeaders(token));
        if (r.Status == 200)
            if (const TPostmarkStream s = ParsePostmarkStream(r.Body); !s.Unsubscribe.isEmpty())
                FUnsubHandling = s.Unsubscribe;
        Log(QStringLiteral("Postmark %1: stream %2, unsubscribes handled by %3")
                .arg(FAccount.AccountName, stream, FUnsubHandling));
        return FUnsubHandling;
    }

    // Empty means not asked yet, "?" means asked without a usable answer; anything else is the
    // text Postmark gave.
    QString FUnsubHandling;
};

} // namespace

// Sending, testing and reading back all take the stream from here, so they agree on the default. A
// setting of blanks alone counts as empty.
QString PostmarkStreamId(const TSendingAccount &account) {
    const QString stream = AccountConfig(account, "stream").trimmed();
    return stream.isEmpty() ? QStringLiteral("broadcast") : stream;
}

// Builds the body of the POST to /email. Files are read only through readFile. When it returns
// false, error has the reason and json is unchanged, because json is assigned in the last step.
bool BuildPostmarkPayload(const TOutboundMessage &msg, const QString &streamId, const TFileReadFunc &readFile,
                          QString &json, QString &error) {
    const QString from = msg.FromEmail.trimmed();
    if (from.isEmpty()) {
        error = NoFromAddressText();
        return false;
    }
    QString stream = streamId.trimmed();
    if (stream.isEmpty())
        stream = QStringLiteral("broadcast");
    const QString fromName = msg.FromName.trimmed();
    Json root = Json::object();
    // The sender is one string in address form, so a display name has to go through
    // QuoteDisplayName first. Without a name the bare address is sent, with no angle brackets.
    root["From"] = Utf8(fromName.isEmpty() ? from : QuoteDisplayName(fromName) + " <" + from + ">");
    root["To"] = Utf8(msg.ToAddr.trimmed());
    root["Subject"] = Utf8(msg.Subject);
    if (!msg.HtmlBody.isEmpty())
        root["HtmlBody"] = Utf8(msg.HtmlBody);
    // Postmark refuses a message with no body at all (422, code 300), which
    // would take the whole account out of the run for one empty message; a
    // single blank goes through, as with the other two services.
    if (!msg.TextBody.isEmpty())
        root["TextBody"] = Utf8(msg.TextBody);
    else if (msg.HtmlBody.isEmpty())
        root["TextBody"] = " ";
    root["MessageStream"] = Utf8(stream);
    // Both tracking fields are sent with each message, so it does not depend on what the Postmark
    // server has as its default.
    root["TrackOpens"] = false;
    root["TrackLinks"] = "None";

    Json headers = Json::array();
    bool haveReplyTo = false;
    for (const QString &line : msg.Headers) {
        QString name, value;
        if (!SplitHeaderLine(line, name, value))
            continue;
        // Reply-To has a field of its own in the request. The first line wins; later ones are
        // dropped and do not end up in Headers either.
        if (AsciiSameText(name, QStringLiteral("Reply-To"))) {
            if (!haveReplyTo)
                root["ReplyTo"] = Utf8(value);
            haveReplyTo = true;
            continue;
        }
        // From, To and Subject are already set as fields, and Cc and Bcc lines are left out so
        // that ToAddr stays the only recipient. Headers is an array, so two lines with the same
        // name are both sent.
        if (!IsHeaderNamed(name, {"To", "From", "Subject", "Cc", "Bcc"}))
            headers.push_back({{"Name", Utf8(name)}, {"Value", Utf8(value)}});
    }
    if (!headers.empty())
        root["Headers"] = headers;

    Json attachments = Json::array();
    const QStringList pictures = SplitInlineImages(msg.InlineImages);
    std::string encoded;
    // Pictures are numbered by their place in the list, from 1, and the HTML refers to them by
    // that number. An unreadable picture therefore fails the message; skipping it would shift the
    // numbers after it.
    for (qsizetype i = 0; i < pictures.size(); ++i) {
        if (!ReadFileBase64(readFile, pictures[i], encoded, error))
            return false;
        const QString name = InlinePictureName(i + 1, pictures[i]);
        // The "cid:" prefix is part of the value Postmark gets; the SendGrid payload sends the
        // same IMAGEn without it.
        attachments.push_back({{"Name", Utf8(name)},
                               {"Content", encoded},
                               {"ContentType", Utf8(ContentTypeForFile(name))},
                               {"ContentID", "cid:IMAGE" + std::to_string(i + 1)}});
    }
    // The attachment keeps its own file name and has no ContentID, which is what sets it apart
    // from the pictures in the same array.
    if (!msg.AttachmentFile.isEmpty()) {
        if (!ReadFileBase64(readFile, msg.AttachmentFile, encoded, error))
            return false;
        const QString name = QFileInfo(msg.AttachmentFile).fileName();
        attachments.push_back({{"Name", Utf8(name)}, {"Content", encoded}, {"ContentType", Utf8(ContentTypeForFile(name))}});
    }
    if (!attachments.empty())
        root["Attachments"] = attachments;
    json = CompactAsciiJson(root);
    return true;
}

TOutboundMessage UsePostmarkUnsubscribe(const TOutboundMessage &msg) {
    TOutboundMessage out = msg;
    // Needed before the replacing below: QString::replace with an empty search text would insert
    // the placeholder around every character.
    if (msg.UnsubURL.isEmpty())
        return out;
    const QString placeholder = QLatin1String(KPlaceholder);
    // In HTML the link may stand with its "&" escaped, so both spellings are replaced: "?a=1&b=2"
    // and "?a=1&amp;b=2". For a link without "&" they are the same and the second pass finds
    // nothing.
    QString escaped = msg.UnsubURL;
    escaped.replace(u'&', QStringLiteral("&amp;"));
    out.HtmlBody.replace(msg.UnsubURL, placeholder);
    out.HtmlBody.replace(escaped, placeholder);
    out.TextBody.replace(msg.UnsubURL, placeholder);
    out.Headers.clear();
    for (const QString &line : msg.Headers) {
        // Leading blanks are passed over because SplitHeaderLine trims the name later, so an
        // indented line would still go out as this header. Comparing only the beginning also
        // catches List-Unsubscribe-Post.
        qsizetype start = 0;
        while (start < line.size() && (line[start] == u' ' || line[start] == u'\t'))
            ++start;
        if (!AsciiStartsWithI(line.mid(start), QStringLiteral("List-Unsubscribe")))
            out.Headers << line;
    }
    return out;
}

QString PostmarkErrorText(const QString &body, qint32 &errorCode) {
    const Json j = ParseJson(body);
    errorCode = -1;
    // Only a JSON integer counts; a code written as a string leaves -1.
    if (j.is_object() && j.contains("ErrorCode") && j["ErrorCode"].is_number_integer())
        errorCode = j["ErrorCode"].get<qint32>();
    if (const QString m = JsonText(j, "Message").trimmed(); !m.isEmpty())
        return m;
    return body.trimmed();
}

// Sorts an answer by what it concerns: Rejected for this one recipient, Broken for a fault that is
// not the recipient's, RetryLater for a condition that may pass.
TSendResult PostmarkResult(qint32 status, const QString &body, const QString &error, qint32 retryAfterMs) {
    qint32 e = -1;
    const QString d = PostmarkErrorText(body, e);
    // With status 0 there is no HTTP answer to quote, so the text comes from error and not from
    // the body.
    if (status == 0)
        return TSendResult::RetryLater(error, 0);
    // A 2xx answer still counts as a refusal when its body has a code above 0. Code 0 and no code
    // at all (-1) both mean accepted.
    if (status >= 200 && status <= 299)
        return e > 0 ? TSendResult::Broken(RefusedText(d)) : TSendResult::Accepted();
    switch (status) {
    case 401:
        return TSendResult::Broken(Tr("Postmark.SBadToken",
                                      "Postmark refused the server token. Check it in the account: it is the Server API "
                                      "token of the Postmark server that sends (API Tokens tab)."));
    case 413:
        return TSendResult::Broken(Tr("Postmark.STooLarge",
                                      "The message is too large for Postmark (10 MB with its pictures and attachment)."));
    case 422:
        switch (e) {
        // This code alone does not say which field was wrong, so the message text decides: if it
        // names 'To', only this recipient is rejected.
        case 300:
            return AsciiIndexOfI(d, QStringLiteral("'To'")) >= 0 ? TSendResult::Rejected(d)
                                                                  : TSendResult::Broken(RefusedText(d));
        case 406:
            return TSendResult::Rejected(d);
        case 412:
            return TSendResult::Broken(Tr("Postmark.SPendingApproval",
                                          "Postmark has not approved this account yet, and until it does it sends only "
                                          "to addresses at your From address's domain. Request approval in Postmark, "
                                          "then send again."));
        // This is Postmark's own error code inside a 422 answer, not the HTTP status 413 handled
        // above.
        case 413:
            return TSendResult::Broken(Tr("Postmark.SNotApproved", "Postmark has not approved this account to send. "
                                                                   "Request approval in Postmark, then send again."));
        default:
            return TSendResult::Broken(RefusedText(d));
        }
    case 429:
        return TSendResult::RetryLater(Tr("Postmark.SWait", "Postmark asked to wait: %1").arg(d), retryAfterMs);
    default:
        break;
    }
    // Both values go in through one arg() call, so a "%1" inside Postmark's text is not taken for
    // a place to fill. A 5xx is worth another try; other statuses not listed above, such as 404,
    // are Broken.
    const QString answered = Tr("Postmark.SAnswered", "Postmark answered %1: %2").arg(QString::number(status), d);
    if (status >= 500 && status <= 599)
        return TSendResult::RetryLater(answered, retryAfterMs);
    return TSendResult::Broken(answered);
}

TPostmarkStream ParsePostmarkStream(const QString &body) {
    TPostmarkStream s;
    const Json j = ParseJson(body);
    if (!j.is_object())
        return s;
    s.Found = j.contains("ID");
    s.Kind = JsonText(j, "MessageStreamType");
    // The contains() check has to come first: operator[] on a const JSON object must not be given
    // a missing key. JsonText copes with a value that is not an object.
    if (j.contains("SubscriptionManagementConfiguration"))
        s.Unsubscribe = JsonText(j["SubscriptionManagementConfiguration"], "UnsubscribeHandlingType");
    return s;
}

// Appends to returns without clearing it. True means the answer had the expected shape, even with
// an empty list; on false nothing was added.
bool ParsePostmarkSuppressions(const QString &body, QList<TProviderReturn> &returns) {
    const Json j = ParseJson(body);
    if (!j.is_object() || !j.contains("Suppressions") || !j["Suppressions"].is_array())
        return false;
    for (const Json &e : j["Suppressions"]) {
        const QString address = JsonText(e, "EmailAddress").trimmed();
        if (address.isEmpty())
            continue;
        const QString reason = JsonText(e, "SuppressionReason");
        TProviderReturn r;
        r.Address = AsciiLower(address);
        r.At = IsoToUnix(JsonText(e, "CreatedAt"));
        if (AsciiSameText(reason, QStringLiteral("HardBounce"))) {
            r.Kind = TReturnKind::rkBounce;
            r.Detail = Tr("Postmark.SHardBounce", "hard bounce");
        } else if (AsciiSameText(reason, QStringLiteral("SpamComplaint"))) {
            r.Kind = TReturnKind::rkComplaint;
            r.Detail = Tr("ApiHttp.SMarkedSpam", "marked it as spam");
        } else if (AsciiSameText(reason, QStringLiteral("ManualSuppression"))) {
            // Tells a person's own unsubscribe from other manual suppressions. A missing Origin
            // reads as empty and so becomes rkManual.
            if (AsciiSameText(JsonText(e, "Origin"), QStringLiteral("Recipient"))) {
                r.Kind = TReturnKind::rkUnsubscribe;
                r.Detail = Tr("Postmark.SUnsubscribed", "unsubscribed through Postmark");
            } else {
                r.Kind = TReturnKind::rkManual;
            }
        } else {
            // A reason not known here drops the entry without failing the whole list.
            continue;
        }
        returns << r;
    }
    return true;
}

QString TPostmarkProvider::DisplayName() const { return Tr("Postmark.SName", "Postmark"); }

QString TPostmarkProvider::Summary(const TSendingAccount &account) const {
    return Tr("Postmark.SSummary", "Postmark API, stream %1").arg(PostmarkStreamId(account));
}

IMailTransportPtr TPostmarkProvider::CreateTransport(const TSendingAccount &account) const {
    return std::make_shared<TPostmarkTransport>(account);
}

QString TPostmarkProvider::AuthHost(const TSendingAccount &) const {
    return QStringLiteral("smtp-broadcasts.postmarkapp.com");
}

// Gives the suppressions from since (Unix seconds) on, or the whole list when since is 0. Both
// outputs are cleared first and returns is filled only on success, so it is empty after a failure.
bool TPostmarkProvider::ReadReturns(const TSendingAccount &account, qint64 since, QList<TProviderReturn> &returns,
                                    QString &error) const {
    returns.clear();
    error.clear();
    const QString token = AccountApiKey(account);
    if (token.isEmpty()) {
        error = NoApiKeyText();
        return false;
    }
    const TApiBase base = AccountApiBase("Postmark", account, TApiHost::ahPostmark);
    if (base.Url.isEmpty()) {
        error = base.Error;
        return false;
    }
    QString url = StreamUrl(base.Url, PostmarkStreamId(account)) + QStringLiteral("/suppressions/dump");
    // The query takes a day, so the time of day is cut off in UTC: 1707145200 (2024-02-05
    // 15:00:00) asks from 2024-02-05, and the filter below drops what came earlier that day.
    if (since > 0)
        url += QStringLiteral("?fromdate=") +
               QDateTime::fromSecsSinceEpoch(since, QTimeZone::utc()).date().toString(QStringLiteral("yyyy-MM-dd"));
    TApiClient client = NewApiClient();
    const TApiResponse r = ApiGet(*client, url, TokenHeaders(token));
    QList<TProviderReturn> all;
    if (r.Status == 200 && ParsePostmarkSuppressions(r.Body, all)) {
        // The service filters by day only.
        for (const TProviderReturn &ret : all)
            if (ret.At == 0 || ret.At >= since)
                returns << ret;
        return true;
    }
    // A 200 answer of the wrong shape ends up here too, and its text then begins with 200.
    qint32 code = -1;
    error = Tr("Postmark.SCouldNotRead", "Could not read Postmark's suppressions: %1")
                .arg(r.Status == 0 ? r.Error : (QString::number(r.Status) + u' ' + PostmarkErrorText(r.Body, code)).trimmed());
    return false;
}

void RegisterPostmarkProvider() {
    // RegisterProvider gets a pointer, so the object is static and outlives this call.
    static const TPostmarkProvider provider;
    RegisterProvider(&provider);
}

} // namespace qvnt
