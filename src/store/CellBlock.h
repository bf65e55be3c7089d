#pragma once
// Text cells read from the database, decoded from UTF-8 into a few large
// blocks instead of one string each: the big-list paths read a million cells
// and an allocation per cell would cost more than the reading. A cell's view
// stays valid until the block is cleared (appending moves no cell).
#include <QString>
#include <QStringView>
#include <cstddef>
#include <memory>
#include <vector>

namespace qvnt {

class TCellBlock {
public:
    // Appends the cell; null or empty text is an empty cell.
    void Append(const char *utf8, int bytes);
    std::size_t Size() const { return FCells.size(); }
    // Forgets the cells and keeps the memory for the next ones.
    void Clear();
    void Reserve(std::size_t cells) { FCells.reserve(cells); }
    QStringView View(std::size_t i) const { return QStringView(FCells[i].first, qsizetype(FCells[i].second)); }
    // The cell as a string that shares the block (no copy): valid as View is.
    QString Shared(std::size_t i) const {
        return QString::fromRawData(reinterpret_cast<const QChar *>(FCells[i].first), qsizetype(FCells[i].second));
    }

private:
    static constexpr std::size_t kPiece = 1u << 18; // UTF-16 units per piece

    struct TPiece {
        std::unique_ptr<char16_t[]> Text; // not zeroed: only what is written is read
        std::size_t Capacity = 0;
    };
    std::vector<TPiece> FPieces;
    std::size_t FPiece = 0; // the piece being filled
    std::size_t FUsed = 0;  // units used of it
    std::vector<std::pair<const char16_t *, std::size_t>> FCells;
};

} // namespace qvnt
