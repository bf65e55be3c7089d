/*
 * Lets the user tick the lists to merge and pick a target, and hands the picks back as a
 * TMergeChoice. The constructor builds the widgets; from then on a changed tick runs FillIntoList,
 * so the target box offers only ticked lists. accept tests the picks with CheckMergeChoice and
 * closes only when there is no problem, after which ChooseMerge reads Choice. FIDs runs parallel
 * to the rows of clbLists and FIntoIDs to the entries of cbIntoList, so the position is all that
 * ties a shown name to its id.
 */
#include "contacts/MergeListsDlg.h"

#include "contacts/ContactDialogs.h"
#include "ui/DialogButtons.h"
#include "ui/Guarded.h"
#include "ui/Prompter.h"
#include "ui/WindowSize.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace qvnt {

namespace {

QString T(const char *key) { return MergeListsTexts().Text(key); }

} // namespace

TfmMergeLists::TfmMergeLists(QWidget *parent, const QStringList &names, const QStringList &ids,
                             const QString &currentId, std::function<bool(const QString &)> exists)
    : QDialog(parent), FIDs(ids), FExists(std::move(exists)) {
    setObjectName(QStringLiteral("TfmMergeLists"));
    auto *v = new QVBoxLayout(this);
    auto *lblIntro = new QLabel(this);
    lblIntro->setObjectName(QStringLiteral("lblIntro"));
    lblIntro->setWordWrap(true);
    v->addWidget(lblIntro);
    clbLists = new QListWidget(this);
    clbLists->setObjectName(QStringLiteral("clbLists"));
    for (int i = 0; i < names.size(); ++i) {
        auto *item = new QListWidgetItem(names[i], clbLists);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        // With fewer ids than names, the rows past the last id start unticked, and TickedIds
        // passes over them.
        item->setCheckState(i < ids.size() && ids[i] == currentId ? Qt::Checked : Qt::Unchecked);
    }
    v->addWidget(clbLists, 1);
    rbNewList = new QRadioButton(this);
    rbNewList->setObjectName(QStringLiteral("rbNewList"));
    rbNewList->setChecked(true);
    v->addWidget(rbNewList);
    edNewName = new QLineEdit(this);
    edNewName->setObjectName(QStringLiteral("edNewName"));
    v->addWidget(edNewName);
    rbIntoList = new QRadioButton(this);
    rbIntoList->setObjectName(QStringLiteral("rbIntoList"));
    v->addWidget(rbIntoList);
    cbIntoList = new QComboBox(this);
    cbIntoList->setObjectName(QStringLiteral("cbIntoList"));
    v->addWidget(cbIntoList);
    ckLeaveOutDups = new QCheckBox(this);
    ckLeaveOutDups->setObjectName(QStringLiteral("ckLeaveOutDups"));
    ckLeaveOutDups->setChecked(true);
    v->addWidget(ckLeaveOutDups);
    ckDeleteSources = new QCheckBox(this);
    ckDeleteSources->setObjectName(QStringLiteral("ckDeleteSources"));
    v->addWidget(ckDeleteSources);
    v->addWidget(DialogButtons(this));

    // Connected only after the rows are filled: setCheckState emits itemChanged, and FillIntoList
    // would then use cbIntoList before it exists.
    connect(clbLists, &QListWidget::itemChanged, this, guard(this, [this] { FillIntoList(); }));
    connect(rbNewList, &QRadioButton::toggled, this, guard(this, [this] { TargetChanged(); }));
    connect(rbIntoList, &QRadioButton::toggled, this, guard(this, [this] { TargetChanged(); }));
    ApplyFormTexts(this, MergeListsTexts());
    // Set once here and not in changeEvent, where a language change would put the default name
    // over a typed one.
    edNewName->setText(T("TfmMergeLists.SDefaultName"));
    FillIntoList();
    TargetChanged();
    // The width hint is read after the texts are in place: a hint of 510 gives 510, one of 400
    // gives 440.
    RestoreDialogSize(this, QStringLiteral("MergeLists"), QSize(qMax(440, sizeHint().width()), 428));
}

void TfmMergeLists::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) ApplyFormTexts(this, MergeListsTexts());
    QDialog::changeEvent(event);
}

QStringList TfmMergeLists::TickedIds() const {
    QStringList ids;
    for (int i = 0; i < clbLists->count() && i < FIDs.size(); ++i)
        if (clbLists->item(i)->checkState() == Qt::Checked) ids << FIDs[i];
    return ids;
}

void TfmMergeLists::FillIntoList() {
    // The id must be read before FIntoIDs is replaced, as the index belongs to the old list. With
    // A, B and C ticked and C chosen (index 2), unticking A moves C to index 1.
    const QString remembered = cbIntoList->currentIndex() >= 0 ? FIntoIDs.value(cbIntoList->currentIndex()) : QString();
    FIntoIDs = TickedIds();
    const QSignalBlocker block(cbIntoList);
    cbIntoList->clear();
    // Each id here came from a row of clbLists, so indexOf finds one and item() is not null.
    for (const QString &id : FIntoIDs) cbIntoList->addItem(clbLists->item(int(FIDs.indexOf(id)))->text());
    cbIntoList->setCurrentIndex(MergeIntoIndex(FIntoIDs, remembered));
}

void TfmMergeLists::TargetChanged() {
    edNewName->setEnabled(rbNewList->isChecked());
    cbIntoList->setEnabled(rbIntoList->isChecked());
}

TMergeChoice TfmMergeLists::Choice() const {
    TMergeChoice c;
    c.ListIDs = TickedIds();
    // Only one of NewName and IntoListID is filled. With no target selected the index is -1 and
    // value() gives an empty id.
    if (rbNewList->isChecked()) c.NewName = edNewName->text().trimmed();
    else c.IntoListID = FIntoIDs.value(cbIntoList->currentIndex());
    c.LeaveOutDuplicates = ckLeaveOutDups->isChecked();
    c.DeleteSources = ckDeleteSources->isChecked();
    return c;
}

// OK, Cancel and closing the window all end here, so the size is kept whatever the result.
void TfmMergeLists::done(int result) {
    guarded(this, [this] { StoreDialogSize(this, QStringLiteral("MergeLists")); });
    QDialog::done(result);
}

void TfmMergeLists::accept() {
    const TMergeChoice c = Choice();
    const TMergeProblem problem = CheckMergeChoice(int(c.ListIDs.size()), rbNewList->isChecked(), edNewName->text(),
                                                   c.IntoListID, FExists);
    if (problem != TMergeProblem::mpNone) {
        Prompter().Info(this, MergeProblemText(problem));
        if (problem == TMergeProblem::mpNoName || problem == TMergeProblem::mpNameTaken) edNewName->setFocus();
        // Without QDialog::accept the dialog stays open with the picks as they were.
        return;
    }
    QDialog::accept();
}

bool ChooseMerge(QWidget *parent, const QStringList &names, const QStringList &ids, const QString &currentId,
                 std::function<bool(const QString &)> exists, TMergeChoice &choice) {
    TfmMergeLists d(parent, names, ids, currentId, std::move(exists));
    // On Cancel the caller's `choice` is left untouched.
    if (d.exec() != QDialog::Accepted) return false;
    choice = d.Choice();
    return true;
}

} // namespace qvnt
