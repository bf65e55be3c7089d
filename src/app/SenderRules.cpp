#include "app/SenderRules.h"

#include "deliverability/BounceCheck.h"
#include "platform/SettingsStore.h"
#include "store/Address.h"
#include "store/Settings.h"

namespace qvnt {

bool IsAcceptableFromAddress(const QString &fromEmail) {
    const QString from = fromEmail.trimmed();
    return from.isEmpty() || IsValidAddress(from);
}

QString BounceDefaultPortText(const QString &portText, int tlsMode) {
    bool ok = false;
    int port = portText.trimmed().toInt(&ok);
    if (!ok) port = 0;
    if (port != 0 && port != 110 && port != 995) return portText;
    return tlsMode == 2 ? QStringLiteral("995") : QStringLiteral("110");
}

void SaveSenderValues(const TSenderDetails &d, const QString &newSecret) {
    // Wrap first: a protection failure must leave the stored section as it was.
    const QString wrapped = newSecret.isEmpty() ? QString() : ProtectSecret(newSecret);
    std::vector<std::pair<QString, QVariant>> v = {
        {QStringLiteral("SMTPFromName"), d.FromName.trimmed()},
        {QStringLiteral("SMTPFromEmail"), d.FromEmail.trimmed()},
        {QStringLiteral("CompanyName"), d.Company.trimmed()},
        {QStringLiteral("CompanyAddress"), d.Address.trimmed()},
        {QStringLiteral("UnsubscribeURL"), d.UnsubURL.trimmed()},
        {QStringLiteral("UnsubService"), d.UnsubService ? 1 : 0},
        {QStringLiteral("UnsubLinkText"), d.UnsubText.trimmed()},
    };
    if (!wrapped.isEmpty()) v.push_back({QStringLiteral("UnsubSecret"), wrapped});
    TSettingsStore().Put(v);
}

void SaveBounceValues(const TBounceDetails &d) {
    TSettingsStore store;
    const QString wrapped = ProtectSecret(d.Password);
    std::vector<std::pair<QString, QVariant>> v = {
        {QStringLiteral("BounceHost"), d.Host.trimmed()},
        {QStringLiteral("BouncePort"), d.Port},
        {QStringLiteral("BounceTlsMode"), d.TlsMode},
        {QStringLiteral("BounceUserName"), d.UserName.trimmed()},
        {QStringLiteral("BounceAuto"), d.Auto ? 1 : 0},
    };
    const QString stored = store.GetString(QStringLiteral("BouncePassword"));
    const bool unreadable = !stored.isEmpty() && UnprotectSecret(stored).isEmpty();
    if (!(d.Password.isEmpty() && unreadable)) v.push_back({QStringLiteral("BouncePassword"), wrapped});
    store.Put(v);
}

bool InboundCheckWorthRunning(const TQVNTSettings &s, bool hasProviderReturnAccounts) {
    TBounceMailbox box;
    box.Host = s.BounceHost;
    box.UserName = s.BounceUserName;
    box.Password = s.BouncePassword;
    if (box.IsSet()) return true;
    if (s.UnsubService && !s.UnsubSecret.isEmpty()) return true;
    if (!s.UnsubSecret.isEmpty() && s.TrackRegistered == InstallIdFromSecret(s.UnsubSecret)) return true;
    return hasProviderReturnAccounts;
}

} // namespace qvnt
