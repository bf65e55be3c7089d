/*
 * Works out what a table tool does to an HTML table, using indexes and spans only. PlanTableEdit
 * checks the selection, lays the table out with BuildTableGrid, lets one tool change the cells and
 * rows of a TWork, and has TWork::Plan turn the result into a TTablePlan. The grid in TWork keeps
 * the original layout throughout, while Cells and Rows move on, so tools look up neighbours
 * through AtSlot before shifting positions. A default plan, with Ok false, means the tool does not
 * apply. The JSON functions at the end translate the shape coming in and the plan going out.
 */
#include "campaigns/TableEdit.h"

#include <QJsonArray>
#include <algorithm>

namespace qvnt {

namespace {

// Browsers' own limits for spans.
constexpr int kMaxColSpan = 1000;
constexpr int kMaxRowSpan = 65534;

} // namespace

// Places cells row by row, each at the first free column from the left. With a first row of a 2x2
// cell and a single cell, the first takes columns 0 and 1 of both rows and the second takes column
// 2; a lone cell in the next row then finds 0 and 1 taken and lands in column 2, for a width of 3.
TTableGrid BuildTableGrid(const TTableShape &shape) {
    TTableGrid g;
    const int rows = int(shape.size());
    // These rows grow on demand because the grid's width is known only after the last cell is
    // placed. That is also why Slots is filled in a second pass.
    QList<QList<bool>> taken(rows);
    g.Areas.resize(rows);
    g.Slots.resize(rows);
    const auto take = [&](int r, int c) {
        QList<bool> &t = taken[r];
        if (t.size() <= c) t.resize(c + 1, false);
        t[c] = true;
    };
    const auto isTaken = [&](int r, int c) { return c < taken[r].size() && taken[r][c]; };
    for (int r = 0; r < rows; ++r) {
        int groupEnd = r + 1; // one past the group's last row
        while (groupEnd < rows && shape[groupEnd].Group == shape[r].Group) ++groupEnd;
        int col = 0;
        for (int i = 0; i < shape[r].Cells.size(); ++i) {
            const TTableCellShape &s = shape[r].Cells[i];
            while (isTaken(r, col)) ++col;
            TCellArea a;
            a.Row = r;
            a.Col = col;
            a.Width = std::clamp(s.ColSpan, 1, kMaxColSpan);
            // Heights are cut at the group's end. With a group ending at row 5, groupEnd is 6, so
            // a rowspan of 0 or of 9 in row 4 both become 2. A negative rowspan counts as 1.
            a.Height = s.RowSpan == 0 ? groupEnd - r : std::min(std::clamp(s.RowSpan, 1, kMaxRowSpan), groupEnd - r);
            for (int y = r; y < r + a.Height; ++y)
                for (int x = col; x < col + a.Width; ++x) take(y, x);
            g.Areas[r].append(a);
            g.Width = std::max(g.Width, col + a.Width);
            col += a.Width;
        }
    }
    for (int r = 0; r < rows; ++r) g.Slots[r].resize(g.Width);
    for (int r = 0; r < rows; ++r)
        for (int i = 0; i < g.Areas[r].size(); ++i) {
            // Placement checks only a cell's first column, so a wide cell can run into a rowspan
            // from above. If row 0 has a single cell and then one with rowspan 2, a colspan 2 cell
            // in row 1 starts at column 0 and also covers column 1; that slot stays with the cell
            // from row 0, which is written first.
            const TCellArea &a = g.Areas[r][i];
            for (int y = a.Row; y < a.Row + a.Height; ++y)
                for (int x = a.Col; x < a.Col + a.Width; ++x)
                    if (!g.Slots[y][x].Valid()) g.Slots[y][x] = {r, i}; // overlapping spans: the first one holds
        }
    return g;
}

namespace {

// The table while a tool works on it: cells by grid position, rows as they
// will be written.
struct TWorkCell {
    // Src is invalid for a cell the tool created; Like then names the original cell it is modelled
    // on. For original cells both are the same.
    TCellRef Src, Like;
    int Row = 0, Col = 0, Width = 1, Height = 1;
    int OrigWidth = 0, OrigHeight = 0; // as laid out before the tool
    QList<TCellRef> Joins;
};
// Src is -1 for a new row, and Like and After then say which original row it copies and on which
// side it goes. Group lets Merge refuse to cross row groups.
struct TWorkRow {
    int Src = -1, Like = -1;
    bool After = false;
    int Group = 0;
};

// A block of grid slots. Overlaps is true if the cell shares at least one slot with it, Holds only
// if the whole cell lies inside; a cell that overlaps but is not held sticks out.
struct TRect {
    int Top = 0, Left = 0, Bottom = 0, Right = 0; // inclusive
    bool Overlaps(const TWorkCell &c) const {
        return c.Row <= Bottom && c.Row + c.Height - 1 >= Top && c.Col <= Right && c.Col + c.Width - 1 >= Left;
    }
    bool Holds(const TWorkCell &c) const {
        return c.Row >= Top && c.Row + c.Height - 1 <= Bottom && c.Col >= Left && c.Col + c.Width - 1 <= Right;
    }
};

class TWork {
public:
    TWork(const TTableShape &shape) : FGrid(BuildTableGrid(shape)) {
        for (int r = 0; r < shape.size(); ++r) {
            Rows.append({r, r, false, shape[r].Group});
            for (int i = 0; i < shape[r].Cells.size(); ++i) {
                const TCellArea &a = FGrid.Areas[r][i];
                Cells.append({{r, i}, {r, i}, a.Row, a.Col, a.Width, a.Height, a.Width, a.Height, {}});
            }
        }
        // Remembers which rows had cells from the start, so that DropEmptiedRows leaves rows that
        // were already empty in the template alone. It must stay parallel to Rows.
        for (int r = 0; r < Rows.size(); ++r) FHadCells.append(!shape[r].Cells.isEmpty());
    }

