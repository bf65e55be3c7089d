/*
 * Runs the Campaigns page: the grid with its summary, the commands on a campaign, and the delivery
 * report with its live line. A load ends in SelectionChanged, which refreshes summary, monitor,
 * commands and report for the selected campaign. The send log is read on pool threads, and the
 * results come back to the GUI thread through queued calls, with flags that allow one read of each
 * kind at a time. Three timers drive the rest: one follows a running send, one looks for changes
 * made elsewhere, and one waits for test messages. Sending itself goes through RunSendCommand and
 * RunTestSend, which get their dialogs and checks from MakeSendHooks.
 */
#include "campaigns/CampaignsPage.h"

#include "campaigns/CampaignDialog.h"
#include "campaigns/CampaignRules.h"
#include "campaigns/DeliveryReportTexts.h"
#include "campaigns/PreSendCheck.h"
#include "campaigns/SendCommand.h"
#include "campaigns/SendTestDialog.h"
#include "content/MessageSize.h"
#include "content/RecipientWalk.h"
#include "content/forms/MessageCheckDialog.h"
#include "deliverability/DomainCheck.h"
#include "deliverability/forms/DomainDialogs.h"
#include "deliverability/ReportCsv.h"
#include "platform/Clock.h"
#include "platform/SenderLink.h"
#include "platform/SettingsStore.h"
#include "store/CampaignTally.h"
#include "store/ContactLists.h"
#include "store/DbTurn.h"
#include "store/Segments.h"
#include "store/Datamod.h"
#include "store/Lang.h"
#include "store/Log.h"
#include "store/SendJobs.h"
#include "store/SendingAccounts.h"
#include "store/Settings.h"
#include "ui/Guarded.h"
#include "ui/Prompter.h"
#include "ui/WindowSize.h"
#include "ui/WorkWait.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QThreadPool>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <span>

