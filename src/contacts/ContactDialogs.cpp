/*
 * Builds three small modal dialogs and the Ask functions that run two of them. Each constructor
 * creates the widgets, applies the fixed texts from its table and then sets what the caller
 * supplied, an order that changeEvent repeats when the language changes. The choice dialogs refuse
 * OK until something is selected, so an Ask function that returns true has a real choice to hand
 * back; on Cancel it returns false and leaves the output arguments as they were.
 */
#include "contacts/ContactDialogs.h"

#include "store/EmailColumn.h"
#include "ui/DialogButtons.h"
#include "ui/Guarded.h"
#include "ui/Prompter.h"
#include "ui/WindowSize.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace qvnt {

namespace {

constexpr TFormText kEditTexts[] = {
    {"TfmContact_edit.Caption", "Edit contact"},
    {"TfmContact_edit.Column_RzStringGrid1_0", "Attribute"},
    {"TfmContact_edit.Column_RzStringGrid1_1", "Value"},
    {"TfmContact_edit.btOK.Caption", "OK"},
    {"TfmContact_edit.btCancel.Caption", "Cancel"},
};
constexpr TFormTextTable kEditTable{"TfmContact_edit", kEditTexts};

constexpr TFormText kBulkTexts[] = {
    {"TfmContactsBulk.Caption", "Set a column"},
    {"TfmContactsBulk.EditLabel_edValue", "Value"},
    {"TfmContactsBulk.btOK.Caption", "OK"},
    {"TfmContactsBulk.btCancel.Caption", "Cancel"},
    {"TfmContactsBulk.SChooseOne", "Choose one first."},
    {"TfmContactsBulk.SColumn", "Column"},
    {"TfmContactsBulk.SList", "List"},
};
// Serves two uses: AskSetColumn takes its caption and the column label from here, AskChooseList
// only the list label.
constexpr TFormTextTable kBulkTable{"TfmContactsBulk", kBulkTexts};

constexpr TFormText kColTexts[] = {
    {"TfmEmailColumn.Caption", "Set the email column"},
    {"TfmEmailColumn.lblColumn.Caption", "Which column contains the email address?"},
    {"TfmEmailColumn.btDetect.Caption", "Auto-detect"},
    {"TfmEmailColumn.btOK.Caption", "OK"},
    {"TfmEmailColumn.btCancel.Caption", "Cancel"},
    {"TfmEmailColumn.SNoneFound", "No column holds enough email addresses to tell."},
    {"TfmEmailColumn.SChooseOne", "Choose one first."},
};
constexpr TFormTextTable kColTable{"TfmEmailColumn", kColTexts};

// Tab and Shift+Tab go from value to value, and out of the grid after the
// last: the names beside them are labels, and a name cell took what was
// typed next without a word.
class TValueGrid final : public QTableWidget {
public:
    using QTableWidget::QTableWidget;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override {
        if (action != MoveNext && action != MovePrevious) return QTableWidget::moveCursor(action, modifiers);
        // Tab on row 2 of 5 goes to the value in row 3. With no current cell the row is -1, so Tab
        // enters at row 0 and Shift+Tab leaves the grid.
        const int row = currentIndex().row() + (action == MoveNext ? 1 : -1);
        // An invalid index tells the view there is no next cell, which lets the key move the focus
        // to the next widget instead.
        if (row < 0 || row >= rowCount()) return {};
        return model()->index(row, 1);
    }
};

} // namespace

const TFormTextTable &ContactEditTexts() { return kEditTable; }
const TFormTextTable &ContactsBulkTexts() { return kBulkTable; }
const TFormTextTable &EmailColumnTexts() { return kColTable; }

// ---- one contact ----

