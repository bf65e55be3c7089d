/*
 * Shows groups of duplicate contacts as lines in a grid and lets the user choose, per group, which
 * row stays and what happens to the others. The model owns no contact data: it and the dialog hold
 * a reference to the same caller-owned groups, which must outlive both. A choice is written
 * straight into a group, after which the dialog calls Changed() so that the view asks for the
 * texts again. Opening or closing a group moves lines, so Toggle() announces it as inserted or
 * removed rows. CleanUp() counts the effects, asks, and closes the dialog as accepted.
 */
#include "contacts/DuplicatesDlg.h"

#include "ui/Guarded.h"
#include "ui/Prompter.h"
#include "ui/WindowSize.h"

#include <QApplication>
#include <algorithm>
#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelection>
#include <QStyle>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QStyleOption>
#include <QPushButton>
#include <QHash>
#include <QSet>
#include <QTreeView>
#include <QVBoxLayout>

namespace qvnt {

namespace {

QString T(const char *key) { return DuplicatesTexts().Text(key); }

} // namespace

namespace {

// The small arrow a tree draws before an open or closed branch, in the
// style's own look and the palette's text colour (so dark themes too).
QPixmap BranchArrow(bool open) {
    const QColor text = QApplication::palette().color(QPalette::Text);
    // One table per direction (index 0 closed, 1 open), keyed by the text colour, so each arrow is
    // drawn once per colour and a palette with another text colour gets its own entry.
    static QHash<QRgb, QPixmap> cache[2];
    // The lookup inserts a null pixmap on first use; the reference lets the block below fill that
    // entry in place.
    QPixmap &p = cache[open][text.rgba()];
    if (p.isNull()) {
        p = QPixmap(12, 12);
        // A new pixmap's contents are undefined, so it is cleared before the arrow is painted over
        // it.
        p.fill(Qt::transparent);
        QPainter painter(&p);
        QStyleOption o;
        o.rect = QRect(0, 0, 12, 12);
        o.palette = QApplication::palette();
        o.state = QStyle::State_Enabled;
        QApplication::style()->drawPrimitive(open ? QStyle::PE_IndicatorArrowDown : QStyle::PE_IndicatorArrowRight, &o,
                                             &painter);
    }
    return p;
}

} // namespace

// ---- model ----

TDupItemModel::TDupItemModel(TDupGroups &groups, const QStringList &columns, QObject *parent)
    : QAbstractTableModel(parent), FGroups(groups), FColumns(columns), FOpen(size_t(groups.Count()), 1) {
    // All groups start open. FOpen gets its size here and is indexed by group, so groups must not
    // be added or removed while the model lives.
    Place();
}

void TDupItemModel::Place() {
    FStart.resize(size_t(FGroups.Count()));
    int line = 0;
    for (int g = 0; g < FGroups.Count(); ++g) {
        FStart[size_t(g)] = line;
        line += 1 + (FOpen[size_t(g)] ? int(FGroups.Groups[size_t(g)].Rows.size()) : 0);
    }
    FLines = line;
}

int TDupItemModel::GroupOf(const QModelIndex &index) const {
    if (!index.isValid() || index.row() >= FLines) return -1;
    return int(std::upper_bound(FStart.begin(), FStart.end(), index.row()) - FStart.begin()) - 1;
}

int TDupItemModel::RowOf(const QModelIndex &index) const {
    const int g = GroupOf(index);
    return g < 0 ? -1 : index.row() - FStart[size_t(g)] - 1;
}

// The reverse of GroupOf() and RowOf(): row -1 cancels the + 1 and lands on the group's own line.
// A row of a closed group has no line and gives an invalid index.
QModelIndex TDupItemModel::LineOf(int group, int row, int column) const {
    if (group < 0 || group >= FGroups.Count()) return {};
    if (row >= 0 && (!FOpen[size_t(group)] || row >= FGroups.Groups[size_t(group)].Rows.size())) return {};
    return index(FStart[size_t(group)] + 1 + row, column);
}

bool TDupItemModel::IsOpen(int group) const {
    return group >= 0 && group < FGroups.Count() && FOpen[size_t(group)];
}

void TDupItemModel::Toggle(int group) {
    if (group < 0 || group >= FGroups.Count()) return;
    const int rows = int(FGroups.Groups[size_t(group)].Rows.size());
    const int first = FStart[size_t(group)] + 1;
    // Without rows the range would end before it begins, which the begin calls do not accept.
    if (rows == 0) return;
    if (FOpen[size_t(group)]) {
        // The view must hear of the change while the old line count still holds, so the flag and
        // the starts change between the begin and end calls, here and in the other branch.
        beginRemoveRows({}, first, first + rows - 1);
        FOpen[size_t(group)] = 0;
        Place();
        endRemoveRows();
    } else {
        beginInsertRows({}, first, first + rows - 1);
        FOpen[size_t(group)] = 1;
        Place();
        endInsertRows();
    }
}

void TDupItemModel::Changed() {
    // One choice may change every line's texts; the view asks again only
    // for the lines it shows.
    if (FLines > 0) Q_EMIT dataChanged(index(0, 0), index(FLines - 1, columnCount() - 1));
}

// A valid parent has no children: the list is flat, and the tree view would otherwise look for
// lines beneath each line.
int TDupItemModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : FLines; }

int TDupItemModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 2 + int(FColumns.size()); }

// Reads the groups afresh on every call and keeps no copy, so a changed choice needs nothing more
// than Changed() to show.
QVariant TDupItemModel::data(const QModelIndex &index, int role) const {
    const int g = GroupOf(index);
    if (g < 0 || g >= FGroups.Count()) return {};
    const TDupGroup &group = FGroups.Groups[size_t(g)];
    const int row = RowOf(index);
    switch (role) {
    case Qt::DisplayRole: return DupCellText(group, row, index.column());
    case Qt::DecorationRole:
        if (row < 0 && index.column() == 0) return BranchArrow(FOpen[size_t(g)] != 0);
        return {};
    case Qt::FontRole:
        if (row < 0) {
            QFont f = QApplication::font();
            f.setBold(true);
            return f;
        }
        return {};
    case Qt::ForegroundRole:
        // Rows that go are greyed; a selected line keeps the selection colour.
        if (row >= 0 && group.Action != TDupAction::daKeepAll && row != group.Keep)
            return QApplication::palette().brush(QPalette::Disabled, QPalette::Text);
        return {};
    default: return {};
    }
}

QVariant TDupItemModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section == 0) return T("TfmDuplicates.SColAddress");
    if (section == 1) return T("TfmDuplicates.SColWhat");
    // Sections 0 and 1 are the fixed columns, so section 2 is the list's first column; value()
    // gives an empty text beyond the last one.
    return FColumns.value(section - 2);
}

// ---- dialog ----

