/*
 * Gathers what the Dashboard shows and turns it into finished texts, with no widget involved.
 * ReadDashboardSnapshot reads the settings, accounts, suppression count, credits and campaign
 * tallies; BuildDashboard works from that snapshot and the locale, and flags in its view what the
 * page still has to ask for. When a tally has too much left to read, the snapshot is marked
 * incomplete; FinishRecentTallies then does the reading on a worker, and the snapshot has to be
 * read again. Both halves meet in the shared tally of each campaign.
 */
#include "app/DashboardModel.h"

#include "deliverability/DomainCheck.h"
#include "sending/MailProvider.h"
#include "store/CampaignTally.h"
#include "store/Campaigns.h"
#include "store/Lang.h"
#include "store/SendLog.h"
#include "store/SendingAccounts.h"
#include "store/Settings.h"
#include "store/SuppressionStore.h"

#include <cmath>
#include <utility>

namespace qvnt {

namespace {

QString Count(const QLocale &locale, qint64 n) { return locale.toString(n); }

bool SameWordNoCase(const QString &a, const char *b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }

} // namespace

QString DashPercentText(qint64 part, qint64 base) {
    // An empty base is an ordinary case, such as a campaign whose messages all bounced, and would
    // divide by zero below.
    if (base <= 0) return QStringLiteral("-");
    // Halves go to the even neighbour, worked in integers so 5 of 200 is
    // exactly 2.5 and becomes 2, as 3 of 200 (1.5) does.
    const qint64 whole = part * 100 / base;
    // Doubling the remainder compares the fraction with one half without dividing. 7 of 200: whole
    // is 3, rest2 is (700 - 600) * 2 = 200, equal to base, and 3 is odd, so it becomes 4. 1 of 3:
    // whole is 33, rest2 is 2, below 3, so it stays.
    const qint64 rest2 = (part * 100 - whole * base) * 2; // compared with base
    qint64 r = whole;
    if (rest2 > base || (rest2 == base && whole % 2 != 0)) ++r;
    return QStringLiteral("%1%").arg(r);
}

QString DashRateText(qint64 part, qint64 base, const QLocale &locale) {
    if (base <= 0) return QStringLiteral("-");
    // Hundredths of a per cent, halves up, in integers: a binary double of
    // 0.125 would print as 0.12.
    const qint64 hundredths = (part * 10000 * 2 + base) / (2 * base);
    // 1 of 800 gives (20000 + 800) / 1600 = 13 hundredths, so whole is 0 and frac is 13.
    const qint64 whole = hundredths / 100;
    const int frac = int(hundredths % 100);
    // One decimal is always kept and a second only when it is not zero: 50 becomes "5" and 0 stays
    // "0". A 5 is padded to "05", or 0.05 would read as 0.5.
    QString digits = frac % 10 == 0 ? QString::number(frac / 10) : QStringLiteral("%1").arg(frac, 2, 10, QChar(u'0'));
    return locale.toString(whole) + locale.decimalPoint() + digits + QStringLiteral("%");
}

TDashboardView BuildDashboard(const TDashboardSnapshot &data, const QLocale &locale) {
    TDashboardView v;
    // Entries show in the order they are added, so the order of the checks below is the order on
    // screen. The campaign number stays 0 for entries that are not about one campaign.
    auto add = [&](const QString &text, int code, int campaignId = 0) { v.Attention.append({text, code, campaignId}); };

    if (!data.AccountProblem.isEmpty()) add(data.AccountProblem, acAccount);
    if (data.FromEmail.trimmed().isEmpty())
        add(Tr("TfmMain.SDashNoFrom", "No From address: messages go out from the sending account's own address."),
            acSenderDetails);
    if (data.CompanyAddress.trimmed().isEmpty())
        add(Tr("TfmMain.SDashNoAddress",
               "No postal address: campaigns go out without their footer and its unsubscribe link."),
            acSenderDetails);
    // Without a stored service the text says where to set one; with one stored only the switch is
    // off, and the shorter text is enough. At most one of the two is added.
    if (!data.UnsubService && !data.ServiceSet)
        add(Tr("TfmMain.SDashNoService",
               "One-click unsubscribe is off: it needs an unsubscribe and tracking service, set in Settings, Sender "
               "details. Gmail and Yahoo require it of bulk senders."),
            acSenderDetails);
    else if (!data.UnsubService)
        add(Tr("TfmMain.SDashNoOneClick", "One-click unsubscribe is off. Gmail and Yahoo require it of bulk senders."),
            acSenderDetails);
    if (data.BounceHost.trimmed().isEmpty())
        add(Tr("TfmMain.SDashNoBounce", "No bounce mailbox: bounced addresses are not found and suppressed."),
            acBounceMailbox);

    if (data.CheckDomain.isEmpty()) {
        v.TileDomain = Tr("TfmMain.SDashNoFromYet", "No From address yet");
    } else if (data.HaveDomainReport) {
        const QString line = data.DomainReport.OneLine();
        v.TileDomain = line;
        // A rejection outranks records still to publish, so the domain adds one entry at most.
        if (data.DomainReport.WillBeRejected())
            add(Tr("TfmMain.SDashRejected", "Receivers will reject this mail (%1). Check domain shows what to fix.")
                    .arg(line),
                acDomain);
        else if (!data.DomainReport.Fixes.isEmpty())
            add(Tr("TfmMain.SDashPublish", "%1. Check domain shows what to publish.").arg(line), acDomain);
    } else {
        v.TileDomain = data.CheckDomain + QStringLiteral("\r\n") + Tr("TfmMain.SDashChecking", "Checking...");
        // Only a flag: the page starts the check, and the tile fills at a later refresh.
        v.StartDomainCheck = true;
    }

    qint64 total = 0;
    int listed = 0;
    for (const TDashAccountIn &a : data.Accounts) {
        // Internal accounts count in neither the rows, the total nor the number of accounts, so
        // the tile and the grid agree.
        if (a.Internal) continue;
        ++listed;
        total += a.Sent;
        // A limit below 1 means none; without this test an account with limit 0 would show as at
        // its limit before it sent anything.
        const bool limited = a.Limit >= 1;
        QString status;
        // The first match wins, so what stops an account comes before its role: a default account
        // with 100 of 100 sent reads "At its daily limit".
        if (!a.Enabled) status = Tr("TfmMain.SDashAccOff", "Switched off");
        else if (limited && a.Sent >= a.Limit) status = Tr("TfmMain.SDashAccAtLimit", "At its daily limit");
        else if (a.IsDefault) status = Tr("TfmMain.SDashAccDefault", "Default: campaigns send through it first");
        else if (a.InRotation) status = Tr("TfmMain.SDashAccRotation", "Used for campaigns");
        else status = Tr("TfmMain.SDashAccUnused", "Not used for campaigns");
        v.Accounts.append({a.Name, Count(locale, a.Sent),
                           limited ? Count(locale, a.Limit) : Tr("TfmMain.SDashNoLimit", "no limit"), status});
    }
    // Switched-off accounts count as listed. A total of 0 takes the plural texts below.
    if (listed == 0) v.TileAccounts = Tr("TfmMain.SDashNoAccount", "No sending account yet");
    else if (total == 1)
        v.TileAccounts = listed == 1 ? Tr("TfmMain.SDashOneOne", "1 message\r\nthrough 1 account")
                                     : Tr("TfmMain.SDashOneMany", "1 message\r\nthrough %1 accounts").arg(listed);
    else
        v.TileAccounts = listed == 1
                             ? Tr("TfmMain.SDashManyOne", "%1 messages\r\nthrough %2 account").arg(Count(locale, total)).arg(1)
                             : Tr("TfmMain.SDashManyMany", "%1 messages\r\nthrough %2 accounts")
                                   .arg(Count(locale, total))
                                   .arg(listed);

    v.TileSuppressed =
        Tr("TfmMain.SDashSuppressed", "%1 addresses\r\nnever mailed again").arg(Count(locale, data.Suppressed));

    if (data.Credits.Known) {
        const QString credits = CreditsText(data.Credits.Available);
        v.TileCredits = Tr("TfmMain.SDashCredits", "%1\r\navailable").arg(credits);
        // The balance is looked at only once it is known, so an unanswered request raises no
        // warning.
        if (data.Credits.Available < 5)
            add(Tr("TfmMain.SDashFewCredits", "Only %1 left for the AI features.").arg(credits), acAICredits);
    } else {
        v.TileCredits = Tr("TfmMain.SDashChecking", "Checking...");
        v.AskCredits = true;
    }

    // ReadDashboardSnapshot does not fill the update fields; the page sets them before it calls
    // this.
    if (data.OfferUpdate)
        add(Tr("TfmMain.SDashUpdate", "Quorvant %1 is available. Settings, Updates installs it.").arg(data.UpdateVersion),
            acUpdate);

    for (const TDashCampaignIn &c : data.Recent) {
        if (!c.Known) continue;
        const TCampaignCounts &n = c.Counts;
        // Strictly above 0.1%: 1 of 1000 compares 1000 with 1000 and passes, 2 of 1000 adds the
        // entry. The 64-bit product cannot overflow for an int count.
        if (n.Complained > 0 && n.Reached > 0 && qint64(n.Complained) * 1000 > n.Reached)
            add(Tr("TfmMain.SDashComplaints",
                   "\"%1\": %2 of the people it reached marked it as spam. Gmail and Yahoo ask senders to stay under "
                   "0.1%; look at whom it went to before the next send.")
                    .arg(c.Name, DashRateText(n.Complained, n.Reached, locale)),
                acCampaign, c.CampaignID);
    }
    for (const TDashStopped &s : data.Stopped)
        add(Tr("TfmMain.SDashStopped", "\"%1\" stopped before it finished. Its delivery report says why.").arg(s.Name),
            acCampaign, s.CampaignID);
    // Has to stay after the last check, since it looks at whether any of them added something.
    if (v.Attention.isEmpty()) add(Tr("TfmMain.SDashNothing", "Nothing needs attention."), acNothing);

    for (const TDashCampaignIn &c : data.Recent) {
        if (!c.Known) continue;
        const TCampaignCounts &n = c.Counts;
        // Opens, clicks and unsubscribes are measured against the messages that did not bounce,
        // bounces against all that were reached. With 200 reached and 10 bounced, 19 opens are 19
        // of 190, 10%, and the bounces 5%. A result of 0 shows as "-".
        const qint64 accepted = qMax(0, n.Reached - n.Bounced);
        TDashRecentRow row;
        row.CampaignID = c.CampaignID;
        row.Name = c.Name;
        if (c.LastSent.isValid()) row.LastSent = locale.toString(c.LastSent, QStringLiteral("d MMM, hh:mm"));
        row.Sent = Count(locale, n.Sent);
        if (c.Track) {
            row.Opened = DashPercentText(n.Opened, accepted);
            row.Clicked = DashPercentText(n.Clicked, accepted);
        } else {
            // Clicked stays empty; the one text stands for both columns.
            row.Opened = Tr("TfmMain.SDashNotTracked", "not tracked");
        }
        row.Bounced = DashPercentText(n.Bounced, n.Reached);
        row.Unsubscribed = DashPercentText(n.Unsubscribed, accepted);
        v.Recent.append(row);
    }
    return v;
}

namespace {
// Used by the worker and the snapshot alike, so both go through the same campaigns.
constexpr int kRecentCount = 10;
constexpr int kTallyRowsNow = 5000; // read on the window's thread at most, per campaign
} // namespace

void FinishRecentTallies(const std::function<bool()> &stop) {
    // Ends at the first tally whose read does not finish, so a stop does not go on to the next
    // campaign.
    for (const TCampaignActivity &act : GetRecentCampaignActivity(kRecentCount))
        if (!SharedCampaignTally(act.CampaignID)->ReadNew(stop)) return;
}

TDashboardSnapshot ReadDashboardSnapshot(const QDateTime &nowUtc, bool *complete) {
    if (complete) *complete = true;
    TDashboardSnapshot s;
    TQVNTSettings settings;
    settings.LoadSettings();
    s.AccountProblem = SendingAccountProblem();
    s.FromEmail = settings.SMTPFromEmail;
    s.CompanyAddress = settings.CompanyAddress;
    s.UnsubService = settings.UnsubService;
    s.ServiceSet = !settings.UnsubServiceURL.trimmed().isEmpty();
    s.BounceHost = settings.BounceHost;
    s.CheckDomain = CurrentCheckDomain();
    if (!s.CheckDomain.isEmpty()) s.HaveDomainReport = GetCachedDomainReport(s.DomainReport);

    TSendingAccountList accounts;
    GetSendingAccounts(accounts);
    // Sends are counted over a sliding 24 hours, while the limit is the one for the local calendar
    // day.
    const QDateTime since = nowUtc.addDays(-1);
    const QDate today = nowUtc.toLocalTime().date();
    for (const TSendingAccount &a : accounts) {
        TDashAccountIn in;
        in.Name = a.AccountName;
        in.Internal = IsInternalAccount(a);
        in.Enabled = a.Enabled;
        in.IsDefault = a.IsDefault;
        in.InRotation = a.InRotation;
        if (!in.Internal) {
            in.Sent = CountAccountSendsSince(a.AccountID, since);
            in.Limit = a.Limits.DayLimitOn(today);
        }
        s.Accounts.append(in);
    }
    s.Suppressed = GetSuppressionCount();
    s.Credits = AiCreditsGet();

    TCampaign_List campaigns;
    GetCampaigns(campaigns);
    // Points into `campaigns`, which must stay unchanged until the loop over the activities is
    // done.
    QHash<int, const TCampaign *> byId;
    for (const TCampaign &c : campaigns) {
        byId.insert(c.CampaignID, &c);
        // Looks at the whole list, so a stopped campaign is reported even when it is not among the
        // recent ones.
        if (SameWordNoCase(c.CampaignStatus, "Halted") || SameWordNoCase(c.CampaignStatus, "Error"))
            s.Stopped.append({c.CampaignID, c.CampaignName});
    }
    for (const TCampaignActivity &act : GetRecentCampaignActivity(kRecentCount)) {
        TDashCampaignIn in;
        in.CampaignID = act.CampaignID;
        in.LastSent = act.LastSent;
        // A campaign no longer in the list keeps Known false and BuildDashboard leaves it out, so
        // fewer than ten rows can show.
        if (const TCampaign *c = byId.value(act.CampaignID)) {
            in.Known = true;
            in.Name = c->CampaignName;
            in.Track = c->Track;
            const auto tally = SharedCampaignTally(act.CampaignID);
            bool once = false;
            // The stop function answers false the first time it is asked and true from then on,
            // which keeps the read short on this thread. An unfinished read marks the snapshot,
            // and the loop goes on with the figures so far.
            if (!tally->ReadNew([&] { return std::exchange(once, true); }, kTallyRowsNow, false) && complete)
                *complete = false;
            // Assigns the whole set of counts, so it has to come before GetCampaignOpensClicks
            // fills in Opened and Clicked.
            in.Counts = tally->Counts();
            // The newest row may be an unsubscribe or a bounce that came back
            // later: "Last sent" is the newest message that went out.
            in.LastSent = tally->ListStats().LastSent;
            GetCampaignOpensClicks(act.CampaignID, in.Counts.Opened, in.Counts.Clicked);
        }
        s.Recent.append(in);
    }
    return s;
}

} // namespace qvnt
