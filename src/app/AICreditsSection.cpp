/*
 * Shows the AI credit balance and the tool costs on a settings page and fetches a new balance on a
 * pool of one thread. RefreshAICredits marks the page busy and starts the worker; the worker
 * stores a good result in the shared credits and queues a call to the UI thread, which clears the
 * busy flag, writes the status line and redraws. The labels read the shared credits and not the
 * worker's own result, so a balance changed by another part of the program appears here through
 * the same ShowAICredits.
 */
#include "app/AICreditsSection.h"

#include "campaigns/AiWriter.h"
#include "campaigns/ai/AiCredits.h"
#include "ui/Guarded.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTime>
#include <QVBoxLayout>

namespace qvnt {

namespace {

constexpr TFormText kTexts[] = {
    {"TfmMain.lblAITitle.Caption", "AI credits"},
    {"TfmMain.lblAIIntro.Caption",
     "The AI that designs templates and writes copy on the Messages page is paid with credits. There is no "
     "account to set up and no key to enter."},
    {"TfmMain.lblAIBalance.Caption", "Balance not checked yet"},
    {"TfmMain.btAICheck.Caption", "Check balance"},
    {"TfmMain.SAIChecking", "Checking the balance..."},
    {"TfmMain.SAIChecked", "Checked %1."},
};
constexpr TFormTextTable kTable{"TfmMain", kTexts};

QLabel *Label(QWidget *parent, const char *name) {
    auto *l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setWordWrap(true);
    return l;
}

} // namespace

const TFormTextTable &AICreditsSectionTexts() { return kTable; }

TAICreditsSection::TAICreditsSection(IShell &shell, QWidget *parent)
    : TShellPage(shell, &kTable, parent), lblAIBalance(Label(this, "lblAIBalance")), btAICheck(new QPushButton(this)),
      lblAIStatus(Label(this, "lblAIStatus")), lblAICosts(Label(this, "lblAICosts")) {
    setObjectName(QStringLiteral("tsSetAICredits"));
    FPool.setMaxThreadCount(1);
    btAICheck->setObjectName(QStringLiteral("btAICheck"));
    auto *layout = new QVBoxLayout(this);
    QLabel *title = Label(this, "lblAITitle");
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    title->setFont(big);
    layout->addWidget(title);
    layout->addWidget(Label(this, "lblAIIntro"));
    layout->addSpacing(8);
    QFont bold = lblAIBalance->font();
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    bold.setBold(true);
    lblAIBalance->setFont(bold);
    layout->addWidget(lblAIBalance);
    auto *row = new QHBoxLayout;
    row->addWidget(btAICheck);
    row->addStretch();
    layout->addLayout(row);
    layout->addWidget(lblAIStatus);
    layout->addSpacing(8);
    layout->addWidget(lblAICosts);
    layout->addStretch();
    connect(btAICheck, &QPushButton::clicked, this, guard(this, [this] { RefreshAICredits(); }));
    // Every AI job ends with a new balance.
    connect(&TAiCreditsNotifier::Instance(), &TAiCreditsNotifier::Changed, this,
            guard(this, [this] { ShowAICredits(); }));
    Retranslate();
}

TAICreditsSection::~TAICreditsSection() { FPool.waitForDone(2000); }

// The text table has a caption for the balance label, so the real balance is written after the
// base class has run. A running check gets its status line again in the new language.
void TAICreditsSection::Retranslate() {
    TShellPage::Retranslate();
    ShowAICredits();
    if (FAICreditsBusy) lblAIStatus->setText(kTable.Text("TfmMain.SAIChecking"));
}

void TAICreditsSection::PageShown() { RefreshAICredits(); }

void TAICreditsSection::WindowClosing() {
    // The request stops at once (AiAbortAll at the end of the program); its
    // result is dropped since the window is closing.
    FPool.waitForDone(1000);
}

// Leaves the status line alone, so the result or error of the last check stays readable when a
// notification redraws the balance.
void TAICreditsSection::ShowAICredits() {
    lblAICosts->setText(AiCostsText());
    btAICheck->setEnabled(!FAICreditsBusy);
    lblAIBalance->setText(AiBalanceText());
}

void TAICreditsSection::RefreshAICredits() {
    ShowAICredits();
    if (FAICreditsBusy) return;
    // Set and cleared on the UI thread alone, so the flag needs no lock.
    FAICreditsBusy = true;
    btAICheck->setEnabled(false);
    lblAIStatus->setText(kTable.Text("TfmMain.SAIChecking"));
    // The worker only carries this pointer along; it is tested and used on the UI thread, where
    // the section is destroyed.
    QPointer<TAICreditsSection> self(this);
    FPool.start([self] {
        TAiCredits credits;
        QString error;
        bool ok = false;
        try {
            ok = AiRefreshCredits(credits, error);
        } catch (...) {
            // The exception ends here as text for the status line, since it must not leave the
            // pool thread.
            error = CurrentExceptionText();
        }
        // Stored before the call is queued, so the redraw there already finds the new balance.
        if (ok) AiCreditsSet(credits);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, ok, error] {
                // With the section gone or the window closing, the result is dropped and no signal
                // is sent.
                if (!self || self->Shell().Closing()) return;
                guarded(self, [&] {
                    self->FAICreditsBusy = false;
                    self->lblAIStatus->setText(
                        ok ? kTable.Text("TfmMain.SAIChecked").arg(QLocale::system().toString(QTime::currentTime(),
                                                                                              QLocale::ShortFormat))
                           : error);
                    self->ShowAICredits();
                });
                // Tested again in case the section went away during the guarded block. The signal
                // follows a failed check as well as a good one.
                if (self) Q_EMIT self->CreditsRefreshed();
            },
            Qt::QueuedConnection);
    });
}

QString TAICreditsSection::BalanceText() const { return lblAIBalance->text(); }
QString TAICreditsSection::StatusText() const { return lblAIStatus->text(); }

} // namespace qvnt
