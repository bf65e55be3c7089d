/*
 * Draws the Dashboard and keeps it current. RefreshDashboard is the centre: it reads a snapshot,
 * adds the update offer, has BuildDashboard make FView of it, and ApplyView puts that on screen.
 * Showing the page, the follow timer, signals of the settings sections and finished dialogs lead
 * back to it. Campaign logs too long for the window's thread are read by a pool worker, which then
 * queues another refresh. Activated entries lead to settings sections, the Campaigns page, the
 * domain check or the guide, some of them through replaceable routes. Callbacks that can arrive
 * late check that the page still exists or that the shell is not closing.
 */
#include "app/DashboardPage.h"

#include "app/AICreditsSection.h"
#include "app/AccountsSection.h"
#include "app/AppearanceSection.h"
#include "app/GuideDialog.h"
#include "app/SenderSections.h"
#include "app/UpdatesSection.h"
#include "campaigns/CampaignsPage.h"
#include "contacts/ListsPage.h"
#include "deliverability/DomainCheck.h"
#include "deliverability/forms/DomainDialogs.h"
#include "store/Lang.h"
#include "store/Log.h"
#include "store/SendingAccounts.h"
#include "ui/Guarded.h"
#include "ui/Prompter.h"
#include "ui/WorkWait.h"

#include <QApplication>
#include <QCheckBox>
#include <QPointer>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QThreadPool>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace qvnt {

