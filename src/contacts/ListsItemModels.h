#pragma once
// The item models behind the Lists page's grids: every cell is produced on
// demand from the loaded records, never one item object per cell.
#include "contacts/ListsModel.h"
#include "store/Suppression.h"

#include <QAbstractItemModel>
#include <QAbstractTableModel>
#include <memory>
#include <vector>

namespace qvnt {

// The contacts grid: the shown rows of one loaded list, in the order the
// filter and the sort gave. Column 0 is the status.
class TContactItemModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    // Replaces the page (columns and rows); `rows` are indices into it.
    void SetPage(std::shared_ptr<const TContactPage> page, std::vector<int> rows);
    // Replaces the shown rows of the same page.
    void SetRows(std::vector<int> rows);
    void Clear();
    const TContactPage *Page() const { return FPage.get(); }
    std::shared_ptr<const TContactPage> SharedPage() const { return FPage; }
    const std::vector<int> &Rows() const { return FRows; }
    // The page's row index behind a model row; -1 outside.
    int PageRow(int modelRow) const;
    // The model row of a page row; -1 when it is not shown.
    int ModelRowOf(int pageRow) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Retranslation: the status captions and the first header change.
    void TextsChanged();

private:
    std::shared_ptr<const TContactPage> FPage;
    std::vector<int> FRows;
};

// The colour of a status cell: orange for throwaway and typo, red for the
// statuses that are not mailed, none (invalid) for OK.
QColor StatusColour(TContactStatus status);

// The list tree: a node per list, its segments as children.
class TListTreeModel final : public QAbstractItemModel {
    Q_OBJECT
public:
    using QAbstractItemModel::QAbstractItemModel;
    void SetData(const TListsSnapshot &snapshot, const TListHealthCaches &health);
    // The lists' last sends, read anew (list id -> when; a list not named
    // keeps its own).
    void SetLastSent(const QHash<QString, QDateTime> &lastSent);
    int ListCount() const { return int(FLists.size()); }
    const TContactList *ListAt(int row) const;
    // The list node, or the segment node (segmentId > 0); invalid when none.
    QModelIndex NodeOf(const QString &listId, int segmentId) const;
    // The list of a node (a segment node gives its list); null for none.
    const TContactList *ListOf(const QModelIndex &index) const;
    // The segment of a segment node; null for a list node.
    const TSegment *SegmentOf(const QModelIndex &index) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void TextsChanged();

private:
    // The internal id of a node: 0 for a list node, else 1 + the list's row.
    TContactList_List FLists;
    QList<QList<TSegment>> FSegments;
    TListHealthCaches FHealth;
};

// The whole suppression list as read, with the lower-cased texts the search
// compares (A-Z only, as the database's LIKE).
struct TSuppressionSnapshot {
    QList<TSuppressEntry> Entries;
    QStringList LowAddress, LowDetail;
};
std::shared_ptr<const TSuppressionSnapshot> MakeSuppressionSnapshot(QList<TSuppressEntry> entries);
// Whether entry i of the snapshot matches the search text: its address or
// its detail holds the trimmed text, letters A-Z in either case.
bool SuppressionMatches(const TSuppressionSnapshot &s, qsizetype i, const QString &lowSearch);

// The suppression grid: the entries of the whole list that match the
// search, filtered in memory (a keystroke must not read 100,000 rows).
class TSuppressionItemModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    // The whole list and the search text.
    void SetSnapshot(std::shared_ptr<const TSuppressionSnapshot> all, const QString &search);
    void SetSearch(const QString &search);
    int Total() const { return FAll ? int(FAll->Entries.size()) : 0; }
    const TSuppressEntry *EntryAt(int modelRow) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::shared_ptr<const TSuppressionSnapshot> FAll;
    bool FFiltered = false;
    QList<int> FRows; // the entries shown, when filtered
};

// The caption of a suppression source code ("manual" is "By hand"); an
// unknown code as stored.
QString SuppressSourceCaption(const QString &source);

} // namespace qvnt
