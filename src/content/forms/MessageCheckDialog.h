#pragma once
// "Check before sending": the findings of a message or campaign check, with
// the message's links asked about in the background while it is open. The
// text layout and the end-of-run decisions are plain functions, so tests
// drive them without a window; the dialog is a thin layer over them.
#include "content/LinkCheck.h"
#include "content/MessageCheck.h"
#include "ui/FormTexts.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace qvnt {

enum class TCheckMode { cmCheck, cmBeforeSend };

const TFormTextTable &MessageCheckTexts();

// The memo: "Worth fixing:" then "Good to know:", each entry "• text",
// with the broken links as one more must-fix finding.
QString MessageCheckFindingsText(const std::vector<TCheckFinding> &findings, const QStringList &broken,
                                 bool stillChecking);
// The line under the findings while the links are asked about.
QString LinkProgressText(int done, int count);
// The line once they all answered.
QString LinkOutcomeText(bool offline, bool anyBroken, bool hadAddresses);

class TfmMessageCheck final : public QDialog {
public:
    // `broken`: addresses the cache already knows as not working; `urls`:
    // those still to ask; `checkedBefore`: how many the cache answered.
    TfmMessageCheck(QWidget *parent, TCheckMode mode, const QString &intro, std::vector<TCheckFinding> findings,
                    QStringList broken, const QStringList &urls, int checkedBefore, TLinkProbe probe = {});
    ~TfmMessageCheck() override;

    const std::shared_ptr<TLinkRun> &Run() const { return FRun; }

protected:
    void showEvent(QShowEvent *event) override;
    void done(int result) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void ShowFindings();
    void ShowLinkProgress();
    void FinishRun();
    void Retranslate();
    void SetLinksText(const QString &text);

    TCheckMode FMode;
    std::vector<TCheckFinding> FFindings;
    QStringList FBroken;
    int FCheckedBefore;
    std::shared_ptr<TLinkRun> FRun;
    TLinkProbe FProbe;
    bool FStarted = false;
    bool FFinished = false;
    int FLinkLine = 0; // 0 progress, 1 offline, 2 broken, 3 all work, 4 none
    QLabel *lblIntro;
    QPlainTextEdit *mmoFindings;
    QLabel *lblLinks;
    QProgressBar *pbLinks;
    QPushButton *btSendAnyway;
    QPushButton *btClose;
    QTimer *tmrPoll;
    QString FLinksText;
};

// Shows the check; true when the send may go on (closed with "Send anyway",
// or before a send there was nothing to show or the links all worked). A
// probe replaces the real link check in tests.
bool ShowMessageCheck(QWidget *parent, const QString &intro, const std::vector<TCheckFinding> &findings,
                      const QStringList &urls, TCheckMode mode, TLinkProbe probe = {});

} // namespace qvnt
