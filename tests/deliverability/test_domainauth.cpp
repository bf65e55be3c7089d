// The sending-domain judge: what each set of records means, which names are
// asked for, and the texts a user acts on.
#include "deliverability/DomainAuth.h"

#include <QMap>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

// Records by name; names listed in `failing` fail with an error.
struct TZone {
    QMap<QString, QStringList> Records;
    QStringList Failing;
    QStringList Asked;

    TTxtLookup Lookup() {
        return [this](const QString &name, QStringList &out) {
            Asked << name;
            out = Records.value(name);
            return !out.isEmpty();
        };
    }
    TLookupFailed Failed() {
        return [this](const QString &name) { return Failing.contains(name); };
    }
    TDomainReport Judge(const QString &domain, const QStringList &hosts = {}, const QStringList &sending = {},
                        const QStringList &selectors = {}) {
        return JudgeDomain(domain, hosts, selectors, Lookup(), Failed(), sending);
    }
};

const QString kGoogle = QStringLiteral("smtp.gmail.com");

} // namespace

TEST(DomainJudge, NoDomainAndFreeMailbox) {
    TZone z;
    TDomainReport r = z.Judge(QString());
    EXPECT_EQ(r.Spf, TCheckState::csUnknown);
    EXPECT_EQ(r.Dkim, TCheckState::csUnknown);
    EXPECT_EQ(r.Dmarc, TCheckState::csUnknown);
    ASSERT_EQ(r.Fixes.size(), 1);
    EXPECT_EQ(r.OneLine(), QStringLiteral("No From address set, so no domain to check"));

    r = z.Judge(QStringLiteral(" GMail.com "));
    EXPECT_TRUE(r.FreeMailbox);
    EXPECT_EQ(r.Spf, TCheckState::csWarn);
    EXPECT_EQ(r.Fixes.size(), 1);
    EXPECT_TRUE(z.Asked.isEmpty()) << "a free mailbox is never looked up";
    EXPECT_TRUE(DnsNamesToQuery(QStringLiteral("gmail.com"), {}, {}, {}).isEmpty());
}

TEST(DomainJudge, SpfVerdicts) {
    struct Case {
        QStringList records;
        TCheckState state;
        const char *fixContains; // "" for no fix from SPF
    } cases[] = {
        {{"v=spf1 include:_spf.google.com ~all"}, TCheckState::csOk, ""},
        {{"v=spf1 include:_spf.google.com +all"}, TCheckState::csWarn, "not +all"},
        {{"v=spf1 a mx ~all"}, TCheckState::csWarn, "Add include:_spf.google.com to the SPF record on ex.test"},
        {{"v=spf1 redirect=_spf.ex.test"}, TCheckState::csWarn, ""},
        {{"v=spf1 -all", "v=spf1 include:_spf.google.com ~all"}, TCheckState::csFail, "Merge the 2 SPF records on ex.test"},
        {{"some other text"}, TCheckState::csFail, "v=spf1 include:_spf.google.com ~all"},
        // "v=spf1" must be a whole word.
        {{"v=spf10 include:_spf.google.com ~all"}, TCheckState::csFail, "v=spf1 include:_spf.google.com ~all"},
        {{"v=spf1mx include:_spf.google.com ~all"}, TCheckState::csFail, "v=spf1 include:_spf.google.com ~all"},
        // "all" without a qualifier is "+all"; with an "all" the redirect is never followed.
        {{"v=spf1 include:_spf.google.com all"}, TCheckState::csWarn, "not +all"},
        {{"v=spf1 include:_spf.google.com +all redirect=_spf.ex.test"}, TCheckState::csWarn, "not +all"},
        {{"v=spf1 include:_spf.google.com -all redirect=_spf.ex.test"}, TCheckState::csOk, ""},
    };
    for (const Case &c : cases) {
        TZone z;
        z.Records[QStringLiteral("ex.test")] = c.records;
        // DKIM and DMARC in order, so every fix is about SPF.
        z.Records[QStringLiteral("google._domainkey.ex.test")] = QStringList{QStringLiteral("p=KEY")};
        z.Records[QStringLiteral("_dmarc.ex.test")] = QStringList{QStringLiteral("v=DMARC1; p=none")};
        const TDomainReport r = z.Judge(QStringLiteral("ex.test"), {kGoogle, kGoogle});
        EXPECT_EQ(r.Spf, c.state) << c.records.join('|').toStdString();
        const QString want = QString::fromLatin1(c.fixContains);
        const int spfFixes = int(r.Fixes.size());
        if (want.isEmpty()) {
            EXPECT_EQ(spfFixes, 0) << c.records.join('|').toStdString();
        } else {
            EXPECT_EQ(spfFixes, 1) << "one fix even for two accounts on one host";
            EXPECT_TRUE(r.Fixes.join('\n').contains(want)) << r.Fixes.join('\n').toStdString();
        }
    }
}