namespace {

// Retranslate asks for the column captions by the number at the end of their key, so those numbers
// have to follow the column order of the two row models.
constexpr TFormText kTexts[] = {
    {"TfmMain.lblTileDomainCaption.Caption", "Sending domain"},
    {"TfmMain.lblTileAccountsCaption.Caption", "Sent in the last 24 hours"},
    {"TfmMain.lblTileSuppressedCaption.Caption", "Suppression list"},
    {"TfmMain.lblTileCreditsCaption.Caption", "AI credits"},
    {"TfmMain.gbDashAccounts.Caption", "Sending accounts in the last 24 hours"},
    {"TfmMain.gbDashAttention.Caption", "Needs attention"},
    {"TfmMain.gbDashRecent.Caption", "Recent campaigns"},
    {"TfmMain.gbDashGuide.Caption", "Getting started"},
    {"TfmMain.lbDashAttention.Hint", "Double-click an item to go where it is put right"},
    {"TfmMain.lvDashRecent.Hint", "Double-click a campaign to open it on the Campaigns page"},
    {"TfmMain.lbDashGuide.Hint", "Double-click a step to go there"},
    {"TfmMain.btDashGuideOpen.Caption", "Open the guide..."},
    {"TfmMain.btDashGuideHide.Caption", "Hide"},
    {"TfmMain.Column_lvDashAccounts_0", "Account"},
    {"TfmMain.Column_lvDashAccounts_1", "Sent"},
    {"TfmMain.Column_lvDashAccounts_2", "Daily limit"},
    {"TfmMain.Column_lvDashAccounts_3", "Status"},
    {"TfmMain.Column_lvDashRecent_0", "Campaign"},
    {"TfmMain.Column_lvDashRecent_1", "Last sent"},
    {"TfmMain.Column_lvDashRecent_2", "Sent"},
    {"TfmMain.Column_lvDashRecent_3", "Opened"},
    {"TfmMain.Column_lvDashRecent_4", "Clicked"},
    {"TfmMain.Column_lvDashRecent_5", "Bounced"},
    {"TfmMain.Column_lvDashRecent_6", "Unsubscribed"},
    {"TfmMain.SDashNoAccountRows", "No sending account yet. Add one under Settings, Sending accounts."},
    {"TfmMain.SDashNoRecent", "No campaign has been sent yet."},
};
constexpr TFormTextTable kTable{"TfmMain", kTexts};

// Set on each attention item by ApplyView, and read back by the delegate for the bullet and by the
// double-click handler for the way to go.
constexpr int kAttentionCodeRole = Qt::UserRole;
constexpr int kAttentionCampaignRole = Qt::UserRole + 1;
// The timer ticks every 3 seconds but a tick is mostly a cheap check: without a finished domain
// check, it refreshes only when the page is older than kStaleMs.
constexpr int kFollowMs = 3000;
constexpr qint64 kStaleMs = 30000;

// One set for the whole program, built at first use. A route left empty means the page goes its
// ordinary way.
TDashboardRoutes &Routes() {
    static TDashboardRoutes routes;
    return routes;
}

// "\r\n" of the model's texts is one line break on screen.
QString ScreenText(const QString &text) {
    QString s = text;
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

// An attention entry: its text word-wrapped, 22 pixels narrower than the
// list (at least 50), 8 pixels of room; a bullet unless it is the "nothing"
// entry.
class TAttentionDelegate final : public QStyledItemDelegate {
public:
    // The list is also the parent, which frees the delegate with it: a view does not take
    // ownership of its delegate.
    explicit TAttentionDelegate(QListWidget *list) : QStyledItemDelegate(list), FList(list) {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        // The 22 pixels are what paint takes off the width: 4 at each side and 14 for the bullet.
        // In a viewport of 300 the text wraps at 278 here and is drawn 300 - 8 - 14 = 278 wide. If
        // the two differed, the last line could be cut off.
        const int width = qMax(50, FList->viewport()->width() - 22);
        // The great height is only a bound, so the rectangle that comes back has the full height
        // of the wrapped text.
        const QRect r = option.fontMetrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap,
                                                        index.data(Qt::DisplayRole).toString());
        // The 8 pixels are the 4 above and 4 below that paint leaves free.
        return {width + 22, r.height() + 8};
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        // The view uses one painter for all its items, so pen and font are put back at the end.
        p->save();
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette &pal = option.palette;
        p->fillRect(option.rect, selected ? pal.highlight() : pal.base());
        p->setPen(selected ? pal.highlightedText().color() : pal.text().color());
        p->setFont(option.font);
        const QRect r = option.rect.adjusted(4, 4, -4, -4);
        if (index.data(kAttentionCodeRole).toInt() != acNothing)
            p->drawText(r, Qt::AlignLeft | Qt::AlignTop, QStringLiteral("\u2022"));
        // The indent stays when there is no bullet, so the width matches the one sizeHint
        // measured.
        p->drawText(r.adjusted(14, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                    index.data(Qt::DisplayRole).toString());
        p->restore();
    }

private:
    QListWidget *FList;
};

// The object names match the middle part of the keys in kTexts, so a renamed widget needs its key
// renamed too.
QLabel *Label(QWidget *parent, const char *name, bool wrap = false) {
    auto *l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setWordWrap(wrap);
    return l;
}

QGroupBox *Group(QWidget *parent, const char *name) {
    auto *g = new QGroupBox(parent);
    g->setObjectName(QLatin1String(name));
    return g;
}

// A grid that says why it is empty instead of showing a blank area.
class TDashGrid final : public QTreeView {
public:
    using QTreeView::QTreeView;
    // Set by Retranslate, so it follows the language; while it is empty nothing is drawn over the
    // grid.
    QString EmptyText;

protected:
    void paintEvent(QPaintEvent *event) override {
        QTreeView::paintEvent(event);
        if (!model() || model()->rowCount() > 0 || EmptyText.isEmpty()) return;
        // A scroll area paints on its viewport, so the painter has to open there and not on the
        // view itself.
        QPainter p(viewport());
        p.setPen(palette().color(QPalette::Disabled, QPalette::Text));
        p.drawText(viewport()->rect().adjusted(8, 8, -8, -8), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                   EmptyText);
    }
};

TDashGrid *Grid(QWidget *parent, const char *name, QAbstractItemModel *model) {
    auto *v = new TDashGrid(parent);
    v->setObjectName(QLatin1String(name));
    v->setRootIsDecorated(false);
    // Lets the view measure one row for all of them; it holds because every cell is a single line.
    v->setUniformRowHeights(true);
    v->setSelectionBehavior(QAbstractItemView::SelectRows);
    v->setSelectionMode(QAbstractItemView::SingleSelection);
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->setAllColumnsShowFocus(true);
    // The view does not own the model; both models are children of the page.
    v->setModel(model);
    v->header()->setStretchLastSection(true);
    return v;
}

} // namespace

const TFormTextTable &DashboardPageTexts() { return kTable; }

// Replaces the whole set, so a route missing from the new one falls back to the ordinary way.
void SetDashboardRoutes(TDashboardRoutes routes) { Routes() = std::move(routes); }
const TDashboardRoutes &DashboardRoutes() { return Routes(); }

// ---- TDashRowsModel ------------------------------------------------------------

TDashRowsModel::TDashRowsModel(int columns, QList<int> rightAligned, QObject *parent)
    : QAbstractTableModel(parent), FColumns(columns), FRight(std::move(rightAligned)) {}

// `ids` runs parallel to `rows`; the accounts grid passes none, since its rows lead nowhere. The
// reset makes the views drop their old indexes, and with them the selection.
void TDashRowsModel::SetRows(QList<QStringList> rows, QList<int> ids) {
    beginResetModel();
    FRows = std::move(rows);
    FIds = std::move(ids);
    endResetModel();
}

void TDashRowsModel::SetHeaders(QStringList headers) {
    FHeaders = std::move(headers);
    // The last section is inclusive, hence FColumns - 1.
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, FColumns - 1);
}

// The rows are shown by a tree view, which asks for children too. Without the 0 for a valid
// parent, each row would seem to hold the whole table again.
int TDashRowsModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(FRows.size()); }
int TDashRowsModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : FColumns; }

