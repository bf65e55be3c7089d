// The table tools' geometry: each tool's plan, carried out here the way the
// editor's bridge does it on the document, over small tables written as
// "a b:c2 / c:r2 d | e" (rows by "/", a new row group by "|", spans as
// ":c<n>" and ":r<n>"). In a result "_a" is a new cell shaped like a, and
// "a+b" is a with b's content joined in.
#include "campaigns/TableEdit.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

struct TLabelled {
    TTableShape Shape;
    QList<QStringList> Labels;
};

TLabelled Parse(const QString &text) {
    TLabelled t;
    int group = 0;
    static const QRegularExpression sep(QStringLiteral("\\s*([/|])\\s*"));
    QStringList rows;
    QList<bool> newGroup{false};
    int from = 0;
    for (auto it = sep.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        rows << text.mid(from, m.capturedStart() - from);
        newGroup << (m.captured(1) == "|");
        from = int(m.capturedEnd());
    }
    rows << text.mid(from);
    for (int r = 0; r < rows.size(); ++r) {
        if (newGroup[r]) ++group;
        TTableRowShape row;
        row.Group = group;
        QStringList labels;
        for (const QString &cell : rows[r].split(' ', Qt::SkipEmptyParts)) {
            const QString label = cell.section(':', 0, 0);
            const QString spans = cell.section(':', 1);
            TTableCellShape s;
            static const QRegularExpression span(QStringLiteral("([cr])(\\d+)"));
            for (auto it = span.globalMatch(spans); it.hasNext();) {
                const auto m = it.next();
                (m.captured(1) == "c" ? s.ColSpan : s.RowSpan) = m.captured(2).toInt();
            }
            row.Cells << s;
            labels << label;
        }
        t.Shape << row;
        t.Labels << labels;
    }
    return t;
}

TCellRef Find(const TLabelled &t, const QString &label) {
    for (int r = 0; r < t.Labels.size(); ++r)
        for (int i = 0; i < t.Labels[r].size(); ++i)
            if (t.Labels[r][i] == label) return {r, i};
    ADD_FAILURE() << "no cell " << label.toStdString();
    return {};
}