TfmContact_edit::TfmContact_edit(QWidget *parent, const QStringList &columns, const QStringList &values)
    : QDialog(parent) {
    setObjectName(QStringLiteral("TfmContact_edit"));
    auto *v = new QVBoxLayout(this);
    RzStringGrid1 = new TValueGrid(int(columns.size()), 2, this);
    RzStringGrid1->setObjectName(QStringLiteral("RzStringGrid1"));
    RzStringGrid1->verticalHeader()->hide();
    RzStringGrid1->horizontalHeader()->setStretchLastSection(true);
    // These triggers include a change of the current cell, so a value reached with Tab can be
    // typed into directly.
    RzStringGrid1->setEditTriggers(QAbstractItemView::AllEditTriggers);
    for (int r = 0; r < columns.size(); ++r) {
        auto *name = new QTableWidgetItem(columns[r]);
        // Enabled alone, without the editable and selectable flags, keeps the name readable but
        // fixed.
        name->setFlags(Qt::ItemIsEnabled);
        RzStringGrid1->setItem(r, 0, name);
        // A contact with fewer values than there are columns is padded with empty ones, and
        // surplus values are dropped: 4 columns and 2 values give two filled rows and two empty
        // ones. GetData relies on this for its one value per column.
        RzStringGrid1->setItem(r, 1, new QTableWidgetItem(r < values.size() ? values[r] : QString()));
    }
    RzStringGrid1->resizeColumnToContents(0);
    // Leaves 16 pixels of air beside the longest name but never goes below 120: a width of 90
    // becomes 120, and 150 becomes 166.
    RzStringGrid1->setColumnWidth(0, qMax(RzStringGrid1->columnWidth(0) + 16, 120));
    v->addWidget(RzStringGrid1, 1);
    v->addWidget(DialogButtons(this));
    ApplyFormTexts(this, kEditTable);
    RzStringGrid1->setHorizontalHeaderLabels(
        {kEditTable.Text("TfmContact_edit.Column_RzStringGrid1_0"), kEditTable.Text("TfmContact_edit.Column_RzStringGrid1_1")});
    // Starts on the first value rather than on its name; without columns there is no cell to go
    // to.
    if (!columns.isEmpty()) RzStringGrid1->setCurrentCell(0, 1);
    RzStringGrid1->setFocus();
    // The default height grows by 30 for each column up to 640: 5 columns give 290, 20 would give
    // 740 and are held at 640.
    RememberDialogSize(this, QStringLiteral("ContactEdit"), QSize(520, qMin(640, 140 + 30 * int(columns.size()))));
}

void TfmContact_edit::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        // The table has its own caption, so the title is saved and put back; one set from outside
        // would otherwise be lost on a language change.
        const QString title = windowTitle();
        ApplyFormTexts(this, kEditTable);
        setWindowTitle(title);
        RzStringGrid1->setHorizontalHeaderLabels({kEditTable.Text("TfmContact_edit.Column_RzStringGrid1_0"),
                                                  kEditTable.Text("TfmContact_edit.Column_RzStringGrid1_1")});
    }
    QDialog::changeEvent(event);
}

QStringList TfmContact_edit::GetData() const {
    QStringList out;
    for (int r = 0; r < RzStringGrid1->rowCount(); ++r)
        out << (RzStringGrid1->item(r, 1) ? RzStringGrid1->item(r, 1)->text() : QString());
    return out;
}

// ---- one choice ----

TfmContactsBulk::TfmContactsBulk(QWidget *parent, const QString &caption, const QString &intro,
                                 const QString &choiceLabel, const QStringList &choices, bool withValue)
    : QDialog(parent) {
    setObjectName(QStringLiteral("TfmContactsBulk"));
    auto *v = new QVBoxLayout(this);
    lblIntro = new QLabel(intro, this);
    lblIntro->setObjectName(QStringLiteral("lblIntro"));
    lblIntro->setWordWrap(true);
    v->addWidget(lblIntro);
    auto *form = new QFormLayout;
    lblChoice = new QLabel(this);
    lblChoice->setObjectName(QStringLiteral("lblChoice"));
    cbChoice = new QComboBox(this);
    cbChoice->setObjectName(QStringLiteral("cbChoice"));
    cbChoice->setMaxVisibleItems(16);
    cbChoice->addItems(choices);
    // A single choice is selected at once. With several, nothing is selected, so the user has to
    // decide and cannot confirm the first entry by accident; with none, OK never succeeds.
    cbChoice->setCurrentIndex(choices.size() == 1 ? 0 : -1);
    lblChoice->setBuddy(cbChoice);
    form->addRow(lblChoice, cbChoice);
    // Built even when no value is wanted and merely hidden further down, so Value() can be called
    // in both uses and is empty in the second.
    edValue = new QLineEdit(this);
    edValue->setObjectName(QStringLiteral("edValue"));
    auto *lv = new QLabel(this);
    lv->setBuddy(edValue);
    form->addRow(lv, edValue);
    v->addLayout(form);
    v->addWidget(DialogButtons(this));
    ApplyFormTexts(this, kBulkTable);
    // The caption and the choice label come after ApplyFormTexts, because the table has a caption
    // of its own that would replace the one passed in.
    setWindowTitle(caption);
    lblChoice->setText(choiceLabel);
    edValue->setVisible(withValue);
    lv->setVisible(withValue);
    resize(440, sizeHint().height());
}

void TfmContactsBulk::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        const QString title = windowTitle();
        // Title and label were given by the caller and are not known here by key, so they are
        // carried over the new texts unchanged.
        const QString label = lblChoice->text();
        ApplyFormTexts(this, kBulkTable);
        setWindowTitle(title);
        lblChoice->setText(label);
    }
    QDialog::changeEvent(event);
}

// An index into the choices as passed in, or -1 while nothing is selected; after an accepted
// dialog it is never negative.
int TfmContactsBulk::Choice() const { return cbChoice->currentIndex(); }
QString TfmContactsBulk::Value() const { return edValue->text(); }

