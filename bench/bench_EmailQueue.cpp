// The send worker end to end with the test transport at zero delay: a 60 KB
// newsletter with merge tags and 40 tracked links, merged, tracked, footed,
// recorded (token, send log, counters, send history) and "sent".
//
//   bench_EmailQueue --benchmark_counter_tabular=true
//   TMPDIR=/dev/shm bench_EmailQueue   (database on tmpfs: no disk syncs)
//
// WorkerThroughput reports messages per second on the worker's one thread;
// MemoryWhile100k feeds 100,000 messages in steps of 1,000 and reports the
// resident memory after the first 10,000 and after all of them.
#include "sending/EmailQueue.h"

#include "store/Campaigns.h"
#include "store/SendLog.h"
#include "store/SendingAccounts.h"
#include "support/TestData.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <benchmark/benchmark.h>
#include <ctime>
#include <unistd.h>

using namespace qvnt;

namespace {

// Builds the body once per setup. The loop stops at 60 * 1024 characters, and as the text is plain
// ASCII that is also 60 KB in UTF-8. The merge tags stay in the text, to be filled in for each
// message.
QString Newsletter()
{
    QString html = QStringLiteral("<!DOCTYPE html><html><head><title>News</title></head><body>"
                                  "<div data-qvr-preheader style=\"display:none\">This week for {{First}}</div>"
                                  "<h1>Hello {{First}} {{Last}}</h1>");
    int link = 0;
    while (html.size() < 60 * 1024) {
        html += QStringLiteral("<table role=\"presentation\" width=\"100%\"><tr><td style=\"padding:12px;"
                               "font-family:Arial,sans-serif;font-size:15px;color:#333\"><p>Dear {{First}}, "
                               "here is what is new in our shop this week. Lorem ipsum dolor sit amet, consectetur "
                               "adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna aliqua."
                               "</p>");
        // Only the first 40 blocks get a link. A block is under 500 characters, so 40 of them stay
        // well below the size limit and all 40 links get in; later blocks are text alone.
        if (link < 40)
            html += QStringLiteral("<a href=\"https://shop.example/item/%1?utm_source=news&amp;utm_medium=mail\" "
                                   "style=\"color:#06c\">Item %1</a>")
                        .arg(++link);
        html += QStringLiteral("</td></tr></table>\n");
    }
    return html + QStringLiteral("</body></html>");
}

// Declared before the queue in both benchmarks, so the queue is destroyed first, while the setup
// it works with still exists.
struct TSetup {
    test::TTestData Data;
    int Account = 0;
    int Campaign = 0;
    QString Html = Newsletter();
    TSenderSettings Sender;

    // The database has to be open before the account and the campaign are stored; the ids they
    // return go into each message.
    TSetup() {
        Data.OpenDatabase();
        TSendingAccount a;
        a.AccountName = QStringLiteral("Bench");
        a.Provider = QStringLiteral("test");
        a.Config = QStringLiteral(R"({"delay_ms":0})");
        Account = SaveSendingAccount(a);
        TCampaign c;
        c.CampaignName = QStringLiteral("Bench");
        Campaign = InsertCampaign(c);
        Sender.FromName = QStringLiteral("Shop");
        Sender.FromEmail = QStringLiteral("news@shop.example");
        Sender.CompanyName = QStringLiteral("Shop Ltd");
        Sender.CompanyAddress = QStringLiteral("1 High Street, Town");
        Sender.UnsubService = true;
        Sender.UnsubBase = QStringLiteral("https://unsub.example/u/");
        Sender.UnsubInstall = QStringLiteral("0123456789abcdef0123456789abcdef");
    }
    TEmailMessage Message(int i, qint64 run) const {
        TEmailMessage m;
        m.CampaignID = Campaign;
        m.RunID = run;
        m.AccountIDs = {Account};
        m.RecipientEmailAddr = QStringLiteral("person%1@example.org").arg(i);
        m.SubjectTemplate = QStringLiteral("News for {{First}}");
        m.HtmlTemplate = Html; // shared, not copied
        m.MergeNames = {QStringLiteral("First"), QStringLiteral("Last")};
        m.MergeValues = {QStringLiteral("Anna%1").arg(i), QStringLiteral("Smith")};
        m.TrackBase = QStringLiteral("https://track.example/");
        m.TrackInstall = Sender.UnsubInstall;
        m.TrackLinkKey = QStringLiteral("link-key");
        return m;
    }
    // Adds the first two figures of the campaign's progress. The call takes no run id, so the sum
    // covers the whole campaign and goes on growing from run to run.
    int Done() const {
        int s = 0, f = 0, t = 0;
        QString st;
        GetCampaignProgress(Campaign, s, f, t, st);
        return s + f;
    }
    // Polls the database every 20 ms without a time limit, so n must not exceed what has been
    // queued for the campaign so far, or the loop never ends.
    void WaitFor(int n) const {
        while (Done() < n) QThread::msleep(20);
    }
};

double RssMiB()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    // The second field of statm is the resident size in pages: 25,600 pages of 4,096 bytes make
    // 100 MiB.
    return parts.size() > 1 ? parts[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

void WorkerThroughput(benchmark::State &state)
{
    TSetup s;
    TEmailQueue queue(s.Sender);
    const int n = int(state.range(0));
    qint64 run = 0;
    int target = 0;
    // Taken after the setup and the queue are made, so their processor time stays out of
    // cpu_ms/msg.
    const std::clock_t cpu0 = std::clock();
    for (auto _ : state) {
        ++run;
        for (int i = 0; i < n; ++i) queue.SendEmail(s.Message(i, run));
        // Done() counts over all iterations, so the goal has to add up as well: 2,000 after the
        // first pass, 4,000 after a second.
        target += n;
        s.WaitFor(target);
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["msg/s"] = benchmark::Counter(double(state.iterations() * n), benchmark::Counter::kIsRate);
    // Process CPU (both threads) per message: the cost of building, not of the disk.
    state.counters["cpu_ms/msg"] =
        1000.0 * double(std::clock() - cpu0) / CLOCKS_PER_SEC / double(state.iterations() * n);
}
// Real time is needed because this thread mostly sleeps in WaitFor while the worker does the
// sending; the rate counter is then also divided by real time.
BENCHMARK(WorkerThroughput)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void MemoryWhile100k(benchmark::State &state)
{
    for (auto _ : state) {
        TSetup s;
        TEmailQueue queue(s.Sender);
        double at10k = 0;
        for (int sent = 0; sent < 100000; sent += 1000) {
            // sent + i runs from 0 to 99,999 over the steps, so no address occurs twice under the
            // single run id.
            for (int i = 0; i < 1000; ++i) queue.SendEmail(s.Message(sent + i, 1));
            // Without this wait the whole backlog would pile up and the memory figure would show
            // the queue's length. The first step waits for 800, so 200 may be left when the next
            // 1,000 arrive.
            s.WaitFor(sent + 1000 - 200); // keep at most ~1,200 waiting
            if (sent + 1000 == 10000) at10k = RssMiB();
        }
        // The last step returned at 99,800; the rest must be finished before the final memory
        // reading.
        s.WaitFor(100000);
        state.counters["RSS_at_10k_MiB"] = at10k;
        state.counters["RSS_at_100k_MiB"] = RssMiB();
    }
}
BENCHMARK(MemoryWhile100k)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
