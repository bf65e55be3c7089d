/*
 * Reads a transport's behaviour once from the account's JSON settings, then turns a message into
 * log lines, optional body files and a scripted outcome. Values that are missing or of the wrong
 * type fall back to defaults. The account-wide switches are looked at before the recipient's
 * address. The send counts per address live in the transport, so a new transport starts them
 * afresh.
 */
#include "sending/TestTransport.h"

#include "platform/Ascii.h"
#include "store/Lang.h"
#include "store/Log.h"
#include "store/SendingAccounts.h"

#include <QDir>
#include <QFile>
#include <chrono>
#include <thread>

namespace qvnt {

namespace {

const TTestProvider gTestProvider;

// Missing keys, strings, fractions and numbers outside 32 bits give the fallback: a "delay_ms" of
// "50" in quotes is a string, so the delay stays 20.
int IntOr(const TConfigObject &j, const char *key, int fallback)
{
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return fallback;
    const auto v = it->get<long long>();
    return v < INT32_MIN || v > INT32_MAX ? fallback : int(v);
}

bool BoolOr(const TConfigObject &j, const char *key, bool fallback)
{
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// A failed write is logged and does not change the outcome of the send. The directory is not
// created here.
void WriteUtf8(const QString &path, const QString &text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        Log(QStringLiteral("Test provider could not write %1: %2").arg(path, f.errorString()));
        return;
    }
    f.write(text.toUtf8());
}

} // namespace

void RegisterTestProvider()
{
    RegisterProvider(&gTestProvider);
}

QString TTestProvider::DisplayName() const
{
    return Tr("TransportTest.SDisplayName", "Test (sends nothing)");
}

QString TTestProvider::Summary(const TSendingAccount &) const
{
    return Tr("TransportTest.SSummary", "Sends nothing");
}

IMailTransportPtr TTestProvider::CreateTransport(const TSendingAccount &account) const
{
    return std::make_shared<TTestTransport>(account);
}

TTestTransport::TTestTransport(const TSendingAccount &account)
{
    const TConfigObject j = ParseConfigObject(account.Config);
    FDelayMs = IntOr(j, "delay_ms", 20);
    FRetryAfterMs = IntOr(j, "retry_after_ms", 0);
    FBroken = BoolOr(j, "broken", false);
    FBusy = BoolOr(j, "busy", false);
    auto it = j.find("body_dir");
    if (it != j.end() && it->is_string()) FBodyDir = QString::fromStdString(it->get<std::string>());
}

TSendResult TTestTransport::Send(const TOutboundMessage &msg)
{
    if (FDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(FDelayMs));
    const QString addr = AsciiLower(msg.ToAddr.trimmed());
    Log(QStringLiteral("Test provider message to %1, subject \"%2\"").arg(addr, msg.Subject));
    if (!msg.Headers.isEmpty())
        Log(QStringLiteral("Test provider headers for ") + addr + QStringLiteral(": ") +
            msg.Headers.join(QStringLiteral(" | ")));
    if (!FBodyDir.isEmpty()) {
        // A later message to the same address overwrites the earlier files.
        const QString base = QDir(FBodyDir).filePath(SafeFileName(addr));
        if (!msg.HtmlBody.isEmpty()) WriteUtf8(base + QStringLiteral(".html"), msg.HtmlBody);
        if (!msg.TextBody.isEmpty()) WriteUtf8(base + QStringLiteral(".txt"), msg.TextBody);
    }
    const qsizetype at = addr.indexOf(u'@');
    const QString local = at < 0 ? addr : addr.left(at);

    const QString authFailed = QStringLiteral("535 5.7.8 Test provider: authentication failed");
    const QString tryLater = QStringLiteral("451 4.3.0 Test provider: try again later");
    if (FBroken) return TSendResult::Broken(authFailed);
    if (FBusy) return TSendResult::RetryLater(QStringLiteral("421 4.7.0 Test provider: busy, try again later"), FRetryAfterMs);
    if (local.startsWith(QLatin1String("reject"))) return TSendResult::Rejected(QStringLiteral("550 5.1.1 Test provider: user unknown"));
    // Has to come before the "retry" test, which would also match this prefix and accept the
    // second send.
    if (local.startsWith(QLatin1String("retryalways"))) return TSendResult::RetryLater(tryLater, FRetryAfterMs);
    if (local.startsWith(QLatin1String("retry"))) {
        // The count is read before it is raised: the first send sees 0 and is put off, the second
        // sees 1 and is accepted.
        if (FAttempts[addr]++ == 0) return TSendResult::RetryLater(tryLater, FRetryAfterMs);
        return TSendResult::Accepted();
    }
    if (local.startsWith(QLatin1String("broken"))) return TSendResult::Broken(authFailed);
    return TSendResult::Accepted();
}

bool TTestTransport::TestConnection(QString &detail)
{
    detail = Tr("TransportTest.SNothingSent", "Test provider: nothing is sent.");
    return true;
}

QString SafeFileName(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        const bool ok = u == u'-' || u == u'.' || (u >= u'0' && u <= u'9') || u == u'@' ||
                        (u >= u'A' && u <= u'Z') || u == u'_' || (u >= u'a' && u <= u'z');
        if (!ok) c = u'_';
    }
    return out;
}

} // namespace qvnt