QVariant TDashRowsModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= FRows.size()) return {};
    // value() gives an empty string for a row with fewer texts than columns, where an index would
    // be out of range.
    if (role == Qt::DisplayRole) return FRows[index.row()].value(index.column());
    // The name in full where its column cuts it.
    if (role == Qt::ToolTipRole && index.column() == 0) return FRows[index.row()].value(0);
    if (role == Qt::TextAlignmentRole && FRight.contains(index.column()))
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant TDashRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole) return FHeaders.value(section);
    // Captions are aligned like their figures, from the same list of columns.
    if (role == Qt::TextAlignmentRole && FRight.contains(section))
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

// ---- TDashboardPage ------------------------------------------------------------

TDashboardPage::TDashboardPage(IShell &shell, QWidget *parent)
    : TShellPage(shell, &kTable, parent), lblTileDomain(Label(this, "lblTileDomain", true)),
      lblTileAccounts(Label(this, "lblTileAccounts", true)), lblTileSuppressed(Label(this, "lblTileSuppressed", true)),
      lblTileCredits(Label(this, "lblTileCredits", true)), FAccountsModel(new TDashRowsModel(4, {1, 2}, this)),
      FRecentModel(new TDashRowsModel(7, {2, 3, 4, 5, 6}, this)) {
    setObjectName(QStringLiteral("TabSheet1"));
    auto *layout = new QVBoxLayout(this);

    auto *tiles = new QWidget(this);
    tiles->setObjectName(QStringLiteral("pnlDashTiles"));
    tiles->setMinimumHeight(84);
    auto *tileRow = new QHBoxLayout(tiles);
    tileRow->setContentsMargins(0, 0, 0, 0);
    const std::pair<const char *, QLabel *> tileDefs[] = {{"lblTileDomainCaption", lblTileDomain},
                                                          {"lblTileAccountsCaption", lblTileAccounts},
                                                          {"lblTileSuppressedCaption", lblTileSuppressed},
                                                          {"lblTileCreditsCaption", lblTileCredits}};
    for (const auto &[captionName, value] : tileDefs) {
        auto *tile = new QFrame(tiles);
        tile->setFrameShape(QFrame::StyledPanel);
        tile->setMinimumWidth(200);
        tile->setMaximumWidth(320);
        tile->setAutoFillBackground(true);
        tile->setBackgroundRole(QPalette::Base);
        auto *box = new QVBoxLayout(tile);
        // The caption gets its name here but no text; the name is the one its key in kTexts
        // carries.
        QLabel *caption = Label(tile, captionName);
        box->addWidget(caption);
        // The value labels were made in the initializer list as children of the page, before the
        // tiles existed, and move into their tile here.
        value->setParent(tile);
        QFont f = value->font();
        // Relative to the label's own font, so 10 points become 12.5 and a larger font keeps the
        // proportion.
        f.setPointSizeF(f.pointSizeF() * 1.25);
        f.setBold(true);
        value->setFont(f);
        value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        box->addWidget(value, 1);
        tileRow->addWidget(tile, 1);
    }
    tileRow->addStretch(0);
    layout->addWidget(tiles);

    QGroupBox *gbAccounts = Group(this, "gbDashAccounts");
    auto *accBox = new QVBoxLayout(gbAccounts);
    lvDashAccounts = Grid(gbAccounts, "lvDashAccounts", FAccountsModel);
    lvDashAccounts->setMinimumHeight(90);
    accBox->addWidget(lvDashAccounts);
    layout->addWidget(gbAccounts, 1);

    auto *body = new QWidget(this);
    body->setObjectName(QStringLiteral("pnlDashBody"));
    auto *bodyRow = new QHBoxLayout(body);
    bodyRow->setContentsMargins(0, 0, 0, 0);
    // Attention and the Getting started card share one column, so the
    // recent campaigns keep room for their names and every figure at the
    // window's opening size.
    auto *side = new QWidget(body);
    side->setObjectName(QStringLiteral("pnlDashSide"));
    side->setMinimumWidth(260);
    side->setMaximumWidth(300);
    auto *sideCol = new QVBoxLayout(side);
    sideCol->setContentsMargins(0, 0, 0, 0);
    QGroupBox *gbAttention = Group(side, "gbDashAttention");
    auto *attBox = new QVBoxLayout(gbAttention);
    lbDashAttention = new QListWidget(gbAttention);
    lbDashAttention->setObjectName(QStringLiteral("lbDashAttention"));
    lbDashAttention->setItemDelegate(new TAttentionDelegate(lbDashAttention));
    lbDashAttention->setWordWrap(true);
    lbDashAttention->setResizeMode(QListView::Adjust);
    lbDashAttention->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    attBox->addWidget(lbDashAttention);
    sideCol->addWidget(gbAttention, 1);
    bodyRow->addWidget(side, 0);

    QGroupBox *gbRecent = Group(body, "gbDashRecent");
    auto *recBox = new QVBoxLayout(gbRecent);
    lvDashRecent = Grid(gbRecent, "lvDashRecent", FRecentModel);
    recBox->addWidget(lvDashRecent);
    bodyRow->addWidget(gbRecent, 1);

    // Built after the recent campaigns, but it goes into the side column, below the attention
    // list.
    QGroupBox *guide = Group(side, "gbDashGuide");
    gbDashGuide = guide;
    auto *guideBox = new QVBoxLayout(guide);
    lbDashGuide = new QListWidget(guide);
    lbDashGuide->setObjectName(QStringLiteral("lbDashGuide"));
    lbDashGuide->setItemDelegate(new TGuideStepDelegate(26, lbDashGuide));
    lbDashGuide->setResizeMode(QListView::Adjust);
    lbDashGuide->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    guideBox->addWidget(lbDashGuide, 1);
    auto *guideButtons = new QHBoxLayout;
    btDashGuideOpen = new QPushButton(guide);
    btDashGuideOpen->setObjectName(QStringLiteral("btDashGuideOpen"));
    btDashGuideHide = new QPushButton(guide);
    btDashGuideHide->setObjectName(QStringLiteral("btDashGuideHide"));
    guideButtons->addWidget(btDashGuideOpen);
    guideButtons->addWidget(btDashGuideHide);
    guideButtons->addStretch();
    guideBox->addLayout(guideButtons);
    sideCol->addWidget(guide, 1);
    layout->addWidget(body, 3);

    // Only set up here; PageShown and StartupTasks start it and WindowClosing stops it.
    tmrDashFollow = new QTimer(this);
    tmrDashFollow->setObjectName(QStringLiteral("tmrDashFollow"));
    tmrDashFollow->setInterval(kFollowMs);
    connect(tmrDashFollow, &QTimer::timeout, this, guard(this, [this] { FollowTick(); }));

    // Activated: a double-click, or Enter on the keyboard.
    connect(lbDashAttention, &QListWidget::itemActivated, this,
            guard(this, [this](QListWidgetItem *item) { lbDashAttentionDblClick(lbDashAttention->row(item)); }));
    connect(lvDashRecent, &QTreeView::activated, this,
            guard(this, [this](const QModelIndex &index) { lvDashRecentDblClick(index.row()); }));
    connect(lbDashGuide, &QListWidget::itemActivated, this,
            guard(this, [this](QListWidgetItem *item) { lbDashGuideDblClick(lbDashGuide->row(item)); }));
    connect(btDashGuideOpen, &QPushButton::clicked, this, guard(this, [this] { btDashGuideOpenClick(); }));
    connect(btDashGuideHide, &QPushButton::clicked, this, guard(this, [this] { btDashGuideHideClick(); }));

    lvDashAccounts->setColumnWidth(0, 260);
    lvDashAccounts->setColumnWidth(1, 90);
    lvDashAccounts->setColumnWidth(2, 110);
    // The campaign's name takes the room the figures leave, so the list
    // fits its box without a sideways scroll bar.
    lvDashRecent->header()->setStretchLastSection(false);
    // The name column has no width of its own from here on; Retranslate sets widths from column 1
    // onwards.
    lvDashRecent->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    lvDashRecent->header()->setMinimumSectionSize(40);
    // The figures start narrow and grow to their captions and texts: at the header's default of
    // 100 px each they left the name a few letters.
    lvDashRecent->header()->setDefaultSectionSize(56);
    // Comes last because it needs both grids, their models and the starting widths, which it only
    // ever widens. It does not refresh yet, as FDashRefreshedAt is still invalid.
    Retranslate();
}