namespace qvnt {

namespace {

// Keys with a control's name in the middle match the object names set in this class, so the action
// named btCampNew goes with "TfmMain.btCampNew.Caption". Renaming one side means renaming the
// other. btRptPause has a hint but no caption here, because ApplyMonitorView switches its text
// between SPause and SResume.
constexpr TFormText kTexts[] = {
    {"TfmMain.btCampNew.Caption", "New campaign..."},
    {"TfmMain.btCampNew.Hint", "Create a campaign"},
    {"TfmMain.btCampEdit.Caption", "Edit campaign..."},
    {"TfmMain.btCampEdit.Hint", "Change the selected campaign: its message, lists and schedule"},
    {"TfmMain.btCampDelete.Caption", "Delete campaign"},
    {"TfmMain.btCampDelete.Hint", "Delete the selected campaign"},
    {"TfmMain.btCampCheck.Caption", "Check before sending..."},
    {"TfmMain.btCampCheck.Hint", "What is worth fixing before the selected campaign goes out"},
    {"TfmMain.Newemailcampaign1.Caption", "New email campaign"},
    {"TfmMain.Editcampaign1.Caption", "Edit campaign..."},
    {"TfmMain.Deletecampaign1.Caption", "Delete campaign"},
    {"TfmMain.lblSumName.Caption", "Name:"},
    {"TfmMain.lblSumSubj.Caption", "Subject:"},
    {"TfmMain.lblSumTpl.Caption", "Template:"},
    {"TfmMain.lblSumStart.Caption", "Start:"},
    {"TfmMain.lblSumEnd.Caption", "End:"},
    {"TfmMain.lblSumSched.Caption", "Schedule:"},
    {"TfmMain.lblSumLists.Caption", "Lists:"},
    {"TfmMain.lblSumStatus.Caption", "Status:"},
    {"TfmMain.lblSumSent.Caption", "Sent:"},
    {"TfmMain.btSendTest.Caption", "Send Test..."},
    {"TfmMain.btSendTest.Hint", "Send this campaign's message to one address, as it would go out"},
    {"TfmMain.btSendCampaign.Caption", "Send Campaign"},
    {"TfmMain.btSendCampaign.Hint", "Send the campaign to its lists now"},
    {"TfmMain.lblReportTitle.Caption", "Delivery report"},
    {"TfmMain.btRptExport.Caption", "Export..."},
    {"TfmMain.btRptExport.Hint", "Save the report as a CSV file for Excel"},
    {"TfmMain.btRptPause.Hint", "Hold the send between messages"},
    {"TfmMain.btRptStop.Caption", "Stop"},
    {"TfmMain.btRptStop.Hint", "Stop the send; the rest are recorded as not sent"},
    {"TfmMain.btRptRefresh.Caption", "Refresh"},
    {"TfmMain.lblRptRate.Hint", "Accepted by your mail server, less the messages that bounced afterwards. No sender "
                                "can know a message reached the inbox."},
    {"TfmMain.lblRptOpened.Hint", "People whose mail program showed the message's pictures. An estimate: some "
                                  "programs fetch every picture on arrival, many show none until asked. Anyone who "
                                  "clicked a link is counted too."},
    {"TfmMain.lblRptClicked.Hint", "People who clicked at least one link in the message"},
    {"TfmMain.miRptExportRecipients.Caption", "This campaign, a row per recipient..."},
    {"TfmMain.miRptExportCampaigns.Caption", "All campaigns, a row each..."},
    {"TfmMain.SPause", "Pause"},
    {"TfmMain.SResume", "Resume"},
    {"TfmMain.SDeleteCampaign", "Delete campaign \"%1\"?"},
    {"TfmMain.SStopAsk", "Stop sending \"%1\"?"},
    {"TfmMain.SStopAskWhy", "Messages already sent are not affected; the rest are recorded as not sent. Stopping "
                            "cannot be undone. Sending the campaign again offers to send only to the people it has "
                            "not reached."},
    {"TfmMain.SReportExportTitle", "Export the report"},
    {"TfmMain.SReportCsvFilter", "CSV files (*.csv);;All files (*)"},
    {"TfmMain.SRecipientsFile", "%1 - recipients.csv"},
    {"TfmMain.SCampaignsFile", "Campaigns %1.csv"},
    {"TfmMain.SSavedRows", "Saved %1 (%2 rows)."},
    {"TfmMain.SReportNotSaved", "The report could not be saved: %1"},
    {"TfmMain.SCheckIntro", "What is worth fixing before \"%1\" goes out:"},
    {"TfmMain.SBeforeSendIntro", "Before \"%1\" goes out, these are worth a look:"},
    {"TfmMain.SCountingRecipients", "Counting who \"%1\" goes to..."},
    {"TfmMain.SWaitSaving", "Saving %1..."},
    {"TfmMain.SNoLists", "none"},
    {"TfmMain.SSumNone", "-"},
};
constexpr TFormTextTable kTable{"TfmMain", kTexts};

QString T(const char *key) { return kTable.Text(key); }

// Returns the object it names, so creating and naming fit in one expression. The names are more
// than labels: UpdateCommandStates finds the actions by them.
template <class W>
W *Named(W *w, const char *name) {
    w->setObjectName(QLatin1String(name));
    return w;
}

constexpr int kReportLinksWidth = 300;
constexpr int kTotalsGap = 28;

} // namespace

const TFormTextTable &CampaignsPageTexts() { return kTable; }

// Builds the widgets, then the timers, then restores the links panel's width. Nothing is loaded
// yet: the grid stays empty and the follow timer stopped until StartupTasks.
TCampaignsPage::TCampaignsPage(IShell &shell, QWidget *parent)
    : TShellPage(shell, &kTable, parent), FMonitor(FProgressSource, Clock()) {
    setObjectName(QStringLiteral("TabSheet2"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);

    tbCampaigns = Named(new QToolBar(this), "tbCampaigns");
    tbCampaigns->setToolButtonStyle(Qt::ToolButtonTextOnly);
    pmCampaign = Named(new QMenu(this), "pmCampaign");
    // Makes an action owned by the page, named for its texts and for findChild, whose handler runs
    // inside guard like the other handlers of the page.
    const auto action = [this](const char *name, auto fn) {
        auto *a = Named(new QAction(this), name);
        connect(a, &QAction::triggered, this, guard(this, fn));
        return a;
    };
    tbCampaigns->addAction(action("btCampNew", [this] { NewCampaign(); }));
    tbCampaigns->addAction(action("btCampEdit", [this] { EditCampaign(); }));
    tbCampaigns->addAction(action("btCampDelete", [this] { DeleteSelectedCampaign(); }));
    tbCampaigns->addSeparator();
    tbCampaigns->addAction(action("btCampCheck", [this] { CheckCampaign(); }));
    // The menu has its own actions rather than sharing the toolbar's, since their captions differ.
    // Whatever enables or disables one of a pair must do the same to the other, as
    // UpdateCommandStates does.
    pmCampaign->addAction(action("Newemailcampaign1", [this] { NewCampaign(); }));
    pmCampaign->addAction(action("Editcampaign1", [this] { EditCampaign(); }));
    pmCampaign->addAction(action("Deletecampaign1", [this] { DeleteSelectedCampaign(); }));
    layout->addWidget(tbCampaigns);

    splReport = Named(new QSplitter(Qt::Vertical, this), "splReport");
    auto *top = new QWidget(splReport);
    BuildGridAndSummary(top);
    auto *pnlReport = Named(new QWidget(splReport), "pnlReport");
    BuildReportPanel(pnlReport);
    splReport->addWidget(top);
    splReport->addWidget(pnlReport);
    splReport->setStretchFactor(0, 1);
    splReport->setStretchFactor(1, 1);
    splReport->setSizes({330, 330});
    RememberSplitter(splReport, QStringLiteral("CampaignsSplit"));
    layout->addWidget(splReport, 1);

    // Ticks once a second, but only while a send is watched: StartSendMonitor starts it and
    // MonitorTick stops it at the end.
    tmrSendMonitor = Named(new QTimer(this), "tmrSendMonitor");
    tmrSendMonitor->setInterval(1000);
    connect(tmrSendMonitor, &QTimer::timeout, this, guard(this, [this] { MonitorTick(); }));
    tmrFollow = Named(new QTimer(this), "tmrFollow");
    tmrFollow->setInterval(3000);
    connect(tmrFollow, &QTimer::timeout, this, [this] {
        // A database busy for a moment must not raise a box every 3 s.
        try {
            FollowTick();
        } catch (...) {
        }
    });
    // Runs while test messages are waiting for their outcome; SendTest starts it and WatchTests
    // stops it when the list is empty.
    tmrTests = new QTimer(this);
    tmrTests->setInterval(500);
    connect(tmrTests, &QTimer::timeout, this, guard(this, [this] { WatchTests(); }));

    const TSettingsStore store;
    const int stored = int(store.GetInt(QStringLiteral("ReportLinksWidth"), 0));
    // Has() tells a width that was never stored from a stored 0, which GetInt alone would return
    // alike.
    const int links = ReportLinksWidthOr(stored, store.Has(QStringLiteral("ReportLinksWidth")), kReportLinksWidth);
    splRptLinks->setSizes({900, links});
    connect(splRptLinks, &QSplitter::splitterMoved, this, guard(this, [this] {
                // The links panel is hidden for campaigns without clicks. Its width then is not
                // one the user chose, so it is not stored.
                if (pnlRptLinks->isVisible()) TSettingsStore().PutInt(QStringLiteral("ReportLinksWidth"), pnlRptLinks->width());
            }));
    // Comes last because it writes to the labels, models and buttons created above.
    Retranslate();
}

// Asks reads still running to stop. The workers hold their own copy of the flag's pointer and
// check a QPointer on the GUI thread, so they never need the page itself while they read.
TCampaignsPage::~TCampaignsPage() { FStopReads->store(true); }

// Fills the upper half: the grid on the left and, beside it, the summary with the two send
// buttons.
void TCampaignsPage::BuildGridAndSummary(QWidget *top) {
    auto *h = new QHBoxLayout(top);
    h->setContentsMargins(0, 0, 0, 0);
    vstCampaign = Named(new QTreeView(top), "vstCampaign");
    vstCampaign->setModel(&FCampaigns);
    vstCampaign->setRootIsDecorated(false);
    vstCampaign->setUniformRowHeights(true);
    vstCampaign->setAllColumnsShowFocus(true);
    vstCampaign->setSelectionBehavior(QAbstractItemView::SelectRows);
    vstCampaign->setSelectionMode(QAbstractItemView::SingleSelection);
    vstCampaign->setContextMenuPolicy(Qt::CustomContextMenu);
    vstCampaign->header()->setSectionsMovable(true);
    vstCampaign->header()->setStretchLastSection(false);
    // The command states are worked out again before the menu opens, because a send may have
    // started or ended since the row was selected.
    connect(vstCampaign, &QWidget::customContextMenuRequested, this, guard(this, [this](const QPoint &pos) {
                UpdateCommandStates();
                pmCampaign->popup(vstCampaign->viewport()->mapToGlobal(pos));
            }));
    connect(vstCampaign, &QTreeView::doubleClicked, this, guard(this, [this] { EditCampaign(); }));
    // setModel creates the selection model, so this connection has to come after it. Giving the
    // view another model would lose the connection.
    connect(vstCampaign->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            guard(this, [this] { SelectionChanged(); }));
    h->addWidget(vstCampaign, 1);

    auto *summary = Named(new QWidget(top), "pnlCampaignSummary");
    summary->setMinimumWidth(240);
    summary->setMaximumWidth(340);
    auto *sv = new QVBoxLayout(summary);
    sv->setContentsMargins(6, 0, 0, 0);
    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft);
    // The order of the pairs fixes the positions in FSumValues that ShowCampaignSummary writes to:
    // 0 is the name, 5 the schedule, 8 the sent count. A row put in between shifts all that
    // follow.
    const char *names[][2] = {{"lblSumName", "lblSumNameVal"},   {"lblSumSubj", "lblSumSubjVal"},
                              {"lblSumTpl", "lblSumTplVal"},     {"lblSumStart", "lblSumStartVal"},
                              {"lblSumEnd", "lblSumEndVal"},     {"lblSumSched", "lblSumSchedVal"},
                              {"lblSumLists", "lblSumListsVal"}, {"lblSumStatus", "lblSumStatusVal"},
                              {"lblSumSent", "lblSumSentVal"}};
    for (const auto &n : names) {
        auto *caption = Named(new QLabel(summary), n[0]);
        auto *value = Named(new QLabel(summary), n[1]);
        value->setWordWrap(true);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(caption, value);
        FSumValues << value;
    }
    // The schedule label gets a name of its own because it also carries the long explanation as a
    // tooltip.
    lblSumSchedVal = FSumValues[5];
    sv->addLayout(form);
    sv->addStretch(1);
    btSendTest = Named(new QPushButton(summary), "btSendTest");
    btSendCampaign = Named(new QPushButton(summary), "btSendCampaign");
    QFont bold = btSendCampaign->font();
    bold.setBold(true);
    btSendCampaign->setFont(bold);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btSendTest);
    buttons->addWidget(btSendCampaign);
    sv->addLayout(buttons);
    connect(btSendTest, &QPushButton::clicked, this, guard(this, [this] { SendTest(); }));
    connect(btSendCampaign, &QPushButton::clicked, this, guard(this, [this] { SendCampaign(); }));
    h->addWidget(summary);
}

