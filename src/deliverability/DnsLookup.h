#pragma once
// The two DNS questions the system asks: the TXT records of a name (SPF,
// DKIM, DMARC) and whether a domain takes mail at all. Both can be answered
// from a prepared answer file instead of DNS, for checks without a network.
#include <QString>
#include <QStringList>

namespace qvnt {

enum class TMailLookup { mlYes, mlNo, mlFailed };

// Loads the answer file (UTF-8, "key<TAB>value" per line) when the name is
// not empty and the file exists; while loaded it replaces every lookup.
// Throws EQvntError when the file exists but cannot be read. Safe while
// lookups on other threads read the previous table.
void LoadDnsAnswerFile(const QString &fileName);
// Drops the answer table: lookups go to DNS again.
void ClearDnsAnswerFile();
bool DnsAnswerFileLoaded();

bool LookupTxt(const QString &name, QStringList &records, QString &error);
TMailLookup DomainTakesMail(const QString &domain, QString &error);
// The same through the given resolver (the answer file still comes first):
// a bulk check uses one with a short time-out so Cancel stays quick.
class IDnsResolver;
TMailLookup DomainTakesMail(const QString &domain, QString &error, IDnsResolver &resolver);

} // namespace qvnt
