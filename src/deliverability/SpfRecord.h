#pragma once
// Reading one SPF record the way a receiver does before it evaluates
// anything: a record with a syntax error anywhere, or one that needs more
// than ten DNS lookups by itself, ends in "permerror", which DMARC counts
// as no SPF at all. Only the record's own text is read; nothing is looked up.
#include <QString>

namespace qvnt {

enum class TSpfFault {
    sfNone,
    sfCharacter,    // a character outside printable ASCII (tabs, control characters, non-ASCII)
    sfUnknownTerm,  // no mechanism of that name, and no "=" to make it a modifier
    sfModifierName, // name=value with a name outside the grammar
    sfQualifiedModifier, // +, -, ~ or ? before a modifier
    sfRepeated,     // a second redirect= or exp=
    sfAll,          // "all" with something after it
    sfPtr,          // "ptr" with a prefix length
    sfDomain,       // a domain-spec missing or not ending in a valid domain or macro
    sfMacro,        // a "%" that starts no valid macro
    sfIp4,          // ip4: without a dotted-quad address
    sfIp6,          // ip6: without an IPv6 address
    sfCidr4,        // ip4: prefix length not 0-32 as written by the grammar
    sfCidr6,        // ip6: prefix length not 0-128
    sfDualCidr,     // a or mx with prefix lengths written wrong
    sfLookups,      // more than ten DNS-querying terms
};

struct TSpfCheck {
    TSpfFault Fault = TSpfFault::sfNone;
    QString Term;    // the first term that breaks the record, as written
    int Lookups = 0; // DNS-querying terms a receiver evaluates (include, a, mx, ptr, exists, redirect)
};

// `record` is one trimmed record that starts with the version "v=spf1"
// (ignoring case) followed by a blank or its end.
TSpfCheck CheckSpfRecord(const QString &record);

} // namespace qvnt
