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
    // Every name looked up, in order and across all Judge() calls on the same zone. Tests use it
    // to show that a domain was turned away before any lookup.
    QStringList Asked;

    // The callback holds a pointer to this zone, so the zone has to outlive it. A name without
    // records gives false and an empty list; Failing is not consulted here, so a failed name looks
    // the same until Failed() is asked.
    TTxtLookup Lookup() {
        return [this](const QString &name, QStringList &out) {
            Asked << name;
            out = Records.value(name);
            return !out.isEmpty();
        };
    }
    // Tells a lookup that failed from one that found nothing. The judge needs the difference to
    // report "not known" instead of "missing".
    TLookupFailed Failed() {
        return [this](const QString &name) { return Failing.contains(name); };
    }
    // Mind the order of the arguments: sending comes before selectors here, while JudgeDomain
    // takes the selectors first and the sending domains last.
    TDomainReport Judge(const QString &domain, const QStringList &hosts = {}, const QStringList &sending = {},
                        const QStringList &selectors = {}) {
        return JudgeDomain(domain, hosts, selectors, Lookup(), Failed(), sending);
    }
};

// A host the judge knows as a provider: it expects include:_spf.google.com in the SPF record and
// looks for a DKIM key under the selector "google".
const QString kGoogle = QStringLiteral("smtp.gmail.com");

} // namespace

TEST(DomainJudge, NoDomainAndFreeMailbox) {
    TZone z;
    TDomainReport r = z.Judge(QString());
    EXPECT_EQ(r.Spf, TCheckState::csUnknown);
    EXPECT_EQ(r.Dkim, TCheckState::csUnknown);
    EXPECT_EQ(r.Dmarc, TCheckState::csUnknown);
    // Without a domain there is nothing to ask DNS, so the three checks stay unknown and a single
    // fix remains.
    ASSERT_EQ(r.Fixes.size(), 1);
    EXPECT_EQ(r.OneLine(), QStringLiteral("No From address set, so no domain to check"));

    // Outer spaces and capitals are dropped before the domain is compared with the free mailbox
    // providers. The same zone served the call above, so the empty Asked list below covers the
    // missing domain as well.
    r = z.Judge(QStringLiteral(" GMail.com "));
    EXPECT_TRUE(r.FreeMailbox);
    EXPECT_EQ(r.Spf, TCheckState::csWarn);
    EXPECT_EQ(r.Fixes.size(), 1);
    EXPECT_TRUE(z.Asked.isEmpty()) << "a free mailbox is never looked up";
    EXPECT_TRUE(DnsNamesToQuery(QStringLiteral("gmail.com"), {}, {}, {}).isEmpty());
}

// Each case is judged with Google as the sending host, so a record that parses but lacks Google's
// include is a warning, not a failure. Two SPF records fail even when one of them is right. A
// redirect without "all" warns but brings no fix, while beside "-all" it has no effect and the
// record is ok.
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
        // The host is passed twice, as two accounts on one provider would give it. The judge has
        // to merge them, or the same fix would appear twice.
        const TDomainReport r = z.Judge(QStringLiteral("ex.test"), {kGoogle, kGoogle});
        EXPECT_EQ(r.Spf, c.state) << c.records.join('|').toStdString();
        const QString want = QString::fromLatin1(c.fixContains);
        // DKIM and DMARC are in order in this zone, so the total number of fixes is the number of
        // SPF fixes.
        const int spfFixes = int(r.Fixes.size());
        if (want.isEmpty()) {
            EXPECT_EQ(spfFixes, 0) << c.records.join('|').toStdString();
        } else {
            EXPECT_EQ(spfFixes, 1) << "one fix even for two accounts on one host";
            EXPECT_TRUE(r.Fixes.join('\n').contains(want)) << r.Fixes.join('\n').toStdString();
        }
    }
}

