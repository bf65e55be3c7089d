#pragma once
#include <atomic>
#include <memory>
// The Dashboard: where sending stands at a glance, what needs attention and
// where it is put right, the recent campaigns, and the Getting started card.
// The texts and rules are in app/DashboardModel.h and app/Guide.h.
#include "app/DashboardModel.h"
#include "app/Guide.h"
#include "ui/ShellPage.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QPointer>
#include <functional>

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTimer;
class QTreeView;

namespace qvnt {

class TfmGuide;

const TFormTextTable &DashboardPageTexts();

// Where the Dashboard and the guide send the user for things other pages
// and dialogs own, replaceable by tests. Each may be left null: the page
// then uses the window's own (the Campaigns page, the domain check dialog,
// the accounts section's Add, the AI credits section).
struct TDashboardRoutes {
    std::function<void(IShell &shell, int campaignId)> SelectCampaign;
    std::function<void(QWidget *parent)> ShowDomainCheck;
    std::function<void(IShell &shell)> AddAccount;
    // Asks the AI service for the credit balance in the background and
    // calls `done` on the window's thread when it is in.
    std::function<void(IShell &shell, std::function<void()> done)> RefreshCredits;
};
void SetDashboardRoutes(TDashboardRoutes routes);
const TDashboardRoutes &DashboardRoutes();

// Rows of plain texts for the Dashboard's two grids (at most a few dozen).
class TDashRowsModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    TDashRowsModel(int columns, QList<int> rightAligned, QObject *parent = nullptr);
    void SetRows(QList<QStringList> rows, QList<int> ids);
    void SetHeaders(QStringList headers);
    int RowId(int row) const { return row >= 0 && row < FIds.size() ? FIds[row] : 0; }
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    int FColumns;
    QList<int> FRight;
    QList<QStringList> FRows;
    QList<int> FIds;
    QStringList FHeaders;
};

class TDashboardPage final : public TShellPage {
    Q_OBJECT
public:
    explicit TDashboardPage(IShell &shell, QWidget *parent = nullptr);
    ~TDashboardPage() override;

    void Retranslate() override;
    void PageShown() override;
    void StartupTasks() override;
    void WindowClosing() override;

    // Recomputes the whole page.
    void RefreshDashboard();
    void RefreshGuideCard();
    // Opens the guide at a page (-1: the first step not done). The dialog
    // is window-modal and deletes itself; the Dashboard is refreshed when
    // it closes.
    TfmGuide *ShowGuide(int page);
    // The step tests, for the guide and the card.
    bool GuideStepDone(TGuideStep step);
    TGuideFacts GuideFacts();
    void GuideAddAccount();
    void GuideImportList();
    void GuideChooseLanguage(int index);
    void ShowDomainCheck();
    // The sender details as the Settings section saves them (false when
    // nothing was stored; the section has shown why).
    bool SaveSenderDetails(const QString &fromName, const QString &fromEmail, const QString &company,
                           const QString &address, const QString &unsubText, const QString &unsubUrl,
                           bool unsubService);

    // Commands and handlers.
    void lbDashAttentionDblClick(int row);
    void lvDashRecentDblClick(int row);
    // The campaign on the Campaigns page.
    void SelectCampaign(int campaignId);
    void lbDashGuideDblClick(int row);
    void btDashGuideOpenClick();
    void btDashGuideHideClick();
    void chkGuideCardClick(bool checked);

    const TDashboardView &View() const { return FView; }
    QDateTime RefreshedAt() const { return FDashRefreshedAt; }
    bool GuideCardShown() const;
    TfmGuide *OpenGuide() const;
    // The update the Updates section knows of (tests and screenshots may set it).
    void SetUpdateOffer(bool offer, const QString &version);

protected:
    void changeEvent(QEvent *event) override;

private:
    void ConnectNeighbours();
    void FollowTick();
    void AskCreditsOnce();
    void ApplyView();
    QCheckBox *GuideCardBox() const;

    TDashboardView FView;
    QDateTime FDashRefreshedAt;
    bool FDashCreditsAsked = false;
    bool FGuideTestDone = false;
    bool FDomainPending = false;
    bool FNeighboursConnected = false;
    bool FTalliesReading = false; // a worker reads the recent campaigns' logs
    std::shared_ptr<std::atomic<bool>> FStopReads = std::make_shared<std::atomic<bool>>(false);
    bool FUpdateOfferSet = false;
    bool FUpdateOffer = false;
    QString FUpdateVersion;
    QPointer<TfmGuide> FGuide;

    QLabel *lblTileDomain, *lblTileAccounts, *lblTileSuppressed, *lblTileCredits;
    QTreeView *lvDashAccounts;
    TDashRowsModel *FAccountsModel;
    QListWidget *lbDashAttention;
    QTreeView *lvDashRecent;
    TDashRowsModel *FRecentModel;
    QWidget *gbDashGuide;
    QListWidget *lbDashGuide;
    QPushButton *btDashGuideOpen, *btDashGuideHide;
    QTimer *tmrDashFollow;
};

} // namespace qvnt
