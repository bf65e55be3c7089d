#pragma once
// The report engine: the send history of a period turned into one TReport
// (totals against the period before, per campaign, per receiving domain, per
// failure reason, one chart series). Works in memory on rows read before.
#include "store/ReportQueries.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>

namespace qvnt {

enum class TReportPeriod { rpDays30, rpDays90, rpMonths12, rpThisYear, rpAllTime };
enum class TReportChartKind { rcCampaigns, rcWeeks, rcMonths };
enum class TFailureKind { fkNoSuchAddress, fkNoSuchDomain, fkMailboxFull, fkRefused, fkTooLarge, fkTemporary, fkSendingSide, fkOther };

// A over B in percent; -1 when B is 0 or less (no base).
double RatePercent(int a, int b);

// A person is one campaign and one address.
struct TReportCounts {
    int Campaigns = 0;
    int Sent = 0;
    int Reached = 0;
    int NotSent = 0;
    int Bounced = 0;
    int LeftOut = 0;
    int Unsubscribed = 0;
    int Complained = 0;
    int TrackedAccepted = 0;
    int Opened = 0;
    int Clicked = 0;

    int Accepted() const { return Reached - Bounced > 0 ? Reached - Bounced : 0; }
    int Tried() const { return Reached + NotSent; }
    double AcceptedRate() const { return RatePercent(Accepted(), Tried()); }
    double BounceRate() const { return RatePercent(Bounced, Reached); }
    double OpenRate() const { return RatePercent(Opened, TrackedAccepted); }
    double ClickRate() const { return RatePercent(Clicked, TrackedAccepted); }
    double UnsubscribeRate() const { return RatePercent(Unsubscribed, Accepted()); }
    double ComplaintRate() const { return RatePercent(Complained, Accepted()); }
    void Add(const TReportCounts &other);
};

struct TReportCampaign {
    TReportCampaignInfo Info;
    QDateTime FirstTry; // null when none
    QDateTime LastTry;
    TReportCounts Counts;
};

struct TReportDomain {
    QString Domain; // empty: no "@", or the row gathering the remaining domains
    TReportCounts Counts;
};

struct TReportReason {
    TFailureKind Kind = TFailureKind::fkOther;
    int Bounced = 0;
    int NotSent = 0;
    QString Example;
};

struct TReportPoint {
    QString Caption;
    TReportCounts Counts;
};

struct TReport {
    TReportPeriod Period = TReportPeriod::rpDays30;
    QDate FromDate; // null for all time; the period is FromDate <= t < TillDate
    QDate TillDate;
    bool HasPrevious = false;
    QDate PrevFrom;
    QDate PrevTill;
    TReportCounts Totals;
    TReportCounts Previous;
    QList<TReportCampaign> Campaigns;
    QList<TReportDomain> Domains;
    QList<TReportReason> Reasons;
    TReportChartKind ChartKind = TReportChartKind::rcCampaigns;
    QList<TReportPoint> Chart;
    QList<TReportList> Lists; // filled by the caller
};

TReport BuildReport(TReportPeriod period, const QDateTime &now, const QList<TReportSend> &sends,
                    const QList<TReportEngagement> &engagements, const QList<TReportCampaignInfo> &infos);

// BuildReport fed one send-log row at a time, in log order, while the rows
// are read: what it keeps grows with the people of the period (a few dozen
// bytes each), never with the rows.
class TReportBuilder {
public:
    TReportBuilder(TReportPeriod period, const QDateTime &now, const QList<TReportEngagement> &engagements,
                   const QList<TReportCampaignInfo> &infos);
    ~TReportBuilder();
    TReportBuilder(const TReportBuilder &) = delete;
    TReportBuilder &operator=(const TReportBuilder &) = delete;

    void Add(const TReportSendRow &row);
    // An engagement known only after the rows (none may have been given to
    // the constructor): it counts for the people already added.
    void AddEngagement(const TReportEngagement &engagement);
    // Call once, after the last row.
    TReport Finish();

private:
    struct TImpl;
    std::unique_ptr<TImpl> F;
};

// The report of a period from the database, its send-log rows streamed into
// the builder as they are read.
TReport BuildPeriodReport(TReportPeriod period, const QDateTime &now);
// The earliest time whose rows the report needs; null for everything.
QDateTime ReportDataSince(TReportPeriod period, const QDateTime &now);
QString ReportPeriodCaption(TReportPeriod period);
bool ReportPeriodBounds(TReportPeriod period, const QDateTime &now, QDate &fromDate, QDate &tillDate, QDate &prevFrom,
                        QDate &prevTill);
TFailureKind ClassifyFailure(const QString &answer, bool isBounce);
QString FailureKindCaption(TFailureKind kind);
QString ReportDomainOf(const QString &address);

} // namespace qvnt