// Overrides the virtual slot, so the check covers each path that accepts the dialog through it.
// When nothing is selected it returns without calling the base class, and the dialog stays open.
void TfmContactsBulk::accept() {
    if (cbChoice->currentIndex() < 0) {
        Prompter().Info(this, kBulkTable.Text("TfmContactsBulk.SChooseOne"));
        cbChoice->setFocus();
        return;
    }
    QDialog::accept();
}

// ---- e-mail column ----

TfmEmailColumn::TfmEmailColumn(QWidget *parent, const QString &listId, const QString &current,
                               const QStringList &columns)
    : QDialog(parent), FListID(listId) {
    setObjectName(QStringLiteral("TfmEmailColumn"));
    auto *v = new QVBoxLayout(this);
    auto *label = new QLabel(this);
    label->setObjectName(QStringLiteral("lblColumn"));
    v->addWidget(label);
    auto *row = new QHBoxLayout;
    cbColumn = new QComboBox(this);
    cbColumn->setObjectName(QStringLiteral("cbColumn"));
    cbColumn->setMaxVisibleItems(16);
    cbColumn->addItems(columns);
    label->setBuddy(cbColumn);
    auto *detect = new QPushButton(this);
    detect->setObjectName(QStringLiteral("btDetect"));
    row->addWidget(cbColumn, 1);
    row->addWidget(detect);
    v->addLayout(row);
    v->addWidget(DialogButtons(this));
    connect(detect, &QPushButton::clicked, this, guard(this, [this] { AutoDetect(); }));
    int index = -1;
    // The stored name is matched without regard to case, so "e-mail" finds "E-Mail". An empty name
    // is left out because it would match a column with an empty heading; if several columns match,
    // the last one wins.
    for (int i = 0; i < columns.size(); ++i)
        if (!current.isEmpty() && columns[i].compare(current, Qt::CaseInsensitive) == 0) index = i;
    // Detection runs only when the stored name finds nothing. A detected name that is not among
    // the columns gives -1 here, and the box then starts with no selection.
    if (index < 0) index = int(columns.indexOf(DetectEmailColumn(listId, columns)));
    cbColumn->setCurrentIndex(index);
    ApplyFormTexts(this, kColTable);
    resize(420, sizeHint().height());
}

void TfmEmailColumn::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) ApplyFormTexts(this, kColTable);
    QDialog::changeEvent(event);
}

// Empty when nothing is selected; accept rules that out for a confirmed dialog.
QString TfmEmailColumn::Column() const { return cbColumn->currentText(); }

void TfmEmailColumn::AutoDetect() {
    QStringList columns;
    // The columns are read back from the box, where they stand in the order they were passed, so a
    // position found in this list is also a position in the box.
    for (int i = 0; i < cbColumn->count(); ++i) columns << cbColumn->itemText(i);
    // The button asks DetectEmailColumnByContent, not the function the constructor used, so it can
    // give another column than the one first shown.
    const int i = int(columns.indexOf(DetectEmailColumnByContent(FListID, columns)));
    if (i < 0) {
        Prompter().Info(this, kColTable.Text("TfmEmailColumn.SNoneFound"));
        // A failed detection leaves the user's present selection alone.
        return;
    }
    cbColumn->setCurrentIndex(i);
}

void TfmEmailColumn::accept() {
    if (cbColumn->currentIndex() < 0) {
        Prompter().Info(this, kColTable.Text("TfmEmailColumn.SChooseOne"));
        cbColumn->setFocus();
        return;
    }
    QDialog::accept();
}

bool AskSetColumn(QWidget *parent, const QString &intro, const QStringList &columns, QString &column, QString &value) {
    TfmContactsBulk d(parent, kBulkTable.Text("TfmContactsBulk.Caption"), intro,
                      kBulkTable.Text("TfmContactsBulk.SColumn"), columns, true);
    if (d.exec() != QDialog::Accepted) return false;
    // value() returns an empty string for an index out of range, where operator[] would need a
    // valid one.
    column = columns.value(d.Choice());
    value = d.Value();
    return true;
}

bool AskChooseList(QWidget *parent, const QString &caption, const QString &intro, const QStringList &names, int &index) {
    TfmContactsBulk d(parent, caption, intro, kBulkTable.Text("TfmContactsBulk.SList"), names, false);
    if (d.exec() != QDialog::Accepted) return false;
    // The caller gets the position and not the name, so two lists with the same name can still be
    // told apart.
    index = d.Choice();
    return true;
}

bool AskEmailColumn(QWidget *parent, const QString &listId, const QString &current, const QStringList &columns,
                    QString &column) {
    TfmEmailColumn d(parent, listId, current, columns);
    if (d.exec() != QDialog::Accepted) return false;
    column = d.Column();
    return true;
}

} // namespace qvnt