// Carries a plan out the way the bridge does and writes the result down;
// also checks what the bridge relies on (a new row lies next to the row it
// is shaped like, every original cell used at most once) and that the
// result is a whole grid with no holes or overlaps.
QString Apply(const TLabelled &t, const TTablePlan &plan) {
    if (!plan.Ok) return QStringLiteral("(nothing)");
    if (plan.RemoveTable) return QStringLiteral("(table removed)");
    QStringList rows;
    QList<TCellRef> used;
    TTableShape result;
    int group = -1;
    for (int r = 0; r < plan.Rows.size(); ++r) {
        const TPlanRow &pr = plan.Rows[r];
        if (pr.Src < 0) {
            const int beside = r + (pr.After ? -1 : 1);
            EXPECT_TRUE(beside >= 0 && beside < plan.Rows.size() && plan.Rows[beside].Src == pr.Like)
                << "a new row away from the row it is put beside";
        }
        const int row = pr.Src >= 0 ? pr.Src : pr.Like;
        const bool groupChanged = group >= 0 && t.Shape[row].Group != group;
        group = t.Shape[row].Group;
        QStringList cells;
        TTableRowShape shape;
        shape.Group = group;
        for (const TPlanCell &c : pr.Cells) {
            QString label;
            TTableCellShape s;
            if (c.Src.Valid()) {
                EXPECT_FALSE(used.contains(c.Src)) << "a cell used twice";
                used << c.Src;
                label = t.Labels[c.Src.Row][c.Src.Cell];
                s = t.Shape[c.Src.Row].Cells[c.Src.Cell];
            } else {
                EXPECT_TRUE(c.ColSpan > 0 && c.RowSpan > 0) << "a new cell without its spans";
                label = QStringLiteral("_") + t.Labels[c.Like.Row][c.Like.Cell];
            }
            for (TCellRef j : c.Joins) {
                EXPECT_FALSE(used.contains(j)) << "a cell joined twice";
                used << j;
                label += QStringLiteral("+") + t.Labels[j.Row][j.Cell];
            }
            if (c.ColSpan >= 0) s.ColSpan = c.ColSpan;
            if (c.RowSpan >= 0) s.RowSpan = c.RowSpan;
            if (s.ColSpan != 1) label += QStringLiteral(":c%1").arg(s.ColSpan);
            if (s.RowSpan != 1) label += (s.ColSpan != 1 ? QStringLiteral("r%1") : QStringLiteral(":r%1")).arg(s.RowSpan);
            cells << label;
            shape.Cells << s;
        }
        result << shape;
        rows << (groupChanged ? QStringLiteral("| ") : QString()) + cells.join(' ');
    }
    QString text = rows.join(QStringLiteral(" / "));
    text.replace(QStringLiteral("/ | "), QStringLiteral("| "));
    // Every slot of the result's grid held by exactly one cell.
    const TTableGrid g = BuildTableGrid(result);
    int area = 0;
    for (const auto &row : g.Areas)
        for (const TCellArea &a : row) area += a.Width * a.Height;
    bool whole = area == g.Width * int(result.size());
    for (const auto &row : g.Slots)
        for (TCellRef s : row) whole = whole && s.Valid();
    if (!whole) text += QStringLiteral(" (not a whole grid)");
    EXPECT_TRUE(plan.CaretRow >= 0 && plan.CaretRow < plan.Rows.size() && plan.CaretCell >= 0 &&
                plan.CaretCell < plan.Rows[plan.CaretRow].Cells.size())
        << "the caret has no cell to go to";
    return text;
}

struct TCase {
    const char *Table;
    TTableEdit Edit;
    const char *Anchor, *Focus;
    const char *Result;
};

void Check(const TCase &c) {
    const TLabelled t = Parse(QString::fromLatin1(c.Table));
    const TCellRef a = Find(t, QString::fromLatin1(c.Anchor));
    const TCellRef f = c.Focus ? Find(t, QString::fromLatin1(c.Focus)) : a;
    EXPECT_EQ(Apply(t, PlanTableEdit(t.Shape, c.Edit, a, f)).toStdString(), c.Result)
        << c.Table << " from " << c.Anchor << (c.Focus ? " to " : "") << (c.Focus ? c.Focus : "");
}

} // namespace

TEST(TableEdit, GridFollowsSpansAndEndsRowSpansAtTheirGroup) {
    const TLabelled t = Parse("a:r0 b:c2 / c d | e:r9 f g");
    const TTableGrid g = BuildTableGrid(t.Shape);
    EXPECT_EQ(g.Width, 3);
    // a runs to its group's end only; c and d flow round it.
    EXPECT_EQ(g.Areas[0][0].Height, 2);
    EXPECT_EQ(g.Areas[1][0].Col, 1);
    EXPECT_EQ(g.Areas[1][1].Col, 2);
    // A rowspan past the table's end stops at the last row.
    EXPECT_EQ(g.Areas[2][0].Height, 1);
    EXPECT_EQ(g.Slots[1][0], (TCellRef{0, 0}));
    EXPECT_EQ(g.Slots[0][2], (TCellRef{0, 1}));
}