// Fills the lower half: title and buttons, the totals, the live line of a send, opens and clicks,
// the monitor's activity line, and below them the send log beside the links.
void TCampaignsPage::BuildReportPanel(QWidget *panel) {
    auto *v = new QVBoxLayout(panel);
    v->setContentsMargins(0, 4, 0, 0);
    auto *head = new QHBoxLayout;
    auto *title = Named(new QLabel(panel), "lblReportTitle");
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    head->addWidget(title);
    head->addStretch(1);
    btRptExport = Named(new QPushButton(panel), "btRptExport");
    btRptPause = Named(new QPushButton(panel), "btRptPause");
    btRptStop = Named(new QPushButton(panel), "btRptStop");
    btRptRefresh = Named(new QPushButton(panel), "btRptRefresh");
    for (QPushButton *b : {btRptExport, btRptPause, btRptStop, btRptRefresh}) head->addWidget(b);
    v->addLayout(head);
    pmRptExport = Named(new QMenu(this), "pmRptExport");
    // Created without a text; the caption comes from the text table through the object name.
    auto *recipients = Named(pmRptExport->addAction(QString()), "miRptExportRecipients");
    auto *all = Named(pmRptExport->addAction(QString()), "miRptExportCampaigns");
    connect(recipients, &QAction::triggered, this, guard(this, [this] { ExportRecipients(); }));
    connect(all, &QAction::triggered, this, guard(this, [this] { ExportCampaigns(); }));
    connect(btRptExport, &QPushButton::clicked, this, guard(this, [this, recipients] {
                // The export of recipients needs a selected campaign, the one of all campaigns
                // does not. The state is set as the menu opens, so no other place has to keep it
                // up to date.
                recipients->setEnabled(SelectedCampaign() != nullptr);
                pmRptExport->popup(btRptExport->mapToGlobal(QPoint(0, btRptExport->height())));
            }));
    connect(btRptPause, &QPushButton::clicked, this, guard(this, [this] { TogglePause(); }));
    connect(btRptStop, &QPushButton::clicked, this, guard(this, [this] { StopSend(); }));
    connect(btRptRefresh, &QPushButton::clicked, this, guard(this, [this] { ShowDeliveryReport(); }));

    auto *row1 = new QHBoxLayout;
    row1->setSpacing(kTotalsGap);
    lblRptTotal = Named(new QLabel(panel), "lblRptTotal");
    lblRptSent = Named(new QLabel(panel), "lblRptSent");
    lblRptFailed = Named(new QLabel(panel), "lblRptFailed");
    lblRptRate = Named(new QLabel(panel), "lblRptRate");
    lblRptLive = Named(new QLabel(panel), "lblRptLive");
    lblRptLive->setFont(bold);
    // The live line of a send stands on a line of its own: beside the
    // totals it needed some 1,500 pixels.
    for (QLabel *l : {lblRptTotal, lblRptSent, lblRptFailed, lblRptRate}) row1->addWidget(l);
    row1->addStretch(1);
    auto *row2 = new QHBoxLayout;
    row2->setSpacing(kTotalsGap);
    lblRptOpened = Named(new QLabel(panel), "lblRptOpened");
    lblRptClicked = Named(new QLabel(panel), "lblRptClicked");
    row2->addWidget(lblRptOpened);
    row2->addWidget(lblRptClicked);
    row2->addStretch(1);
    lblRptActivity = Named(new QLabel(panel), "lblRptActivity");
    // A minimum of one pixel lets the window become narrower than the activity text, which would
    // otherwise hold it open.
    lblRptActivity->setMinimumWidth(1);
    lblRptActivity->setWordWrap(true);
    lblRptLive->setWordWrap(true);
    v->addLayout(row1);
    v->addWidget(lblRptLive);
    v->addLayout(row2);
    v->addWidget(lblRptActivity);

    splRptLinks = Named(new QSplitter(Qt::Horizontal, panel), "splRptLinks");
    vstSendLog = Named(new QTreeView(splRptLinks), "vstSendLog");
    vstSendLog->setModel(&FSendLog);
    vstSendLog->setRootIsDecorated(false);
    vstSendLog->setUniformRowHeights(true);
    vstSendLog->setSelectionBehavior(QAbstractItemView::SelectRows);
    vstSendLog->setAllColumnsShowFocus(true);
    QHeaderView *lh = vstSendLog->header();
    lh->setStretchLastSection(false);
    lh->setSectionResizeMode(TSendLogModel::slDetail, QHeaderView::Stretch);
    // Moves the account column to the place of the detail column on screen only. The logical
    // numbers stay as they are, so the model and the widths in FitCampaignColumns still go by the
    // old order.
    lh->moveSection(lh->visualIndex(TSendLogModel::slAccount), lh->visualIndex(TSendLogModel::slDetail));
    pnlRptLinks = Named(new QWidget(splRptLinks), "pnlRptLinks");
    pnlRptLinks->setMinimumWidth(160);
    auto *lv = new QVBoxLayout(pnlRptLinks);
    lv->setContentsMargins(0, 0, 0, 0);
    vstRptLinks = Named(new QTreeView(pnlRptLinks), "vstRptLinks");
    vstRptLinks->setModel(&FLinks);
    vstRptLinks->setRootIsDecorated(false);
    vstRptLinks->setSelectionBehavior(QAbstractItemView::SelectRows);
    vstRptLinks->header()->setStretchLastSection(false);
    vstRptLinks->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    lv->addWidget(vstRptLinks);
    splRptLinks->addWidget(vstSendLog);
    splRptLinks->addWidget(pnlRptLinks);
    splRptLinks->setStretchFactor(0, 1);
    splRptLinks->setStretchFactor(1, 0);
    splRptLinks->setChildrenCollapsible(false);
    // Stays hidden until ShowLinkClicks gets at least one row.
    pnlRptLinks->hide();
    v->addWidget(splRptLinks, 1);
}

// The designed widths, widened where a header (German, say) or a shown
// cell ("Once, 15 Jan 09:00", "not tracked") would be cut; only the rows
// in view are measured, so a long list costs nothing here. After the first
// fit a column only grows: switching back to English keeps the room.
static void FitColumns(QTreeView *view, std::span<const int> designed, bool measureCells, bool first) {
    QHeaderView *h = view->header();
    const QFontMetrics fm(h->font());
    for (int i = 0; i < int(designed.size()); ++i) {
        const QString title = view->model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
        // A stretching column gets what the others leave, which at the
        // window's opening size may be less than its title ("Dettaglio"):
        // then the grid scrolls instead.
        if (h->sectionResizeMode(i) == QHeaderView::Stretch)
            h->setMinimumSectionSize(std::max(h->minimumSectionSize(), fm.horizontalAdvance(title) + 28));
        // Only columns the user can drag get a width of their own from here on; a stretching one
        // has had its minimum raised above and is left to the header.
        if (h->sectionResizeMode(i) != QHeaderView::Interactive) continue;
        // The 28 pixels leave room around the title. A column designed for 70 with a title 60 wide
        // becomes 88.
        int w = std::max(designed[i], fm.horizontalAdvance(title) + 28);
        if (measureCells && i > 0 && view->model()->rowCount() > 0)
            w = std::max(w, std::min(static_cast<QAbstractItemView *>(view)->sizeHintForColumn(i), 260));
        // The first fit sets each width, even a smaller one than before. Later fits change a
        // column only if it is too narrow, so a column the user has widened stays wide.
        if (first || h->sectionSize(i) < w) h->resizeSection(i, w);
    }
}

