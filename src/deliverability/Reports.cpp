#include "deliverability/Reports.h"

#include "platform/Ascii.h"
#include "store/Lang.h"

#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <memory>

namespace qvnt {

namespace {

bool Is(const QString &status, const char *word) { return status.compare(QLatin1String(word), Qt::CaseInsensitive) == 0; }

QDate AddMonthsClamped(const QDate &d, int months) { return d.addMonths(months); } // QDate clamps to the month's end

QDate MondayOf(const QDate &d) { return d.addDays(1 - d.dayOfWeek()); }

struct TPerson {
    int CampaignID = 0;
    QString Domain;
    int SentIn = 0;
    int SentBefore = 0;
    bool FailedIn = false;
    bool FailedBefore = false;
    bool LeftOutIn = false;
    bool LeftOutBefore = false;
    bool Healed = false;
    bool Bounced = false;
    bool Unsubscribed = false;
    bool Complained = false;
    QString BounceDetail;
    QString FailDetail;
    QDateTime FirstTry;
    QDateTime LastTry;
    QList<qint64> Buckets;
    QString Key;

    void AddBucket(qint64 key) {
        if (!Buckets.contains(key)) Buckets.append(key);
    }
};

qint64 BucketKey(TReportChartKind kind, const QDate &d) {
    if (kind == TReportChartKind::rcWeeks) return MondayOf(d).toJulianDay();
    return qint64(d.year()) * 12 + d.month() - 1;
}

int CompareNoCase(const QString &a, const QString &b) { return QString::compare(a, b, Qt::CaseInsensitive); }

} // namespace

double RatePercent(int a, int b) { return b > 0 ? a * 100.0 / b : -1.0; }

void TReportCounts::Add(const TReportCounts &o) {
    Campaigns += o.Campaigns;
    Sent += o.Sent;
    Reached += o.Reached;
    NotSent += o.NotSent;
    Bounced += o.Bounced;
    LeftOut += o.LeftOut;
    Unsubscribed += o.Unsubscribed;
    Complained += o.Complained;
    TrackedAccepted += o.TrackedAccepted;
    Opened += o.Opened;
    Clicked += o.Clicked;
}

QString ReportPeriodCaption(TReportPeriod period) {
    switch (period) {
    case TReportPeriod::rpDays30: return Tr("Reports.SDays30", "Last 30 days");
    case TReportPeriod::rpDays90: return Tr("Reports.SDays90", "Last 90 days");
    case TReportPeriod::rpMonths12: return Tr("Reports.SMonths12", "Last 12 months");
    case TReportPeriod::rpThisYear: return Tr("Reports.SThisYear", "This year");
    default: break;
    }
    return Tr("Reports.SAllTime", "All time");
}

bool ReportPeriodBounds(TReportPeriod period, const QDateTime &now, QDate &fromDate, QDate &tillDate, QDate &prevFrom,
                        QDate &prevTill) {
    const QDate d = now.date();
    tillDate = d.addDays(1);
    fromDate = prevFrom = prevTill = QDate();
    switch (period) {
    case TReportPeriod::rpDays30:
        fromDate = d.addDays(-29);
        prevFrom = fromDate.addDays(-30);
        prevTill = fromDate;
        return true;
    case TReportPeriod::rpDays90:
        fromDate = d.addDays(-89);
        prevFrom = fromDate.addDays(-90);
        prevTill = fromDate;
        return true;
    case TReportPeriod::rpMonths12:
        fromDate = QDate(d.year(), d.month(), 1).addMonths(-11);
        prevFrom = AddMonthsClamped(fromDate, -12);
        prevTill = fromDate;
        return true;
    case TReportPeriod::rpThisYear:
        fromDate = QDate(d.year(), 1, 1);
        prevFrom = AddMonthsClamped(fromDate, -12);
        prevTill = AddMonthsClamped(tillDate, -12);
        return true;
    default:
        return false;
    }
}

QDateTime ReportDataSince(TReportPeriod period, const QDateTime &now) {
    QDate from, till, pf, pt;
    const bool prev = ReportPeriodBounds(period, now, from, till, pf, pt);
    const QDate since = prev ? pf : from;
    return since.isValid() ? QDateTime(since, QTime(0, 0)) : QDateTime();
}

QString FailureKindCaption(TFailureKind kind) {
    switch (kind) {
    case TFailureKind::fkNoSuchAddress: return Tr("Reports.SFkNoSuchAddress", "The address does not exist");
    case TFailureKind::fkNoSuchDomain: return Tr("Reports.SFkNoSuchDomain", "The domain does not exist or takes no mail");
    case TFailureKind::fkMailboxFull: return Tr("Reports.SFkMailboxFull", "Mailbox full or switched off");
    case TFailureKind::fkRefused: return Tr("Reports.SFkRefused", "Refused as spam or by the receiver's rules");
    case TFailureKind::fkTooLarge: return Tr("Reports.SFkTooLarge", "Message too large");
    case TFailureKind::fkTemporary: return Tr("Reports.SFkTemporary", "Temporary: the server asked to try later");
    case TFailureKind::fkSendingSide:
        return Tr("Reports.SFkSendingSide", "On the sending side: stopped, halted, or the account could not send");
    default: break;
    }
    return Tr("Reports.SFkOther", "Other");
}

TFailureKind ClassifyFailure(const QString &answer, bool isBounce) {
    static const QRegularExpression reE(QStringLiteral("(?<![\\d.])([245])\\.(\\d{1,3})\\.(\\d{1,3})(?![\\d.])"));
    static const QRegularExpression reR(QStringLiteral("(?<![\\d.])([245]\\d\\d)(?![\\d.])"));
    // A domain that does not exist is a domain failure, though its wording
    // ("domain ... does not exist") also holds the address phrase.
    static const QRegularExpression reDomainGone(QStringLiteral(
        "\\bdomain(?: name)?(?:\\s+\\S+)?\\s+(?:does not|doesn't|did not) exist|\\bno such domain\\b"));
    const QString t = AsciiLower(answer);
    const auto me = reE.match(t);
    const QString e = me.hasMatch() ? me.captured(1) + QLatin1Char('.') + me.captured(2) + QLatin1Char('.') + me.captured(3) : QString();
    const auto mr = reR.match(t);
    const QString r = mr.hasMatch() ? mr.captured(1) : QString();

    if (r == QLatin1String("530") || r == QLatin1String("534") || r == QLatin1String("535") || e == QLatin1String("5.7.8") ||
        e == QLatin1String("5.7.9"))
        return TFailureKind::fkSendingSide;
    if (!e.isEmpty()) {
        static const QStringList address = {"5.1.1", "5.1.0", "5.1.3", "5.1.6", "5.1.10"};
        static const QStringList domain = {"5.1.2", "5.4.4", "4.4.4"};
        static const QStringList full = {"5.2.2", "4.2.2", "5.2.1", "4.2.1"};
        static const QStringList large = {"5.3.4", "5.2.3"};
        if (address.contains(e)) return TFailureKind::fkNoSuchAddress;
        if (domain.contains(e)) return TFailureKind::fkNoSuchDomain;
        if (full.contains(e)) return TFailureKind::fkMailboxFull;
        if (large.contains(e)) return TFailureKind::fkTooLarge;
        if (e.startsWith(QLatin1String("5.7.")) || e.startsWith(QLatin1String("4.7."))) return TFailureKind::fkRefused;
        if (e.startsWith(QLatin1String("4."))) return TFailureKind::fkTemporary;
    }
    if (reDomainGone.match(t).hasMatch()) return TFailureKind::fkNoSuchDomain;
    struct TGroup {
        TFailureKind Kind;
        QStringList Fragments;
    };
    static const QList<TGroup> groups = {
        {TFailureKind::fkNoSuchAddress,
         {"user unknown", "unknown user", "no such user", "does not exist", "recipient unknown", "unknown recipient",
          "no such mailbox", "invalid recipient", "mailbox not found"}},
        {TFailureKind::fkNoSuchDomain,
         {"domain not found", "domain name not found", "host not found", "no mx", "name or service not known", "nxdomain",
          "unrouteable", "unroutable"}},
        {TFailureKind::fkMailboxFull,
         {"mailbox full", "mailbox is full", "over quota", "quota exceeded", "insufficient storage", "mailbox disabled",
          "account disabled", "inactive"}},
        {TFailureKind::fkTooLarge, {"too large", "message size", "size limit"}},
        {TFailureKind::fkRefused, {"spam", "blocked", "blacklist", "blocklist", "denylist", "policy", "reputation", "dmarc", "spf", "dkim"}},
    };
    for (const TGroup &g : groups)
        for (const QString &f : g.Fragments)
            if (t.contains(f)) return g.Kind;
    if (r.startsWith(QLatin1Char('4'))) return TFailureKind::fkTemporary;
    for (const char *w : {"try again", "temporar", "deferred", "greylist", "graylist"})
        if (t.contains(QLatin1String(w))) return TFailureKind::fkTemporary;
    if (!e.isEmpty() || !r.isEmpty() || isBounce) return TFailureKind::fkOther;
    return TFailureKind::fkSendingSide;
}

QString ReportDomainOf(const QString &address) {
    const QString a = AsciiLower(address.trimmed());
    const int at = a.lastIndexOf(QLatin1Char('@'));
    if (at < 0) return QString();
    QString d = a.mid(at + 1);
    while (!d.isEmpty()) {
        const QChar c = d.back();
        if (c == QLatin1Char(' ') || c == QLatin1Char(',') || c == QLatin1Char('.') || c == QLatin1Char(';') || c == QLatin1Char('>'))
            d.chop(1);
        else
            break;
    }
    return d;
}

TReport BuildReport(TReportPeriod period, const QDateTime &now, const QList<TReportSend> &sends,
                    const QList<TReportEngagement> &engagements, const QList<TReportCampaignInfo> &infos) {
    TReport rep;
    rep.Period = period;
    rep.HasPrevious = ReportPeriodBounds(period, now, rep.FromDate, rep.TillDate, rep.PrevFrom, rep.PrevTill);
    rep.ChartKind = (period == TReportPeriod::rpDays30 || period == TReportPeriod::rpDays90) ? TReportChartKind::rcWeeks
                                                                                            : TReportChartKind::rcMonths;
    const TReportChartKind bucketKind = rep.ChartKind;
    const QDateTime from = rep.FromDate.isValid() ? QDateTime(rep.FromDate, QTime(0, 0)) : QDateTime();
    const QDateTime till(rep.TillDate, QTime(0, 0));
    const QDateTime prevFrom = rep.HasPrevious ? QDateTime(rep.PrevFrom, QTime(0, 0)) : QDateTime();
    const QDateTime prevTill = rep.HasPrevious ? QDateTime(rep.PrevTill, QTime(0, 0)) : QDateTime();

    QHash<int, TReportCampaignInfo> infoMap;
    QSet<int> tracked;
    QHash<QString, bool> engaged;
    auto personKey = [](int id, const QString &address) {
        return QString::number(id) + QChar(1) + AsciiLower(address.trimmed());
    };
    for (const TReportCampaignInfo &i : infos) {
        infoMap.insert(i.CampaignID, i);
        if (i.Tracked) tracked.insert(i.CampaignID);
    }
    for (const TReportEngagement &e : engagements) {
        tracked.insert(e.CampaignID);
        const QString key = personKey(e.CampaignID, e.Address);
        auto it = engaged.find(key);
        if (it == engaged.end()) engaged.insert(key, e.Clicked);
        else if (e.Clicked) *it = true;
    }

    QHash<QString, std::shared_ptr<TPerson>> people;
    QList<std::shared_ptr<TPerson>> order;
    for (const TReportSend &s : sends) {
        const QString key = personKey(s.CampaignID, s.Recipient);
        std::shared_ptr<TPerson> &slot = people[key];
        if (!slot) {
            slot = std::make_shared<TPerson>();
            slot->CampaignID = s.CampaignID;
            slot->Domain = ReportDomainOf(s.Recipient);
            slot->Key = key;
            order.append(slot);
        }
        TPerson &p = *slot;
        const bool inPeriod = (!from.isValid() || s.At >= from) && s.At < till;
        const bool inPrevious = rep.HasPrevious && s.At >= prevFrom && s.At < prevTill;
        bool tryRow = false;
        if (Is(s.Status, "Sent")) {
            tryRow = true;
            if (inPeriod) {
                ++p.SentIn;
                p.AddBucket(BucketKey(bucketKind, s.At.date()));
            }
            if (inPrevious) ++p.SentBefore;
        } else if (Is(s.Status, "Bounced")) {
            p.Bounced = true;
            p.BounceDetail = s.Detail;
        } else if (Is(s.Status, "Unsubscribed")) {
            p.Unsubscribed = true;
        } else if (Is(s.Status, "Complained")) {
            p.Complained = true;
        } else if (Is(s.Status, "Suppressed") || Is(s.Status, "Invalid")) {
            if (inPeriod) p.LeftOutIn = true;
            if (inPrevious) p.LeftOutBefore = true;
        } else {
            tryRow = true;
            if (s.Healed) p.Healed = true;
            if (inPeriod) {
                p.FailedIn = true;
                p.FailDetail = s.Detail;
            }
            if (inPrevious) p.FailedBefore = true;
        }
        if (inPeriod && tryRow) {
            if (!p.FirstTry.isValid() || p.FirstTry > s.At) p.FirstTry = s.At;
            if (!p.LastTry.isValid() || s.At > p.LastTry) p.LastTry = s.At;
        }
    }

    auto countPerson = [&](TReportCounts &c, const TPerson &p, int sent, bool failed, bool leftOut) {
        if (sent > 0) {
            c.Sent += sent;
            ++c.Reached;
            if (p.Bounced) {
                ++c.Bounced;
                return;
            }
            if (p.Unsubscribed) ++c.Unsubscribed;
            if (p.Complained) ++c.Complained;
            if (tracked.contains(p.CampaignID)) {
                ++c.TrackedAccepted;
                const auto it = engaged.constFind(p.Key);
                if (it != engaged.constEnd()) {
                    ++c.Opened;
                    if (*it) ++c.Clicked;
                }
            }
        } else if (failed && !p.Healed) {
            ++c.NotSent;
        } else if (leftOut) {
            ++c.LeftOut;
        }
    };

    QSet<int> campaignsIn, campaignsBefore;
    QHash<int, int> campaignIndex;
    QHash<QString, TReportCounts> domainCounts;
    QList<QString> domainOrder;
    struct TReasonAcc {
        int Bounced = 0;
        int NotSent = 0;
        QHash<QString, int> Answers;
    };
    QHash<int, TReasonAcc> reasons;
    QHash<qint64, TReportCounts> buckets;
    auto countReason = [&](TFailureKind kind, const QString &text, bool bounced) {
        TReasonAcc &acc = reasons[int(kind)];
        if (bounced) ++acc.Bounced;
        else ++acc.NotSent;
        if (!text.trimmed().isEmpty()) ++acc.Answers[text];
    };

    for (const auto &pp : order) {
        const TPerson &p = *pp;
        if (p.SentIn > 0 || p.FailedIn || p.LeftOutIn) {
            countPerson(rep.Totals, p, p.SentIn, p.FailedIn, p.LeftOutIn);
            if (p.SentIn > 0 || p.FailedIn) campaignsIn.insert(p.CampaignID);
            auto ci = campaignIndex.constFind(p.CampaignID);
            if (ci == campaignIndex.constEnd()) {
                TReportCampaign c;
                c.Info = infoMap.value(p.CampaignID);
                c.Info.CampaignID = p.CampaignID;
                c.Info.Tracked = tracked.contains(p.CampaignID);
                rep.Campaigns.append(c);
                ci = campaignIndex.insert(p.CampaignID, int(rep.Campaigns.size() - 1));
            }
            TReportCampaign &c = rep.Campaigns[*ci];
            countPerson(c.Counts, p, p.SentIn, p.FailedIn, p.LeftOutIn);
            if (p.FirstTry.isValid()) {
                if (!c.FirstTry.isValid() || p.FirstTry < c.FirstTry) c.FirstTry = p.FirstTry;
                if (!c.LastTry.isValid() || p.LastTry > c.LastTry) c.LastTry = p.LastTry;
            }
            if (!domainCounts.contains(p.Domain)) domainOrder.append(p.Domain);
            countPerson(domainCounts[p.Domain], p, p.SentIn, p.FailedIn, p.LeftOutIn);
            if (p.SentIn > 0 && p.Bounced)
                countReason(ClassifyFailure(p.BounceDetail, true), p.BounceDetail, true);
            else if (p.SentIn == 0 && p.FailedIn && !p.Healed)
                countReason(ClassifyFailure(p.FailDetail, false), p.FailDetail, false);
            for (qint64 b : p.Buckets) countPerson(buckets[b], p, 1, false, false);
        }
        if (rep.HasPrevious && (p.SentBefore > 0 || p.FailedBefore || p.LeftOutBefore)) {
            countPerson(rep.Previous, p, p.SentBefore, p.FailedBefore, p.LeftOutBefore);
            if (p.SentBefore > 0 || p.FailedBefore) campaignsBefore.insert(p.CampaignID);
        }
    }
    rep.Totals.Campaigns = int(campaignsIn.size());
    rep.Previous.Campaigns = int(campaignsBefore.size());

    // Campaigns: those that tried someone, newest first.
    QList<TReportCampaign> kept;
    for (TReportCampaign &c : rep.Campaigns)
        if (c.Counts.Tried() > 0) {
            c.Counts.Campaigns = 1;
            kept.append(c);
        }
    std::stable_sort(kept.begin(), kept.end(), [](const TReportCampaign &a, const TReportCampaign &b) {
        if (a.FirstTry != b.FirstTry) return a.FirstTry > b.FirstTry;
        return CompareNoCase(a.Info.Name, b.Info.Name) < 0;
    });
    rep.Campaigns = kept;

    // Domains: by tries, the eleventh row on gathered into one.
    for (const QString &d : domainOrder) {
        const TReportCounts &c = domainCounts[d];
        if (c.Tried() >= 1) rep.Domains.append({d, c});
    }
    std::stable_sort(rep.Domains.begin(), rep.Domains.end(), [](const TReportDomain &a, const TReportDomain &b) {
        if (a.Counts.Tried() != b.Counts.Tried()) return a.Counts.Tried() > b.Counts.Tried();
        return CompareNoCase(a.Domain, b.Domain) < 0;
    });
    if (rep.Domains.size() > 10) {
        TReportDomain rest;
        for (int i = 10; i < rep.Domains.size(); ++i) rest.Counts.Add(rep.Domains[i].Counts);
        rep.Domains.resize(10);
        rep.Domains.append(rest);
    }

    // Reasons.
    for (int k = int(TFailureKind::fkNoSuchAddress); k <= int(TFailureKind::fkOther); ++k) {
        const auto it = reasons.constFind(k);
        if (it == reasons.constEnd() || it->Bounced + it->NotSent <= 0) continue;
        TReportReason r;
        r.Kind = TFailureKind(k);
        r.Bounced = it->Bounced;
        r.NotSent = it->NotSent;
        int best = -1;
        for (auto a = it->Answers.constBegin(); a != it->Answers.constEnd(); ++a)
            if (a.value() > best || (a.value() == best && a.key() < r.Example)) {
                best = a.value();
                r.Example = a.key();
            }
        rep.Reasons.append(r);
    }
    std::stable_sort(rep.Reasons.begin(), rep.Reasons.end(), [](const TReportReason &a, const TReportReason &b) {
        const int ta = a.Bounced + a.NotSent, tb = b.Bounced + b.NotSent;
        if (ta != tb) return ta > tb;
        return int(a.Kind) < int(b.Kind);
    });

    // Chart.
    if (rep.Campaigns.size() <= 15) {
        rep.ChartKind = TReportChartKind::rcCampaigns;
        for (int i = int(rep.Campaigns.size()) - 1; i >= 0; --i) rep.Chart.append({rep.Campaigns[i].Info.Name, rep.Campaigns[i].Counts});
    } else {
        QDate start = rep.FromDate;
        if (!start.isValid())
            for (const TReportCampaign &c : rep.Campaigns)
                if (c.FirstTry.isValid() && (!start.isValid() || c.FirstTry.date() < start)) start = c.FirstTry.date();
        const QDate end = rep.TillDate.addDays(-1);
        const QLocale loc;
        QDate cursor = rep.ChartKind == TReportChartKind::rcWeeks ? MondayOf(start) : QDate(start.year(), start.month(), 1);
        while (cursor <= end && rep.Chart.size() < 400) {
            TReportPoint pt;
            if (rep.ChartKind == TReportChartKind::rcWeeks)
                pt.Caption = loc.toString(cursor, QLocale::ShortFormat);
            else
                pt.Caption = loc.monthName(cursor.month(), QLocale::ShortFormat) + QLatin1Char(' ') + QString::number(cursor.year());
            pt.Counts = buckets.value(BucketKey(rep.ChartKind, cursor));
            rep.Chart.append(pt);
            cursor = rep.ChartKind == TReportChartKind::rcWeeks ? cursor.addDays(7) : cursor.addMonths(1);
        }
    }
    return rep;
}

} // namespace qvnt
