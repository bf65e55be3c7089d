/*
 * Builds the two tabs of the page, contact lists and suppressed addresses, and carries out their
 * commands. A click in the tree sets FContactListID at once and reads the rows on the thread pool;
 * ContactsArrived puts them in the grid, and searching, filtering and sorting then work on that
 * page in memory. Generation counters drop results that come too late, and FLoadDone lets a
 * command wait for a running load through SettleShownList. Commands that write take their list and
 * rows first, ask, write to the store, and then reload the tree and the grid.
 */
#include "contacts/ListsPage.h"

#include "contacts/CheckAddressesDlg.h"
#include "contacts/ContactDialogs.h"
#include "contacts/DuplicatesDlg.h"
#include "contacts/MergeListsDlg.h"
#include "contacts/SegmentDlg.h"
#include "contacts/ImportWizard.h"
#include "contacts/SuppressAdd.h"
#include "deliverability/ReportCsv.h"
#include "store/Contacts.h"
#include "store/DbTurn.h"
#include "store/ListHealth.h"
#include "store/Log.h"
#include "store/Suppression.h"
#include "store/SuppressionStore.h"
#include "ui/Guarded.h"
#include "ui/Prompter.h"
#include "ui/WindowSize.h"
#include "ui/WorkWait.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSet>
#include <QSplitter>
#include <QStyle>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTabWidget>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <utility>

