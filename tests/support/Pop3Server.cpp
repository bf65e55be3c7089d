/*
 * Runs a real Dovecot with one mailbox for the life of one object. The constructor lays out the
 * Maildir, password file and configuration in the temporary folder, starts the master process and
 * connects until it gets a POP3 greeting. Only then is FRunning set; a failed start leaves its
 * reason in FError. DropSessions finds the session processes through the master's process id, and
 * the destructor stops the master before the folder goes.
 */
#include "support/Pop3Server.h"
#include "support/ServerProcess.h"

#include "support/Certs.h"
#include "support/DnsServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QThread>

#include <csignal>

namespace qvnt::test {

bool TPop3Server::Available() { return QFile::exists(QStringLiteral("/usr/sbin/dovecot")); }

TPop3Server::TPop3Server(const QList<QByteArray> &messages) {
    if (!Available()) {
        FError = QStringLiteral("dovecot is not installed");
        return;
    }
    const TTestCerts &certs = TestCerts();
    const QString t = FDir.path();
    // The mail user (nobody) must reach its Maildir inside this folder.
    QFile::setPermissions(t, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                 QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
    const QString home = t + QStringLiteral("/home/alice");
    for (const char *sub : {"new", "cur", "tmp"}) QDir().mkpath(home + QStringLiteral("/Maildir/") + QLatin1String(sub));
    int i = 0;
    for (const QByteArray &m : messages) {
        // The counter keeps the names apart, for example 1700000000.M0P1.test and then
        // 1700000001.M1P1.test, so no message overwrites another and the leading number rises in
        // list order.
        QFile f(home + QStringLiteral("/Maildir/new/%1.M%2P1.test").arg(1700000000 + i).arg(i));
        f.open(QIODevice::WriteOnly);
        f.write(m);
        ++i;
    }
    // Comes after the last message is written, so that the new files are covered too: Dovecot
    // opens the mail as 65534, the user and group in the password line below, not as the user
    // running the test.
    RunProgram({QStringLiteral("chown"), QStringLiteral("-R"), QStringLiteral("65534:65534"), t + QStringLiteral("/home")});
    QFile pw(t + QStringLiteral("/passwd"));
    pw.open(QIODevice::WriteOnly);
    pw.write(QStringLiteral("alice:{PLAIN}secret:65534:65534::%1::\n").arg(home).toUtf8());
    pw.close();
    // FreeLocalPort holds nothing open after it returns, so the second call can give the same
    // number; the loop asks again until the two listeners differ.
    FPlain = FreeLocalPort();
    FTls = FreeLocalPort();
    while (FTls == FPlain) FTls = FreeLocalPort();
    // This form of arg fills all places in one pass and replaces only a % followed by a digit, so
    // the %g of pop3_uidl_format reaches Dovecot unchanged. The plain port also goes into the
    // instance name as %1.
    const QString conf = QStringLiteral(
        "instance_name = qvnt-test-%1\nbase_dir = %2/run\nstate_dir = %2/state\nlog_path = %2/dovecot.log\n"
        "protocols = pop3\nlisten = 127.0.0.1\nmail_location = maildir:~/Maildir\n"
        "first_valid_uid = 1\nauth_failure_delay = 0\npop3_uidl_format = %g\ndisable_plaintext_auth = no\n"
        "ssl = yes\nssl_cert = <%3\nssl_key = <%4\nssl_dh = </usr/share/dovecot/dh.pem\n"
        "passdb {\n  driver = passwd-file\n  args = %2/passwd\n}\nuserdb {\n  driver = passwd-file\n  args = %2/passwd\n}\n"
        "service pop3-login {\n  chroot =\n  inet_listener pop3 {\n    address = 127.0.0.1\n    port = %5\n  }\n"
        "  inet_listener pop3s {\n    address = 127.0.0.1\n    port = %6\n    ssl = yes\n  }\n}\n"
        "service anvil {\n  chroot =\n}\n")
                             .arg(QString::number(FPlain), t, certs.LeafChain, certs.LeafKey, QString::number(FPlain), QString::number(FTls));
    QFile c(t + QStringLiteral("/dovecot.conf"));
    c.open(QIODevice::WriteOnly);
    c.write(conf.toUtf8());
    c.close();
    FProc = std::make_unique<QProcess>();
    FProc->setProcessChannelMode(QProcess::MergedChannels);
    FProc->start(QStringLiteral("/usr/sbin/dovecot"), {QStringLiteral("-F"), QStringLiteral("-c"), t + QStringLiteral("/dovecot.conf")});
    if (!FProc->waitForStarted(30000)) {
        FError = QStringLiteral("dovecot did not start");
        return;
    }
    QElapsedTimer timer;
    timer.start();
    // Dovecot starts its login processes first: on a loaded machine the
    // greeting can take many seconds.
    while (timer.elapsed() < 60000 && FProc->state() == QProcess::Running) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, FPlain);
        // A connection can be accepted before a login process is there to serve it, so only the
        // greeting counts as ready.
        if (s.waitForConnected(1000) && s.waitForReadyRead(10000) && s.readAll().startsWith("+OK")) {
            FRunning = true;
            return;
        }
        QThread::msleep(50);
    }
    FError = ServerStartFailure(QStringLiteral("dovecot"), FProc.get(), t + QStringLiteral("/dovecot.log"));
}

// Looks through /proc for direct children of the master named exactly "pop3", which leaves the
// master and the pop3-login processes running. A process that ends during the walk is passed over
// when its stat file cannot be opened.
int TPop3Server::DropSessions() {
    if (!FProc) return 0;
    const qint64 master = FProc->processId();
    int killed = 0;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // "pid (comm) state ppid ...": the name may hold blanks, so split after its last ')'.
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < open) continue;
        // Skips the bracket and the blank after it: "412 (pop3) S 400 ..." gives "S" in rest[0]
        // and the parent, 400, in rest[1].
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (line.mid(open + 1, close - open - 1) == "pop3" && rest.size() > 1 && rest[1].toLongLong() == master) {
            ::kill(pid_t(pid), SIGKILL);
            ++killed;
        }
    }
    return killed;
}

TPop3Server::~TPop3Server() { StopServerProcess(FProc.get()); }

} // namespace qvnt::test
