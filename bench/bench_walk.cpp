// The recipient walk over a 1,000,000-contact list with 100,000 suppression
// entries: the count walk (CountCampaignRecipients, which also loads the
// suppression list and the domain cache) and the send walk, against reading
// the same e-mail column with the sqlite3 program (best of five) and with the
// SQLite C API in the same run; the send walk also against the sqlite3
// program reading whole rows, and the count walk against the sqlite3 program
// computing the same verdicts in SQL. Each walk's figure is its best of five
// runs, as the sqlite3 program's is. Peak growth is the high-water mark over
// the walks less what was in use before them.
#include "content/RecipientWalk.h"

#include "store/ContactLists.h"
#include "store/DbTurn.h"
#include "store/Schema.h"
#include "store/SuppressionStore.h"
#include "support/TestData.h"

#include "BenchUtil.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

using namespace qvnt;

namespace {

constexpr int kContacts = 1000000;
constexpr int kSuppressed = 100000;

QString Address(int i) {
    // About 1% invalid, 1% repeats in other capitals, the rest distinct.
    if (i % 100 == 7) return QStringLiteral("broken address %1").arg(i);
    if (i % 100 == 13) return QStringLiteral("USER%1@Domain%2.example").arg(i - 1, 7, 10, QLatin1Char('0')).arg((i - 1) % 500);
    return QStringLiteral("user%1@domain%2.example").arg(i, 7, 10, QLatin1Char('0')).arg(i % 500);
}

QString FillDatabase() {
    const QString listId = CreateContactList(QStringLiteral("Big"), {"Email", "FirstName", "City", "Plan"});
    SetListEmailColumn(listId, QStringLiteral("Email"));
    TDbTurn turn;
    TDbTransaction tx;
    auto ins = turn.Query(QStringLiteral("INSERT INTO %1 (%2, %3, %4, %5) VALUES (:e, :f, :c, :p)")
                              .arg(ListTableName(listId), QuoteColumnName("Email"), QuoteColumnName("FirstName"),
                                   QuoteColumnName("City"), QuoteColumnName("Plan")));
    for (int i = 0; i < kContacts; ++i) {
        ins.Bind("e", Address(i)).Bind("f", QStringLiteral("Name%1").arg(i)).Bind("c", QStringLiteral("Paris"))
            .Bind("p", QStringLiteral("gold"));
        ins.Exec();
        ins.Reset();
    }
    auto sup = turn.Query("INSERT INTO qvnt_suppression (address, reason, detail, source, campaign_id, added_at) "
                          "VALUES (:a, 'bounced', '', 'send', 0, '2024-05-01 10:00:00')");
    for (int i = 0; i < kSuppressed - 50; ++i) {
        sup.Bind("a", QStringLiteral("user%1@domain%2.example").arg(i * 10, 7, 10, QLatin1Char('0')).arg((i * 10) % 500));
        sup.Exec();
        sup.Reset();
    }
    for (int d = 0; d < 50; ++d) {
        sup.Bind("a", QStringLiteral("@other%1.example").arg(d));
        sup.Exec();
        sup.Reset();
    }
    tx.Commit();
    return listId;
}

void BM_Walk(benchmark::State &state) {
    test::TTestData data;
    const QString db = data.OpenDatabase();
    const QString listId = FillDatabase();
    TCampaign campaign;
    campaign.ContactListIDs = {listId};
    const QString table = ListTableName(listId);

    // The sqlite3 program reading the e-mail column, reading whole rows (what
    // the send walk hands on), and computing the walk's verdicts itself:
    // invalid, first and repeated addresses, suppressed by address or domain.
    const bench::TCliTimes cliColumnTimes = bench::CliTimes(db, QStringLiteral("SELECT \"Email\" FROM %1 ORDER BY id;").arg(table));
    const double cliColumn = cliColumnTimes.Wall;
    const double cliRows = bench::CliSeconds(db, QStringLiteral("SELECT * FROM %1 ORDER BY id;").arg(table));
    const double cliVerdicts = bench::CliSeconds(
        db, QStringLiteral(
                "WITH k AS (SELECT id, lower(trim(\"Email\")) AS key, trim(\"Email\") LIKE '_%@_%._%' AND trim(\"Email\") "
                "NOT LIKE '% %' AND trim(\"Email\") NOT LIKE '%@%@%' AS ok FROM %1 WHERE trim(\"Email\") <> ''), "
                "f AS (SELECT key, MIN(id) AS first FROM k WHERE ok GROUP BY key) "
                "SELECT SUM(NOT k.ok), SUM(k.ok AND k.id <> f.first), "
                "SUM(k.ok AND k.id = f.first AND (s1.address IS NOT NULL OR s2.address IS NOT NULL)), "
                "SUM(k.ok AND k.id = f.first AND s1.address IS NULL AND s2.address IS NULL) "
                "FROM k LEFT JOIN f ON f.key = k.key LEFT JOIN qvnt_suppression s1 ON s1.address = k.key "
                "LEFT JOIN qvnt_suppression s2 ON s2.address = substr(k.key, instr(k.key, '@'));")
                .arg(table));

    for (auto _ : state) {
        // The walks first, so the memory they take is not hidden by what
        // loading every row below leaves with the allocator. Each walk runs
        // five times and its best counts, as the sqlite3 program's does.
        const double before = bench::RssMb("VmRSS:");
        bench::ResetPeak();
        QElapsedTimer t;
        TRecipientCount count;
        double countSeconds = -1, countCpu = -1, sendSeconds = -1;
        int toSend = 0;
        for (int run = 0; run < 5; ++run) {
            t.restart();
            const double cpu0 = bench::ProcessCpuSeconds();
            count = CountCampaignRecipients(campaign);
            const double s = double(t.nsecsElapsed()) / 1e9, c = bench::ProcessCpuSeconds() - cpu0;
            if (countSeconds < 0 || s < countSeconds) countSeconds = s;
            if (countCpu < 0 || c < countCpu) countCpu = c;

            t.restart();
            const auto suppression = GetSuppressionSet();
            toSend = 0;
            WalkRecipients(campaign, *suppression, nullptr,
                           [&](const TContactList &, const TContact &, const QString &, TWalkKind kind,
                               const TSuppressEntry &) {
                               if (kind == TWalkKind::wkSend) ++toSend;
                           });
            const double w = double(t.nsecsElapsed()) / 1e9;
            if (sendSeconds < 0 || w < sendSeconds) sendSeconds = w;
        }
        const double peakGrowth = bench::RssMb("VmHWM:") - before;

        // The C API reading the column as UTF-16, as our connection binds and reads text.
        double apiSeconds = 0;
        {
            sqlite3 *h = nullptr;
            sqlite3_open_v2(db.toUtf8().constData(), &h, SQLITE_OPEN_READONLY, nullptr);
            sqlite3_stmt *st = nullptr;
            const QByteArray sql = QStringLiteral("SELECT \"Email\" FROM %1").arg(table).toUtf8();
            t.restart();
            sqlite3_prepare_v2(h, sql.constData(), -1, &st, nullptr);
            qint64 chars = 0;
            while (sqlite3_step(st) == SQLITE_ROW) {
                const QString s = QString::fromUtf16(static_cast<const char16_t *>(sqlite3_column_text16(st, 0)),
                                                     sqlite3_column_bytes16(st, 0) / 2);
                chars += s.size();
            }
            sqlite3_finalize(st);
            apiSeconds = double(t.nsecsElapsed()) / 1e9;
            sqlite3_close(h);
            benchmark::DoNotOptimize(chars);
        }
        // What loading every row at once costs, for reading the figures.
        double loadSeconds = 0;
        {
            t.restart();
            TContact_List rows;
            GetContacts(listId, rows);
            loadSeconds = double(t.nsecsElapsed()) / 1e9;
        }

        if (toSend != count.ToSend) state.SkipWithError("the two walks disagree");
        state.counters["count_walk_s"] = countSeconds;
        state.counters["send_walk_s"] = sendSeconds;
        state.counters["sqlite3_cli_column_s"] = cliColumn;
        state.counters["sqlite3_cli_rows_s"] = cliRows;
        state.counters["sqlite3_cli_verdicts_s"] = cliVerdicts;
        state.counters["sqlite3_api_s"] = apiSeconds;
        state.counters["count_walk_to_cli_column"] = cliColumn > 0 ? countSeconds / cliColumn : -1;
        state.counters["send_walk_to_cli_column"] = cliColumn > 0 ? sendSeconds / cliColumn : -1;
        state.counters["send_walk_to_cli_rows"] = cliRows > 0 ? sendSeconds / cliRows : -1;
        state.counters["count_walk_to_cli_verdicts"] = cliVerdicts > 0 ? countSeconds / cliVerdicts : -1;
        state.counters["count_walk_cpu_s"] = countCpu;
        state.counters["sqlite3_cli_column_cpu_s"] = cliColumnTimes.Cpu;
        state.counters["count_walk_cpu_to_cli_column_cpu"] = cliColumnTimes.Cpu > 0 ? countCpu / cliColumnTimes.Cpu : -1;
        state.counters["load_rows_s"] = loadSeconds;
        state.counters["walks_peak_growth_mb"] = peakGrowth;
        state.counters["to_send"] = count.ToSend;
        state.counters["suppressed"] = count.Suppressed;
        state.counters["duplicates"] = count.Duplicates;
        state.counters["invalid"] = count.Invalid;
    }
}

} // namespace

BENCHMARK(BM_Walk)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
