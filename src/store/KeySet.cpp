#include "store/KeySet.h"

#include <cstring>
#include <stdexcept>

namespace qvnt {

std::uint32_t TKeySet::Hash(QStringView key) {
    // Four code units at a time through a multiply and a fold: a key is
    // hashed several times per row of a walk, so this has to be quick. The
    // same for a key whatever width it is stored in, since it always reads
    // the UTF-16 form.
    const char16_t *p = key.utf16();
    qsizetype n = key.size();
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ std::uint64_t(n);
    const auto mix = [&h](std::uint64_t w) {
        h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    };
    for (; n >= 4; n -= 4, p += 4) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        mix(w);
    }
    if (n > 0) {
        std::uint64_t w = 0;
        std::memcpy(&w, p, size_t(n) * 2);
        mix(w);
    }
    h *= 0x94D049BB133111EBull;
    h ^= h >> 29;
    return std::uint32_t(h ^ (h >> 32));
}

namespace {

bool IsNarrow(QStringView key) {
    for (const QChar c : key)
        if (c.unicode() > 0xFF) return false;
    return true;
}

} // namespace

void TKeySet::Reserve(qsizetype count) {
    qsizetype want = 16;
    while (want < count * 2) want *= 2;
    if (want > qsizetype(FSlots.size())) Grow(want);
}

void TKeySet::Grow(qsizetype size) {
    std::vector<TSlot> old(std::move(FSlots));
    FSlots.assign(size_t(size), TSlot{});
    const size_t mask = size_t(size) - 1;
    for (const TSlot &s : old) {
        if (!s.Ref) continue;
        size_t i = s.Hash & mask;
        while (FSlots[i].Ref) i = (i + 1) & mask;
        FSlots[i] = s;
    }
}

const unsigned char *TKeySet::At(std::uint32_t ref) const {
    const std::uint32_t at = ref - 1;
    return FBlocks[at / kBlock].get() + at % kBlock;
}

std::uint32_t TKeySet::Store(QStringView key, bool narrow, std::uint32_t index) {
    if (key.size() > 0x7FFF) throw std::length_error("key too long for the key set");
    const std::uint32_t bytes = 6 + std::uint32_t(key.size()) * (narrow ? 1 : 2);
    if (FUsed + bytes > kBlock) {
        // Block numbers must leave the reference room in 32 bits.
        if (FBlocks.size() >= 4095) throw std::length_error("key set full");
        FBlocks.push_back(std::make_unique<unsigned char[]>(kBlock));
        FUsed = 0;
    }
    unsigned char *p = FBlocks.back().get() + FUsed;
    std::memcpy(p, &index, 4);
    p += 4;
    const std::uint16_t head = std::uint16_t(key.size()) | (narrow ? 0x8000 : 0);
    std::memcpy(p, &head, 2);
    if (narrow)
        for (qsizetype i = 0; i < key.size(); ++i) p[2 + i] = static_cast<unsigned char>(key[i].unicode());
    else
        std::memcpy(p + 2, key.utf16(), size_t(key.size()) * 2);
    const std::uint32_t ref = std::uint32_t(FBlocks.size() - 1) * kBlock + FUsed + 1;
    FUsed += bytes;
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

qsizetype TKeySet::Probe(QStringView key, std::uint32_t hash) const {
    const size_t mask = FSlots.size() - 1;
    size_t i = hash & mask;
    while (FSlots[i].Ref) {
        if (FSlots[i].Hash == hash && Same(FSlots[i].Ref, key)) return qsizetype(i);
        i = (i + 1) & mask;
    }
    return -1 - qsizetype(i);
}

bool TKeySet::Insert(QStringView key, std::uint32_t hash) {
    if (qsizetype(FSlots.size()) < (FCount + 1) * 2) Grow(FSlots.empty() ? 16 : qsizetype(FSlots.size()) * 2);
    const qsizetype at = Probe(key, hash);
    if (at >= 0) return false;
    FSlots[size_t(-1 - at)] = TSlot{hash, Store(key, IsNarrow(key), std::uint32_t(FCount))};
    ++FCount;
    return true;
}

bool TKeySet::Contains(QStringView key) const {
    if (FCount == 0) return false;
    return Probe(key, Hash(key)) >= 0;
}

qsizetype TKeySet::IndexOf(QStringView key, std::uint32_t hash) const {
    if (FCount == 0) return -1;
    const qsizetype at = Probe(key, hash);
    if (at < 0) return -1;
    std::uint32_t index;
    std::memcpy(&index, At(FSlots[size_t(at)].Ref), 4);
    return qsizetype(index);
}

} // namespace qvnt
