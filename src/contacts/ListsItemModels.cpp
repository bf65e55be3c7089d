/*
 * Feeds three grids from records already in memory: the contacts, the tree of lists with their
 * segments, and the suppression entries. The two tables share a read-only snapshot and keep row
 * indices into it, so a filter replaces indices and not records. The tree copies its records and
 * notes the parent list in each index's internal id. New data comes in under a model reset, except
 * for last-send dates, which are announced cell by cell. Captions are looked up at each request,
 * so the TextsChanged() methods just tell the views to ask again.
 */
#include "contacts/ListsItemModels.h"

#include "platform/Ascii.h"

#include "store/SuppressionStore.h"

#include <QColor>
#include <QThreadPool>
#include <utility>

namespace qvnt {

namespace {
QString T(const char *key) { return ListsPageTexts().Text(key); }
} // namespace

// ---- contacts ----

void TContactItemModel::SetPage(std::shared_ptr<const TContactPage> page, std::vector<int> rows) {
    // FRows holds indices into FPage, so both change within one reset. A view asking in between
    // would combine the new page with indices meant for the old one.
    beginResetModel();
    std::shared_ptr<const TContactPage> old = std::exchange(FPage, std::move(page));
    FRows = std::move(rows);
    endResetModel();
    // The rows of a big list take a while to free (a few hundred ms at
    // 200,000): the last holder lets a worker do it, not the window.
    if (old && old.use_count() == 1) QThreadPool::globalInstance()->start([old]() mutable { old.reset(); });
}

void TContactItemModel::SetRows(std::vector<int> rows) {
    // Rows come and go wholesale on a filter: a reset is cheaper than
    // announcing every removal, and the view asks only for what it shows.
    beginResetModel();
    // The indices have to fit the page now held. data() uses them on the page's Status and
    // Contacts without a further check.
    FRows = std::move(rows);
    endResetModel();
}

// With no page, columnCount() gives 0 and data() gives nothing, so the header disappears together
// with the rows.
void TContactItemModel::Clear() { SetPage(nullptr, {}); }

int TContactItemModel::PageRow(int modelRow) const {
    // With FRows = {4, 7}, model row 1 is page row 7, and model row 2 gives -1.
    return modelRow >= 0 && size_t(modelRow) < FRows.size() ? FRows[size_t(modelRow)] : -1;
}

int TContactItemModel::ModelRowOf(int pageRow) const {
    // A plain scan, because FRows follows the sort of the grid and is not ordered by page row.
    // With FRows = {7, 4}, page row 4 is found at model row 1.
    for (size_t i = 0; i < FRows.size(); ++i)
        if (FRows[i] == pageRow) return int(i);
    return -1;
}

// Qt also asks for the children of a cell by passing a valid parent. A table has none, so the
// answer must be 0.
int TContactItemModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(FRows.size()); }

int TContactItemModel::columnCount(const QModelIndex &parent) const {
    // One more than the list's own columns, for the status in front: a list with two columns shows
    // three.
    return parent.isValid() || !FPage ? 0 : int(FPage->Columns.size()) + 1;
}

QColor StatusColour(TContactStatus status) {
    if (status == TContactStatus::csOK) return QColor();
    if (status == TContactStatus::csDisposable || status == TContactStatus::csPossibleTypo) return QColor(208, 128, 0);
    // The catch-all: a status not named above, including one added to the enum later, comes out
    // red.
    return QColor(208, 48, 48);
}

QVariant TContactItemModel::data(const QModelIndex &index, int role) const {
    if (!FPage || !index.isValid()) return {};
    const int row = PageRow(index.row());
    if (row < 0) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: return FPage->CellText(row, index.column());
    case Qt::ForegroundRole:
        if (index.column() == 0) {
            const QColor c = StatusColour(FPage->Status[size_t(row)]);
            // OK has an invalid colour and falls through to the empty value, which leaves the text
            // in the view's own colour.
            if (c.isValid()) return c;
        }
        return {};
    // The contact's id is available from each column, so a caller holding an index can identify
    // the contact without going through PageRow().
    case Qt::UserRole: return FPage->Contacts[row].ContactID;
    default: return {};
    }
}

QVariant TContactItemModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || !FPage) return {};
    if (section == 0) return T("TfmMain.Column_vstContact_0");
    // Section 1 is Columns[0], since the status takes section 0. A section past the last column
    // gets an empty caption.
    return section - 1 < FPage->Columns.size() ? FPage->Columns[section - 1] : QString();
}

void TContactItemModel::TextsChanged() {
    if (!FPage) return;
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, 0);
    if (!FRows.empty()) Q_EMIT dataChanged(index(0, 0), index(int(FRows.size()) - 1, 0));
}

// ---- lists tree ----

void TListTreeModel::SetData(const TListsSnapshot &snapshot, const TListHealthCaches &health) {
    beginResetModel();
    FLists = snapshot.Lists;
    FSegments.clear();
    // Filled in step with FLists: entry r holds the segments of list r, and value() supplies an
    // empty one for a list without segments. index() and SegmentOf() rely on the two having the
    // same order.
    for (const TContactList &l : FLists) FSegments.append(snapshot.Segments.value(l.ListID));
    FHealth = health;
    endResetModel();
}

