/*
 * Implements a hash set with linear probing whose slots hold a hash and a reference, while the key
 * records lie packed in large blocks. An insert grows the table if needed, probes for the key,
 * then appends a record carrying its insertion index and fills the free slot found. Lookups run
 * the same probe. UTF-16 and Latin-1 keys share the code through templates, which works because
 * both forms hash alike and all-Latin-1 keys are stored one way. Keys are not removed singly, so a
 * probe may stop at the first empty slot.
 */
#include "store/KeySet.h"

#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace qvnt {

namespace {

// Four code units at a time through a multiply and a fold: a key is hashed
// several times per row of a walk, so this has to be quick. Units of one
// byte (Latin-1) are widened to UTF-16 first, so a key hashes alike in either
// form, whatever width it is stored in.
template <typename TUnit> std::uint32_t HashUnits(const TUnit *p, qsizetype n) {
    // The length is part of the seed because the last group is padded with zeros: "a" and "a"
    // followed by a NUL would otherwise mix the same units.
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ std::uint64_t(n);
    const auto mix = [&h](const TUnit *q, qsizetype units) {
        char16_t wide[4] = {0, 0, 0, 0};
        for (qsizetype i = 0; i < units; ++i) wide[i] = char16_t(q[i]);
        std::uint64_t w;
        std::memcpy(&w, wide, 8);
        h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    };
    for (; n >= 4; n -= 4, p += 4) mix(p, 4);
    // A key of 6 units takes one full group above and one here with 2 units and 2 zeros.
    if (n > 0) mix(p, n);
    h *= 0x94D049BB133111EBull;
    h ^= h >> 29;
    return std::uint32_t(h ^ (h >> 32));
}

} // namespace

std::uint32_t TKeySet::Hash(QStringView key) { return HashUnits(key.utf16(), key.size()); }

std::uint32_t TKeySet::Hash(QLatin1StringView key) {
    // Unsigned bytes keep 0xE9 at 0x00E9 when widened; a signed char would extend to 0xFFE9 and
    // miss the UTF-16 hash.
    return HashUnits(reinterpret_cast<const unsigned char *>(key.data()), key.size());
}

namespace {

// Decides the stored form. Same for one-byte keys relies on it: a wide record must hold at least
// one character above 0xFF.
bool IsNarrow(QStringView key) {
    for (const QChar c : key)
        if (c.unicode() > 0xFF) return false;
    return true;
}

} // namespace

void TKeySet::Reserve(qsizetype count) {
    // Doubling from 16 keeps the size a power of two and the table at most half full: 100 keys
    // need 200 slots and get 256.
    qsizetype want = 16;
    while (want < count * 2) want *= 2;
    if (want > qsizetype(FSlots.size())) Grow(want);
}

// The size must be a power of two, since Home and the mask pick slots by the low bits.
void TKeySet::Grow(qsizetype size) {
    std::vector<TSlot> old(std::move(FSlots));
    FSlots.assign(size_t(size), TSlot{});
    const size_t mask = size_t(size) - 1;
    for (const TSlot &s : old) {
        if (!s.Ref) continue;
        // Home reads the new table size, so the table is replaced before this loop. The stored
        // hashes suffice here: the keys are known to differ, and their records stay where they
        // are.
        size_t i = Home(s.Hash);
        while (FSlots[i].Ref) i = (i + 1) & mask;
        FSlots[i] = s;
    }
}

const unsigned char *TKeySet::At(std::uint32_t ref) const {
    // Undoes the + 1 that keeps 0 free for empty slots. Reference 2097163 becomes 2097162, which
    // is block 2, offset 10.
    const std::uint32_t at = ref - 1;
    return FBlocks[at / kBlock].get() + at % kBlock;
}

unsigned char *TKeySet::Room(std::uint32_t bytes, std::uint32_t &ref) {
    // FUsed starts at kBlock, so the first call allocates too. A record does not span blocks; the
    // rest of a full block stays unused. The longest record, 6 + 32767 * 2 = 65540 bytes, fits in
    // one block.
    if (FUsed + bytes > kBlock) {
        // Block numbers must leave the reference room in 32 bits.
        if (FBlocks.size() >= 4095) throw std::length_error("key set full");
        FBlocks.push_back(std::make_unique<unsigned char[]>(kBlock));
        FUsed = 0;
    }
    unsigned char *p = FBlocks.back().get() + FUsed;
    ref = std::uint32_t(FBlocks.size() - 1) * kBlock + FUsed + 1;
    FUsed += bytes;
    return p;
}

std::uint32_t TKeySet::Store(QStringView key, bool narrow, std::uint32_t index) {
    // The length has 15 bits, as the top bit of the head marks one-byte characters: a narrow key
    // of 5 has head 0x8005.
    if (key.size() > 0x7FFF) throw std::length_error("key too long for the key set");
    std::uint32_t ref;
    unsigned char *p = Room(6 + std::uint32_t(key.size()) * (narrow ? 1 : 2), ref);
    // Records follow each other without padding, so numbers are copied bytewise rather than
    // through a possibly misaligned pointer.
    std::memcpy(p, &index, 4);
    p += 4;
    const std::uint16_t head = std::uint16_t(key.size()) | (narrow ? 0x8000 : 0);
    std::memcpy(p, &head, 2);
    if (narrow)
        for (qsizetype i = 0; i < key.size(); ++i) p[2 + i] = static_cast<unsigned char>(key[i].unicode());
    else
        std::memcpy(p + 2, key.utf16(), size_t(key.size()) * 2);
    return ref;
}

