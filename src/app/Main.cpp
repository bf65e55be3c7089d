/*
 * Builds the main window and runs it from construction to close. The constructor creates the bar,
 * the pages and the timers while FStartup is set, so switching pages then sends them no shown or
 * hidden calls. The first showing starts the preview web server and a timer that runs the start-up
 * tasks once, and closing sets FClosing, which the deferred jobs test before they act. Pages live
 * in a stack whose index equals the TPageId value, and button clicks reach ShowPage through
 * actions. Theme, density and language changes are gathered into one later pass that redraws icons
 * and then measures widths.
 */
#include "app/Main.h"

#include "app/About.h"
#include "app/AppearanceSection.h"
#include "app/Help.h"
#include "app/MainRules.h"
#include "app/PageFactory.h"
#include "app/SettingsPage.h"
#include "deliverability/DomainCheck.h"
#include "platform/SenderLink.h"
#include "platform/SettingsStore.h"
#include "store/InternalWebServer.h"
#include "store/Lang.h"
#include "store/ListHealth.h"
#include "store/Log.h"
#include "ui/Guarded.h"
#include "ui/NavIcons.h"
#include "ui/Product.h"
#include "ui/Prompter.h"
#include "ui/Theme.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWindow>

namespace qvnt {

namespace {

// The middle part of a Caption or Hint key is the object name given in BuildTopBar, so renaming an
// object there means renaming its key here. SWelcome and SWebServerError belong to no object and
// are read directly with kTable.Text.
constexpr TFormText kTexts[] = {
    {"TfmMain.actDashboard.Caption", "Dashboard"},
    {"TfmMain.actCampaign.Caption", "Campaigns"},
    {"TfmMain.actList.Caption", "Lists"},
    {"TfmMain.actMsgEdt.Caption", "Messages"},
    {"TfmMain.actSetting.Caption", "Settings"},
    {"TfmMain.actReports.Caption", "Reports"},
    {"TfmMain.actHelp.Caption", "Help"},
    {"TfmMain.btThemePrev.Caption", "<"},
    {"TfmMain.btThemeNext.Caption", ">"},
    {"TfmMain.imgLgo.Hint", "About Quorvant"},
    {"TfmMain.SWelcome", "Welcome to Quorvant!"},
    {"TfmMain.SWebServerError", "Error starting internal web server: %1"},
};
constexpr TFormTextTable kTable{"TfmMain", kTexts};

// The page buttons: page index, button and command names, in the order
// the bar shows them.
struct TNavButton {
    TPageId Page;
    const char *Button;
    const char *Action;
    int Icon;
};
// The order here is the order on the bar, while FNavButtons is indexed by page. Code that builds
// lists by walking this table must go back through Page to find the button, as LayoutNavButtons
// does.
constexpr TNavButton kNavButtons[] = {
    {TPageId::Dashboard, "Button1", "actDashboard", niDashboard},
    {TPageId::Campaigns, "Button2", "actCampaign", niCampaigns},
    {TPageId::Lists, "SpeedButton1", "actList", niLists},
    {TPageId::Messages, "Button3", "actMsgEdt", niMessages},
    {TPageId::Reports, "btNavReports", "actReports", niReports},
    {TPageId::Settings, "Button5", "actSetting", niSettings},
};

// The width is also the budget LayoutNavButtons shares out among the page buttons, so a smaller
// value here leaves less room for long captions.
constexpr QSize kMinimumSize(1056, 658);
constexpr QRect kDesignedRect(80, 60, 1056, 658);

// The top bar: the theme's gradient (a drag on its empty part moves the
// window: TfmMain::eventFilter).
class TTopBar final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Under the platform's style the bar takes the plain window colour. TopBarGround makes the
    // same choice from the same theme fields, and the two must agree, or icons and captions are
    // made for a ground that is not there.
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        const TThemeStyle &t = CurrentTheme();
        if (t.System) {
            p.fillRect(rect(), palette().color(QPalette::Window));
            return;
        }
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, QColor(t.ToolbarTop));
        g.setColorAt(1, QColor(t.ToolbarBottom));
        p.fillRect(rect(), g);
    }
};