// A worker may still be reading tallies. It holds its own copy of the flag's pointer and ends when
// it next asks, without touching the page.
TDashboardPage::~TDashboardPage() { FStopReads->store(true); }

void TDashboardPage::Retranslate() {
    TShellPage::Retranslate();
    QStringList acc, rec;
    for (const char *k : {"TfmMain.Column_lvDashAccounts_0", "TfmMain.Column_lvDashAccounts_1",
                          "TfmMain.Column_lvDashAccounts_2", "TfmMain.Column_lvDashAccounts_3"})
        acc << kTable.Text(k);
    for (int i = 0; i < 7; ++i)
        rec << kTable.Text(QStringLiteral("TfmMain.Column_lvDashRecent_%1").arg(i).toLatin1().constData());
    FAccountsModel->SetHeaders(acc);
    FRecentModel->SetHeaders(rec);
    // Wider captions (German) widen the columns; they never shrink.
    auto grow = [](QTreeView *v, int columns) {
        // The last column is left out, since it stretches over the remaining width anyway.
        for (int i = 0; i < columns - 1; ++i) {
            const int need = v->header()->fontMetrics().horizontalAdvance(
                                 v->model()->headerData(i, Qt::Horizontal).toString()) + 24;
            if (v->columnWidth(i) < need) v->setColumnWidth(i, need);
        }
    };
    grow(lvDashAccounts, 4);
    // The figures of the recent list: their own width, at least the caption's
    // and the "not tracked" text's; like the other columns they only grow.
    const QFontMetrics fm = lvDashRecent->fontMetrics();
    // Least widths by column number; the first is a placeholder, as the name column stretches and
    // the loop starts at 1.
    const int recentWidths[] = {0, 100, 56, 58, 58, 60, 70};
    for (int i = 1; i < 7; ++i) {
        int w = qMax(recentWidths[i], lvDashRecent->header()->fontMetrics().horizontalAdvance(rec[i]) + 24);
        // A sample in the "d MMM, hh:mm" format that BuildDashboard writes, to keep room for a
        // date.
        if (i == 1) w = qMax(w, fm.horizontalAdvance(QStringLiteral("28 Sep, 20:55")) + 14);
        // Column 3 is Opened, the only one in which BuildDashboard puts this text.
        if (i == 3) w = qMax(w, fm.horizontalAdvance(Tr("TfmMain.SDashNotTracked", "not tracked")) + 14);
        if (lvDashRecent->columnWidth(i) < w) lvDashRecent->setColumnWidth(i, w);
    }
    // The cast holds because both views come from Grid, which makes nothing but TDashGrid.
    static_cast<TDashGrid *>(lvDashAccounts)->EmptyText = kTable.Text("TfmMain.SDashNoAccountRows");
    static_cast<TDashGrid *>(lvDashRecent)->EmptyText = kTable.Text("TfmMain.SDashNoRecent");
    // The model's texts were made in the old language, so the view is built anew. A hidden page
    // can wait, as PageShown refreshes it.
    if (FDashRefreshedAt.isValid() && isVisible()) RefreshDashboard();
}