    const TTableGrid &Grid() const { return FGrid; }
    int Width() const { return FGrid.Width; }
    // The result is an index into Cells and goes stale once an earlier cell is removed. New cells
    // all have an invalid Src, so this can only tell original cells apart.
    int Find(TCellRef ref) const {
        for (int k = 0; k < Cells.size(); ++k)
            if (Cells[k].Src == ref) return k;
        return -1;
    }
    // The working cell at an original grid slot (before any change).
    int AtSlot(int row, int col) const {
        // Answers from the original layout, then finds that cell in its present state. It gives -1
        // outside the grid, for a hole in a ragged row and for a cell already removed.
        if (row < 0 || row >= FGrid.Slots.size() || col < 0 || col >= FGrid.Width) return -1;
        const TCellRef ref = FGrid.Slots[row][col];
        return ref.Valid() ? Find(ref) : -1;
    }
    TRect AreaOf(int k) const {
        const TWorkCell &c = Cells[k];
        return {c.Row, c.Col, c.Row + c.Height - 1, c.Col + c.Width - 1};
    }

    // Only shifts what starts at or below the new row. A cell running through it must be made
    // taller by the caller.
    void InsertRow(int at, TWorkRow row) {
        for (TWorkCell &c : Cells)
            if (c.Row >= at) ++c.Row;
        Rows.insert(at, row);
        FHadCells.insert(at, false);
    }
    // Removes a row no cell starts in; cells running through it get shorter.
    void DropRow(int at) {
        // A cell in rows 1 to 3 has height 3; dropping row 2 leaves it at row 1 with height 2.
        for (TWorkCell &c : Cells) {
            if (c.Row > at) --c.Row;
            else if (c.Row + c.Height - 1 >= at) --c.Height;
        }
        Rows.removeAt(at);
        FHadCells.removeAt(at);
    }
    // Rows the tool left without cells of their own (they had some) go, so
    // no empty row stays behind under a merged or shortened cell.
    void DropEmptiedRows() {
        // Runs from the bottom up, so dropping a row moves only rows already looked at.
        for (int r = int(Rows.size()) - 1; r >= 0; --r) {
            if (!FHadCells[r]) continue;
            const bool any = std::any_of(Cells.begin(), Cells.end(), [&](const TWorkCell &c) { return c.Row == r; });
            if (!any) DropRow(r);
        }
    }

