// The whole send road: a campaign of 200,000 recipients (QVNT_BENCH_RECIPIENTS
// to change it) with a newsletter of about 60 KB (QVNT_BENCH_MESSAGE_KB)
// queued in a fresh database and sent by the real qvnt_sender into an SMTP
// server on 127.0.0.1, pacing off: the one listening on QVNT_BENCH_SMTP_PORT
// (bench/send_road.sh starts Postfix's smtp-sink there), else the Python test
// server. Reports messages per second from the job's start to its end, and
// the sender's peak memory (VmHWM).
#include "store/Campaigns.h"
#include "store/ContactLists.h"
#include "store/DbTurn.h"
#include "store/Schema.h"
#include "store/SendJobs.h"
#include "store/SendLog.h"
#include "store/SendingAccounts.h"
#include "store/Settings.h"
#include "support/TestData.h"
#include "support/servers/smtp_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <cstdio>
#include <memory>

using namespace qvnt;

namespace {

// The kernel gives VmHWM in kB, so a line with "204800 kB" loses its label and padding, keeps
// 204800 and yields 200. The result is -1 when the status file can't be opened or has no such
// line, as after the process has ended; the caller keeps the larger value with std::max, so -1
// never lowers a peak.
double PeakMbOf(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    bool ok = false;
    int n = qEnvironmentVariableIntValue("QVNT_BENCH_RECIPIENTS", &ok);
    // A variable that is unset, not a number or below 1 falls back to the default.
    if (!ok || n <= 0) n = 200000;
    int kb = qEnvironmentVariableIntValue("QVNT_BENCH_MESSAGE_KB", &ok);
    if (!ok || kb <= 0) kb = 60;
    const int sinkPort = qEnvironmentVariableIntValue("QVNT_BENCH_SMTP_PORT");
    test::TTestData data;
    data.OpenDatabase();
    std::unique_ptr<test::TSmtpTestServer> server;
    if (sinkPort <= 0) {
        server = std::make_unique<test::TSmtpTestServer>(QJsonObject{{"lifetime", 7200}});
        if (!server->Running()) {
            std::fprintf(stderr, "%s\n", server->Error().toUtf8().constData());
            return 1;
        }
    }
    TQVNTSettings s;
    s.LoadSettings();
    s.SMTPFromEmail = "news@sender.test";
    s.CompanyAddress = "1 Main Street";
    s.SaveSettings();
    TSendingAccount a;
    a.AccountName = "Sink";
    a.IsDefault = true;
    a.ServerHost = "127.0.0.1";
    // server is null when an outside sink is used, so it is read only under the same condition
    // that created it.
    a.ServerPort = sinkPort > 0 ? quint16(sinkPort) : server->PlainPort();
    a.ServerTlsMode = 0;
    SaveSendingAccount(a);

    const QString list = CreateContactList("Big", {"Email", "FirstName"});
    SetListEmailColumn(list, "Email");
    {
        // One transaction holds all n rows, so the inserts cost one commit instead of n. The block
        // ends the transaction and the turn before the later store calls and the sender process
        // use the database.
        TDbTurn turn;
        TDbTransaction tx;
        auto ins = turn.Query(QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (:e, :f)")
                                  .arg(ListTableName(list), QuoteColumnName("Email"), QuoteColumnName("FirstName")));
        for (int i = 0; i < n; ++i) {
            ins.Bind("e", QStringLiteral("user%1@example.test").arg(i)).Bind("f", QStringLiteral("Name%1").arg(i));
            ins.Exec();
            ins.Reset();
        }
        tx.Commit();
    }
    // A newsletter of the given size: text paragraphs as a marketer writes
    // them, with a link now and then.
    QByteArray html = "<html><body><p>Hello {{FirstName}}</p>";
    // The size is tested before each paragraph, so the body ends at or just past the target: 60 KB
    // means at least 61,440 bytes, then the closing tags. The link comes with paragraphs 0, 10, 20
    // and so on.
    for (int i = 0; html.size() < kb * 1024; ++i)
        html += QByteArrayLiteral("<p>Our spring collection is here: light jackets, linen shirts and the shoes you "
                                  "asked for, in every size. Members save ten per cent this week.</p>") +
                (i % 10 == 0 ? QByteArray("<p><a href=\"https://example.test/item") + QByteArray::number(i) +
                                   "\">See item " + QByteArray::number(i) + "</a></p>"
                             : QByteArray());
    html += "</body></html>";
    const QString file = data.WriteFile("data/Templates/b.htm", html);
    TCampaign c;
    c.CampaignName = "Bench";
    c.CampaignActive = true;
    c.HTMLEmail = {file, "Hi {{FirstName}}", ""};
    c.ContactListIDs = {list};
    c.Track = false;
    const int id = InsertCampaign(c);
    const int job = EnqueueSendJob(kJobCampaign, id, {}, {}, {}, false, {});

    QProcess sender;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QVNT_SENDER_IDLE_MS", "300");
    // Qt's offscreen platform lets the child run on a machine without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    sender.setProcessEnvironment(env);
    sender.start(QCoreApplication::applicationDirPath() + "/qvnt_sender", {});
    if (!sender.waitForStarted(10000)) return 1;
    QElapsedTimer t;
    bool started = false;
    double peak = 0;
    for (;;) {
        TSendJob j;
        GetSendJob(job, j);
        // The clock starts at the first poll that finds the job out of the queue, which leaves out
        // the sender's startup. This test comes before the one for the end, so a job that finished
        // between two polls has still started the clock that is read after the loop. Start and end
        // are each noticed up to about 200 ms late, which matters only for short runs.
        if (!started && j.Status != kJobQueued) {
            started = true;
            t.start();
        }
        if (!j.IsActive()) break;
        // The mark is sampled while the job runs because it can't be read once the process is
        // gone.
        peak = std::max(peak, PeakMbOf(sender.processId()));
        QThread::msleep(200);
    }
    const double secs = t.elapsed() / 1000.0;
    // A last sample catches growth since the previous poll, if the sender is still alive.
    peak = std::max(peak, PeakMbOf(sender.processId()));
    int sent = 0, fail = 0, total = 0;
    QString status;
    GetCampaignProgress(id, sent, fail, total, status);
    // The rate counts sent messages only: 200,000 sent in 100 s prints 2000 messages/s.
    std::printf("recipients %d, message %d KB, sent %d, not sent %d in %.1f s: %.0f messages/s; sender peak memory "
                "%.0f MB\n",
                n, kb, sent, fail, secs, secs > 0 ? sent / secs : 0.0, peak);
    // Gives the sender up to 30 s to exit by itself; QProcess kills a child that is still running
    // when it is destroyed.
    sender.waitForFinished(30000);
    return 0;
}
