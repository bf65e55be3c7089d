/*
 * Gives pages their shell and text table, and sets their texts again whenever Qt reports a
 * language change.
 */
#include "ui/ShellPage.h"

#include "store/Lang.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace qvnt {

// Does not call Retranslate: during base construction the call would not reach a derived override,
// so a derived constructor calls it once its widgets exist, as TPlaceholderPage does.
TShellPage::TShellPage(IShell &shell, const TFormTextTable *texts, QWidget *parent)
    : QWidget(parent), FShell(shell), FTexts(texts) {}

void TShellPage::Retranslate() {
    if (FTexts) ApplyFormTexts(this, *FTexts);
}

void TShellPage::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) Retranslate();
    QWidget::changeEvent(event);
}

TPlaceholderPage::TPlaceholderPage(IShell &shell, const QString &objectName, QWidget *parent)
    : TShellPage(shell, nullptr, parent), FLabel(new QLabel(this)) {
    setObjectName(objectName);
    FLabel->setObjectName(QStringLiteral("lblPlaceholder"));
    FLabel->setAlignment(Qt::AlignCenter);
    FLabel->setEnabled(false);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(FLabel);
    Retranslate();
}

void TPlaceholderPage::Retranslate() {
    FLabel->setText(Tr("Window.SNotYet", "This part of Quorvant is not built yet."));
}

} // namespace qvnt