// The widths go by logical column, and 0 stands where the header stretches the column. Only the
// campaigns grid is measured by its cells too. The flag is shared by the three views and therefore
// set after the last of them.
void TCampaignsPage::FitCampaignColumns() {
    static constexpr int kCampaignWidths[] = {280, 116, 173, 110, 110, 70, 70, 70, 90};
    static constexpr int kLogWidths[] = {150, 210, 100, 0, 140};
    static constexpr int kLinkWidths[] = {0, 55, 55};
    FitColumns(vstCampaign, kCampaignWidths, true, !FColumnsFitted);
    FitColumns(vstSendLog, kLogWidths, false, !FColumnsFitted);
    FitColumns(vstRptLinks, kLinkWidths, false, !FColumnsFitted);
    FColumnsFitted = true;
}

// The base class is called first; what follows are the texts it cannot take from the table:
// headers, figures, and the lines that depend on the monitor's state.
void TCampaignsPage::Retranslate() {
    TShellPage::Retranslate();
    // The models build their headers on request, so it is enough to tell the views to ask again.
    FCampaigns.headerDataChanged(Qt::Horizontal, 0, ccColumnCount - 1);
    FSendLog.headerDataChanged(Qt::Horizontal, 0, TSendLogModel::slColumnCount - 1);
    FLinks.headerDataChanged(Qt::Horizontal, 0, 2);
    if (FLoaded) {
        ShowCampaignSummary();
        ShowDeliveryReport();
    } else {
        // Before the first load no campaign is selected, and this writes the empty report in the
        // new language.
        ShowDeliveryReport();
    }
    FMonitor.Retranslate();
    TMonitorView view = FMonitor.View();
    // The view goes through Buttons before ApplyMonitorView, which reads the button fields from
    // it. The same three steps are repeated wherever the state is shown outside a tick.
    FMonitor.Buttons(view);
    ApplyMonitorView(view);
    FitCampaignColumns();
}

// The follow timer starts after the first load, so its first tick already finds the list in place.
void TCampaignsPage::StartupTasks() {
    LoadCampaigns();
    tmrFollow->start();
}

void TCampaignsPage::WindowClosing() {
    // Nothing in this class clears the flag again: once the window closes, the reads stop early
    // and their answers are dropped on arrival.
    FStopReads->store(true);
    tmrFollow->stop();
    tmrSendMonitor->stop();
    tmrTests->stop();
}

// The pointer leads into the model's list and becomes invalid with the next LoadCampaigns. Copy
// the id first if it is needed after a reload or a dialog.
const TCampaign *TCampaignsPage::SelectedCampaign() const {
    const QModelIndex i = vstCampaign->currentIndex();
    return i.isValid() ? FCampaigns.CampaignAt(i.row()) : nullptr;
}

QString TCampaignsPage::CampaignNameByID(int campaignId) const {
    const int row = FCampaigns.RowOfCampaign(campaignId);
    const TCampaign *c = row >= 0 ? FCampaigns.CampaignAt(row) : nullptr;
    return c ? c->CampaignName : QString();
}

// Reads the list again while keeping the selection: remembers the selected id, replaces the rows,
// finds the row for that id and then refreshes everything that depends on the selection in one go.
void TCampaignsPage::LoadCampaigns() {
    const TCampaign *sel = SelectedCampaign();
    const int previous = sel ? sel->CampaignID : 0;
    // The model reset drops the current row and setCurrentIndex sets it again. Without this flag
    // each of these steps could run SelectionChanged, with a monitor stop and a report read for a
    // selection that is about to change.
    FReloading = true;
    {
        // The campaigns at once; their figures from the send log follow
        // from a worker (a big log takes a while), meanwhile the last ones.
        TCampaign_List campaigns;
        GetCampaigns(campaigns);
        // Hands the present figures back in, so the statistics columns do not go blank until the
        // worker has the new ones.
        FCampaigns.SetCampaigns(std::move(campaigns), FCampaigns.Stats());
    }
    FLoaded = true;
    const int row = FCampaigns.RowToKeep(previous);
    if (row < 0) {
        vstCampaign->setCurrentIndex({});
    } else {
        const QModelIndex index = FCampaigns.index(row, 0);
        vstCampaign->setCurrentIndex(index);
        vstCampaign->scrollTo(index);
    }
    // Must be cleared before SelectionChanged below, which returns at once while it is set.
    FReloading = false;
    FitCampaignColumns();
    SelectionChanged();
    RefreshCampaignStats();
}

// The statistics and the report get their tallies through the same call, so they work from one
// source of counts for a campaign.
std::shared_ptr<TCampaignLogTally> TCampaignsPage::TallyOf(int campaignId) { return SharedCampaignTally(campaignId); }

// Reads the send figures of every listed campaign on a worker. A call during a read only sets
// FStatsAgain; however many arrive, they lead to one more read after it.
void TCampaignsPage::RefreshCampaignStats() {
    if (FStatsReading) {
        FStatsAgain = true;
        return;
    }
    QList<std::shared_ptr<TCampaignLogTally>> tallies;
    // The tallies are collected here because the model belongs to the GUI thread; the worker gets
    // its own copy of the list and touches neither model nor widgets.
    for (int row = 0; row < FCampaigns.rowCount(); ++row)
        if (const TCampaign *c = FCampaigns.CampaignAt(row)) tallies << TallyOf(c->CampaignID);
    FStatsReading = true;
    // Goes null when the page is destroyed. The worker only passes it on; it is tested on the GUI
    // thread, where the page is also deleted.
    QPointer<TCampaignsPage> self(this);
    QThreadPool::globalInstance()->start([self, tallies, stop = FStopReads] {
        auto stats = std::make_shared<QHash<int, TCampaignListStats>>();
        QString error;
        try {
            const auto stopped = [stop] { return stop->load(); };
            for (const auto &t : tallies) {
                // A stopped read ends the loop with the campaigns done so far, and the query for
                // opens and clicks is skipped as well.
                if (!t->ReadNew(stopped)) break;
                (*stats)[t->CampaignID()] = t->ListStats();
            }
            if (!stop->load()) GetCampaignOpensClicksAll(*stats);
        } catch (...) {
            error = CurrentExceptionText();
        }
        // Posted to the application object rather than the page, because the page may be gone
        // before the worker is done.
        QMetaObject::invokeMethod(
            qApp, [self, stats, error] {
                if (!self) return;
                guarded(self, [&] {
                    // Cleared before any return and before the error check; left set, it would
                    // turn every later refresh into a mere note in FStatsAgain.
                    self->FStatsReading = false;
                    if (self->Shell().Closing()) return;
                    // A database busy for a moment leaves the last figures.
                    if (!error.isEmpty()) Log(error);
                    else self->FCampaigns.SetStats(std::move(*stats));
                    if (self->FStatsAgain) {
                        self->FStatsAgain = false;
                        self->RefreshCampaignStats();
                    }
                });
            },
            Qt::QueuedConnection);
    });
}

// Brings the page to the front even if the campaign is not in the list; in that case the selection
// stays as it was. After a new campaign the list must be reloaded first, or its row is not found.
void TCampaignsPage::SelectCampaignByID(int campaignId) {
    Shell().ShowPage(TPageId::Campaigns);
    const int row = FCampaigns.RowOfCampaign(campaignId);
    if (row < 0) return;
    const QModelIndex index = FCampaigns.index(row, 0);
    vstCampaign->setCurrentIndex(index);
    vstCampaign->scrollTo(index);
    vstCampaign->setFocus();
}

