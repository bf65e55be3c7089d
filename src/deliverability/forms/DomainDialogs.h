#pragma once
// The sending-domain dialogs: the small waiting window that shows only when
// a check takes long enough to notice, and "Check sending domain" with the
// full report, a DKIM selector to check again with, and the real test that
// sends one message to the user's own mailbox and reads the receiving
// server's verdict back out of it.
#include "deliverability/DomainAuth.h"
#include "deliverability/forms/DomainDialogRules.h"

#include <QDialog>
#include <QElapsedTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace qvnt {

// True with a report; false when the user cancelled. Without `recheck` a
// fresh cached report returns at once, with no window.
bool WaitForDomainReport(TDomainReport &report, bool recheck, QWidget *parent = nullptr);
// Opens "Check sending domain" over `parent` after a fresh check; nothing
// when the user cancels that first wait.
void ShowDomainCheck(QWidget *parent = nullptr);

// How the real test starts the sender program (the window's own start, or
// a test's stand-in); the default is StartSender of the platform layer.
using TSenderStarter = std::function<bool(QString &error)>;
void SetDomainTestSenderStarter(TSenderStarter starter);

class TfmDomainWait final : public QDialog {
    Q_OBJECT
public:
    TfmDomainWait(int freshSeq, QWidget *parent = nullptr);
    qint64 ElapsedMs() const { return FStarted.elapsed(); }
    void SetProgress(int value);
    int Progress() const;
    const TDomainReport &Report() const { return FReport; }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void Tick();
    QElapsedTimer FStarted;
    qint64 FDoneAt = -1;
    TDomainReport FReport;
    int FTicks = 0;
    int FFreshSeq = 0;
    QLabel *lblDetail, *lblStep;
    QProgressBar *pnlTrack;
    QTimer *tmrTick;
};

class TfmDomainCheck final : public QDialog {
    Q_OBJECT
public:
    explicit TfmDomainCheck(QWidget *parent = nullptr);
    ~TfmDomainCheck() override;
    // Waits for a fresh check and shows it; false when the user cancelled.
    bool RefreshReport();
    void btRecheckClick();
    void btRealTestClick();
    bool TestRunning() const { return FThread.joinable(); }
    // Tests shorten the real test's waits.
    void SetTiming(const TRealTestTiming &timing) { FTiming = timing; }

Q_SIGNALS:
    void RealTestFinished(const QString &text);

protected:
    void done(int result) override;
    void changeEvent(QEvent *event) override;

private:
    void StopTest();
    void TestDone(const QString &text);
    TRealTestTiming FTiming;
    std::thread FThread;
    std::shared_ptr<std::atomic<bool>> FClosing = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> FEnded = std::make_shared<std::atomic<bool>>(false);
    QPlainTextEdit *mmReport;
    QLineEdit *edSelectors;
    QPushButton *btRecheck, *btRealTest;
    QLabel *lblRealTest;
};

} // namespace qvnt