std::uint32_t TKeySet::Store(QLatin1StringView key, std::uint32_t index) {
    if (key.size() > 0x7FFF) throw std::length_error("key too long for the key set");
    std::uint32_t ref;
    unsigned char *p = Room(6 + std::uint32_t(key.size()), ref);
    std::memcpy(p, &index, 4);
    const std::uint16_t head = std::uint16_t(key.size()) | 0x8000;
    std::memcpy(p + 4, &head, 2);
    std::memcpy(p + 6, key.data(), size_t(key.size()));
    return ref;
}

bool TKeySet::Same(std::uint32_t ref, QStringView key) const {
    const unsigned char *p = At(ref) + 4;
    std::uint16_t head;
    std::memcpy(&head, p, 2);
    if ((head & 0x7FFF) != key.size()) return false;
    if (head & 0x8000) {
        for (qsizetype i = 0; i < key.size(); ++i)
            if (p[2 + i] != key[i].unicode()) return false;
        return true;
    }
    return std::memcmp(p + 2, key.utf16(), size_t(key.size()) * 2) == 0;
}

bool TKeySet::Same(std::uint32_t ref, QLatin1StringView key) const {
    const unsigned char *p = At(ref) + 4;
    std::uint16_t head;
    std::memcpy(&head, p, 2);
    if ((head & 0x7FFF) != key.size()) return false;
    const auto *k = reinterpret_cast<const unsigned char *>(key.data());
    if (head & 0x8000) return std::memcmp(p + 2, k, size_t(key.size())) == 0;
    // Stored wide (it holds a character past Latin-1): a one-byte key differs.
    return false;
}

// Returns the slot holding the key, or -1 - i for the empty slot i where it belongs: slot 0 gives
// -1, slot 5 gives -6. The table must not be empty and needs a free slot, or the loop would not
// end.
template <typename TView> qsizetype TKeySet::Probe(TView key, std::uint32_t hash) const {
    const size_t mask = FSlots.size() - 1;
    size_t i = Home(hash);
    while (FSlots[i].Ref) {
        // Comparing hashes first avoids fetching the stored key for most other entries.
        if (FSlots[i].Hash == hash && Same(FSlots[i].Ref, key)) return qsizetype(i);
        i = (i + 1) & mask;
    }
    return -1 - qsizetype(i);
}

template <typename TView> bool TKeySet::InsertView(TView key, std::uint32_t hash) {
    // Growth comes before the probe because it moves the slots. Eight keys fit in 16 slots; the
    // next insert asks for 18 and doubles the table.
    if (qsizetype(FSlots.size()) < (FCount + 1) * 2) Grow(FSlots.empty() ? 16 : qsizetype(FSlots.size()) * 2);
    const qsizetype at = Probe(key, hash);
    if (at >= 0) return false;
    std::uint32_t ref;
    if constexpr (std::is_same_v<TView, QLatin1StringView>) ref = Store(key, std::uint32_t(FCount));
    else ref = Store(key, IsNarrow(key), std::uint32_t(FCount));
    // Written only after Store succeeds, so a throw for a long key or a full set leaves no slot
    // pointing nowhere.
    FSlots[size_t(-1 - at)] = TSlot{hash, ref};
    ++FCount;
    return true;
}

bool TKeySet::Insert(QStringView key, std::uint32_t hash) { return InsertView(key, hash); }
bool TKeySet::Insert(QLatin1StringView key, std::uint32_t hash) { return InsertView(key, hash); }

bool TKeySet::Contains(QStringView key) const {
    // Probe cannot run on a table without slots, so an empty set answers here.
    if (FCount == 0) return false;
    return Probe(key, Hash(key)) >= 0;
}

bool TKeySet::Contains(QLatin1StringView key) const {
    if (FCount == 0) return false;
    return Probe(key, Hash(key)) >= 0;
}

template <typename TView> qsizetype TKeySet::IndexOfView(TView key, std::uint32_t hash) const {
    if (FCount == 0) return -1;
    const qsizetype at = Probe(key, hash);
    if (at < 0) return -1;
    std::uint32_t index;
    // The index is the first field of the record, set from FCount at insertion.
    std::memcpy(&index, At(FSlots[size_t(at)].Ref), 4);
    return qsizetype(index);
}

qsizetype TKeySet::IndexOf(QStringView key, std::uint32_t hash) const { return IndexOfView(key, hash); }
qsizetype TKeySet::IndexOf(QLatin1StringView key, std::uint32_t hash) const { return IndexOfView(key, hash); }

} // namespace qvnt
