// The contact import of a large CSV file: 1,000,000 rows x 10 columns into a
// new list through the text source and the row loop, as the import task runs
// it, against the sqlite3 program's .import of the same file into a table of
// the same shape. Reports rows per second of both, their ratio, and the
// import's peak memory against the file size.
#include "BenchUtil.h"
#include "contacts/import/ImportEngine.h"
#include "contacts/import/ImportSources.h"
#include "store/ContactLists.h"
#include "support/TestData.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <benchmark/benchmark.h>

using namespace qvnt;

namespace {

constexpr int kRows = 1000000;

class TNullSink final : public IImportSink {
public:
    void Post(int, const TDataImportProgressMsg &) override {}
};

QString WriteCsv(const test::TTestData &data, QStringList &header) {
    header.clear();
    header << QStringLiteral("Email");
    for (int c = 1; c < 10; ++c) header << QStringLiteral("Field%1").arg(c);
    const QString file = data.Path(QStringLiteral("contacts.csv"));
    QFile f(file);
    (void)f.open(QIODevice::WriteOnly);
    QByteArray chunk = header.join(QLatin1Char(',')).toUtf8() + "\n";
    for (int r = 0; r < kRows; ++r) {
        chunk += "person" + QByteArray::number(r) + "@example" + QByteArray::number(r % 97) + ".com";
        for (int c = 1; c < 10; ++c) chunk += ",v" + QByteArray::number(c) + "-" + QByteArray::number(r % 1000);
        chunk += '\n';
        if (chunk.size() > (1 << 20)) {
            f.write(chunk);
            chunk.clear();
        }
    }
    f.write(chunk);
    return file;
}

void BM_ImportCsv(benchmark::State &state) {
    test::TTestData data;
    data.OpenDatabase();
    QStringList header;
    const QString file = WriteCsv(data, header);
    const double fileMb = double(QFileInfo(file).size()) / (1 << 20);
    double ours = 0, peak = 0;
    for (auto _ : state) {
        const QString id = CreateContactList(QStringLiteral("Bench %1").arg(state.iterations()), header);
        TDataImportWizardColList cols;
        for (const QString &h : header) cols.append({true, h, QString()});
        TImportJob job;
        job.EmailColumn = QStringLiteral("Email");
        TNullSink sink;
        TImportTask task(sink);
        bench::ResetPeak();
        const double before = bench::RssMb("VmRSS:");
        QElapsedTimer t;
        t.start();
        auto src = OpenTextSource(file, QLatin1Char(','), true);
        RunContactImport(task, id, cols, job, src->Total(), [&] { return src->Next(); },
                         [&](int i) { return src->Value(i); });
        ours = double(t.nsecsElapsed()) / 1e9;
        peak = bench::RssMb("VmHWM:") - before;
        if (job.Imported != kRows) state.SkipWithError("not every row was imported");
    }
    // The same file through the sqlite3 program into a fresh table.
    QStringList cols;
    for (const QString &h : header) cols << QLatin1Char('"') + h + QStringLiteral("\" VARCHAR(255)");
    const QString cliDb = data.Path(QStringLiteral("cli.db"));
    const QString cli = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    double theirs = -1;
    if (!cli.isEmpty()) {
        QFile::remove(cliDb);
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer t;
        t.start();
        // The list table's id is SQLite's own row id, so these ten columns
        // are the same shape on disk.
        p.start(cli, {cliDb, QStringLiteral("CREATE TABLE t (%1)").arg(cols.join(", ")),
                      QStringLiteral(".import --csv --skip 1 %1 t").arg(file)});
        p.waitForFinished(-1);
        theirs = double(t.nsecsElapsed()) / 1e9;
    }
    state.counters["rows_per_s"] = kRows / ours;
    state.counters["sqlite3_import_rows_per_s"] = theirs > 0 ? kRows / theirs : -1;
    state.counters["ratio_vs_sqlite3"] = theirs > 0 ? theirs / ours : -1;
    state.counters["peak_mb"] = peak;
    state.counters["file_mb"] = fileMb;
}

} // namespace

BENCHMARK(BM_ImportCsv)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