// A page button: picture and caption centred together, so the captions of
// buttons of one width stand evenly along the bar.
class TPageButton final : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent *) override {
        QStylePainter p(this);
        QStyleOptionToolButton opt;
        initStyleOption(&opt);
        // The style draws only the button's face from this copy, with text and icon removed.
        // Otherwise it would place them itself, and they would show twice once they are drawn
        // below.
        QStyleOptionToolButton bare = opt;
        bare.text.clear();
        bare.icon = QIcon();
        p.drawComplexControl(QStyle::CC_ToolButton, bare);
        const QRect area = style()->subControlRect(QStyle::CC_ToolButton, &opt, QStyle::SC_ToolButton, this);
        // Measured without the accelerator mark, because the text is drawn with TextShowMnemonic,
        // which turns the mark into an underline instead of a character.
        const int textWidth = fontMetrics().horizontalAdvance(CaptionWithoutAccelerator(text()));
        const TNavContent c = NavButtonContent(area, icon().isNull() ? QSize() : iconSize(), kPictureGap, textWidth);
        if (!c.Icon.isEmpty()) {
            // The first match wins: a disabled button ignores the mouse, and a pressed one shows
            // its pressed picture although the mouse is over it too.
            const QIcon::Mode mode = !isEnabled()                          ? QIcon::Disabled
                                     : isDown()                            ? QIcon::Selected
                                     : (opt.state & QStyle::State_MouseOver) ? QIcon::Active
                                                                           : QIcon::Normal;
            p.drawPixmap(c.Icon.topLeft(),
                         icon().pixmap(iconSize(), devicePixelRatioF(), mode, isChecked() ? QIcon::On : QIcon::Off));
        }
        // The caption in the colour that reads on the bar or on the
        // button's own face in this state.
        const int state = isDown() ? nsPressed : isChecked() ? nsSelected : (opt.state & QStyle::State_MouseOver) ? nsHot : nsNormal;
        // Works on a copy of the palette, so the colour holds for this paint only. A state that
        // was given no valid colour keeps the style's own text colour.
        QPalette pal = opt.palette;
        if (FCaption[state].isValid()) pal.setColor(QPalette::ButtonText, FCaption[state]);
        style()->drawItemText(&p, c.Text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, pal, isEnabled(),
                              text(), QPalette::ButtonText);
    }

public:
    static constexpr int kPictureGap = 4;
    // By picture state (TNavState).
    void SetCaptionColours(const QList<QColor> &colours) {
        // Stops at the shorter of the two lengths: a short list leaves the remaining states as
        // they were, and entries after the fourth are ignored. The list must be in TNavState
        // order, since paintEvent indexes with those values.
        for (int i = 0; i < 4 && i < colours.size(); ++i) FCaption[i] = colours[i];
        update();
    }

private:
    QColor FCaption[4];
};

// What the page buttons stand on: the bar's gradient, or the window colour
// under the platform's style.
TButtonGround TopBarGround() {
    const TThemeStyle &t = CurrentTheme();
    // A default ground stands for the platform's style, where the bar has no gradient.
    if (t.System) return {};
    return {QColor(t.ToolbarTop), QColor(t.ToolbarBottom)};
}

// The logo, which opens the About box.
class TLogo final : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> Clicked;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        // Acts on release and only inside the label, so a press can be taken back by moving off
        // before letting go. An unset Clicked does nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && Clicked) Clicked();
    }
};

// The logo: drawn, so it is sharp at every scale.
QPixmap LogoPixmap(const QSize &size, qreal dpr) {
    // The pixmap holds physical pixels, but once the ratio is set the painter works in logical
    // ones. A 47 by 47 logo at a ratio of 2 has 94 by 94 pixels and is still drawn with the
    // coordinates below.
    QPixmap pm(size * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The shapes are fractions of this square. For size 47 it is 43 wide, so the corners have a
    // radius of about 9.5, the pen is about 3.9 thick and the ring, inset by 8.6 on each side, is
    // 25.8 across.
    const QRectF r(2, 2, size.width() - 4, size.height() - 4);
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, QColor(0xe0, 0x5a, 0x3a));
    g.setColorAt(1, QColor(0xa8, 0x32, 0x1c));
    p.setBrush(g);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(r, r.width() * 0.22, r.height() * 0.22);
    // An envelope's flap inside a "Q".
    QPen pen(Qt::white, r.width() * 0.09, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF ring = r.adjusted(r.width() * 0.2, r.height() * 0.2, -r.width() * 0.2, -r.height() * 0.2);
    p.drawEllipse(ring);
    // The stroke runs from just past the ring's centre to a little outside the lower right corner
    // of its bounding box, which still lies within the coloured square.
    p.drawLine(ring.center() + QPointF(ring.width() * 0.12, ring.height() * 0.12),
               ring.bottomRight() + QPointF(ring.width() * 0.08, ring.height() * 0.08));
    return pm;
}

} // namespace

const TFormTextTable &TfmMainTexts() { return kTable; }

// Sets only the sender hook. Help and window dragging stay null, so the window uses its own ways
// for both, and the port and delays keep their defaults.
TMainHooks DefaultMainHooks() {
    TMainHooks hooks;
    hooks.StartSender = [](QString &error) { return qvnt::StartSender(error); };
    return hooks;
}