TEST(DomainJudge, TwoSpfRecordsShowBoth) {
    TZone z;
    z.Records[QStringLiteral("ex.test")] = QStringList{QStringLiteral("v=spf1 -all"), QStringLiteral("v=spf1 ~all")};
    const TDomainReport r = z.Judge(QStringLiteral("ex.test"));
    EXPECT_EQ(r.SpfRecord, QStringLiteral("v=spf1 -all | v=spf1 ~all"));
}

TEST(DomainJudge, DkimSelectorsAndProviders) {
    TZone z;
    z.Records[QStringLiteral("google._domainkey.ex.test")] = QStringList{QStringLiteral("v=DKIM1; p=")}; // revoked
    z.Records[QStringLiteral("dkim._domainkey.ex.test")] = QStringList{QStringLiteral("v=DKIM1; k=rsa; p=MIGf")};
    TDomainReport r = z.Judge(QStringLiteral("ex.test"), {kGoogle});
    EXPECT_EQ(r.Dkim, TCheckState::csOk);
    EXPECT_EQ(r.DkimSelector, QStringLiteral("dkim"));

    z.Records.remove(QStringLiteral("dkim._domainkey.ex.test"));
    r = z.Judge(QStringLiteral("ex.test"), {kGoogle, kGoogle});
    EXPECT_EQ(r.Dkim, TCheckState::csFail);
    const QStringList dkimFixes = r.Fixes.filter(QStringLiteral("Turn on DKIM"));
    ASSERT_EQ(dkimFixes.size(), 1);
    EXPECT_EQ(dkimFixes.first().count(QStringLiteral("Google Workspace")), 1);

    // Only providers that sign under their own selectors: no default guesses.
    const QStringList sel = SelectorsFor({QStringLiteral("smtp.postmarkapp.com")}, {});
    EXPECT_TRUE(sel.isEmpty());
    EXPECT_EQ(SelectorsFor({QStringLiteral("smtp.postmarkapp.com")}, {QStringLiteral(" PM2024 ")}), QStringList{QStringLiteral("pm2024")});
    r = z.Judge(QStringLiteral("ex.test"), {QStringLiteral("email-smtp.eu-west-1.amazonaws.com")});
    EXPECT_EQ(r.Dkim, TCheckState::csFail);
}

TEST(DomainJudge, SubSendersAreLookedUpOnTheirSubdomain) {
    TZone z;
    const QStringList hosts{QStringLiteral("smtp.mailgun.org")};
    const QStringList sending{QStringLiteral("mg.ex.test")};
    const QStringList names = DnsNamesToQuery(QStringLiteral("ex.test"), hosts, {}, sending);
    EXPECT_EQ(names.first(), QStringLiteral("ex.test"));
    EXPECT_TRUE(names.contains(QStringLiteral("mg.ex.test")));
    EXPECT_TRUE(names.contains(QStringLiteral("mx._domainkey.mg.ex.test")));
    EXPECT_FALSE(names.contains(QStringLiteral("mx._domainkey.ex.test"))) << "every account is a sub-sender";
    EXPECT_EQ(names.last(), QStringLiteral("_dmarc.ex.test"));

    z.Records[QStringLiteral("ex.test")] = QStringList{QStringLiteral("v=spf1 ~all")};
    z.Records[QStringLiteral("mx._domainkey.mg.ex.test")] = QStringList{QStringLiteral("k=rsa; p=ABC")};
    const TDomainReport r = z.Judge(QStringLiteral("ex.test"), hosts, sending);
    EXPECT_EQ(r.Dkim, TCheckState::csOk);
    EXPECT_EQ(r.Spf, TCheckState::csWarn);
    EXPECT_TRUE(r.Fixes.join('\n').contains(QStringLiteral("v=spf1 include:mailgun.org ~all"))) << r.Fixes.join('\n').toStdString();
    EXPECT_TRUE(r.Fixes.first().contains(QStringLiteral("mg.ex.test")));
}

