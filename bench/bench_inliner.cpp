// The CSS inliner and HTML cleaning over the newsletter corpus, on one core:
// messages per second, megabytes per second and the peak resident memory.
// bench/inliner_vs_juice.sh runs this beside juice on the same files.
#include "content/HtmlForMail.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

namespace {

// Bytes counts the files as stored on disk, not the UTF-16 strings, so the megabytes per second
// refer to file size.
struct TCorpus {
    std::vector<QString> Messages;
    qint64 Bytes = 0;
};

const TCorpus &Corpus()
{
    static const TCorpus c = [] {
        TCorpus t;
        QString dir = qEnvironmentVariable("QVNT_BENCH_CORPUS");
        // The fallback folder is found from this source file's path; if the compiler was given a
        // relative path, it depends on the working directory.
        if (dir.isEmpty())
            dir = QFileInfo(QStringLiteral(__FILE__)).absoluteDir().absoluteFilePath(
                QStringLiteral("../tests/data/newsletters"));
        const QDir d(dir);
        // Sorted by name, so each run handles the messages in the same order. An unreadable file
        // is left out of both the count and the bytes.
        for (const QString &f : d.entryList({QStringLiteral("*.html")}, QDir::Files, QDir::Name)) {
            QFile file(d.filePath(f));
            if (!file.open(QIODevice::ReadOnly)) continue;
            const QByteArray raw = file.readAll();
            t.Bytes += raw.size();
            t.Messages.push_back(QString::fromUtf8(raw));
        }
        return t;
    }();
    return c;
}

void BM_PrepareCorpus(benchmark::State &state)
{
    const TCorpus &c = Corpus();
    if (c.Messages.empty()) {
        state.SkipWithError("no corpus");
        return;
    }
    // Summing the output sizes gives DoNotOptimize a result that depends on every call.
    qsizetype out = 0;
    for (auto _ : state) {
        for (const QString &m : c.Messages) {
            qvnt::TMailPrepStats st;
            out += qvnt::PrepareHtmlForMail(m, st).size();
        }
    }
    benchmark::DoNotOptimize(out);
    state.SetItemsProcessed(state.iterations() * qint64(c.Messages.size()));
    state.SetBytesProcessed(state.iterations() * c.Bytes);
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // Linux gives ru_maxrss in KB. It is the peak since the process started, with the loaded
    // corpus included.
    state.counters["peak_rss_MB"] = double(ru.ru_maxrss) / 1024.0;
    state.counters["messages"] = double(c.Messages.size());
}
BENCHMARK(BM_PrepareCorpus)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