TEST(TableEdit, RowsAreInsertedBesideTheSelectionAndSpansRunThrough) {
    const TCase cases[] = {
        {"a b / c d", TTableEdit::RowBelow, "a", nullptr, "a b / _a _b / c d"},
        {"a b / c d", TTableEdit::RowAbove, "c", nullptr, "a b / _c _d / c d"},
        {"a:c2 / b c", TTableEdit::RowAbove, "a", nullptr, "_a:c2 / a:c2 / b c"},
        // A cell spanning the new row's place grows; one ending above it does not.
        {"a:r2 b / c", TTableEdit::RowBelow, "b", nullptr, "a:r3 b / _b / c"},
        {"a:r2 b / c / d e", TTableEdit::RowBelow, "a", nullptr, "a:r2 b / c / _a _c / d e"},
        // A selection over two rows: below the lower one.
        {"a b / c d / e f", TTableEdit::RowBelow, "a", "c", "a b / c d / _c _d / e f"},
        // Only the row's own group: a span of the head never reaches the body.
        {"a:r0 b / c | d e", TTableEdit::RowBelow, "b", nullptr, "a:r3 b / _b / c | d e"},
    };
    for (const TCase &c : cases) Check(c);
}

TEST(TableEdit, DeletedRowsTakeTheirCellsAndShortenOrMoveSpanningOnes) {
    const TCase cases[] = {
        {"a b / c d / e f", TTableEdit::DeleteRows, "c", nullptr, "a b / e f"},
        {"a b / c d / e f", TTableEdit::DeleteRows, "d", "a", "e f"},
        // A cell from above gets shorter; one starting in the row moves down.
        {"a:r2 b / c / d e", TTableEdit::DeleteRows, "c", nullptr, "a b / d e"},
        {"a b:r2 / c / d e", TTableEdit::DeleteRows, "a", nullptr, "c b / d e"},
        {"a b:r3 / c / d", TTableEdit::DeleteRows, "a", "c", "d b"},
        // The caret's cell spans two rows: both go.
        {"a:r2 b / c / d e", TTableEdit::DeleteRows, "a", nullptr, "d e"},
        {"a b / c d", TTableEdit::DeleteRows, "a", "d", "(table removed)"},
    };
    for (const TCase &c : cases) Check(c);
}

TEST(TableEdit, ColumnsAreInsertedBesideTheSelectionAndSpansWiden) {
    const TCase cases[] = {
        {"a b / c d", TTableEdit::ColumnRight, "a", nullptr, "a _a b / c _c d"},
        {"a b / c d", TTableEdit::ColumnLeft, "a", nullptr, "_a a b / _c c d"},
        {"a b / c d", TTableEdit::ColumnRight, "d", nullptr, "a b _b / c d _d"},
        // A spanning cell across the new column's place widens.
        {"a:c2 / b c", TTableEdit::ColumnRight, "b", nullptr, "a:c3 / b _b c"},
        // A cell beside it spanning rows gets one new cell as tall as itself.
        {"a:r2 b / c", TTableEdit::ColumnRight, "a", nullptr, "a:r2 _a:r2 b / c"},
        {"a:r2 b / c", TTableEdit::ColumnLeft, "b", nullptr, "a:r2 _b b / _c c"},
        // Every row group gets its cell.
        {"a b | c d", TTableEdit::ColumnLeft, "b", nullptr, "a _b b | c _d d"},
    };
    for (const TCase &c : cases) Check(c);
}

TEST(TableEdit, DeletedColumnsNarrowSpanningCellsAndDropRowsLeftEmpty) {
    const TCase cases[] = {
        {"a b c / d e f", TTableEdit::DeleteColumns, "b", nullptr, "a c / d f"},
        {"a b c / d e f", TTableEdit::DeleteColumns, "b", "f", "a / d"},
        {"a:c2 b / c d e", TTableEdit::DeleteColumns, "d", nullptr, "a b / c e"},
        {"a b / c:c2", TTableEdit::DeleteColumns, "a", nullptr, "b / c"},
        // Row two's only cell went; b no longer spans an empty row.
        {"a b:r2 / c", TTableEdit::DeleteColumns, "a", nullptr, "b"},
        {"a b / c d", TTableEdit::DeleteColumns, "a", "b", "(table removed)"},
    };
    for (const TCase &c : cases) Check(c);
}

