// A second process for the send-log tests: records sends of one campaign
// into the given database, the way qvnt_sender's worker does.
//
//     tool_store_send_log <database> <campaign id> <count> <sent|failed>
#include "store/DbTurn.h"
#include "store/SendLog.h"

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <database> <campaign id> <count> <sent|failed>\n", argv[0]);
        return 2;
    }
    try {
        qvnt::DBCreateTurnMutex(QString::fromLocal8Bit(argv[1]));
        const int campaign = std::atoi(argv[2]);
        const int count = std::atoi(argv[3]);
        const bool sent = QString::fromLatin1(argv[4]) == QLatin1String("sent");
        for (int i = 0; i < count; ++i)
            qvnt::LogCampaignSend(campaign, QStringLiteral("p%1-%2@example.com").arg(::getpid()).arg(i), sent,
                                  sent ? QString() : QStringLiteral("451 try later"), 0);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
