/*
 * Builds two modal dialogs in code, one that asks for a picture and its placement and one that
 * picks a merge field, each with its texts in a table of keys and English defaults. A constructor
 * makes and names the widgets, lays them out, connects them and then applies the texts, which are
 * applied again when the language changes. The picture dialog refuses OK while its input is
 * incomplete, and its caller reads the result through the getters. ChooseMergeField runs the other
 * dialog from start to end, from gathering the contact lists' columns to returning the chosen
 * name.
 */
#include "campaigns/MessageDialogs.h"

#include "store/ContactLists.h"
#include "ui/DialogButtons.h"
#include "ui/Prompter.h"
#include "ui/WindowSize.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace qvnt {

namespace {

// The middle part of a key is the object name given to the widget in the constructor, so the two
// have to be changed together. Keys such as SSelectTitle and SImages belong to no widget and are
// fetched with Text() where they are needed.
constexpr TFormText kImageTexts[] = {
    {"TAddImageForm.Caption", "Add Image"},
    {"TAddImageForm.EditLabel_FileNameEdit", "File"},
    {"TAddImageForm.FileNameEdit.TextHint", "File Name"},
    {"TAddImageForm.EditLabel_URLEdit", "or URL"},
    {"TAddImageForm.URLEdit.TextHint", "http://"},
    {"TAddImageForm.RadioGroup1.Caption", "Align"},
    {"TAddImageForm.AlignInline.Caption", "Inline"},
    {"TAddImageForm.AlignLeft.Caption", "Left"},
    {"TAddImageForm.AlignRight.Caption", "Right"},
    {"TAddImageForm.AlignBackground.Caption", "Set as background"},
    {"TAddImageForm.EditLabel_WidthEdit", "Width"},
    {"TAddImageForm.EditLabel_HeightEdit", "Height"},
    {"TAddImageForm.OKBtn.Caption", "OK"},
    {"TAddImageForm.CancelBtn.Caption", "Cancel"},
    {"TAddImageForm.SSelectTitle", "Select Image File"},
    {"TAddImageForm.SImages", "Images (*.jpg *.jpeg *.png *.bmp *.gif);;All Files (*)"},
};
constexpr TFormTextTable kImageTable{"TAddImageForm", kImageTexts};

// SIn keeps its %1 for ShowRow to fill in; the double braces in the intro are plain text for the
// user to read.
constexpr TFormText kMergeTexts[] = {
    {"TfmMergeField.Caption", "Insert merge field"},
    {"TfmMergeField.lblIntro.Caption", "Each recipient gets their own value from this column of their contact list. "
                                       "The field goes in where the cursor is, as {{Column}}."},
    {"TfmMergeField.btOK.Caption", "Insert"},
    {"TfmMergeField.btCancel.Caption", "Cancel"},
    {"TfmMergeField.SIn", "In: %1"},
    {"TfmMergeField.SNoColumns", "Your contact lists have no columns yet. Import a list on the Lists page first."},
};
constexpr TFormTextTable kMergeTable{"TfmMergeField", kMergeTexts};

// The label starts without text and gets it from the form's table through its name. The buddy is
// set by hand because a form layout does not do so for a label that is passed in as a widget.
QLabel *BuddyLabel(const char *name, QWidget *buddy, QWidget *parent) {
    auto *l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setBuddy(buddy);
    return l;
}

} // namespace

const TFormTextTable &AddImageFormTexts() { return kImageTable; }
const TFormTextTable &MergeFieldFormTexts() { return kMergeTable; }