// Every record receivers refuse before evaluating it (a syntax error
// anywhere, or more lookups of its own than they make) is "missing", with
// the first term that breaks it named and a fix; records that parse keep
// their verdict. The records are written from the SPF grammar and its
// examples.
TEST(DomainJudge, SpfRecordsAsReceiversParseThem) {
    // Writes n numbered copies of a term, separated by spaces: terms("a:h%1.example.com", 9) gives
    // a:h1.example.com up to a:h9.example.com. This keeps records near the lookup limit short to
    // write.
    const auto terms = [](const char *term, int n) {
        QStringList t;
        for (int i = 1; i <= n; ++i) t << QString::fromLatin1(term).arg(i);
        return t.join(QLatin1Char(' '));
    };
    // Eight includes plus "a" and "mx" make exactly ten lookups, the most SPF allows. Adding a
    // redirect makes eleven, and adding "ptr" and "exists" makes twelve. The ip4, ip6, all and exp
    // terms add nothing to the count.
    const QString tenLookups = terms("include:s%1.example.com", 8) + QStringLiteral(" a mx");
    struct Case {
        // Plain literals become QStrings by way of UTF-8, so \xC3\xA4 arrives as one non-ASCII
        // letter. A tab does not separate terms: "mx\t-all" is one broken term.
        QString record;
        TCheckState state;
        // Control characters are expected in the note as U+FFFD, written here as the bytes EF BF
        // BD, so the text shown to a user holds no raw tab or other control byte.
        const char *note; // a part of the SPF note, "" for none
        const char *fix;  // a part of the one fix, "" for no fix
    } cases[] = {
        // Valid: every mechanism and modifier, qualifiers, case, CIDRs, macros.
        {"v=spf1", TCheckState::csOk, "", ""},
        {"v=spf1 a mx -all", TCheckState::csOk, "", ""},
        {"V=SPF1 +MX Include:Example.COM ?a ~ptr -ALL", TCheckState::csOk, "", ""},
        {"v=spf1 +mx redirect=_spf.example.com", TCheckState::csOk, "", ""},
        {"v=spf1 include:example.com include:example.org -all", TCheckState::csOk, "", ""},
        {"v=spf1 a:A.EXAMPLE.COM a:mail.example.com. ptr ptr:example.com -all", TCheckState::csOk, "", ""},
        {"v=spf1 mx/30 mx:example.org/30 a/24//64 a:mail.example.com//64 mx:example.net/0//0 -all", TCheckState::csOk, "", ""},
        // An empty IPv4 length before "//": an IPv6 length alone.
        {"v=spf1 a//24 ~all", TCheckState::csOk, "", ""},
        {"v=spf1 ip4:192.0.2.0/24 ip4:198.51.100.7 ip4:0.0.0.0/0 ip4:255.255.255.255/32 -all", TCheckState::csOk, "", ""},
        {"v=spf1 ip6:2001:db8::/32 ip6:2001:DB8::cb01 ip6:::1 ip6::: ip6:::ffff:192.0.2.1 ip6:1:2:3:4:5:6:7:8/128 "
         "ip6:1:2:3:4:5:6:192.0.2.1 ip6:fe80::/10 ip6:1::/0 -all",
         TCheckState::csOk, "", ""},
        {"v=spf1 exists:%{ir}.%{l1r+-}._spf.%{d} -all", TCheckState::csOk, "", ""},
        {"v=spf1 include:%{ir}.%{v}._spf.%{d2} exists:%{lr-}.lp.%{ir}.%{v}._spf.%{d2} a:%{d2}.trusted-domains.example.net "
         "exists:%{S}.%{L}.%{o}.%{h}.%{p}.%{d127}.ex-1.example.com exists:a%%b%_c%-d.example.com mx:%{d} -all",
         TCheckState::csOk, "", ""},
        {"v=spf1 mx -all exp=explain._spf.%{d}", TCheckState::csOk, "", ""},
        {"v=spf1 a:mail.1-2.example.3-4 -all", TCheckState::csOk, "", ""},
        // Unknown modifiers are ignored, wherever and however often.
        {"v=spf1 moo=cow ~all foo= moo.cow-far_out=man:dog/cat%{d}%% foo=bar", TCheckState::csOk, "", ""},
        {"v=spf1  mx   -all", TCheckState::csOk, "", ""},
        // Ten lookups are allowed; mechanisms after "all" and a redirect
        // beside an "all" are never evaluated.
        {"v=spf1 " + tenLookups + " ip4:192.0.2.1 ip6:2001:db8::1 -all exp=x.example.com", TCheckState::csOk, "", ""},
        {"v=spf1 " + terms("a:h%1.example.com", 9) + " -all " + terms("include:late%1.example.com", 5) +
             " redirect=_spf.example.com",
         TCheckState::csOk, "", ""},
        // Broken records that still end in +all are broken, not merely +all.
        {"v=spf1 ip4:192.0.2.0/33 +all", TCheckState::csFail, "broken at \"ip4:192.0.2.0/33\"", "from 0 to 32"},
        {"v=spf1 ip4:192.0.2.0/33 include: -all", TCheckState::csFail, "\"ip4:192.0.2.0/33\"", "Correct \"ip4:192.0.2.0/33\" in the SPF record on ex.test"},
        {"v=spf1 ip4:192.0.2.0/0x -all", TCheckState::csFail, "\"ip4:192.0.2.0/0x\"", "from 0 to 32"},
        {"v=spf1 ip4:192.0.2.0/024 -all", TCheckState::csFail, "\"ip4:192.0.2.0/024\"", "without leading zeros"},
        {"v=spf1 ip4:192.0.2.0/ -all", TCheckState::csFail, "\"ip4:192.0.2.0/\"", "from 0 to 32"},
        {"v=spf1 ip4:192.0.2.0//24 -all", TCheckState::csFail, "\"ip4:192.0.2.0//24\"", "from 0 to 32"},
        {"v=spf1 ip6:2001:db8::/129 -all", TCheckState::csFail, "\"ip6:2001:db8::/129\"", "from 0 to 128"},
        {"v=spf1 a/33 -all", TCheckState::csFail, "\"a/33\"", "a:mail.example.com/24//64"},
        {"v=spf1 mx:example.com/24/64 -all", TCheckState::csFail, "\"mx:example.com/24/64\"", "after \"//\""},
        {"v=spf1 a//129 -all", TCheckState::csFail, "\"a//129\"", "after \"//\""},
        {"v=spf1 a:example.com/ -all", TCheckState::csFail, "\"a:example.com/\"", "after \"//\""},
        {"v=spf1 mx/24x -all", TCheckState::csFail, "\"mx/24x\"", "after \"//\""},
        // Domain-specs.
        {"v=spf1 include: -all", TCheckState::csFail, "\"include:\"", "full domain name"},
        {"v=spf1 include -all", TCheckState::csFail, "\"include\"", "full domain name"},
        {"v=spf1 a: -all", TCheckState::csFail, "\"a:\"", "full domain name"},
        {"v=spf1 a:foo..example.com -all", TCheckState::csFail, "\"a:foo..example.com\"", "full domain name"},
        {"v=spf1 include:.example.com -all", TCheckState::csFail, "\"include:.example.com\"", "full domain name"},
        {"v=spf1 a:example.com.. -all", TCheckState::csFail, "\"a:example.com..\"", "full domain name"},
        {"v=spf1 exists:%{i}. -all", TCheckState::csFail, "\"exists:%{i}.\"", "full domain name"},
        {"v=spf1 a:192.0.2.1 -all", TCheckState::csFail, "\"a:192.0.2.1\"", "not only digits"},
        {"v=spf1 mx:localhost -all", TCheckState::csFail, "\"mx:localhost\"", "full domain name"},
        {"v=spf1 a:example.-com -all", TCheckState::csFail, "\"a:example.-com\"", "full domain name"},
        {"v=spf1 include:_spf.example_com -all", TCheckState::csFail, "\"include:_spf.example_com\"", "full domain name"},
        {"v=spf1 exists:example.com/24 -all", TCheckState::csFail, "\"exists:example.com/24\"", "full domain name"},
        {"v=spf1 redirect=", TCheckState::csFail, "\"redirect=\"", "full domain name"},
        {"v=spf1 ?all exp=", TCheckState::csFail, "\"exp=\"", "full domain name"},
        // Terms and modifiers.
        {"v=spf1 ip:192.0.2.1 -all", TCheckState::csFail, "\"ip:192.0.2.1\"", "Correct or remove \"ip:192.0.2.1\""},
        {"v=spf1 mx +al", TCheckState::csFail, "\"+al\"", "SPF knows the terms"},
        {"v=spf1 mx - all", TCheckState::csFail, "\"-\"", "SPF knows the terms"},
        {"v=spf1 mx exp:explain.example.com -all", TCheckState::csFail, "\"exp:explain.example.com\"", "name=value"},
        {"v=spf1 mx redirect", TCheckState::csFail, "\"redirect\"", "name=value"},
        {"v=spf1 redirect=a.example.com redirect=b.example.com", TCheckState::csFail, "\"redirect=b.example.com\"",
         "Remove \"redirect=b.example.com\" from the SPF record on ex.test"},
        {"v=spf1 -all exp=a.example.com EXP=b.example.com", TCheckState::csFail, "\"EXP=b.example.com\"", "only once each"},
        {"v=spf1 -all moo*cow=x", TCheckState::csFail, "\"moo*cow=x\"", "starts with a letter"},
        {"v=spf1 -all 1x=y", TCheckState::csFail, "\"1x=y\"", "starts with a letter"},
        {"v=spf1 -all =y", TCheckState::csFail, "\"=y\"", "starts with a letter"},
        {"v=spf1 -redirect=_spf.example.com", TCheckState::csFail, "\"-redirect=_spf.example.com\"", "which only mechanisms take"},
        {"v=spf1 mx all:example.com", TCheckState::csFail, "\"all:example.com\"", "\"all\" takes nothing after it"},
        {"v=spf1 mx -all/24", TCheckState::csFail, "\"-all/24\"", "\"all\" takes nothing after it"},
        {"v=spf1 ptr/24 -all", TCheckState::csFail, "\"ptr/24\"", "ptr takes no prefix length"},
        // Addresses.
        {"v=spf1 ip4:192.0.2 -all", TCheckState::csFail, "\"ip4:192.0.2\"", "whole IPv4 address"},
        {"v=spf1 ip4:192.0.2.256 -all", TCheckState::csFail, "\"ip4:192.0.2.256\"", "whole IPv4 address"},
        {"v=spf1 ip4:192.0.2.01 -all", TCheckState::csFail, "\"ip4:192.0.2.01\"", "whole IPv4 address"},
        {"v=spf1 ip4:example.com -all", TCheckState::csFail, "\"ip4:example.com\"", "whole IPv4 address"},
        {"v=spf1 ip4 -all", TCheckState::csFail, "\"ip4\"", "whole IPv4 address"},
        {"v=spf1 ip4:2001:db8::1 -all", TCheckState::csFail, "\"ip4:2001:db8::1\"", "whole IPv4 address"},
        {"v=spf1 ip6:2001:db8:::1 -all", TCheckState::csFail, "\"ip6:2001:db8:::1\"", "whole IPv6 address"},
        {"v=spf1 ip6:1::2::3 -all", TCheckState::csFail, "\"ip6:1::2::3\"", "whole IPv6 address"},
        {"v=spf1 ip6:2001:db8::g1 -all", TCheckState::csFail, "\"ip6:2001:db8::g1\"", "whole IPv6 address"},
        {"v=spf1 ip6:1:2:3:4:5:6:7:8:9 -all", TCheckState::csFail, "\"ip6:1:2:3:4:5:6:7:8:9\"", "whole IPv6 address"},
        {"v=spf1 ip6:1:2:3:4:5:6:7 -all", TCheckState::csFail, "\"ip6:1:2:3:4:5:6:7\"", "whole IPv6 address"},
        {"v=spf1 ip6:12345::1 -all", TCheckState::csFail, "\"ip6:12345::1\"", "whole IPv6 address"},
        {"v=spf1 ip6:192.0.2.1 -all", TCheckState::csFail, "\"ip6:192.0.2.1\"", "whole IPv6 address"},
        {"v=spf1 ip6:1.2.3.4::1 -all", TCheckState::csFail, "\"ip6:1.2.3.4::1\"", "whole IPv6 address"},
        // Macros.
        {"v=spf1 exists:%{z}.example.com -all", TCheckState::csFail, "\"exists:%{z}.example.com\"", "a macro is written as %{d}"},
        {"v=spf1 -exists:%(ir).sbl.example.org", TCheckState::csFail, "\"-exists:%(ir).sbl.example.org\"", "a macro is written"},
        {"v=spf1 a:example.com% -all", TCheckState::csFail, "\"a:example.com%\"", "a % on its own as %%"},
        {"v=spf1 exists:%{d0}.example.com -all", TCheckState::csFail, "\"exists:%{d0}.example.com\"", "a macro is written"},
        {"v=spf1 exists:%{dr2}.example.com -all", TCheckState::csFail, "\"exists:%{dr2}.example.com\"", "a macro is written"},
        {"v=spf1 exists:%{d*}.example.com -all", TCheckState::csFail, "\"exists:%{d*}.example.com\"", "a macro is written"},
        {"v=spf1 exists:%{d", TCheckState::csFail, "\"exists:%{d\"", "a macro is written"},
        // c, r and t stand only in explanations.
        {"v=spf1 a:%{c}.example.com -all", TCheckState::csFail, "\"a:%{c}.example.com\"", "a macro is written"},
        {"v=spf1 -all moo=%{z}", TCheckState::csFail, "\"moo=%{z}\"", "a macro is written"},
        // Characters.
        {"v=spf1 mx\t-all", TCheckState::csFail, "\"mx\xEF\xBF\xBD-all\"", "plain ASCII"},
        {"v=spf1 include:_spf.ex\xC3\xA4mple.com -all", TCheckState::csFail, "\"include:_spf.ex\xC3\xA4mple.com\"", "plain ASCII"},
        {"v=spf1 mx\x01 -all", TCheckState::csFail, "\"mx\xEF\xBF\xBD\"", "plain ASCII"},
        // More lookups of its own than receivers make.
        {"v=spf1 " + terms("include:s%1.example.com", 11) + " -all", TCheckState::csFail, "makes 11 DNS lookups of its own",
         "Bring the SPF record on ex.test down to 10"},
        {"v=spf1 " + tenLookups + " redirect=_spf.example.com", TCheckState::csFail, "makes 11 DNS lookups", "down to 10"},
        {"v=spf1 " + tenLookups + " ptr exists:%{i}.example.com -all", TCheckState::csFail, "makes 12 DNS lookups", "down to 10"},
    };
    for (const Case &c : cases) {
        TZone z;
        z.Records[QStringLiteral("ex.test")] = QStringList{c.record};
        // "default" is among the selectors tried when no provider is known, so this key settles
        // DKIM. With the DMARC record below it, any fix left over is about SPF.
        z.Records[QStringLiteral("default._domainkey.ex.test")] = QStringList{QStringLiteral("p=KEY")};
        z.Records[QStringLiteral("_dmarc.ex.test")] = QStringList{QStringLiteral("v=DMARC1; p=none")};
        // No hosts are passed, so the provider checks have nothing to ask for and a record such as
        // "v=spf1 a mx -all" is ok without any include.
        const TDomainReport r = z.Judge(QStringLiteral("ex.test"));
        const std::string label = c.record.toStdString();
        EXPECT_EQ(r.Spf, c.state) << label << ": " << r.SpfNote.toStdString();
        // The record is reported as published even when it is broken. Only the outer spaces go;
        // the repeated spaces inside "v=spf1  mx   -all" have to stay.
        EXPECT_EQ(r.SpfRecord, c.record.trimmed()) << label;
        const QString note = QString::fromUtf8(c.note);
        if (note.isEmpty()) EXPECT_TRUE(r.SpfNote.isEmpty()) << label << ": " << r.SpfNote.toStdString();
        else EXPECT_TRUE(r.SpfNote.contains(note)) << label << ": " << r.SpfNote.toStdString();
        if (*c.fix) {
            // The assertion has to come before first(), which must not be called on an empty list.
            // When it fails it ends the whole test, so the remaining cases do not run.
            ASSERT_EQ(r.Fixes.size(), 1) << label << ": " << r.Fixes.join('\n').toStdString();
            EXPECT_TRUE(r.Fixes.first().contains(QString::fromUtf8(c.fix))) << label << ": " << r.Fixes.first().toStdString();
        } else {
            EXPECT_TRUE(r.Fixes.isEmpty()) << label << ": " << r.Fixes.join('\n').toStdString();
        }
    }
}