TfmMain::TfmMain(TMainHooks hooks, QWidget *parent) : QMainWindow(parent), FHooks(std::move(hooks)) {
    // While this is set, ShowPage skips the page notifications and the domain check, as the pages
    // are still being built. It is cleared on the constructor's last line.
    FStartup = true;
    setObjectName(QStringLiteral("TfmMain"));
    setWindowTitle(QString::fromLatin1(kMainCaption).arg(QLatin1String(kProductVersion)));
    setMinimumSize(kMinimumSize);
    RestorePlacement();

    // Loaded before the pages are created, since each page is handed this window as its shell and
    // can reach the settings through it.
    FQVNTSettings.LoadSettings();

    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("pnlBG"));
    FDragSurfaces.append(central);
    auto *outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    BuildTopBar();
    outer->addWidget(Panel13);
    pcMain = new QStackedWidget(central);
    pcMain->setObjectName(QStringLiteral("pcMain"));
    auto *pageMargins = new QVBoxLayout;
    pageMargins->setContentsMargins(13, 8, 13, 13);
    pageMargins->addWidget(pcMain);
    outer->addLayout(pageMargins, 1);
    setCentralWidget(central);
    // Must come after BuildTopBar, which adds its panels to the list. A surface appended later
    // would get no filter and could not drag the window.
    for (QWidget *surface : std::as_const(FDragSurfaces)) surface->installEventFilter(this);

    // Pages are created and added in TPageId order, so the enum value, the stack index and the
    // FPages index are the same number. ShowPage and ActivePage cast between them and rely on
    // this.
    for (int i = 0; i < kPageCount; ++i) {
        TShellPage *page = CreateMainPage(TPageId(i), *this, pcMain);
        pcMain->addWidget(page);
        FPages.append(page);
    }
    // Null if that page is of another class, so the uses of FSettings test it first.
    FSettings = qobject_cast<TSettingsPage *>(FPages[int(TPageId::Settings)]);

    StatusBar1 = new QLabel(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    statusBar()->setObjectName(QStringLiteral("sbMain"));
    statusBar()->addWidget(StatusBar1, 1);
    StatusBar1->setText(kTable.Text("TfmMain.SWelcome"));

    tmrStartup = new QTimer(this);
    tmrStartup->setObjectName(QStringLiteral("tmrStartup"));
    tmrStartup->setSingleShot(true);
    tmrStartup->setInterval(FHooks.StartupDelayMs);
    connect(tmrStartup, &QTimer::timeout, this, guard(this, [this] { RunStartupTasks(); }));
    tmrSttMsg = new QTimer(this);
    tmrSttMsg->setObjectName(QStringLiteral("tmrSttMsg"));
    tmrSttMsg->setSingleShot(true);
    tmrSttMsg->setInterval(FHooks.StatusClearMs);
    connect(tmrSttMsg, &QTimer::timeout, this, [this] { StatusBar1->clear(); });
    tmrSttMsg->start(); // the welcome text goes after two seconds too
    tmrDomainPrefetch = new QTimer(this);
    tmrDomainPrefetch->setObjectName(QStringLiteral("tmrDomainPrefetch"));
    // Repeats every minute, but does something only while Campaigns is the page in front. ShowPage
    // covers the moment of switching to it.
    tmrDomainPrefetch->setInterval(60000);
    connect(tmrDomainPrefetch, &QTimer::timeout, this, guard(this, [this] {
                if (!FClosing && ActivePage() == TPageId::Campaigns) StartDomainCheckIfNeeded(false);
            }));
    tmrDomainPrefetch->start();

    // The captions are still empty here, so the widths measured in this call are provisional.
    // RetranslateWindow below sets the texts and measures again, with the icon sizes already
    // known.
    ApplyIcons();
    ShowPage(TPageId::Dashboard);
    // The stored number is normalised before use, and 0 is the default when none is stored.
    if (FSettings)
        FSettings->RestoreSection(NormaliseSettingsSection(TSettingsStore().GetInt(QStringLiteral("SettingsSection"), 0)));
    RetranslateWindow();

    // A sender that fails to start is only logged, and the window opens all the same.
    if (FHooks.StartSender) {
        QString error;
        if (!FHooks.StartSender(error)) Log(QStringLiteral("The sender could not be started: ") + error);
    }
    FStartup = false;
}

TfmMain::~TfmMain() = default;

