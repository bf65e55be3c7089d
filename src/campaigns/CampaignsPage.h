#pragma once
// The Campaigns page of the main window: the campaign grid with its
// toolbar and menu, the summary of the selected campaign with its two send
// buttons, and under them the delivery report panel with the live send
// monitor. The rules live in CampaignRules.h, SendCommand.h, SendMonitor.h,
// DeliveryReportTexts.h and PreSendCheck.h; this is the thin layer.
#include "campaigns/CampaignListModel.h"
#include "campaigns/ReportModels.h"
#include "campaigns/SendMonitor.h"
#include "ui/ShellPage.h"

#include <QHash>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>

class QLabel;
class QMenu;
class QPushButton;
class QSplitter;
class QTimer;
class QToolBar;
class QTreeView;
class QWidget;

namespace qvnt {

class TCampaignLogTally;
struct TSendCommandHooks;

const TFormTextTable &CampaignsPageTexts();

class TCampaignsPage final : public TShellPage {
    Q_OBJECT
public:
    explicit TCampaignsPage(IShell &shell, QWidget *parent = nullptr);
    ~TCampaignsPage() override;

    void Retranslate() override;
    void StartupTasks() override;
    void WindowClosing() override;
    QString HelpTopic() const override { return QStringLiteral("campaigns.html"); }

    void LoadCampaigns();
    const TCampaign *SelectedCampaign() const;
    // Shows the page and selects the campaign's row; nothing when none.
    void SelectCampaignByID(int campaignId);
    QString CampaignNameByID(int campaignId) const;

    // Commands.
    void NewCampaign();
    void EditCampaign();
    void DeleteSelectedCampaign();
    void CheckCampaign();
    void SendCampaign();
    void SendTest();
    void ExportRecipients();
    void ExportCampaigns();
    void TogglePause();
    void StopSend();

    void ShowDeliveryReport();
    void RefreshCampaignProgress();
    void MonitorSelectedCampaign();
    void StartSendMonitor(int campaignId, int jobId);
    // One second's reading of the monitor (the timer calls it; tests too).
    void MonitorTick();
    // One round of the follow timer.
    void FollowTick();

    const TMonitorView &MonitorView() const { return FMonitor.View(); }
    TCampaignListModel &Campaigns() { return FCampaigns; }
    // Tests change what the send commands reach (the sender start, the
    // domain wait, the check dialog) through this.
    void SetSendHooksAdjuster(std::function<void(TSendCommandHooks &)> adjust) { FAdjustHooks = std::move(adjust); }
    // Test jobs this page still waits for an answer of.
    int PendingTests() const { return int(FPendingTests.size()); }

Q_SIGNALS:
    void MonitorTicked();
    void TestAnswered(const QString &text, bool failed);
    // The delivery report of the selected campaign is on screen (it is read
    // on a worker: a big campaign's send log takes a while).
    void DeliveryReportShown();

private:
    void BuildGridAndSummary(QWidget *top);
    void BuildReportPanel(QWidget *panel);
    void SelectionChanged();
    void ShowCampaignSummary();
    void UpdateCommandStates();
    void ApplyMonitorView(const TMonitorView &view);
    void ShowLinkClicks(const QList<TLinkClicks> &rows);
    struct TDeliveryRead;
    void DeliveryReportArrived(quint64 generation, bool track, const std::shared_ptr<TDeliveryRead> &read);
    // The send-log tally of a campaign (shared in the process).
    std::shared_ptr<TCampaignLogTally> TallyOf(int campaignId);
    // The grid's figures from the send log, read on a worker.
    void RefreshCampaignStats();
    void FitCampaignColumns();
    void WatchTests();
    TSendCommandHooks MakeSendHooks();
    bool ChooseCsvFile(const QString &proposed, QString &file);

    TCampaignListModel FCampaigns;
    TSendLogModel FSendLog;
    TLinkClicksModel FLinks;
    TCachedSendProgress FProgressSource;
    TSendMonitor FMonitor;
    bool FProgressWasActive = false;
    bool FLoaded = false;
    bool FReloading = false; // the grid's transient selection changes of a reload are not the user's
    int FSelectedId = -1;
    bool FColumnsFitted = false;    // the campaign the monitor and panels last followed
    QList<int> FPendingTests;
    quint64 FReportGeneration = 0; // answers of an older request are dropped
    // One report read at a time; a request meanwhile reads again after it.
    bool FReportReading = false, FReportAgain = false;
    bool FStatsReading = false, FStatsAgain = false;
    qint64 FEstimatedAtMs = -1; // when a worker last estimated the limit finish
    qint64 FOthersVersion = -1; // the database as the report last saw the sender's writes
    // Set when the page goes: the workers stop between two chunks.
    std::shared_ptr<std::atomic<bool>> FStopReads = std::make_shared<std::atomic<bool>>(false);
    std::function<void(TSendCommandHooks &)> FAdjustHooks;

    QToolBar *tbCampaigns = nullptr;
    QMenu *pmCampaign = nullptr;
    QMenu *pmRptExport = nullptr;
    QTreeView *vstCampaign = nullptr;
    QSplitter *splReport = nullptr;
    QSplitter *splRptLinks = nullptr;
    QWidget *pnlRptLinks = nullptr;
    QTreeView *vstSendLog = nullptr;
    QTreeView *vstRptLinks = nullptr;
    QList<QLabel *> FSumValues;
    QLabel *lblSumSchedVal = nullptr;
    QPushButton *btSendTest = nullptr;
    QPushButton *btSendCampaign = nullptr;
    QPushButton *btRptExport = nullptr;
    QPushButton *btRptPause = nullptr;
    QPushButton *btRptStop = nullptr;
    QPushButton *btRptRefresh = nullptr;
    QLabel *lblRptTotal = nullptr, *lblRptSent = nullptr, *lblRptFailed = nullptr, *lblRptRate = nullptr,
           *lblRptLive = nullptr, *lblRptOpened = nullptr, *lblRptClicked = nullptr, *lblRptActivity = nullptr;
    QString FActivityText;
    QTimer *tmrSendMonitor = nullptr;
    QTimer *tmrFollow = nullptr;
    QTimer *tmrTests = nullptr;
};

} // namespace qvnt
