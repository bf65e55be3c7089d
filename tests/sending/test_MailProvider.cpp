/*
 * Checks how a provider is found by its code, how an account's settings are kept as JSON text, and
 * how a certificate pin is tied to one server host. The pin is itself a member of that JSON text,
 * so the pin test builds on the behaviour that the config test fixes first. Further tests cover
 * which accounts may share a send and which domain and host an SMTP account yields. Accounts are
 * built in memory and handed straight to the functions.
 */
#include "sending/MailProvider.h"

#include "store/SendingAccounts.h"

#include <gtest/gtest.h>

using namespace qvnt;

namespace {

TSendingAccount Account(const QString &provider, const QString &name = {})
{
    TSendingAccount a;
    a.Provider = provider;
    a.AccountName = name;
    return a;
}

} // namespace

TEST(MailProvider, RegistryLookups)
{
    // Blanks around the code and its case are ignored in the lookup, so "  TEST " finds the
    // provider whose own code is "test". The ASSERT ends the test on null, because the lines after
    // it dereference the result.
    const TMailProviderClass test = FindProvider(QStringLiteral("  TEST "));
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(test->Code(), QStringLiteral("test"));
    EXPECT_TRUE(test->IsInternal());
    // An empty or unknown code gives null, not a fallback provider, yet the label of an unknown
    // code is still a text that can be shown.
    EXPECT_EQ(FindProvider(QString()), nullptr);
    EXPECT_EQ(FindProvider(QStringLiteral("carrier-pigeon")), nullptr);
    EXPECT_EQ(ProviderKindLabel(QStringLiteral("carrier-pigeon")), QStringLiteral("Unknown"));
    EXPECT_EQ(ProviderKindLabel(QStringLiteral("test")), QStringLiteral("Test"));
    EXPECT_TRUE(AllProviders().contains(test));
}

TEST(MailProvider, ConfigTexts)
{
    QString cfg;
    // The second value for region replaces the first, so the key is not doubled. The whole text is
    // compared, which makes the order of the members count as well.
    SetConfigString(cfg, QStringLiteral("region"), QStringLiteral("eu"));
    SetConfigString(cfg, QStringLiteral("domain"), QStringLiteral("mg.example.com"));
    SetConfigString(cfg, QStringLiteral("region"), QStringLiteral("us"));
    EXPECT_EQ(cfg, QStringLiteral(R"({"domain":"mg.example.com","region":"us"})")) << "set again moves to the end";
    SetConfigString(cfg, QStringLiteral("name"), QStringLiteral("Zoë"));
    EXPECT_TRUE(cfg.contains(QStringLiteral("\\u00eb"))) << cfg.toStdString();
    EXPECT_EQ(GetConfigString(cfg, QStringLiteral("name")), QStringLiteral("Zoë"));

    QString one = QStringLiteral(R"({"k":"v"})");
    // An empty value removes the key instead of storing an empty string under it.
    SetConfigString(one, QStringLiteral("k"), QString());
    EXPECT_EQ(one, QString()) << "no member left gives an empty text, not {}";

    // Broken text and valid JSON that is not an object, such as a list or null, are both read as
    // an object without k, so a lookup needs no check of the text beforehand.
    for (const char *bad : {"", "   ", "{not json", "[1,2]", "\"text\"", "null"}) {
        EXPECT_EQ(GetConfigString(QString::fromUtf8(bad), QStringLiteral("k")), QString()) << bad;
        EXPECT_TRUE(ParseConfigObject(QString::fromUtf8(bad)).is_object()) << bad;
    }
    EXPECT_EQ(GetConfigString(QStringLiteral(R"({"delay_ms":5})"), QStringLiteral("delay_ms")), QStringLiteral("5"));
}

