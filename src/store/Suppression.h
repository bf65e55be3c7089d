#pragma once
// The suppression list in memory: one entry per address or "@domain" that is
// never mailed again, the key those entries are stored and matched under, and
// the small rules around them (reason captions, pasted addresses, hard
// bounces). The table itself lives in SuppressionStore.
#include "store/KeySet.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <vector>

namespace qvnt {

// Reason codes as stored; compared without regard to case.
inline constexpr const char *kReasonUnsubscribed = "unsubscribed";
inline constexpr const char *kReasonComplained = "complained";
inline constexpr const char *kReasonBounced = "bounced";
inline constexpr const char *kReasonManual = "manual";

struct TSuppressEntry {
    QString Address; // the key: a normalised address, or "@" + domain
    QString Reason;  // reason code
    QString Detail;  // free text, e.g. the server's answer to a bounced send
    QString Source;  // "send", "bounce", "feedback", "unsubscribe", "provider", "manual", "import"
    QString AddedAt; // "yyyy-mm-dd hh:nn:ss" (local)

    bool IsDomain() const { return Address.startsWith(QLatin1Char('@')); }
    // Unsubscribes and complaints: the person asked not to be mailed.
    bool IsOptOut() const;
    // "unsubscribed on 5 Mar 2024", or only the reason when AddedAt has no date.
    QString Describe() const;
};

bool IsOptOutEntry(const TSuppressEntry &entry);
QString DescribeSuppressEntry(const TSuppressEntry &entry);

// "Unsubscribed", "Complained", "Bounced", "Added by hand"; any other code as stored.
QString SuppressReasonCaption(const QString &reason);

// The key of an address or "@domain" text, or empty when it is not one.
// A domain in Unicode is keyed by its A-label ("xn--..."), so an address at
// an internationalised domain can be suppressed and matches whichever form a
// list or a bounce names it by.
QString NormalizeSuppressKey(const QString &text);
// The ASCII domain rule of keys: letters, digits, "-" and "." only.
bool IsValidSuppressDomain(const QString &domain);
// The domain in the ASCII form keys use: unchanged when already ASCII, else
// its A-label; empty when it cannot be converted.
QString SuppressKeyDomain(const QString &domain);

// Keys of the addresses in a pasted block, without repeats, in order.
QStringList ParsePastedAddresses(const QString &text);

// True when a server's answer says the address does not exist. An answer
// about our own sending address or domain never counts.
bool IsHardBounceText(const QString &answer);
// True when an answer or status text names the sender's side (our address or
// domain refused, sender verification), not the recipient.
bool NamesSenderSide(const QString &text);

// The suppression list of one send run or import: filled once, then only
// read by the thread that made it.
class TSuppressionSet {
public:
    // Stores a copy under its key (replacing an entry of the same key); an
    // entry whose address has no key is ignored.
    void Add(const TSuppressEntry &entry);
    void Add(TSuppressEntry &&entry);
    // Whether the recipient is suppressed: its own key first, then its
    // "@domain"; `entry` receives the entry that matched (cleared otherwise).
    bool Match(const QString &recipient, TSuppressEntry &entry) const;
    bool Match(const QString &recipient) const;
    // A hint for a walk that matches many recipients: fetches what Match of
    // this one will read (its slot and its domain's), if it is a clean key.
    void Prefetch(QStringView recipient) const;
    // The same for a walk that hashes each key once: `key` is a recipient as
    // IsKey accepts it, `hash` its TKeySet hash and `domainHash` that of its
    // "@domain" (KeyHashes makes both).
    static bool IsKey(QStringView key);
    static void KeyHashes(QStringView key, std::uint32_t &hash, std::uint32_t &domainHash);
    // The same with the position of the key's "@" known.
    static void KeyHashes(QStringView key, qsizetype at, std::uint32_t &hash, std::uint32_t &domainHash) {
        hash = TKeySet::Hash(key);
        domainHash = TKeySet::Hash(key.mid(at));
    }
    void PrefetchKey(std::uint32_t hash, std::uint32_t domainHash) const {
        if (FEntries.empty()) return;
        __builtin_prefetch(&FFilter[FilterWord(hash)]);
        __builtin_prefetch(&FFilter[FilterWord(domainHash)]);
    }
    // For a walk that looks its keys up in an order that keeps the filter
    // at hand: fetches the table slots FindKey will read for a key the
    // filter lets through.
    void PrefetchMatch(std::uint32_t hash, std::uint32_t domainHash) const {
        if (FEntries.empty()) return;
        if (MayHold(hash)) FKeys.Prefetch(hash);
        if (MayHold(domainHash)) FKeys.Prefetch(domainHash);
    }
    // Then, a few keys later, the stored key such a slot leads to.
    void PrefetchMatchKey(std::uint32_t hash, std::uint32_t domainHash) const {
        if (FEntries.empty()) return;
        if (MayHold(hash)) FKeys.PrefetchStored(hash);
        if (MayHold(domainHash)) FKeys.PrefetchStored(domainHash);
    }
    // The entry that matches, as Match finds it; null when none does. `at`
    // is the key's "@".
    const TSuppressEntry *FindKey(QStringView key, qsizetype at, std::uint32_t hash, std::uint32_t domainHash) const;
    // The same for a clean key read as Latin-1 (TKeySet::Hash of it gives
    // the same hashes as of its UTF-16 form).
    const TSuppressEntry *FindKey(QLatin1StringView key, qsizetype at, std::uint32_t hash,
                                  std::uint32_t domainHash) const;
    int Count() const { return int(FEntries.size()); }
    void Reserve(int count) {
        FEntries.reserve(size_t(qMax(0, count)));
        FKeys.Reserve(count);
        SizeFilter(size_t(qMax(0, count)));
    }

private:
    const TSuppressEntry *Find(const QString &recipient) const;
    template <typename TView>
    const TSuppressEntry *FindKeyView(TView key, qsizetype at, std::uint32_t hash, std::uint32_t domainHash) const;
    // Entry i is the one of the i-th key of FKeys.
    TKeySet FKeys;
    std::vector<TSuppressEntry> FEntries;
    // Two bits of one word per key, by its hash, about 16 bits a key: most
    // recipients of a walk are not suppressed, and this says so from a
    // block small enough to stay in the processor's cache, where the table
    // of keys, looked up at random for every row of a big list, does not.
    std::vector<std::uint64_t> FFilter = std::vector<std::uint64_t>(1, 0);
    int FFilterShift = 32; // 32 less the bits of the number of words
    // By the hash's top bits, so a caller that goes through its keys grouped
    // by those bits (the count) reads one stretch of it.
    std::size_t FilterWord(std::uint32_t hash) const { return std::size_t(std::uint64_t(hash) >> FFilterShift); }
    static std::uint64_t FilterBits(std::uint32_t hash) {
        return (std::uint64_t(1) << (hash & 63)) | (std::uint64_t(1) << ((hash >> 6) & 63));
    }
    bool MayHold(std::uint32_t hash) const {
        const std::uint64_t bits = FilterBits(hash);
        return (FFilter[FilterWord(hash)] & bits) == bits;
    }
    void SizeFilter(std::size_t keys);
};

} // namespace qvnt