    // Lists the result row by row. The caret is given as a grid position after the edit and
    // becomes the index of the cell covering it, which may start in a row above.
    TTablePlan Plan(int caretRow, int caretCol) const {
        TTablePlan plan;
        plan.Ok = true;
        for (int r = 0; r < Rows.size(); ++r) {
            TPlanRow row;
            row.Src = Rows[r].Src;
            row.Like = Rows[r].Like;
            row.After = Rows[r].After;
            QList<const TWorkCell *> cells;
            for (const TWorkCell &c : Cells)
                if (c.Row == r) cells.append(&c);
            // Tools append new cells at the end of Cells, so the order within a row has to be
            // restored from the columns.
            std::stable_sort(cells.begin(), cells.end(),
                             [](const TWorkCell *a, const TWorkCell *b) { return a->Col < b->Col; });
            for (const TWorkCell *c : cells) {
                TPlanCell pc;
                pc.Src = c->Src;
                pc.Like = c->Like;
                // An original cell reports a span only if its laid-out size changed. A rowspan of
                // 0 covering 3 rows before and after thus stays -1 in the plan, and the document
                // keeps its 0.
                const bool fresh = !c->Src.Valid();
                if (fresh || c->Width != c->OrigWidth) pc.ColSpan = c->Width;
                if (fresh || c->Height != c->OrigHeight) pc.RowSpan = c->Height;
                pc.Joins = c->Joins;
                if (caretRow >= c->Row && caretRow < c->Row + c->Height && caretCol >= c->Col &&
                    caretCol < c->Col + c->Width) {
                    plan.CaretRow = r;
                    plan.CaretCell = int(row.Cells.size());
                }
                row.Cells.append(pc);
            }
            plan.Rows.append(row);
        }
        if (plan.CaretRow < 0) // the caret's place went: the nearest cell above or on its row
            for (int r = std::min(caretRow, int(plan.Rows.size()) - 1); r >= 0 && plan.CaretRow < 0; --r)
                if (!plan.Rows[r].Cells.isEmpty()) {
                    plan.CaretRow = r;
                    plan.CaretCell = 0;
                }
        return plan;
    }