// Tab visits the widgets in the order they are made here, so moving a block also moves its stop.
TAddImageForm::TAddImageForm(const QStringList &elements, QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TAddImageForm"));
    FileNameEdit = new QLineEdit(this);
    FileNameEdit->setObjectName(QStringLiteral("FileNameEdit"));
    auto *select = new QToolButton(this);
    select->setObjectName(QStringLiteral("SelectFileBtn"));
    select->setText(QStringLiteral("..."));
    URLEdit = new QLineEdit(this);
    URLEdit->setObjectName(QStringLiteral("URLEdit"));
    auto *group = new QGroupBox(this);
    group->setObjectName(QStringLiteral("RadioGroup1"));
    // The four buttons share the group box as parent, which is what makes them exclude one
    // another.
    AlignInline = new QRadioButton(group);
    AlignInline->setObjectName(QStringLiteral("AlignInline"));
    AlignLeft = new QRadioButton(group);
    AlignLeft->setObjectName(QStringLiteral("AlignLeft"));
    AlignRight = new QRadioButton(group);
    AlignRight->setObjectName(QStringLiteral("AlignRight"));
    AlignBackground = new QRadioButton(group);
    AlignBackground->setObjectName(QStringLiteral("AlignBackground"));
    ElementCombo = new QComboBox(group);
    ElementCombo->setObjectName(QStringLiteral("ElementCombo"));
    ElementCombo->addItems(elements);
    // With no elements there is no current entry (-1); ElementIndex() turns that into 0.
    ElementCombo->setCurrentIndex(elements.isEmpty() ? -1 : 0);
    // Set by hand, as the toggled connections are made further down and the first setChecked comes
    // before them.
    ElementCombo->setVisible(false);
    AlignInline->setChecked(true);
    auto *g = new QGridLayout(group);
    g->addWidget(AlignInline, 0, 0);
    g->addWidget(AlignLeft, 0, 1);
    g->addWidget(AlignRight, 0, 2);
    g->addWidget(AlignBackground, 1, 0, 1, 2);
    g->addWidget(ElementCombo, 1, 2);
    WidthEdit = new QSpinBox(this);
    WidthEdit->setObjectName(QStringLiteral("WidthEdit"));
    // A fresh spin box stands at 0, so 0 is what a caller gets when the user leaves the size
    // alone.
    WidthEdit->setRange(0, 10000);
    HeightEdit = new QSpinBox(this);
    HeightEdit->setObjectName(QStringLiteral("HeightEdit"));
    HeightEdit->setRange(0, 10000);

    auto *form = new QFormLayout;
    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(FileNameEdit, 1);
    fileRow->addWidget(select);
    form->addRow(BuddyLabel("EditLabel_FileNameEdit", FileNameEdit, this), fileRow);
    form->addRow(BuddyLabel("EditLabel_URLEdit", URLEdit, this), URLEdit);
    auto *size = new QHBoxLayout;
    size->addWidget(WidthEdit);
    size->addSpacing(12);
    size->addWidget(BuddyLabel("EditLabel_HeightEdit", HeightEdit, this));
    size->addWidget(HeightEdit);
    size->addStretch(1);
    QDialogButtonBox *buttons = DialogButtons(this, {}, {"OKBtn", "CancelBtn"});
    auto *lay = new QVBoxLayout(this);
    lay->addLayout(form);
    lay->addWidget(group);
    // A second form layout, so that the size row comes below the alignment group; the height
    // shares the row of the width's label.
    auto *sizeForm = new QFormLayout;
    sizeForm->addRow(BuddyLabel("EditLabel_WidthEdit", WidthEdit, this), size);
    lay->addLayout(sizeForm);
    lay->addStretch(1);
    lay->addWidget(buttons);
    resize(548, 317);

    connect(select, &QToolButton::clicked, this, [this] { SelectFile(); });
    // One switch makes two buttons toggle, the old one off and the new one on. Each signal looks
    // at AlignBackground itself, so the order they come in does not matter.
    for (QRadioButton *r : {AlignInline, AlignLeft, AlignRight, AlignBackground})
        connect(r, &QRadioButton::toggled, this, [this] { ElementCombo->setVisible(AlignBackground->isChecked()); });
    // Comes after all widgets are made and named, since the labels and buttons have no text until
    // then.
    ApplyFormTexts(this, kImageTable);
}

void TAddImageForm::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) ApplyFormTexts(this, kImageTable);
    QDialog::changeEvent(event);
}

void TAddImageForm::SelectFile() {
    // The dialog opens with what the box holds now; a cancelled choice comes back empty and leaves
    // the box as it was.
    const QString f = Prompter().OpenFileName(this, kImageTable.Text("TAddImageForm.SSelectTitle"),
                                              FileNameEdit->text(), kImageTable.Text("TAddImageForm.SImages"));
    if (!f.isEmpty()) FileNameEdit->setText(f);
}

// Accepting and rejecting both end in done(), so this one check covers the OK button and the Enter
// key, while Cancel always gets through.
void TAddImageForm::done(int result) {
    // OK stays open while there is nothing to add.
    if (result == QDialog::Accepted && !PictureDialogComplete(FileNameEdit->text(), URLEdit->text())) return;
    QDialog::done(result);
}