// A broken record of a provider's own: the note and fix name it, and the
// provider checks (missing includes, +all) wait until it parses; a broken
// record on a sub-sender's domain is treated as none there.
TEST(DomainJudge, BrokenSpfRecordsComeBeforeProviderChecks) {
    TZone z;
    // This record has three things wrong at once: an empty label in "mail..ex.test", "+all" and no
    // include for Google. Only the syntax error may be reported, because the other two mean little
    // until the record parses.
    z.Records[QStringLiteral("ex.test")] = QStringList{QStringLiteral("v=spf1 a:mail..ex.test +all")};
    TDomainReport r = z.Judge(QStringLiteral("ex.test"), {kGoogle});
    EXPECT_EQ(r.Spf, TCheckState::csFail);
    // The zone has no DKIM or DMARC records, so other fixes are present as well. The filter keeps
    // those that speak of an SPF record.
    EXPECT_EQ(r.Fixes.filter(QStringLiteral("SPF record")).size(), 1) << r.Fixes.join('\n').toStdString();
    // The first 20 characters are exactly "ex.test: SPF missing". The short line calls a broken
    // record missing, while the full text below names the broken term.
    EXPECT_EQ(r.OneLine().left(20), QStringLiteral("ex.test: SPF missing"));
    EXPECT_TRUE(r.FullText().contains(QStringLiteral("  v=spf1 a:mail..ex.test +all\r\n  The SPF record is broken at \"a:mail..ex.test\"")));

    const QStringList hosts{QStringLiteral("smtp.mailgun.org")};
    const QStringList sending{QStringLiteral("mg.ex.test")};
    // This replaces the broken record on ex.test with one that parses, so the remaining SPF
    // problem lies on the sending subdomain.
    z.Records[QStringLiteral("ex.test")] = QStringList{QStringLiteral("v=spf1 ~all")};
    z.Records[QStringLiteral("mg.ex.test")] = QStringList{QStringLiteral("v=spf1 include:mailgun.org ip4:10.0.0.300 ~all")};
    r = z.Judge(QStringLiteral("ex.test"), hosts, sending);
    // The From domain's own record is valid, so a broken record on mg.ex.test lowers the verdict
    // to a warning and not to a failure. The fix has to name mg.ex.test, since editing ex.test
    // would change nothing.
    EXPECT_EQ(r.Spf, TCheckState::csWarn);
    EXPECT_TRUE(r.SpfNote.contains(QStringLiteral("\"ip4:10.0.0.300\""))) << r.SpfNote.toStdString();
    ASSERT_FALSE(r.Fixes.isEmpty());
    EXPECT_TRUE(r.Fixes.first().startsWith(QStringLiteral("Correct \"ip4:10.0.0.300\" in the SPF record on mg.ex.test")))
        << r.Fixes.first().toStdString();
}

