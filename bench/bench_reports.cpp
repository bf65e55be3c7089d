// A period report over a send log of 1,000,000 rows in 50 campaigns: reading
// the rows, engagements and campaign descriptions, and building the report.
// Compared with the sqlite3 program running the same aggregate questions of
// the same file in the same run ("ours_to_cli" is our time over its time).
// Peak memory is the high-water mark during the work less what was in use.
#include "deliverability/Reports.h"
#include "store/DbTurn.h"
#include "store/ReportQueries.h"
#include "support/TestData.h"

#include "BenchUtil.h"

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <memory>

using namespace qvnt;

namespace {

constexpr int kRows = 1000000;
constexpr int kCampaigns = 50;

using bench::ResetPeak;
using bench::RssMb;

struct TLog {
    std::unique_ptr<test::TTestData> Data;
    QString Db;
    QDateTime Now;
};

// 50 campaigns over the last 90 days, 20,000 people each: mostly Sent, with
// failures (some healed later), bounces, unsubscribes, complaints, left-out
// rows, and opens and clicks for the tracked half.
TLog &Log1M() {
    static TLog log = [] {
        TLog l;
        l.Data = std::make_unique<test::TTestData>();
        l.Db = l.Data->OpenDatabase();
        l.Now = QDateTime::currentDateTime();
        TDbTurn turn;
        TDbTransaction tx;
        auto camp = turn.Query("INSERT INTO qvnt_campaign (id, campaign_nm, subject, track) VALUES (:i, :n, :s, :t)");
        for (int c = 1; c <= kCampaigns; ++c) {
            camp.Reset();
            camp.Bind("i", c).Bind("n", QStringLiteral("Campaign %1").arg(c)).Bind("s", QStringLiteral("Subject %1").arg(c)).Bind("t", c % 2).Exec();
        }
        auto row = turn.Query("INSERT INTO qvnt_send_log (campaign_id, recipient, status, error_msg, sent_at) VALUES (:c, :r, :s, :e, :t)");
        auto ev = turn.Query("INSERT INTO qvnt_track_events (campaign_id, address, kind, link_no, at) VALUES (:c, :a, :k, 0, :t)");
        const char *domains[] = {"gmail.com", "yahoo.com", "outlook.com", "gmx.de", "web.de", "orange.fr", "libero.it", "icloud.com"};
        for (int i = 0; i < kRows; ++i) {
            const int c = 1 + i % kCampaigns;
            const int person = i / kCampaigns;
            const QString addr = QStringLiteral("p%1@%2").arg(person).arg(QLatin1String(domains[person % 8]));
            const QString at = l.Now.addDays(-(c * 90 / kCampaigns)).addSecs(person % 3600).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
            const int r = person % 100;
            const char *status = r < 90 ? "Sent" : r < 94 ? "Failed" : r < 96 ? "Bounced" : r < 97 ? "Unsubscribed" : r < 98 ? "Suppressed" : "Invalid";
            row.Reset();
            row.Bind("c", c).Bind("r", addr).Bind("s", QString::fromLatin1(status))
                .Bind("e", r >= 90 && r < 96 ? QStringLiteral("550 5.1.1 <%1>: user unknown").arg(addr) : QString())
                .Bind("t", at).Exec();
            if (c % 2 && r < 30) {
                ev.Reset();
                ev.Bind("c", c).Bind("a", addr).Bind("k", r < 8 ? QStringLiteral("click") : QStringLiteral("open")).Bind("t", at).Exec();
            }
        }
        tx.Commit();
        return l;
    }();
    return log;
}

using bench::CliSeconds;

void BM_PeriodReport(benchmark::State &state) {
    TLog &l = Log1M();
    // The questions the report answers, asked of the same table by SQL:
    // people per campaign and status (healed failures included), per
    // receiving domain, and the engaged people.
    const bench::TCliTimes cliTimes = bench::CliTimes(
        l.Db, QStringLiteral("SELECT campaign_id, status, COUNT(DISTINCT lower(recipient)) FROM qvnt_send_log GROUP BY campaign_id, status;"
                             "SELECT substr(recipient, instr(recipient, '@') + 1) AS d, COUNT(*) FROM qvnt_send_log GROUP BY d;"
                             "SELECT s.campaign_id, COUNT(*) FROM qvnt_send_log s WHERE s.status <> 'Sent' AND EXISTS (SELECT 1 FROM qvnt_send_log t "
                             "WHERE t.campaign_id = s.campaign_id AND lower(t.recipient) = lower(s.recipient) AND t.status = 'Sent') GROUP BY 1;"
                             "SELECT campaign_id, COUNT(DISTINCT address) FROM qvnt_track_events GROUP BY campaign_id;"));
    const double cli = cliTimes.Wall;
    const double before = RssMb("VmRSS:");
    double seconds = 0, cpu = 0;
    int campaigns = 0;
    for (auto _ : state) {
        ResetPeak();
        QElapsedTimer t;
        t.start();
        const double cpu0 = bench::ProcessCpuSeconds();
        const TReport r = BuildPeriodReport(TReportPeriod::rpDays90, l.Now);
        seconds = t.nsecsElapsed() / 1e9;
        cpu = bench::ProcessCpuSeconds() - cpu0;
        campaigns = int(r.Campaigns.size());
        benchmark::DoNotOptimize(r.Totals.Sent);
    }
    state.counters["ours_s"] = seconds;
    state.counters["sqlite3_cli_s"] = cli;
    state.counters["ours_to_cli"] = cli > 0 ? seconds / cli : -1;
    state.counters["ours_cpu_to_cli_cpu"] = cliTimes.Cpu > 0 ? cpu / cliTimes.Cpu : -1;
    state.counters["peak_growth_mb"] = RssMb("VmHWM:") - before;
    state.counters["campaigns"] = campaigns;
}
BENCHMARK(BM_PeriodReport)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