TEST(TableEdit, ColumnSpanGrowsIntoTheNeighbourAndGivesBackAnEmptyCell) {
    const TCase cases[] = {
        {"a b c / d e f", TTableEdit::SpanMore, "a", nullptr, "a+b:c2 c / d e f"},
        {"a b:c2 / c d e", TTableEdit::SpanMore, "a", nullptr, "a:c2 b / c d e"},
        {"a / b c", TTableEdit::SpanMore, "a", nullptr, "a:c2 / b c"},
        // No neighbour that lies beside it alone, or none at all.
        {"a b:r2 / c", TTableEdit::SpanMore, "a", nullptr, "(nothing)"},
        {"a b", TTableEdit::SpanMore, "b", nullptr, "(nothing)"},
        {"a:c3 / b c d", TTableEdit::SpanLess, "a", nullptr, "a:c2 _a / b c d"},
        {"a:c2r2 b / c", TTableEdit::SpanLess, "a", nullptr, "a:r2 _a:r2 b / c"},
        {"a b", TTableEdit::SpanLess, "a", nullptr, "(nothing)"},
    };
    for (const TCase &c : cases) Check(c);
}

TEST(TableEdit, MergeTakesTheRectangleOfTheSelectionAndJoinsInReadingOrder) {
    const TCase cases[] = {
        // The whole table: one cell, the emptied row gone.
        {"a b / c d", TTableEdit::Merge, "a", "d", "a+b+c+d:c2"},
        {"a b c / d e f", TTableEdit::Merge, "b", "e", "a b+e:r2 c / d f"},
        // A selection made upwards merges the same cells.
        {"a b c / d e f", TTableEdit::Merge, "e", "b", "a b+e:r2 c / d f"},
        {"a b c / d e f / g h i", TTableEdit::Merge, "e", "i", "a b c / d e+f+h+i:c2r2 / g"},
        // A cell cut by the selection is taken whole.
        {"a b c / d:c2 e", TTableEdit::Merge, "b", "e", "a+b+c+d+e:c3"},
        {"a b / c d", TTableEdit::Merge, "a", "a", "(nothing)"},
        // Across the head and the body: nothing.
        {"a b | c d", TTableEdit::Merge, "a", "c", "(nothing)"},
    };
    for (const TCase &c : cases) Check(c);
}

TEST(TableEdit, BridgeWordsAndUnknownCells) {
    TTableEdit e;
    EXPECT_TRUE(TableEditFromName("merge", e));
    EXPECT_EQ(e, TTableEdit::Merge);
    EXPECT_TRUE(TableEditFromName("deleteColumn", e));
    EXPECT_EQ(e, TTableEdit::DeleteColumns);
    EXPECT_FALSE(TableEditFromName("dropTable", e));
    const TTableShape shape = TableShapeFromJson(QJsonArray{QJsonArray{0, 2, 1, 1, 3}, QJsonArray{1}});
    ASSERT_EQ(shape.size(), 2);
    EXPECT_EQ(shape[0].Cells.size(), 2);
    EXPECT_EQ(shape[0].Cells[0].ColSpan, 2);
    EXPECT_EQ(shape[0].Cells[1].RowSpan, 3);
    EXPECT_EQ(shape[1].Group, 1);
    EXPECT_TRUE(shape[1].Cells.isEmpty());
    // A cell the table does not have (the page changed under the tool) plans nothing.
    EXPECT_FALSE(PlanTableEdit(shape, TTableEdit::RowBelow, {0, 5}, {0, 5}).Ok);
    EXPECT_FALSE(PlanTableEdit(shape, TTableEdit::RowBelow, {1, 0}, {1, 0}).Ok);
    const QJsonObject json = TablePlanJson(PlanTableEdit(shape, TTableEdit::RowBelow, {0, 0}, {0, 0}));
    EXPECT_TRUE(json["ok"].toBool());
    EXPECT_EQ(json["rows"].toArray().size(), 3);
}