TEST(DomainJudge, TwoSpfRecordsShowBoth) {
    TZone z;
    z.Records[QStringLiteral("ex.test")] = QStringList{QStringLiteral("v=spf1 -all"), QStringLiteral("v=spf1 ~all")};
    const TDomainReport r = z.Judge(QStringLiteral("ex.test"));
    // With several records there is no single one to show, so all are joined with " | " in the
    // order the lookup returned them.
    EXPECT_EQ(r.SpfRecord, QStringLiteral("v=spf1 -all | v=spf1 ~all"));
}

TEST(DomainJudge, DkimSelectorsAndProviders) {
    TZone z;
    // An empty p= tag means the key was withdrawn. The search must not stop at this name, since a
    // working key follows under another selector.
    z.Records[QStringLiteral("google._domainkey.ex.test")] = QStringList{QStringLiteral("v=DKIM1; p=")}; // revoked
    z.Records[QStringLiteral("dkim._domainkey.ex.test")] = QStringList{QStringLiteral("v=DKIM1; k=rsa; p=MIGf")};
    TDomainReport r = z.Judge(QStringLiteral("ex.test"), {kGoogle});
    EXPECT_EQ(r.Dkim, TCheckState::csOk);
    EXPECT_EQ(r.DkimSelector, QStringLiteral("dkim"));

    // Only the withdrawn key is left now, which counts as no key at all. Google is passed twice
    // again, and the single fix may name the provider just once.
    z.Records.remove(QStringLiteral("dkim._domainkey.ex.test"));
    r = z.Judge(QStringLiteral("ex.test"), {kGoogle, kGoogle});
    EXPECT_EQ(r.Dkim, TCheckState::csFail);
    const QStringList dkimFixes = r.Fixes.filter(QStringLiteral("Turn on DKIM"));
    ASSERT_EQ(dkimFixes.size(), 1);
    EXPECT_EQ(dkimFixes.first().count(QStringLiteral("Google Workspace")), 1);

    // Only providers that sign under their own selectors: no default guesses.
    const QStringList sel = SelectorsFor({QStringLiteral("smtp.postmarkapp.com")}, {});
    // With no selector to guess, an empty list is the right answer; falling back on the common
    // names would query records this provider does not use.
    EXPECT_TRUE(sel.isEmpty());
    // Selectors given by the user are trimmed and put in lower case, and they are used even when
    // the provider has none of its own to offer.
    EXPECT_EQ(SelectorsFor({QStringLiteral("smtp.postmarkapp.com")}, {QStringLiteral(" PM2024 ")}), QStringList{QStringLiteral("pm2024")});
    r = z.Judge(QStringLiteral("ex.test"), {QStringLiteral("email-smtp.eu-west-1.amazonaws.com")});
    EXPECT_EQ(r.Dkim, TCheckState::csFail);
}

