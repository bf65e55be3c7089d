#pragma once
// The HTML editor's table tools without a browser: the cell grid of a table
// (colspan and rowspan as a browser lays them out), and what each tool does
// to it, as a plan the editor's bridge carries out on the document's own
// elements. A plan names only original rows and cells by their indexes, so
// every attribute, style and content the tool does not change stays as the
// template had it.
#include <QJsonObject>
#include <QList>
#include <QString>

namespace qvnt {

// A table as the bridge reports it: its rows in the table's order (head,
// bodies, foot), each with its row group (rowspans end at a group's end) and
// its cells' spans as written (a rowspan of 0 runs to the group's end).
struct TTableCellShape {
    int ColSpan = 1;
    int RowSpan = 1;
};
struct TTableRowShape {
    int Group = 0;
    QList<TTableCellShape> Cells;
};
using TTableShape = QList<TTableRowShape>;

// A cell of the original table: row index, index among that row's cells.
struct TCellRef {
    int Row = -1;
    int Cell = -1;
    bool Valid() const { return Row >= 0 && Cell >= 0; }
    bool operator==(const TCellRef &o) const { return Row == o.Row && Cell == o.Cell; }
};

enum class TTableEdit {
    RowAbove,     // a row above the selected rows
    RowBelow,     // ... below them
    DeleteRows,   // the selected rows (the whole table when that is all of it)
    ColumnLeft,   // a column left of the selected columns
    ColumnRight,  // ... right of them
    DeleteColumns,
    SpanMore,     // the caret's cell takes one more column from its right neighbour
    SpanLess,     // ... gives its last column back as an empty cell
    Merge,        // the selected rectangle of cells becomes one cell
};

// A cell of the result: an original one (Src) or a new one shaped like Like;
// ColSpan/RowSpan -1 where the cell keeps what it had; Joins: cells whose
// contents move into this one, in reading order.
struct TPlanCell {
    TCellRef Src;
    TCellRef Like;
    int ColSpan = -1;
    int RowSpan = -1;
    QList<TCellRef> Joins;
};
// A row of the result: an original one (Src), or a new one shaped like the
// original row Like and put right after (After) or before it.
struct TPlanRow {
    int Src = -1;
    int Like = -1;
    bool After = false;
    QList<TPlanCell> Cells;
};
// Original rows and cells a plan does not list (nor join) are removed.
struct TTablePlan {
    bool Ok = false;          // false: the tool does nothing here
    bool RemoveTable = false; // every row or column went
    QList<TPlanRow> Rows;
    int CaretRow = -1, CaretCell = -1; // where the caret goes: indexes into Rows and their Cells
};

// Where each original cell lies in the grid.
struct TCellArea {
    int Row = 0, Col = 0, Width = 1, Height = 1;
};
struct TTableGrid {
    int Width = 0;
    QList<QList<TCellArea>> Areas; // per row, per cell
    QList<QList<TCellRef>> Slots;  // per row, per column: the cell there, or invalid
};
TTableGrid BuildTableGrid(const TTableShape &shape);

// The plan of a tool for the selection from `anchor` to `focus` (the same
// cell for a caret; both must be cells of the shape). Merging takes the
// smallest rectangle holding both cells and every cell it cuts; a selection
// that is one cell, or that spans row groups, does nothing.
TTablePlan PlanTableEdit(const TTableShape &shape, TTableEdit edit, TCellRef anchor, TCellRef focus);

// The bridge's words: the tool names ("rowAbove", "rowBelow", "deleteRow",
// "columnLeft", "columnRight", "deleteColumn", "spanMore", "spanLess",
// "merge"), a reported shape ([[group, colspan, rowspan, colspan, rowspan,
// ...], ...]) and a plan as the bridge reads it.
bool TableEditFromName(const QString &name, TTableEdit &edit);
TTableShape TableShapeFromJson(const QJsonArray &rows);
QJsonObject TablePlanJson(const TTablePlan &plan);

// The table border box's values, in pixels.
inline constexpr int kTableBorderMax = 5;

} // namespace qvnt