void TDashboardPage::changeEvent(QEvent *event) {
    TShellPage::changeEvent(event);
    // The heights of the attention entries come from the font in sizeHint, and the list keeps them
    // until it is laid out again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) lbDashAttention->doItemsLayout();
}

void TDashboardPage::PageShown() {
    // The timer is not stopped when the page is hidden; FollowTick passes over those ticks itself.
    tmrDashFollow->start();
    RefreshDashboard();
}

void TDashboardPage::StartupTasks() {
    // The page the window opens on is never "shown" by a page change: it
    // follows sends and collections from the start as well.
    tmrDashFollow->start();
    RefreshDashboard();
    // The guide opens by itself once, for a user who cannot send yet; it is
    // queued so the start-up timer's tick is over before the dialog shows.
    if (GuideOpensAtStart() && !GuideShown() && !SendingAccountProblem().isEmpty()) {
        // Noted before the queued call runs, so the guide counts as shown even when the window
        // closes before it opens.
        SetGuideShown();
        QTimer::singleShot(0, this, guard(this, [this] {
                               if (!Shell().Closing()) ShowGuide(0);
                           }));
    }
}

void TDashboardPage::WindowClosing() {
    // Set before the rest so a running worker ends early; its queued answer then sees that the
    // shell is closing and does nothing.
    FStopReads->store(true);
    tmrDashFollow->stop();
    // The guide has a timer of its own, which would go on while the window closes.
    if (FGuide) FGuide->TestTimer()->stop();
}

void TDashboardPage::ConnectNeighbours() {
    if (FNeighboursConnected) return;
    // Every refresh calls this, so the flag keeps the signals from being connected twice, which
    // would double each refresh. A section not there at the first call stays unconnected.
    FNeighboursConnected = true;
    if (auto *updates = qobject_cast<TUpdatesSection *>(Shell().SettingsSection(ssUpdates)))
        connect(updates, &TUpdatesSection::UpdateStateChanged, this, guard(this, [this] {
                    if (!Shell().Closing()) RefreshDashboard();
                }));
    if (auto *credits = qobject_cast<TAICreditsSection *>(Shell().SettingsSection(ssAICredits)))
        connect(credits, &TAICreditsSection::CreditsRefreshed, this, guard(this, [this] {
                    if (!Shell().Closing()) RefreshDashboard();
                }));
    if (QCheckBox *box = GuideCardBox()) {
        box->setVisible(true);
        // `clicked` comes only from the user, not from setChecked, so RefreshGuideCard can set the
        // box without storing a new mode.
        connect(box, &QCheckBox::clicked, this, guard(this, [this](bool checked) { chkGuideCardClick(checked); }));
    }
}

