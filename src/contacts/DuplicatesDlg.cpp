#include "contacts/DuplicatesDlg.h"

#include "ui/Guarded.h"
#include "ui/Prompter.h"
#include "ui/WindowSize.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QSet>
#include <QTreeView>
#include <QVBoxLayout>

namespace qvnt {

namespace {

QString T(const char *key) { return DuplicatesTexts().Text(key); }

// The internal id of an index: 0 on a group line, else 1 + its group.
constexpr quintptr kGroupLine = 0;

} // namespace

// ---- model ----

TDupItemModel::TDupItemModel(TDupGroups &groups, const QStringList &columns, QObject *parent)
    : QAbstractItemModel(parent), FGroups(groups), FColumns(columns) {}

int TDupItemModel::GroupOf(const QModelIndex &index) const {
    if (!index.isValid()) return -1;
    return index.internalId() == kGroupLine ? index.row() : int(index.internalId() - 1);
}

int TDupItemModel::RowOf(const QModelIndex &index) const {
    if (!index.isValid() || index.internalId() == kGroupLine) return -1;
    return index.row();
}

void TDupItemModel::Changed() {
    // Every line's texts may follow from one choice: repaint them all.
    if (FGroups.Empty()) return;
    Q_EMIT dataChanged(index(0, 0), index(FGroups.Count() - 1, columnCount() - 1));
    for (int g = 0; g < FGroups.Count(); ++g) {
        const QModelIndex parent = index(g, 0);
        const int rows = rowCount(parent);
        if (rows > 0) Q_EMIT dataChanged(index(0, 0, parent), index(rows - 1, columnCount() - 1, parent));
    }
}

QModelIndex TDupItemModel::index(int row, int column, const QModelIndex &parent) const {
    if (column < 0 || column >= columnCount() || row < 0) return {};
    if (!parent.isValid()) return row < FGroups.Count() ? createIndex(row, column, kGroupLine) : QModelIndex();
    if (parent.internalId() != kGroupLine) return {};
    const int g = parent.row();
    if (g >= FGroups.Count() || row >= FGroups.Groups[size_t(g)].Rows.size()) return {};
    return createIndex(row, column, quintptr(g) + 1);
}

QModelIndex TDupItemModel::parent(const QModelIndex &child) const {
    if (!child.isValid() || child.internalId() == kGroupLine) return {};
    return createIndex(int(child.internalId() - 1), 0, kGroupLine);
}

int TDupItemModel::rowCount(const QModelIndex &parent) const {
    if (!parent.isValid()) return FGroups.Count();
    if (parent.internalId() != kGroupLine || parent.column() != 0) return 0;
    return parent.row() < FGroups.Count() ? int(FGroups.Groups[size_t(parent.row())].Rows.size()) : 0;
}

int TDupItemModel::columnCount(const QModelIndex &) const { return 2 + int(FColumns.size()); }

QVariant TDupItemModel::data(const QModelIndex &index, int role) const {
    const int g = GroupOf(index);
    if (g < 0 || g >= FGroups.Count()) return {};
    const TDupGroup &group = FGroups.Groups[size_t(g)];
    const int row = RowOf(index);
    switch (role) {
    case Qt::DisplayRole: return DupCellText(group, row, index.column());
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
    vstDup->setUniformRowHeights(true);
    vstDup->setSelectionMode(QAbstractItemView::ExtendedSelection);
    vstDup->setSelectionBehavior(QAbstractItemView::SelectRows);
    vstDup->setAllColumnsShowFocus(true);
    vstDup->header()->setStretchLastSection(false);
    vstDup->expandAll();
    v->addWidget(vstDup, 1);
    connect(vstDup, &QTreeView::doubleClicked, this, guard(this, [this](const QModelIndex &i) { KeepRow(i); }));

    auto *bar = new QHBoxLayout;
    auto *lblAction = new QLabel(this);
    lblAction->setObjectName(QStringLiteral("lblAction"));
    cbAction = new QComboBox(this);
    cbAction->setObjectName(QStringLiteral("cbAction"));
    cbAction->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    lblAction->setBuddy(cbAction);
    auto *btApplySelected = new QPushButton(this);
    btApplySelected->setObjectName(QStringLiteral("btApplySelected"));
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
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);

    Retranslate();
    cbAction->setCurrentIndex(0);
    setMinimumSize(640, 400);
    RestoreDialogSize(this, QStringLiteral("Duplicates"), QSize(820, 520));
    vstDup->setFocus();
}

void TfmDuplicates::Retranslate() {
    const int action = cbAction->currentIndex();
    ApplyFormTexts(this, DuplicatesTexts());
    setWindowTitle(T("TfmDuplicates.Caption") + QStringLiteral(" - ") + FListName);
    stSummary->setText(DupSummaryText(FGroups, FContacts));
    if (action >= 0 && action < cbAction->count()) cbAction->setCurrentIndex(action);
    Q_EMIT FModel->headerDataChanged(Qt::Horizontal, 0, FModel->columnCount() - 1);
    FModel->Changed();
    FitColumns();
}

void TfmDuplicates::FitColumns() {
    // Each column as wide as its texts in the first groups (bold on group
    // lines), never narrower than its usual width nor wider than 360.
    QFont bold = vstDup->font();
    bold.setBold(true);
    const QFontMetrics plain(vstDup->font()), strong(bold);
    const int groups = qMin(FModel->rowCount(), 200);
    for (int c = 0; c < FModel->columnCount(); ++c) {
        int width = vstDup->header()->sectionSizeHint(c);
        for (int g = 0; g < groups; ++g) {
            const QModelIndex group = FModel->index(g, c);
            width = qMax(width, strong.horizontalAdvance(group.data().toString()));
            const QModelIndex first = FModel->index(g, 0);
            for (int r = 0; r < FModel->rowCount(first); ++r)
                width = qMax(width, plain.horizontalAdvance(FModel->index(r, c, first).data().toString()));
        }
        width += 16 + (c == 0 ? vstDup->indentation() : 0);
        vstDup->setColumnWidth(c, qBound(c == 0 ? 230 : c == 1 ? 190 : 110, width, 360));
    }
}

void TfmDuplicates::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) guarded(this, [this] { Retranslate(); });
    QDialog::changeEvent(event);
}

TDupAction TfmDuplicates::ChosenAction() const {
    switch (cbAction->currentIndex()) {
    case 1: return TDupAction::daKeepOne;
    case 2: return TDupAction::daKeepAll;
    default: return TDupAction::daMerge;
    }
}

void TfmDuplicates::ApplySelected() {
    QSet<int> groups;
    for (const QModelIndex &i : vstDup->selectionModel()->selectedRows()) groups.insert(FModel->GroupOf(i));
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
    if (group.Action == TDupAction::daKeepAll) group.Action = TDupAction::daMerge;
    FModel->Changed();
}

void TfmDuplicates::CleanUp() {
    QList<TDupRow> updates;
    QList<int> deletions;
    CollectDuplicateChanges(FGroups, updates, deletions);
    const QString question = DupCleanUpQuestion(FListName, int(deletions.size()), int(updates.size()));
    if (question.isEmpty()) {
        Prompter().Info(this, T("TfmDuplicates.SNothingChanges"));
        return;
    }
    if (Prompter().Confirm(this, question)) accept();
}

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