// A sub-sender is an account that sends through a subdomain, here mg.ex.test through Mailgun. Its
// SPF and DKIM records are looked up on that subdomain, while DMARC is still asked for on the From
// domain. The domain itself comes first in the list and its DMARC name last.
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
    // The key has no v= tag, which DKIM leaves optional. Found on the subdomain, it is enough for
    // the From domain's DKIM check to pass.
    z.Records[QStringLiteral("mx._domainkey.mg.ex.test")] = QStringList{QStringLiteral("k=rsa; p=ABC")};
    const TDomainReport r = z.Judge(QStringLiteral("ex.test"), hosts, sending);
    EXPECT_EQ(r.Dkim, TCheckState::csOk);
    // The From domain has a valid SPF record, but mg.ex.test has none. That gives a warning, and
    // the first fix spells out the record to add on the subdomain.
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
    // Rejection follows from three facts together: the policy is reject, and both SPF and DKIM are
    // missing. The policy is compared in lower case, so "Reject" in the record counts.
    EXPECT_TRUE(r.WillBeRejected());
    EXPECT_TRUE(r.FullText().contains(QStringLiteral("Receivers will reject this mail")));
    EXPECT_EQ(r.OneLine(), QStringLiteral("ex.test: SPF missing, DKIM missing, DMARC reject"));

    // Several DMARC records: receivers ignore them all.
    z.Records[QStringLiteral("_dmarc.ex.test")] << QStringLiteral("v=DMARC1; p=none");
    r = z.Judge(QStringLiteral("ex.test"));
    EXPECT_EQ(r.Dmarc, TCheckState::csFail);
    EXPECT_FALSE(r.WillBeRejected());
    // DMARC fixes come after those for SPF and DKIM, which are missing here too.
    EXPECT_TRUE(r.Fixes.last().contains(QStringLiteral("_dmarc.ex.test")));
}

