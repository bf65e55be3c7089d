// A second process for the database-turn and log tests.
//
//   tool_store_dbturn hold <db> <ready-file> <seconds>
//       takes a turn, writes the ready file, holds the turn
//   tool_store_dbturn bump <db> <count>
//       adds 1 to qvnt_system.last_listid <count> times, one turn each,
//       reading and writing in separate statements
//   tool_store_dbturn log <log-file> <count> <tag>
//       writes <count> long log lines
//   tool_store_dbturn replace <db> <copy>
//       puts <copy> in the database's place, as a restore does
#include "store/DbTurn.h"
#include "store/Log.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <cstdio>

using namespace qvnt;

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() < 3) return 2;
    try {
        if (a[1] == "hold" && a.size() == 5) {
            DBCreateTurnMutex(a[2]);
            TDbTurn turn;
            QFile ready(a[3]);
            if (!ready.open(QIODevice::WriteOnly)) return 3;
            ready.close();
            QThread::sleep(a[4].toUInt());
            return 0;
        }
        if (a[1] == "bump" && a.size() == 4) {
            DBCreateTurnMutex(a[2]);
            for (int i = 0, n = a[3].toInt(); i < n; ++i) {
                TDbTurn turn;
                TDbTransaction tx;
                auto q = turn.Query("SELECT last_listid FROM qvnt_system WHERE id = 1");
                if (!q.Next()) return 4;
                const int v = q.Text(0).toInt();
                turn.Query("UPDATE qvnt_system SET last_listid = :v WHERE id = 1").Bind("v", QString::number(v + 1)).Exec();
                tx.Commit();
            }
            return 0;
        }
        if (a[1] == "replace" && a.size() == 4) {
            DBCreateTurnMutex(a[2]);
            DBReplaceFile(a[3]);
            return 0;
        }
        if (a[1] == "log" && a.size() == 5) {
            SetLogFileName(a[2]);
            const QString filler(300, QLatin1Char('x'));
            for (int i = 0, n = a[3].toInt(); i < n; ++i) Log(QStringLiteral("%1 %2 %3 end").arg(a[4]).arg(i).arg(filler));
            return 0;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 2;
}
