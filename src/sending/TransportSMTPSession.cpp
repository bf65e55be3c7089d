/*
 * Speaks the client side of SMTP over one stream: connect, greeting, EHLO, optional STARTTLS with
 * a second EHLO, sign-in, then one envelope and body per message. Each stage returns a step that
 * is either fine or names the command it stopped at and the kind of failure; callers stop at the
 * first failure. Open must succeed before Mail, because the capabilities it collects decide on
 * pipelining and SMTPUTF8. Conversation lines pass through a log filter that remembers whether
 * sign-in or message lines are being hidden, so the order of logging matters as much as the order
 * of sending.
 */
#include "sending/TransportSMTPSession.h"

#include "platform/Ascii.h"
#include "store/Log.h"

#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <netdb.h>

namespace qvnt {

namespace {

// Server text that is not UTF-8 is read as Latin-1, so no byte is lost.
QString DecodeLine(const QByteArray &bytes) {
    // Stateless makes a character cut off at the end of the line count as an error, instead of
    // being held back for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (utf8.hasError()) text = QString::fromLatin1(bytes);
    return text;
}

// Rejects names that would make a poor EHLO argument: "localhost" has no dot and "my_pc.lan" has
// an underscore, while "pc-1.example.com" passes.
bool IsDomainName(const QString &name) {
    if (!name.contains(u'.') || name.startsWith(u'.') || name.endsWith(u'.') || name.startsWith(u'-')) return false;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' || u == '-'))
            return false;
    }
    return true;
}

bool IsAscii(const QString &text) {
    for (QChar c : text)
        if (c.unicode() > 127) return false;
    return true;
}

// Bounds a reply whose continuation lines do not end, which would otherwise keep ReadReply looping
// as long as lines arrive in time.
constexpr int kMaxReplyLines = 1000;

} // namespace

// --- log filter -----------------------------------------------------------

QStringList TSmtpLogFilter::Line(const QString &line) {
    // A small state machine driven by the direction mark in front of the line. AUTH or a 354 reply
    // starts hiding, client lines are then swallowed and counted, and the next server line other
    // than a 334 during sign-in ends it.
    const QString t = line.trimmed();
    if (AsciiStartsWithI(t, QStringLiteral("> AUTH"))) {
        // The prefix "> AUTH " is seven characters long. Only the first word after it is kept,
        // since PLAIN carries the password on the same line.
        const QString mechanism = t.mid(7).trimmed().section(u' ', 0, 0);
        FHideClientLines = THideClientLines::hcAuth;
        return {QStringLiteral("> AUTH %1 [details hidden]").arg(mechanism)};
    }
    if (t.startsWith(QLatin1String("< 354"))) {
        FHideClientLines = THideClientLines::hcBody;
        FHiddenCount = 0;
        return {line};
    }
    if (FHideClientLines != THideClientLines::hcNone && t.startsWith(u'>')) {
        ++FHiddenCount;
        return {};
    }
    // A 334 asks for more sign-in data, so hiding must go on. It is tested before the general
    // server line below, which would end the hiding.
    if (FHideClientLines == THideClientLines::hcAuth && t.startsWith(QLatin1String("< 334"))) return {line};
    // The summary goes in front of the reply, so the log keeps the order of the conversation.
    if (FHideClientLines != THideClientLines::hcNone && t.startsWith(u'<')) {
        QStringList out{FHideClientLines == THideClientLines::hcAuth
                            ? QStringLiteral("> [sign-in details hidden]")
                            : QStringLiteral("> [message, %1 lines]").arg(FHiddenCount)};
        FHideClientLines = THideClientLines::hcNone;
        out << line;
        return out;
    }
    return {line};
}

// Ends hiding when no server line will come any more, and returns the summary still owed. Returns
// empty text when nothing was hidden, so a second call adds nothing.
QString TSmtpLogFilter::Flush() {
    QString out;
    if (FHideClientLines == THideClientLines::hcAuth) out = QStringLiteral("> [sign-in details hidden]");
    if (FHideClientLines == THideClientLines::hcBody) out = QStringLiteral("> [message, %1 lines]").arg(FHiddenCount);
    FHideClientLines = THideClientLines::hcNone;
    FHiddenCount = 0;
    return out;
}

