#pragma once
// Shared by the tests of the three HTTP sending services: an account, a
// message, the default hosts pointed at the fake, and the log captured.
#include "sending/ApiHttp.h"
#include "sending/MailTransport.h"
#include "store/Log.h"
#include "store/SendingAccounts.h"
#include "support/servers/fake_providers.h"

#include <QFile>
#include <QTemporaryDir>

namespace qvnt::test {

inline TSendingAccount ApiAccount(const QString &provider, const Json &config, const QString &key) {
    TSendingAccount a;
    a.AccountID = 7;
    a.AccountName = QStringLiteral("Newsletter ") + provider;
    a.Provider = provider;
    a.Enabled = true;
    a.Config = config.empty() ? QString() : QString::fromStdString(config.dump());
    a.Secret = key.isEmpty() ? QString() : QString::fromStdString(Json{{"api_key", key.toStdString()}}.dump());
    return a;
}

inline TOutboundMessage PlainMessage() {
    TOutboundMessage m;
    m.FromName = QStringLiteral("Ann Example");
    m.FromEmail = QStringLiteral("ann@example.com");
    m.ToAddr = QStringLiteral("bob@example.net");
    m.Subject = QStringLiteral("Spring news");
    m.HtmlBody = QStringLiteral("<p>Hello</p>");
    m.TextBody = QStringLiteral("Hello");
    return m;
}

// Points every default base address at the fake ("/us" and "/eu" paths) for
// the life of the object.
class TDefaultsAtFake {
public:
    explicit TDefaultsAtFake(const TFakeProviders &fake) {
        SetDefaultApiBase(TApiHost::ahSendGridUS, fake.Base("us"));
        SetDefaultApiBase(TApiHost::ahSendGridEU, fake.Base("eu"));
        SetDefaultApiBase(TApiHost::ahMailgunUS, fake.Base("us"));
        SetDefaultApiBase(TApiHost::ahMailgunEU, fake.Base("eu"));
        SetDefaultApiBase(TApiHost::ahPostmark, fake.Base());
    }
    ~TDefaultsAtFake() {
        for (TApiHost h : {TApiHost::ahSendGridUS, TApiHost::ahSendGridEU, TApiHost::ahMailgunUS,
                           TApiHost::ahMailgunEU, TApiHost::ahPostmark})
            SetDefaultApiBase(h, {});
    }
    TDefaultsAtFake(const TDefaultsAtFake &) = delete;
    TDefaultsAtFake &operator=(const TDefaultsAtFake &) = delete;
};

// Log lines of the test, in a file of its own.
class TLogCapture {
public:
    TLogCapture() : FSaved(LogFileName()) { SetLogFileName(FDir.filePath("email.log")); }
    ~TLogCapture() { SetLogFileName(FSaved); }
    TLogCapture(const TLogCapture &) = delete;
    TLogCapture &operator=(const TLogCapture &) = delete;
    QString Text() const {
        QFile f(FDir.filePath("email.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Writes a file into the test's own folder and returns its path.
    QString WriteFile(const QString &name, const QByteArray &bytes) const {
        const QString path = FDir.filePath(name);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
        return path;
    }

private:
    QTemporaryDir FDir;
    QString FSaved;
};

// The members of a JSON object, in order.
inline std::vector<std::string> Keys(const Json &object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

} // namespace qvnt::test
