#pragma once
// A set of short texts (match keys, domains) kept in a few large blocks of
// memory instead of one string and one hash node per key: a walk over a
// million addresses adds a million keys, and one allocation each would cost
// more than the walk itself. Keys are compared exactly, as given.
#include <QLatin1StringView>
#include <QStringView>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qvnt {

class TKeySet {
public:
    // True when the key was not in the set before.
    bool Insert(QStringView key) { return Insert(key, Hash(key)); }
    bool Contains(QStringView key) const;

    // For callers that walk many keys: the hash a key is placed by, a hint
    // to fetch its slot while other work goes on (a table of a million keys
    // is far bigger than the caches, and a lookup mostly waits for memory),
    // and the lookups with the hash made before.
    static std::uint32_t Hash(QStringView key);
    void Prefetch(std::uint32_t hash) const {
        if (!FSlots.empty()) __builtin_prefetch(&FSlots[Home(hash)]);
    }
    // Then, once the slot has arrived, the stored key it leads to (a lookup
    // that finds its key reads it to compare).
    void PrefetchStored(std::uint32_t hash) const {
        if (FSlots.empty()) return;
        const TSlot &s = FSlots[Home(hash)];
        if (s.Ref && s.Hash == hash) __builtin_prefetch(At(s.Ref));
    }
    bool Insert(QStringView key, std::uint32_t hash);
    qsizetype IndexOf(QStringView key, std::uint32_t hash) const;
    // The key's place in the order keys were first inserted (0, 1, ...), so
    // a caller can keep values for the keys in a plain array; -1 when absent.
    qsizetype IndexOf(QStringView key) const { return IndexOf(key, Hash(key)); }
    // The same for a key of one-byte characters, read as Latin-1 (a walk
    // takes ASCII cells straight from the database's bytes): it hashes and
    // compares as its UTF-16 form does, so either form finds the other.
    static std::uint32_t Hash(QLatin1StringView key);
    bool Insert(QLatin1StringView key, std::uint32_t hash);
    qsizetype IndexOf(QLatin1StringView key, std::uint32_t hash) const;
    bool Contains(QLatin1StringView key) const;

    qsizetype Size() const { return FCount; }
    bool IsEmpty() const { return FCount == 0; }
    void Reserve(qsizetype count);

private:
    // A key's place: its block and offset. There the key is stored as its
    // 32-bit index, a 16-bit length whose top bit says the characters are
    // one byte each (all Latin-1), and the characters. Slots stay 8 bytes:
    // the table is what a lookup waits for.
    struct TSlot {
        std::uint32_t Hash = 0;
        std::uint32_t Ref = 0; // 0 empty, else block * kBlock + offset + 1
    };
    static constexpr std::uint32_t kBlock = 1u << 20; // bytes per block

    unsigned char *Room(std::uint32_t bytes, std::uint32_t &ref);
    std::uint32_t Store(QStringView key, bool narrow, std::uint32_t index);
    std::uint32_t Store(QLatin1StringView key, std::uint32_t index);
    const unsigned char *At(std::uint32_t ref) const;
    bool Same(std::uint32_t ref, QStringView key) const;
    bool Same(std::uint32_t ref, QLatin1StringView key) const;
    template <typename TView> qsizetype Probe(TView key, std::uint32_t hash) const;
    template <typename TView> bool InsertView(TView key, std::uint32_t hash);
    template <typename TView> qsizetype IndexOfView(TView key, std::uint32_t hash) const;
    void Grow(qsizetype size);

    std::vector<std::unique_ptr<unsigned char[]>> FBlocks;
    std::uint32_t FUsed = kBlock; // bytes used of the last block
    // A key's first slot is picked by the low bits of its hash: callers
    // split keys between sets by the top bits.
    std::size_t Home(std::uint32_t hash) const { return hash & (FSlots.size() - 1); }
    std::vector<TSlot> FSlots;
    qsizetype FCount = 0;
};

} // namespace qvnt