TEST(DomainJudge, DmarcPoliciesAndRejection) {
    TZone z;
    z.Records[QStringLiteral("_dmarc.ex.test")] = QStringList{QStringLiteral("v=DMARC1; p=Reject; rua=mailto:x@ex.test")};
    TDomainReport r = z.Judge(QStringLiteral("ex.test"));
    EXPECT_EQ(r.Dmarc, TCheckState::csOk);
    EXPECT_EQ(r.DmarcPolicy, QStringLiteral("reject"));
    EXPECT_TRUE(r.WillBeRejected());
    EXPECT_TRUE(r.FullText().contains(QStringLiteral("Receivers will reject this mail")));
    EXPECT_EQ(r.OneLine(), QStringLiteral("ex.test: SPF missing, DKIM missing, DMARC reject"));

    // Several DMARC records: receivers ignore them all.
    z.Records[QStringLiteral("_dmarc.ex.test")] << QStringLiteral("v=DMARC1; p=none");
    r = z.Judge(QStringLiteral("ex.test"));
    EXPECT_EQ(r.Dmarc, TCheckState::csFail);
    EXPECT_FALSE(r.WillBeRejected());
    EXPECT_TRUE(r.Fixes.last().contains(QStringLiteral("_dmarc.ex.test")));
}

TEST(DomainJudge, DmarcRecordsAsReceiversReadThem) {
    struct Case {
        const char *own;    // at _dmarc.news.ex.co.uk, "" for none
        const char *parent; // at _dmarc.ex.co.uk, the organisational domain
        TCheckState state;
        const char *policy;
        bool rejected; // SPF and DKIM are missing throughout
        const char *fix; // a DMARC fix that must be given, "" for none at all
    } cases[] = {
        {" v = DMARC1 ; p = Reject ", "", TCheckState::csOk, "reject", true, ""},
        {"v=DMARC10; p=reject", "", TCheckState::csFail, "", false, "Add a TXT record at _dmarc.news.ex.co.uk"},
        {"v=DMARC1; rua=mailto:d@ex.co.uk", "", TCheckState::csOk, "none", false, ""},
        {"v=DMARC1; p=bogus", "", TCheckState::csFail, "", false, "Set p=none in the DMARC record at _dmarc.news.ex.co.uk"},
        // No record of its own: the organisational domain's, sp= first.
        {"", "v=DMARC1; p=quarantine; sp=reject", TCheckState::csOk, "reject", true, ""},
        {"", "v=DMARC1; p=reject", TCheckState::csOk, "reject", true, ""},
        {"", "v=DMARC1; p=none; sp=junk", TCheckState::csOk, "none", false, ""},
        {"v=DMARC1; p=bogus", "v=DMARC1; p=reject", TCheckState::csOk, "reject", true, ""},
        {"", "", TCheckState::csFail, "", false, "Add a TXT record at _dmarc.news.ex.co.uk"},
    };
    for (const Case &c : cases) {
        TZone z;
        if (*c.own) z.Records[QStringLiteral("_dmarc.news.ex.co.uk")] = QStringList{QString::fromLatin1(c.own)};
        if (*c.parent) z.Records[QStringLiteral("_dmarc.ex.co.uk")] = QStringList{QString::fromLatin1(c.parent)};
        const TDomainReport r = z.Judge(QStringLiteral("news.ex.co.uk"));
        const std::string label = std::string(c.own) + " / " + c.parent;
        EXPECT_EQ(r.Dmarc, c.state) << label;
        EXPECT_EQ(r.DmarcPolicy, QString::fromLatin1(c.policy)) << label;
        EXPECT_EQ(r.WillBeRejected(), c.rejected) << label;
        EXPECT_FALSE(r.FullText().contains(QStringLiteral("policy ."))) << label;
        const QStringList dmarcFixes = r.Fixes.filter(QStringLiteral("_dmarc"));
        if (*c.fix) {
            ASSERT_EQ(dmarcFixes.size(), 1) << label;
            EXPECT_TRUE(dmarcFixes.first().contains(QString::fromLatin1(c.fix))) << dmarcFixes.first().toStdString();
        } else {
            // Never a record under a parent's policy that would weaken it.
            EXPECT_TRUE(dmarcFixes.isEmpty()) << label << ": " << dmarcFixes.join('\n').toStdString();
        }
    }
    EXPECT_EQ(OrganizationalDomain(QStringLiteral("a.b.Example.co.uk")), QStringLiteral("example.co.uk"));
    EXPECT_TRUE(OrganizationalDomain(QStringLiteral("co.uk")).isEmpty());
    EXPECT_TRUE(DnsNamesToQuery(QStringLiteral("news.ex.co.uk"), {}, {}, {}).contains(QStringLiteral("_dmarc.ex.co.uk")));
}