// Null without the section or the box, so callers have to test it.
QCheckBox *TDashboardPage::GuideCardBox() const {
    TShellPage *appearance = Shell().SettingsSection(ssAppearance);
    return appearance ? appearance->findChild<QCheckBox *>(QStringLiteral("chkGuideCard")) : nullptr;
}

// Once called, the offer given here wins over the updates section's state in every later refresh.
// It does not refresh the page itself.
void TDashboardPage::SetUpdateOffer(bool offer, const QString &version) {
    FUpdateOfferSet = true;
    FUpdateOffer = offer;
    FUpdateVersion = version;
}

void TDashboardPage::RefreshDashboard() {
    ConnectNeighbours();
    // Stamped before the read, so an incomplete one counts too and FollowTick does not try again
    // at each tick.
    FDashRefreshedAt = QDateTime::currentDateTime();
    bool complete = true;
    TDashboardSnapshot snap = ReadDashboardSnapshot(QDateTime::currentDateTimeUtc(), &complete);
    if (!complete) {
        // A recent campaign's log is big and not read yet: a worker reads
        // it, and the page is filled once it has (the old view meanwhile).
        if (FTalliesReading) return;
        // One worker at a time. The flag needs no lock: it is set here and cleared in the queued
        // call, both on the window's thread.
        FTalliesReading = true;
        // The page can be gone before the worker ends. The worker only carries this pointer; it is
        // tested back on the window's thread.
        QPointer<TDashboardPage> self(this);
        QThreadPool::globalInstance()->start([self, stop = FStopReads] {
            QString error;
            // An exception must not leave a pool thread, so its text is carried over and logged
            // there.
            try {
                FinishRecentTallies([stop] { return stop->load(); });
            } catch (...) {
                error = CurrentExceptionText();
            }
            // Posted to the application object, which outlasts the page, so the call always has a
            // valid receiver.
            QMetaObject::invokeMethod(
                qApp, [self, error] {
                    if (!self) return;
                    guarded(self, [&] {
                        // Cleared first, since the refresh below may find new unread rows and has
                        // to be able to start another worker.
                        self->FTalliesReading = false;
                        if (self->Shell().Closing()) return;
                        if (!error.isEmpty()) Log(error); // the next refresh tries again
                        else self->RefreshDashboard();
                    });
                },
                Qt::QueuedConnection);
        });
        // FView and the screen stay as they were, so no short figures are shown in between.
        return;
    }
    if (FUpdateOfferSet) {
        snap.OfferUpdate = FUpdateOffer;
        snap.UpdateVersion = FUpdateVersion;
    } else if (auto *updates = qobject_cast<TUpdatesSection *>(Shell().SettingsSection(ssUpdates))) {
        const TUpdateState &st = updates->State();
        // Without a finished check the stored update says nothing yet, so no offer is made.
        snap.OfferUpdate = st.Checked && ShouldOfferUpdate(st.Update);
        snap.UpdateVersion = st.Update.Version;
    }
    FView = BuildDashboard(snap, QLocale());
    ApplyView();
    if (FView.StartDomainCheck) {
        // Tells FollowTick to refresh as soon as the check has ended, instead of when the page
        // turns stale.
        FDomainPending = true;
        StartDomainCheckIfNeeded(false);
    } else {
        FDomainPending = false;
    }
    // Comes after ApplyView, so the tile already says "Checking..." when the request goes out.
    if (FView.AskCredits) AskCreditsOnce();
    RefreshGuideCard();
}

void TDashboardPage::ApplyView() {
    lblTileDomain->setText(ScreenText(FView.TileDomain));
    lblTileAccounts->setText(ScreenText(FView.TileAccounts));
    lblTileSuppressed->setText(ScreenText(FView.TileSuppressed));
    lblTileCredits->setText(ScreenText(FView.TileCredits));

    QList<QStringList> rows;
    for (const TDashAccountRow &r : FView.Accounts) rows.append({r.Name, r.Sent, r.Limit, r.Status});
    FAccountsModel->SetRows(rows, {});

    // Painting is held back while the list is emptied and filled, so the refresh does not flicker.
    lbDashAttention->setUpdatesEnabled(false);
    lbDashAttention->clear();
    for (const TDashAttention &a : FView.Attention) {
        // Giving the list as parent also appends the item, so the rows keep the order of
        // FView.Attention.
        auto *item = new QListWidgetItem(a.Text, lbDashAttention);
        item->setData(kAttentionCodeRole, a.Code);
        item->setData(kAttentionCampaignRole, a.CampaignID);
    }
    lbDashAttention->setUpdatesEnabled(true);

    QList<QStringList> recent;
    QList<int> ids;
    for (const TDashRecentRow &r : FView.Recent) {
        recent.append({r.Name, r.LastSent, r.Sent, r.Opened, r.Clicked, r.Bounced, r.Unsubscribed});
        ids.append(r.CampaignID);
    }
    // The numbers go along with the rows, so a double-click finds its campaign without searching
    // by name.
    FRecentModel->SetRows(recent, ids);
}