TfmDuplicates::TfmDuplicates(QWidget *parent, const QString &listName, const QStringList &columns, TDupGroups &groups,
                             int contacts)
    : QDialog(parent), FGroups(groups), FListName(listName), FContacts(contacts) {
    setObjectName(QStringLiteral("TfmDuplicates"));
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
    setSizeGripEnabled(true);
    auto *v = new QVBoxLayout(this);
    stSummary = new QLabel(this);
    stSummary->setObjectName(QStringLiteral("stSummary"));
    QFont bold = stSummary->font();
    bold.setBold(true);
    stSummary->setFont(bold);
    stSummary->setWordWrap(true);
    v->addWidget(stSummary);
    auto *lblHint = new QLabel(this);
    lblHint->setObjectName(QStringLiteral("lblHint"));
    lblHint->setWordWrap(true);
    v->addWidget(lblHint);

    FModel = new TDupItemModel(groups, columns, this);
    vstDup = new QTreeView(this);
    vstDup->setObjectName(QStringLiteral("vstDup"));
    vstDup->setModel(FModel);
    // Lets the view work out line positions from one height instead of measuring each line, which
    // matters with very many lines.
    vstDup->setUniformRowHeights(true);
    vstDup->setSelectionMode(QAbstractItemView::ExtendedSelection);
    vstDup->setSelectionBehavior(QAbstractItemView::SelectRows);
    vstDup->setAllColumnsShowFocus(true);
    // The model has no real branches, so the tree's own arrows and expanding are turned off;
    // data() supplies the arrow as an icon and Toggle() does the opening.
    vstDup->setRootIsDecorated(false);
    vstDup->setItemsExpandable(false);
    // The size BranchArrow() draws at, so the arrow is not scaled.
    vstDup->setIconSize(QSize(12, 12));
    vstDup->header()->setStretchLastSection(false);
    v->addWidget(vstDup, 1);
    connect(vstDup, &QTreeView::doubleClicked, this, guard(this, [this](const QModelIndex &i) {
                if (FModel->RowOf(i) < 0) FModel->Toggle(FModel->GroupOf(i));
                else KeepRow(i);
            }));

    auto *bar = new QHBoxLayout;
    auto *lblAction = new QLabel(this);
    lblAction->setObjectName(QStringLiteral("lblAction"));
    cbAction = new QComboBox(this);
    cbAction->setObjectName(QStringLiteral("cbAction"));
    cbAction->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    lblAction->setBuddy(cbAction);
    auto *btApplySelected = new QPushButton(this);
    btApplySelected->setObjectName(QStringLiteral("btApplySelected"));
    // An auto-default button becomes the default one when it has the focus; turning that off here
    // and on the others keeps Enter with btCleanUp.
    btApplySelected->setAutoDefault(false);
    auto *btApplyAll = new QPushButton(this);
    btApplyAll->setObjectName(QStringLiteral("btApplyAll"));
    btApplyAll->setAutoDefault(false);
    auto *btCleanUp = new QPushButton(this);
    btCleanUp->setObjectName(QStringLiteral("btCleanUp"));
    btCleanUp->setDefault(true);
    auto *btCancel = new QPushButton(this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setAutoDefault(false);
    bar->addWidget(lblAction);
    bar->addWidget(cbAction);
    bar->addWidget(btApplySelected);
    bar->addWidget(btApplyAll);
    bar->addStretch(1);
    bar->addWidget(btCleanUp);
    bar->addWidget(btCancel);
    v->addLayout(bar);
    connect(btApplySelected, &QPushButton::clicked, this, guard(this, [this] { ApplySelected(); }));
    connect(btApplyAll, &QPushButton::clicked, this, guard(this, [this] { ApplyAll(); }));
    connect(btCleanUp, &QPushButton::clicked, this, guard(this, [this] { CleanUp(); }));
    // Cancelling does not undo the choices already written into the caller's groups; the caller
    // sees the difference by the dialog's result.
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);

    Retranslate();
    // Set after Retranslate(), because nothing before that call gives the drop-down any entries.
    // Index 0 stands for merging in ChosenAction().
    cbAction->setCurrentIndex(0);
    setMinimumSize(640, 400);
    RestoreDialogSize(this, QStringLiteral("Duplicates"), QSize(820, 520));
    vstDup->setFocus();
}

void TfmDuplicates::Retranslate() {
    // Remembered because applying the texts may reset the drop-down. On the first call it is -1,
    // as the box is still empty, and nothing is put back.
    const int action = cbAction->currentIndex();
    ApplyFormTexts(this, DuplicatesTexts());
    setWindowTitle(T("TfmDuplicates.Caption") + QStringLiteral(" - ") + FListName);
    stSummary->setText(DupSummaryText(FGroups, FContacts));
    if (action >= 0 && action < cbAction->count()) cbAction->setCurrentIndex(action);
    Q_EMIT FModel->headerDataChanged(Qt::Horizontal, 0, FModel->columnCount() - 1);
    FModel->Changed();
    // Comes last because the widths are measured from the texts in the new language.
    FitColumns();
}