TEST(DomainJudge, MalformedDomainsAreSaidToBeSo) {
    for (const char *bad : {"bad..ex.test", "-x.ex.test", "ex", "a b.ex.test", "x.ex.test-", "ex.test;rm"}) {
        TZone z;
        const TDomainReport r = z.Judge(QString::fromLatin1(bad));
        EXPECT_TRUE(r.Malformed) << bad;
        EXPECT_TRUE(z.Asked.isEmpty()) << bad;
        EXPECT_TRUE(DnsNamesToQuery(QString::fromLatin1(bad), {}, {}, {}).isEmpty()) << bad;
        ASSERT_EQ(r.Fixes.size(), 1) << bad;
        EXPECT_TRUE(r.Fixes.first().contains(QStringLiteral("is not a valid domain name"))) << r.Fixes.first().toStdString();
    }
    EXPECT_FALSE(IsValidDomainName(QString(64, QLatin1Char('a')) + QStringLiteral(".test")));
    EXPECT_TRUE(IsValidDomainName(QString(63, QLatin1Char('a')) + QStringLiteral(".test")));
    EXPECT_TRUE(IsValidDomainName(QStringLiteral("b\u00FCcher.example")));
    EXPECT_TRUE(IsValidDomainName(QStringLiteral("mail-1.ex.test")));
}

TEST(DomainJudge, FailedLookupsAreNotKnown) {
    TZone z;
    z.Failing << QStringLiteral("ex.test") << QStringLiteral("_dmarc.ex.test");
    for (const QString &s : SelectorsFor({}, {})) z.Failing << s + QStringLiteral("._domainkey.ex.test");
    const TDomainReport r = z.Judge(QStringLiteral("ex.test"));
    EXPECT_EQ(r.Spf, TCheckState::csUnknown);
    EXPECT_EQ(r.Dkim, TCheckState::csUnknown);
    EXPECT_EQ(r.Dmarc, TCheckState::csUnknown);
    EXPECT_EQ(r.OneLine(), QStringLiteral("ex.test: SPF not known, DKIM not known, DMARC not known"));
}

TEST(DomainJudge, FullTextLayout) {
    TZone z;
    z.Records[QStringLiteral("ex.test")] = QStringList{QStringLiteral("v=spf1 ~all")};
    z.Records[QStringLiteral("default._domainkey.ex.test")] = QStringList{QStringLiteral("p=KEY")};
    z.Records[QStringLiteral("_dmarc.ex.test")] = QStringList{QStringLiteral("v=DMARC1; p=none")};
    const QString text = z.Judge(QStringLiteral("ex.test")).FullText();
    EXPECT_EQ(text, QStringLiteral("Domain: ex.test\r\n\r\nSPF: ok\r\n  v=spf1 ~all\r\n\r\nDKIM: ok\r\n"
                                   "  DKIM key found (selector \"default\").\r\n\r\nDMARC: none\r\n  v=DMARC1; p=none\r\n"
                                   "  DMARC record found, policy none: receivers report but do not act.\r\n\r\nNothing to fix."));
}

TEST(DomainJudge, Helpers) {
    EXPECT_EQ(DomainOfAddress(QStringLiteral("Ann <ann@Example.COM.>")), QStringLiteral("example.com"));
    EXPECT_EQ(DomainOfAddress(QStringLiteral("no-at")), QString());
    EXPECT_EQ(TagValue(QStringLiteral("v=DMARC1;  P = Quarantine ; pct=5"), QStringLiteral("p")), QStringLiteral("quarantine"));
    EXPECT_EQ(ProviderForHost(QStringLiteral(" ex-com.mail.protection.outlook.com")).Name, QStringLiteral("Microsoft 365"));
    EXPECT_TRUE(ProviderForHost(QStringLiteral("email-smtp.us-east-1.amazonaws.com")).OwnSelector);
    EXPECT_TRUE(ProviderForHost(QStringLiteral("unknown.example")).Name.isEmpty());
}

TEST(AuthResults, FoldedHeaderAndAbsence) {
    const QString block = QStringLiteral("Received: x\r\nAuthentication-Results: mx.google.com;\r\n"
                                         "       dkim=pass header.i=@ex.test;\r\n\tspf=SoftFail smtp.mailfrom=ex.test; dmarc=fail\r\n"
                                         "Subject: s\r\n\r\nAuthentication-Results: body; spf=pass\r\n");
    const TAuthVerdict v = ParseAuthResults(block);
    EXPECT_TRUE(v.Found);
    EXPECT_EQ(v.Receiver, QStringLiteral("mx.google.com"));
    EXPECT_EQ(v.Dkim, QStringLiteral("pass"));
    EXPECT_EQ(v.Spf, QStringLiteral("softfail"));
    EXPECT_EQ(v.Dmarc, QStringLiteral("fail"));
    EXPECT_FALSE(ParseAuthResults(QStringLiteral("Subject: s\r\n\r\nAuthentication-Results: x; spf=pass")).Found);
}