void TDashboardPage::FollowTick() {
    // Nothing is read while the window closes, the page is hidden or a piece of work is being
    // waited for. What is missed is made up by a later tick or by PageShown.
    if (Shell().Closing() || !isVisible() || WorkWaitRunning()) return;
    // A background domain check that ended shows at once; anything else
    // (sends, bounces, new lists) within half a minute.
    const bool domainIn = FDomainPending && !IsCheckRunning();
    // With a tick every 3 seconds, a refresh comes about 30 to 33 seconds after the last one.
    if (domainIn || FDashRefreshedAt.msecsTo(QDateTime::currentDateTime()) > kStaleMs) RefreshDashboard();
}

void TDashboardPage::AskCreditsOnce() {
    if (FDashCreditsAsked) return;
    // Set before asking: the answer refreshes the page, and a balance that is still unknown would
    // lead straight back here and ask without end.
    FDashCreditsAsked = true;
    QPointer<TDashboardPage> self(this);
    // The answer may come after the page is gone, so the pointer is tested before anything else.
    auto done = [self] {
        if (self && !self->Shell().Closing()) guarded(self, [&] { self->RefreshDashboard(); });
    };
    if (Routes().RefreshCredits) {
        Routes().RefreshCredits(Shell(), done);
        return;
    }
    // The AI credits section asks; its answer (CreditsRefreshed) redraws the
    // page. A failure leaves the tile at "Checking..." until a balance comes.
    if (auto *credits = qobject_cast<TAICreditsSection *>(Shell().SettingsSection(ssAICredits)))
        credits->RefreshAICredits();
}

TfmGuide *TDashboardPage::OpenGuide() const { return FGuide.data(); }

// isHidden looks at the card's own state; isVisible would also be false whenever another page is
// in front.
bool TDashboardPage::GuideCardShown() const { return !gbDashGuide->isHidden(); }

void TDashboardPage::RefreshGuideCard() {
    const int mode = GuideCardMode();
    bool allDone = true;
    // Mode 1 is the hidden card, so the facts need not be read and the old steps may stay in the
    // list.
    if (mode != 1) {
        const TGuideFacts facts = GuideFacts();
        lbDashGuide->clear();
        // Row numbers equal positions in kGuideSteps, and lbDashGuideDblClick relies on that.
        for (TGuideStep step : kGuideSteps) {
            // Qualified because the member of the same name hides the free function, and would
            // read the facts again for each step.
            const bool done = qvnt::GuideStepDone(facts, step);
            auto *item = new QListWidgetItem(GuideStepCaption(step), lbDashGuide);
            item->setData(kStepIsStepRole, true);
            item->setData(kStepDoneRole, done);
            allDone = allDone && done;
        }
    }
    const bool visible = GuideCardVisible(mode, allDone);
    gbDashGuide->setVisible(visible);
    if (QCheckBox *box = GuideCardBox()) {
        // The box follows the card here; blocking its signals keeps that from passing for a change
        // made by the user.
        const QSignalBlocker block(box);
        box->setChecked(visible);
    }
}

TGuideFacts TDashboardPage::GuideFacts() {
    // The last known test result goes in and the new one is kept, so it carries over from one read
    // to the next.
    TGuideFacts facts = ReadGuideFacts(FGuideTestDone);
    FGuideTestDone = facts.TestDone;
    return facts;
}

bool TDashboardPage::GuideStepDone(TGuideStep step) { return qvnt::GuideStepDone(GuideFacts(), step); }

TfmGuide *TDashboardPage::ShowGuide(int page) {
    // Only one guide at a time: an open one comes to the front on the page it is at, and `page` is
    // ignored.
    if (FGuide) {
        FGuide->raise();
        FGuide->activateWindow();
        return FGuide;
    }
    // A negative page asks for the first one with something left to do.
    if (page < 0) page = FirstOpenGuidePage(GuideFacts());
    auto *dlg = new TfmGuide(*this, Shell().ShellWindow());
    // The dialog deletes itself on closing, which empties FGuide, so the next call makes a new
    // one.
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    FGuide = dlg;
    connect(dlg, &QDialog::finished, this, guard(this, [this] {
                if (!Shell().Closing()) RefreshDashboard();
            }));
    // Keeps a page number past the end on the last page.
    dlg->GoToPage(qBound(0, page, kGuidePageCount - 1));
    // open() returns at once, so the caller gets a dialog that is still showing; the refresh hangs
    // on `finished` instead.
    dlg->open();
    return dlg;
}

