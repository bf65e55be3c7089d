// qvnt_reader: reads one Access database or workbook for the import and
// answers in frames on its standard output (see ReaderProcess.h). It runs
// under the limits it is given, so a damaged file that crashes, loops or
// eats memory takes this program down and nothing else.
//
//   qvnt_reader [--memory BYTES] [--cpu SECONDS] [--lang N] [--unpack BYTES]
//               [--strings N] [--cells N] COMMAND FILE [TABLE]
//
// COMMAND: tables | access-head | access | sheet-head | sheet
#include "contacts/import/AccessDb.h"
#include "contacts/import/ImportEngine.h"
#include "contacts/import/ImportSources.h"
#include "contacts/import/ReaderProcess.h"
#include "contacts/import/Workbook.h"
#include "store/Lang.h"

#include <QElapsedTimer>
#include <QString>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <new>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace qvnt;

namespace {

constexpr qint64 kMaxTableRows = 50000000;

QElapsedTimer gSinceFrame;

void Send(char kind, const QList<QByteArray> &fields = {}) {
    if (!WriteReaderFrame(1, kind, fields)) std::_Exit(4); // nobody listens any more
    gSinceFrame.restart();
}

// Now and then through long work, so the caller can tell slow from stuck.
void Tick() {
    if (gSinceFrame.elapsed() >= 1000) Send('P');
}

QByteArray Capped(const QString &text) { return text.left(kMaxCellChars + 1).toUtf8(); }

void Limit(int resource, rlim_t value) {
    rlimit r{value, value};
    setrlimit(resource, &r);
}

void SendRow(const TSheetRow &row) {
    QList<QByteArray> fields;
    fields.reserve(row.Cols.size() * 2);
    for (qsizetype i = 0; i < row.Cols.size(); ++i) {
        fields << QByteArray::number(row.Cols[i]);
        fields << row.Texts[i].toUtf8();
    }
    Send('R', fields);
}

void AccessRows(const QString &file, const QString &table, qint64 most, bool head) {
    TAccessTable t(file, table);
    const QStringList cols = t.Columns();
    QList<QByteArray> names, text;
    for (int i = 0; i < cols.size(); ++i) {
        names << cols[i].toUtf8();
        text << (t.IsTextColumn(i) ? "1" : "0");
    }
    Send('N', names);
    if (head) Send('K', text);
    else Send('T', {QByteArray::number(t.RowCount())});
    for (qint64 n = 0; n < most && t.Next(); ++n) {
        QList<QByteArray> values;
        values.reserve(cols.size());
        for (int i = 0; i < cols.size(); ++i) values << Capped(t.Value(i));
        Send('R', values);
        Tick();
    }
}

} // namespace

int main(int argc, char **argv) {
    gSinceFrame.start();
    std::signal(SIGPIPE, SIG_IGN);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    Limit(RLIMIT_CORE, 0);
    qint64 memory = qint64(1) << 30, cpu = 3600;
    int lang = 1;
    int i = 1;
    for (; i + 1 < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
        const qint64 v = std::atoll(argv[i + 1]);
        if (!std::strcmp(argv[i], "--memory")) memory = v;
        else if (!std::strcmp(argv[i], "--cpu")) cpu = v;
        else if (!std::strcmp(argv[i], "--lang")) lang = int(v);
        else if (!std::strcmp(argv[i], "--unpack")) SetWorkbookUnpackLimit(v);
        else if (!std::strcmp(argv[i], "--strings")) SetWorkbookCaps(v, WorkbookMaxCells());
        else if (!std::strcmp(argv[i], "--cells")) SetWorkbookCaps(WorkbookMaxSharedStrings(), v);
    }
    Limit(RLIMIT_CPU, rlim_t(cpu));
#if !defined(__SANITIZE_ADDRESS__)
    // Under the sanitizers the caller watches the resident memory instead.
    Limit(RLIMIT_AS, rlim_t(memory));
#else
    (void)memory;
#endif
    ActivateUiLanguage(lang);
    if (argc - i < 2) {
        Send('E', {"usage: qvnt_reader [options] tables|access-head|access|sheet-head|sheet FILE [TABLE]"});
        return 2;
    }
    const QByteArray command = argv[i];
    const QString file = QString::fromUtf8(argv[i + 1]);
    const QString table = argc - i > 2 ? QString::fromUtf8(argv[i + 2]) : QString();
    try {
        if (command == "tables") {
            QList<QByteArray> names;
            for (const QString &n : ListAccessTableNames(file)) names << n.toUtf8();
            Send('N', names);
        } else if (command == "access-head") {
            AccessRows(file, table, kSampleRows, true);
        } else if (command == "access") {
            AccessRows(file, table, kMaxTableRows, false);
        } else if (command == "sheet-head") {
            // The first rows for the names and the sample, and the width of
            // the widest row of all.
            int width = 0, sent = 0;
            StreamWorkbookRows(
                file,
                [&](const TSheetRow &row) {
                    width = std::max(width, row.Cols.last() + 1);
                    if (sent++ <= kSampleRows) SendRow(row);
                    return true;
                },
                {}, Tick);
            Send('W', {QByteArray::number(width)});
        } else if (command == "sheet") {
            StreamWorkbookRows(
                file,
                [&](const TSheetRow &row) {
                    SendRow(row);
                    Tick();
                    return true;
                },
                [](qint64 rows) { Send('T', {QByteArray::number(rows)}); }, Tick);
        } else {
            Send('E', {"unknown command " + command});
            return 2;
        }
    } catch (const std::bad_alloc &) {
        return 3;
    } catch (const EQvntError &e) {
        Send('E', {e.Message().toUtf8()});
        return 2;
    } catch (const std::exception &e) {
        Send('E', {QByteArray(e.what())});
        return 2;
    }
    Send('D');
    return 0;
}
