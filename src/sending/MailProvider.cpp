/*
 * Keeps the process-wide table of mail providers and account editors, and reads and writes the
 * JSON texts in which accounts hold their settings. Lookups first make sure that the standard
 * providers are registered, then search by trimmed, lower-cased code. The configuration helpers
 * build on each other: the certificate pin goes through GetConfigString and SetConfigString, which
 * parse the whole text and, on a change, write it anew.
 */
#include "sending/MailProvider.h"

#include "platform/Ascii.h"
#include "store/Lang.h"
#include "store/SendingAccounts.h"

#include <atomic>
#include <map>
#include <mutex>

namespace qvnt {

namespace {

// Filled once (EnsureStandard) and only read afterwards; tests that add
// their own providers do so before any lookup from another thread.
struct TRegistry {
    std::map<QString, TMailProviderClass> Providers;
    std::map<QString, TAccountEditor> Editors;
};

// The table is built on the first call, so a registration during program start does not depend on
// the order in which static objects are set up.
TRegistry &Registry()
{
    static TRegistry registry;
    return registry;
}

std::atomic<bool> gReady{false};
// Recursive because the fill calls RegisterProvider, which enters EnsureStandard again on the same
// thread; a plain mutex would deadlock there.
std::recursive_mutex gFillLock;
bool gFilling = false;

// The standard providers register through RegisterProvider, which lands here
// again on the filling thread; other threads wait until the fill is done.
void EnsureStandard()
{
    if (gReady.load(std::memory_order_acquire)) return;
    std::lock_guard<std::recursive_mutex> lock(gFillLock);
    // gFilling ends the nested call during the fill; the second look at gReady covers a thread
    // that waited while another one filled the table.
    if (gFilling || gReady.load(std::memory_order_relaxed)) return;
    gFilling = true;
    RegisterStandardProviders();
    // The release store pairs with the acquire load above, so a thread that sees true also sees
    // the filled table.
    gReady.store(true, std::memory_order_release);
}

void Store(TMailProviderClass provider)
{
    if (!provider) return;
    Registry().Providers[AsciiLower(provider->Code().trimmed())] = provider;
}

} // namespace

QString TMailProvider::Summary(const TSendingAccount &) const
{
    return {};
}

bool TMailProvider::EditAccount(TSendingAccount &account, bool isNew) const
{
    auto &eds = Registry().Editors;
    auto it = eds.find(AsciiLower(Code().trimmed()));
    if (it == eds.end() || !it->second) return false;
    return it->second(account, isNew);
}

// The default for a provider without returns to collect: success with an empty list, so callers
// need no special case.
bool TMailProvider::ReadReturns(const TSendingAccount &, qint64, QList<TProviderReturn> &returns,
                                QString &error) const
{
    returns.clear();
    error.clear();
    return true;
}

QString TMailProvider::AuthHost(const TSendingAccount &account) const
{
    return Kind() == TProviderKind::pkSmtp ? account.ServerHost.trimmed() : QString();
}

// Only the two Mailgun SMTP hosts give a domain: the part of the user name after its first @, in
// lower case, so MG.Example.com becomes mg.example.com. Without an @ the result is empty.
QString TMailProvider::SendingDomain(const TSendingAccount &account) const
{
    if (Kind() != TProviderKind::pkSmtp) return {};
    const QString host = AsciiLower(account.ServerHost.trimmed());
    if (host != QLatin1String(kMailgunSmtpHostUs) && host != QLatin1String(kMailgunSmtpHostEu)) return {};
    const QString user = account.AccountUserNm.trimmed();
    const qsizetype at = user.indexOf(u'@');
    return at < 0 ? QString() : AsciiLower(user.mid(at + 1));
}

void RegisterProvider(TMailProviderClass provider)
{
    // Fills the standard set first, so that a caller's provider with the same code replaces the
    // standard one instead of being overwritten by a later fill.
    EnsureStandard();
    Store(provider);
}

TMailProviderClass FindProvider(const QString &code)
{
    EnsureStandard();
    const auto &p = Registry().Providers;
    auto it = p.find(AsciiLower(code.trimmed()));
    return it == p.end() ? nullptr : it->second;
}

QList<TMailProviderClass> AllProviders()
{
    EnsureStandard();
    QList<TMailProviderClass> out;
    for (const auto &[code, provider] : Registry().Providers) out << provider;
    return out;
}

void RegisterAccountEditor(const QString &code, TAccountEditor editor)
{
    Registry().Editors[AsciiLower(code.trimmed())] = std::move(editor);
}

// An unknown provider code counts as not internal, so such an account is grouped with the real
// ones.
bool IsInternalAccount(const TSendingAccount &account)
{
    const TMailProviderClass p = FindProvider(account.Provider);
    return p && p->IsInternal();
}

// The first account decides and the order is kept: test, SMTP, test gives the two test accounts.
QList<TSendingAccount> SameKindAsFirst(const QList<TSendingAccount> &rotation)
{
    if (rotation.isEmpty()) return {};
    const bool internal = IsInternalAccount(rotation.first());
    QList<TSendingAccount> out;
    for (const TSendingAccount &a : rotation)
        if (IsInternalAccount(a) == internal) out << a;
    return out;
}

QString ProviderKindLabel(const QString &code)
{
    const TMailProviderClass p = FindProvider(code);
    if (!p) return Tr("MailProvider.SKindUnknown", "Unknown");
    // Asked before Kind, since an internal provider has a kind as well and would otherwise show as
    // API or SMTP.
    if (p->IsInternal()) return Tr("MailProvider.SKindTest", "Test");
    return p->Kind() == TProviderKind::pkApi ? QStringLiteral("API") : QStringLiteral("SMTP");
}

TConfigObject ParseConfigObject(const QString &configText)
{
    const QByteArray utf8 = configText.trimmed().toUtf8();
    if (utf8.isEmpty()) return TConfigObject::object();
    // The last argument turns exceptions off, so malformed text comes back as a discarded value,
    // which is tested next.
    TConfigObject j = TConfigObject::parse(utf8.begin(), utf8.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return TConfigObject::object();
    return j;
}

QString ConfigObjectText(const TConfigObject &object)
{
    if (!object.is_object() || object.empty()) return {};
    // Invalid UTF-8 is replaced instead of making dump throw.
    return QString::fromStdString(object.dump(-1, ' ', true, TConfigObject::error_handler_t::replace));
}

QString GetConfigString(const QString &configText, const QString &key)
{
    const TConfigObject j = ParseConfigObject(configText);
    auto it = j.find(key.toStdString());
    if (it == j.end()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    // Numbers and booleans come back as their JSON text, 587 as "587" and true as "true"; null,
    // arrays and nested objects give an empty text.
    if (it->is_number() || it->is_boolean()) return QString::fromStdString(it->dump());
    return {};
}

// Malformed text parses as an empty object, so setting a key then replaces the old text entirely.
// Setting a to 3 in {"a":"1","b":"2"} gives {"b":"2","a":"3"}.
void SetConfigString(QString &configText, const QString &key, const QString &value)
{
    TConfigObject j = ParseConfigObject(configText);
    j.erase(key.toStdString());
    if (!value.isEmpty()) j[key.toStdString()] = value.toStdString();
    configText = ConfigObjectText(j);
}

QString TrustedCertSha256(const TSendingAccount &account)
{
    const QString pin = GetConfigString(account.Config, QStringLiteral("trust_cert"));
    const qsizetype bar = pin.indexOf(u'|');
    if (bar < 0) return {};
    // Hosts differ only in case or surrounding blanks count as the same host.
    if (!AsciiSameText(pin.left(bar).trimmed(), account.ServerHost.trimmed())) return {};
    return pin.mid(bar + 1);
}

// The pin includes the host, so after a change of server host TrustedCertSha256 no longer returns
// it.
void SetTrustedCert(TSendingAccount &account, const QString &sha256)
{
    const QString fp = AsciiUpper(sha256.trimmed());
    SetConfigString(account.Config, QStringLiteral("trust_cert"),
                    fp.isEmpty() ? QString() : account.ServerHost.trimmed() + u'|' + fp);
}

QString FormatFingerprint(const QString &hex)
{
    const QString up = AsciiUpper(hex);
    QString out;
    // Room for the colons: 64 digits reserve 96 characters, and 95 are used.
    out.reserve(up.size() * 3 / 2);
    for (qsizetype i = 0; i < up.size(); i += 2) {
        if (i) out += u':';
        out += up.mid(i, 2);
    }
    return out;
}

} // namespace qvnt