// Runs for a click on another row and at the end of each load, also when the same campaign stays
// selected. Parts that should not restart on a mere reload need a check like the one on
// FSelectedId.
void TCampaignsPage::SelectionChanged() {
    if (FReloading) return;
    ShowCampaignSummary();
    // The domain is checked for a user looking at the page, not for every
    // reload behind it.
    if (isVisible()) StartDomainCheckIfNeeded(false);
    const TCampaign *c = SelectedCampaign();
    const int id = c ? c->CampaignID : 0;
    // A reload that keeps the campaign keeps its watch and its last lines.
    if (id != FSelectedId) {
        // Set before the monitor is touched, so that a repeated call for the same campaign leaves
        // the watch alone.
        FSelectedId = id;
        MonitorSelectedCampaign();
    }
    UpdateCommandStates();
    // Last: its worker holds the database while it reads, and this
    // handler's own reads should not wait behind it.
    ShowDeliveryReport();
}

// Reads the job state from the store on each call, so it has to be called again after anything
// that starts or ends a send. An action whose name is not found is passed over silently.
void TCampaignsPage::UpdateCommandStates() {
    const TCampaign *c = SelectedCampaign();
    TSendJob job;
    const bool active = c && GetActiveCampaignJob(c->CampaignID, job);
    const TCampaignActions a = CampaignActionsFor(c, active);
    for (const char *name : {"btCampEdit", "Editcampaign1"})
        if (auto *act = findChild<QAction *>(QLatin1String(name))) act->setEnabled(a.Edit);
    for (const char *name : {"btCampDelete", "Deletecampaign1"})
        if (auto *act = findChild<QAction *>(QLatin1String(name))) act->setEnabled(a.Delete);
    if (auto *act = findChild<QAction *>(QStringLiteral("btCampCheck"))) act->setEnabled(a.Check);
    btSendCampaign->setEnabled(a.Send);
    btSendTest->setEnabled(a.SendTest);
}

void TCampaignsPage::ShowCampaignSummary() {
    const TCampaign *c = SelectedCampaign();
    const QString none = T("TfmMain.SSumNone");
    if (!c) {
        // The labels are cleared one by one, but only the schedule has a tooltip, which would
        // otherwise still describe the campaign selected before.
        for (QLabel *l : FSumValues) l->setText(none);
        lblSumSchedVal->setToolTip(QString());
        return;
    }
    QStringList lists;
    for (const QString &ref : c->ContactListIDs) {
        TContactList l;
        // A list that can no longer be read is left out of the names. Segments are not looked up
        // here but counted below, so two lists and one segment read "News, Clients, 1 segment".
        if (!IsSegmentRef(ref) && GetContactList(ref, l)) lists << l.ListName;
    }
    const int segments = int(std::count_if(c->ContactListIDs.begin(), c->ContactListIDs.end(), IsSegmentRef));
    if (segments > 0)
        lists << (segments == 1 ? Tr("TfmMain.SOneSegment", "1 segment")
                                : Tr("TfmMain.SSegments", "%1 segments").arg(segments));
    const auto orNone = [&](const QString &s) { return s.isEmpty() ? none : s; };
    FSumValues[0]->setText(orNone(c->CampaignName));
    FSumValues[1]->setText(orNone(c->HTMLEmail.EmailSubject));
    FSumValues[2]->setText(orNone(QFileInfo(c->HTMLEmail.EmailFileName).completeBaseName()));
    FSumValues[3]->setText(c->CampaignStartDate.isValid() ? ScheduleDateText(c->CampaignStartDate) : none);
    FSumValues[4]->setText(c->CampaignEndDate.isValid() ? ScheduleDateText(c->CampaignEndDate) : none);
    lblSumSchedVal->setText(ScheduleCellText(*c));
    lblSumSchedVal->setToolTip(ScheduleExplanation(*c, ClockNowLocal()));
    FSumValues[6]->setText(lists.isEmpty() ? T("TfmMain.SNoLists") : lists.join(QStringLiteral(", ")));
    FSumValues[7]->setText(CampaignStatusCaption(c->CampaignStatus));
    // Without a total only the sent count is shown, so the line never reads "0 / 0".
    FSumValues[8]->setText(c->TotalCount > 0 ? QStringLiteral("%1 / %2").arg(c->SentCount).arg(c->TotalCount)
                                             : QString::number(c->SentCount));
}

// Carries one report read from the worker to the GUI thread. The worker fills it completely before
// the queued call hands it over, so the two threads do not use it at the same time and it needs no
// lock.
struct TCampaignsPage::TDeliveryRead {
    int CampaignID = 0;
    TSendLogEntryList Rows;
    TCampaignCounts Counts;
    TCampaignListStats Stats; // the campaign's row in the grid
    QList<TLinkClicks> Links;
    QString SentThrough;
    bool Estimated = false;
    QDateTime LimitFinish;
    QString Error;
};

// Starts a read of the selected campaign's report; the labels change later, in
// DeliveryReportArrived. Without a selection the empty report is written at once.
void TCampaignsPage::ShowDeliveryReport() {
    const TCampaign *c = SelectedCampaign();
    if (!c) {
        // Raising the number without starting a read makes an answer still on its way out of date,
        // so it cannot fill the report that is emptied here.
        ++FReportGeneration;
        FSendLog.SetRows({});
        const TDeliveryTotals t = DeliveryTotalsText(nullptr);
        lblRptTotal->setText(t.Total);
        lblRptSent->setText(t.Sent);
        lblRptFailed->setText(t.Failed);
        lblRptRate->setText(t.Rate);
        lblRptOpened->setText(Tr("TfmMain.SRptOpenedNone", "Opened: -"));
        lblRptClicked->setText(Tr("TfmMain.SRptClickedNone", "Clicked: -"));
        lblRptClicked->show();
        ShowLinkClicks({});
        return;
    }
    // The send log grows with the campaign's lists and with a live send: it
    // is read on a worker, only the rows the campaign's tally has not seen
    // yet, and shown when it arrives. One read at a time: a request while
    // one runs reads again once it is back, and an answer for a campaign
    // no longer selected is dropped.
    const quint64 generation = ++FReportGeneration;
    // Suppose request 5 is being read and two more come in. They raise the number to 7 and set the
    // flag once; when answer 5 arrives, a single new read starts as number 8 for whatever is
    // selected then.
    if (FReportReading) {
        FReportAgain = true;
        return;
    }
    FReportReading = true;
    // -1 means no estimate with this read. One is made only if the selected campaign is the one
    // being watched, the monitor has asked for it, and the last is at least kEstimateEveryMs old;
    // a negative FEstimatedAtMs means none was made for this send yet.
    int estimateFor = -1;
    const qint64 nowMs = Clock().SteadyMs();
    if (c->CampaignID == FMonitor.CampaignID() && FProgressSource.EstimateWanted() >= 0 &&
        (FEstimatedAtMs < 0 || nowMs - FEstimatedAtMs >= TSendMonitor::kEstimateEveryMs)) {
        estimateFor = FProgressSource.EstimateWanted();
        // Noted when the estimate is requested, not when it arrives, so a slow or failed one is
        // not tried again on the next tick.
        FEstimatedAtMs = nowMs;
    }
    QPointer<TCampaignsPage> self(this);
    // Only copies go to the worker: c points into the model's list, which a reload may replace
    // while the read runs.
    QThreadPool::globalInstance()->start([self, generation, tally = TallyOf(c->CampaignID), track = c->Track,
                                          estimateFor, stop = FStopReads] {
        auto read = std::make_shared<TDeliveryRead>();
        read->CampaignID = tally->CampaignID();
        try {
            // New rows have to be taken in first; the rows, counts and last send time read next
            // are those of the tally after this call.
            tally->ReadNew([stop] { return stop->load(); });
            read->Rows = tally->Newest();
            read->Counts = tally->Counts();
            read->SentThrough = tally->SentThrough();
            GetCampaignOpensClicks(read->CampaignID, read->Counts.Opened, read->Counts.Clicked);
            read->Stats = tally->ListStats();
            // The same opens and clicks go into the grid's row, so the grid and the report below
            // it show matching numbers.
            read->Stats.Opened = read->Counts.Opened;
            read->Stats.Clicked = read->Counts.Clicked;
            read->Links = GetLinkClicks(read->CampaignID);
            if (estimateFor >= 0) {
                // Set before the attempt, so a failed estimate is still delivered, as a null time,
                // and replaces the previous one. The inner catch keeps that failure from costing
                // the rest of the report.
                read->Estimated = true;
                try {
                    read->LimitFinish = EstimateLimitFinish(estimateFor, ClockNowUtc(), nullptr);
                } catch (...) {
                    read->LimitFinish = QDateTime(); // no estimate, as when the monitor read it itself
                }
            }
        } catch (...) {
            read->Error = CurrentExceptionText();
        }
        QMetaObject::invokeMethod(
            qApp, [self, generation, track, read] {
                if (self) guarded(self, [&] { self->DeliveryReportArrived(generation, track, read); });
            },
            Qt::QueuedConnection);
    });
}

