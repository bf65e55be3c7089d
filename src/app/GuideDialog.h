#pragma once
// "Getting started": the guide's dialog, a page per step with its status,
// and the step list with a tick for each step that is done (drawn the same
// on the Dashboard's card).
#include "app/Guide.h"
#include "ui/FormTexts.h"

#include <QDialog>
#include <QStyledItemDelegate>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace qvnt {

class TDashboardPage;

const TFormTextTable &GuideDialogTexts();

// Item data of a step list: Qt::UserRole true for a step (a box is drawn),
// Qt::UserRole + 1 true when the step is done (a tick in it).
inline constexpr int kStepIsStepRole = Qt::UserRole;
inline constexpr int kStepDoneRole = Qt::UserRole + 1;

// A 14 x 14 box 8 pixels in, the tick from (3,7) to (6,10) to (11,3), the
// caption 30 pixels in.
class TGuideStepDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    TGuideStepDelegate(int itemHeight, QObject *parent);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    int FHeight;
};

class TfmGuide final : public QDialog {
    Q_OBJECT
public:
    TfmGuide(TDashboardPage &dashboard, QWidget *parent);
    ~TfmGuide() override;

    void GoToPage(int page);
    int Page() const { return FPage; }
    // False (the page stays) when the sender details were changed and could
    // not be saved.
    bool LeavePage();
    bool SenderPageChanged() const;
    void RefreshGuideStatus();
    bool StepDone(TGuideStep step) const { return FDone[int(step)]; }

    void btGBackClick();
    void btGNextClick();
    void btGCloseClick();
    void lbGStepsClick(int row);
    void cbGLanguageChange(int index);
    void btGTestSendClick();
    void tmrGTestTimer();
    // The watch of the test send (tests shorten it).
    QTimer *TestTimer() const { return tmrGTest; }

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FillSteps();
    void LoadSenderPage();
    bool SaveSenderPage();
    TGuideSenderTexts SenderEdits() const;
    void Retranslate();

    TDashboardPage &FDashboard;
    int FPage = -1;
    bool FSenderLoaded = false;
    TGuideSenderTexts FLoaded;
    bool FLoadedOneClick = false;
    QString FTestTo;
    bool FDone[5] = {};

    QListWidget *lbGSteps;
    QStackedWidget *nbGuide;
    QComboBox *cbGLanguage;
    QLabel *stGAccStatus, *stGSndStatus, *stGDomStatus, *stGListStatus, *stGTestStatus;
    QLineEdit *edGFromName, *edGFromEmail, *edGCompany, *edGAddress, *edGTestTo;
    QCheckBox *chkGOneClick;
    QLabel *lblGOneClick, *lblGOneClickNeed;
    QPushButton *btGAccAdd, *btGDomCheck, *btGListImport, *btGTestSend;
    QPushButton *btGBack, *btGNext, *btGClose;
    QTimer *tmrGTest;
};

} // namespace qvnt