void TDashboardPage::GuideAddAccount() {
    if (Routes().AddAccount) {
        Routes().AddAccount(Shell());
        return;
    }
    // Starts the same action as the section's own button; without the section the user is at least
    // taken to the accounts settings.
    if (auto *accounts = qobject_cast<TAccountsSection *>(Shell().SettingsSection(ssAccounts)))
        accounts->btAcctAddClick();
    else Shell().ShowSettingsSection(ssAccounts);
}

void TDashboardPage::GuideImportList() {
    auto *lists = qobject_cast<TListsPage *>(Shell().Page(TPageId::Lists));
    // The Lists page comes to the front first, so the new list starts on the page it belongs to.
    Shell().ShowPage(TPageId::Lists);
    if (lists) lists->NewList();
}

void TDashboardPage::GuideChooseLanguage(int index) {
    if (auto *appearance = qobject_cast<TAppearanceSection *>(Shell().SettingsSection(ssAppearance)))
        appearance->GuideChooseLanguage(index);
    else SetUiLanguage(index);
}

void TDashboardPage::ShowDomainCheck() {
    if (Routes().ShowDomainCheck) Routes().ShowDomainCheck(Shell().ShellWindow());
    else qvnt::ShowDomainCheck(Shell().ShellWindow());
    // A report cached in the meantime changes both the tile and the attention entries.
    RefreshDashboard();
}

bool TDashboardPage::SaveSenderDetails(const QString &fromName, const QString &fromEmail, const QString &company,
                                       const QString &address, const QString &unsubText, const QString &unsubUrl,
                                       bool unsubService) {
    auto *sender = qobject_cast<TSenderSection *>(Shell().SettingsSection(ssSenderDetails));
    // False tells the caller that nothing was saved.
    if (!sender) return false;
    return sender->SaveSenderDetails(fromName, fromEmail, company, address, unsubText, unsubUrl, unsubService);
}

void TDashboardPage::lbDashAttentionDblClick(int row) {
    QListWidgetItem *item = lbDashAttention->item(row);
    // A row of -1 or past the end has no item.
    if (!item) return;
    switch (item->data(kAttentionCodeRole).toInt()) {
    case acAccount: Shell().ShowSettingsSection(ssAccounts); break;
    case acSenderDetails: Shell().ShowSettingsSection(ssSenderDetails); break;
    case acBounceMailbox: Shell().ShowSettingsSection(ssBounceMailbox); break;
    case acAICredits: Shell().ShowSettingsSection(ssAICredits); break;
    case acUpdate: Shell().ShowSettingsSection(ssUpdates); break;
    case acDomain: ShowDomainCheck(); break;
    case acCampaign: {
        SelectCampaign(item->data(kAttentionCampaignRole).toInt());
        break;
    }
    // The "nothing" entry ends here and leads nowhere.
    default: break;
    }
}

void TDashboardPage::lvDashRecentDblClick(int row) {
    const int id = FRecentModel->RowId(row);
    // A row without a campaign number is ignored.
    if (id > 0) SelectCampaign(id);
}

void TDashboardPage::SelectCampaign(int campaignId) {
    if (Routes().SelectCampaign) {
        Routes().SelectCampaign(Shell(), campaignId);
        return;
    }
    // The page is shown before the selection, so the chosen campaign appears on the page in front.
    Shell().ShowPage(TPageId::Campaigns);
    if (auto *campaigns = qobject_cast<TCampaignsPage *>(Shell().Page(TPageId::Campaigns)))
        campaigns->SelectCampaignByID(campaignId);
}

void TDashboardPage::lbDashGuideDblClick(int row) {
    // The row is used as an index into kGuideSteps, so it is checked against both ends first.
    if (row < 0 || row >= int(std::size(kGuideSteps))) return;
    switch (kGuideSteps[row]) {
    case TGuideStep::gsAccount: Shell().ShowSettingsSection(ssAccounts); break;
    case TGuideStep::gsSender: Shell().ShowSettingsSection(ssSenderDetails); break;
    case TGuideStep::gsDomain: ShowDomainCheck(); break;
    case TGuideStep::gsList: GuideImportList(); break;
    case TGuideStep::gsTest: ShowGuide(GuideStepPage(TGuideStep::gsTest)); break;
    }
    // The step may have been completed on the way, so its tick and the rest of the page are
    // brought up to date.
    RefreshDashboard();
}

void TDashboardPage::btDashGuideOpenClick() {
    // -1 lets ShowGuide pick the page.
    ShowGuide(-1);
    RefreshDashboard();
}

void TDashboardPage::btDashGuideHideClick() {
    SetGuideCardMode(1);
    // Hides the card and also clears the box on the appearance settings.
    RefreshGuideCard();
}

void TDashboardPage::chkGuideCardClick(bool checked) {
    // The box stores 2 or 1. RefreshGuideCard then sets it to whether the card really shows, so
    // GuideCardVisible has the last word.
    SetGuideCardMode(checked ? 2 : 1);
    RefreshGuideCard();
}

} // namespace qvnt
