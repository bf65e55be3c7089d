/*
 * Shows what a message check found while the links not yet known are asked about in the
 * background. ShowMessageCheck sorts the links by what the cache knows and, before a send, skips
 * the dialog when nothing is left to show or ask. The first show starts the link run, a timer
 * polls its counter, and FinishRun merges the outcome into the findings, sets the closing line and
 * may accept the dialog by itself. The run is shared with the workers, so closing cancels it
 * without waiting for them.
 */
#include "content/forms/MessageCheckDialog.h"

#include "ui/Guarded.h"
#include "ui/WindowSize.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace qvnt {

namespace {

// The btSendAnyway and btClose keys carry the object names set in the constructor, so rename both
// together. The S entries are fetched by key through T. A translation of SChecking has to keep %1
// and %2.
constexpr TFormText kTexts[] = {
    {"TfmMessageCheck.Caption", "Check before sending"},
    {"TfmMessageCheck.btSendAnyway.Caption", "Send anyway"},
    {"TfmMessageCheck.btClose.Caption", "Cancel"},
    {"TfmMessageCheck.SClose", "Close"},
    {"TfmMessageCheck.SChecking", "Checking the links with their sites: %1 of %2..."},
    {"TfmMessageCheck.SOffline", "The links could not be checked: this computer reached none of their sites."},
    {"TfmMessageCheck.SSomeBroken", "Links checked: see above for those that do not work."},
    {"TfmMessageCheck.SAllWork", "Links checked: all of them work."},
    {"TfmMessageCheck.SNoLinks", "No links to check."},
    {"TfmMessageCheck.SWorthFixing", "Worth fixing:"},
    {"TfmMessageCheck.SGoodToKnow", "Good to know:"},
    {"TfmMessageCheck.SNothingYet", "Nothing to fix so far."},
    {"TfmMessageCheck.SNothing", "Nothing to fix."},
};
constexpr TFormTextTable kTable{"TfmMessageCheck", kTexts};

QString T(const char *key) { return kTable.Text(key); }

} // namespace

const TFormTextTable &MessageCheckTexts() { return kTable; }

// Splits the findings by level into two lists and joins the lists that have entries. One of each
// level gives "Worth fixing:", a blank line, "• A", two blank lines, "Good to know:", a blank
// line, "• B". With neither, stillChecking decides between "so far" and the final wording.
QString MessageCheckFindingsText(const std::vector<TCheckFinding> &findings, const QStringList &broken,
                                 bool stillChecking) {
    // Works on a copy, so the finding made from the broken links is built afresh on each call and
    // does not pile up in the caller's list.
    std::vector<TCheckFinding> all = findings;
    if (!broken.isEmpty()) all.push_back(BrokenLinksFinding(broken));
    QStringList fix, note;
    for (const TCheckFinding &f : all) (f.Level == TCheckLevel::clFix ? fix : note) << QStringLiteral("• ") + f.Text;
    if (fix.isEmpty() && note.isEmpty()) return stillChecking ? T("TfmMessageCheck.SNothingYet") : T("TfmMessageCheck.SNothing");
    QString text;
    if (!fix.isEmpty()) text = T("TfmMessageCheck.SWorthFixing") + QStringLiteral("\n\n") + fix.join(QStringLiteral("\n\n"));
    if (!note.isEmpty()) {
        if (!text.isEmpty()) text += QStringLiteral("\n\n\n");
        text += T("TfmMessageCheck.SGoodToKnow") + QStringLiteral("\n\n") + note.join(QStringLiteral("\n\n"));
    }
    return text;
}

// The first arg fills %1 and the second %2, so 3 and 8 give "3 of 8", and a translation may swap
// the two places.
QString LinkProgressText(int done, int count) { return T("TfmMessageCheck.SChecking").arg(done).arg(count); }

// The order of the tests matters: offline outranks broken, because a run that reached no site says
// nothing about the links themselves.
QString LinkOutcomeText(bool offline, bool anyBroken, bool hadAddresses) {
    if (offline) return T("TfmMessageCheck.SOffline");
    if (anyBroken) return T("TfmMessageCheck.SSomeBroken");
    return hadAddresses ? T("TfmMessageCheck.SAllWork") : T("TfmMessageCheck.SNoLinks");
}

