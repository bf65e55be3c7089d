// The recipient walk over a 1,000,000-contact list with 100,000 suppression
// entries: the count walk (CountCampaignRecipients, which also loads the
// suppression list and the domain cache) and the send walk, against reading
// the same e-mail column with the sqlite3 program and with the SQLite C API
// in the same run. Peak memory is the process's high-water mark over the
// walks (reset before them).
#include "content/RecipientWalk.h"

#include "store/ContactLists.h"
#include "store/DbTurn.h"
#include "store/Schema.h"
#include "store/SuppressionStore.h"
#include "support/TestData.h"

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

double PeakMb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

void ResetPeak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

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

    for (auto _ : state) {
        // The sqlite3 program reading the column.
        double cliSeconds = -1;
        const QString cli = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
        if (!cli.isEmpty()) {
            QProcess p;
            const QString out = data.Path(QStringLiteral("cli.txt"));
            p.setStandardOutputFile(out);
            QElapsedTimer t;
            t.start();
            p.start(cli, {db, QStringLiteral("SELECT \"Email\" FROM %1;").arg(table)});
            p.waitForFinished(-1);
            cliSeconds = double(t.nsecsElapsed()) / 1e9;
            QFile f(out);
            if (p.exitCode() != 0 || !f.open(QIODevice::ReadOnly) || f.readAll().count('\n') != kContacts)
                state.SkipWithError("the sqlite3 program did not read the column");
        }
        // The C API reading the column as UTF-16, as our connection binds and reads text.
        double apiSeconds = 0;
        {
            sqlite3 *h = nullptr;
            sqlite3_open_v2(db.toUtf8().constData(), &h, SQLITE_OPEN_READONLY, nullptr);
            sqlite3_stmt *st = nullptr;
            const QByteArray sql = QStringLiteral("SELECT \"Email\" FROM %1").arg(table).toUtf8();
            QElapsedTimer t;
            t.start();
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

        // What loading the rows alone costs, for reading the walk's figures.
        double loadSeconds = 0;
        {
            QElapsedTimer t;
            t.start();
            TContact_List rows;
            GetContacts(listId, rows);
            loadSeconds = double(t.nsecsElapsed()) / 1e9;
        }

        ResetPeak();
        const double before = PeakMb();
        QElapsedTimer t;
        t.start();
        const TRecipientCount count = CountCampaignRecipients(campaign);
        const double countSeconds = double(t.nsecsElapsed()) / 1e9;

        t.restart();
        const auto suppression = GetSuppressionSet();
        int toSend = 0;
        WalkRecipients(campaign, *suppression, nullptr,
                       [&](const TContactList &, const TContact &, const QString &, TWalkKind kind,
                           const TSuppressEntry &) {
                           if (kind == TWalkKind::wkSend) ++toSend;
                       });
        const double sendSeconds = double(t.nsecsElapsed()) / 1e9;
        const double peak = PeakMb();

        if (toSend != count.ToSend) state.SkipWithError("the two walks disagree");
        state.counters["count_walk_s"] = countSeconds;
        state.counters["send_walk_s"] = sendSeconds;
        state.counters["sqlite3_cli_s"] = cliSeconds;
        state.counters["sqlite3_api_s"] = apiSeconds;
        state.counters["both_walks_to_cli"] = cliSeconds > 0 ? (countSeconds + sendSeconds) / cliSeconds : -1;
        state.counters["one_walk_to_cli"] = cliSeconds > 0 ? (countSeconds + sendSeconds) / (2 * cliSeconds) : -1;
        state.counters["load_rows_s"] = loadSeconds;
        state.counters["peak_mb"] = peak;
        state.counters["rss_before_mb"] = before;
        state.counters["to_send"] = count.ToSend;
        state.counters["suppressed"] = count.Suppressed;
        state.counters["duplicates"] = count.Duplicates;
        state.counters["invalid"] = count.Invalid;
    }
}

} // namespace

BENCHMARK(BM_Walk)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
