/*
 * Checks and stores what the sender and bounce sections collect, and decides whether an inbound
 * check has a source to read. One service address is split into an unsubscribe and a tracking base
 * on saving and joined again for display. Both saves gather their values in a list and hand it to
 * the store in one Put, after the secrets have been wrapped.
 */
#include "app/SenderRules.h"

#include "content/Unsubscribe.h"
#include "deliverability/BounceCheck.h"
#include "store/Lang.h"
#include "platform/SettingsStore.h"
#include "store/Address.h"
#include "store/Settings.h"

namespace qvnt {

bool IsAcceptableFromAddress(const QString &fromEmail) {
    const QString from = fromEmail.trimmed();
    return from.isEmpty() || IsValidAddress(from);
}

// With SSL chosen, "110", "" and "abc" all become "995", while "2110" stays as typed. STARTTLS (1)
// gets 110, the same as no encryption.
QString BounceDefaultPortText(const QString &portText, int tlsMode) {
    bool ok = false;
    int port = portText.trimmed().toInt(&ok);
    if (!ok) port = 0;
    if (port != 0 && port != 110 && port != 995) return portText;
    return tlsMode == 2 ? QStringLiteral("995") : QStringLiteral("110");
}

TServiceBases ServiceBasesFor(const QString &address) {
    const QString root = NormalizeServiceUrl(address);
    if (root.isEmpty()) return {};
    return {root + QStringLiteral("u/"), root + QStringLiteral("t/")};
}

QString ServiceAddressOf(const TQVNTSettings &s) {
    QString base = NormalizeServiceUrl(s.UnsubServiceURL);
    if (base.endsWith(QLatin1String("/u/"))) base.chop(2);
    return base;
}

QString ServiceAddressProblem(const QString &address) {
    const TServiceBases b = ServiceBasesFor(address);
    if (b.Unsub.isEmpty() || IsSafeServiceUrl(b.Unsub)) return {};
    return Tr("TfmMain.SServiceUnsafe",
              "The service address must start with https:// (plain http:// only for a service on this computer): "
              "Quorvant sends it your installation's secret.");
}

void SaveSenderValues(const TSenderDetails &d, const QString &newSecret) {
    // Wrap first: a protection failure must leave the stored section as it was.
    const QString wrapped = newSecret.isEmpty() ? QString() : ProtectSecret(newSecret);
    TSettingsStore store;
    const TServiceBases bases = ServiceBasesFor(d.ServiceAddress);
    // Compared before the Put below overwrites the stored bases. Normalising the stored side keeps
    // a mere difference in spelling from counting as a move; clearing a stored address does count
    // as one.
    const bool moved = NormalizeServiceUrl(store.GetString(QStringLiteral("UnsubServiceURL"))) != bases.Unsub ||
                       NormalizeServiceUrl(store.GetString(QStringLiteral("TrackServiceURL"))) != bases.Track;
    std::vector<std::pair<QString, QVariant>> v = {
        {QStringLiteral("SMTPFromName"), d.FromName.trimmed()},
        {QStringLiteral("SMTPFromEmail"), d.FromEmail.trimmed()},
        {QStringLiteral("CompanyName"), d.Company.trimmed()},
        {QStringLiteral("CompanyAddress"), d.Address.trimmed()},
        {QStringLiteral("UnsubscribeURL"), d.UnsubURL.trimmed()},
        {QStringLiteral("UnsubService"), d.UnsubService ? 1 : 0},
        {QStringLiteral("UnsubLinkText"), d.UnsubText.trimmed()},
        {QStringLiteral("UnsubServiceURL"), bases.Unsub},
        {QStringLiteral("TrackServiceURL"), bases.Track},
    };
    if (moved) {
        v.push_back({QStringLiteral("TrackRegistered"), QString()});
        v.push_back({QStringLiteral("TrackLastId"), 0});
        v.push_back({QStringLiteral("UnsubLastId"), 0});
    }
    // With no new secret the key is left out of the list, so the stored secret stays.
    if (!wrapped.isEmpty()) v.push_back({QStringLiteral("UnsubSecret"), wrapped});
    store.Put(v);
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
    // A stored text that unwraps to nothing counts as unreadable. Only an empty field together
    // with an unreadable password leaves the key out; a user who clears a readable password does
    // have the empty one written.
    const bool unreadable = !stored.isEmpty() && UnprotectSecret(stored).isEmpty();
    if (!(d.Password.isEmpty() && unreadable)) v.push_back({QStringLiteral("BouncePassword"), wrapped});
    store.Put(v);
}

// One source is enough: a complete mailbox, one-click unsubscribe with a secret, a tracking
// registration, or an account whose provider returns bounces. The registration counts only while
// it matches the install id worked out from the present secret.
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