// The order of the steps matters: the read is marked as over, the monitor gets what concerns it,
// and only then is it decided whether this answer may still be shown.
void TCampaignsPage::DeliveryReportArrived(quint64 generation, bool track, const std::shared_ptr<TDeliveryRead> &read) {
    // Has to come before the returns below and before ShowDeliveryReport, which would otherwise
    // see a read still running and only ask for another.
    FReportReading = false;
    if (Shell().Closing()) return;
    // Done even for an answer that is out of date for the report: the estimate belongs to the
    // watched send, not to the present selection.
    if (read->Estimated && FProgressSource.SetLimitFinish(read->LimitFinish)) FMonitor.RenewEstimate();
    if (read->Error.isEmpty()) FProgressSource.SetSentThrough(read->CampaignID, read->SentThrough);
    // Also skips the error of the older read. If the trouble lasts, the new read brings it again.
    if (FReportAgain) {
        FReportAgain = false;
        ShowDeliveryReport(); // the newest request; this answer is older
        return;
    }
    // A newer request with a campaign selected has set FReportAgain and was dealt with above. What
    // remains is a selection that was cleared during the read: the report is already empty and
    // must stay so.
    if (generation != FReportGeneration) return;
    if (!read->Error.isEmpty()) {
        // As when the read ran in the handler: logged and shown.
        Log(read->Error);
        Prompter().Error(Shell().ShellWindow(), read->Error);
        return;
    }
    // The rows are moved out of the shared answer, so they must not be read from it after this.
    FSendLog.SetRows(std::move(read->Rows));
    // The grid's first and last sent follow the send with the report.
    FCampaigns.SetCampaignStats(read->CampaignID, read->Stats);
    const TDeliveryTotals t = DeliveryTotalsText(&read->Counts);
    lblRptTotal->setText(t.Total);
    lblRptSent->setText(t.Sent);
    lblRptFailed->setText(t.Failed);
    lblRptRate->setText(t.Rate);
    const TOpensClicks oc = OpensClicksText(track, read->Counts, !read->Links.isEmpty());
    lblRptOpened->setText(oc.Opened);
    lblRptClicked->setText(oc.Clicked);
    lblRptClicked->setVisible(oc.Tracked);
    // An untracked campaign without clicks to show gets an empty list, which hides the panel.
    ShowLinkClicks(oc.Tracked ? read->Links : QList<TLinkClicks>());
    // Sent only when an answer is really shown, not for errors, outdated answers or the empty
    // report.
    Q_EMIT DeliveryReportShown();
}

void TCampaignsPage::ShowLinkClicks(const QList<TLinkClicks> &rows) {
    FLinks.SetRows(rows);
    pnlRptLinks->setVisible(!rows.isEmpty());
}

// Refreshes the counters while any job is active and once more after the last has ended. With a
// job active at one tick and gone at the next, that next tick still refreshes and so shows the
// final status; the one after does nothing.
void TCampaignsPage::RefreshCampaignProgress() {
    bool active = false;
    GetAllCampaignProgress(active);
    if (active || FProgressWasActive) {
        FCampaigns.RefreshProgress();
        ShowCampaignSummary();
    }
    FProgressWasActive = active;
}

void TCampaignsPage::MonitorSelectedCampaign() {
    const TCampaign *c = SelectedCampaign();
    // The campaign is being watched already, so the watch continues with its estimate and last
    // lines intact.
    if (c && c->CampaignID == FMonitor.CampaignID() && tmrSendMonitor->isActive()) return;
    tmrSendMonitor->stop();
    // The watch of the previous campaign ends here, before the job of the new one is looked up;
    // its send goes on by itself.
    FMonitor.Reset();
    TSendJob job;
    if (c && GetActiveCampaignJob(c->CampaignID, job)) {
        StartSendMonitor(c->CampaignID, job.JobID);
        return;
    }
    TMonitorView view = FMonitor.View();
    FMonitor.Buttons(view);
    ApplyMonitorView(view);
}

// Begins to watch a given job. Forget and the -1 drop what was known of the previous send, so the
// first estimate for this one need not wait for the interval to pass.
void TCampaignsPage::StartSendMonitor(int campaignId, int jobId) {
    FProgressSource.Forget();
    FEstimatedAtMs = -1;
    FMonitor.Start(campaignId, jobId);
    ApplyMonitorView(FMonitor.View());
    tmrSendMonitor->start();
    // The campaign now has an active job, so Send and Delete have to be switched off.
    UpdateCommandStates();
}

void TCampaignsPage::MonitorTick() {
    // Skips the tick while the window closes or while a wait for a worker is on screen; the next
    // tick makes up for it.
    if (Shell().Closing() || WorkWaitRunning()) return;
    if (!FMonitor.Watching()) {
        tmrSendMonitor->stop();
        return;
    }
    // Kept from before Tick, since the monitor may no longer hold the campaign afterwards.
    const int watched = FMonitor.CampaignID();
    const TMonitorView view = FMonitor.Tick();
    ApplyMonitorView(view);
    if (view.Finished || !view.Watching) {
        // Stopped before the reload, because MonitorSelectedCampaign takes an active timer as the
        // sign of a watch to be kept.
        tmrSendMonitor->stop();
        // The end of a send changes more than the counters, so the whole list is read again
        // instead of only refreshing the progress.
        LoadCampaigns();
        ShowDeliveryReport();
    } else if (view.Watching) {
        FCampaigns.RefreshProgress();
        // The report follows the send: its worker reads only the new rows.
        const TCampaign *c = SelectedCampaign();
        if (c && c->CampaignID == watched) ShowDeliveryReport();
    }
    Q_EMIT MonitorTicked();
}

// The one place that puts the monitor's state on screen. The activity line is cut to the label's
// width, but to no less than 200 pixels, as the label may have no real width before its first
// layout; the full text stays in the tooltip and in FActivityText.
void TCampaignsPage::ApplyMonitorView(const TMonitorView &view) {
    lblRptLive->setText(view.Live);
    FActivityText = view.Activity;
    lblRptActivity->setText(
        lblRptActivity->fontMetrics().elidedText(view.Activity, Qt::ElideRight, std::max(lblRptActivity->width(), 200)));
    lblRptActivity->setToolTip(view.Activity);
    btRptPause->setEnabled(view.PauseEnabled);
    btRptStop->setEnabled(view.StopEnabled);
    btRptPause->setText(view.PauseReadsResume ? T("TfmMain.SResume") : T("TfmMain.SPause"));
}

