// The send worker's record of each campaign message: LogCampaignSend (one
// send-log row and its counter, in one transaction of its own turn) in a
// loop, into a real database file; rows per second.
#include "store/Campaigns.h"
#include "store/DbTurn.h"
#include "store/SendLog.h"
#include "support/TestData.h"

#include <benchmark/benchmark.h>

#include <optional>

using namespace qvnt;

namespace {

// Arg 0: every call its own turn, as the worker calls it. Arg 1: the calls
// inside one long turn, so the connection stays open and only each call's
// commit is paid: the difference is the cost of opening the file per turn.
void BM_LogCampaignSend(benchmark::State &state) {
    test::TTestData data;
    data.OpenDatabase();
    TCampaign c;
    c.CampaignName = QStringLiteral("Bench");
    const int campaign = InsertCampaign(c);
    std::optional<TDbTurn> held;
    if (state.range(0) == 1) held.emplace();
    int i = 0;
    for (auto _ : state) {
        LogCampaignSend(campaign, QStringLiteral("person%1@example.com").arg(i), i % 20 != 0,
                        i % 20 != 0 ? QString() : QStringLiteral("451 4.7.1 try again later"), 1);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_LogCampaignSend)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(3.0)->UseRealTime();
BENCHMARK_MAIN();