// The body goes to the stream in one write and not through Line, so its line count is handed in
// here. With 120 lines the log later says "> [message, 120 lines]". Outside hiding the count is
// ignored.
void TSmtpLogFilter::HiddenClientLines(int count) {
    if (FHideClientLines != THideClientLines::hcNone) FHiddenCount += count;
}

// --- helpers --------------------------------------------------------------

QByteArray DotStuff(const QByteArray &message, int &lines) {
    // Takes CRLF, a lone LF and a lone CR as line ends and writes CRLF for each, doubling a dot at
    // the start of a line. "a\n.b" becomes "a\r\n..b\r\n" with lines set to 2; a missing last line
    // end is added.
    lines = 0;
    // At most two bytes more per line (a dot and a CR), plus the last line end.
    QByteArray out(message.size() * 3 / 2 + 4, Qt::Uninitialized);
    qsizetype room = out.size();
    char *o = out.data();
    qsizetype n = 0;
    const char *p = message.constData();
    const char *end = p + message.size();
    while (p < end) {
        // The rest of the input bounds the current line, and four bytes cover its dot and line
        // end. For 100 bare line feeds the buffer starts at 154 bytes; after 51 of them 102 are
        // used, and the 52 left are fewer than the 53 asked for, so it grows to 253. The pointer
        // is fetched again because resizing may move the data.
        if (room - n < (end - p) + 4) {
            // Many short lines: grow (rare; a message of bare line breaks).
            out.resize(n + (end - p) * 3 + 4);
            room = out.size();
            o = out.data();
        }
        // A line holding a single dot ends the message in SMTP, so a leading dot is sent twice and
        // the server removes one.
        if (*p == '.') o[n++] = '.';
        const char *q = p;
        while (q < end && *q != '\r' && *q != '\n') ++q;
        memcpy(o + n, p, size_t(q - p));
        n += q - p;
        o[n++] = '\r';
        o[n++] = '\n';
        ++lines;
        // Steps over the CR of a CRLF pair, which would otherwise count as two line ends and
        // double the spacing.
        if (q < end && *q == '\r' && q + 1 < end && q[1] == '\n') ++q;
        p = q + 1;
    }
    out.resize(n);
    return out;
}

// The closing dot stands on a line of its own because DotStuff ends non-empty text with CRLF. An
// empty message is the dot line alone. The dot is not counted in Lines.
TWireMessage WireForm(const QByteArray &message) {
    TWireMessage wire;
    wire.Bytes = DotStuff(message, wire.Lines);
    wire.Bytes.append(".\r\n", 3);
    return wire;
}

// Maps stream errors and errno values to the fixed numbers that SmtpErrorText and
// IsUnreachableCode know. A connection reset gives 10054 whether the stream reports it as closed
// or as ECONNRESET.
int SmtpSocketErrorCode(const TlsStream &stream) {
    switch (stream.Error()) {
    case TStreamError::seClosed: return 10054;
    case TStreamError::seTimedOut: return 10060;
    case TStreamError::seRefused: return 10061;
    case TStreamError::seHostNotFound: {
        const int e = stream.ErrorCode();
        return (e == EAI_AGAIN || e == EAI_NODATA || e == EAI_ADDRFAMILY) ? 11004 : 11001;
    }
    case TStreamError::seCancelled: return 10004;
    case TStreamError::seNotOpen: return 10057;
    case TStreamError::seSystem:
        switch (stream.ErrorCode()) {
        case ENETUNREACH: return 10051;
        case ECONNABORTED: return 10053;
        case ECONNRESET: return 10054;
        case ETIMEDOUT: return 10060;
        case ECONNREFUSED: return 10061;
        case EHOSTUNREACH: return 10065;
        // An errno without a mapping is passed on as it is; zero or less becomes the general
        // 10050.
        default: return stream.ErrorCode() > 0 ? stream.ErrorCode() : 10050;
        }
    default: return 10050;
    }
}

