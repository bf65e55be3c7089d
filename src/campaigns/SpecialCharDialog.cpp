/*
 * Shows a grid of characters sorted by group, previews the current one and returns the accepted
 * one as HTML. The constructor fills the list from SpecialCharGroups(), and each item carries its
 * character code and group index as data. Chosen(), ApplyTips() and ShowCurrent() work from that
 * data rather than keeping a selection of their own. Group names are looked up again on each use,
 * so a language change only needs the tips and the preview line rebuilt.
 */
#include "campaigns/SpecialCharDialog.h"

#include "campaigns/EditorTextRules.h"
#include "ui/DialogButtons.h"
#include "ui/FormTexts.h"
#include "ui/WindowSize.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace qvnt {

namespace {

constexpr TFormText kTexts[] = {
    {"TfmSpecialChar.Caption", "Special character"},
    {"TfmSpecialChar.btOK.Caption", "Insert"},
    {"TfmSpecialChar.btCancel.Caption", "Cancel"},
    {"TfmSpecialChar.SCurrency", "Currency"},
    {"TfmSpecialChar.SQuotes", "Quotes"},
    {"TfmSpecialChar.SDashes", "Dashes, dots and spaces"},
    {"TfmSpecialChar.SArrows", "Arrows"},
    {"TfmSpecialChar.SSigns", "Signs"},
    {"TfmSpecialChar.SLetters", "Accented letters"},
    {"TfmSpecialChar.SNoBreakSpace", "No-break space"},
    {"TfmSpecialChar.SWhat", "%1: %2"},
};
constexpr TFormTextTable kTable{"TfmSpecialChar", kTexts};

// The code is kept apart from the item's text because the two can differ: the no-break space is
// drawn as another sign. The group is an index into SpecialCharGroups(), so the list must be
// filled and read against the same order.
constexpr int kCharRole = Qt::UserRole;
constexpr int kGroupRole = Qt::UserRole + 1;

} // namespace

const TFormTextTable &SpecialCharTexts() { return kTable; }

TfmSpecialChar::TfmSpecialChar(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TfmSpecialChar"));
    lbChars = new QListWidget(this);
    lbChars->setObjectName(QStringLiteral("lbChars"));
    lbChars->setViewMode(QListView::IconMode);
    lbChars->setFlow(QListView::LeftToRight);
    lbChars->setWrapping(true);
    lbChars->setResizeMode(QListView::Adjust);
    lbChars->setMovement(QListView::Static);
    lbChars->setUniformItemSizes(true);
    lbChars->setGridSize(QSize(34, 34));
    QFont big = lbChars->font();
    big.setPointSizeF(big.pointSizeF() * 1.5);
    lbChars->setFont(big);
    const QList<TSpecialCharGroup> &groups = SpecialCharGroups();
    for (int g = 0; g < groups.size(); ++g)
        for (QChar c : groups[g].Chars) {
            // An invisible character shows as the sign for a space.
            auto *item = new QListWidgetItem(c == QChar(0xa0) ? QString(QChar(0x2423)) : QString(c), lbChars);
            item->setTextAlignment(Qt::AlignCenter);
            item->setData(kCharRole, int(c.unicode()));
            item->setData(kGroupRole, g);
        }
    lblBig = new QLabel(this);
    lblBig->setObjectName(QStringLiteral("lblBig"));
    QFont huge = font();
    huge.setPointSizeF(huge.pointSizeF() * 3);
    lblBig->setFont(huge);
    lblBig->setAlignment(Qt::AlignCenter);
    lblBig->setMinimumWidth(64);
    lblWhat = new QLabel(this);
    lblWhat->setObjectName(QStringLiteral("lblWhat"));
    lblWhat->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QDialogButtonBox *buttons = DialogButtons(this);
    btOK = DialogOkButton(buttons);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(lblBig);
    bottom->addWidget(lblWhat, 1);
    bottom->addWidget(buttons);
    auto *lay = new QVBoxLayout(this);
    lay->addWidget(lbChars, 1);
    lay->addLayout(bottom);
    // ShowCurrent() uses lblBig, lblWhat and btOK, so this connection has to follow their
    // creation: the setCurrentRow(0) below already triggers it.
    connect(lbChars, &QListWidget::currentRowChanged, this, [this] { ShowCurrent(); });
    // A double click or Enter on a character inserts it.
    connect(lbChars, &QListWidget::itemActivated, this, [this] {
        if (lbChars->currentRow() >= 0) accept();
    });
    ApplyFormTexts(this, kTable);
    ApplyTips();
    lbChars->setCurrentRow(0);
    lbChars->setFocus();
    // Called directly as well, so that an empty list, which gives no row change, still leaves the
    // OK button disabled and the labels blank.
    ShowCurrent();
    RememberDialogSize(this, QStringLiteral("SpecialChar"), QSize(520, 340));
}

// Reads the stored code, not the shown text; otherwise choosing the no-break space would return
// the visible sign that stands in for it.
QChar TfmSpecialChar::Chosen() const {
    const QListWidgetItem *item = lbChars->currentItem();
    return item ? QChar(char16_t(item->data(kCharRole).toInt())) : QChar();
}

void TfmSpecialChar::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        ApplyFormTexts(this, kTable);
        // Tips and the preview line are put together from several texts in code, so they are
        // rebuilt here after the form's own texts.
        ApplyTips();
        ShowCurrent();
    }
    QDialog::changeEvent(event);
}

void TfmSpecialChar::ApplyTips() {
    const QList<TSpecialCharGroup> &groups = SpecialCharGroups();
    for (int i = 0; i < lbChars->count(); ++i) {
        QListWidgetItem *it = lbChars->item(i);
        const QChar c(char16_t(it->data(kCharRole).toInt()));
        // value() yields a default group for an index out of range instead of failing. The
        // two-argument arg() puts in group name and code together.
        it->setToolTip(QStringLiteral("%1 (%2)").arg(kTable.Text(groups.value(it->data(kGroupRole).toInt()).Key), CharCode(c)));
    }
}

void TfmSpecialChar::ShowCurrent() {
    const QListWidgetItem *item = lbChars->currentItem();
    // With no current item there is nothing to insert, so OK is disabled along with clearing the
    // preview.
    btOK->setEnabled(item != nullptr);
    const QList<TSpecialCharGroup> &groups = SpecialCharGroups();
    if (!item) {
        lblBig->clear();
        lblWhat->clear();
        return;
    }
    const QChar c = Chosen();
    lblBig->setText(item->text());
    const QString group = kTable.Text(groups.value(item->data(kGroupRole).toInt()).Key);
    // The no-break space gets its name in front of its code, because the sign shown in lblBig is
    // not the character that will be inserted.
    const QString code = c == QChar(0xa0) ? kTable.Text("TfmSpecialChar.SNoBreakSpace") + u' ' + CharCode(c) : CharCode(c);
    lblWhat->setText(kTable.Text("TfmSpecialChar.SWhat").arg(group, code));
}

QString ChooseSpecialChar(QWidget *parent) {
    TfmSpecialChar dlg(parent);
    // The dialog is still alive after exec(), so its list can be asked for the choice. Cancelling
    // and accepting without a current item both give an empty string, which callers can treat as
    // nothing to insert.
    if (dlg.exec() != QDialog::Accepted || dlg.Chosen().isNull()) return {};
    return SpecialCharHtml(dlg.Chosen());
}

} // namespace qvnt