TfmMessageCheck::TfmMessageCheck(QWidget *parent, TCheckMode mode, const QString &intro,
                                 std::vector<TCheckFinding> findings, QStringList broken, const QStringList &urls,
                                 int checkedBefore, TLinkProbe probe)
    : QDialog(parent), FMode(mode), FFindings(std::move(findings)), FBroken(std::move(broken)),
      FCheckedBefore(checkedBefore), FRun(std::make_shared<TLinkRun>(urls)), FProbe(std::move(probe)) {
    setObjectName(QStringLiteral("TfmMessageCheck"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setMinimumSize(480, 360);
    lblIntro = new QLabel(intro, this);
    lblIntro->setObjectName(QStringLiteral("lblIntro"));
    lblIntro->setWordWrap(true);
    mmoFindings = new QPlainTextEdit(this);
    mmoFindings->setObjectName(QStringLiteral("mmoFindings"));
    mmoFindings->setReadOnly(true);
    mmoFindings->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    lblLinks = new QLabel(this);
    lblLinks->setObjectName(QStringLiteral("lblLinks"));
    // A label normally asks for room for its whole text, which would stop the user from narrowing
    // the dialog. SetLinksText shortens the text to fit instead.
    lblLinks->setMinimumWidth(1);
    pbLinks = new QProgressBar(this);
    pbLinks->setObjectName(QStringLiteral("pbLinks"));
    pbLinks->setTextVisible(false);
    pbLinks->setFixedHeight(12);
    btSendAnyway = new QPushButton(this);
    btSendAnyway->setObjectName(QStringLiteral("btSendAnyway"));
    btClose = new QPushButton(this);
    btClose->setObjectName(QStringLiteral("btClose"));
    // Enter then closes without sending unless another button has the focus.
    btClose->setDefault(true);
    btSendAnyway->setVisible(FMode == TCheckMode::cmBeforeSend);
    tmrPoll = new QTimer(this);
    tmrPoll->setObjectName(QStringLiteral("tmrPoll"));
    tmrPoll->setInterval(250);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btSendAnyway);
    buttons->addWidget(btClose);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(20, 14, 20, 14);
    box->addWidget(lblIntro);
    box->addWidget(mmoFindings, 1);
    box->addWidget(lblLinks);
    box->addWidget(pbLinks);
    box->addSpacing(6);
    box->addLayout(buttons);

    connect(btSendAnyway, &QPushButton::clicked, this, guard(this, [this] { done(QDialog::Accepted); }));
    connect(btClose, &QPushButton::clicked, this, guard(this, [this] { done(QDialog::Rejected); }));
    // Polls the shared counter, so the widgets are touched on the dialog's own thread. The acquire
    // load keeps the reads in FinishRun from moving ahead of it. The timer stops before FinishRun,
    // which may close the dialog.
    connect(tmrPoll, &QTimer::timeout, this, guard(this, [this] {
                ShowLinkProgress();
                if (FRun->Done.load(std::memory_order_acquire) >= int(FRun->Urls.size())) {
                    tmrPoll->stop();
                    FinishRun();
                }
            }));
    RememberDialogSize(this, QStringLiteral("MessageCheck"), QSize(600, 440));
    // Comes after all widgets exist, because it sets their texts and measures the buttons.
    Retranslate();
}

TfmMessageCheck::~TfmMessageCheck() {
    // The workers hold the run themselves; they only need telling to stop.
    FRun->Cancelled = true;
}

void TfmMessageCheck::Retranslate() {
    ApplyFormTexts(this, kTable);
    // The table's caption for this button is "Cancel", which suits a pending send; a plain check
    // has nothing to cancel.
    if (FMode == TCheckMode::cmCheck) btClose->setText(T("TfmMessageCheck.SClose"));
    // Measured after the texts are set, since the widths depend on the language. Hints of 75 and
    // 110 give btClose 110 and btSendAnyway 130.
    const int widest = std::max({btClose->sizeHint().width(), btSendAnyway->sizeHint().width(), 90});
    btClose->setMinimumWidth(widest);
    btSendAnyway->setMinimumWidth(std::max(widest, 130));
    ShowFindings();
    // The finished line is rebuilt from the code in FLinkLine, not from its old text, so it
    // follows a change of language. Code 3 passes false, false, true and gives "all of them work".
    if (FFinished)
        SetLinksText(LinkOutcomeText(FLinkLine == 1, FLinkLine == 2, FLinkLine != 4));
    else
        ShowLinkProgress();
}

void TfmMessageCheck::changeEvent(QEvent *event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) guarded(this, [&] { Retranslate(); });
}