TEST(MailProvider, CertificatePinFollowsTheHost)
{
    TSendingAccount a = Account(QStringLiteral("smtp"));
    // The stored host is trimmed but keeps its case, while the fingerprint is raised to upper
    // case.
    a.ServerHost = QStringLiteral(" Mail.Example.com ");
    SetTrustedCert(a, QStringLiteral("ab12cd"));
    EXPECT_EQ(GetConfigString(a.Config, QStringLiteral("trust_cert")), QStringLiteral("Mail.Example.com|AB12CD"));
    a.ServerHost = QStringLiteral("mail.example.COM");
    EXPECT_EQ(TrustedCertSha256(a), QStringLiteral("AB12CD")) << "case and blanks do not matter";
    a.ServerHost = QStringLiteral("other.example.com");
    EXPECT_EQ(TrustedCertSha256(a), QString()) << "a pin made for another host does not apply";
    a.Config = QStringLiteral(R"({"trust_cert":"AB12CD"})");
    EXPECT_EQ(TrustedCertSha256(a), QString()) << "no | in the value";
    // Clearing the pin takes out trust_cert alone; the region beside it must survive.
    a.Config = QStringLiteral(R"({"region":"eu","trust_cert":"x|Y"})");
    SetTrustedCert(a, QString());
    EXPECT_EQ(a.Config, QStringLiteral(R"({"region":"eu"})"));

    EXPECT_EQ(FormatFingerprint(QString()), QString());
    EXPECT_EQ(FormatFingerprint(QStringLiteral("abcdef")), QStringLiteral("AB:CD:EF"));
    // Pairs are cut from the left, so five digits end in a group of one.
    EXPECT_EQ(FormatFingerprint(QStringLiteral("abcde")), QStringLiteral("AB:CD:E"));
}

TEST(MailProvider, SendNeverMixesTestAndRealAccounts)
{
    const QList<TSendingAccount> testFirst = {Account(QStringLiteral("test"), QStringLiteral("T")),
                                              Account(QStringLiteral("smtp"), QStringLiteral("S1")),
                                              Account(QStringLiteral("smtp"), QStringLiteral("S2"))};
    // The first account decides for the whole list: T in front drops S1 and S2, S1 in front drops
    // T and keeps U. The order of the remaining accounts is kept.
    const auto a = SameKindAsFirst(testFirst);
    ASSERT_EQ(a.size(), 1);
    EXPECT_EQ(a[0].AccountName, QStringLiteral("T"));
    const QList<TSendingAccount> realFirst = {Account(QStringLiteral("smtp"), QStringLiteral("S1")),
                                              Account(QStringLiteral("test"), QStringLiteral("T")),
                                              Account(QStringLiteral("unknown"), QStringLiteral("U"))};
    const auto b = SameKindAsFirst(realFirst);
    ASSERT_EQ(b.size(), 2) << "an unknown provider counts as real";
    EXPECT_EQ(b[1].AccountName, QStringLiteral("U"));
    EXPECT_TRUE(SameKindAsFirst({}).isEmpty());
}

TEST(MailProvider, MailgunSmtpSendingDomain)
{
    // Only the kind matters in this stand-alone provider: pkSmtp makes the inherited SendingDomain
    // and AuthHost treat it as SMTP. The null transport is enough, as the test sends nothing.
    class TSmtpLike : public TMailProvider {
    public:
        QString Code() const override { return QStringLiteral("smtp-like"); }
        QString DisplayName() const override { return QStringLiteral("x"); }
        TProviderKind Kind() const override { return TProviderKind::pkSmtp; }
        IMailTransportPtr CreateTransport(const TSendingAccount &) const override { return nullptr; }
    } smtp;
    TSendingAccount a = Account(QStringLiteral("smtp"));
    // With this host the sending domain is the part of the user name after the @, in lower case.
    // The same user name gives no domain once the host is smtp.example.com. AuthHost trims the
    // host but leaves its case alone.
    a.ServerHost = QStringLiteral(" SMTP.EU.mailgun.org ");
    a.AccountUserNm = QStringLiteral("postmaster@MG.Example.com");
    EXPECT_EQ(smtp.SendingDomain(a), QStringLiteral("mg.example.com"));
    EXPECT_EQ(smtp.AuthHost(a), QStringLiteral("SMTP.EU.mailgun.org"));
    a.ServerHost = QStringLiteral("smtp.example.com");
    EXPECT_EQ(smtp.SendingDomain(a), QString());
    EXPECT_EQ(FindProvider(QStringLiteral("test"))->AuthHost(a), QString()) << "not an SMTP provider";
}