namespace qvnt {

namespace {

// Returned by reference to a function-local static, so SetImportWizardOpener can swap the opener
// in place and NewList and AddContacts pick up the new one at their next call. The default returns
// an empty id when no list was created, which the callers take as nothing new to select.
TImportWizardOpener &ImportOpener() {
    // The import wizard, modal; it adds to the preset list when one is given.
    static TImportWizardOpener opener = [](QWidget *parent, const QString &presetListId) {
        TfmContactList_new d(parent);
        if (!presetListId.isEmpty()) d.PresetAddToList(presetListId);
        d.exec();
        return d.ListCreated() ? d.TargetListId() : QString();
    };
    return opener;
}

QString T(const char *key) { return ListsPageTexts().Text(key); }

// The object name is the key by which UpdateCommandStates, ShowContextMenu and
// ShowSuppressionCount find an action through findChild. A name changed here and not there makes
// the lookup return null, and the action is then silently no longer enabled or disabled. The owner
// must be the page or a child of it for the same reason.
QAction *MakeAction(QWidget *owner, const char *name) {
    auto *a = new QAction(owner);
    a->setObjectName(QLatin1String(name));
    return a;
}

} // namespace

// Hands back the opener that was set before, so a caller can put it back later. An empty function
// is allowed: NewList and AddContacts test for it and show a message in place of the wizard.
TImportWizardOpener SetImportWizardOpener(TImportWizardOpener opener) { return std::exchange(ImportOpener(), std::move(opener)); }

// Both tabs are built before Retranslate and UpdateCommandStates run, since these use the filter
// box, the suppression label and the named actions. No list is chosen yet, so the contact commands
// start disabled.
TListsPage::TListsPage(IShell &shell, QWidget *parent) : TShellPage(shell, &ListsPageTexts(), parent) {
    setObjectName(QStringLiteral("TabSheet6"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pcLists = new QTabWidget(this);
    pcLists->setObjectName(QStringLiteral("pcLists"));
    layout->addWidget(pcLists);
    auto *tabContacts = new QWidget;
    tabContacts->setObjectName(QStringLiteral("tabContactLists"));
    auto *tabSupp = new QWidget;
    tabSupp->setObjectName(QStringLiteral("tabSuppression"));
    pcLists->addTab(tabContacts, QString());
    pcLists->addTab(tabSupp, QString());
    BuildContactsTab(tabContacts);
    BuildSuppressionTab(tabSupp);
    // The suppression list is read each time its tab comes to the front, not when the page is
    // built. The tab is known by its object name, not its position, and widget(index) is null for
    // the index -1 that an empty tab widget reports.
    connect(pcLists, &QTabWidget::currentChanged, this, guard(this, [this](int index) {
                if (pcLists->widget(index) && pcLists->widget(index)->objectName() == QLatin1String("tabSuppression"))
                    LoadSuppressionList();
            }));
    Retranslate();
    UpdateCommandStates();
}

// Jobs hold their own shared reference to the flag, so they can still read it after the page is
// gone. Results already queued find a null QPointer and do nothing.
TListsPage::~TListsPage() { FCancel->store(true); }

void TListsPage::BuildContactsTab(QWidget *tab) {
    auto *v = new QVBoxLayout(tab);
    tbLists = new QToolBar(tab);
    tbLists->setObjectName(QStringLiteral("tbLists"));
    tbLists->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Every toolbar command is built the same way: a named action, put on the bar in the order of
    // the calls, with its handler run through guard.
    const auto add = [&](const char *name, auto fn) {
        QAction *a = MakeAction(this, name);
        tbLists->addAction(a);
        connect(a, &QAction::triggered, this, guard(this, fn));
        return a;
    };
    add("btListNew", [this] { NewList(); });
    add("btListAddContacts", [this] { AddContacts(); });
    add("btListExport", [this] { ExportList(); });
    add("btListEmailCol", [this] { SetEmailColumn(); });
    add("btListDelete", [this] { DeleteList(); });
    add("btListDuplicates", [this] { CheckDuplicates(); });
    add("btListMerge", [this] { MergeLists(); });
    tbLists->addSeparator();
    add("btContactAdd", [this] { AddContact(); });
    add("btContactEdit", [this] { EditFocusedContact(); });
    add("btContactDelete", [this] { DeleteSelectedContacts(); });
    v->addWidget(tbLists);

    FSplitter = new QSplitter(Qt::Horizontal, tab);
    FSplitter->setObjectName(QStringLiteral("splLists"));
    vstContactList = new QTreeView(FSplitter);
    vstContactList->setObjectName(QStringLiteral("vstContactList"));
    vstContactList->setModel(&FTree);
    vstContactList->setUniformRowHeights(true);
    vstContactList->setContextMenuPolicy(Qt::CustomContextMenu);
    vstContactList->header()->setStretchLastSection(false);
    vstContactList->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    vstContactList->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    vstContactList->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    vstContactList->header()->setSectionResizeMode(3, QHeaderView::ResizeToContents);

    auto *right = new QWidget(FSplitter);
    auto *rv = new QVBoxLayout(right);
    rv->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QHBoxLayout;
    edtContactSearch = new QLineEdit(right);
    edtContactSearch->setObjectName(QStringLiteral("edtContactSearch"));
    edtContactSearch->setClearButtonEnabled(true);
    cmbContactStatus = new QComboBox(right);
    cmbContactStatus->setObjectName(QStringLiteral("cmbContactStatus"));
    cmbContactStatus->setMaxVisibleItems(16);
    cmbContactStatus->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    lblContactCount = new QLabel(right);
    lblContactCount->setObjectName(QStringLiteral("lblContactCount"));
    bar->addWidget(edtContactSearch, 1);
    bar->addWidget(cmbContactStatus);
    bar->addWidget(lblContactCount);
    rv->addLayout(bar);
    lnkListHealth = new QLabel(right);
    lnkListHealth->setObjectName(QStringLiteral("lnkListHealth"));
    lnkListHealth->setTextFormat(Qt::RichText);
    lnkListHealth->setWordWrap(true);
    rv->addWidget(lnkListHealth);
    vstContact = new QTreeView(right);
    vstContact->setObjectName(QStringLiteral("vstContact"));
    vstContact->setModel(&FContacts);
    vstContact->setRootIsDecorated(false);
    vstContact->setUniformRowHeights(true);
    vstContact->setSelectionMode(QAbstractItemView::ExtendedSelection);
    vstContact->setSelectionBehavior(QAbstractItemView::SelectRows);
    vstContact->setContextMenuPolicy(Qt::CustomContextMenu);
    // The header only reports clicks; the view's own sorting stays off. SortBy orders the rows on
    // a worker and keeps the result in FOrder, and the arrow stays hidden until a column has been
    // clicked.
    vstContact->header()->setSectionsMovable(true);
    vstContact->header()->setSectionsClickable(true);
    vstContact->header()->setSortIndicatorShown(false);
    // Brings the grid's key presses to eventFilter, which handles Delete and the Find shortcut.
    vstContact->installEventFilter(this);
    rv->addWidget(vstContact, 1);
    // The order of these two calls fixes the positions used from here on: 0 is the tree, 1 the
    // contacts side. The stretch factors, the starting sizes and FitListTree all count on it.
    FSplitter->addWidget(vstContactList);
    FSplitter->addWidget(right);
    FSplitter->setStretchFactor(0, 1);
    FSplitter->setStretchFactor(1, 2);
    FSplitter->setSizes({420, 900});
    // Raised when the handle is dragged, not by setSizes, so the widening done by FitListTree does
    // not count as the user's choice.
    connect(FSplitter, &QSplitter::splitterMoved, this, [this] { FTreeSizedByUser = true; });
    // Where the user left the splitter wins over fitting the tree.
    if (RememberSplitter(FSplitter, QStringLiteral("ListsSplit"))) FTreeSizedByUser = true;
    v->addWidget(FSplitter, 1);

    tmrContactSearch = new QTimer(this);
    tmrContactSearch->setObjectName(QStringLiteral("tmrContactSearch"));
    // Each edit starts the single shot again, so the filter runs once typing has paused. With keys
    // at 0, 100 and 200 ms it runs once, at about 450 ms, not three times.
    tmrContactSearch->setSingleShot(true);
    tmrContactSearch->setInterval(250);
    connect(tmrContactSearch, &QTimer::timeout, this, guard(this, [this] { FilterContacts(); }));
    // textEdited is not raised by setText or by clear called in code, so LoadContacts and
    // HealthLinkClicked can empty the box without starting a second filter run.
    connect(edtContactSearch, &QLineEdit::textEdited, this, [this] { tmrContactSearch->start(); });
    // activated comes only from the user's choice. Code that calls setCurrentIndex has to set
    // FContactFilterIndex itself and filter when needed, as LoadContacts and HealthLinkClicked do.
    connect(cmbContactStatus, &QComboBox::activated, this, guard(this, [this](int index) {
                FContactFilterIndex = index;
                FilterContacts();
            }));
    connect(lnkListHealth, &QLabel::linkActivated, this,
            guard(this, [this](const QString &href) { HealthLinkClicked(href); }));
    connect(vstContact->header(), &QHeaderView::sectionClicked, this, guard(this, [this](int c) { SortBy(c); }));
    // ListOf answers for a segment's node too, giving the list it belongs to; SegmentOf tells the
    // two apart, and segment 0 stands for the whole list. FLoadingShown marks the status text as a
    // loading text, so that ContactsArrived removes it and leaves other texts alone.
    connect(vstContactList, &QTreeView::clicked, this, guard(this, [this](const QModelIndex &index) {
                const TContactList *l = FTree.ListOf(index);
                if (!l) return;
                const TSegment *s = FTree.SegmentOf(index);
                Shell().ShowStatus(T("TfmMain.SLoadingContacts").arg(l->ListName));
                FLoadingShown = true;
                LoadContacts(l->ListID, s ? s->ID : 0);
            }));
    // The index counts rows as shown, after filter and sort, while EditContact wants a row of the
    // page; PageRow turns the one into the other.
    connect(vstContact, &QTreeView::doubleClicked, this,
            guard(this, [this](const QModelIndex &index) { EditContact(FContacts.PageRow(index.row())); }));
    // A segment opens its editor; a list node does nothing.
    vstContactList->setExpandsOnDoubleClick(false);
    connect(vstContactList, &QTreeView::doubleClicked, this, guard(this, [this](const QModelIndex &index) {
                if (FTree.SegmentOf(index)) EditSegment();
            }));

    pmList = new QMenu(this);
    pmList->setObjectName(QStringLiteral("pmList"));
    // The menu's twin of the toolbar helper. The contact entries get names of their own, such as
    // AddContact1 beside btContactAdd, so UpdateCommandStates has to list both.
    const auto item = [&](QMenu *m, const char *name, auto fn) {
        QAction *a = MakeAction(this, name);
        m->addAction(a);
        connect(a, &QAction::triggered, this, guard(this, fn));
        return a;
    };
    item(pmList, "ImportfromCSVfile1", [this] { NewList(); });
    item(pmList, "AddContacts1", [this] { AddContacts(); });
    item(pmList, "Deletelist1", [this] { DeleteList(); });
    item(pmList, "Exportlisttodatafile1", [this] { ExportList(); });
    item(pmList, "CheckDuplicates1", [this] { CheckDuplicates(); });
    item(pmList, "MergeLists1", [this] { MergeLists(); });
    item(pmList, "CheckAddresses1", [this] { CheckAddresses(); });
    pmList->addSeparator();
    item(pmList, "NewSegment1", [this] { NewSegment(); });
    item(pmList, "EditSegment1", [this] { EditSegment(); });
    item(pmList, "DeleteSegment1", [this] { DeleteSegment(); });
    item(pmList, "Setemailcolumn1", [this] { SetEmailColumn(); });
    connect(vstContactList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { ShowContextMenu(pmList, vstContactList, pos); });

    pmContact = new QMenu(this);
    pmContact->setObjectName(QStringLiteral("pmContact"));
    item(pmContact, "AddContact1", [this] { AddContact(); });
    item(pmContact, "Editcontact1", [this] { EditFocusedContact(); });
    item(pmContact, "Deletecontact1", [this] { DeleteSelectedContacts(); });
    pmContact->addSeparator();
    // Selects the rows in the grid, which are those the filter and search let through. The
    // commands that follow therefore leave hidden contacts alone.
    QAction *all = item(pmContact, "miContactSelectAll", [this] { vstContact->selectAll(); });
    all->setShortcut(QKeySequence::SelectAll);
    item(pmContact, "miContactSuppress", [this] { SuppressSelected(); });
    item(pmContact, "miContactSetColumn", [this] { SetColumn(); });
    item(pmContact, "miContactCopy", [this] { CopyOrMoveContacts(false); });
    item(pmContact, "miContactMove", [this] { CopyOrMoveContacts(true); });
    item(pmContact, "miContactExport", [this] { ExportSelected(); });
    connect(vstContact, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { ShowContextMenu(pmContact, vstContact, pos); });
}

void TListsPage::BuildSuppressionTab(QWidget *tab) {
    auto *v = new QVBoxLayout(tab);
    auto *bar = new QHBoxLayout;
    auto *tb = new QToolBar(tab);
    tb->setObjectName(QStringLiteral("tbSuppression"));
    tb->setToolButtonStyle(Qt::ToolButtonTextOnly);
    const auto add = [&](const char *name, auto fn) {
        QAction *a = MakeAction(this, name);
        tb->addAction(a);
        connect(a, &QAction::triggered, this, guard(this, fn));
    };
    add("btSuppAdd", [this] { SuppressAdd(); });
    add("btSuppRemove", [this] { SuppressRemove(); });
    add("btSuppImport", [this] { SuppressImport(); });
    add("btSuppExport", [this] { SuppressExport(); });
    bar->addWidget(tb, 1);
    lblSuppCount = new QLabel(tab);
    lblSuppCount->setObjectName(QStringLiteral("lblSuppCount"));
    edSuppSearch = new QLineEdit(tab);
    edSuppSearch->setObjectName(QStringLiteral("edSuppSearch"));
    edSuppSearch->setClearButtonEnabled(true);
    edSuppSearch->setMinimumWidth(220);
    bar->addWidget(lblSuppCount);
    bar->addWidget(edSuppSearch);
    v->addLayout(bar);
    vstSuppression = new QTreeView(tab);
    vstSuppression->setObjectName(QStringLiteral("vstSuppression"));
    vstSuppression->setModel(&FSuppression);
    vstSuppression->setRootIsDecorated(false);
    vstSuppression->setUniformRowHeights(true);
    vstSuppression->setSelectionMode(QAbstractItemView::ExtendedSelection);
    vstSuppression->setSelectionBehavior(QAbstractItemView::SelectRows);
    vstSuppression->setColumnWidth(0, 260);
    vstSuppression->setColumnWidth(1, 110);
    vstSuppression->setColumnWidth(2, 150);
    vstSuppression->setColumnWidth(3, 150);
    v->addWidget(vstSuppression, 1);
    // Unlike the contact search this one has no timer, and textChanged also reports changes made
    // by code. The search works on the snapshot FSuppression holds, without a new read of the
    // database.
    connect(edSuppSearch, &QLineEdit::textChanged, this, guard(this, [this] { SuppressionSearchChanged(); }));
}

// Runs once from the constructor and again for later changes of language. What was put together
// from translated words, such as the count, the health line and the cells, has to be made anew
// here, as changed captions alone do not reach it.
void TListsPage::Retranslate() {
    TShellPage::Retranslate();
    // Whatever the base call did to the filter box, the filter in use is put back, held within the
    // box's entries. setCurrentIndex does not raise activated, so this causes no filter run of its
    // own.
    if (cmbContactStatus->currentIndex() != FContactFilterIndex)
        cmbContactStatus->setCurrentIndex(qBound(0, FContactFilterIndex, cmbContactStatus->count() - 1));
    FTree.TextsChanged();
    FContacts.TextsChanged();
    if (FContacts.Page()) FilterContacts();
    ShowListHealth();
    // An empty label means the suppression list has not been read yet. Then there is nothing to
    // translate, and the call made by the constructor costs no database read.
    if (lblSuppCount && !lblSuppCount->text().isEmpty()) LoadSuppressionList();
}

void TListsPage::StartupTasks() { LoadContactLists(); }

void TListsPage::WindowClosing() {
    FCancel->store(true);
    // The background jobs hold only shared data and check the flag; they
    // post back to a QPointer, so waiting briefly is enough.
    QThreadPool::globalInstance()->waitForDone(2000);
}

void TListsPage::ShowContextMenu(QMenu *menu, QWidget *view, const QPoint &pos) {
    guarded(this, [&] {
        if (menu == pmList) {
            const QModelIndexList sel = vstContactList->selectionModel()->selectedRows();
            // Only a segment's node allows its two commands. This is judged by the tree's
            // selection when the menu opens, while UpdateCommandStates goes by the list being
            // shown.
            const bool segment = !sel.isEmpty() && FTree.SegmentOf(sel.first());
            for (const char *name : {"EditSegment1", "DeleteSegment1"})
                if (auto *a = findChild<QAction *>(QLatin1String(name))) a->setEnabled(segment);
        }
        UpdateCommandStates();
        menu->popup(view->mapToGlobal(pos));
    });
}

// The contact commands depend on FContactListID, which LoadContacts sets before any row has
// arrived. They can thus be used while the grid still holds the rows of another list, and that is
// why they begin with SettleShownList or check the page first.
void TListsPage::UpdateCommandStates() {
    const bool list = !FContactListID.isEmpty();
    for (const char *name : {"btContactAdd", "btContactEdit", "btContactDelete", "AddContact1", "Editcontact1",
                             "Deletecontact1", "miContactSuppress", "miContactSetColumn", "miContactCopy",
                             "miContactMove", "miContactExport", "miContactSelectAll"})
        if (auto *a = findChild<QAction *>(QLatin1String(name))) a->setEnabled(list);
}

// ---- lists ----

void TListsPage::LoadContactLists() {
    // A list that changed has its health counted anew, a walk over all its
    // rows: on a worker, so the window stays live (no Cancel: the tree needs
    // the answer; the count is bounded by the lists that changed).
    struct TLoaded {
        TListsSnapshot Snapshot;
        TListHealthCaches Health;
    };
    auto loaded = RunWithWait<TLoaded>(
        this, T("TfmMain.SWaitLists"),
        [health = FListHealth](const TCancelFlag &) mutable {
            // The worker changes its own copy of the health cache, captured by value. The page's
            // cache is replaced only after the wait has ended, so the two threads never touch the
            // same hash.
            TLoaded r;
            r.Snapshot = LoadListsSnapshot(health);
            r.Health = std::move(health);
            return r;
        },
        {300, false});
    // The new cache goes in before SetData, which takes its health figures from it. SetData also
    // replaces what the tree held, so callers copy ids and names out of FTree before they reload.
    FListHealth = std::move(loaded->Health);
    const TListsSnapshot &snapshot = loaded->Snapshot;
    FTree.SetData(snapshot, FListHealth);
    vstContactList->expandAll();
    // The shown list may have been deleted. Its missing node is the sign for that, and the grid is
    // emptied so that no command works on it.
    if (!FContactListID.isEmpty() && !FTree.NodeOf(FContactListID, 0).isValid()) ClearShownList();
    FitListTree();
}

void TListsPage::PageShown() { RefreshLastSent(); }

// Reads only the time of the last send for each list, not the health counts, so showing the page
// stays cheap. The ids are collected here on the window's thread because the worker must not touch
// FTree.
void TListsPage::RefreshLastSent() {
    QStringList ids;
    for (int r = 0; r < FTree.ListCount(); ++r) ids << FTree.ListAt(r)->ListID;
    if (ids.isEmpty()) return;
    QPointer<TListsPage> self(this);
    QThreadPool::globalInstance()->start([self, ids, cancel = FCancel] {
        // Filled by the worker and handed over whole. If one read throws, nothing is posted and
        // the tree keeps the times it had, rather than a mix of old and new.
        auto sent = std::make_shared<QHash<QString, QDateTime>>();
        try {
            for (const QString &id : ids) {
                if (cancel->load()) return;
                sent->insert(id, GetListLastSendTime(id));
            }
        } catch (...) {
            // A database busy for a moment: the next showing reads again.
            Log(QStringLiteral("The lists' last sends could not be read: %1").arg(CurrentExceptionText()));
            return;
        }
        // Posted to qApp and not to the page, since the page may be destroyed at any moment while
        // the worker runs. The QPointer is tested only inside the posted function, on the thread
        // that also destroys widgets.
        QMetaObject::invokeMethod(
            qApp,
            [self, sent] {
                if (!self) return;
                guarded(self, [&] {
                    // Updates only lists that already have a cache entry. An entry made here would
                    // lack a stamp and counts.
                    for (auto it = sent->constBegin(); it != sent->constEnd(); ++it) {
                        const auto h = self->FListHealth.find(it.key());
                        if (h != self->FListHealth.end()) h->Health.LastSent = it.value();
                    }
                    self->FTree.SetLastSent(*sent);
                    // The line over the rows shown says the same day as the tree.
                    const TContactPage *shown = self->FContacts.Page();
                    // Without a page the iterator is constEnd, so the test below stops before it
                    // uses the null pointer. The second half of that test leaves the line alone
                    // while another list is being loaded.
                    const auto when = shown ? sent->constFind(shown->ListID) : sent->constEnd();
                    if (when != sent->constEnd() && shown->ListID == self->FContactListID)
                        self->lnkListHealth->setText(HealthLineHtml(shown->SegmentHealth(), *when));
                });
            },
            Qt::QueuedConnection);
    });
}

void TListsPage::showEvent(QShowEvent *event) {
    TShellPage::showEvent(event);
    // Put off to the next turn of the event loop, when the layout has given the splitter its real
    // width. FitListTree measures against that width.
    QTimer::singleShot(0, this, guard(this, [this] { FitListTree(); }));
}

void TListsPage::FitListTree() {
    // Grown after every load, not only the first: a list imported later
    // with a longer name or bigger counts would otherwise squeeze the names
    // to a few letters. A width the user chose stays as it is.
    const int total = FSplitter->width();
    if (FTreeSizedByUser || !isVisible() || total <= 0 || FTree.ListCount() == 0) return;
    QHeaderView *h = vstContactList->header();
    // The tree's own measure (indentation included), reached through the
    // public base.
    const QAbstractItemView *view = vstContactList;
    // The width at which no column is cut: the names with their indentation, both frame edges,
    // room for a vertical scroll bar and a small margin. The loop below adds, for each further
    // column, the wider of its header and its cells.
    int need = view->sizeHintForColumn(0) + 2 * vstContactList->frameWidth() +
               vstContactList->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 8;
    for (int c = 1; c < FTree.columnCount(); ++c) need += qMax(h->sectionSizeHint(c), view->sizeHintForColumn(c));
    const QList<int> sizes = FSplitter->sizes();
    if (sizes.size() != 2 || sizes[0] >= need) return;
    // The tree gets at most half. In a splitter 1320 wide with the tree at 420, a need of 500
    // gives 500 and 820, while a need of 700 is held to 660 and 660.
    const int left = qMin(need, total / 2);
    FSplitter->setSizes({left, qMax(0, total - left)});
}

// The list that the list tools work on. The tree's selection comes first and may differ from the
// list in the grid; a selected segment counts as its list. The result is empty when nothing is
// selected and nothing shown.
QString TListsPage::SelectedListId() const {
    const QModelIndexList sel = vstContactList->selectionModel()->selectedRows();
    if (!sel.isEmpty())
        if (const TContactList *l = FTree.ListOf(sel.first())) return l->ListID;
    return FContactListID;
}

// Marks a node and loads it. The load is called outright because setCurrentIndex does not raise
// clicked, the signal that loads after a mouse click. An empty id or a node that no longer exists
// leaves everything as it was, so callers need not check first. A list already shown is read
// again, which commands use to show their changes.
void TListsPage::SelectListNode(const QString &listId, int segmentId) {
    if (listId.isEmpty()) return;
    const QModelIndex node = FTree.NodeOf(listId, segmentId);
    if (!node.isValid()) return;
    vstContactList->selectionModel()->clearSelection();
    vstContactList->setCurrentIndex(node);
    LoadContacts(listId, segmentId);
}

void TListsPage::ReloadListsKeepSelection() {
    if (FContactListID.isEmpty()) return;
    // Copied first, because LoadContactLists may find the list gone and clear both fields.
    // SelectListNode then finds no node and the grid stays empty.
    const QString id = FContactListID;
    const int seg = FContactSegmentID;
    LoadContactLists();
    SelectListNode(id, seg);
}

void TListsPage::ClearShownList() {
    // Nothing may work on a list that is gone: forget it entirely.
    ++FGeneration;
    ++FLoadGeneration;
    // Frees a command waiting in SettleShownList. The load dropped above would not do it, as
    // ContactsArrived returns for an outdated generation before it sets the flag.
    FLoadDone->store(true);
    FContactListID.clear();
    FContactSegmentID = 0;
    FOrder.clear();
    FSortColumn = -1;
    FContacts.Clear();
    lblContactCount->clear();
    lnkListHealth->clear();
    UpdateCommandStates();
}

// Starts reading a list or one of its segments and returns at once; the rows come through
// ContactsArrived. Until then the grid keeps the former rows, so FContactListID names the list
// asked for and FContacts.Page() the one shown, and the two may differ.
void TListsPage::LoadContacts(const QString &listId, int segmentId) {
    // Search, filter and sort column belong to one list and start afresh with another. Moving
    // between a list and its segments, or loading the same list again, keeps the search and the
    // filter.
    if (listId != FContactListID) {
        edtContactSearch->clear();
        tmrContactSearch->stop();
        FContactFilterIndex = 0;
        cmbContactStatus->setCurrentIndex(0);
        FSortColumn = -1;
    }
    FContactListID = listId;
    FContactSegmentID = segmentId;
    UpdateCommandStates();
    ++FGeneration; // a sort of the rows shown until now comes too late
    // When several lists are clicked quickly, each load takes a higher number and only the last
    // one matches on arrival. For example, loads 7 and 8 both finish, and 7 is dropped even if it
    // arrives after 8.
    const quint64 generation = ++FLoadGeneration;
    // The flag of the load now replaced is set, so a command waiting on it wakes. The new load
    // gets a flag object of its own: setting the old one back to false could catch that waiter
    // before it had looked.
    FLoadDone->store(true);
    FLoadDone = std::make_shared<std::atomic_bool>(false);
    ++FPending;
    QPointer<TListsPage> self(this);
    auto cancel = FCancel;
    QThreadPool::globalInstance()->start([self, cancel, generation, listId, segmentId] {
        std::shared_ptr<TContactPage> page;
        QString error;
        try {
            const TBackgroundWork busy; // one database turn for the whole list
            page = LoadContactPage(listId, segmentId);
        } catch (...) {
            error = CurrentExceptionText();
        }
        // The page or the window is closing, so nobody is left to take the result.
        if (cancel->load()) return;
        QMetaObject::invokeMethod(
            qApp,
            [self, generation, page, error] {
                if (self) self->ContactsArrived(generation, page, error);
            },
            Qt::QueuedConnection);
    });
}

void TListsPage::ContactsArrived(quint64 generation, std::shared_ptr<TContactPage> page, const QString &error) {
    guarded(this, [&] {
        // Counted down before the test for outdated results, because each load counted itself up
        // when it started. The other way round, a dropped load would stay pending for good.
        --FPending;
        if (Shell().Closing() || generation != FLoadGeneration) return;
        FLoadDone->store(true);
        // The loading text goes once the list is there; any other status
        // text (a command's result) stays its while.
        if (FLoadingShown) {
            FLoadingShown = false;
            Shell().ShowStatus(QString());
        }
        // On an error the page is null, so this has to return before the code below uses it. The
        // list is forgotten before the message opens, and no command can take the earlier rows for
        // those of the failed list.
        if (!error.isEmpty()) {
            ClearShownList();
            Prompter().Error(this, error);
            return;
        }
        // LoadContactPage answers with segment 0 when the one asked for is not a segment of this
        // list, so the page's value replaces the requested one.
        FContactSegmentID = page->SegmentID;
        // Starts as load order: 0, 1, 2 and so on. A reload therefore drops an earlier sort, and
        // the sort column and arrow are reset along with it.
        FOrder.resize(size_t(page->Count()));
        for (int i = 0; i < page->Count(); ++i) FOrder[size_t(i)] = i;
        FSortColumn = -1;
        vstContact->header()->setSortIndicatorShown(false);
        const TFilterResult r =
            FilterContactRows(*page, FContactFilterIndex, edtContactSearch->text(), &FOrder);
        FContacts.SetPage(page, r.Rows);
        // Fit columns to a sample of rows, not all of them: the view would
        // otherwise measure every row of a large list.
        QHeaderView *h = vstContact->header();
        for (int c = 0; c < FContacts.columnCount(); ++c) {
            // Starts from the header's width and grows with the sampled cells, 16 pixels of room
            // added to each. A header of 70 with a widest cell of 90 gives 106; a cell of 400
            // gives 416 and is cut to 320, so one long value cannot fill the grid.
            int width = h->sectionSizeHint(c);
            const QFontMetrics fm = vstContact->fontMetrics();
            for (int row = 0; row < qMin(200, FContacts.rowCount()); ++row)
                width = qMax(width, fm.horizontalAdvance(FContacts.data(FContacts.index(row, c)).toString()) + 16);
            h->resizeSection(c, qMin(width, 320));
        }
        lblContactCount->setText(ContactCountLabel(true, int(r.Rows.size()), r.Total));
        ShowListHealth();
        Q_EMIT ContactsLoaded();
    });
}

// Makes the shown rows anew from the page in memory, for the present filter and search, and in the
// order FOrder holds. Since FOrder covers the whole page, a change of filter keeps the last sort.
void TListsPage::FilterContacts() {
    const TContactPage *page = FContacts.Page();
    if (!page) {
        lblContactCount->setText(ContactCountLabel(false, 0, 0));
        return;
    }
    TFilterResult r = FilterContactRows(*page, FContactFilterIndex, edtContactSearch->text(), &FOrder);
    // Counted before the rows are moved into the model, as r.Rows must not be relied on
    // afterwards.
    const int shown = int(r.Rows.size());
    FContacts.SetRows(std::move(r.Rows));
    lblContactCount->setText(ContactCountLabel(true, shown, r.Total));
}

void TListsPage::ShowListHealth() {
    const TContactPage *page = FContacts.Page();
    if (!page || FContactListID.isEmpty()) {
        lnkListHealth->clear();
        return;
    }
    // Counts the rows of the page's segment, not the filtered ones, so neither a search nor a
    // filter changes the line.
    lnkListHealth->setText(HealthLineHtml(page->SegmentHealth(), page->LastSent));
}

void TListsPage::HealthLinkClicked(const QString &href) {
    const int target = HealthLinkTarget(href);
    if (target == -2) {
        // The line is the health of the rows shown.
        CheckAddresses(FContacts.Page() ? FContacts.Page()->ListID : FContactListID);
        return;
    }
    if (target < 0) return;
    // The search is emptied so that the link shows all the contacts of its status, not just those
    // that also match an old search. Stopping the timer keeps a half-typed search from filtering a
    // second time.
    edtContactSearch->clear();
    tmrContactSearch->stop();
    cmbContactStatus->setCurrentIndex(target);
    FContactFilterIndex = target;
    FilterContacts();
}

void TListsPage::SortBy(int column) {
    // A shared reference, not a plain pointer: the worker reads the page while a load may replace
    // it in the grid.
    auto page = FContacts.SharedPage();
    if (!page) return;
    // The rows shown belong to another list than the one being loaded: the
    // load replaces them anyway.
    if (page->ListID != FContactListID) return;
    // A second click on the same column turns the direction round; another column starts
    // ascending. Clicking 3, 3, 1 gives 3 ascending, 3 descending, 1 ascending.
    const bool ascending = column == FSortColumn ? !FSortAscending : true;
    FSortColumn = column;
    FSortAscending = ascending;
    vstContact->header()->setSortIndicatorShown(true);
    vstContact->header()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    const quint64 generation = ++FGeneration;
    ++FPending;
    Shell().ShowStatus(T("TfmMain.SSortingContacts"));
    FLoadingShown = true;
    QPointer<TListsPage> self(this);
    auto cancel = FCancel;
    // Starts from load order and not from the order shown, so that equal texts end up in load
    // order whatever was sorted before. All rows of the page are sorted, hidden ones included,
    // because the filter is applied afterwards.
    std::vector<int> order(size_t(page->Count()));
    for (int i = 0; i < page->Count(); ++i) order[size_t(i)] = i;
    QThreadPool::globalInstance()->start([self, cancel, generation, page, order, column, ascending]() mutable {
        try {
            // If this throws, the result is posted all the same, so that FPending is counted down
            // and the status text is removed.
            SortContactRows(*page, order, column, ascending, cancel.get());
        } catch (...) {
        }
        if (cancel->load()) return;
        QMetaObject::invokeMethod(
            qApp,
            [self, generation, page, order = std::move(order)]() mutable {
                if (!self) return;
                guarded(self, [&] {
                    --self->FPending;
                    // Dropped when a newer sort or load has begun, the list was cleared, or the
                    // grid holds another page. The positions in the order mean rows of this page
                    // alone and would point to other contacts, or past the end, in another.
                    if (self->Shell().Closing() || generation != self->FGeneration ||
                        self->FContacts.SharedPage() != page)
                        return;
                    self->FOrder = std::move(order);
                    self->FilterContacts();
                    if (self->FLoadingShown) {
                        self->FLoadingShown = false;
                        self->Shell().ShowStatus(QString());
                    }
                    Q_EMIT self->ContactsLoaded();
                });
            },
            Qt::QueuedConnection);
    });
}

QList<int> TListsPage::SelectedPageRows() const {
    // The selection's ranges, walked row by row: asking the selection model
    // for its selected rows makes an index and a set entry of each, a pause
    // of its own once a user selects all of 200,000.
    QList<int> rows;
    if (!FContacts.Page()) return rows;
    const int count = FContacts.rowCount();
    // One mark for each shown row, so a row covered by two ranges is taken once. The bounds in the
    // loop below keep a range from reaching outside the marks.
    std::vector<char> picked(size_t(qMax(0, count)), 0);
    for (const QItemSelectionRange &range : vstContact->selectionModel()->selection())
        for (int row = qMax(0, range.top()); row <= range.bottom() && row < count; ++row) picked[size_t(row)] = 1;
    for (int row = 0; row < count; ++row)
        if (picked[size_t(row)]) {
            const int r = FContacts.PageRow(row);
            if (r >= 0) rows << r;
        }
    // With nothing selected the current row counts as chosen, so a command also works on the
    // contact that merely has the focus. An empty result means there is no such row either.
    if (rows.isEmpty()) {
        const int r = FContacts.PageRow(vstContact->currentIndex().row());
        if (r >= 0) rows << r;
    }
    // The rows are found in screen order, which a column sort changes. Shown rows 0, 1 and 2 may
    // be page rows 7, 2 and 5; the caller gets 2, 5, 7.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Gives database ids, which stay valid across a reload, whereas the numbers from SelectedPageRows
// mean something only for the page they were taken from.
QList<int> TListsPage::SelectedContactIds() const {
    QList<int> ids;
    const TContactPage *page = FContacts.Page();
    if (!page) return ids;
    for (int r : SelectedPageRows()) ids << page->Contacts[r].ContactID;
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool TListsPage::eventFilter(QObject *watched, QEvent *event) {
    if (watched == vstContact && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Only Delete without any modifier is taken; other combinations go on to the view.
        // Returning true ends the handling of the key. guarded is called here because this path
        // does not come through a connection wrapped in guard.
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
            guarded(this, [this] { DeleteSelectedContacts(); });
            return true;
        }
        if (key->matches(QKeySequence::Find)) {
            edtContactSearch->setFocus();
            edtContactSearch->selectAll();
            return true;
        }
    }
    return TShellPage::eventFilter(watched, event);
}

// ---- commands ----

void TListsPage::NewList() {
    if (!ImportOpener()) {
        Prompter().Info(this, T("TfmMain.SImportNotReady"));
        return;
    }
    // The tree is read again after the wizard in either case, and before the selection: a new list
    // has no node until then.
    const QString made = ImportOpener()(this, QString());
    LoadContactLists();
    // The list just made is the one the user wants to see next.
    if (!made.isEmpty()) SelectListNode(made, 0);
}

void TListsPage::AddContacts() {
    const QModelIndexList sel = vstContactList->selectionModel()->selectedRows();
    const TContactList *l = sel.isEmpty() ? nullptr : FTree.ListOf(sel.first());
    // Copied before the wizard opens, as the pointer leads into the tree's data. It is empty when
    // no list is selected, and the wizard then starts without a preset; if nothing is returned
    // either, SelectListNode does nothing.
    const QString id = l ? l->ListID : QString();
    if (!ImportOpener()) {
        Prompter().Info(this, T("TfmMain.SImportNotReady"));
        return;
    }
    const QString filled = ImportOpener()(this, id);
    LoadContactLists();
    SelectListNode(filled.isEmpty() ? id : filled, 0);
}

void TListsPage::DeleteList() {
    const QModelIndexList sel = vstContactList->selectionModel()->selectedRows();
    const TContactList *l = sel.isEmpty() ? nullptr : FTree.ListOf(sel.first());
    if (!l) return;
    // A copy of the whole record, since the questions and the wait below run while the tree may
    // change, and the name and id are still needed afterwards.
    const TContactList list = *l;
    // Campaigns that use the list are named in the question, so the user learns of them before
    // agreeing and not afterwards.
    const QStringList names = GetCampaignsUsingList(list.ListID);
    QString text = T("TfmMain.SDeleteList").arg(list.ListName, ContactCountText(list.TotalContacts));
    if (!names.isEmpty())
        text += QStringLiteral("\n\n") +
                T(names.size() == 1 ? "TfmMain.SDeleteListCampaign" : "TfmMain.SDeleteListCampaigns")
                    .arg(QuotedNameList(names));
    text += QStringLiteral("\n\n") + T("TfmMain.SCannotUndo");
    if (!Prompter().Confirm(this, text)) return;
    const QString listId = list.ListID;
    RunWithWaitVoid(this, T("TfmMain.SWaitDeleteList").arg(list.ListName),
                    [listId](const TCancelFlag &) { DeleteContactList(listId); }, {300, false});
    // The grid is emptied before the tree is read, so the reload does not meet the id of a deleted
    // list.
    if (FContactListID == list.ListID) ClearShownList();
    LoadContactLists();
    // Only marks the first list. Its contacts are not loaded, because the load hangs on the
    // clicked signal.
    if (FTree.ListCount() > 0) vstContactList->setCurrentIndex(FTree.index(0, 0));
}

// Waits until the grid holds the list last asked for. It returns false only when the user cancels
// the wait. True does not promise rows: with no list chosen, or after a failed load, there may be
// no page, so callers still test for one.
bool TListsPage::SettleShownList() {
    const auto shown = [this] {
        const TContactPage *page = FContacts.Page();
        return FContactListID.isEmpty() || (page && page->ListID == FContactListID);
    };
    while (!shown()) {
        // Taken anew on every pass. While the window stays live another list may be asked for,
        // which sets this flag and puts a new one in its place; the loop then waits for that load.
        auto done = FLoadDone;
        if (done->load()) return true; // nothing comes: the commands find no rows
        const TContactList *l = FTree.ListOf(FTree.NodeOf(FContactListID, 0));
        const QString name = l ? l->ListName : QString();
        // Polls a flag the window's thread sets: the wait's loop runs the
        // queued result that sets it.
        if (!RunWithWaitVoid(this, T("TfmMain.SLoadingContacts").arg(name), [done](const TCancelFlag &cancel) {
                while (!done->load() && !cancel()) QThread::msleep(10);
            }))
            return false;
    }
    return true;
}

// For commands that need a page even without selected rows. It tells the user why nothing happens,
// and expects SettleShownList to have run before it.
bool TListsPage::RequireList() {
    if (!FContactListID.isEmpty() && FContacts.Page()) return true;
    Prompter().Info(this, T("TfmMain.SSelectListFirst"));
    return false;
}

void TListsPage::AddContact() {
    if (!SettleShownList() || !RequireList()) return;
    // What the command works on is taken now: the grid may load another
    // list while the dialog is open.
    const auto page = FContacts.SharedPage();
    const QString listId = page->ListID;
    QStringList columns;
    GetListColumns(listId, columns);
    TfmContact_edit d(this, columns, {});
    d.setWindowTitle(T("TfmMain.SAddContactCaption"));
    if (d.exec() != QDialog::Accepted) return;
    QStringList values = d.GetData();
    const int emailCol = page->EmailCol;
    // The position comes from the loaded page while the columns were just read from the database,
    // so it is checked against them before use. The values are then filled up with empty ones
    // until the e-mail field exists.
    if (emailCol >= 0 && emailCol < columns.size()) {
        while (values.size() <= emailCol) values << QString();
        const QString address = ExtractAddress(values[emailCol]);
        if (address.isEmpty()) {
            if (Prompter().Ask(this, TMsgKind::mkWarning, T("TfmMain.SNoAddressSave"), QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) != QMessageBox::Yes)
                return;
        } else if (IsValidAddress(address)) {
            // Only a valid address replaces what was typed. In the two cases where the user
            // insists on saving anyway, with no address or an invalid one, the text is stored as
            // entered.
            values[emailCol] = address;
            // Looks in the whole list and not in the page, which may hold only one segment and
            // miss an address that is already there. The key is made by AddressKey, the form the
            // set is kept in.
            if (GetListAddressSet(listId, columns[emailCol]).contains(AddressKey(address)) &&
                !Prompter().Confirm(this, T("TfmMain.SAlreadyInList").arg(address)))
                return;
        } else if (Prompter().Ask(this, TMsgKind::mkWarning, T("TfmMain.SNotValidSave").arg(address),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
            return;
        }
    }
    InsertContact(listId, values);
    ReloadListsKeepSelection();
}

// Takes a row of the page, not of the grid. PageRow gives a negative number when no row is meant,
// and that ends here without a message.
void TListsPage::EditContact(int pageRow) {
    const TContactPage *page = FContacts.Page();
    if (!page || pageRow < 0 || pageRow >= page->Count()) return;
    // A copy, because the page may be replaced while the dialog is open. Its own ListID is used
    // for the write, so the change reaches the right list even then.
    const TContact contact = page->Contacts[pageRow];
    QStringList columns;
    GetListColumns(contact.ListID, columns);
    TfmContact_edit d(this, columns, contact.ContactDataSL);
    if (d.exec() != QDialog::Accepted) return;
    UpdateContact(contact.ListID, contact.ContactID, d.GetData());
    // Without an entry there is no stamp to compare, so the next LoadContactLists counts this list
    // again. It has to come before the reload, which works on a copy of the cache.
    FListHealth.remove(contact.ListID);
    ReloadListsKeepSelection();
}

void TListsPage::EditFocusedContact() {
    // The focused row goes before the selection, since in a selection of many the focus tells
    // which one is meant. The first selected row is taken only when there is no focus; with
    // neither, the row stays negative and EditContact ignores it.
    int row = FContacts.PageRow(vstContact->currentIndex().row());
    if (row < 0) {
        const QModelIndexList sel = vstContact->selectionModel()->selectedRows();
        if (!sel.isEmpty()) row = FContacts.PageRow(sel.first().row());
    }
    EditContact(row);
}

void TListsPage::DeleteSelectedContacts() {
    if (!SettleShownList()) return;
    // The rows and their list as the user chose them: another list may
    // arrive in the grid while the question is open.
    const auto page = FContacts.SharedPage();
    if (FContactListID.isEmpty() || !page) return;
    const QString listId = page->ListID;
    // These numbers index the page held above. The shared reference keeps that page alive while
    // the question is open, so the ids read from it afterwards belong to the contacts the user
    // saw.
    const QList<int> rows = SelectedPageRows();
    if (rows.isEmpty()) {
        Prompter().Info(this, T("TfmMain.SSelectToDelete"));
        return;
    }
    QString text;
    if (rows.size() == 1) {
        // A single contact is named by its e-mail value, or by a general phrase when that is
        // blank; several are given as a count.
        const QString value = page->EmailValue(rows.first()).trimmed();
        text = T("TfmMain.SDeleteOne").arg(value.isEmpty() ? T("TfmMain.SThisContact") : value);
    } else {
        text = T("TfmMain.SDeleteMany").arg(ContactCountText(rows.size()));
    }
    if (!Prompter().Confirm(this, text + QStringLiteral("\n\n") + T("TfmMain.SCannotUndo"))) return;
    QList<int> ids;
    for (int r : rows) ids << page->Contacts[r].ContactID;
    DeleteContacts(listId, ids);
    FListHealth.remove(listId);
    ReloadListsKeepSelection();
    Shell().ShowStatus(T("TfmMain.SDeleted").arg(ContactCountText(ids.size())));
}

void TListsPage::SetColumn() {
    if (!SettleShownList()) return;
    const auto page = FContacts.SharedPage();
    if (!page) return;
    const QString listId = page->ListID;
    const QList<int> ids = SelectedContactIds();
    if (ids.isEmpty()) {
        Prompter().Info(this, T("TfmMain.SSelectContactsFirst"));
        return;
    }
    // The e-mail column is never offered: one value would overwrite the
    // addresses of every selected contact.
    QStringList choices = page->Columns;
    // The position is one in page->Columns, and choices is still an exact copy at this point, so
    // it fits. After the removal it would not.
    if (page->EmailCol >= 0 && page->EmailCol < choices.size()) choices.removeAt(page->EmailCol);
    QString column, value;
    if (!AskSetColumn(this, T("TfmMain.SSetColumnIntro").arg(ContactCountText(ids.size())), choices, column, value))
        return;
    // The column goes by name, because positions no longer agree. Of the columns Name, Email and
    // City with Email removed, City is 1 in the choices but 2 in the list.
    SetContactsColumn(listId, column, value, ids);
    ReloadListsKeepSelection();
    Shell().ShowStatus(T("TfmMain.SChanged").arg(ContactCountText(ids.size())));
}

void TListsPage::CopyOrMoveContacts(bool move) {
    if (!SettleShownList()) return;
    const auto page = FContacts.SharedPage();
    if (!page) return;
    const QString source = page->ListID;
    const QList<int> ids = SelectedContactIds();
    if (ids.isEmpty()) {
        Prompter().Info(this, T("TfmMain.SSelectContactsFirst"));
        return;
    }
    TContactList_List all;
    GetContactLists(all);
    // Targets and names grow together and leave out the source, so the index chosen in the dialog
    // fits both.
    TContactList_List targets;
    QStringList names;
    for (const TContactList &l : all)
        if (l.ListID != source) {
            targets << l;
            names << l.ListName;
        }
    if (targets.isEmpty()) {
        Prompter().Info(this, T("TfmMain.SNoOtherList"));
        return;
    }
    int index = -1;
    const QString count = ContactCountText(ids.size());
    if (!AskChooseList(this, T(move ? "TfmMain.SMoveCaption" : "TfmMain.SCopyCaption"),
                       T(move ? "TfmMain.SMoveIntro" : "TfmMain.SCopyIntro").arg(count), names, index) ||
        index < 0)
        return;
    const TContactList target = targets[index];
    // Copied and Skipped count what the copy did. Leave and Stay are filled only for a move and
    // hold the ids to delete from the source and those to keep.
    struct TCopied {
        int Copied = 0, Skipped = 0;
        QList<int> Leave, Stay;
    };
    TCopied done;
    try {
        // Writes that must not stop half-way: no Cancel, but the window stays live.
        done = *RunWithWait<TCopied>(
            this, T(move ? "TfmMain.SWaitMove" : "TfmMain.SWaitCopy").arg(count, target.ListName),
            [page, ids, move, source, targetId = target.ListID](const TCancelFlag &) {
                TCopied r;
                if (move) {
                    TContactList t;
                    GetContactList(targetId, t);
                    // Must come before the copy. Afterwards the target holds the copied addresses
                    // too, every contact would look as if it had been there already, and none
                    // would leave the source.
                    SplitMoveIds(*page, ids, GetListAddressSet(targetId, t.EmailAddrCol), r.Leave, r.Stay);
                }
                r.Copied = CopyContactsToList(source, ids, targetId, r.Skipped, false);
                // Deleted only after the copy has returned. If the copy throws, this line is not
                // reached and the source keeps its contacts.
                if (move) DeleteContacts(source, r.Leave);
                return r;
            },
            {300, false});
    } catch (const std::exception &e) {
        Prompter().Error(this, T("TfmMain.SCopyFailed").arg(QString::fromUtf8(e.what())));
        // Reads again after a failure too, so that tree and grid show what the database holds now
        // and not what was there before the attempt.
        ReloadListsKeepSelection();
        return;
    }
    QString text = T(move ? "TfmMain.SMoved" : "TfmMain.SCopied").arg(ContactCountText(done.Copied), target.ListName);
    // Say five contacts are moved and the target already holds the addresses of two. Three are
    // copied and leave, two stay, and the text names both numbers. A plain copy reports the
    // skipped ones instead, as nothing leaves the source.
    if (done.Skipped > 0)
        text += QLatin1Char('\n') + T(move ? "TfmMain.SStayedHere" : "TfmMain.SNotCopiedAgain")
                                        .arg(ContactCountText(move ? done.Stay.size() : done.Skipped));
    FListHealth.remove(source);
    ReloadListsKeepSelection();
    Prompter().Info(this, text);
}

// Proposes a name in the documents folder made from the list's name. An empty result means the
// dialog was dismissed, and the callers then stop.
QString TListsPage::ChooseCsvFile(const QString &baseName) {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return Prompter().SaveFileName(this, T("TfmMain.SExportTitle"),
                                   QDir(folder).filePath(SafeFileBaseName(baseName) + QStringLiteral(".csv")),
                                   T("TfmMain.SCsvFilter"));
}

// Null when the user cancels. The contacts come in a shared pointer because ExportContactsCsv
// works with plain pointers into them and needs an owner to hold on to.
std::shared_ptr<const TContact_List> TListsPage::ReadWholeList(const QString &listId, const QString &listName) {
    const auto read = RunWithWait<std::shared_ptr<const TContact_List>>(
        this, T("TfmMain.SWaitReadList").arg(listName), [listId](const TCancelFlag &) {
            auto contacts = std::make_shared<TContact_List>();
            GetContacts(listId, *contacts);
            return std::shared_ptr<const TContact_List>(std::move(contacts));
        });
    return read ? *read : nullptr;
}

// The rows are plain pointers into contacts owned elsewhere, and keep is that owner: the vector
// from ReadWholeList or a loaded page. The worker captures it, so the contacts outlive the reading
// of them. Returns true only once the file is saved.
bool TListsPage::ExportContactsCsv(const QString &file, const QStringList &columns,
                                   const QList<const TContact *> &rows, std::shared_ptr<const void> keep) {
    try {
        const QString text = T("TfmMain.SWaitExport").arg(QDir::toNativeSeparators(file));
        // Making the lines can be cancelled, since nothing has been written yet. Writing the file
        // below cannot, so a Cancel never leaves a half-written file. The separator is read here,
        // on the calling thread.
        const auto lines = RunWithWait<QStringList>(this, text, [columns, rows, keep, sep = CsvSeparator()](const TCancelFlag &) {
            return ContactsCsvLines(columns, rows, sep);
        });
        if (!lines) return false;
        RunWithWaitVoid(this, text, [file, lines](const TCancelFlag &) { SaveCsvFile(file, *lines); }, {300, false});
    } catch (const std::exception &e) {
        Prompter().Error(this, T("TfmMain.SListSaveFailed").arg(QString::fromUtf8(e.what())));
        return false;
    }
    Shell().ShowStatus(T("TfmMain.SExported").arg(ContactCountText(rows.size()), file));
    return true;
}

void TListsPage::ExportList() {
    const QModelIndexList sel = vstContactList->selectionModel()->selectedRows();
    const TContactList *l = sel.isEmpty() ? nullptr : FTree.ListOf(sel.first());
    if (!l) {
        Prompter().Info(this, T("TfmMain.SSelectListToExport"));
        return;
    }
    const QString listId = l->ListID;
    const QString file = ChooseCsvFile(l->ListName);
    if (file.isEmpty()) return;
    // Read again after the file dialog, so that columns and name are current. A list deleted in
    // the meantime ends the export here.
    TContactList list;
    if (!GetContactList(listId, list)) return;
    const auto contacts = ReadWholeList(listId, list.ListName);
    if (!contacts) return;
    QList<const TContact *> rows;
    rows.reserve(contacts->size());
    // Pointers to the elements, so the vector must not grow or change from here on. It is passed
    // along as the owner.
    for (const TContact &c : *contacts) rows << &c;
    ExportContactsCsv(file, list.ListColsSL, rows, contacts);
}

void TListsPage::ExportSelected() {
    if (!SettleShownList()) return;
    const auto page = FContacts.SharedPage();
    if (!page) return;
    const QList<int> selected = SelectedPageRows();
    if (selected.isEmpty()) {
        Prompter().Info(this, T("TfmMain.SSelectContactsFirst"));
        return;
    }
    const QString file = ChooseCsvFile(page->ListName);
    if (file.isEmpty()) return;
    QList<const TContact *> rows;
    // Points into the page, which is handed over as the owner below. The lines come out in the
    // page's order, not in the order of a column sort.
    for (int r : selected) rows << &page->Contacts[r];
    ExportContactsCsv(file, page->Columns, rows, page);
}

void TListsPage::SetEmailColumn() {
    const QModelIndexList sel = vstContactList->selectionModel()->selectedRows();
    const TContactList *l = sel.isEmpty() ? nullptr : FTree.ListOf(sel.first());
    if (!l) return;
    const QString listId = l->ListID;
    QStringList columns;
    GetListColumns(listId, columns);
    if (columns.isEmpty()) {
        Prompter().Info(this, T("TfmMain.SNoColumns"));
        return;
    }
    QString column;
    // Takes the present column's name from the tree's record; l must not be used after the reload
    // further down.
    if (!AskEmailColumn(this, listId, l->EmailAddrCol, columns, column)) return;
    SetListEmailColumn(listId, column);
    Shell().ShowStatus(T("TfmMain.SEmailColSet").arg(column));
    // The shown list follows the new column at once: suppressing, setting a
    // column and adding a contact must never work on the old one.
    LoadContactLists();
    // Only when this list is the one in the grid, and with the same segment. If another list is
    // shown, the grid has nothing to follow and is left alone.
    if (FContactListID == listId) SelectListNode(listId, FContactSegmentID);
}

void TListsPage::SuppressSelected() {
    if (!SettleShownList()) return;
    const auto page = FContacts.SharedPage();
    if (!page) return;
    const QList<int> rows = SelectedPageRows();
    if (rows.isEmpty()) {
        Prompter().Info(this, T("TfmMain.SSelectContactsFirst"));
        return;
    }
    QStringList addresses;
    QSet<QString> seen; // a list's search over 200,000 picked addresses would take minutes
    for (int r : rows) {
        // Lower-cased before the comparison, so two rows that differ only in case give one entry.
        // Rows without a valid address are passed over without a message, unless none is left at
        // all.
        const QString address = ExtractAddress(page->EmailValue(r)).toLower();
        if (!address.isEmpty() && IsValidAddress(address) && !seen.contains(address)) {
            seen.insert(address);
            addresses << address;
        }
    }
    if (addresses.isEmpty()) {
        Prompter().Info(this, T("TfmMain.SNoValidToSuppress"));
        return;
    }
    if (!Prompter().Confirm(this, T("TfmMain.SSuppressAsk").arg(ContactCountText(addresses.size())))) return;
    const QString detail = T("TfmMain.SFromList").arg(page->ListName);
    const int n = int(addresses.size());
    // The sum is -1 when the user stopped, and 0 is still a finished run. The reload below is
    // needed either way: batches written before a Cancel stay, and the rows' statuses depend on
    // them.
    const bool finished = SuppressInBatches(addresses, QLatin1String(kReasonManual), detail, QLatin1String(kSourceManual)) >= 0;
    ReloadListsKeepSelection();
    Shell().ShowStatus(finished ? T("TfmMain.SSuppressedDone").arg(ContactCountText(n)) : T("TfmMain.SSuppStopped"));
}

// ---- suppression ----

void TListsPage::LoadSuppressionList() {
    // 100,000 entries take a few hundred milliseconds to read: on a worker,
    // with the wait window should it last.
    auto all = RunWithWait<std::shared_ptr<const TSuppressionSnapshot>>(
        this, T("TfmMain.SWaitSuppList"),
        [](const TCancelFlag &) { return MakeSuppressionSnapshot(GetSuppressionEntries()); }, {300, false});
    // The search text goes in together with the new entries, so a reload keeps the list narrowed
    // as it was. The wait offers no Cancel, so a result can be taken for granted here.
    FSuppression.SetSnapshot(std::move(*all), edSuppSearch->text());
    ShowSuppressionCount();
}

void TListsPage::SuppressionSearchChanged() {
    FSuppression.SetSearch(edSuppSearch->text());
    ShowSuppressionCount();
}

void TListsPage::ShowSuppressionCount() {
    const QString search = edSuppSearch->text();
    const int total = FSuppression.Total();
    // A search of blanks counts as none. Otherwise the label names both the rows shown and the
    // total.
    if (!search.trimmed().isEmpty())
        lblSuppCount->setText(T("TfmMain.SSuppShown").arg(FormatCount(FSuppression.rowCount()), FormatCount(total)));
    else
        lblSuppCount->setText(T("TfmMain.SSuppCount").arg(FormatCount(total)));
    // Removing works on rows that can be selected, so it depends on those shown. Exporting writes
    // the whole list whatever the search, so it depends on the total.
    if (auto *a = findChild<QAction *>(QStringLiteral("btSuppRemove"))) a->setEnabled(FSuppression.rowCount() > 0);
    if (auto *a = findChild<QAction *>(QStringLiteral("btSuppExport"))) a->setEnabled(total > 0);
}

namespace {

// Writes of many entries go in transactions of this many, each its own
// turn: a commit per address took most of a minute for 20,000, and one
// transaction for all would hold the database from the sender that long.
constexpr qsizetype kSuppressBatch = 500;

// Runs `one` for every item on a worker, in batches, with the common wait
// window and its Cancel: a batch is whole or not there, and the batches
// before a Cancel stay. Returns the sum of what `one` returned, -1 when the
// user stopped it.
template <class F>
int InBatches(QWidget *parent, const QString &text, const QStringList &items, F one) {
    const auto sum = RunWithWait<int>(parent, text, [items, one](const TCancelFlag &flag) {
        int total = 0;
        // Cancel is looked at between batches only, so a batch once begun is finished. With no
        // items the loop does not run, the division below is never reached and the sum is 0.
        for (qsizetype i = 0; i < items.size() && !flag(); i += kSuppressBatch) {
            const qsizetype end = std::min(items.size(), i + kSuppressBatch);
            // The turn is taken before the transaction starts and, as locals are destroyed in
            // reverse order, given back after the transaction has ended. Both end with each pass,
            // which lets others at the database between two batches.
            TDbTurn turn;
            TDbTransaction tx;
            int n = 0;
            for (qsizetype j = i; j < end; ++j) n += one(items[j]);
            tx.Commit();
            total += n;
            // Counts the items committed so far. With 1,200 items the batches end at 500, 1,000
            // and 1,200, and the progress goes 416, 833, 1000.
            flag.Permille = int(end * 1000 / items.size());
        }
        return total;
    });
    return sum ? *sum : -1;
}

} // namespace

// Returns the sum of what AddSuppression reports, which AddToSuppression takes as the number of
// new entries, or -1 after a Cancel. The texts are captured by value because the lambda runs on a
// worker.
int TListsPage::SuppressInBatches(const QStringList &addresses, const QString &reason, const QString &detail,
                                  const QString &source) {
    return InBatches(this, T("TfmMain.SWaitSuppAdd").arg(FormatCount(addresses.size())), addresses,
                     [reason, detail, source](const QString &a) { return AddSuppression({a, reason, detail, source, {}}, 0); });
}

int TListsPage::AddToSuppression(const QStringList &addresses, const QString &reason, const QString &detail,
                                 const QString &source) {
    const int added = SuppressInBatches(addresses, reason, detail, source);
    // Before the test for a Cancel, because the batches already written are in the list and have
    // to be shown.
    LoadSuppressionList();
    if (added < 0) {
        Shell().ShowStatus(T("TfmMain.SSuppStopped"));
        return 0;
    }
    // What was not added had been there before. Ten addresses with ten added use the first text,
    // nine added the second, and seven added the third, with 7 and 3.
    const int there = int(addresses.size()) - added;
    if (there == 0) Shell().ShowStatus(T("TfmMain.SSuppAddedAll").arg(added));
    else if (there == 1) Shell().ShowStatus(T("TfmMain.SSuppAddedOneThere").arg(added));
    else Shell().ShowStatus(T("TfmMain.SSuppAddedManyThere").arg(added).arg(there));
    return added;
}

void TListsPage::SuppressAdd() {
    QStringList keys;
    QString reason;
    QString note;
    if (!AskSuppressAddresses(this, T("TfmMain.SSuppAddCaption"), QString(), QLatin1String(kReasonManual), keys,
                              reason, note))
        return;
    AddToSuppression(keys, reason, note, QLatin1String(kSourceManual));
}

void TListsPage::SuppressImport() {
    const QString file = Prompter().OpenFileName(this, T("TfmMain.SSuppImportTitle"), QString(),
                                                 T("TfmMain.SSuppImportFilter"));
    if (file.isEmpty()) return;
    const QString text = ReadSuppressionImportText(file);
    const QStringList found = ParsePastedAddresses(text);
    const QString shortName = QFileInfo(file).fileName();
    if (found.isEmpty()) {
        Prompter().Info(this, T("TfmMain.SSuppNoneInFile").arg(shortName));
        return;
    }
    QStringList keys;
    QString reason;
    QString note;
    // The addresses found in the file only fill the dialog, one to a line. What gets written are
    // the keys the dialog hands back, so the user's changes there count. The reason offered first
    // is unsubscribed, unlike adding by hand.
    if (!AskSuppressAddresses(this, T("TfmMain.SSuppImportCaption").arg(FormatCount(found.size()), shortName),
                              found.join(QStringLiteral("\r\n")), QLatin1String(kReasonUnsubscribed), keys, reason,
                              note))
        return;
    AddToSuppression(keys, reason, note, QLatin1String(kSourceImport));
}

void TListsPage::SuppressExport() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString file = Prompter().SaveFileName(this, T("TfmMain.SSuppExportTitle"),
                                                 QDir(folder).filePath(QStringLiteral("suppression.csv")),
                                                 T("TfmMain.SCsvFilter"));
    if (file.isEmpty()) return;
    // Read from the database after the file is chosen, and not taken from the grid: the export
    // holds every entry even while a search hides some.
    const QList<TSuppressEntry> entries = GetSuppressionEntries();
    try {
        SaveCsvFile(file, SuppressionCsv(entries, CsvSeparator()));
    } catch (const std::exception &e) {
        Prompter().Error(this, T("TfmMain.SSuppSaveFailed").arg(QString::fromUtf8(e.what())));
        return;
    }
    Shell().ShowStatus(entries.size() == 1 ? T("TfmMain.SSuppExportedOne").arg(file)
                                           : T("TfmMain.SSuppExportedMany").arg(entries.size()).arg(file));
}

void TListsPage::SuppressRemove() {
    // By the selection's ranges: 100,000 selected rows are a few ranges,
    // not 100,000 indexes to sort.
    QList<int> rows;
    for (const QItemSelectionRange &r : vstSuppression->selectionModel()->selection())
        for (int row = r.top(); row <= r.bottom(); ++row) rows << row;
    // Sorted so that unique can drop rows covered by more than one range; it removes only
    // neighbours that are equal.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QList<TSuppressEntry> selected;
    // Copied out of the model, because the question and the wait come next and the reload at the
    // end replaces what EntryAt points to.
    for (int row : rows)
        if (const TSuppressEntry *e = FSuppression.EntryAt(row)) selected << *e;
    if (selected.isEmpty()) return;
    if (!Prompter().Confirm(this, SuppressRemoveQuestion(selected), !HasOptOut(selected))) return;
    const QString user = CurrentUserName();
    QStringList addresses;
    addresses.reserve(selected.size());
    for (const TSuppressEntry &e : selected) addresses << e.Address;
    // Each removal counts as 1, so the result serves only to tell a finished run from a stopped
    // one, which is -1. The list is read again after both, since batches done before a Cancel stay
    // removed.
    const int done = InBatches(this, T("TfmMain.SWaitSuppRemove").arg(FormatCount(addresses.size())), addresses,
                               [user](const QString &a) {
                                   RemoveSuppression(a, user);
                                   return 1;
                               });
    LoadSuppressionList();
    Shell().ShowStatus(done < 0 ? T("TfmMain.SSuppStopped") : T("TfmMain.SSuppRemoved").arg(selected.size()));
}

// ---- list tools ----

namespace {

// The position of the list's e-mail column among its columns; -1 when none.
int EmailColumnIndex(const TContactList &list) {
    // Without this a column with an empty name would be taken for the e-mail column of a list that
    // has none. The comparison ignores case, and the first match wins.
    if (list.EmailAddrCol.isEmpty()) return -1;
    for (int i = 0; i < list.ListColsSL.size(); ++i)
        if (list.ListColsSL[i].compare(list.EmailAddrCol, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

} // namespace

void TListsPage::CheckDuplicates() {
    const QString listId = SelectedListId();
    if (listId.isEmpty()) {
        Prompter().Info(this, T("TfmMain.SSelectListFirst"));
        return;
    }
    TContactList list;
    if (!GetContactList(listId, list)) return;
    struct TFound {
        TDupGroups Groups;
        int Rows = 0;
    };
    const auto found = RunWithWait<TFound>(this, T("TfmMain.SWaitReadList").arg(list.ListName),
                                           [listId, emailCol = EmailColumnIndex(list)](const TCancelFlag &) {
                                               // Reading and comparing both happen on the worker.
                                               // Only the groups and the number of rows come back,
                                               // so the full list of contacts is freed there.
                                               TContact_List contacts;
                                               GetContacts(listId, contacts);
                                               QList<TDupRow> rows;
                                               rows.reserve(contacts.size());
                                               for (const TContact &c : contacts) rows << TDupRow{c.ContactID, c.ContactDataSL};
                                               return TFound{FindDuplicates(rows, emailCol), int(contacts.size())};
                                           });
    if (!found) return;
    // A copy that can be changed: ReviewDuplicates works on it, and CollectDuplicateChanges then
    // turns the reviewed groups into rows to update and ids to delete. Nothing is written before
    // that.
    TDupGroups groups = found->Groups;
    if (groups.Empty()) {
        Prompter().Info(this, T("TfmMain.SNoDuplicates").arg(list.ListName));
        return;
    }
    if (!ReviewDuplicates(this, list.ListName, list.ListColsSL, groups, found->Rows)) return;
    QList<TDupRow> updates;
    QList<int> deletions;
    CollectDuplicateChanges(groups, updates, deletions);
    // A failure rolls the whole clean-up back and reaches the general error
    // message; the tree is then left as it is.
    RunWithWaitVoid(this, T("TfmMain.SWaitDuplicates").arg(list.ListName),
                    [listId, updates, deletions](const TCancelFlag &) { ApplyDuplicateChanges(listId, updates, deletions); },
                    {300, false});
    FListHealth.remove(listId);
    LoadContactLists();
    // Shows the whole list, even if one of its segments was open before.
    SelectListNode(listId, 0);
    Shell().ShowStatus(T("TfmMain.SDuplicatesDone").arg(ContactCountText(deletions.size()), ContactCountText(updates.size())));
}

void TListsPage::MergeLists() {
    TContactList_List all;
    GetContactLists(all);
    if (all.size() < 2) {
        Prompter().Info(this, MergeListsTexts().Text("TfmMergeLists.SNeedTwo"));
        return;
    }
    // Kept in step, so the position of an id gives its name further down.
    QStringList names, ids;
    for (const TContactList &l : all) {
        names << l.ListName;
        ids << l.ListID;
    }
    TMergeChoice choice;
    if (!ChooseMerge(this, names, ids, SelectedListId(), ContactListNameExists, choice)) return;
    if (choice.DeleteSources) {
        QStringList sourceNames, campaigns;
        for (const QString &id : MergeSourceIds(choice)) {
            // value gives an empty string for an index out of range, so an id that is not among
            // those read here does no harm.
            sourceNames << names.value(int(ids.indexOf(id)));
            campaigns << GetCampaignsUsingList(id);
        }
        if (!Prompter().Confirm(this, MergeDeleteQuestion(sourceNames, campaigns))) return;
    }
    // A failure comes back in r.Error. The cache entry and the tree are brought up to date before
    // it is reported, so behind the message the tree already shows the present lists.
    const TMergeResult r = RunMergeLists(choice);
    if (!r.TargetID.isEmpty()) FListHealth.remove(r.TargetID);
    LoadContactLists();
    if (!r.Error.isEmpty()) {
        Prompter().Error(this, MergeListsTexts().Text("TfmMergeLists.SFailed").arg(r.Error));
        return;
    }
    SelectListNode(r.TargetID, 0);
    Prompter().Info(this, MergeDoneText(r));
}

void TListsPage::CheckAddresses(const QString &listIdGiven) {
    // The health link passes the list of the rows shown, which may not be the one selected in the
    // tree. The menu passes nothing and means the selected list.
    const QString listId = listIdGiven.isEmpty() ? SelectedListId() : listIdGiven;
    if (listId.isEmpty()) {
        Prompter().Info(this, T("TfmMain.SSelectListFirst"));
        return;
    }
    TContactList list;
    if (!GetContactList(listId, list)) return;
    const auto toCheck = RunWithWait<QStringList>(this, T("TfmMain.SWaitReadList").arg(list.ListName),
                                                  [listId, emailCol = EmailColumnIndex(list)](const TCancelFlag &) {
                                                      const TDomainMailCache cache = GetDomainMailCache(60);
                                                      TContact_List contacts;
                                                      GetContacts(listId, contacts);
                                                      return DomainsToCheck(contacts, emailCol, cache);
                                                  });
    if (!toCheck) return;
    const QStringList &domains = *toCheck;
    if (domains.isEmpty()) {
        Prompter().Info(this, DomainCheckNothingText(list.ListName));
        return;
    }
    const QString answers = Shell().Settings().TestDnsFile;
    // Has to be loaded before the dialog is made, so that the answers are there when its lookups
    // begin.
    if (!answers.isEmpty()) LoadDnsAnswerFile(answers);
    TfmCheckAddresses d(this, domains, QuickDomainLookup());
    d.exec();
    const bool cancelled = d.Cancelled();
    // Saved after a Cancel too: answers already received are kept, and only the closing text
    // differs. The reload that follows lets the statuses and the health take them in.
    const TDomainCheckSummary summary = SaveDomainCheckResults(d.Run().Domains(), d.Run().Results());
    LoadContactLists();
    SelectListNode(listId, 0);
    Prompter().Info(this, DomainCheckDoneText(summary, cancelled));
}

// Looks at the selection first and at the current node when nothing is selected. The segment is
// copied out, so it stays usable after the tree is reloaded.
bool TListsPage::SelectedSegment(TSegment &segment) const {
    const QModelIndexList sel = vstContactList->selectionModel()->selectedRows();
    const QModelIndex node = !sel.isEmpty() ? sel.first() : vstContactList->currentIndex();
    const TSegment *s = node.isValid() ? FTree.SegmentOf(node) : nullptr;
    if (!s) return false;
    segment = *s;
    return true;
}

// Shared by new and existing segments. It returns false, with nothing saved, when the list is gone
// or the dialog is not accepted. The reference carries the segment back, and the callers use its
// ID to select the node.
bool TListsPage::EditSegmentOf(TSegment &segment) {
    TContactList list;
    if (!GetContactList(segment.ListID, list)) return false;
    auto contacts = std::make_shared<TContact_List>();
    GetContacts(segment.ListID, *contacts);
    // Worked out once for the whole list and used by each count, so a changed condition in the
    // dialog does not mean preparing every contact again. The entries follow the order of the
    // contacts.
    auto keys = std::make_shared<const std::vector<QString>>(SegmentMatchKeys(*contacts, EmailColumnIndex(list)));
    const QStringList columns = list.ListColsSL;
    // Holds the contacts and keys by shared pointer and the columns by value, so a count that is
    // still running depends on nothing in this function's frame. The flag lets a count that is no
    // longer wanted stop early.
    const TSegmentCount count = [contacts, keys, columns](const TSegment &s, const std::atomic_bool &cancel) {
        return CountSegmentMatches(s, columns, *contacts, *keys, GetEngagementSet, &cancel);
    };
    if (!EditSegmentDialog(this, segment, columns, int(contacts->size()), count)) return false;
    SaveSegment(segment);
    return true;
}

void TListsPage::NewSegment() {
    const QString listId = SelectedListId();
    if (listId.isEmpty()) {
        Prompter().Info(this, T("TfmMain.SSelectListFirst"));
        return;
    }
    TSegment segment;
    // The list must be set before EditSegmentOf, which reads contacts and columns by it.
    segment.ListID = listId;
    segment.MatchAll = true;
    if (!EditSegmentOf(segment)) return;
    LoadContactLists();
    SelectListNode(segment.ListID, segment.ID);
}

void TListsPage::EditSegment() {
    TSegment segment;
    if (!SelectedSegment(segment) || !EditSegmentOf(segment)) return;
    LoadContactLists();
    SelectListNode(segment.ListID, segment.ID);
}

void TListsPage::DeleteSegment() {
    TSegment segment;
    if (!SelectedSegment(segment)) return;
    if (!Prompter().Confirm(this, SegDeleteQuestion(segment.Name, GetCampaignsUsingSegment(segment.ID)))) return;
    // The qualifier is needed: inside this method the plain name finds the member itself, which
    // hides the function of the same name and takes no argument.
    qvnt::DeleteSegment(segment.ID);
    LoadContactLists();
    // Back to the whole list, since the segment's node no longer exists.
    SelectListNode(segment.ListID, 0);
}

} // namespace qvnt
