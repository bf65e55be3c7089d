/*
 * Folds send-log rows into one record per campaign and address, then counts those records into the
 * report's totals, tables, reasons and chart. Counting waits for Finish, because one row cannot
 * tell whether a person ends up bounced, unsubscribed or not sent. Engagements may reach the
 * builder before the rows, through the constructor, or after them; both routes meet through the
 * same person key. BuildReport feeds the builder from lists and BuildPeriodReport from the
 * database, and both end in Finish, which moves the result out and so must come last.
 */
#include "deliverability/Reports.h"

#include "platform/Ascii.h"
#include "store/KeySet.h"
#include "store/Lang.h"

#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>

#include <QVarLengthArray>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

namespace qvnt {

namespace {

bool Is(QStringView status, const char *word) { return status.compare(QLatin1String(word), Qt::CaseInsensitive) == 0; }

QDate AddMonthsClamped(const QDate &d, int months) { return d.addMonths(months); } // QDate clamps to the month's end

// dayOfWeek runs from 1 for Monday to 7 for Sunday, so a Sunday goes back six days and a Monday
// stays.
QDate MondayOf(const QDate &d) { return d.addDays(1 - d.dayOfWeek()); }

// One person (campaign and address) of the rows read so far.
struct TPerson {
    int CampaignID = 0;
    int Domain = 0;   // index into the builder's domains
    int Engaged = -1; // index into the engagements, -1 when none
    // Rows with status Sent in the period; SentBefore holds the same count for the period before.
    int SentIn = 0;
    int SentBefore = 0;
    int BounceDetail = -1; // indexes into the builder's detail texts
    int FailDetail = -1;
    // Earliest and latest send or failure within the period; kNoStamp until there is one.
    TStampSeconds FirstTry = kNoStamp;
    TStampSeconds LastTry = kNoStamp;
    int Bucket = 0; // the first chart bucket of a send in the period; the rest in MoreBuckets
    bool HasBucket = false;
    bool FailedIn = false;
    bool FailedBefore = false;
    bool LeftOutIn = false;
    bool LeftOutBefore = false;
    // Set by a failure row of whatever date that carries the healed flag; it keeps the person out
    // of NotSent.
    bool Healed = false;
    // This flag and the two after it ignore the row's date, so a bounce logged after the period
    // still counts against a send inside it.
    bool Bounced = false;
    bool Unsubscribed = false;
    bool Complained = false;
};

// Weeks are keyed by the Julian day of their Monday, months by a running number: March 2024 gives
// 2024 * 12 + 3 - 1 = 24290. Keys of the two kinds must not be mixed, so Add and Finish both pass
// the report's ChartKind.
int BucketKey(TReportChartKind kind, const QDate &d) {
    if (kind == TReportChartKind::rcWeeks) return int(MondayOf(d).toJulianDay());
    return d.year() * 12 + d.month() - 1;
}

// A null date becomes kNoStamp, which Add reads as "no lower bound" for the start of the period.
TStampSeconds DayStart(const QDate &d) { return d.isValid() ? StampSeconds(d) : kNoStamp; }

// The report's key of a person: campaign, a separator, and the address
// trimmed and lower-cased, written into `key` (kept between rows).
QStringView PersonKey(QVarLengthArray<QChar, 128> &key, int campaignId, QStringView address) {
    // The returned view points into `key`, so it holds only until the next call with the same
    // buffer.
    key.clear();
    for (const QChar c : QString::number(campaignId)) key.append(c);
    // The separator keeps campaign 1 with address "2x" apart from campaign 12 with address "x".
    key.append(QChar(1));
    // Only A to Z are folded; other letters keep their case. Engagements and rows must both come
    // through here, or the same person would get two keys.
    for (const QChar c : address.trimmed())
        key.append(c.unicode() >= u'A' && c.unicode() <= u'Z' ? QChar(c.unicode() + 32) : c);
    return QStringView(key.data(), key.size());
}

// ReportDomainOf of an address already trimmed and lower-cased.
QStringView DomainOfKeyAddress(QStringView a) {
    // The last "@" counts, since a quoted local part may hold one too. Without an "@" the domain
    // is empty.
    const qsizetype at = a.lastIndexOf(QLatin1Char('@'));
    if (at < 0) return {};
    QStringView d = a.mid(at + 1);
    while (!d.isEmpty()) {
        const QChar c = d.back();
        // Strips what address lists and display forms leave behind: "example.com>," becomes
        // "example.com".
        if (c == QLatin1Char(' ') || c == QLatin1Char(',') || c == QLatin1Char('.') || c == QLatin1Char(';') || c == QLatin1Char('>'))
            d.chop(1);
        else
            break;
    }
    return d;
}

int CompareNoCase(const QString &a, const QString &b) { return QString::compare(a, b, Qt::CaseInsensitive); }

} // namespace

// 100.0 turns the product into a double before the division, so 1 of 8 gives 12.5.
double RatePercent(int a, int b) { return b > 0 ? a * 100.0 / b : -1.0; }

// Sums the raw counts, so rates taken from the sum are weighted by size. A field added to
// TReportCounts needs a line here too, or the row of gathered domains loses it.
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

// Returns whether there is a period to compare with. Both ranges include their first day and
// exclude their end day. For all time only tillDate is set and the other dates stay null.
bool ReportPeriodBounds(TReportPeriod period, const QDateTime &now, QDate &fromDate, QDate &tillDate, QDate &prevFrom,
                        QDate &prevTill) {
    const QDate d = now.date();
    tillDate = d.addDays(1);
    fromDate = prevFrom = prevTill = QDate();
    switch (period) {
    case TReportPeriod::rpDays30:
        // Thirty days counting today: on 30 June the period is 1 June up to 1 July, and the one
        // before is 2 May up to 1 June.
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
        // The current month and the eleven before it: on 15 June 2024 the period starts on 1 July
        // 2023, and the one before on 1 July 2022.
        fromDate = QDate(d.year(), d.month(), 1).addMonths(-11);
        prevFrom = AddMonthsClamped(fromDate, -12);
        prevTill = fromDate;
        return true;
    case TReportPeriod::rpThisYear:
        fromDate = QDate(d.year(), 1, 1);
        prevFrom = AddMonthsClamped(fromDate, -12);
        // Compares with the same stretch of last year, not the whole of it: on 15 March 2024 the
        // earlier range is 1 January 2023 up to 16 March 2023.
        prevTill = AddMonthsClamped(tillDate, -12);
        return true;
    default:
        return false;
    }
}

QDateTime ReportDataSince(TReportPeriod period, const QDateTime &now) {
    QDate from, till, pf, pt;
    const bool prev = ReportPeriodBounds(period, now, from, till, pf, pt);
    // The previous period starts before the current one, so its start covers both. For all time
    // both dates are null, and so is the result.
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

// The first match wins, going from the most precise sign to the vaguest: login codes, the dotted
// status code, the wording, then the hints of a temporary failure. "550 5.1.1 user unknown" is
// settled by 5.1.1 before its words are looked at.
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

    // Login failures concern the sending account, not the recipient. This must come before the
    // "5.7." prefix below, which would file 5.7.8 under fkRefused.
    if (r == QLatin1String("530") || r == QLatin1String("534") || r == QLatin1String("535") || e == QLatin1String("5.7.8") ||
        e == QLatin1String("5.7.9"))
        return TFailureKind::fkSendingSide;
    if (!e.isEmpty()) {
        // The exact codes go before the prefixes: 4.2.2 is a full mailbox, although it also starts
        // with "4.". A code that matches nothing here, such as 5.5.0, falls through to the
        // wording.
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
    // The order of the groups decides when an answer holds fragments of several. Fragments must be
    // in lower case, because they are looked for in the lower-cased answer.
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
    // Comes after the wording, so "452 mailbox full" is reported as a full mailbox and not as a
    // temporary failure.
    if (r.startsWith(QLatin1Char('4'))) return TFailureKind::fkTemporary;
    for (const char *w : {"try again", "temporar", "deferred", "greylist", "graylist"})
        if (t.contains(QLatin1String(w))) return TFailureKind::fkTemporary;
    // A code or a bounce means that a mail server gave an answer, so the kind is merely unknown. A
    // plain failure without either is put on the sending side, an empty text included.
    if (!e.isEmpty() || !r.isEmpty() || isBounce) return TFailureKind::fkOther;
    return TFailureKind::fkSendingSide;
}

QString ReportDomainOf(const QString &address) { return DomainOfKeyAddress(AsciiLower(address.trimmed())).toString(); }

struct TReportBuilder::TImpl {
    TReport Rep;
    TStampSeconds From = kNoStamp, Till = kNoStamp, PrevFrom = kNoStamp, PrevTill = kNoStamp;
    QHash<int, TReportCampaignInfo> InfoMap;
    // Campaigns marked as tracked, and also those with at least one engagement. Opens and clicks
    // are counted for these alone.
    QSet<int> Tracked;
    TKeySet EngagedKeys;
    // Element i belongs to key i of EngagedKeys, so both must grow together.
    std::vector<bool> Clicked; // per engagement key
    TKeySet PersonKeys;
    // A deque grows at the end without moving the records it already holds.
    std::deque<TPerson> People; // in the order of their first row, person i under key i
    TKeySet DomainKeys;
    QStringList Domains; // domain i under key i
    // One slot for each person's bounce text and one for the failure text, reached through the
    // indexes in TPerson.
    QStringList Details;
    QHash<qsizetype, QList<int>> MoreBuckets; // a person's chart buckets after the first
    // Shared by Add and KeyOf; building a new key overwrites the view of the one before.
    QVarLengthArray<QChar, 128> Key;

    QStringView KeyOf(const TReportEngagement &e) { return PersonKey(Key, e.CampaignID, e.Address); }

    // The engagement's index among the distinct engaged people.
    int AddEngagement(const TReportEngagement &e) {
        // An open or click shows that the campaign is tracked, even if its info does not say so.
        Tracked.insert(e.CampaignID);
        const QStringView key = KeyOf(e);
        qsizetype at = EngagedKeys.IndexOf(key);
        if (at < 0) {
            at = EngagedKeys.Size();
            EngagedKeys.Insert(key);
            Clicked.push_back(e.Clicked);
        } else if (e.Clicked) {
            // Repeated engagements merge into one entry; a click sticks, and a later open without
            // a click does not clear it.
            Clicked[size_t(at)] = true;
        }
        return int(at);
    }

    // Reuses the person's slot, so the text of the last row added wins and Details does not grow
    // with repeated rows. The caller must store the returned index.
    int SetDetail(int index, QStringView text) {
        if (index < 0) {
            Details.append(text.toString());
            return int(Details.size() - 1);
        }
        Details[index] = text.toString();
        return index;
    }
};

TReportBuilder::TReportBuilder(TReportPeriod period, const QDateTime &now, const QList<TReportEngagement> &engagements,
                               const QList<TReportCampaignInfo> &infos)
    : F(std::make_unique<TImpl>()) {
    TReport &rep = F->Rep;
    rep.Period = period;
    rep.HasPrevious = ReportPeriodBounds(period, now, rep.FromDate, rep.TillDate, rep.PrevFrom, rep.PrevTill);
    // Provisional: Add needs it for the bucket keys, but Finish switches to one point per campaign
    // when there are few of them.
    rep.ChartKind = (period == TReportPeriod::rpDays30 || period == TReportPeriod::rpDays90) ? TReportChartKind::rcWeeks
                                                                                            : TReportChartKind::rcMonths;
    F->From = DayStart(rep.FromDate);
    F->Till = DayStart(rep.TillDate);
    if (rep.HasPrevious) {
        F->PrevFrom = DayStart(rep.PrevFrom);
        F->PrevTill = DayStart(rep.PrevTill);
    }
    for (const TReportCampaignInfo &i : infos) {
        F->InfoMap.insert(i.CampaignID, i);
        if (i.Tracked) F->Tracked.insert(i.CampaignID);
    }
    // Loaded before the first row, so that Add can link each new person to an engagement by key.
    for (const TReportEngagement &e : engagements) F->AddEngagement(e);
}

void TReportBuilder::AddEngagement(const TReportEngagement &e) {
    TImpl &f = *F;
    const int at = f.AddEngagement(e);
    const qsizetype person = f.PersonKeys.IndexOf(f.KeyOf(e));
    // People added earlier could not find this engagement, so the link is made here. An engagement
    // without a person stays stored, and Add would link it if the person came later.
    if (person >= 0) f.People[size_t(person)].Engaged = at;
}

// Defined here because destroying the unique_ptr needs the complete TImpl.
TReportBuilder::~TReportBuilder() = default;

// Finds or creates the row's person and records what the status says. Statuses are compared
// without regard to case, and nothing is counted into the report yet.
void TReportBuilder::Add(const TReportSendRow &s) {
    TImpl &f = *F;
    const QStringView key = PersonKey(f.Key, s.CampaignID, s.Recipient);
    qsizetype index = f.PersonKeys.IndexOf(key);
    if (index < 0) {
        // The next free key index is also the new person's position in People, so both must be
        // extended together.
        index = f.PersonKeys.Size();
        f.PersonKeys.Insert(key);
        TPerson p;
        p.CampaignID = s.CampaignID;
        // The address is the part of the key after the separator, already trimmed and lower-cased
        // as DomainOfKeyAddress expects.
        const QStringView domain = DomainOfKeyAddress(key.mid(key.indexOf(QChar(1)) + 1));
        p.Domain = int(f.DomainKeys.IndexOf(domain));
        if (p.Domain < 0) {
            p.Domain = int(f.DomainKeys.Size());
            f.DomainKeys.Insert(domain);
            f.Domains.append(domain.toString());
        }
        p.Engaged = int(f.EngagedKeys.IndexOf(key));
        f.People.push_back(p);
    }
    TPerson &p = f.People[size_t(index)];
    // The end is exclusive: a send at midnight of TillDate belongs to the next day and is left
    // out.
    const bool inPeriod = (f.From == kNoStamp || s.At >= f.From) && s.At < f.Till;
    const bool inPrevious = f.Rep.HasPrevious && s.At >= f.PrevFrom && s.At < f.PrevTill;
    bool tryRow = false;
    if (Is(s.Status, "Sent")) {
        tryRow = true;
        if (inPeriod) {
            ++p.SentIn;
            const int bucket = BucketKey(f.Rep.ChartKind, StampDate(s.At));
            if (!p.HasBucket) {
                p.Bucket = bucket;
                p.HasBucket = true;
            } else if (p.Bucket != bucket) {
                // Few people are sent to in a second week or month, so further buckets live
                // outside TPerson. The check for duplicates keeps a person from counting twice in
                // one bucket.
                QList<int> &more = f.MoreBuckets[index];
                if (!more.contains(bucket)) more.append(bucket);
            }
        }
        if (inPrevious) ++p.SentBefore;
    } else if (Is(s.Status, "Bounced")) {
        p.Bounced = true;
        p.BounceDetail = f.SetDetail(p.BounceDetail, s.Detail);
    } else if (Is(s.Status, "Unsubscribed")) {
        p.Unsubscribed = true;
    } else if (Is(s.Status, "Complained")) {
        p.Complained = true;
    } else if (Is(s.Status, "Suppressed") || Is(s.Status, "Invalid")) {
        // A suppressed or invalid address was not tried, so tryRow stays false and the campaign's
        // first and last try do not move.
        if (inPeriod) p.LeftOutIn = true;
        if (inPrevious) p.LeftOutBefore = true;
    } else {
        // Any status not named above counts as a failed try, unknown ones included.
        tryRow = true;
        if (s.Healed) p.Healed = true;
        if (inPeriod) {
            p.FailedIn = true;
            p.FailDetail = f.SetDetail(p.FailDetail, s.Detail);
        }
        if (inPrevious) p.FailedBefore = true;
    }
    if (inPeriod && tryRow) {
        // Takes the minimum and maximum, so these times do not depend on the order of the rows.
        if (p.FirstTry == kNoStamp || p.FirstTry > s.At) p.FirstTry = s.At;
        if (p.LastTry == kNoStamp || s.At > p.LastTry) p.LastTry = s.At;
    }
}

TReport BuildReport(TReportPeriod period, const QDateTime &now, const QList<TReportSend> &sends,
                    const QList<TReportEngagement> &engagements, const QList<TReportCampaignInfo> &infos) {
    TReportBuilder builder(period, now, engagements, infos);
    for (const TReportSend &s : sends) {
        // An invalid time becomes kNoStamp instead of being converted.
        const TStampSeconds at = s.At.isValid() ? StampSeconds(s.At.date(), s.At.time()) : kNoStamp;
        builder.Add({s.CampaignID, s.Recipient, s.Status, s.Detail, at, s.Healed});
    }
    return builder.Finish();
}

TReport BuildPeriodReport(TReportPeriod period, const QDateTime &now) {
    const QDateTime since = ReportDataSince(period, now);
    // Starts without engagements; they follow once the rows have shown which campaigns matter.
    TReportBuilder builder(period, now, {}, GetReportCampaignInfos());
    // The campaigns with rows in the pass are the ones whose engagements
    // count; asking the database which campaigns have rows since a moment
    // costs a lookup of every row in the period.
    QSet<int> campaigns;
    ForEachReportSend(since, [&](const TReportSendRow &row) {
        campaigns.insert(row.CampaignID);
        builder.Add(row);
    });
    // Engagements of campaigns without rows would count for nobody.
    QList<int> ids(campaigns.begin(), campaigns.end());
    // The order of a QSet is arbitrary; sorting gives the query the ids in a fixed order.
    std::sort(ids.begin(), ids.end());
    // Must follow the rows, since the builder attaches each engagement to a person already added.
    ForEachReportEngagement(ids, [&](const TReportEngagement &e) { builder.AddEngagement(e); });
    return builder.Finish();
}

TReport TReportBuilder::Finish() {
    TImpl &f = *F;
    // Moves the report out of the builder, which is why Finish cannot be called twice.
    TReport rep = std::move(f.Rep);
    const QSet<int> &tracked = f.Tracked;
    // Puts a person under at most one of reached, not sent and left out, in that order. Someone
    // with one failure and two sends adds 2 to Sent, 1 to Reached and nothing to NotSent.
    auto countPerson = [&](TReportCounts &c, const TPerson &p, int sent, bool failed, bool leftOut) {
        if (sent > 0) {
            c.Sent += sent;
            ++c.Reached;
            if (p.Bounced) {
                ++c.Bounced;
                // A bounced person counts as reached but not as accepted, so opens, clicks,
                // unsubscribes and complaints are skipped to keep those rates within the accepted
                // people.
                return;
            }
            if (p.Unsubscribed) ++c.Unsubscribed;
            if (p.Complained) ++c.Complained;
            if (tracked.contains(p.CampaignID)) {
                ++c.TrackedAccepted;
                if (p.Engaged >= 0) {
                    ++c.Opened;
                    if (f.Clicked[size_t(p.Engaged)]) ++c.Clicked;
                }
            }
        } else if (failed && !p.Healed) {
            // A healed failure without a send does not get here; it counts as left out if that
            // applies, otherwise not at all.
            ++c.NotSent;
        } else if (leftOut) {
            ++c.LeftOut;
        }
    };

    QSet<int> campaignsIn, campaignsBefore;
    QHash<int, int> campaignIndex;
    // Runs parallel to rep.Campaigns while people are walked, so neither may be reordered before
    // the times are copied over.
    std::vector<std::pair<TStampSeconds, TStampSeconds>> campaignTries; // per campaign element
    std::vector<TReportCounts> domainCounts(size_t(f.Domains.size()));
    std::vector<bool> domainCounted(size_t(f.Domains.size()));
    QList<int> domainOrder;
    struct TReasonAcc {
        int Bounced = 0;
        int NotSent = 0;
        QHash<QString, int> Answers;
    };
    QHash<int, TReasonAcc> reasons;
    QHash<int, TReportCounts> buckets;
    auto countReason = [&](TFailureKind kind, const QString &text, bool bounced) {
        TReasonAcc &acc = reasons[int(kind)];
        if (bounced) ++acc.Bounced;
        else ++acc.NotSent;
        // A blank answer still counts towards its reason but cannot become the example.
        if (!text.trimmed().isEmpty()) ++acc.Answers[text];
    };

    static const QString noText;
    // Returns a reference, so the empty text for index -1 has to be static.
    auto detail = [&f](int index) -> const QString & { return index < 0 ? noText : f.Details[index]; };
    for (size_t i = 0; i < f.People.size(); ++i) {
        const TPerson &p = f.People[i];
        if (p.SentIn > 0 || p.FailedIn || p.LeftOutIn) {
            countPerson(rep.Totals, p, p.SentIn, p.FailedIn, p.LeftOutIn);
            // Campaigns whose people were all left out do not add to the campaign total.
            if (p.SentIn > 0 || p.FailedIn) campaignsIn.insert(p.CampaignID);
            auto ci = campaignIndex.constFind(p.CampaignID);
            if (ci == campaignIndex.constEnd()) {
                TReportCampaign c;
                c.Info = f.InfoMap.value(p.CampaignID);
                // A campaign without an info entry gets a default one, so the id and the tracked
                // flag are set by hand.
                c.Info.CampaignID = p.CampaignID;
                c.Info.Tracked = tracked.contains(p.CampaignID);
                rep.Campaigns.append(c);
                campaignTries.emplace_back(kNoStamp, kNoStamp);
                ci = campaignIndex.insert(p.CampaignID, int(rep.Campaigns.size() - 1));
            }
            // Taken after the append above, which may move the list's elements.
            TReportCampaign &c = rep.Campaigns[*ci];
            countPerson(c.Counts, p, p.SentIn, p.FailedIn, p.LeftOutIn);
            if (p.FirstTry != kNoStamp) {
                auto &[first, last] = campaignTries[size_t(*ci)];
                if (first == kNoStamp || p.FirstTry < first) first = p.FirstTry;
                if (last == kNoStamp || p.LastTry > last) last = p.LastTry;
            }
            if (!domainCounted[size_t(p.Domain)]) {
                domainCounted[size_t(p.Domain)] = true;
                domainOrder.append(p.Domain);
            }
            countPerson(domainCounts[size_t(p.Domain)], p, p.SentIn, p.FailedIn, p.LeftOutIn);
            // These two conditions mirror the bounced and not-sent branches of countPerson, so the
            // reasons add up to Totals.Bounced + Totals.NotSent. Change them together.
            if (p.SentIn > 0 && p.Bounced)
                countReason(ClassifyFailure(detail(p.BounceDetail), true), detail(p.BounceDetail), true);
            else if (p.SentIn == 0 && p.FailedIn && !p.Healed)
                countReason(ClassifyFailure(detail(p.FailDetail), false), detail(p.FailDetail), false);
            if (p.HasBucket) {
                // Passes 1 as the number of sends, so each bucket counts people and not messages.
                // Someone sent to in two weeks appears in both, and the points can add up to more
                // than Totals.Reached.
                countPerson(buckets[p.Bucket], p, 1, false, false);
                const auto more = f.MoreBuckets.constFind(qsizetype(i));
                if (more != f.MoreBuckets.constEnd())
                    for (int b : *more) countPerson(buckets[b], p, 1, false, false);
            }
        }
        if (rep.HasPrevious && (p.SentBefore > 0 || p.FailedBefore || p.LeftOutBefore)) {
            countPerson(rep.Previous, p, p.SentBefore, p.FailedBefore, p.LeftOutBefore);
            if (p.SentBefore > 0 || p.FailedBefore) campaignsBefore.insert(p.CampaignID);
        }
    }
    rep.Totals.Campaigns = int(campaignsIn.size());
    rep.Previous.Campaigns = int(campaignsBefore.size());
    for (qsizetype i = 0; i < rep.Campaigns.size(); ++i) {
        // Has to run before the filtering and sorting below, while the indexes still match.
        rep.Campaigns[i].FirstTry = StampDateTime(campaignTries[size_t(i)].first);
        rep.Campaigns[i].LastTry = StampDateTime(campaignTries[size_t(i)].second);
    }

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
    for (const int d : domainOrder) {
        const TReportCounts &c = domainCounts[size_t(d)];
        // Drops domains where nobody was tried, for example because all were left out.
        if (c.Tried() >= 1) rep.Domains.append({f.Domains[d], c});
    }
    std::stable_sort(rep.Domains.begin(), rep.Domains.end(), [](const TReportDomain &a, const TReportDomain &b) {
        if (a.Counts.Tried() != b.Counts.Tried()) return a.Counts.Tried() > b.Counts.Tried();
        return CompareNoCase(a.Domain, b.Domain) < 0;
    });
    if (rep.Domains.size() > 10) {
        TReportDomain rest;
        // With 12 domains, the 11th and 12th are summed into one row whose name stays empty.
        for (int i = 10; i < rep.Domains.size(); ++i) rest.Counts.Add(rep.Domains[i].Counts);
        rep.Domains.resize(10);
        rep.Domains.append(rest);
    }

    // Reasons.
    for (int k = int(TFailureKind::fkNoSuchAddress); k <= int(TFailureKind::fkOther); ++k) {
        // The loop relies on fkNoSuchAddress being the first and fkOther the last kind; a new kind
        // must go between them to be reported.
        const auto it = reasons.constFind(k);
        if (it == reasons.constEnd() || it->Bounced + it->NotSent <= 0) continue;
        TReportReason r;
        r.Kind = TFailureKind(k);
        r.Bounced = it->Bounced;
        r.NotSent = it->NotSent;
        int best = -1;
        // Picks the most frequent answer and, on a tie, the one that sorts first, so the example
        // does not depend on the hash order.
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
        // Up to 15 campaigns get one point each. The list is newest first, so it is walked
        // backwards to run the chart from old to new.
        rep.ChartKind = TReportChartKind::rcCampaigns;
        for (int i = int(rep.Campaigns.size()) - 1; i >= 0; --i) rep.Chart.append({rep.Campaigns[i].Info.Name, rep.Campaigns[i].Counts});
    } else {
        QDate start = rep.FromDate;
        // All time has no start date, so the chart begins at the earliest first try among the
        // campaigns.
        if (!start.isValid())
            for (const TReportCampaign &c : rep.Campaigns)
                if (c.FirstTry.isValid() && (!start.isValid() || c.FirstTry.date() < start)) start = c.FirstTry.date();
        // TillDate is exclusive, so the last charted day is the one before it.
        const QDate end = rep.TillDate.addDays(-1);
        const QLocale loc;
        // Moved back to the start of its week or month so that the steps match the bucket keys.
        // The first point may thus begin before FromDate, but it holds only sends from within the
        // period.
        QDate cursor = rep.ChartKind == TReportChartKind::rcWeeks ? MondayOf(start) : QDate(start.year(), start.month(), 1);
        // The limit bounds the chart: 400 monthly points cover 33 years and 4 months.
        while (cursor <= end && rep.Chart.size() < 400) {
            TReportPoint pt;
            if (rep.ChartKind == TReportChartKind::rcWeeks)
                pt.Caption = loc.toString(cursor, QLocale::ShortFormat);
            else
                pt.Caption = loc.monthName(cursor.month(), QLocale::ShortFormat) + QLatin1Char(' ') + QString::number(cursor.year());
            // A week or month without sends gives zero counts, so it shows as an empty point
            // instead of being skipped.
            pt.Counts = buckets.value(BucketKey(rep.ChartKind, cursor));
            rep.Chart.append(pt);
            cursor = rep.ChartKind == TReportChartKind::rcWeeks ? cursor.addDays(7) : cursor.addMonths(1);
        }
    }
    return rep;
}

} // namespace qvnt