void TfmMessageCheck::resizeEvent(QResizeEvent *event) {
    QDialog::resizeEvent(event);
    SetLinksText(FLinksText);
}

// Keeps the full text in FLinksText, so resizeEvent can shorten it afresh and a wider dialog shows
// more of it again. The tooltip holds the full text only while the label is cut.
void TfmMessageCheck::SetLinksText(const QString &text) {
    FLinksText = text;
    lblLinks->setText(lblLinks->fontMetrics().elidedText(text, Qt::ElideRight, std::max(lblLinks->width(), 40)));
    lblLinks->setToolTip(lblLinks->text() == text ? QString() : text);
}

void TfmMessageCheck::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // A dialog can be shown more than once; the flag is set before the work, so a later show does
    // not start a second run.
    if (FStarted) return;
    FStarted = true;
    guarded(this, [&] {
        ShowFindings();
        // A maximum of 0 would turn the bar into a moving busy indicator, so an empty run uses 1.
        pbLinks->setMaximum(std::max<int>(1, int(FRun->Urls.size())));
        ShowLinkProgress();
        if (!FRun->Urls.isEmpty()) {
            StartLinkRun(FRun, FProbe);
            tmrPoll->start();
        } else {
            // Queued, so a dialog that closes itself does so once it is up.
            QTimer::singleShot(0, this, guard(this, [this] { FinishRun(); }));
        }
    });
}

// The buttons, Escape and the window's close button all end here, so each of them stops the
// polling and cancels the run.
void TfmMessageCheck::done(int result) {
    tmrPoll->stop();
    FRun->Cancelled = true;
    QDialog::done(result);
}

void TfmMessageCheck::ShowFindings() {
    const bool checking = !FFinished && !FRun->Urls.isEmpty();
    mmoFindings->setPlainText(MessageCheckFindingsText(FFindings, FBroken, checking));
}

void TfmMessageCheck::ShowLinkProgress() {
    // Without links to ask, the line stays as it is instead of reading "0 of 0".
    if (FRun->Urls.isEmpty()) return;
    const int done = FRun->Done.load(std::memory_order_acquire);
    SetLinksText(LinkProgressText(done, int(FRun->Urls.size())));
    pbLinks->setValue(done);
}

void TfmMessageCheck::FinishRun() {
    // Runs once: a second pass would append the broken links to FBroken again.
    if (FFinished) return;
    FFinished = true;
    pbLinks->setValue(pbLinks->maximum());
    const TLinkRunOutcome out = FinishLinkRun(*FRun);
    if (!out.Offline) FBroken << out.Broken;
    // Links answered by the cache count too: none asked but three checked before still gives "all
    // of them work", not "No links to check."
    const bool hadAddresses = !FRun->Urls.isEmpty() || FCheckedBefore > 0 || !FBroken.isEmpty();
    FLinkLine = out.Offline ? 1 : !FBroken.isEmpty() ? 2 : hadAddresses ? 3 : 4;
    SetLinksText(LinkOutcomeText(out.Offline, !FBroken.isEmpty(), hadAddresses));
    ShowFindings();
    // Before a send, a check that ends with nothing to show lets the send go on without a click.
    // An offline run adds no broken links, so it passes here too.
    if (FMode == TCheckMode::cmBeforeSend && FFindings.empty() && FBroken.isEmpty()) done(QDialog::Accepted);
}

bool ShowMessageCheck(QWidget *parent, const QString &intro, const std::vector<TCheckFinding> &findings,
                      const QStringList &urls, TCheckMode mode, TLinkProbe probe) {
    QStringList broken, unchecked;
    int cached = 0;
    for (const QString &url : urls) {
        TLinkState state;
        QString detail;
        if (!CachedLinkResult(url, state, detail)) {
            unchecked << url;
            continue;
        }
        ++cached;
        // Other cached states add no entry but still count in cached, which reaches the dialog as
        // checkedBefore.
        if (state == TLinkState::lsBroken || state == TLinkState::lsNoSite)
            broken << url + QStringLiteral(" (") + detail + u')';
    }
    if (mode == TCheckMode::cmBeforeSend && findings.empty() && unchecked.isEmpty() && broken.isEmpty()) return true;
    TfmMessageCheck dialog(parent, mode, intro, findings, broken, unchecked, cached, std::move(probe));
    // Only "Send anyway" or the automatic accept in FinishRun gives true; a plain check has
    // neither and returns false.
    return dialog.exec() == QDialog::Accepted;
}

} // namespace qvnt