// Each command goes one way round: a click triggers the action and the action runs the command,
// while a changed action text is copied back to the button. FDragSurfaces collects the panels for
// the constructor's event filter.
void TfmMain::BuildTopBar() {
    Panel13 = new TTopBar(this);
    Panel13->setObjectName(QStringLiteral("Panel13"));
    Panel13->setFixedHeight(52);
    FDragSurfaces.append(Panel13);
    auto *bar = new QHBoxLayout(Panel13);
    bar->setContentsMargins(13, 6, 13, 6);
    bar->setSpacing(4);

    auto *panel14 = new QWidget(Panel13);
    panel14->setObjectName(QStringLiteral("Panel14"));
    FDragSurfaces.append(panel14);
    auto *buttons = new QHBoxLayout(panel14);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(4);
    FPageButtons = new QButtonGroup(this);
    // At most one down, and all may be up (after Help): managed by hand.
    FPageButtons->setExclusive(false);
    // Sized by page, not by button, so a page without a button would leave a null entry. ShowPage
    // tests for that.
    FNavButtons.resize(kPageCount);
    for (const TNavButton &nav : kNavButtons) {
        auto *action = new QAction(this);
        action->setObjectName(QLatin1String(nav.Action));
        auto *b = new TPageButton(panel14);
        b->setObjectName(QLatin1String(nav.Button));
        // A click toggles a checkable button by itself, so clicking the current page's button
        // would put it up. ShowPage runs after the toggle and sets it down again.
        b->setCheckable(true);
        b->setAutoRaise(true);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setMinimumWidth(108);
        b->setMinimumHeight(38);
        b->setFocusPolicy(Qt::TabFocus);
        FPageButtons->addButton(b);
        FNavButtons[int(nav.Page)] = b;
        buttons->addWidget(b);
        const TPageId page = nav.Page;
        connect(action, &QAction::triggered, this, guard(this, [this, page] { ShowPage(page); }));
        connect(b, &QToolButton::clicked, action, &QAction::trigger);
        connect(action, &QAction::changed, b, [b, action] { b->setText(action->text()); });
        addAction(action);
    }
    bar->addWidget(panel14);
    bar->addStretch(1);

    auto *panel15 = new QWidget(Panel13);
    panel15->setObjectName(QStringLiteral("Panel15"));
    FDragSurfaces.append(panel15);
    auto *help = new QHBoxLayout(panel15);
    help->setContentsMargins(0, 0, 0, 0);
    auto *actHelp = new QAction(this);
    actHelp->setObjectName(QStringLiteral("actHelp"));
    actHelp->setShortcut(QKeySequence::HelpContents);
    // Adding the action to the window makes its shortcut work wherever the focus is in the window,
    // not just on the button.
    addAction(actHelp);
    btHlp = new TPageButton(panel15);
    btHlp->setObjectName(QStringLiteral("btHlp"));
    btHlp->setCheckable(true);
    btHlp->setAutoRaise(true);
    btHlp->setMinimumHeight(38);
    btHlp->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    FPageButtons->addButton(btHlp);
    help->addWidget(btHlp);
    connect(btHlp, &QToolButton::clicked, actHelp, &QAction::trigger);
    connect(actHelp, &QAction::triggered, this, guard(this, [this] { actHelpExecute(); }));
    connect(actHelp, &QAction::changed, btHlp, [this, actHelp] { btHlp->setText(actHelp->text()); });
    for (const char *name : {"btThemePrev", "btThemeNext"}) {
        auto *step = new QToolButton(panel15);
        step->setObjectName(QLatin1String(name));
        step->setVisible(false); // kept for the theme step, not shown
        help->addWidget(step);
        const int delta = qstrcmp(name, "btThemeNext") == 0 ? 1 : -1;
        // The section is looked up at the click, not now, because the pages do not exist yet when
        // the bar is built.
        connect(step, &QToolButton::clicked, this, guard(this, [this, delta] {
                    if (auto *a = qobject_cast<TAppearanceSection *>(SettingsSection(ssAppearance))) a->StepTheme(delta);
                }));
    }
    bar->addWidget(panel15);

    auto *logo = new TLogo(Panel13);
    logo->Clicked = guard(this, [this] { imgLgoClick(); });
    logo->setObjectName(QStringLiteral("imgLgo"));
    logo->setFixedSize(48, 47);
    logo->setCursor(Qt::PointingHandCursor);
    logo->setPixmap(LogoPixmap(QSize(47, 47), devicePixelRatioF()));
    bar->addSpacing(8);
    bar->addWidget(logo);
}

