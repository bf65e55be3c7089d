// The Lists page's work on lists of 100,000 and 1,000,000 contacts with six
// columns: opening a list (read every row, classify, build the search texts;
// the background part of a click), one search keystroke over the loaded
// rows, a status filter, and sorting by a column. The page shows the list
// once this is done, so "open" is what a user waits for.
#include "contacts/ListsModel.h"
#include "store/ContactLists.h"
#include "store/DbTurn.h"
#include "store/Schema.h"
#include "support/TestData.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <map>
#include <memory>

using namespace qvnt;

namespace {

const QStringList kColumns = {QStringLiteral("Email"), QStringLiteral("FirstName"), QStringLiteral("LastName"),
                              QStringLiteral("City"), QStringLiteral("Company"), QStringLiteral("Plan")};
const char *const kFirst[] = {"Anna", "Ben", "Chloé", "David", "Emma", "Felix", "Greta", "Hugo", "Ines", "Jonas"};
const char *const kLast[] = {"Müller", "Martin", "García", "Rossi", "Silva", "Smith", "Dubois", "Schmidt"};
const char *const kCities[] = {"Paris", "Berlin", "Madrid", "Rome", "Lisbon", "São Paulo", "Lyon"};

// Folder holds the one test database that all the lists live in, whatever their size.
struct TData {
    std::unique_ptr<test::TTestData> Folder;
    std::map<int, QString> Lists; // size -> list id
};

TData &Data() {
    static TData d = [] {
        TData t;
        t.Folder = std::make_unique<test::TTestData>();
        t.Folder->OpenDatabase();
        return t;
    }();
    return d;
}

// Creates the list on the first call for a size and returns the same id afterwards. Benchmarks
// call it before their timed loop, directly or through PageOf, so filling is not measured.
QString ListOf(int size) {
    TData &d = Data();
    if (d.Lists.count(size)) return d.Lists[size];
    const QString id = CreateContactList(QStringLiteral("L%1").arg(size), kColumns);
    SetListEmailColumn(id, QStringLiteral("Email"));
    QStringList names, params;
    for (int i = 0; i < kColumns.size(); ++i) {
        names << QuoteColumnName(kColumns[i]);
        params << QStringLiteral(":v%1").arg(i);
    }
    TDbTurn turn;
    TDbTransaction tx;
    auto ins = turn.Query(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                              .arg(ListTableName(id), names.join(QStringLiteral(", ")), params.join(QStringLiteral(", "))));
    for (int i = 0; i < size; ++i) {
        const QString email = i % 50 == 7 ? QString() : QStringLiteral("user%1@company%2.com").arg(i).arg(i % 5000);
        ins.Reset();
        ins.Bind("v0", email)
            .Bind("v1", QString::fromUtf8(kFirst[i % 10]))
            .Bind("v2", QString::fromUtf8(kLast[(i / 10) % 8]))
            .Bind("v3", QString::fromUtf8(kCities[i % 7]))
            .Bind("v4", QStringLiteral("Company %1 Ltd").arg(i % 5000))
            .Bind("v5", i % 3 ? QStringLiteral("gold") : QStringLiteral("silver"))
            .Exec();
    }
    tx.Commit();
    // The rows went in by plain SQL, so the change has to be announced by hand, and only after the
    // commit has made them part of the list.
    NoteListRowsChanged(id);
    d.Lists[size] = id;
    return id;
}

// Keeps each loaded page until the process ends. Search, filter and sort share it, so a size is
// loaded once for all of them.
std::map<int, std::shared_ptr<TContactPage>> &Loaded() {
    static std::map<int, std::shared_ptr<TContactPage>> pages;
    return pages;
}

// The reference stays valid because the map holds the page and nothing takes it out again.
const TContactPage &PageOf(int size) {
    auto &pages = Loaded();
    if (!pages.count(size)) pages[size] = LoadContactPage(ListOf(size), 0);
    return *pages[size];
}

void BM_OpenList(benchmark::State &state) {
    const QString id = ListOf(int(state.range(0)));
    for (auto _ : state) {
        // Loads the list afresh each time instead of using PageOf. The page goes out of scope
        // within the pass, so releasing it is timed as well.
        auto page = LoadContactPage(id, 0);
        benchmark::DoNotOptimize(page);
    }
}

void BM_SearchKeystroke(benchmark::State &state) {
    const TContactPage &page = PageOf(int(state.range(0)));
    // A typical second keystroke: two letters that occur in many rows.
    for (auto _ : state) benchmark::DoNotOptimize(FilterContactRows(page, 0, QStringLiteral("us")).Rows.size());
}

void BM_SearchRare(benchmark::State &state) {
    const TContactPage &page = PageOf(int(state.range(0)));
    // The opposite case: of all the generated addresses just one contains this text, at either
    // size, since user14711@ does not match with the "user" in front. Nearly all the time is the
    // scan itself.
    for (auto _ : state) benchmark::DoNotOptimize(FilterContactRows(page, 0, QStringLiteral("user4711@")).Rows.size());
}

void BM_StatusFilter(benchmark::State &state) {
    const TContactPage &page = PageOf(int(state.range(0)));
    // The search text is empty, so only the filter value decides which rows stay.
    for (auto _ : state) benchmark::DoNotOptimize(FilterContactRows(page, 8, QString()).Rows.size());
}

void BM_SortByColumn(benchmark::State &state) {
    const TContactPage &page = PageOf(int(state.range(0)));
    for (auto _ : state) {
        // Each pass starts from the rows in list order, as sorting rows that are already sorted
        // would be a different job. Filling the vector is a small part of the time.
        std::vector<int> rows(size_t(page.Count()));
        for (int i = 0; i < page.Count(); ++i) rows[size_t(i)] = i;
        // With 8 last names in turn, 100,000 rows hold 12,500 of each.
        SortContactRows(page, rows, 3, true); // LastName: many equal texts, so the stable rule works hard
        benchmark::DoNotOptimize(rows.data());
    }
}

} // namespace

// Opening and sorting have a fixed three passes; for the others the library chooses the number
// itself.
BENCHMARK(BM_OpenList)->Arg(100000)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchKeystroke)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchRare)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatusFilter)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortByColumn)->Arg(100000)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