    QList<TWorkRow> Rows;
    QList<TWorkCell> Cells;

private:
    TTableGrid FGrid;
    QList<bool> FHadCells;
};

TTablePlan RemoveTablePlan() {
    TTablePlan p;
    p.Ok = p.RemoveTable = true;
    return p;
}

// Walks the cells along the selection's edge row. One that crosses the new row's position grows by
// one; each other gets a new cell of the same width. Inserting below row 1 gives at = 2, so a cell
// in rows 1 and 2 becomes 3 high and gets no new cell.
TTablePlan InsertRow(TWork &w, const TRect &sel, bool below) {
    const int ref = below ? sel.Bottom : sel.Top;
    const int at = below ? sel.Bottom + 1 : sel.Top; // the new row's index
    QList<TWorkCell> fresh;
    for (int c = 0; c < w.Width();) {
        const int k = w.AtSlot(ref, c);
        if (k < 0) {
            ++c;
            continue;
        }
        TWorkCell &x = w.Cells[k];
        if (x.Row < at && x.Row + x.Height > at) ++x.Height; // runs through the new row
        else fresh.append({{}, x.Src, at, x.Col, x.Width, 1, 0, 0, {}});
        // Jumps past the whole cell, so a wide one is handled once.
        c = x.Col + x.Width;
    }
    // The rows shift first and the new cells are added afterwards; they already carry the final
    // row index and would otherwise be moved along.
    w.InsertRow(at, {-1, w.Rows[ref].Src, below, w.Rows[ref].Group});
    w.Cells.append(fresh);
    const int caretRow = below ? sel.Top : sel.Top + 1;
    return w.Plan(caretRow, sel.Left);
}

TTablePlan DeleteRows(TWork &w, const TRect &sel) {
    if (sel.Top == 0 && sel.Bottom == w.Rows.size() - 1) return RemoveTablePlan();
    const int n = sel.Bottom - sel.Top + 1;
    // Goes backwards because removeAt shifts the indexes of later cells.
    for (int k = int(w.Cells.size()) - 1; k >= 0; --k) {
        TWorkCell &c = w.Cells[k];
        const int top = c.Row, bottom = c.Row + c.Height - 1;
        if (bottom < sel.Top || top > sel.Bottom) continue;
        if (top >= sel.Top && bottom <= sel.Bottom) {
            w.Cells.removeAt(k);
            continue;
        }
        // Takes off just the rows shared with the selection. Deleting rows 1 and 2 from a cell in
        // rows 0 to 3 removes 2 and leaves a height of 2. A cell in rows 2 to 4 loses 1, is moved
        // to row 3, and the loop below brings it to row 1.
        c.Height -= std::min(bottom, sel.Bottom) - std::max(top, sel.Top) + 1;
        if (top >= sel.Top) c.Row = sel.Bottom + 1; // starts in a deleted row: moves to the first row after
    }
    for (TWorkCell &c : w.Cells)
        if (c.Row > sel.Bottom) c.Row -= n;
    // Rows is cut directly, as the cells are already adjusted; DropRow would shorten and shift
    // them again. FHadCells is not cut along with it, so DropEmptiedRows must not follow.
    w.Rows.remove(sel.Top, n);
    return w.Plan(std::min(sel.Top, int(w.Rows.size()) - 1), sel.Left);
}

TTablePlan InsertColumn(TWork &w, const TRect &sel, bool right) {
    const int at = right ? sel.Right + 1 : sel.Left; // the new column's index
    const int refCol = right ? sel.Right : sel.Left;
    QList<int> widen;
    QList<TWorkCell> fresh;
    for (int r = 0; r < w.Rows.size(); ++r) {
        const int k = w.AtSlot(r, refCol);
        if (k < 0) continue;
        const TWorkCell &x = w.Cells[k];
        // A tall cell is met once per row it covers; acting only in its first row keeps it from
        // being widened or copied several times.
        if (x.Row != r) continue; // a cell from a row above: handled there
        if (x.Col < at && x.Col + x.Width > at) widen.append(k);
        else fresh.append({{}, x.Src, r, at, 1, x.Height, 0, 0, {}});
    }
    for (TWorkCell &c : w.Cells)
        if (c.Col >= at) ++c.Col;
    // The collected indexes still hold because nothing has been added or removed yet. These cells
    // start left of the new column, so the shift above did not touch them: with at = 2, a cell at
    // column 1 of width 2 stays there and becomes 3 wide.
    for (int k : widen) ++w.Cells[k].Width;
    w.Cells.append(fresh);
    return w.Plan(sel.Top, right ? sel.Left : sel.Left + 1);
}

TTablePlan DeleteColumns(TWork &w, const TRect &sel) {
    if (sel.Left == 0 && sel.Right >= w.Width() - 1) return RemoveTablePlan();
    const int n = sel.Right - sel.Left + 1;
    for (int k = int(w.Cells.size()) - 1; k >= 0; --k) {
        TWorkCell &c = w.Cells[k];
        const int left = c.Col, right = c.Col + c.Width - 1;
        if (right < sel.Left) continue;
        if (left > sel.Right) {
            c.Col -= n;
            continue;
        }
        if (left >= sel.Left && right <= sel.Right) {
            w.Cells.removeAt(k);
            continue;
        }
        // The same cut as for rows. Deleting columns 1 and 2 from a cell in columns 2 to 4 removes
        // 1, leaving width 2, and the cell now starts at column 1.
        c.Width -= std::min(right, sel.Right) - std::max(left, sel.Left) + 1;
        if (left >= sel.Left) c.Col = sel.Left;
    }
    // In a ragged table all the cells can lie in the deleted columns even when the grid is wider.
    if (w.Cells.isEmpty()) return RemoveTablePlan();
    w.DropEmptiedRows();
    // Width() is still the original width, so n is taken off to get the last remaining column:
    // deleting column 2 of 3 puts the caret at min(2, 3 - 1 - 1) = 1.
    return w.Plan(sel.Top, std::min(sel.Left, w.Width() - n - 1));
}

TTablePlan SpanMore(TWork &w, int k) {
    TWorkCell &x = w.Cells[k];
    const int next = x.Col + x.Width;
    if (next >= w.Width()) return {};
    const int y = w.AtSlot(x.Row, next);
    if (y < 0) {
        // A ragged row: the cell may grow into slots nothing holds.
        for (int r = x.Row; r < x.Row + x.Height; ++r)
            if (w.AtSlot(r, next) >= 0) return {};
        ++x.Width;
        return w.Plan(x.Row, x.Col);
    }
    TWorkCell &n = w.Cells[y];
    // Taking a column from a neighbour of another height or starting row would leave a cell that
    // is not a rectangle, so the tool declines.
    if (n.Row != x.Row || n.Height != x.Height || n.Col != next) return {}; // the neighbour is not beside it alone
    // A neighbour 3 wide shrinks to 2 and starts one column later. One that is a single column
    // wide disappears, and its content joins this cell instead of being lost.
    if (n.Width > 1) {
        --n.Width;
        ++n.Col;
    } else {
        x.Joins.append(n.Src);
        x.Joins.append(n.Joins);
        w.Cells.removeAt(y);
        // Removing an earlier entry moves this cell down by one. From here on the cell is reached
        // through k, since the reference x may no longer point to it.
        if (y < k) --k;
    }
    ++w.Cells[k].Width;
    return w.Plan(w.Cells[k].Row, w.Cells[k].Col);
}

TTablePlan SpanLess(TWork &w, int k) {
    TWorkCell &x = w.Cells[k];
    if (x.Width <= 1) return {};
    --x.Width;
    // A cell 3 wide at column 1 shrinks to 2, and the new one takes column 3 at the same height.
    // It is built from x before the append, which may move the list's storage and leave x
    // dangling.
    const TWorkCell fresh{{}, x.Src, x.Row, x.Col + x.Width, 1, x.Height, 0, 0, {}};
    w.Cells.append(fresh);
    return w.Plan(w.Cells[k].Row, w.Cells[k].Col);
}

TTablePlan Merge(TWork &w, TRect sel) {
    // Grow the rectangle until no cell sticks out of it.
    for (bool grown = true; grown;) {
        // Repeats because growing to hold one cell can cut into another. A selection of row 0 that
        // includes a cell 2 high grows to row 1, where a further cell may now stick out. It ends,
        // as the rectangle only grows and cannot exceed the grid.
        grown = false;
        for (const TWorkCell &c : w.Cells)
            if (sel.Overlaps(c) && !sel.Holds(c)) {
                sel.Top = std::min(sel.Top, c.Row);
                sel.Left = std::min(sel.Left, c.Col);
                sel.Bottom = std::max(sel.Bottom, c.Row + c.Height - 1);
                sel.Right = std::max(sel.Right, c.Col + c.Width - 1);
                grown = true;
            }
    }
    for (int r = sel.Top; r <= sel.Bottom; ++r)
        if (w.Rows[r].Group != w.Rows[sel.Top].Group) return {};
    QList<int> inside;
    for (int k = 0; k < w.Cells.size(); ++k)
        if (sel.Holds(w.Cells[k])) inside.append(k);
    if (inside.size() < 2) return {};
    // Reading order puts the cell that survives first and fixes the order in which the others'
    // contents are joined.
    std::sort(inside.begin(), inside.end(), [&](int a, int b) {
        const TWorkCell &x = w.Cells[a], &y = w.Cells[b];
        return x.Row != y.Row ? x.Row < y.Row : x.Col < y.Col;
    });
    const int first = inside.first();
    if (w.Cells[first].Row != sel.Top || w.Cells[first].Col != sel.Left) return {}; // a hole where the cell would start
    QList<TCellRef> joins = w.Cells[first].Joins;
    for (int i = 1; i < inside.size(); ++i) {
        joins.append(w.Cells[inside[i]].Src);
        joins.append(w.Cells[inside[i]].Joins);
    }
    // The survivor keeps position 0; the others are sorted from high to low so that each removal
    // leaves the indexes still to come valid.
    std::sort(inside.begin() + 1, inside.end(), std::greater<int>());
    for (int i = 1; i < inside.size(); ++i) w.Cells.removeAt(inside[i]);
    // The survivor moves down by one for each removed cell stored before it: at index 4, with 2
    // and 6 removed, it ends up at 3.
    const int m = first - int(std::count_if(inside.begin() + 1, inside.end(), [&](int k) { return k < first; }));
    w.Cells[m].Joins = joins;
    w.Cells[m].Width = sel.Right - sel.Left + 1;
    w.Cells[m].Height = sel.Bottom - sel.Top + 1;
    // Merging a whole 2x2 table leaves row 1 without cells; that row goes and the merged cell's
    // height falls from 2 to 1.
    w.DropEmptiedRows();
    return w.Plan(sel.Top, sel.Left);
}

} // namespace

TTablePlan PlanTableEdit(const TTableShape &shape, TTableEdit edit, TCellRef anchor, TCellRef focus) {
    const auto known = [&](TCellRef r) {
        return r.Row >= 0 && r.Row < shape.size() && r.Cell >= 0 && r.Cell < shape[r.Row].Cells.size();
    };
    if (!known(anchor)) return {};
    // An unknown focus is treated as a plain caret on the anchor, whereas an unknown anchor gives
    // up.
    if (!known(focus)) focus = anchor;
    TWork w(shape);
    const int a = w.Find(anchor);
    const TRect ra = w.AreaOf(a), rf = w.AreaOf(w.Find(focus));
    // The selection may be made in any direction: an anchor at row 2, column 3 and a focus at row
    // 0, column 1 give rows 0 to 2 and columns 1 to 3. The two span tools ignore it and use the
    // anchor's cell.
    const TRect sel{std::min(ra.Top, rf.Top), std::min(ra.Left, rf.Left), std::max(ra.Bottom, rf.Bottom),
                    std::max(ra.Right, rf.Right)};
    switch (edit) {
    case TTableEdit::RowAbove: return InsertRow(w, sel, false);
    case TTableEdit::RowBelow: return InsertRow(w, sel, true);
    case TTableEdit::DeleteRows: return DeleteRows(w, sel);
    case TTableEdit::ColumnLeft: return InsertColumn(w, sel, false);
    case TTableEdit::ColumnRight: return InsertColumn(w, sel, true);
    case TTableEdit::DeleteColumns: return DeleteColumns(w, sel);
    case TTableEdit::SpanMore: return SpanMore(w, a);
    case TTableEdit::SpanLess: return SpanLess(w, a);
    case TTableEdit::Merge: return Merge(w, sel);
    }
    return {};
}

// Names must match exactly, including case. On an unknown name `edit` is left untouched, so the
// result has to be checked first.
bool TableEditFromName(const QString &name, TTableEdit &edit) {
    static const struct {
        const char *Name;
        TTableEdit Edit;
    } names[] = {
        {"rowAbove", TTableEdit::RowAbove},       {"rowBelow", TTableEdit::RowBelow},
        {"deleteRow", TTableEdit::DeleteRows},    {"columnLeft", TTableEdit::ColumnLeft},
        {"columnRight", TTableEdit::ColumnRight}, {"deleteColumn", TTableEdit::DeleteColumns},
        {"spanMore", TTableEdit::SpanMore},       {"spanLess", TTableEdit::SpanLess},
        {"merge", TTableEdit::Merge},
    };
    for (const auto &n : names)
        if (name == QLatin1String(n.Name)) {
            edit = n.Edit;
            return true;
        }
    return false;
}

TTableShape TableShapeFromJson(const QJsonArray &rows) {
    TTableShape shape;
    for (const QJsonValue &v : rows) {
        const QJsonArray a = v.toArray();
        TTableRowShape row;
        row.Group = a.at(0).toInt();
        // Reads spans in pairs after the group: [0, 2, 1, 1, 3] is group 0 with a 2x1 and a 1x3
        // cell, columns first. A leftover single value is ignored, and one that is not a whole
        // number counts as 1.
        for (int i = 1; i + 1 < a.size(); i += 2) row.Cells.append({a.at(i).toInt(1), a.at(i + 1).toInt(1)});
        shape.append(row);
    }
    return shape;
}

QJsonObject TablePlanJson(const TTablePlan &plan) {
    const auto ref = [](TCellRef r) { return QJsonArray{r.Row, r.Cell}; };
    QJsonArray rows;
    for (const TPlanRow &r : plan.Rows) {
        QJsonArray cells;
        for (const TPlanCell &c : r.Cells) {
            QJsonArray joins;
            for (TCellRef j : c.Joins) joins.append(ref(j));
            // A new cell has a null "src", while a new row below has -1. Spans of -1 go out as
            // they are and mean the cell keeps its own.
            cells.append(QJsonObject{{"src", c.Src.Valid() ? QJsonValue(ref(c.Src)) : QJsonValue()},
                                     {"like", ref(c.Like)},
                                     {"cs", c.ColSpan},
                                     {"rs", c.RowSpan},
                                     {"joins", joins}});
        }
        rows.append(QJsonObject{{"src", r.Src}, {"like", r.Like}, {"after", r.After}, {"cells", cells}});
    }
    return {{"ok", plan.Ok},
            {"removeTable", plan.RemoveTable},
            {"rows", rows},
            {"caret", QJsonArray{plan.CaretRow, plan.CaretCell}}};
}

} // namespace qvnt