// Looks every 3 seconds for what others have changed: progress of any campaign, a send of the
// selected one that this page did not start, and figures written to the database from elsewhere.
void TCampaignsPage::FollowTick() {
    if (Shell().Closing() || WorkWaitRunning()) return;
    RefreshCampaignProgress();
    // Joins a send already under way, for example one started by its schedule, but only while
    // nothing is being watched. Jobs of a kind other than kJobCampaign are not picked up here.
    if (FMonitor.JobID() <= 0 && !tmrSendMonitor->isActive()) {
        const TCampaign *c = SelectedCampaign();
        TSendJob job;
        if (c && GetActiveCampaignJob(c->CampaignID, job) && job.Kind.compare(QLatin1String(kJobCampaign), Qt::CaseInsensitive) == 0)
            StartSendMonitor(c->CampaignID, job.JobID);
    }
    // Opens, clicks and unsubscribes the sender collects after a send (and
    // late bounces) show in the report without a Refresh; the live monitor
    // reads it itself while a send runs.
    if (!tmrSendMonitor->isActive() && isVisible()) {
        const qint64 version = DBOthersVersion();
        // The first reading only gives a value to compare with. The version is not noted while the
        // page is hidden or a send is watched, so a change made in the meantime is found on the
        // next visible tick and shown then.
        if (FOthersVersion >= 0 && version != FOthersVersion) ShowDeliveryReport();
        FOthersVersion = version;
    }
}

// The buttons and the grid are refreshed at once, without waiting up to a second for the next
// tick.
void TCampaignsPage::TogglePause() {
    FMonitor.TogglePause();
    TMonitorView view = FMonitor.View();
    FMonitor.Buttons(view);
    ApplyMonitorView(view);
    FCampaigns.RefreshProgress();
}

void TCampaignsPage::StopSend() {
    if (!FMonitor.Watching()) return;
    // The name is that of the watched campaign, found by its id, and not simply that of the
    // selected row: the watched one is what will be stopped.
    const QString text = T("TfmMain.SStopAsk").arg(CampaignNameByID(FMonitor.CampaignID())) + QStringLiteral("\n\n") +
                         T("TfmMain.SStopAskWhy");
    if (!Prompter().Confirm(Shell().ShellWindow(), text)) return;
    FMonitor.Stop();
    TMonitorView view = FMonitor.View();
    FMonitor.Buttons(view);
    ApplyMonitorView(view);
    FCampaigns.RefreshProgress();
}

void TCampaignsPage::NewCampaign() {
    TfmCampaignDetail dialog(Shell().ShellWindow());
    if (!dialog.ExecNew()) return;
    // The reload has to come first, since SelectCampaignByID finds the new campaign only if it has
    // a row.
    LoadCampaigns();
    // The next command is meant for the campaign just made: left on the
    // one selected before, Send Campaign would send that one.
    SelectCampaignByID(dialog.CampaignID());
}

void TCampaignsPage::EditCampaign() {
    const TCampaign *c = SelectedCampaign();
    if (!c) return;
    TfmCampaignDetail dialog(Shell().ShellWindow());
    if (dialog.ExecEdit(c->CampaignID)) LoadCampaigns();
}

// Refuses with a reason while a job is queued or running. The disabled button is not enough: a
// send may have begun since the states were last worked out.
void TCampaignsPage::DeleteSelectedCampaign() {
    const TCampaign *c = SelectedCampaign();
    if (!c) return;
    // Copied because c points into the model's list, which may be replaced while the question is
    // open.
    const int id = c->CampaignID;
    const QString block = CampaignDeleteBlock(id);
    if (!block.isEmpty()) {
        Prompter().Info(Shell().ShellWindow(), block);
        return;
    }
    if (!Prompter().Confirm(Shell().ShellWindow(), T("TfmMain.SDeleteCampaign").arg(c->CampaignName))) return;
    DeleteCampaign(id);
    // Raises the settings counter, as a save in the campaign dialog does, so the sender notices
    // that the schedule is gone.
    BumpConfigGeneration();
    LoadCampaigns();
}

// Shows the findings without sending anything. The second argument of CollectCampaignFindings is
// false here and true for the check that comes before a send.
void TCampaignsPage::CheckCampaign() {
    TSendCommandHooks h = MakeSendHooks();
    const TCampaign *c = SelectedCampaign();
    if (!c) {
        h.Prompter->Info(h.Parent, FCampaigns.rowCount() > 0 ? Tr("TfmMain.SSelectCampaign", "Select a campaign first.")
                                                             : Tr("TfmMain.SNoCampaignYet",
                                                                  "There is no campaign to send yet. Create one with New campaign first."));
        return;
    }
    TCampaign fresh;
    // Read anew from the store, because the grid's copy may be older than the last change. If the
    // campaign has been deleted, nothing is shown.
    if (!GetCampaign(c->CampaignID, fresh)) return;
    const TPreSendReport report = CollectCampaignFindings(fresh, false);
    QApplication::restoreOverrideCursor();
    ShowMessageCheck(Shell().ShellWindow(), report.Intro.isEmpty() ? T("TfmMain.SCheckIntro").arg(fresh.CampaignName) : report.Intro,
                     report.Findings, report.Links, TCheckMode::cmCheck);
}

// Gathers what the send commands need from the window: dialogs, checks, worker reads and the
// monitor. The set is built anew for each command, and most entries use this page, so it should
// not be kept beyond it.
TSendCommandHooks TCampaignsPage::MakeSendHooks() {
    TSendCommandHooks h;
    h.Prompter = &Prompter();
    h.Parent = Shell().ShellWindow();
    h.AccountProblem = [] { return SendingAccountProblem(); };
    h.OpenSendingAccounts = [this] { Shell().ShowSettingsSection(ssAccounts); };
    h.MissingPictures = [](const QString &file) {
        // Missing pictures are named first; the size is looked at only when none are missing.
        const QString missing = MissingPicturesMessage(file);
        return missing.isEmpty() ? MessageSizeProblem(file) : missing;
    };
    // A walk over every list of the campaign: on a worker, so a big list
    // neither freezes the window nor keeps the user from cancelling.
    h.CountRecipients = [this](const TCampaign &c) {
        // The campaign is copied into the worker's function, so the count does not depend on the
        // list staying unchanged.
        return RunWithWait<TRecipientCount>(Shell().ShellWindow(), T("TfmMain.SCountingRecipients").arg(c.CampaignName),
                                            [c](const TCancelFlag &) { return CountCampaignRecipients(c); });
    };
    h.SenderAddressWarning = [] { return SenderAddressWarning(); };
    h.OpenSenderDetails = [this] { Shell().ShowSettingsSection(ssSenderDetails); };
    h.DomainReport = [this]() -> std::optional<TDomainReport> {
        TDomainReport report;
        // An empty result means the wait ended without a report, which is different from a report
        // that finds nothing.
        if (!WaitForDomainReport(report, false, Shell().ShellWindow())) return std::nullopt;
        return report;
    };
    h.PreSendCheck = [this](const TCampaign &c) {
        const TPreSendReport report = CollectCampaignFindings(c, true);
        return ShowMessageCheck(Shell().ShellWindow(),
                                report.Intro.isEmpty() ? T("TfmMain.SBeforeSendIntro").arg(c.CampaignName) : report.Intro,
                                report.Findings, report.Links, TCheckMode::cmBeforeSend);
    };
    h.StartSender = [](QString &error) { return qvnt::StartSender(error); };
    h.StartMonitor = [this](int campaignId, int jobId) {
        // The reload can already start a watch through the selection. The call after it makes sure
        // that the job just created is the one watched, whichever row is selected.
        LoadCampaigns();
        StartSendMonitor(campaignId, jobId);
    };
    h.RotationAccountNames = [] { return RotationAccountNames(); };
    h.LimitFinish = [](int count, QString &text) { return EstimateLimitFinish(count, ClockNowUtc(), &text); };
    h.NowUtc = [] { return ClockNowUtc(); };
    // Empty when the data module does not exist.
    h.EmailLogFile = datamod ? QDir::toNativeSeparators(datamod->FEmailLogFile) : QString();
    h.AskTestAddress = [this] { return AskTestAddress(Shell().ShellWindow()); };
    // Comes last, so it can replace any of the entries set above.
    if (FAdjustHooks) FAdjustHooks(h);
    return h;
}