void TfmMain::RestorePlacement() {
    const TSettingsStore store;
    // Gives nothing both for a missing key and for text that is not a number, so a stored 0 stays
    // distinct from no value.
    const auto value = [&](const char *name) -> std::optional<int> {
        const QString n = QLatin1String(name);
        if (!store.Has(n)) return std::nullopt;
        bool ok = false;
        const int v = store.GetString(n).toInt(&ok);
        return ok ? std::optional<int>(v) : std::nullopt;
    };
    const TStoredPlacement stored{value("WinX"), value("WinY"), value("WinW"), value("WinH")};
    const QList<QScreen *> screens = QGuiApplication::screens();
    QList<QRect> areas;
    for (QScreen *s : screens) areas.append(s->availableGeometry());
    // With several monitors, the one that showed the window last comes
    // first: that is where a window that fits nowhere goes.
    if (screens.size() > 1) {
        // The stored number may come from a different set of monitors. With three areas A, B, C
        // and a stored 2 the order becomes C, A, B; with only two left, the 2 is out of range and
        // the order stays.
        const int m = value("WinM").value_or(-1);
        if (m >= 0 && m < areas.size()) areas.move(m, 0);
    }
    setGeometry(PlacementRect(stored, areas, kDesignedRect, kMinimumSize));
    // A window closed maximised opens maximised, over the size it had before.
    if (value("WinMax").value_or(0) == 1) setWindowState(windowState() | Qt::WindowMaximized);
}

void TfmMain::SavePlacement() {
    // For a maximised window this is the size it goes back to, so the maximised size is not stored
    // as the ordinary one. The plain geometry serves when Qt has no normal one.
    const QRect g = normalGeometry().isValid() ? normalGeometry() : geometry();
    std::vector<std::pair<QString, QVariant>> values = {
        {QStringLiteral("WinX"), g.x()}, {QStringLiteral("WinY"), g.y()},
        {QStringLiteral("WinW"), g.width()}, {QStringLiteral("WinH"), g.height()},
        {QStringLiteral("WinMax"), isMaximized() ? 1 : 0}};
    const QList<QScreen *> screens = QGuiApplication::screens();
    // The index is -1 if the screen is not in the list; RestorePlacement ignores negative numbers.
    if (screens.size() > 1) values.emplace_back(QStringLiteral("WinM"), int(screens.indexOf(screen())));
    TSettingsStore().Put(values);
}

// With the default of 2000 ms, a text shown 1500 ms after the timer started stays for 500 ms.
// After a sticky text the timer is stopped, so the next text gets the full time.
void TfmMain::ShowStatus(const QString &text) {
    StatusBar1->setText(text);
    // A timer that runs already is not restarted: a text shown just before
    // the earlier one expires goes with it.
    if (!tmrSttMsg->isActive()) tmrSttMsg->start();
}

// Stopping the timer keeps an earlier message's expiry from clearing this text. It stays until
// another text replaces it or TakeStatus removes it.
void TfmMain::ShowStatusSticky(const QString &text) {
    tmrSttMsg->stop();
    StatusBar1->setText(text);
}

void TfmMain::TakeStatus(const QString &text) {
    // Clears only if the caller's own text is still shown, so a newer message from elsewhere
    // survives.
    if (StatusBar1->text() == text) StatusBar1->clear();
}

QString TfmMain::StatusText() const { return StatusBar1->text(); }

TPageId TfmMain::ActivePage() const { return TPageId(pcMain->currentIndex()); }

void TfmMain::ShowPage(TPageId page) {
    const int index = int(page);
    // A page out of range is ignored and the current one stays.
    if (index < 0 || index >= FPages.size()) return;
    // Read before the switch, as afterwards the stack would return the new page.
    TShellPage *before = qobject_cast<TShellPage *>(pcMain->currentWidget());
    const bool changed = before != FPages[index];
    pcMain->setCurrentIndex(index);
    // Done even when the page is unchanged, since Help or the click's own toggle may have altered
    // the buttons.
    for (int i = 0; i < FNavButtons.size(); ++i)
        if (FNavButtons[i]) FNavButtons[i]->setChecked(i == index);
    btHlp->setChecked(false);
    // Not tied to a change of page: asking for Campaigns while it is in front starts the check as
    // well.
    if (page == TPageId::Campaigns && !FStartup) StartDomainCheckIfNeeded(false);
    // The old page is told before the new one, and both after the stack has switched, so
    // ActivePage already gives the new page in either call.
    if (changed && before && !FStartup) before->PageHidden();
    if (changed && !FStartup) FPages[index]->PageShown();
}

void TfmMain::ShowSettingsSection(int section) {
    if (FSettings) FSettings->ShowSection(section);
}

TShellPage *TfmMain::Page(TPageId page) {
    const int i = int(page);
    return i >= 0 && i < FPages.size() ? FPages[i] : nullptr;
}

TShellPage *TfmMain::SettingsSection(int section) { return FSettings ? FSettings->Section(section) : nullptr; }

