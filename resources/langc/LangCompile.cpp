// Build step: every resources/lang/*.txt into the one translation store.
//
//   qvnt_langc [--strict] <output.sil> <source.txt>...
//
// Problems in a source are printed; with --strict they fail the run. The
// build runs without it, so one area's slip never stops the others' build;
// a test runs the same check strictly.
#include "store/LangStore.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cstdio>

using namespace qvnt;

int main(int argc, char **argv) {
    int i = 1;
    bool strict = false;
    if (i < argc && QByteArray(argv[i]) == "--strict") {
        strict = true;
        ++i;
    }
    if (argc - i < 1) {
        std::fprintf(stderr, "usage: qvnt_langc [--strict] <output> <source>...\n");
        return 2;
    }
    const QString output = QFile::decodeName(argv[i++]);
    QList<TTranslationEntry> all;
    QStringList problems;
    QHash<QString, QString> where;
    for (; i < argc; ++i) {
        const QString name = QFile::decodeName(argv[i]);
        QFile f(name);
        if (!f.open(QIODevice::ReadOnly)) {
            problems << name + QStringLiteral(": cannot be read");
            continue;
        }
        for (const auto &e : ParseTranslationSource(f.readAll(), QFileInfo(name).fileName(), problems)) {
            if (where.contains(e.Key)) problems << QStringLiteral("%1: [%2] also at %3").arg(e.Where, e.Key, where.value(e.Key));
            where.insert(e.Key, e.Where);
            all << e;
        }
    }
    for (const QString &p : problems) std::fprintf(stderr, "qvnt_langc: %s\n", p.toUtf8().constData());
    if (strict && !problems.isEmpty()) return 1;
    QSaveFile out(output);
    if (!out.open(QIODevice::WriteOnly) || out.write(ZlibCompress(BuildStoreText(all))) < 0 || !out.commit()) {
        std::fprintf(stderr, "qvnt_langc: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