void TfmDuplicates::FitColumns() {
    // Each column as wide as its texts in the first groups (bold on group
    // lines), never narrower than its usual width nor wider than 360.
    QFont bold = vstDup->font();
    bold.setBold(true);
    const QFontMetrics plain(vstDup->font()), strong(bold);
    // Caps the measuring at 600 lines, so the cost does not grow with the number of groups.
    const int lines = qMin(FModel->rowCount(), 600);
    const int icon = vstDup->iconSize().width() + 6;
    for (int c = 0; c < FModel->columnCount(); ++c) {
        int width = vstDup->header()->sectionSizeHint(c);
        for (int line = 0; line < lines; ++line) {
            const QModelIndex i = FModel->index(line, c);
            const bool group = FModel->RowOf(i) < 0;
            width = qMax(width, (group ? strong : plain).horizontalAdvance(i.data().toString()) + (group && c == 0 ? icon : 0));
        }
        width += 16;
        // A group text of 300 pixels in column 0 needs 300 + 18 for the arrow + 16 = 334 and gets
        // it; one of 400 is cut to 360, and one of 100 is widened to 230.
        vstDup->setColumnWidth(c, qBound(c == 0 ? 230 : c == 1 ? 190 : 110, width, 360));
    }
}

void TfmDuplicates::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) guarded(this, [this] { Retranslate(); });
    QDialog::changeEvent(event);
}

// Ties the order of the drop-down's entries to the actions: merge, keep one, keep all. No
// selection (-1) counts as merge.
TDupAction TfmDuplicates::ChosenAction() const {
    switch (cbAction->currentIndex()) {
    case 1: return TDupAction::daKeepOne;
    case 2: return TDupAction::daKeepAll;
    default: return TDupAction::daMerge;
    }
}

void TfmDuplicates::ApplySelected() {
    // A set, because several selected lines may belong to one group. A selected row line stands
    // for its whole group.
    QSet<int> groups;
    for (const QItemSelectionRange &r : vstDup->selectionModel()->selection())
        for (int line = r.top(); line <= r.bottom(); ++line) groups.insert(FModel->GroupOf(FModel->index(line, 0)));
    for (int g : groups)
        if (g >= 0 && g < FGroups.Count()) FGroups.Groups[size_t(g)].Action = ChosenAction();
    FModel->Changed();
}

void TfmDuplicates::ApplyAll() {
    FGroups.SetAll(ChosenAction());
    FModel->Changed();
}

void TfmDuplicates::KeepRow(const QModelIndex &index) {
    const int g = FModel->GroupOf(index);
    const int row = FModel->RowOf(index);
    if (g < 0 || g >= FGroups.Count() || row < 0) return; // a group line opens or closes by itself
    TDupGroup &group = FGroups.Groups[size_t(g)];
    group.Keep = row;
    // A kept row has no effect while all rows stay, so choosing one also switches the group to
    // merging. A group set to keep one row stays as it is.
    if (group.Action == TDupAction::daKeepAll) group.Action = TDupAction::daMerge;
    FModel->Changed();
}

void TfmDuplicates::CleanUp() {
    QList<TDupRow> updates;
    QList<int> deletions;
    // Both lists serve only for the counts in the question and are dropped afterwards; no contact
    // is written here.
    CollectDuplicateChanges(FGroups, updates, deletions);
    const QString question = DupCleanUpQuestion(FListName, int(deletions.size()), int(updates.size()));
    // An empty question means the choices change nothing; the dialog stays open so they can be
    // altered.
    if (question.isEmpty()) {
        Prompter().Info(this, T("TfmDuplicates.SNothingChanges"));
        return;
    }
    if (Prompter().Confirm(this, question)) accept();
}

// Accepting and rejecting both end here, so the size is stored either way, and before the base
// class hides the dialog.
void TfmDuplicates::done(int result) {
    guarded(this, [this] { StoreDialogSize(this, QStringLiteral("Duplicates")); });
    QDialog::done(result);
}

bool ReviewDuplicates(QWidget *parent, const QString &listName, const QStringList &columns, TDupGroups &groups,
                      int contacts) {
    TfmDuplicates d(parent, listName, columns, groups, contacts);
    return d.exec() == QDialog::Accepted;
}

} // namespace qvnt