QString TfmMain::CurrentHelpTopic() const {
    const int index = pcMain->currentIndex();
    // An index outside the list, such as -1 for an empty stack, gives null here and falls through
    // to the general topic below. On Settings the section shown is asked instead of the page
    // around it.
    if (TShellPage *page = FPages.value(index)) {
        TShellPage *shown = page;
        if (FSettings && page == FSettings) shown = FSettings->Section(FSettings->CurrentSection());
        if (shown && !shown->HelpTopic().isEmpty()) return shown->HelpTopic();
    }
    return HelpTopicFor(index, FSettings ? FSettings->CurrentSection() : -1);
}

void TfmMain::actHelpExecute() {
    const QString topic = CurrentHelpTopic();
    if (FHooks.ShowHelp) FHooks.ShowHelp(topic);
    else ShowHelp(topic, this);
    // Help puts every button of the group up until a page command runs.
    for (QAbstractButton *b : FPageButtons->buttons()) b->setChecked(false);
}

void TfmMain::showEvent(QShowEvent *event) {
    QMainWindow::showEvent(event);
    // Later showings stop here, so the server, the timer and the screen connections are set up
    // once.
    if (FShown) return;
    FShown = true;
    if (!FWebServer && !FHooks.WebServerPort.isEmpty()) {
        try {
            FWebServer = StartPreviewWebServer(DataFolder() + QStringLiteral("/webhome"), FHooks.WebServerPort);
        } catch (...) {
            // Copied into a string now, because the exception is gone by the time the queued box
            // opens. The window carries on without a server.
            const QString text = CurrentExceptionText();
            // After the window is up, so the box has its owner.
            QTimer::singleShot(0, this, [this, text] { guarded(this, [&] {
                Prompter().Error(this, kTable.Text("TfmMain.SWebServerError").arg(text)); }); });
        }
    }
    // RunStartupTasks is public and may have run before the window was shown; then no timer is
    // needed.
    if (!FStartupTasksDone) tmrStartup->start();
    // A monitor of another density gets icons of its size.
    if (QWindow *w = windowHandle()) {
        WatchScreen(w->screen());
        connect(w, &QWindow::screenChanged, this, [this](QScreen *screen) {
            WatchScreen(screen);
            QueueApplyIcons();
        });
    }
}

void TfmMain::WatchScreen(QScreen *screen) {
    if (FWatchedScreen == screen) return;
    // Drops the old screen's signals, so only the screen the window is on can queue new icons. The
    // QPointer turns null if that screen was removed, and then there is nothing to disconnect.
    if (FWatchedScreen) disconnect(FWatchedScreen, nullptr, this, nullptr);
    FWatchedScreen = screen;
    if (!screen) return;
    // The scale of one screen changed in the desktop's settings: its device
    // pixel ratio goes with the physical density's signal.
    connect(screen, &QScreen::physicalDotsPerInchChanged, this, [this] { QueueApplyIcons(); });
    // One change can raise both signals; QueueApplyIcons merges them into a single pass.
    connect(screen, &QScreen::logicalDotsPerInchChanged, this, [this] { QueueApplyIcons(); });
}

