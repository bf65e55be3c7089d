// qvnt, the main program. Until its main window exists it opens the data
// module as a real start does and says which data folder and database it
// opened.
#include "platform/Folders.h"
#include "store/Datamod.h"
#include "store/Lang.h"
#include "store/Log.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quorvant"));
    qvnt::Tdatamod module;
    if (!module.FCreated) {
        const QString text = module.FStartError.isEmpty()
                                 ? qvnt::Tr("Datamod.SCouldNotOpen", "Quorvant could not open its data file.")
                                 : module.FStartError;
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        return 1;
    }
    qvnt::Log(QStringLiteral("qvnt started: data folder %1, database %2.").arg(module.DataFolder(), module.DatabaseFile()));
    std::printf("Quorvant opened the data folder %s and the database %s.\n", module.DataFolder().toUtf8().constData(),
                module.DatabaseFile().toUtf8().constData());
    return 0;
}
