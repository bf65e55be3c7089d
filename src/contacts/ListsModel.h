#pragma once
// The rules of the Lists page without widgets: the contacts of one list with
// every row's status, search text and segment membership (computed once per
// load), the status filters, the search, the stable collated sort, the count
// label, the health line and the health cache of every list.
//
// A TContactPage is built off the UI thread (LoadContactPage) and then only
// read by the page, so filtering and sorting never touch the database.
#include "store/Address.h"
#include "store/ContactLists.h"
#include "store/Contacts.h"
#include "store/ListHealth.h"
#include "store/Segments.h"
#include "ui/FormTexts.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <vector>

namespace qvnt {

// The texts of the Lists page ("TfmMain." keys: the page belongs to the
// main window).
const TFormTextTable &ListsPageTexts();

// A set of statuses, bit n for the n-th TContactStatus.
using TStatusSet = unsigned;
inline constexpr TStatusSet kAllStatuses = (1u << ContactStatusCount) - 1;
inline constexpr int kContactFilterCount = 13;
// The statuses of filter `index`; all of them for an index outside 0..12.
TStatusSet ContactFilterSet(int index);
// The filters' captions in index order (translated).
QStringList ContactFilterCaptions();
inline bool StatusInSet(TStatusSet set, TContactStatus status) { return (set >> unsigned(status)) & 1u; }

// "1 contact" / "1,234 contacts" by the active language's plural rule.
QString ContactCountText(long long count);
// "\"a\"", "\"a\" and \"b\"", "\"a\", \"b\" and \"c\""; empty for none; the quotes
// and the "and" of the active language.
QString QuotedNameList(const QStringList &names);
// The same without quotes, for items that quote what they name themselves.
QString NameList(const QStringList &items);
// `name` in the active language's quotes.
QString QuotedName(const QString &name);
// A whole number with the regional settings' group separators ("#,##0").
QString FormatCount(long long count);
// "d MMM yyyy" in the regional settings, or "Never" for a null time.
QString LastSentText(const QDateTime &when);
// A file name proposed from a list name: path separators, control
// characters and leading dots replaced, never empty.
QString SafeFileBaseName(const QString &name);

// One loaded list or segment.
struct TContactPage {
    QString ListID;
    QString ListName;
    QStringList Columns;
    int EmailCol = -1;     // position of the e-mail column among Columns; -1 none
    int SegmentID = 0;     // 0: the whole list
    TContact_List Contacts; // id order
    std::vector<TContactStatus> Status;
    std::vector<QString> Search;  // values joined by line breaks, lower-cased
    std::vector<char> InSegment;  // all 1 without a segment
    QDateTime LastSent;

    int Count() const { return int(Contacts.size()); }
    // Column 0 the status caption, column c the value c-1 (empty when short).
    QString CellText(int row, int column) const;
    // The e-mail value of a row; empty without an e-mail column.
    QString EmailValue(int row) const;
    int SegmentTotal() const;
    TListHealth SegmentHealth() const;
};

// Classifies the rows (statuses with the duplicate rule, search texts) of a
// page whose Contacts, Columns and EmailCol are set. Either pointer may be
// null. Applies the segment's matcher when `segment` is not null.
void ClassifyContacts(TContactPage &page, const TSuppressionSet *suppression, const TDomainMailCache *cache,
                      TSegmentMatcher *segment);
// Reads and classifies a list (and its segment, when `segmentId` names one of
// this list's; otherwise SegmentID becomes 0). Throws on database errors.
std::shared_ptr<TContactPage> LoadContactPage(const QString &listId, int segmentId);

// The rows shown for a filter and a search, in load order.
struct TFilterResult {
    std::vector<int> Rows;
    int Total = 0; // rows of the segment
};
// `search` is trimmed and lower-cased here. An empty search matches all.
// `order` (may be null: load order) is every row in the order to show.
TFilterResult FilterContactRows(const TContactPage &page, int filterIndex, const QString &search,
                                const std::vector<int> *order = nullptr);
// "" (no list), "1,234 contacts", or "20 of 150 contacts".
QString ContactCountLabel(bool listShown, int shown, int total);

// Sorts rows stably by the cell text of `column`, ignoring case, by the
// locale's rules (numbers as text); equal texts keep load order. `cancel`
// (may be null) stops early, leaving `rows` unchanged.
void SortContactRows(const TContactPage &page, std::vector<int> &rows, int column, bool ascending,
                     const std::atomic_bool *cancel = nullptr);

// The health line: HTML with links "<a href=\"N\">" and "check".
QString HealthLineHtml(const TListHealth &health, const QDateTime &lastSent);
// What a click on a health link does: a filter index 0..12, -2 for "check",
// -1 for anything else.
int HealthLinkTarget(const QString &href);

// The rows of a move that really leave: those whose address the target does
// not hold yet (and not repeated earlier in the move). The others stay in
// the source, since the copy skips them and deleting them would lose their
// other values.
void SplitMoveIds(const TContactPage &page, const QList<int> &ids, const QSet<QString> &targetKeys,
                  QList<int> &leave, QList<int> &stay);
// A CSV of contacts: the column names, then one line per row with one field
// per column (empty when the row is short).
QStringList ContactsCsvLines(const QStringList &columns, const QList<const TContact *> &rows, QChar sep);

// The cached health of every list, recomputed only when its stamp changes.
struct TListHealthCache {
    QString Stamp;
    TListHealth Health;
};
using TListHealthCaches = QHash<QString, TListHealthCache>;
// Refreshes `caches` for `lists`: unchanged stamps keep their counts (the
// last send is read anew), others are recomputed. A list that fails is
// dropped from the cache. Everything runs in one database turn.
void RefreshListHealthCache(const TContactList_List &lists, TListHealthCaches &caches);

// Lists, their segments and health, read in one database turn.
struct TListsSnapshot {
    TContactList_List Lists;
    QHash<QString, QList<TSegment>> Segments;
};
TListsSnapshot LoadListsSnapshot(TListHealthCaches &caches);

} // namespace qvnt