void TListTreeModel::SetLastSent(const QHash<QString, QDateTime> &lastSent) {
    for (int r = 0; r < FLists.size(); ++r) {
        const auto when = lastSent.constFind(FLists[r].ListID);
        const auto h = FHealth.find(FLists[r].ListID);
        // A row is left alone when the map does not name its list, when it has no health entry, or
        // when the date is unchanged, which spares a repaint.
        if (when == lastSent.constEnd() || h == FHealth.end() || h->Health.LastSent == *when) continue;
        h->Health.LastSent = *when;
        // Column 3 is the last-sent cell. Announcing just this cell, unlike a reset, lets the view
        // keep its selection and its expanded nodes.
        Q_EMIT dataChanged(index(r, 3), index(r, 3));
    }
}

// The pointer leads into FLists and is good until the next SetData().
const TContactList *TListTreeModel::ListAt(int row) const {
    return row >= 0 && row < FLists.size() ? &FLists[row] : nullptr;
}

QModelIndex TListTreeModel::NodeOf(const QString &listId, int segmentId) const {
    for (int r = 0; r < FLists.size(); ++r) {
        if (FLists[r].ListID != listId) continue;
        // An id of 0 or less asks for the list node. An unknown segment of a known list gives an
        // invalid index, not the list node in its place.
        if (segmentId <= 0) return index(r, 0);
        for (int s = 0; s < FSegments[r].size(); ++s)
            if (FSegments[r][s].ID == segmentId) return index(s, 0, index(r, 0));
        return {};
    }
    return {};
}

const TContactList *TListTreeModel::ListOf(const QModelIndex &idx) const {
    if (!idx.isValid()) return nullptr;
    // A list node's own row is the list's row. For a segment it is taken from the id: id 3 belongs
    // to the list at row 2.
    return ListAt(idx.internalId() == 0 ? idx.row() : int(idx.internalId()) - 1);
}

const TSegment *TListTreeModel::SegmentOf(const QModelIndex &idx) const {
    if (!idx.isValid() || idx.internalId() == 0) return nullptr;
    const int list = int(idx.internalId()) - 1;
    // An index kept from before a reset can point past the present records, so both the list and
    // the segment row are tested.
    if (list >= FSegments.size() || idx.row() >= FSegments[list].size()) return nullptr;
    return &FSegments[list][idx.row()];
}

QModelIndex TListTreeModel::index(int row, int column, const QModelIndex &parent) const {
    if (column < 0 || column >= 4 || row < 0) return {};
    if (!parent.isValid()) return row < FLists.size() ? createIndex(row, column, quintptr(0)) : QModelIndex();
    // A parent with a non-zero id is a segment. Segments have no children, which limits the tree
    // to two levels.
    if (parent.internalId() != 0 || parent.row() >= FSegments.size()) return {};
    if (row >= FSegments[parent.row()].size()) return {};
    // The child remembers its parent by row, not by pointer. Segments of the list at row 0 get id
    // 1, which leaves 0 free to mark list nodes.
    return createIndex(row, column, quintptr(parent.row() + 1));
}

QModelIndex TListTreeModel::parent(const QModelIndex &child) const {
    if (!child.isValid() || child.internalId() == 0) return {};
    // Names column 0 whichever column the child is in, since children hang on the first column;
    // rowCount() gives 0 for a parent in any other.
    return createIndex(int(child.internalId()) - 1, 0, quintptr(0));
}

int TListTreeModel::rowCount(const QModelIndex &parent) const {
    if (!parent.isValid()) return int(FLists.size());
    if (parent.internalId() != 0 || parent.column() != 0) return 0;
    return parent.row() < FSegments.size() ? int(FSegments[parent.row()].size()) : 0;
}

int TListTreeModel::columnCount(const QModelIndex &) const { return 4; }

QVariant TListTreeModel::data(const QModelIndex &idx, int role) const {
    if (!idx.isValid()) return {};
    if (role == Qt::TextAlignmentRole)
        return idx.column() == 1 || idx.column() == 2 ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter)) : QVariant();
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    // This test must come before ListOf(), which answers a segment with its parent list: the
    // segment's row would then show the list's name and figures.
    if (const TSegment *seg = SegmentOf(idx)) return idx.column() == 0 ? QStringLiteral("› ") + seg->Name : QString();
    const TContactList *l = ListOf(idx);
    if (!l) return {};
    // A list whose health could not be read has no entry here. Its columns 2 and 3 stay blank,
    // while the total in column 1 comes from the list record itself.
    const auto h = FHealth.constFind(l->ListID);
    switch (idx.column()) {
    case 0: return l->ListName;
    case 1: return FormatCount(l->TotalContacts);
    case 2: return h == FHealth.constEnd() ? QString() : FormatCount(h->Health.Sendable());
    case 3: return h == FHealth.constEnd() ? QString() : LastSentText(h->Health.LastSent);
    default: return {};
    }
}

