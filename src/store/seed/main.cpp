// Build step: the seed database shipped beside the programs, an empty file
// with the current schema. The first start copies it into the data folder.
//
//   qvnt_seeddb <output.db>
#include "store/DbTurn.h"
#include "store/Schema.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: qvnt_seeddb <output.db>\n");
        return 2;
    }
    const QString out = QFile::decodeName(argv[1]);
    // Built in a folder of its own, so no lock file lands beside the programs.
    const QString work = out + QStringLiteral(".build");
    QDir(work).removeRecursively();
    QDir().mkpath(work);
    const QString temp = work + QStringLiteral("/qvnt.db");
    try {
        qvnt::DBCreateTurnMutex(temp);
        qvnt::UpgradeSchema();
        qvnt::DBCreateTurnMutex(QString());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "qvnt_seeddb: %s\n", e.what());
        return 1;
    }
    QFile::remove(out);
    const bool ok = QFile::rename(temp, out);
    QDir(work).removeRecursively();
    return ok ? 0 : 1;
}
