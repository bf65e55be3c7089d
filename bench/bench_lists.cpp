// List-side work over one list of 1,000,000 contacts with 8 columns:
// list health (one column read, every row classified), a segment of three
// rules matched against every row, and copying every contact into a new list
// without duplicates. Each is compared with the sqlite3 program reading the
// same columns of the same table in the same run ("_to_cli" is our time over
// its time). Peak memory is the process's high-water mark during the work,
// reset before it, less what was in use before.
#include "platform/Clock.h"
#include "store/ContactLists.h"
#include "store/Contacts.h"
#include "store/DbTurn.h"
#include "store/ListHealth.h"
#include "store/Schema.h"
#include "store/Segments.h"
#include "store/Suppression.h"
#include "store/TimeUtil.h"
#include "support/TestData.h"

#include "BenchUtil.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <memory>

using namespace qvnt;

namespace {

constexpr int kContacts = 1000000;

// The order counts: column i is bound as :v<i> when the list is filled, and the segment benchmark
// takes the address from position 0.
const QStringList kColumns = {QStringLiteral("Email"),   QStringLiteral("FirstName"), QStringLiteral("LastName"),
                              QStringLiteral("City"),    QStringLiteral("Country"),   QStringLiteral("Phone"),
                              QStringLiteral("Company"), QStringLiteral("Plan")};

using bench::ResetPeak;
using bench::RssMb;

// The lengths of these tables (20 first names, 16 last names, 14 cities, 10 webmail domains) are
// written as plain numbers in the modulo steps below, so a table and its divisor must change
// together.
const char *const kFirst[] = {"Anna", "Ben", "Chloé", "David", "Emma", "Felix", "Greta", "Hugo", "Ines", "Jonas",
                              "Klara", "Luca", "Marie", "Noah", "Olivia", "Paul", "Rosa", "Sam", "Tara", "Yusuf"};
const char *const kLast[] = {"Müller", "Martin", "García", "Rossi", "Silva", "Smith", "Dubois", "Schmidt", "López",
                             "Bianchi", "Santos", "Jones", "Bernard", "Fischer", "Romano", "Costa"};
// The same names as they appear in addresses.
const char *const kFirstAscii[] = {"anna", "ben", "chloe", "david", "emma", "felix", "greta", "hugo", "ines", "jonas",
                                   "klara", "luca", "marie", "noah", "olivia", "paul", "rosa", "sam", "tara", "yusuf"};
// Entry n must stay the plain spelling of entry n in kLast, as one index picks from both; the
// first names work the same way.
const char *const kLastAscii[] = {"mueller", "martin", "garcia", "rossi", "silva", "smith", "dubois", "schmidt", "lopez",
                                  "bianchi", "santos", "jones", "bernard", "fischer", "romano", "costa"};
const char *const kCities[] = {"Paris", "Berlin", "Madrid", "Rome", "Lisbon", "London", "New York", "São Paulo",
                               "Lyon", "Munich", "Milan", "Porto", "Seville", "Boston"};
const char *const kWebmail[] = {"gmail.com", "yahoo.com", "hotmail.com", "outlook.com", "gmx.de", "web.de",
                                "orange.fr", "libero.it", "uol.com.br", "icloud.com"};

// Realistic addresses: most at big webmail domains, the rest at 20,000
// company domains; about 2% repeat an earlier address in other capitals,
// 1% are broken, 1% carry a display name, and a few sit at throwaway or
// misspelt domains.
QString Address(int i) {
    const int r = i % 100;
    if ((r == 13 || r == 14) && i > 100) return Address(i - 50).toUpper();
    // The number at the end keeps the local part unique even where the names repeat, so the only
    // intended duplicates are the capital ones above.
    const QString local = QStringLiteral("%1.%2%3").arg(QLatin1String(kFirstAscii[i % 20]), QLatin1String(kLastAscii[(i / 20) % 16])).arg(i);
    // Three of five go to webmail: contact 5 gets web.de, while contact 8 gets company8.com.
    const QString domain = i % 5 < 3 ? QString::fromLatin1(kWebmail[i % 10]) : QStringLiteral("company%1.com").arg(i % 20000);
    // Contact 7 becomes "hugo.mueller7 at libero.it", with no @ sign at all.
    if (r == 7) return QStringLiteral("%1 at %2").arg(local, domain);
    if (r == 21) return QStringLiteral("%1 %2 <%3@%4>").arg(QString::fromUtf8(kFirst[i % 20]), QString::fromUtf8(kLast[(i / 20) % 16]), local, domain);
    if (r == 33) return local + QStringLiteral("@mailinator.com");
    if (r == 44) return local + QStringLiteral("@gmial.com");
    return local + u'@' + domain;
}

struct TBigList {
    std::unique_ptr<test::TTestData> Data;
    QString Db;
    QString ListId;
    QString Table;
};

// Filled on the first call and shared by the three benchmarks. Each calls it before its timed
// loop, so the filling is never part of a result.
TBigList &Big() {
    static TBigList big = [] {
        TBigList b;
        b.Data = std::make_unique<test::TTestData>();
        b.Db = b.Data->OpenDatabase();
        b.ListId = CreateContactList(QStringLiteral("Big"), kColumns);
        SetListEmailColumn(b.ListId, QStringLiteral("Email"));
        b.Table = ListTableName(b.ListId);
        QStringList names, params;
        for (int i = 0; i < kColumns.size(); ++i) {
            names << QuoteColumnName(kColumns[i]);
            params << QStringLiteral(":v%1").arg(i);
        }
        // One transaction around all the inserts, with each statement prepared once; a commit per
        // row would make filling a million rows far slower.
        TDbTurn turn;
        TDbTransaction tx;
        auto ins = turn.Query(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                  .arg(b.Table, names.join(QStringLiteral(", ")), params.join(QStringLiteral(", "))));
        for (int i = 0; i < kContacts; ++i) {
            const QString first = QString::fromUtf8(kFirst[i % 20]);
            const QString last = QString::fromUtf8(kLast[(i / 20) % 16]);
            // The statement is used again for each row, so it is reset before new values are
            // bound.
            ins.Reset();
            ins.Bind("v0", Address(i))
                .Bind("v1", first)
                .Bind("v2", last)
                .Bind("v3", QString::fromUtf8(kCities[i % 14]))
                .Bind("v4", i % 3 ? QStringLiteral("FR") : QStringLiteral("DE"))
                .Bind("v5", QStringLiteral("+33 1 %1").arg(i, 8, 10, QLatin1Char('0')))
                .Bind("v6", QStringLiteral("Company %1 Ltd").arg(i % 20000))
                .Bind("v7", i % 4 == 0 ? QString() : (i % 4 == 1 ? QStringLiteral("gold") : QStringLiteral("silver")))
                .Exec();
        }
        // Opens for the segment's engagement rule.
        auto ev = turn.Query("INSERT INTO qvnt_track_events (campaign_id, address, kind, at) VALUES (1, :a, 'open', :t)");
        const QString at = LocalStampText(ClockNowUtc());
        // Every seventh contact gets one open, stamped with the present time so that it falls
        // within the segment's 30 days. The address goes through AddressKey here just as it does
        // in the matching, so both sides compare the same form.
        for (int i = 0; i < kContacts; i += 7) {
            ev.Reset();
            ev.Bind("a", AddressKey(Address(i)))
                .Bind("t", at)
                .Exec();
        }
        // Must come before the sqlite3 program reads the file, since another process sees only
        // committed rows.
        tx.Commit();
        return b;
    }();
    return big;
}

// The sqlite3 program running `sql` with its output thrown away; the best of
// three runs, in seconds (-1 without the program).
double CliSeconds(const QString &sql) { return bench::CliSeconds(Big().Db, sql); }

// The caller has stopped its clock by now, so reading the peak costs the result nothing. rssBefore
// must be read after ResetPeak, as the growth is the peak since then less that figure. Without the
// sqlite3 program cli is -1, and the ratio is reported as -1 too.
void Report(benchmark::State &state, double seconds, double cli, double rssBefore) {
    state.counters["ours_s"] = seconds;
    state.counters["sqlite3_cli_s"] = cli;
    state.counters["ours_to_cli"] = cli > 0 ? seconds / cli : -1;
    state.counters["peak_growth_mb"] = RssMb("VmHWM:") - rssBefore;
}

void BM_ListHealth(benchmark::State &state) {
    TBigList &big = Big();
    const bench::TCliTimes cliTimes = bench::CliTimes(Big().Db, QStringLiteral("SELECT \"Email\" FROM %1 ORDER BY id;").arg(big.Table));
    const double cli = cliTimes.Wall;
    TSuppressionSet suppression;
    // Every 97th address, 10,310 in all, put in before the timed loop so that only the lookups
    // count.
    for (int i = 0; i < kContacts; i += 97)
        suppression.Add({Address(i),
                         QStringLiteral("unsubscribed"), {}, {}, {}});
    const TDomainMailCache cache = {{QStringLiteral("company13.com"), TDomainMail::dmNo}};
    IsThrowawayDomain(QStringLiteral("warm.up")); // the list loads once per process, not per list
    for (auto _ : state) {
        // The peak is reset first and the present use read next; the other way round, the reset
        // would come after the figure it is compared with.
        ResetPeak();
        const double before = RssMb("VmRSS:");
        QElapsedTimer t;
        t.start();
        // Taken along with the wall clock because processor time adds up all threads: work spread
        // over several cores can show more processor seconds than wall seconds.
        const double cpu0 = bench::ProcessCpuSeconds();
        const TListHealth h = GetListHealth(big.ListId, &suppression, &cache);
        const double seconds = double(t.nsecsElapsed()) / 1e9;
        const double cpu = bench::ProcessCpuSeconds() - cpu0;
        Report(state, seconds, cli, before);
        state.counters["ours_cpu_s"] = cpu;
        state.counters["sqlite3_cli_cpu_s"] = cliTimes.Cpu;
        state.counters["ours_cpu_to_cli_cpu"] = cliTimes.Cpu > 0 ? cpu / cliTimes.Cpu : -1;
        state.counters["sendable"] = h.Sendable();
        state.counters["duplicates"] = h.Count(TContactStatus::csDuplicate);
        state.counters["invalid"] = h.Count(TContactStatus::csInvalid);
    }
}

void BM_SegmentMatch(benchmark::State &state) {
    TBigList &big = Big();
    const double cli = CliSeconds(QStringLiteral("SELECT * FROM %1 ORDER BY id;").arg(big.Table));
    TSegment segment;
    segment.ListID = big.ListId;
    segment.MatchAll = true;
    // Paris falls on multiples of 14, which are multiples of 7 too, so each of those contacts also
    // has an open. Plan is empty on multiples of 4. Contact 14 thus has the city, a plan and an
    // open, while contact 28 has no plan.
    segment.Rules = {TSegRule{QStringLiteral("City"), TSegOp::soIs, QStringLiteral("paris")},
                     TSegRule{QStringLiteral("Plan"), TSegOp::soNotEmpty, QString()},
                     TSegRule{QStringLiteral("@opened"), TSegOp::soWithinDays, QStringLiteral("30")}};
    for (auto _ : state) {
        ResetPeak();
        const double before = RssMb("VmRSS:");
        QElapsedTimer t;
        t.start();
        // Built after the clock starts, so whatever it takes to prepare the rules and fetch the
        // engagement set is part of our time.
        TSegmentMatcher matcher(segment, kColumns, GetEngagementSet);
        int members = 0;
        // value(0) is the Email column, and gives an empty string for a row without values.
        ForEachContact(big.ListId, [&](int, const QStringList &values) {
            if (matcher.Matches(values, AddressKey(values.value(0)))) ++members;
        });
        const double seconds = double(t.nsecsElapsed()) / 1e9;
        Report(state, seconds, cli, before);
        state.counters["members"] = members;
    }
}

void BM_CopyContactsToList(benchmark::State &state) {
    TBigList &big = Big();
    const double cli = CliSeconds(QStringLiteral("SELECT * FROM %1 ORDER BY id;").arg(big.Table));
    // Read before the loop, so neither the time nor the memory of the million ids counts towards
    // the copy.
    const QList<int> ids = GetContactIds(big.ListId);
    for (auto _ : state) {
        state.PauseTiming();
        // The target names its address column differently and has two columns against eight, so
        // the copy cannot simply take rows over as they are. Pausing keeps making the list out of
        // the library's time; ours_s has its own clock anyway.
        const QString target = CreateContactList(QStringLiteral("Copy"), {QStringLiteral("E-mail"), QStringLiteral("City")});
        state.ResumeTiming();
        ResetPeak();
        const double before = RssMb("VmRSS:");
        QElapsedTimer t;
        t.start();
        int skipped = 0;
        const int copied = CopyContactsToList(big.ListId, ids, target, skipped, false);
        const double seconds = double(t.nsecsElapsed()) / 1e9;
        Report(state, seconds, cli, before);
        state.counters["copied"] = copied;
        state.counters["skipped"] = skipped;
        state.PauseTiming();
        // Removed so that a further pass would start from the same database.
        DeleteContactList(target);
        state.ResumeTiming();
    }
}


} // namespace

// One pass each, as a pass already covers a million rows; the counters are set anew in every pass,
// so with more of them the last would be the one reported.
BENCHMARK(BM_ListHealth)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SegmentMatch)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_CopyContactsToList)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char **argv) {
    // Made before the benchmarks run and alive until they end, as Qt expects of the application
    // object.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
