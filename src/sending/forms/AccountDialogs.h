#pragma once
// The account dialogs: SMTP account, sending limits, "Add sending account"
// (the kind of account) and the API account of SendGrid, Mailgun and
// Postmark. Each is thin over AccountFormRules: it copies a form record to
// its controls and back and asks the rules what to do.
#include "sending/forms/AccountFormRules.h"

#include <QDialog>

class QButtonGroup;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QCheckBox;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;

namespace qvnt {

// Registers the SMTP and API account editors with the provider registry, so
// a provider's EditAccount opens its dialog. Called once by the window.
void RegisterAccountEditors();
// The window the account dialogs open over: the active modal dialog or window.
QWidget *AccountDialogParent();

bool EditSmtpAccount(TSendingAccount &account, bool isNew, QWidget *parent = nullptr);
bool EditSendLimits(TSendingAccount &account, QWidget *parent = nullptr);
// The chosen provider code ("smtp", "sendgrid", ...); empty on Cancel.
QString AskAccountKind(QWidget *parent = nullptr);
bool EditApiAccount(TSendingAccount &account, bool isNew, TApiService service, QWidget *parent = nullptr);

class TfmSMTPSettings final : public QDialog {
    Q_OBJECT
public:
    explicit TfmSMTPSettings(QWidget *parent = nullptr);
    void Load(const TSendingAccount &account, bool isNew);
    void Save(TSendingAccount &account) const;
    const TSmtpForm &Form() const { return FForm; }
    void accept() override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void Pull();
    void Push();
    void Changed(void (*rule)(TSmtpForm &));
    bool FFilling = false;
    bool FIsNew = true;
    TSmtpForm FForm;
    QComboBox *cbService, *cbRegion;
    QLabel *lblRegion, *stServiceHint;
    QLineEdit *edAccountName, *edHost, *edPort, *edUserName, *edPassword;
    QButtonGroup *rgTlsMode;
    QCheckBox *chkEnabled;
};

class TfmSendLimits final : public QDialog {
    Q_OBJECT
public:
    explicit TfmSendLimits(QWidget *parent = nullptr);
    void Load(const TSendingAccount &account);
    TSendLimits Limits() const;
    const TLimitsForm &Form() const { return FForm; }
    void accept() override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void Pull();
    void Push();
    void UpdatePlan();
    void FillTexts();
    bool FLoading = false;
    TLimitsForm FForm;
    QString FAccountName, FHost;
    bool FSmtp = false;
    QLabel *lblHint, *lblWarmPlan;
    QComboBox *cbPreset;
    QLineEdit *edGap;
    QSpinBox *sePerHour, *sePerDay, *seWarmFirst, *seWarmGrowth;
    QCheckBox *chkWarmup;
    QDateEdit *dtpWarmStart;
};

class TfmAccountKind final : public QDialog {
    Q_OBJECT
public:
    explicit TfmAccountKind(QWidget *parent = nullptr);
    QString Chosen() const { return FChosen; }
    int Step() const;
    void ShowStep(int step);
    void Next();

protected:
    void changeEvent(QEvent *event) override;

private:
    QStringList FCodes;
    QString FChosen;
    QStackedWidget *FSteps;
    QRadioButton *rbSmtp, *rbApi;
    QListWidget *lbProviders;
    QPushButton *btBack, *btNext;
};

class TfmApiAccount final : public QDialog {
    Q_OBJECT
public:
    TfmApiAccount(TApiService service, QWidget *parent = nullptr);
    void Load(const TSendingAccount &account, bool isNew);
    void Save(TSendingAccount &account) const;
    TApiForm Form() const;
    void accept() override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void FillTexts();
    TApiService FService;
    bool FIsNew = true;
    QLabel *stHint, *lblDomain, *lblApiKey;
    QLineEdit *edAccountName, *edApiKey, *edDomain;
    QGroupBox *rgRegion;
    QRadioButton *rbUs, *rbEu;
    QCheckBox *chkEnabled;
};

} // namespace qvnt
