/*
 * Asks DNS questions through ldns and turns the replies into plain records. Query sets up a
 * resolver for the one call, sends the question, frees the resolver and sorts the result into not
 * answered, name missing or answered; the text helpers turn ldns data into QString. The
 * process-wide resolver is made on first use, and a mutex is held while its pointer is fetched or
 * replaced, but not while a query runs.
 */
#include "platform/DnsResolver.h"

#include <ldns/ldns.h>

#include <mutex>

namespace qvnt {

namespace {

// ldns allocates the string with malloc, hence the free. "mail.example.org." becomes
// "mail.example.org", while the root name "." has size 1 and stays. Address text has no final dot
// and passes through unchanged.
QString DnameText(const ldns_rdf *rdf) {
    if (!rdf) return QString();
    char *s = ldns_rdf2str(rdf);
    QString text = s ? QString::fromUtf8(s) : QString();
    free(s);
    if (text.size() > 1 && text.endsWith(QLatin1Char('.'))) text.chop(1);
    return text;
}

QString TxtText(const ldns_rr *rr) {
    // Each rdf of a TXT record is one character-string: a length byte and
    // that many bytes. A long record is published as several strings.
    QByteArray joined;
    for (size_t i = 0; i < ldns_rr_rd_count(rr); ++i) {
        const ldns_rdf *rdf = ldns_rr_rdf(rr, i);
        const uint8_t *data = ldns_rdf_data(rdf);
        const size_t size = ldns_rdf_size(rdf);
        // An empty rdf has no length byte to read, and size - 1 would wrap round to a huge number.
        if (size == 0) continue;
        // The length byte is capped by the bytes present: with a size of 11 and a length byte of
        // 200, 10 bytes are taken.
        const size_t len = std::min<size_t>(data[0], size - 1);
        joined.append(reinterpret_cast<const char *>(data + 1), qsizetype(len));
    }
    // Records are bytes; keep them all, as UTF-8 where they are valid.
    const QString utf8 = QString::fromUtf8(joined);
    // A replacement character shows that some bytes did not decode; Latin-1 maps each byte to one
    // character, so none is lost.
    return utf8.contains(QChar::ReplacementCharacter) ? QString::fromLatin1(joined) : utf8;
}

QString StatusText(ldns_status status) { return QString::fromUtf8(ldns_get_errorstr_by_id(status)); }

} // namespace

TDnsAnswer TLdnsResolver::Query(const QString &name, TDnsType type) {
    TDnsAnswer answer;
    ldns_resolver *res = nullptr;
    ldns_status status;
    if (FConfig.Server.isEmpty()) {
        status = ldns_resolver_new_frm_file(&res, nullptr);
        if (status != LDNS_STATUS_OK) {
            answer.Error = QStringLiteral("No DNS resolver configured: %1").arg(StatusText(status));
            return answer;
        }
    } else {
        res = ldns_resolver_new();
        ldns_rdf *ns = ldns_rdf_new_frm_str(FConfig.Server.contains(QLatin1Char(':')) ? LDNS_RDF_TYPE_AAAA : LDNS_RDF_TYPE_A,
                                            FConfig.Server.toUtf8().constData());
        if (!ns) {
            ldns_resolver_deep_free(res);
            answer.Error = QStringLiteral("Not a DNS server address: %1").arg(FConfig.Server);
            return answer;
        }
        ldns_resolver_push_nameserver(res, ns);
        // The resolver keeps its own copy of the address, so this one is freed here.
        ldns_rdf_deep_free(ns);
        ldns_resolver_set_port(res, FConfig.Port);
    }
    // timeval takes whole seconds and the rest in microseconds: 1500 ms becomes 1 and 500000.
    timeval tv{FConfig.TimeoutMs / 1000, (FConfig.TimeoutMs % 1000) * 1000};
    ldns_resolver_set_timeout(res, tv);
    ldns_resolver_set_retry(res, uint8_t(std::max(1, FConfig.Retries)));
    ldns_resolver_set_recursive(res, true);
    ldns_resolver_set_fallback(res, true); // truncated answers are asked again over TCP

    ldns_rdf *qname = ldns_dname_new_frm_str(name.toUtf8().constData());
    if (!qname) {
        ldns_resolver_deep_free(res);
        answer.Error = QStringLiteral("Not a DNS name: %1").arg(name);
        return answer;
    }
    ldns_pkt *pkt = nullptr;
    // The values of TDnsType are the DNS type numbers, 15 for MX for example, so a cast is enough.
    status = ldns_resolver_query_status(&pkt, res, qname, ldns_rr_type(int(type)), LDNS_RR_CLASS_IN, LDNS_RD);
    ldns_rdf_deep_free(qname);
    ldns_resolver_deep_free(res);
    if (status != LDNS_STATUS_OK || !pkt) {
        answer.Error = StatusText(status);
        if (pkt) ldns_pkt_free(pkt);
        return answer;
    }
    const ldns_pkt_rcode rcode = ldns_pkt_get_rcode(pkt);
    // A missing name is a definite answer, so Answered is true and Error stays empty; a caller can
    // tell it from a time-out.
    if (rcode == LDNS_RCODE_NXDOMAIN) {
        answer.Answered = true;
        answer.NameExists = false;
    } else if (rcode != LDNS_RCODE_NOERROR) {
        ldns_lookup_table *lt = ldns_lookup_by_id(ldns_rcodes, int(rcode));
        answer.Error = QStringLiteral("DNS server answered %1").arg(lt ? QString::fromUtf8(lt->name) : QString::number(int(rcode)));
    } else {
        answer.Answered = true;
        const ldns_rr_list *list = ldns_pkt_answer(pkt);
        // Records are kept whatever type was asked for, so a TXT query that passes through an
        // alias can yield a CNAME record first.
        for (size_t i = 0; list && i < ldns_rr_list_rr_count(list); ++i) {
            const ldns_rr *rr = ldns_rr_list_rr(list, i);
            TDnsRecord rec;
            switch (ldns_rr_get_type(rr)) {
            case LDNS_RR_TYPE_TXT:
                rec.Type = TDnsType::Txt;
                rec.Value = TxtText(rr);
                break;
            case LDNS_RR_TYPE_MX:
                rec.Type = TDnsType::Mx;
                // Field 0 of an MX record is the preference, which is not passed on; field 1 is
                // the mail host.
                rec.Value = DnameText(ldns_rr_rdf(rr, 1));
                break;
            case LDNS_RR_TYPE_CNAME:
                rec.Type = TDnsType::Cname;
                rec.Value = DnameText(ldns_rr_rdf(rr, 0));
                break;
            case LDNS_RR_TYPE_A:
                rec.Type = TDnsType::A;
                rec.Value = DnameText(ldns_rr_rdf(rr, 0));
                break;
            case LDNS_RR_TYPE_AAAA:
                rec.Type = TDnsType::Aaaa;
                rec.Value = DnameText(ldns_rr_rdf(rr, 0));
                break;
            default:
                // This continues the for loop, so a record of another type is left out of Records.
                continue;
            }
            answer.Records.append(rec);
        }
    }
    ldns_pkt_free(pkt);
    return answer;
}

namespace {
std::mutex gResolverLock;
std::shared_ptr<IDnsResolver> gResolver;
} // namespace

std::shared_ptr<IDnsResolver> SystemDnsResolver() {
    std::lock_guard<std::mutex> guard(gResolverLock);
    // Also true after SetSystemDnsResolver was given null: the next call then builds a default
    // resolver and reads the environment again.
    if (!gResolver) {
        TDnsServerConfig config;
        const QString env = qEnvironmentVariable("QVNT_DNS_SERVER");
        if (!env.isEmpty()) {
            const int colon = env.lastIndexOf(QLatin1Char(':'));
            config.Server = colon > 0 ? env.left(colon) : env;
            config.Port = colon > 0 ? quint16(env.mid(colon + 1).toUInt()) : 53;
        }
        gResolver = std::make_shared<TLdnsResolver>(config);
    }
    return gResolver;
}

void SetSystemDnsResolver(std::shared_ptr<IDnsResolver> resolver) {
    std::lock_guard<std::mutex> guard(gResolverLock);
    // Callers that fetched the old resolver hold a shared_ptr to it and can finish their queries.
    gResolver = std::move(resolver);
}

} // namespace qvnt
