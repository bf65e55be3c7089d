/*
 * Signs in to a POP3 mailbox and reads its message list and messages over one blocking stream.
 * Open comes first: it connects, starts TLS where asked and logs in; Uidl then gives the message
 * numbers that Top and Retr take, and Quit ends the session. Each request goes through Command,
 * which writes one line and reads the status line, and multi-line answers go on to ReadMultiline.
 * Failures leave their text in FFailure for the caller to fetch after a false return.
 */
#include "deliverability/Pop3Client.h"

#include "store/Lang.h"

namespace qvnt {

QString MailText(const QByteArray &bytes) {
    const QString utf8 = QString::fromUtf8(bytes);
    return utf8.contains(QChar::ReplacementCharacter) ? QString::fromLatin1(bytes) : utf8;
}

TPop3Client::TPop3Client(QString host, int port, int tlsMode, int timeoutMs)
    : FHost(std::move(host)), FPort(port), FTlsMode(tlsMode), FTimeout(timeoutMs) {}

TPop3Client::~TPop3Client() { FStream.Close(); }

bool TPop3Client::Fail(const QString &text) {
    FFailure = text.trimmed();
    return false;
}

bool TPop3Client::FailStream() {
    FLost = true;
    FStream.Close();
    return Fail(FStream.ErrorText());
}

QString TPop3Client::Failure() const {
    if (!FFailure.isEmpty()) return FFailure;
    return Tr("BounceCheck.SNoAnswer", "no answer from the server");
}

bool TPop3Client::ReadOk(QByteArray &reply) {
    // A failed read drops the connection, while a refusal leaves it open with the whole status
    // line, its -ERR included, kept as the failure text.
    if (!FStream.ReadLine(reply, FTimeout)) return FailStream();
    if (!reply.startsWith("+OK")) return Fail(QString::fromUtf8(reply));
    return true;
}

bool TPop3Client::Command(const QByteArray &line, QByteArray &reply, bool secret) {
    Q_UNUSED(secret); // nothing here logs the conversation
    if (!FStream.Write(line + "\r\n", FTimeout)) return FailStream();
    return ReadOk(reply);
}

bool TPop3Client::ReadMultiline(QStringList &lines) {
    lines.clear();
    QByteArray line;
    for (;;) {
        if (!FStream.ReadLine(line, FTimeout)) return FailStream();
        // The end mark is tested before unstuffing: a body line holding one dot arrives as two,
        // and would end the message early if it were shortened first.
        if (line == ".") return true;
        if (line.startsWith("..")) line.remove(0, 1);
        lines << MailText(line);
    }
}

bool TPop3Client::Open(const QString &user, const QString &password) {
    FFailure.clear();
    if (!FStream.Connect(FHost.trimmed(), quint16(FPort), FTimeout)) return Fail(FStream.ErrorText());
    const TTlsOptions tls{FHost.trimmed(), QString()};
    // Mode 2 must finish the handshake before the greeting can be read; mode 1 reads the greeting
    // in plain text and upgrades after the server accepts STLS.
    if (FTlsMode == 2 && !FStream.StartTls(tls, FTimeout)) return Fail(FStream.ErrorText());
    QByteArray reply;
    if (!ReadOk(reply)) return false;
    if (FTlsMode == 1) {
        if (!Command("STLS", reply)) return false;
        if (!FStream.StartTls(tls, FTimeout)) return Fail(FStream.ErrorText());
    }
    if (!FStream.IsTls() && !FStream.PeerIsLoopback())
        return Fail(Tr("BounceCheck.SNoTls",
                       "the mailbox is set to use no encryption; the password is only sent over TLS. Choose STARTTLS or TLS."));
    if (!Command("USER " + user.trimmed().toUtf8(), reply)) return false;
    return Command("PASS " + password.toUtf8(), reply, true);
}

bool TPop3Client::Uidl(QList<QPair<int, QString>> &list) {
    list.clear();
    QByteArray reply;
    if (!Command("UIDL", reply)) return false;
    QStringList lines;
    if (!ReadMultiline(lines)) return false;
    for (const QString &l : lines) {
        const int sp = l.indexOf(QLatin1Char(' '));
        // A line such as "3 abc" gives 3 and "abc"; one with no space, or starting with one, is
        // skipped, as is a number that does not parse.
        if (sp <= 0) continue;
        bool ok = false;
        const int n = l.left(sp).toInt(&ok);
        if (ok) list.append({n, l.mid(sp + 1).trimmed()});
    }
    return true;
}

bool TPop3Client::Top(int number, QString &text) {
    QByteArray reply;
    if (!Command("TOP " + QByteArray::number(number) + " 0", reply)) return false;
    QStringList lines;
    if (!ReadMultiline(lines)) return false;
    text = lines.join(QStringLiteral("\r\n"));
    return true;
}

bool TPop3Client::Retr(int number, QString &text) {
    QByteArray reply;
    if (!Command("RETR " + QByteArray::number(number), reply)) return false;
    QStringList lines;
    if (!ReadMultiline(lines)) return false;
    text = lines.join(QStringLiteral("\r\n"));
    return true;
}

void TPop3Client::Quit() {
    if (!FStream.IsOpen()) return;
    QByteArray reply;
    Command("QUIT", reply);
    FStream.Close();
}

} // namespace qvnt