// --- session --------------------------------------------------------------

void TSmtpSession::LogLine(const QString &line) {
    for (const QString &out : FFilter.Line(line)) Log(out);
}

// Only network failures get a number. The other kinds are told apart by Kind and carry the
// stream's text.
TSmtpStep TSmtpSession::StreamFailure(const QByteArray &what) {
    TSmtpStep s;
    s.Command = what;
    s.Text = FStream.ErrorText();
    switch (FStream.Error()) {
    case TStreamError::seCertificate: s.Kind = TSmtpStepKind::skCertificate; break;
    case TStreamError::seTls: s.Kind = TSmtpStepKind::skTls; break;
    case TStreamError::seLineTooLong: s.Kind = TSmtpStepKind::skProtocol; break;
    default:
        s.Kind = TSmtpStepKind::skNetwork;
        s.Code = SmtpSocketErrorCode(FStream);
        break;
    }
    return s;
}

// The caller sets failure.Command beforehand; it is kept while the rest is replaced. Logging comes
// before writing, so an AUTH line has switched the filter to hiding before the answers follow.
bool TSmtpSession::Send(const QByteArray &line, TSmtpStep &failure) {
    LogLine(QStringLiteral("> ") + DecodeLine(line));
    if (FStream.Write(line + "\r\n", FConfig.Timeouts.ReplyMs)) return true;
    failure = StreamFailure(failure.Command);
    return false;
}

