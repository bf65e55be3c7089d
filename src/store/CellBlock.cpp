#include "store/CellBlock.h"

#include <QStringDecoder>
#include <algorithm>
#include <cstring>

namespace qvnt {

void TCellBlock::Clear() {
    FCells.clear();
    FPiece = 0;
    FUsed = 0;
}

void TCellBlock::Append(const char *utf8, int bytes) {
    const std::size_t n = utf8 && bytes > 0 ? std::size_t(bytes) : 0;
    // UTF-16 never needs more units than UTF-8 has bytes. The pieces of
    // earlier rounds are used again before new ones are made.
    while (FPiece < FPieces.size() && FUsed + n > FPieces[FPiece].Capacity) {
        ++FPiece;
        FUsed = 0;
    }
    if (FPiece == FPieces.size()) {
        const std::size_t capacity = std::max(kPiece, n);
        FPieces.push_back({std::unique_ptr<char16_t[]>(new char16_t[capacity]), capacity});
        FUsed = 0;
    }
    char16_t *out = FPieces[FPiece].Text.get() + FUsed;
    const auto *in = reinterpret_cast<const unsigned char *>(utf8);
    std::size_t i = 0;
    // Addresses are nearly always ASCII: those are widened as they stand.
    while (i < n && in[i] < 0x80) {
        out[i] = char16_t(in[i]);
        ++i;
    }
    std::size_t length = n;
    if (i < n) {
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        QChar *start = reinterpret_cast<QChar *>(out + i);
        const QChar *end = decoder.appendToBuffer(start, QByteArrayView(utf8 + i, qsizetype(n - i)));
        length = i + std::size_t(end - start);
    }
    FCells.emplace_back(out, length);
    FUsed += length;
}

} // namespace qvnt