QString TAddImageForm::FileName() const { return FileNameEdit->text().trimmed(); }
QString TAddImageForm::Url() const { return URLEdit->text().trimmed(); }
bool TAddImageForm::Background() const { return AlignBackground->isChecked(); }
// Gives 0 for an empty box as well as for the first entry, so a caller that passed no elements
// must not use it as an index.
int TAddImageForm::ElementIndex() const { return std::max(0, ElementCombo->currentIndex()); }
// Empty for inline and also for background; Background() tells the two apart.
QString TAddImageForm::Align() const {
    return AlignLeft->isChecked() ? QStringLiteral("left") : AlignRight->isChecked() ? QStringLiteral("right") : QString();
}
int TAddImageForm::PictureWidth() const { return WidthEdit->value(); }
int TAddImageForm::PictureHeight() const { return HeightEdit->value(); }

// Row n of the list is FChoices[n]: the rows are added in the order of the choices, and ShowRow
// and Chosen rely on that, so the list must not be sorted or filtered on its own.
TfmMergeField::TfmMergeField(const QList<TMergeFieldChoice> &choices, QWidget *parent)
    : QDialog(parent), FChoices(choices) {
    setObjectName(QStringLiteral("TfmMergeField"));
    lblIntro = new QLabel(this);
    lblIntro->setObjectName(QStringLiteral("lblIntro"));
    lblIntro->setWordWrap(true);
    lbFields = new QListWidget(this);
    lbFields->setObjectName(QStringLiteral("lbFields"));
    for (const TMergeFieldChoice &c : choices) lbFields->addItem(c.Name);
    stWhere = new QLabel(this);
    stWhere->setObjectName(QStringLiteral("stWhere"));
    stWhere->setWordWrap(true);
    QDialogButtonBox *buttons = DialogButtons(this);
    btOK = DialogOkButton(buttons);
    btCancel = buttons->findChild<QPushButton *>(QStringLiteral("btCancel"));
    auto *lay = new QVBoxLayout(this);
    lay->addWidget(lblIntro);
    lay->addWidget(lbFields, 1);
    lay->addWidget(stWhere);
    lay->addWidget(buttons);
    // A long list of fields is easier to read in a taller window.
    RememberDialogSize(this, QStringLiteral("MergeField"), QSize(360, 352));
    connect(lbFields, &QListWidget::currentRowChanged, this, [this] { ShowRow(); });
    // A double click counts as Insert, provided that a row is current.
    connect(lbFields, &QListWidget::itemDoubleClicked, this, [this] {
        if (lbFields->currentRow() >= 0) accept();
    });
    ApplyFormTexts(this, kMergeTable);
    if (!choices.isEmpty()) lbFields->setCurrentRow(0);
    // Needed for an empty list: no row is selected then, no signal comes, and the OK button would
    // stay enabled.
    ShowRow();
}

void TfmMergeField::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        ApplyFormTexts(this, kMergeTable);
        // The line below the list is put together from a translated pattern and the row's data, so
        // applying the table again does not renew it.
        ShowRow();
    }
    QDialog::changeEvent(event);
}

// Keeps the line and the OK button in step with the current row. A field found in "Clients" reads
// "In: Clients"; with no row (-1) the line is empty and OK is off.
void TfmMergeField::ShowRow() {
    const int row = lbFields->currentRow();
    stWhere->setText(row >= 0 && row < FChoices.size() ? kMergeTable.Text("TfmMergeField.SIn").arg(FChoices[row].Lists)
                                                       : QString());
    btOK->setEnabled(row >= 0);
}

QString TfmMergeField::Chosen() const {
    const int row = lbFields->currentRow();
    return row >= 0 && row < FChoices.size() ? FChoices[row].Name : QString();
}

// An empty result means that nothing is to be inserted, whether the user cancelled or there were
// no columns to offer; in the second case the user has already been told.
QString ChooseMergeField(QWidget *parent) {
    TContactList_List lists;
    GetContactLists(lists);
    const QList<TMergeFieldChoice> choices = MergeFieldChoices(lists);
    if (choices.isEmpty()) {
        Prompter().Info(parent, kMergeTable.Text("TfmMergeField.SNoColumns"));
        return {};
    }
    TfmMergeField dlg(choices, parent);
    // The choice is read while the dialog still exists, after exec() has closed it.
    return dlg.exec() == QDialog::Accepted ? dlg.Chosen() : QString();
}

} // namespace qvnt
