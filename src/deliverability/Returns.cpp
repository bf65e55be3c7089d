/*
 * Gathers what comes back after a send and turns it into suppression entries, tracking events and
 * send-log rows. RunInboundCheck drives the whole: it loads the settings, then takes unsubscribes,
 * opens and clicks, the bounce mailbox and the providers' own lists in that order, joining their
 * summaries into one text. Both web collections go through PostCollect and resume from the highest
 * row id saved earlier, while provider lists resume from a sync time kept for each account. Such a
 * position is saved only after the rows it covers are applied, so an interrupted run reads them
 * again instead of losing them.
 */
#include "deliverability/Returns.h"

#include "content/Tracking.h"
#include "content/Unsubscribe.h"
#include "deliverability/BounceCheck.h"
#include "platform/HttpClient.h"
#include "platform/QvntError.h"
#include "sending/MailProvider.h"
#include "sending/MailTransport.h"
#include "store/Lang.h"
#include "store/Log.h"
#include "store/SendLog.h"
#include "store/SendingAccounts.h"
#include "store/Settings.h"
#include "store/SuppressionStore.h"
#include "store/TrackStore.h"

#include <QUrl>

namespace qvnt {

namespace {

// No service is built in (see DefaultUnsubBase): the bases are the settings'.
const char *kDefaultUnsubBase = "";
const char *kDefaultTrackBase = "";

// Thrown inside a collection and turned into its error text.
struct TCollectFailure {
    QString Text;
};

// Throws TCollectFailure for an unacceptable address or a failed transfer, so the callers need one
// catch for both. An HTTP error status is not a failure here: the response is returned and the
// caller must test Status before it parses the body.
THttpResponse PostCollect(THttpClient &client, const QString &base, const QString &secret, qint64 since) {
    // The script name is appended without a slash, which relies on NormalizeServiceUrl ending the
    // base with one.
    const QString url = NormalizeServiceUrl(base) + QStringLiteral("collect.php");
    // The secret authorises the collection and derives the link key: it is
    // never posted in the clear.
    if (!IsSafeServiceUrl(url))
        throw TCollectFailure{Tr("Returns.SUnsafeBase", "the service address must start with https://: %1").arg(NormalizeServiceUrl(base))};
    // Encoding keeps the secret one form field: "a+b&c" is sent as "a%2Bb%26c", where a raw "&"
    // would end the field and a raw "+" would be read as a blank.
    const QByteArray body = "secret=" + QUrl::toPercentEncoding(secret) + "&since=" + QByteArray::number(since);
    THttpHeaders headers;
    headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    THttpResponse r = client.Post(url, headers, body);
    if (r.Failure != THttpFailure::hfNone) throw TCollectFailure{r.FailureText};
    return r;
}

QString StatusText(int status) {
    switch (status) {
    case 200: return QStringLiteral("OK");
    case 400: return QStringLiteral("Bad Request");
    case 401: return QStringLiteral("Unauthorized");
    case 403: return QStringLiteral("Forbidden");
    case 404: return QStringLiteral("Not Found");
    case 429: return QStringLiteral("Too Many Requests");
    case 500: return QStringLiteral("Internal Server Error");
    case 502: return QStringLiteral("Bad Gateway");
    case 503: return QStringLiteral("Service Unavailable");
    default: return QString();
    }
}

// A status without a known text leaves a blank at the end, which trimmed() removes: 418 gives "the
// service answered 418".
QString ServiceAnswered(int status) {
    return Tr("Returns.SServiceAnswered", "the service answered %1 %2").arg(status).arg(StatusText(status)).trimmed();
}

// Hands back the same client, so the call can stand inside an argument list; the reference is good
// only while the caller's client lives.
THttpClient &Configure(THttpClient &c, int connectMs, int responseMs) {
    c.SetUserAgent("Quorvant");
    c.SetConnectTimeoutMs(connectMs);
    c.SetResponseTimeoutMs(responseMs);
    return c;
}

QString Join(const QString &a, const QString &b) { return a.isEmpty() ? b : a + QLatin1Char(' ') + b; }

} // namespace

// A setting of blanks alone counts as unset and falls back to the built-in base; either one is
// normalized. Callers test the result for empty before they collect.
QString UnsubServiceBase(const TQVNTSettings &s) {
    return NormalizeServiceUrl(s.UnsubServiceURL.trimmed().isEmpty() ? QString::fromLatin1(kDefaultUnsubBase) : s.UnsubServiceURL);
}

QString TrackServiceBase(const TQVNTSettings &s) {
    return NormalizeServiceUrl(s.TrackServiceURL.trimmed().isEmpty() ? QString::fromLatin1(kDefaultTrackBase) : s.TrackServiceURL);
}

// Makes one request and applies its rows in the order received. LastId starts at `since` and can
// only rise, so a failed call or an empty answer never moves the position back. Saving it is left
// to the caller.
TUnsubCollectResult CollectUnsubscribes(const QString &base, const QString &secret, qint64 since) {
    TUnsubCollectResult r;
    r.LastId = since;
    try {
        THttpClient client;
        const THttpResponse resp = PostCollect(Configure(client, 15000, 20000), base, secret, since);
        QList<TUnsubRow> rows;
        if (resp.Status != 200) {
            r.Error = ServiceAnswered(resp.Status);
        } else if (!ParseUnsubRows(QString::fromUtf8(resp.Body), rows)) {
            r.Error = Tr("Returns.SUnreadable", "the service's answer could not be read");
        } else {
            for (const TUnsubRow &row : rows) {
                ++r.Fetched;
                // A negative answer counts as unknown, 1 as applied, and any other answer shows
                // only in Fetched. Answers of -1, 1 and 0 thus give Fetched 3, Applied 1, Unknown
                // 1.
                const int rc = ApplyUnsubscribeToken(row.Token, row.Kind);
                if (rc < 0) ++r.Unknown;
                else if (rc == 1) ++r.Applied;
                // The maximum makes row order irrelevant: from 40, rows 43 and 41 leave 43.
                r.LastId = std::max<qint64>(r.LastId, row.Id);
            }
            // Set only once every row has been applied. An exception halfway leaves Ok false
            // although LastId may have risen, so LastId must not be saved without testing Ok.
            r.Ok = true;
        }
    } catch (const TCollectFailure &f) {
        r.Error = f.Text;
    } catch (const EQvntError &e) {
        r.Error = e.Message();
    } catch (const std::exception &e) {
        r.Error = QString::fromUtf8(e.what());
    }
    Log(QStringLiteral("Unsubscribe collection: ") + r.Summary());
    return r;
}

// `quick` only shortens the timeouts. Each request continues from the LastId reached by the page
// before, and the counts add up over the pages, so a failure on page 3 still reports what pages 1
// and 2 stored, with Ok false.
TTrackCollectResult CollectTrackingPages(bool quick, const QString &base, const QString &secret, qint64 since) {
    TTrackCollectResult r;
    r.LastId = since;
    try {
        THttpClient client;
        Configure(client, quick ? 5000 : 15000, quick ? 10000 : 30000);
        for (int request = 1;; ++request) {
            const THttpResponse resp = PostCollect(client, base, secret, r.LastId);
            if (resp.Status != 200) {
                r.Error = ServiceAnswered(resp.Status);
                return r;
            }
            QList<TTrackRow> rows;
            bool more = false;
            if (!ParseTrackRows(QString::fromUtf8(resp.Body), rows, more)) {
                r.Error = Tr("Returns.SUnreadable", "the service's answer could not be read");
                return r;
            }
            int unknown = 0;
            r.Fetched += int(rows.size());
            r.Recorded += StoreTrackEvents(rows, unknown);
            r.Unknown += unknown;
            for (const TTrackRow &row : rows) r.LastId = std::max<qint64>(r.LastId, row.Id);
            // Stored page by page, so a later failure does not fetch these again.
            if (r.LastId > since) SaveTrackState(r.LastId, InstallIdFromSecret(secret));
            // An empty page ends the loop even if `more` is set, because LastId would not move and
            // the same request would be repeated. After 40 requests the result is still Ok; what
            // remains is left for the next collection, which starts at the saved LastId.
            if (!more || rows.isEmpty() || request >= 40) {
                r.Ok = true;
                return r;
            }
        }
    } catch (const TCollectFailure &f) {
        r.Error = f.Text;
    } catch (const EQvntError &e) {
        r.Error = e.Message();
    } catch (const std::exception &e) {
        r.Error = QString::fromUtf8(e.what());
    }
    return r;
}

TTrackCollectResult CollectTracking(const QString &base, const QString &secret, qint64 since) {
    TTrackCollectResult r = CollectTrackingPages(false, base, secret, since);
    if (r.Ok) {
        try {
            // The position is saved here even when no row was new. If this save fails the result
            // turns to not Ok, though the events already stored stay stored.
            SaveTrackState(r.LastId, InstallIdFromSecret(secret));
        } catch (const EQvntError &e) {
            r.Ok = false;
            r.Error = e.Message();
        }
    }
    Log(QStringLiteral("Tracking collection: ") + r.Summary());
    return r;
}

bool PingUnsubService(const QString &base, QString &error) {
    error.clear();
    try {
        THttpClient client;
        Configure(client, 15000, 20000);
        // The ping carries no secret, so the address check made in PostCollect is not applied
        // here.
        const THttpResponse r = client.Get(NormalizeServiceUrl(base) + QStringLiteral("?ping"), {});
        if (r.Failure != THttpFailure::hfNone) {
            error = r.FailureText;
            return false;
        }
        // Status 200 alone is not enough, since any web page can answer it: the body must also
        // contain the ping text.
        if (r.Status == 200 && r.Body.contains(kUnsubPingText)) return true;
        error = Tr("Returns.SSomethingElse", "something else answered there: %1 %2").arg(r.Status).arg(StatusText(r.Status)).trimmed();
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    return false;
}

// Fetched alone picks singular or plural. Fetched 3, Applied 2 and Unknown 1 read "3 unsubscribes,
// 2 added to the suppression list, 1 not from this install."
QString TUnsubCollectResult::Summary() const {
    if (!Ok) return Tr("Returns.SUnsubFailed", "Could not collect unsubscribes: %1").arg(Error);
    if (Fetched == 0) return Tr("Returns.SNoUnsubs", "No new unsubscribes.");
    QString s = (Fetched == 1 ? Tr("Returns.SUnsubOne", "%1 unsubscribe, %2 added to the suppression list")
                              : Tr("Returns.SUnsubMany", "%1 unsubscribes, %2 added to the suppression list"))
                    .arg(Fetched)
                    .arg(Applied);
    if (Unknown > 0) s += QStringLiteral(", ") + Tr("Returns.SNotThisInstall", "%1 not from this install").arg(Unknown);
    return s + QLatin1Char('.');
}

// The number shown is Fetched, not Recorded, so it includes the events reported as not from this
// install.
QString TTrackCollectResult::Summary() const {
    if (!Ok) return Tr("Returns.STrackFailed", "Could not collect opens and clicks: %1").arg(Error);
    if (Fetched == 0) return Tr("Returns.SNoTrack", "No new opens or clicks.");
    QString s = Fetched == 1 ? Tr("Returns.STrackOne", "1 open or click collected")
                             : Tr("Returns.STrackMany", "%1 opens and clicks collected").arg(Fetched);
    if (Unknown > 0) s += QStringLiteral(", ") + Tr("Returns.SNotThisInstall", "%1 not from this install").arg(Unknown);
    return s + QLatin1Char('.');
}

namespace {

// `provider` is written even when the answer is false and may then be null. The null test has to
// stay first, as the later terms call through it.
bool Qualifies(const TSendingAccount &a, TMailProviderClass &provider) {
    provider = FindProvider(a.Provider);
    return provider && !provider->IsInternal() && a.Enabled && provider->Capabilities().Has(TProviderCapability::pcSuppressionSync);
}

} // namespace

// Uses the same test as CollectProviderReturns, so true means that at least one account would be
// read.
bool HasProviderReturnAccounts() {
    TSendingAccountList accounts;
    GetSendingAccounts(accounts);
    for (const TSendingAccount &a : accounts) {
        TMailProviderClass p;
        if (Qualifies(a, p)) return true;
    }
    return false;
}

// Applies one return: finds the recipient's last campaign, adds the suppression, then counts and
// logs it. An address without a matching campaign only raises NotOurs and is not suppressed.
void ApplyProviderReturn(const QString &accountName, const TProviderReturn &ret, TReturnsResult &result) {
    int campaign = 0;
    const bool manual = ret.Kind == TReturnKind::rkManual;
    if (!GetLastCampaignForRecipient(ret.Address, campaign, manual)) {
        ++result.NotOurs;
        return;
    }
    TSuppressEntry e;
    e.Address = ret.Address;
    e.Source = QStringLiteral("provider");
    // Account "Main" with detail " 550 " is stored as "Main: 550", and with a blank detail as
    // "Main".
    e.Detail = ret.Detail.trimmed().isEmpty() ? accountName : accountName + QStringLiteral(": ") + ret.Detail.trimmed();
    QString status, text;
    // Each branch below must set this, the default included, because it is dereferenced after the
    // switch.
    int *counter = nullptr;
    switch (ret.Kind) {
    case TReturnKind::rkBounce:
        e.Reason = QStringLiteral("bounced");
        counter = &result.Bounces;
        status = QStringLiteral("Bounced");
        text = Tr("Returns.SRowBounced", "Bounced (%1): %2").arg(accountName, ret.Detail);
        break;
    case TReturnKind::rkComplaint:
        e.Reason = QStringLiteral("complained");
        counter = &result.Complaints;
        status = QStringLiteral("Complained");
        text = Tr("Returns.SRowComplained", "Marked as spam (%1)").arg(accountName);
        break;
    case TReturnKind::rkUnsubscribe:
        e.Reason = QStringLiteral("unsubscribed");
        counter = &result.Unsubscribes;
        status = QStringLiteral("Unsubscribed");
        text = Tr("Returns.SRowUnsubscribed", "Unsubscribed (%1)").arg(accountName);
        break;
    // Manual entries, and any kind without a case above, are stored with campaign 0. `status`
    // stays empty, which also keeps them out of the send log.
    default:
        e.Reason = QStringLiteral("manual");
        counter = &result.Manual;
        campaign = 0;
        break;
    }
    // Counting and logging wait for this answer, so a return that added nothing appears in neither
    // the totals nor the log.
    if (AddSuppression(e, campaign) == 0) return;
    ++*counter;
    if (!status.isEmpty()) AddSendLogEntry(campaign, ret.Address, status, text, 0);
}

// If the other overload throws, the counts gathered so far are lost with the local result; callers
// that need them pass their own.
TReturnsResult CollectProviderReturns() {
    TReturnsResult result;
    CollectProviderReturns(result);
    return result;
}

void CollectProviderReturns(TReturnsResult &result) {
    TSendingAccountList accounts;
    GetSendingAccounts(accounts);
    for (const TSendingAccount &a : accounts) {
        TMailProviderClass provider;
        if (!Qualifies(a, provider)) continue;
        // Counted before reading, so an account that fails still gives a summary with its error.
        ++result.Accounts;
        const qint64 last = GetProviderSyncTime(a.AccountID);
        // Reading starts 86400 before the saved time, so successive reads overlap: 1000000 gives
        // 913600. A saved time of 86400 or less gives 0, never a negative start.
        const qint64 since = last > 86400 ? last - 86400 : 0;
        QList<TProviderReturn> returns;
        QString error;
        bool ok;
        try {
            ok = provider->ReadReturns(a, since, returns, error);
        } catch (const std::exception &e) {
            result.Errors << Tr("Returns.SCouldNotRead", "Could not read %1: %2").arg(a.AccountName, QString::fromUtf8(e.what()));
            continue;
        }
        // A failed read skips only this account and leaves its sync time alone, so the next run
        // covers the same span.
        if (!ok) {
            result.Errors << Tr("Returns.SCouldNotRead", "Could not read %1: %2").arg(a.AccountName, error);
            Log(QStringLiteral("Returns, %1: %2").arg(a.AccountName, error));
            continue;
        }
        // Starting from `last` keeps the sync time from going back when the overlap brings only
        // older returns.
        qint64 newest = last;
        for (const TProviderReturn &r : returns) {
            ApplyProviderReturn(a.AccountName, r, result);
            if (r.At > newest) newest = r.At;
        }
        // Reached only when every return was applied. An exception from ApplyProviderReturn leaves
        // the old time in place and also ends the loop over the accounts.
        SetProviderSyncTime(a.AccountID, newest);
        Log(QStringLiteral("Returns, %1: %2 read since %3").arg(a.AccountName).arg(returns.size()).arg(since));
    }
}

// Empty when no account was read. Zero counts are left out, and NotOurs is not mentioned. Errors
// follow the counts, so "nothing new" and an error can stand together.
QString TReturnsResult::Summary() const {
    if (Accounts == 0) return QString();
    QStringList parts;
    auto part = [&](int n, const char *k1, const char *one, const char *k2, const char *many) {
        if (n > 0) parts << (IsSingularCount(n) ? Tr(k1, one) : Tr(k2, many)).arg(n);
    };
    part(Bounces, "Returns.SPBounce", "%1 bounce", "Returns.SPBounces", "%1 bounces");
    part(Complaints, "Returns.SPComplaint", "%1 complaint", "Returns.SPComplaints", "%1 complaints");
    part(Unsubscribes, "Returns.SPUnsub", "%1 unsubscribe", "Returns.SPUnsubs", "%1 unsubscribes");
    part(Manual, "Returns.SPManual", "%1 address added by hand", "Returns.SPManuals", "%1 addresses added by hand");
    QString s = parts.isEmpty() ? Tr("Returns.SNothingNew", "Sending services: nothing new.")
                                : Tr("Returns.SServices", "Sending services: %1.").arg(parts.join(QStringLiteral(", ")));
    if (!Errors.isEmpty()) s += QLatin1Char(' ') + Errors.join(QLatin1Char(' '));
    return s;
}

// `manual` matters only for the bounce mailbox, which is then checked even with BounceAuto off.
// Ran stays false when nothing was set up to collect, which tells that apart from a run that found
// nothing.
TInboundResult RunInboundCheck(bool manual) {
    TInboundResult result;
    try {
        TQVNTSettings s;
        s.LoadSettings();
        const TBounceMailbox mailbox = BounceMailboxFromSettings(s);
        const bool bounce = mailbox.IsSet() && (manual || s.BounceAuto);
        const bool unsub = s.UnsubService && !s.UnsubSecret.isEmpty() && !UnsubServiceBase(s).isEmpty();
        result.Ran = unsub || bounce;
        // The purge depends on the secret alone, so it runs even with the unsubscribe service
        // switched off. A failure is only logged and does not stop the collections.
        if (!s.UnsubSecret.isEmpty()) {
            try {
                PurgeUnsubTokens(400);
            } catch (const EQvntError &e) {
                Log(QStringLiteral("Token purge failed: ") + e.Message());
            }
        }
        if (unsub) {
            const TUnsubCollectResult r = CollectUnsubscribes(UnsubServiceBase(s), s.UnsubSecret, s.UnsubLastId);
            // Saved only after a complete collection that moved forward; otherwise the next check
            // asks again from the old id.
            if (r.Ok && r.LastId > s.UnsubLastId) SaveUnsubLastId(r.LastId);
            result.Summary = r.Summary();
            result.Changed = r.Applied > 0;
        }
        // The registration must match the id derived from the current secret, so after a change of
        // secret no tracking is collected until TrackRegistered matches again.
        if (!s.UnsubSecret.isEmpty() && s.TrackRegistered == InstallIdFromSecret(s.UnsubSecret) &&
            !TrackServiceBase(s).isEmpty()) {
            result.Ran = true;
            const TTrackCollectResult t = CollectTracking(TrackServiceBase(s), s.UnsubSecret, s.TrackLastId);
            result.Summary = Join(result.Summary, t.Summary());
            // New opens and clicks go into Tracked and leave Changed as it is; Changed speaks for
            // suppressions.
            result.Tracked = t.Recorded;
        }
        if (bounce) {
            const TBounceCheckResult b = RunBounceCheck(mailbox);
            result.Summary = Join(result.Summary, b.Summary());
            result.Changed = result.Changed || b.Suppressed > 0 || b.Unsubscribes > 0 || b.Complaints > 0;
        }
        // Declared outside the try so that the counts made before an exception survive it. Raising
        // Accounts to at least 1 in the handler makes the summary non-empty even if the account
        // list itself could not be read.
        TReturnsResult p;
        try {
            CollectProviderReturns(p);
        } catch (const EQvntError &e) {
            // A database failure while applying returns must take neither the
            // other collections' results nor the returns applied before it.
            p.Accounts = std::max(p.Accounts, 1);
            p.Errors << Tr("Returns.SProvidersFailed", "Could not read the sending services' returns: %1").arg(e.Message());
        }
        if (p.Accounts > 0) {
            result.Ran = true;
            result.Summary = Join(result.Summary, p.Summary());
            result.Changed = result.Changed || p.Changed();
        }
    } catch (const EQvntError &e) {
        result.Summary = Join(result.Summary, Tr("Returns.SInboundFailed", "Could not check for returns: %1").arg(e.Message()));
    } catch (const std::exception &e) {
        result.Summary = Join(result.Summary, Tr("Returns.SInboundFailed", "Could not check for returns: %1").arg(QString::fromUtf8(e.what())));
    }
    return result;
}

} // namespace qvnt
