// The suppression set of a send run: building it from 100,000 entries (a
// tenth of them whole domains) and answering 1,000,000 lookups, a third of
// which hit an address, a third a domain entry and a third nothing.
#include "store/Suppression.h"

#include <benchmark/benchmark.h>

#include <QStringList>

using namespace qvnt;

namespace {

constexpr int kEntries = 100000;
constexpr int kLookups = 1000000;

QList<TSuppressEntry> Entries() {
    QList<TSuppressEntry> entries;
    entries.reserve(kEntries);
    for (int i = 0; i < kEntries; ++i) {
        TSuppressEntry e;
        e.Address = i % 10 == 0 ? QStringLiteral("@blocked%1.example").arg(i)
                                : QStringLiteral("Person.%1@Domain%2.example").arg(i).arg(i % 500);
        e.Reason = QStringLiteral("bounced");
        e.AddedAt = QStringLiteral("2024-05-01 10:00:00");
        entries.append(e);
    }
    return entries;
}

QStringList Recipients() {
    QStringList r;
    r.reserve(kLookups);
    for (int i = 0; i < kLookups; ++i) {
        const int n = i % kEntries;
        switch (i % 3) {
        case 0: r.append(QStringLiteral("person.%1@domain%2.example").arg(n - n % 10 + 1).arg((n - n % 10 + 1) % 500)); break;
        case 1: r.append(QStringLiteral("anyone%1@blocked%2.example").arg(i).arg(n - n % 10)); break;
        default: r.append(QStringLiteral("stranger%1@elsewhere.example").arg(i)); break;
        }
    }
    return r;
}

void BM_BuildSet(benchmark::State &state) {
    const QList<TSuppressEntry> entries = Entries();
    for (auto _ : state) {
        // Each iteration fills a new set, while the entries are made once outside the timed loop.
        TSuppressionSet set;
        set.Reserve(kEntries);
        for (const TSuppressEntry &e : entries) set.Add(e);
        benchmark::DoNotOptimize(set.Count());
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_MatchSet(benchmark::State &state) {
    TSuppressionSet set;
    for (const TSuppressEntry &e : Entries()) set.Add(e);
    const QStringList recipients = Recipients();
    int hits = 0;
    for (auto _ : state) {
        // Cleared for each pass, so the counter shows one pass: 666,667 when every address and
        // domain lookup hits.
        hits = 0;
        for (const QString &r : recipients) hits += set.Match(r) ? 1 : 0;
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = hits;
    state.SetItemsProcessed(state.iterations() * kLookups);
}

} // namespace

BENCHMARK(BM_BuildSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchSet)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