// The timeout applies to one line, not to the whole reply. On failure the caller's step keeps its
// Command and gains the kind and text.
bool TSmtpSession::ReadReply(TReply &reply, int timeoutMs, TSmtpStep &failure) {
    reply = TReply();
    QByteArray line;
    for (int n = 0; n < kMaxReplyLines; ++n) {
        if (!FStream.ReadLine(line, timeoutMs)) {
            failure = StreamFailure(failure.Command);
            return false;
        }
        const QString text = DecodeLine(line);
        LogLine(QStringLiteral("< ") + text);
        // The first digit must be 2 to 5 and a fourth character must be a space or "-". "250",
        // "250 OK" and "250-SIZE" pass; "199 x" and "2500" do not.
        const bool digits = line.size() >= 3 && line[0] >= '2' && line[0] <= '5' && line[1] >= '0' && line[1] <= '9' &&
                            line[2] >= '0' && line[2] <= '9';
        if (!digits || (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
            failure.Kind = TSmtpStepKind::skProtocol;
            failure.Text = text;
            // After an unreadable line it is unclear which reply the next one belongs to, so the
            // connection cannot be used further.
            FStream.Close();
            return false;
        }
        reply.Code = line.left(3).toInt();
        reply.Lines << text.mid(4).trimmed();
        // A "-" after the code announces more lines. "250-a" followed by "250 b" gives the lines
        // "a" and "b" and the text "250 a b"; the code is that of the last line.
        if (line.size() == 3 || line[3] == ' ') {
            QStringList parts{QString::number(reply.Code)};
            for (const QString &l : reply.Lines)
                if (!l.isEmpty()) parts << l;
            reply.Text = parts.join(u' ');
            return true;
        }
    }
    failure.Kind = TSmtpStepKind::skProtocol;
    failure.Text = QStringLiteral("a reply of more than %1 lines").arg(kMaxReplyLines);
    FStream.Close();
    return false;
}

TSmtpStep TSmtpSession::Command(const QByteArray &line, const QByteArray &what, std::initializer_list<int> good,
                                TReply *replyOut) {
    TSmtpStep step;
    step.Command = what;
    // An empty line sends nothing and just waits for a reply, which is how Open reads the
    // greeting.
    if (!line.isEmpty() && !Send(line, step)) return step;
    TReply reply;
    if (!ReadReply(reply, FConfig.Timeouts.ReplyMs, step)) return step;
    if (replyOut) *replyOut = reply;
    for (int g : good)
        if (reply.Code == g) return step;
    step.Kind = TSmtpStepKind::skReply;
    step.Code = reply.Code;
    step.Text = reply.Text;
    return step;
}

// Tries the configured name, then the machine's name if it looks like a domain, then the address
// of the connection. The last needs an open stream, so this is called after Connect.
QString TSmtpSession::HeloName() const {
    if (!FConfig.HeloName.trimmed().isEmpty()) return FConfig.HeloName.trimmed();
    const QString host = QSysInfo::machineHostName();
    if (IsDomainName(host)) return host;
    const QString literal = FStream.LocalAddressLiteral();
    return literal.isEmpty() ? QStringLiteral("[127.0.0.1]") : literal;
}

TSmtpStep TSmtpSession::Ehlo() {
    TReply reply;
    TSmtpStep step = Command("EHLO " + HeloName().toUtf8(), "EHLO", {250}, &reply);
    // Cleared even when EHLO failed, so nothing offered before STARTTLS outlives the switch to
    // TLS.
    FCapabilities.clear();
    FAuthMechanisms.clear();
    if (!step.Ok()) return step;
    // The first line is the server's own greeting and holds no capability. "SIZE 1000" adds SIZE
    // alone; "AUTH=LOGIN PLAIN" adds AUTH and both mechanisms.
    for (int i = 1; i < reply.Lines.size(); ++i) {
        // "AUTH=LOGIN PLAIN" is how some older servers put it.
        const QStringList words = reply.Lines[i].split(QRegularExpression(QStringLiteral("[ =]")), Qt::SkipEmptyParts);
        if (words.isEmpty()) continue;
        const QByteArray keyword = AsciiUpper(words[0]).toLatin1();
        FCapabilities.insert(keyword);
        if (keyword == "AUTH")
            for (int w = 1; w < words.size(); ++w) FAuthMechanisms.insert(AsciiUpper(words[w]).toLatin1());
    }
    return step;
}

TSmtpStep TSmtpSession::SignIn() {
    TSmtpStep step;
    step.Command = "AUTH";
    FSignedIn = false;
    // Not an error: the step stays fine and FSignedIn stays false, which callers can ask for
    // through SignedIn.
    if (FConfig.User.isEmpty() || FAuthMechanisms.isEmpty()) return step;

    // PLAIN and LOGIN hand over the password itself: only through TLS, or to
    // this very machine. CRAM-MD5 sends only a keyed digest of it.
    const bool inClear = !FStream.IsTls() && !(FConfig.LoopbackIsLocal && FStream.PeerIsLoopback());
    QByteArray mechanism;
    // The list is in order of preference, and the first mechanism that is both offered and allowed
    // wins. In clear to another machine PLAIN and LOGIN are skipped, leaving CRAM-MD5.
    for (const char *m : {"PLAIN", "LOGIN", "CRAM-MD5"}) {
        if (!FAuthMechanisms.contains(m)) continue;
        if (inClear && qstrcmp(m, "CRAM-MD5") != 0) continue;
        mechanism = m;
        break;
    }
    if (mechanism.isEmpty()) {
        QStringList offered;
        for (const QByteArray &m : FAuthMechanisms) offered << QString::fromLatin1(m);
        offered.sort();
        step.Kind = inClear && (FAuthMechanisms.contains("PLAIN") || FAuthMechanisms.contains("LOGIN"))
                        ? TSmtpStepKind::skAuthInClear
                        : TSmtpStepKind::skNoAuthMechanism;
        step.Text = offered.join(u' ');
        return step;
    }

    const QByteArray user = FConfig.User.toUtf8();
    const QByteArray password = FConfig.Password.toUtf8();
    QList<QByteArray> answers; // what to send for each 334, in order
    QByteArray first = "AUTH " + mechanism;
    if (mechanism == "PLAIN") {
        // PLAIN is an empty identity, the user and the password with zero bytes between them. The
        // first zero is built by length, because as a string literal it would count as empty.
        first += ' ' + (QByteArray(1, '\0') + user + '\0' + password).toBase64();
    } else if (mechanism == "LOGIN") {
        // Answered by position, not by the wording of the prompts: the user name first, then the
        // password.
        answers << user.toBase64() << password.toBase64();
    }
    if (!Send(first, step)) return step;
    for (int round = 0;; ++round) {
        TReply reply;
        if (!ReadReply(reply, FConfig.Timeouts.ReplyMs, step)) return step;
        if (reply.Code == 235) {
            FSignedIn = true;
            return step;
        }
        // Another code ends the exchange as a reply failure. Rounds 0 to 4 are answered, so a
        // sixth 334 is cancelled with "*" and the server's reply to that is reported.
        if (reply.Code != 334 || round > 4) {
            if (reply.Code == 334) {
                // A server that keeps asking: give up the exchange properly.
                Send("*", step);
                if (!ReadReply(reply, FConfig.Timeouts.ReplyMs, step)) return step;
            }
            step.Kind = TSmtpStepKind::skReply;
            step.Code = reply.Code;
            step.Text = reply.Text;
            return step;
        }
        // "*" cancels the exchange when no answer is left, for instance when PLAIN is met with a
        // 334 or LOGIN with a third one.
        QByteArray answer = "*";
        if (mechanism == "CRAM-MD5" && round == 0) {
            // The digest is an HMAC-MD5 over the decoded challenge, keyed with the password, and
            // goes back in hex after the user name.
            const QByteArray challenge = QByteArray::fromBase64(reply.Lines.value(0).toLatin1());
            const QByteArray digest =
                QMessageAuthenticationCode::hash(challenge, password, QCryptographicHash::Md5).toHex();
            answer = (user + ' ' + digest).toBase64();
        } else if (round < answers.size()) {
            answer = answers[round];
        }
        if (!Send(answer, step)) return step;
    }
}

TSmtpStep TSmtpSession::Open(const TSmtpSessionConfig &config) {
    // Comes before the filter is replaced, so a summary still owed by the previous conversation
    // reaches the log.
    Abort();
    FConfig = config;
    FConfig.Host = config.Host.trimmed();
    FFilter = TSmtpLogFilter();
    FSignedIn = false;
    FCapabilities.clear();
    FAuthMechanisms.clear();
    const TSmtpTimeouts &t = FConfig.Timeouts;
    const TTlsOptions tls{FConfig.Host, FConfig.PinnedSha256};

    if (!FStream.Connect(FConfig.Host, FConfig.Port, t.ConnectMs)) return StreamFailure("connect");
    // With mode 2 the handshake precedes the greeting, as the server speaks only once TLS is up;
    // with mode 1 the switch follows the first EHLO.
    if (FConfig.TlsMode == 2 && !FStream.StartTls(tls, t.ConnectMs)) return StreamFailure("TLS");

    TSmtpStep step = Command({}, "greeting", {220});
    if (step.Ok()) step = Ehlo();
    if (step.Ok() && FConfig.TlsMode == 1) {
        if (!FCapabilities.contains("STARTTLS")) {
            step.Kind = TSmtpStepKind::skNoStartTls;
            step.Command = "STARTTLS";
        } else {
            step = Command("STARTTLS", "STARTTLS", {220});
            if (step.Ok() && !FStream.StartTls(tls, t.ConnectMs)) step = StreamFailure("TLS");
            // What the server offered in clear may have been tampered with:
            // only the answer over TLS counts.
            if (step.Ok()) step = Ehlo();
        }
    }
    if (step.Ok()) step = SignIn();
    if (!step.Ok()) Abort();
    return step;
}

TSmtpStep TSmtpSession::Mail(const QString &from, const QString &to, const QByteArray &message) {
    return Mail(from, to, WireForm(message));
}

// Stops at the first refusal without resetting the server's transaction, so the caller has to
// close the session before the next message.
TSmtpStep TSmtpSession::Mail(const QString &from, const QString &to, const TWireMessage &message) {
    const QByteArray utf8 = (!IsAscii(from) || !IsAscii(to)) && Utf8Offered() ? " SMTPUTF8" : "";
    const QByteArray mail = "MAIL FROM:<" + from.toUtf8() + ">" + utf8;
    const QByteArray rcpt = "RCPT TO:<" + to.toUtf8() + ">";
    TSmtpStep step;
    if (FCapabilities.contains("PIPELINING")) {
        step = PipelinedEnvelope(mail, rcpt);
    } else {
        step = Command(mail, "MAIL", {250});
        if (step.Ok()) step = Command(rcpt, "RCPT", {250, 251});
        if (step.Ok()) step = Command("DATA", "DATA", {354});
    }
    if (!step.Ok()) return step;

    // Has to follow the 354 reply: the filter takes the count only while it is hiding message
    // lines.
    FFilter.HiddenClientLines(message.Lines);
    step.Command = ".";
    // The command "." in a failure tells the caller that message text may have left, unlike one
    // reported for MAIL.
    if (!FStream.Write(message.Bytes, FConfig.Timeouts.DataEndMs)) return StreamFailure(".");
    TReply reply;
    if (!ReadReply(reply, FConfig.Timeouts.DataEndMs, step)) return step;
    if (reply.Code != 250) {
        step.Kind = TSmtpStepKind::skReply;
        step.Code = reply.Code;
        step.Text = reply.Text;
    }
    return step;
}

TSmtpStep TSmtpSession::PipelinedEnvelope(const QByteArray &mail, const QByteArray &rcpt) {
    // RFC 2920: the three commands go out in one write and their replies come
    // back in order; the first refusal is the answer.
    TSmtpStep step;
    step.Command = "MAIL";
    for (const QByteArray &line : {mail, rcpt, QByteArray("DATA")}) LogLine(QStringLiteral("> ") + DecodeLine(line));
    // Nothing has been answered yet, so a failed write is reported for MAIL and the transport may
    // try again on a new session.
    if (!FStream.Write(mail + "\r\n" + rcpt + "\r\nDATA\r\n", FConfig.Timeouts.ReplyMs)) return StreamFailure("MAIL");
    TSmtpStep refused;
    const struct {
        const char *what;
        int good, alsoGood;
    } replies[] = {{"MAIL", 250, 250}, {"RCPT", 250, 251}, {"DATA", 354, 354}};
    for (const auto &r : replies) {
        step.Command = r.what;
        TReply reply;
        // A server may hang up after refusing. The refusal already read says more than the lost
        // connection, so it wins.
        if (!ReadReply(reply, FConfig.Timeouts.ReplyMs, step)) return refused.Ok() ? step : refused;
        const bool ok = reply.Code == r.good || reply.Code == r.alsoGood;
        // Later replies tend to follow from the first: with MAIL 550, RCPT 503 and DATA 503, the
        // result is the 550 for MAIL.
        if (!ok && refused.Ok()) {
            refused.Kind = TSmtpStepKind::skReply;
            refused.Code = reply.Code;
            refused.Text = reply.Text;
            refused.Command = r.what;
        }
        if (reply.Code == 354 && !refused.Ok()) {
            // The server opened the message although the envelope failed:
            // close it empty, and report the refusal.
            step.Command = ".";
            // The replies must stay in step even here, so the answer to the empty message is read
            // as well. Its content does not matter.
            if (!FStream.Write(".\r\n", FConfig.Timeouts.ReplyMs) || !ReadReply(reply, FConfig.Timeouts.ReplyMs, step))
                return refused;
        }
    }
    return refused;
}

void TSmtpSession::Quit() {
    if (!FStream.IsOpen()) return;
    TSmtpStep ignored;
    ignored.Command = "QUIT";
    if (Send("QUIT", ignored)) {
        TReply reply;
        // The outcome no longer matters, so the wait is capped at five seconds even when replies
        // are otherwise given longer.
        ReadReply(reply, qMin(FConfig.Timeouts.ReplyMs, 5000), ignored);
    }
    Abort();
}

void TSmtpSession::Abort() {
    // A message or sign-in cut off in the middle still says so in the log.
    const QString hidden = FFilter.Flush();
    if (!hidden.isEmpty()) Log(hidden);
    // Closing comes last and without a QUIT. Calling this on a closed session does no more than
    // that.
    FStream.Close();
}

} // namespace qvnt