// The domain judged is news.ex.co.uk, and its organisational domain is ex.co.uk because co.uk is a
// public suffix. The parent is consulted when the domain's own record is absent or unusable. With
// "p=none; sp=junk" on the parent, sp= is not a known policy, so p= applies and the result is
// none. A record without p= but with a rua= address counts as none, while "p=bogus" without one is
// a failure.
TEST(DomainJudge, DmarcRecordsAsReceiversReadThem) {
    struct Case {
        const char *own;    // at _dmarc.news.ex.co.uk, "" for none
        const char *parent; // at _dmarc.ex.co.uk, the organisational domain
        TCheckState state;
        const char *policy;
        // True for reject alone: quarantine with SPF and DKIM missing does not count as rejected.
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
        // The version's value is "DMARC1" exactly; its name may be in capitals.
        {"v=dmarc1; p=reject", "", TCheckState::csFail, "", false, "Write v=DMARC1, in capitals, at the start of the record at _dmarc.news.ex.co.uk"},
        {"v=Dmarc1; p=reject", "v=DMARC1; p=quarantine", TCheckState::csOk, "quarantine", false, ""},
        {"V=DMARC1; p=reject", "", TCheckState::csOk, "reject", true, ""},
        {"", "v=dmarc1; p=reject", TCheckState::csFail, "", false, "Add a TXT record at _dmarc.news.ex.co.uk"},
    };
    for (const Case &c : cases) {
        TZone z;
        // An empty string has to leave the name out of the zone. Stored as a record, it would be a
        // list with one empty text, which Lookup() reports as found.
        if (*c.own) z.Records[QStringLiteral("_dmarc.news.ex.co.uk")] = QStringList{QString::fromLatin1(c.own)};
        if (*c.parent) z.Records[QStringLiteral("_dmarc.ex.co.uk")] = QStringList{QString::fromLatin1(c.parent)};
        const TDomainReport r = z.Judge(QStringLiteral("news.ex.co.uk"));
        const std::string label = std::string(c.own) + " / " + c.parent;
        EXPECT_EQ(r.Dmarc, c.state) << label;
        EXPECT_EQ(r.DmarcPolicy, QString::fromLatin1(c.policy)) << label;
        EXPECT_EQ(r.WillBeRejected(), c.rejected) << label;
        // An empty policy must not reach the text, where it would leave a sentence ending in
        // "policy .".
        EXPECT_FALSE(r.FullText().contains(QStringLiteral("policy ."))) << label;
        // SPF and DKIM are missing in every case and bring fixes of their own, so the DMARC fixes
        // are picked out by the record name they mention.
        const QStringList dmarcFixes = r.Fixes.filter(QStringLiteral("_dmarc"));
        if (*c.fix) {
            ASSERT_EQ(dmarcFixes.size(), 1) << label;
            EXPECT_TRUE(dmarcFixes.first().contains(QString::fromLatin1(c.fix))) << dmarcFixes.first().toStdString();
        } else {
            // Never a record under a parent's policy that would weaken it.
            EXPECT_TRUE(dmarcFixes.isEmpty()) << label << ": " << dmarcFixes.join('\n').toStdString();
        }
    }
    // The organisational domain is the public suffix plus one label, in lower case:
    // a.b.Example.co.uk gives example.co.uk. A bare suffix such as co.uk has no label to add and
    // gives an empty result.
    EXPECT_EQ(OrganizationalDomain(QStringLiteral("a.b.Example.co.uk")), QStringLiteral("example.co.uk"));
    EXPECT_TRUE(OrganizationalDomain(QStringLiteral("co.uk")).isEmpty());
    // The parent's DMARC name has to be in the list of names to query, or a policy inherited from
    // ex.co.uk would go unseen.
    EXPECT_TRUE(DnsNamesToQuery(QStringLiteral("news.ex.co.uk"), {}, {}, {}).contains(QStringLiteral("_dmarc.ex.co.uk")));
}

