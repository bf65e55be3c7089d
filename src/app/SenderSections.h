#pragma once
// Settings, Sender details and Bounce mailbox: who every message comes from,
// the footer's company and postal address, the unsubscribe link, and the
// POP3 mailbox that returned mail goes to, with a check that runs off the
// window's thread.
#include "ui/ShellPage.h"

#include <QFutureWatcher>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qvnt {

struct TInboundResult;

const TFormTextTable &SenderSectionsTexts();

class TSenderSection final : public TShellPage {
    Q_OBJECT
public:
    TSenderSection(IShell &shell, QWidget *parent = nullptr);
    void Retranslate() override;

    void ShowSenderDetails();
    void chkUnsubServiceClick();
    void btSenderSaveClick();
    // The guide saves through here too; false when nothing was stored.
    // The service address stays as stored.
    bool SaveSenderDetails(const QString &fromName, const QString &fromEmail, const QString &company,
                           const QString &address, const QString &unsubText, const QString &unsubUrl,
                           bool unsubService);
    bool SaveSenderDetails(const QString &fromName, const QString &fromEmail, const QString &company,
                           const QString &address, const QString &unsubText, const QString &unsubUrl,
                           bool unsubService, const QString &serviceAddress);
    void ServiceAddressChanged();
    void btSndServiceTestClick();

private:
    bool PingWithHourglass(const QString &base, QString &error);
    QLineEdit *edSndFromName, *edSndFromEmail, *edSndCompany, *edSndAddress, *edSndUnsubURL, *edSndUnsubText;
    QLineEdit *edSndService;
    QPushButton *btSndServiceTest;
    QLabel *lblUnsubServiceNeed;
    QCheckBox *chkUnsubService;
    QPushButton *btSenderSave, *btCheckDomain;
};

class TBounceSection final : public TShellPage {
    Q_OBJECT
public:
    TBounceSection(IShell &shell, QWidget *parent = nullptr);
    ~TBounceSection() override;
    void Retranslate() override;
    void WindowClosing() override;

    void ShowBounceSettings();
    void cbBncTlsChange();
    void btBncSaveClick();
    // One check at a time; `asked`: the user pressed "Check now".
    void StartBounceCheck(bool asked);
    bool CheckRunning() const;
    // Waits at most `ms` for a running check; true when none runs any more.
    bool WaitForCheck(int ms);

private:
    void CheckDone();
    QLabel *lblBncIntro, *lblBncStatus;
    QLineEdit *edBncHost, *edBncPort, *edBncUser, *edBncPass;
    QComboBox *cbBncTls;
    QCheckBox *chkBncAuto;
    QPushButton *btBncSave, *btBncCheck;
    QFutureWatcher<TInboundResult> *FWatcher;
};

} // namespace qvnt