// Hands the whole command to RunSendCommand; with no selection it gets null and the number of
// rows. A failed send reloads the list here, while the StartMonitor hook does its own reload.
void TCampaignsPage::SendCampaign() {
    const TCampaign *c = SelectedCampaign();
    const TSendResult r = RunSendCommand(c, FCampaigns.rowCount(), MakeSendHooks());
    if (r.Outcome == TSendOutcome::soFailed) LoadCampaigns();
    UpdateCommandStates();
}

void TCampaignsPage::SendTest() {
    const TCampaign *c = SelectedCampaign();
    const TSendResult r = RunTestSend(c, FCampaigns.rowCount(), QString(), MakeSendHooks());
    if (r.Outcome == TSendOutcome::soQueued && r.JobID > 0) {
        // Only the id is kept; WatchTests reads the job itself from the store until it has an
        // outcome.
        FPendingTests << r.JobID;
        tmrTests->start();
    }
}

// Looks up each waiting test and reports those that have an outcome. An empty text from
// TestOutcomeText means there is none yet, so the test stays in the list for the next tick.
void TCampaignsPage::WatchTests() {
    if (Shell().Closing() || WorkWaitRunning()) return;
    // Goes from the end to the start, so removing an entry does not shift those still to be
    // visited.
    for (qsizetype i = FPendingTests.size() - 1; i >= 0; --i) {
        TSendJob job;
        if (!GetSendJob(FPendingTests[i], job)) {
            // The job no longer exists in the store, so no outcome can come from it and the wait
            // ends without a message.
            FPendingTests.removeAt(i);
            continue;
        }
        bool failed = false;
        const QString text = TestOutcomeText(job, failed);
        if (text.isEmpty()) continue;
        // Taken out before the warning is shown; otherwise another tick during the open box could
        // report the same test twice.
        FPendingTests.removeAt(i);
        Shell().ShowStatusSticky(text);
        if (failed) Prompter().Warn(Shell().ShellWindow(), text);
        Q_EMIT TestAnswered(text, failed);
    }
    if (FPendingTests.isEmpty()) tmrTests->stop();
}

// Returns false when the user cancels, and file is then empty. A name without an extension gets
// one: "report" becomes "report.csv", while "report.txt" stays as typed.
bool TCampaignsPage::ChooseCsvFile(const QString &proposed, QString &file) {
    file = Prompter().SaveFileName(Shell().ShellWindow(), T("TfmMain.SReportExportTitle"), proposed,
                                   T("TfmMain.SReportCsvFilter"));
    if (file.isEmpty()) return false;
    if (QFileInfo(file).suffix().isEmpty()) file += QStringLiteral(".csv");
    return true;
}

// Works in two waits: the first reads the rows and builds the CSV lines and can be cancelled, the
// second writes the file. No file is begun before all lines are ready.
void TCampaignsPage::ExportRecipients() {
    const TCampaign *c = SelectedCampaign();
    if (!c) {
        Prompter().Info(Shell().ShellWindow(), Tr("TfmMain.SSelectCampaign", "Select a campaign first."));
        return;
    }
    QString file;
    // A campaign name may hold characters that a file name cannot, so it goes through
    // SafeReportFileName before it is proposed.
    if (!ChooseCsvFile(T("TfmMain.SRecipientsFile").arg(SafeReportFileName(c->CampaignName)), file)) return;
    try {
        // A campaign's send log grows with its lists: read on a worker with
        // Cancel; the file, once begun, is written to its end.
        const QString text = T("TfmMain.SWaitSaving").arg(QDir::toNativeSeparators(file));
        const auto lines = RunWithWait<std::pair<QStringList, qsizetype>>(
            Shell().ShellWindow(), text, [id = c->CampaignID, sep = CsvSeparator()](const TCancelFlag &) {
                const QList<TRecipientReport> rows = GetRecipientReport(id);
                // The number of recipients travels with the lines, because the status message
                // reports rows of data and not lines of the file.
                return std::pair(RecipientReportCsv(rows, sep), rows.size());
            });
        // Cancelled while reading: nothing has been written yet.
        if (!lines) return;
        RunWithWaitVoid(Shell().ShellWindow(), text, [file, lines](const TCancelFlag &) { SaveCsvFile(file, lines->first); },
                        {300, false});
        Shell().ShowStatus(T("TfmMain.SSavedRows").arg(QDir::toNativeSeparators(file)).arg(lines->second));
    } catch (const std::exception &e) {
        Prompter().Warn(Shell().ShellWindow(), T("TfmMain.SReportNotSaved").arg(QString::fromUtf8(e.what())));
    }
}

// Writes one row for each campaign in the list. Names and subjects come from the model on the GUI
// thread, the counts from the store on a worker.
void TCampaignsPage::ExportCampaigns() {
    QString file;
    if (!ChooseCsvFile(T("TfmMain.SCampaignsFile").arg(ClockNowLocal().date().toString(QStringLiteral("yyyy-MM-dd"))), file))
        return;
    try {
        // Each campaign's counts come from its share of the send log: read on
        // a worker with Cancel; the file, once begun, is written to its end.
        QList<TCampaignSummary> named;
        for (int i = 0; i < FCampaigns.rowCount(); ++i) {
            const TCampaign *c = FCampaigns.CampaignAt(i);
            TCampaignSummary s;
            s.Name = c->CampaignName;
            s.Subject = c->HTMLEmail.EmailSubject;
            s.Tracked = c->Track;
            named << s;
        }
        QList<int> ids;
        // Built in the same row order as named; the worker pairs the two by position, so neither
        // may be filtered or sorted alone.
        for (int i = 0; i < FCampaigns.rowCount(); ++i) ids << FCampaigns.CampaignAt(i)->CampaignID;
        const QString text = T("TfmMain.SWaitSaving").arg(QDir::toNativeSeparators(file));
        const auto lines = RunWithWait<QStringList>(
            Shell().ShellWindow(), text, [named, ids, sep = CsvSeparator()](const TCancelFlag &flag) mutable {
                // Cancel is looked at between campaigns, so the counts of the current one are
                // finished first.
                for (qsizetype i = 0; i < named.size() && !flag(); ++i) {
                    const TCampaignCounts n = GetCampaignCounts(ids[i]);
                    TCampaignSummary &s = named[i];
                    s.LastSent = GetCampaignLastSent(ids[i]);
                    s.Sent = n.Sent;
                    s.NotSent = n.NotSent;
                    s.Bounced = n.Bounced;
                    s.Suppressed = n.Suppressed;
                    s.Invalid = n.Invalid;
                    s.Unsubscribed = n.Unsubscribed;
                    s.Complained = n.Complained;
                    s.Opened = n.Opened;
                    s.Clicked = n.Clicked;
                    s.Reached = n.Reached;
                }
                return CampaignSummaryCsv(named, sep);
            });
        if (!lines) return;
        RunWithWaitVoid(Shell().ShellWindow(), text, [file, lines](const TCancelFlag &) { SaveCsvFile(file, *lines); },
                        {300, false});
        // The worker filled its own copy of named. The one here still holds just names and
        // subjects, but its size is the number of rows written.
        Shell().ShowStatus(T("TfmMain.SSavedRows").arg(QDir::toNativeSeparators(file)).arg(named.size()));
    } catch (const std::exception &e) {
        Prompter().Warn(Shell().ShellWindow(), T("TfmMain.SReportNotSaved").arg(QString::fromUtf8(e.what())));
    }
}

} // namespace qvnt