TEST(DomainJudge, MalformedDomainsAreSaidToBeSo) {
    // One example for each way a name can be wrong: an empty label, a hyphen at the start, a
    // single label, a space, a hyphen at the end, and a character that host names do not have.
    // Each has to be refused before any lookup, with one fix that says so.
    for (const char *bad : {"bad..ex.test", "-x.ex.test", "ex", "a b.ex.test", "x.ex.test-", "ex.test;rm"}) {
        TZone z;
        const TDomainReport r = z.Judge(QString::fromLatin1(bad));
        EXPECT_TRUE(r.Malformed) << bad;
        EXPECT_TRUE(z.Asked.isEmpty()) << bad;
        EXPECT_TRUE(DnsNamesToQuery(QString::fromLatin1(bad), {}, {}, {}).isEmpty()) << bad;
        ASSERT_EQ(r.Fixes.size(), 1) << bad;
        EXPECT_TRUE(r.Fixes.first().contains(QStringLiteral("is not a valid domain name"))) << r.Fixes.first().toStdString();
    }
    // DNS limits a label to 63 bytes, so 64 letters fail and 63 pass. Letters outside ASCII are
    // accepted as typed, and so is a hyphen inside a label.
    EXPECT_FALSE(IsValidDomainName(QString(64, QLatin1Char('a')) + QStringLiteral(".test")));
    EXPECT_TRUE(IsValidDomainName(QString(63, QLatin1Char('a')) + QStringLiteral(".test")));
    EXPECT_TRUE(IsValidDomainName(QStringLiteral("b\u00FCcher.example")));
    EXPECT_TRUE(IsValidDomainName(QStringLiteral("mail-1.ex.test")));
}

