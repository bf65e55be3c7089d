// qvnt_sender, the background sender. It opens the data module with the
// sender's flag set (so the module makes the send worker and leaves the
// preview folder alone) and, until its job loop exists, ends again. A
// failed start ends without a message: the reason is in the log.
#include "sending/EmailQueue.h"
#include "store/Datamod.h"
#include "store/Log.h"

#include <QCoreApplication>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quorvant"));
    qvnt::SendsInThisProcess = true;
    qvnt::InstallEmailQueueFactory();
    qvnt::Tdatamod module;
    if (!module.FCreated) return 1;
    qvnt::Log(QStringLiteral("Sender: started; there is no job loop yet, so it ends again."));
    return 0;
}
