/*
 * Answers TXT and mail-acceptance questions either from a table loaded from a file or from a DNS
 * resolver. While a table is loaded, both lookups read it alone, and a key it lacks is not passed
 * on to DNS. Otherwise TXT queries follow aliases for a limited number of steps, and the mail
 * check asks for MX, then A, then AAAA. A failed query is kept apart from an answer that holds
 * nothing, because callers act differently on the two. The table pointer is the shared state, and
 * its lock is held only to copy or replace it.
 */
#include "deliverability/DnsLookup.h"

#include "platform/Ascii.h"
#include "platform/DnsResolver.h"
#include "platform/QvntError.h"
#include "store/Log.h"

#include <QFile>
#include <QHash>

#include <memory>
#include <mutex>

namespace qvnt {

namespace {

using TAnswerTable = QHash<QString, QStringList>;

// Readers take a copy of the pointer under the lock and then read without
// it; a reload publishes a whole new table, and the old one lives on until
// its last reader lets go.
std::mutex gTableLock;
// Null means no answer file is in use, while a loaded file without entries still gives a table and
// so still keeps lookups off DNS.
std::shared_ptr<const TAnswerTable> gTable;

std::shared_ptr<const TAnswerTable> CurrentTable() {
    std::lock_guard<std::mutex> guard(gTableLock);
    return gTable;
}

QString Key(const QString &s) { return AsciiLower(s.trimmed()); }

// Answered without Found means the type is definitely absent. Neither one set means the question
// stays open, with the reason in Error.
struct TQueryResult {
    bool Found = false;
    bool Answered = false;
    QString Error;
    QStringList Values; // records of the asked type
};

TQueryResult QueryDnsRecords(IDnsResolver &resolver, const QString &name, TDnsType type) {
    TQueryResult r;
    const TDnsAnswer a = resolver.Query(name, type);
    r.Answered = a.Answered;
    r.Error = a.Answered ? QString() : a.Error;
    // Records of another type, such as an alias delivered along with the answer, must not count as
    // a find.
    for (const TDnsRecord &rec : a.Records)
        if (rec.Type == type) r.Values.append(rec.Value);
    r.Found = !r.Values.isEmpty();
    return r;
}

QString CnameTarget(const QString &name) {
    const TDnsAnswer a = SystemDnsResolver()->Query(name, TDnsType::Cname);
    if (!a.Answered) return QString();
    QString target;
    for (const TDnsRecord &rec : a.Records)
        if (rec.Type == TDnsType::Cname) target = rec.Value;
    return target;
}

// False with an empty error means there is no TXT record; false with an error means the query
// failed. Depth starts at 0 and stops at 4, so a chain or loop of aliases costs at most five TXT
// queries.
bool QueryTxt(const QString &name, int depth, QStringList &records, QString &error) {
    records.clear();
    error.clear();
    const TDnsAnswer a = SystemDnsResolver()->Query(name, TDnsType::Txt);
    if (a.Answered && (!a.NameExists || a.Records.isEmpty())) return false;
    if (!a.Answered) {
        error = a.Error;
        if (depth >= 4) return false;
        const QString target = CnameTarget(name);
        // The recursive call clears the error first, so a failure here is forgotten once the alias
        // target gives an answer. A name that is its own alias is not followed.
        if (!target.isEmpty() && AsciiLower(target) != AsciiLower(name)) return QueryTxt(target, depth + 1, records, error);
        return false;
    }
    QString target;
    for (const TDnsRecord &rec : a.Records) {
        if (rec.Type == TDnsType::Txt) records.append(rec.Value);
        else if (rec.Type == TDnsType::Cname) target = rec.Value;
    }
    if (records.isEmpty() && !target.isEmpty() && depth < 4 && AsciiLower(target) != AsciiLower(name))
        return QueryTxt(target, depth + 1, records, error);
    return !records.isEmpty();
}

} // namespace

void LoadDnsAnswerFile(const QString &fileName) {
    if (fileName.isEmpty() || !QFile::exists(fileName)) return;
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EQvntError(QStringLiteral("The DNS answer file %1 cannot be read: %2").arg(fileName, f.errorString()));
    QByteArray data = f.readAll();
    // A byte order mark left in place would become part of the first key, which would then never
    // match.
    if (data.startsWith("\xEF\xBB\xBF")) data.remove(0, 3);
    auto table = std::make_shared<TAnswerTable>();
    for (QByteArray line : data.split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        const int tab = line.indexOf('\t');
        if (tab < 0) continue;
        // Only the first tab separates, so a value may hold tabs. Two lines with the same key give
        // one key with two values, in file order.
        const QString key = Key(QString::fromUtf8(line.left(tab)));
        (*table)[key].append(QString::fromUtf8(line.mid(tab + 1)));
    }
    bool first;
    {
        std::lock_guard<std::mutex> guard(gTableLock);
        first = !gTable;
        gTable = std::move(table);
    }
    // Prepared answers replace all DNS: say so, so a file left behind by a
    // test is noticed rather than silently steering real checks.
    if (first) Log(QStringLiteral("DNS: prepared answers from %1 are in use instead of DNS.").arg(fileName));
}

void ClearDnsAnswerFile() {
    std::lock_guard<std::mutex> guard(gTableLock);
    gTable.reset();
}

bool DnsAnswerFileLoaded() { return CurrentTable() != nullptr; }

// With a table loaded, a missing name returns false with an empty error, just as a definite "no
// record" from DNS does.
bool LookupTxt(const QString &name, QStringList &records, QString &error) {
    records.clear();
    error.clear();
    if (const auto table = CurrentTable()) {
        const auto it = table->constFind(Key(name));
        if (it == table->constEnd()) return false;
        records = *it;
        return !records.isEmpty();
    }
    return QueryTxt(name, 0, records, error);
}

TMailLookup DomainTakesMail(const QString &domainText, QString &error) {
    return DomainTakesMail(domainText, error, *SystemDnsResolver());
}

TMailLookup DomainTakesMail(const QString &domainText, QString &error, IDnsResolver &resolver) {
    error.clear();
    const QString domain = Key(domainText);
    if (const auto table = CurrentTable()) {
        const auto mx = table->constFind(QStringLiteral("mx:") + domain);
        if (mx != table->constEnd()) {
            // A single MX that is blank or "." declares that the domain takes no mail. The "x"
            // stands in for several MX entries, which count as yes.
            const QString only = mx->size() == 1 ? mx->first().trimmed() : QStringLiteral("x");
            return (only.isEmpty() || only == QLatin1String(".")) ? TMailLookup::mlNo : TMailLookup::mlYes;
        }
        if (table->contains(QStringLiteral("a:") + domain)) return TMailLookup::mlYes;
        if (table->contains(QStringLiteral("fail:") + domain)) return TMailLookup::mlFailed;
        // A domain the file does not mention is unknown, not mail-less: a
        // file left set must never mark real domains as taking no mail.
        return TMailLookup::mlFailed;
    }
    const TQueryResult mx = QueryDnsRecords(resolver, domain, TDnsType::Mx);
    if (mx.Found) {
        if (mx.Values.size() == 1) {
            const QString host = mx.Values.first().trimmed();
            if (host.isEmpty() || host == QLatin1String(".")) return TMailLookup::mlNo;
        }
        return TMailLookup::mlYes;
    }
    if (!mx.Answered) {
        error = mx.Error;
        return TMailLookup::mlFailed;
    }
    // Without an MX record, mail goes to the domain's own address, so A and AAAA are asked next.
    // The answer is no only when all three queries were answered and none found a record.
    const TQueryResult a = QueryDnsRecords(resolver, domain, TDnsType::A);
    if (a.Found) return TMailLookup::mlYes;
    if (!a.Answered) {
        error = a.Error;
        return TMailLookup::mlFailed;
    }
    const TQueryResult aaaa = QueryDnsRecords(resolver, domain, TDnsType::Aaaa);
    if (aaaa.Found) return TMailLookup::mlYes;
    if (aaaa.Answered) return TMailLookup::mlNo;
    error = aaaa.Error;
    return TMailLookup::mlFailed;
}

} // namespace qvnt