TEST(DomainJudge, FailedLookupsAreNotKnown) {
    TZone z;
    z.Failing << QStringLiteral("ex.test") << QStringLiteral("_dmarc.ex.test");
    // Every selector tried by default has to fail as well. The list is taken from SelectorsFor()
    // so that the test follows any change to those defaults.
    for (const QString &s : SelectorsFor({}, {})) z.Failing << s + QStringLiteral("._domainkey.ex.test");
    const TDomainReport r = z.Judge(QStringLiteral("ex.test"));
    EXPECT_EQ(r.Spf, TCheckState::csUnknown);
    EXPECT_EQ(r.Dkim, TCheckState::csUnknown);
    EXPECT_EQ(r.Dmarc, TCheckState::csUnknown);
    // "Not known" stands apart from "missing": a DNS failure must not tell users that their
    // records are absent.
    EXPECT_EQ(r.OneLine(), QStringLiteral("ex.test: SPF not known, DKIM not known, DMARC not known"));
}

TEST(DomainJudge, FullTextLayout) {
    TZone z;
    z.Records[QStringLiteral("ex.test")] = QStringList{QStringLiteral("v=spf1 ~all")};
    z.Records[QStringLiteral("default._domainkey.ex.test")] = QStringList{QStringLiteral("p=KEY")};
    z.Records[QStringLiteral("_dmarc.ex.test")] = QStringList{QStringLiteral("v=DMARC1; p=none")};
    const QString text = z.Judge(QStringLiteral("ex.test")).FullText();
    // The whole text is compared, so spacing, CRLF line ends and the order of the sections are
    // fixed here. SPF and DKIM show a verdict, but DMARC shows its policy: "none" is the p= value
    // from the record, although the check itself is ok.
    EXPECT_EQ(text, QStringLiteral("Domain: ex.test\r\n\r\nSPF: ok\r\n  v=spf1 ~all\r\n\r\nDKIM: ok\r\n"
                                   "  DKIM key found (selector \"default\").\r\n\r\nDMARC: none\r\n  v=DMARC1; p=none\r\n"
                                   "  DMARC record found, policy none: receivers report but do not act.\r\n\r\nNothing to fix."));
}

TEST(DomainJudge, Helpers) {
    // The domain is taken from inside the angle brackets, put in lower case and freed of the final
    // dot. A text without @ gives an empty string.
    EXPECT_EQ(DomainOfAddress(QStringLiteral("Ann <ann@Example.COM.>")), QStringLiteral("example.com"));
    EXPECT_EQ(DomainOfAddress(QStringLiteral("no-at")), QString());
    // Tag names match in any case and with spaces around the equals sign. The value comes back
    // trimmed and in lower case, so callers can compare policies directly.
    EXPECT_EQ(TagValue(QStringLiteral("v=DMARC1;  P = Quarantine ; pct=5"), QStringLiteral("p")), QStringLiteral("quarantine"));
    // Some providers give each customer or region its own host name, so the match cannot rely on
    // one fixed name. An unknown host gives a provider with an empty Name.
    EXPECT_EQ(ProviderForHost(QStringLiteral(" ex-com.mail.protection.outlook.com")).Name, QStringLiteral("Microsoft 365"));
    EXPECT_TRUE(ProviderForHost(QStringLiteral("email-smtp.us-east-1.amazonaws.com")).OwnSelector);
    EXPECT_TRUE(ProviderForHost(QStringLiteral("unknown.example")).Name.isEmpty());
}

TEST(AuthResults, FoldedHeaderAndAbsence) {
    // The header is folded over three lines; a line that starts with a space or a tab continues
    // the one before it. The second Authentication-Results line comes after the blank line and so
    // belongs to the body, where anyone can write such text.
    const QString block = QStringLiteral("Received: x\r\nAuthentication-Results: mx.google.com;\r\n"
                                         "       dkim=pass header.i=@ex.test;\r\n\tspf=SoftFail smtp.mailfrom=ex.test; dmarc=fail\r\n"
                                         "Subject: s\r\n\r\nAuthentication-Results: body; spf=pass\r\n");
    const TAuthVerdict v = ParseAuthResults(block);
    EXPECT_TRUE(v.Found);
    EXPECT_EQ(v.Receiver, QStringLiteral("mx.google.com"));
    EXPECT_EQ(v.Dkim, QStringLiteral("pass"));
    // The value from the header, in lower case. Had the body been read as well, the "spf=pass"
    // there could have taken its place.
    EXPECT_EQ(v.Spf, QStringLiteral("softfail"));
    EXPECT_EQ(v.Dmarc, QStringLiteral("fail"));
    // Here the line stands in the body only, so nothing is found.
    EXPECT_FALSE(ParseAuthResults(QStringLiteral("Subject: s\r\n\r\nAuthentication-Results: x; spf=pass")).Found);
}