bool TfmMain::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::MouseButtonPress && FDragSurfaces.contains(watched)) {
        // Only a press on the surface itself: one a child let through (a
        // label, the logo) is not a drag.
        auto *surface = static_cast<QWidget *>(watched);
        // No child at this point means the surface itself was hit. The cast above holds because
        // FDragSurfaces contains only widgets.
        if (!surface->childAt(static_cast<QMouseEvent *>(event)->position().toPoint())) {
            guarded(this, [this] { StartWindowDrag(); });
            // The press ends here and does not travel on to the parent, which may be a drag
            // surface too.
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfmMain::StartWindowDrag() {
    if (FHooks.StartWindowDrag) {
        FHooks.StartWindowDrag();
        return;
    }
    if (QWindow *w = windowHandle()) w->startSystemMove();
}

void TfmMain::RunStartupTasks() {
    if (FStartupTasksDone || FClosing) return;
    // Set before the work, so a second call that arrives while the tasks run returns at once.
    FStartupTasksDone = true;
    // The folders come first, ahead of the list counts and the pages' own loading.
    guarded(this, [] { EnsureDataFolders(); });
    try {
        RecordListCounts();
    } catch (...) {
        ShowStatus(CurrentExceptionText());
    }
    // Every page loads what it shows; the Dashboard last, as it sums up the others.
    for (int i = 1; i <= kPageCount; ++i) {
        // With six pages, i runs from 1 to 6 and gives 1, 2, 3, 4, 5, 0, so page 0 comes last.
        // Each page has its own guarded call.
        TShellPage *page = FPages[i % kPageCount];
        guarded(this, [page] { page->StartupTasks(); });
    }
}

void TfmMain::imgLgoClick() {
    TfmAbt about(this);
    about.exec();
}

// Help is not in the table and is answered first. An icon number without a button gives null,
// which ApplyIcons skips.
QToolButton *TfmMain::NavButton(int icon) const {
    if (icon == niHelp) return btHlp;
    for (const TNavButton &nav : kNavButtons)
        if (nav.Icon == icon) return FNavButtons[int(nav.Page)];
    return nullptr;
}

void TfmMain::ApplyIcons() {
    // Cleared first, so a change that arrives during this pass can queue another.
    FIconsQueued = false;
    const qreal dpr = devicePixelRatioF();
    // A ratio of 1 counts as 96 pixels per inch, so 1.5 gives 144.
    const int ppi = int(std::lround(96 * dpr));
    const TButtonGround ground = TopBarGround();
    const QList<QImage> images = BuildNavImages(ppi, style(), palette(), ground);
    QList<QColor> captions;
    for (int state = 0; state < 4; ++state) captions.append(ButtonStateColors(state, 108, 41, style(), palette(), ground).Text);
    const int n = NavIconSize(ppi);
    for (int k = 0; k < kNavIconCount; ++k)
        if (QToolButton *b = NavButton(k)) {
            b->setIcon(NavButtonIcon(images, k, dpr));
            // The images are sized in physical pixels but a button's icon size is logical, hence
            // the division: 36 pixels at a ratio of 1.5 would be 24.
            b->setIconSize(QSize(int(n / dpr), int(n / dpr)));
            // Valid because every button NavButton can return, Help included, was created as a
            // TPageButton.
            static_cast<TPageButton *>(b)->SetCaptionColours(captions);
        }
    // The icon size is part of each button's needed width, so the layout follows the icons.
    LayoutNavButtons();
}

void TfmMain::LayoutNavButtons() {
    // Translated captions widen every page button alike; widths only grow.
    QList<int> needed;
    // The gap counts only when there is a picture to separate from the caption.
    const auto need = [](const QToolButton *b) {
        return NavButtonNeed(b->icon().isNull() ? 0 : b->iconSize().width() + TPageButton::kPictureGap,
                             b->fontMetrics().horizontalAdvance(CaptionWithoutAccelerator(b->text())));
    };
    // The style's own margins count too: a button never gets less than its size hint.
    for (const TNavButton &nav : kNavButtons) {
        const QToolButton *b = FNavButtons[int(nav.Page)];
        needed.append(std::max(need(b), b->sizeHint().width()));
    }
    // Help is widened first, as its width is part of what the page buttons have to leave free.
    btHlp->setMinimumWidth(std::max(btHlp->minimumWidth(), need(btHlp)));
    // The buttons share what the bar has at the window's smallest width
    // beside its margins, Help and the logo: a longer language must not
    // make the window wider than it opens.
    auto *panel14 = FNavButtons[0]->parentWidget();
    // Measured afresh: the captions and Help's width just changed.
    for (QWidget *w : {btHlp->parentWidget(), panel14, static_cast<QWidget *>(Panel13)}) {
        // Runs from the inner panels to the bar, so the bar's minimum below is added up from fresh
        // values instead of cached ones.
        w->layout()->invalidate();
        w->updateGeometry();
    }
    // What the bar needs apart from the page buttons. If the bar needed 900 and the button panel
    // 700, 200 would lie beside it and 856 of the 1056 would be left for buttons and gaps. Six
    // buttons at their starting minimum of 108, with five gaps of 4, take 668.
    const int beside = Panel13->layout()->minimumSize().width() - panel14->minimumSizeHint().width();
    const int gap = panel14->layout()->spacing();
    QList<int> now;
    for (const TNavButton &nav : kNavButtons) now.append(FNavButtons[int(nav.Page)]->minimumWidth());
    const QList<int> widths = NavButtonWidths(needed, now, kMinimumSize.width() - beside, gap);
    // The widths come in table order, so Page leads each one back to its button.
    for (int i = 0; i < int(std::size(kNavButtons)); ++i) FNavButtons[int(kNavButtons[i].Page)]->setMinimumWidth(widths[i]);
    WidenCaptionsAndColumns();
}

void TfmMain::WidenCaptionsAndColumns() {
    // A caption or column title that a language made longer gets room; going
    // back to a shorter one shrinks nothing. Dialogs open over the window
    // are theirs to lay out.
    const auto width = [](const QFontMetrics &fm, const QString &text) {
        return fm.horizontalAdvance(CaptionWithoutAccelerator(text));
    };
    for (QToolButton *b : findChildren<QToolButton *>()) {
        // The search also finds buttons of child dialogs, which the window test leaves out. Help
        // and the page buttons got their widths in LayoutNavButtons.
        if (b->window() != this || b->text().isEmpty() || b == btHlp || FNavButtons.contains(b)) continue;
        const int caption = width(b->fontMetrics(), b->text()) + 16;
        const int picture = b->icon().isNull() ? 0 : b->iconSize().width();
        int need = 0;
        switch (b->toolButtonStyle()) {
        case Qt::ToolButtonTextOnly: need = caption; break;
        // A caption 60 wide needs 76 with its padding, and 104 beside a picture of 24.
        case Qt::ToolButtonTextBesideIcon: need = caption + (picture > 0 ? picture + 4 : 0); break;
        case Qt::ToolButtonTextUnderIcon: need = std::max(caption, picture + 16); break;
        // This continues the loop over the buttons, so a button without a caption keeps its
        // minimum width.
        default: continue; // no caption shown
        }
        b->setMinimumWidth(std::max(b->minimumWidth(), need));
    }
    for (QHeaderView *h : findChildren<QHeaderView *>()) {
        if (h->window() != this || h->orientation() != Qt::Horizontal || !h->model()) continue;
        // A tree's titles need the room of its sort mark as well.
        const int pad = qobject_cast<QTreeView *>(h->parentWidget()) ? 16 + 8 : 16;
        // Columns can be moved, so the last one is looked up by position. If it stretches it fills
        // the rest by itself and is skipped below.
        const int last = h->logicalIndex(h->count() - 1);
        for (int i = 0; i < h->count(); ++i) {
            if (h->isSectionHidden(i) || (i == last && h->stretchLastSection())) continue;
            const QHeaderView::ResizeMode mode = h->sectionResizeMode(i);
            // In the other modes the header sets the width itself and would override a resize.
            if (mode != QHeaderView::Interactive && mode != QHeaderView::Fixed) continue;
            const QString title = h->model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
            if (title.isEmpty()) continue;
            const int need = width(h->fontMetrics(), title) + pad;
            // A column already wide enough is left alone, including one the user widened.
            if (h->sectionSize(i) < need) h->resizeSection(i, need);
        }
    }
}

void TfmMain::QueueApplyIcons() {
    // A theme change can send several events; the first queues the pass and the rest return here.
    // The closing flag is tested again when the pass runs, as the window may close in between.
    if (FIconsQueued || FClosing) return;
    FIconsQueued = true;
    QTimer::singleShot(0, this, guard(this, [this] {
                           if (!FClosing) ApplyIcons();
                       }));
}

void TfmMain::RetranslateWindow() {
    ApplyFormTexts(this, kTable);
    // Set directly as well, because an action signals a change only when its text differs, and the
    // button must match it either way.
    for (const TNavButton &nav : kNavButtons)
        if (auto *a = findChild<QAction *>(QLatin1String(nav.Action))) FNavButtons[int(nav.Page)]->setText(a->text());
    if (auto *a = findChild<QAction *>(QStringLiteral("actHelp"))) btHlp->setText(a->text());
    setWindowTitle(QString::fromLatin1(kMainCaption).arg(QLatin1String(kProductVersion)));
    LayoutNavButtons();
}

void TfmMain::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        RetranslateWindow();
        // The pages take their new texts after the window (the change goes
        // to children after their parent): measure once they have.
        if (!FLayoutQueued) {
            // Several language events before the queued call runs lead to one measurement. The
            // flag is cleared first in that call, so a later change can queue again.
            FLayoutQueued = true;
            QTimer::singleShot(0, this, guard(this, [this] {
                                   FLayoutQueued = false;
                                   if (!FClosing) LayoutNavButtons();
                               }));
        }
    }
    // A theme change repaints the icons in its colours, once it settled.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) QueueApplyIcons();
    QMainWindow::changeEvent(event);
}

void TfmMain::closeEvent(QCloseEvent *event) {
    // A second close event finds FClosing set and does not shut down again. The event is accepted
    // whatever happens in FormClose.
    if (!FClosing) guarded(this, [this] { FormClose(); });
    event->accept();
}

void TfmMain::FormClose() {
    // Hidden first, so the window is off the screen while the pages wait for their work to end.
    hide();
    // Must be set before the pages are told, so that domain checks, icon passes and start-up tasks
    // still pending do nothing from here on.
    FClosing = true;
    tmrStartup->stop();
    tmrDomainPrefetch->stop();
    // Each page sets its cancel flags and waits a bounded time for its work.
    for (TShellPage *page : std::as_const(FPages)) guarded(nullptr, [page] { page->WindowClosing(); });
    // Stopped only after every page has had its closing call.
    FWebServer.reset();
    // Placement and theme choice are stored in separate guarded calls. They pass no owner, as the
    // window is already hidden.
    guarded(nullptr, [this] { SavePlacement(); });
    if (auto *a = qobject_cast<TAppearanceSection *>(SettingsSection(ssAppearance)))
        guarded(nullptr, [a] { a->StoreThemeChoice(); });
}

} // namespace qvnt