QVariant TListTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::TextAlignmentRole && (section == 1 || section == 2))
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return {};
    static const char *const kKeys[] = {"TfmMain.Column_vstContactList_0", "TfmMain.Column_vstContactList_1",
                                        "TfmMain.Column_vstContactList_2", "TfmMain.Column_vstContactList_3"};
    return section >= 0 && section < 4 ? T(kKeys[section]) : QString();
}

void TListTreeModel::TextsChanged() {
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, 3);
    // An empty tree has no last row to name, so the change of the cells is announced only when
    // there are lists.
    if (!FLists.isEmpty()) Q_EMIT dataChanged(index(0, 0), index(int(FLists.size()) - 1, 3));
}

// ---- suppression ----

QString SuppressSourceCaption(const QString &source) {
    static const std::pair<const char *, const char *> kCaptions[] = {
        {kSourceSend, "TfmMain.SSrcSend"},         {kSourceBounce, "TfmMain.SSrcBounce"},
        {kSourceFeedback, "TfmMain.SSrcFeedback"}, {kSourceUnsubscribe, "TfmMain.SSrcUnsubscribe"},
        {kSourceProvider, "TfmMain.SSrcProvider"}, {kSourceManual, "TfmMain.SSrcManual"},
        {kSourceImport, "TfmMain.SSrcImport"},
    };
    for (const auto &[code, key] : kCaptions)
        if (source.compare(QLatin1String(code), Qt::CaseInsensitive) == 0) return T(key);
    return source;
}

std::shared_ptr<const TSuppressionSnapshot> MakeSuppressionSnapshot(QList<TSuppressEntry> entries) {
    auto s = std::make_shared<TSuppressionSnapshot>();
    s->Entries = std::move(entries);
    s->LowAddress.reserve(s->Entries.size());
    s->LowDetail.reserve(s->Entries.size());
    // The lowered texts are appended in entry order, so index i means the same entry in all three
    // lists. Lowering them once here leaves a keystroke with nothing but substring tests.
    for (const TSuppressEntry &e : s->Entries) {
        s->LowAddress.append(AsciiLower(e.Address));
        s->LowDetail.append(AsciiLower(e.Detail));
    }
    return s;
}

// `lowSearch` must already be trimmed and lowered, as SetSearch() does it, and i must be a valid
// entry index.
bool SuppressionMatches(const TSuppressionSnapshot &s, qsizetype i, const QString &lowSearch) {
    return s.LowAddress[i].contains(lowSearch) || s.LowDetail[i].contains(lowSearch);
}

void TSuppressionItemModel::SetSnapshot(std::shared_ptr<const TSuppressionSnapshot> all, const QString &search) {
    FAll = std::move(all);
    FFiltered = false;
    SetSearch(search);
}

void TSuppressionItemModel::SetSearch(const QString &search) {
    const QString low = AsciiLower(search.trimmed());
    beginResetModel();
    FRows.clear();
    // Without a search text FRows stays empty and FFiltered is false: rowCount() and EntryAt()
    // then read the entries directly, and no list of all indices is built.
    FFiltered = !low.isEmpty();
    if (FFiltered && FAll)
        for (qsizetype i = 0; i < FAll->Entries.size(); ++i)
            if (SuppressionMatches(*FAll, i, low)) FRows.append(int(i));
    endResetModel();
}

const TSuppressEntry *TSuppressionItemModel::EntryAt(int row) const {
    if (!FAll || row < 0) return nullptr;
    // With FRows = {2, 9}, row 1 is entry 9 while filtered and entry 1 otherwise.
    if (FFiltered) return row < FRows.size() ? &FAll->Entries[FRows[row]] : nullptr;
    return row < FAll->Entries.size() ? &FAll->Entries[row] : nullptr;
}

int TSuppressionItemModel::rowCount(const QModelIndex &parent) const {
    if (parent.isValid() || !FAll) return 0;
    return int(FFiltered ? FRows.size() : FAll->Entries.size());
}

int TSuppressionItemModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 5; }

QVariant TSuppressionItemModel::data(const QModelIndex &idx, int role) const {
    // An invalid index has row -1, for which EntryAt() gives null, so the one test below covers it
    // as well.
    const TSuppressEntry *e = EntryAt(idx.row());
    if (!e || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
    switch (idx.column()) {
    case 0: return e->Address;
    case 1: return SuppressReasonCaption(e->Reason);
    case 2: return e->AddedAt;
    case 3: return SuppressSourceCaption(e->Source);
    case 4: return e->Detail;
    default: return {};
    }
}

QVariant TSuppressionItemModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char *const kKeys[] = {"TfmMain.Column_vstSuppression_0", "TfmMain.Column_vstSuppression_1",
                                        "TfmMain.Column_vstSuppression_2", "TfmMain.Column_vstSuppression_3",
                                        "TfmMain.Column_vstSuppression_4"};
    return section >= 0 && section < 5 ? T(kKeys[section]) : QString();
}

} // namespace qvnt
