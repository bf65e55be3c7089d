#pragma once
// "Campaign details": a new campaign or a change to one (name, subject,
// preview text, message, active, tracking, schedule, lists and segments).
// OK checks and stores the campaign and raises the settings counter so the
// sender picks the schedule up. The rules live in CampaignForm.h.
#include "campaigns/CampaignForm.h"
#include "ui/FormTexts.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTimeEdit;
class QWidget;

namespace qvnt {

const TFormTextTable &CampaignDetailTexts();

class TfmCampaignDetail final : public QDialog {
public:
    explicit TfmCampaignDetail(QWidget *parent = nullptr);

    // True when closed with OK (the campaign is then stored).
    bool ExecNew();
    bool ExecEdit(int campaignId);
    // Without showing it (tests and screenshots): fills the form.
    void PrepareNew();
    bool PrepareEdit(int campaignId);

    TCampaignForm ReadForm() const;
    int CampaignID() const { return FCampaignID; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void ShowForm(const TCampaignForm &form);
    void FillTemplateChoices(const QString &file);
    void FillListChoices(const QStringList &ticked);
    void ScheduleChanged();
    void OkClicked();

    int FCampaignID = 0;
    bool FFilling = false;
    TCampaignSchedule FLoadedSchedule;
    QDateTime FLoadedLastDue;
    QStringList FListIDs;
    QStringList FTemplatePaths;
    QLineEdit *edName, *edSubject, *edPreheader;
    QPushButton *btSuggest;
    QComboBox *cbTemplate;
    QCheckBox *cbActive, *cbTrack;
    QRadioButton *rbSchedOff, *rbSchedOnce, *rbSchedRepeat, *rbAudNew, *rbAudAll;
    QDateEdit *dpOnceDate, *dpStart, *dpEnd;
    QTimeEdit *dtOnceTime, *dtRepeatTime;
    QLabel *lblOnceAt, *lblRepeatAt, *lblFrom, *lblAudience, *lblNextRun;
    QCheckBox *cbHasEnd;
    QWidget *pnlAudience;
    QListWidget *clbDOW, *clbContactLists;
    QPushButton *btOK, *btCancel;
};

} // namespace qvnt
