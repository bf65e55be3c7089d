// A program that starts as the main program's data side does: it opens the
// data module (language, data folder, database from the seed, schema
// upgrade), logs the folder it opened and ends. The window program itself
// stays open and lets only one of itself run, so tests that start several
// programs at once use this instead.
#include "store/Datamod.h"
#include "store/Log.h"

#include <QCoreApplication>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    qvnt::Tdatamod module;
    if (!module.FCreated) return 1;
    qvnt::Log(QStringLiteral("data module opened: data folder %1, database %2.").arg(module.DataFolder(), module.DatabaseFile()));
    return 0;
}
