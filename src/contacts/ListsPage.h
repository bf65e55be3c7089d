#pragma once
// The Lists page of the main window: the list tree with segments, the
// contacts grid with search, status filter, count and health line, and the
// suppression tab. Loading and sorting a list run off the UI thread; the
// rules behind the page live in ListsModel.h.
#include "contacts/ListsItemModels.h"
#include "contacts/ListsModel.h"
#include "ui/ShellPage.h"

#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QSplitter;
class QTabWidget;
class QTimer;
class QToolBar;
class QTreeView;

namespace qvnt {

// Opens the import wizard modally: a new list (empty preset) or contacts
// added to the preset list. Gives the list it made or filled, empty when it
// made none. The wizard installs itself here; until it does, the page's
// import commands say that importing is not there yet.
using TImportWizardOpener = std::function<QString(QWidget *parent, const QString &presetListId)>;
// Gives the opener it replaces.
TImportWizardOpener SetImportWizardOpener(TImportWizardOpener opener);

class TListsPage final : public TShellPage {
    Q_OBJECT
public:
    explicit TListsPage(IShell &shell, QWidget *parent = nullptr);
    ~TListsPage() override;

    void Retranslate() override;
    void StartupTasks() override;
    void PageShown() override;
    void WindowClosing() override;
    QString HelpTopic() const override { return QStringLiteral("lists.html"); }

    // Reloads lists, health and segments (one database turn); the grid stays.
    void LoadContactLists();
    // Selects the node and loads it; nothing when no node matches.
    void SelectListNode(const QString &listId, int segmentId);
    void ReloadListsKeepSelection();
    QString SelectedListId() const;
    // The selected rows the filter shows, else the focused visible row.
    QList<int> SelectedContactIds() const;
    // Runs the filter and search again and updates the count.
    void FilterContacts();
    void ShowListHealth();
    void LoadSuppressionList();
    // The search box changed: the loaded list is filtered again.
    void SuppressionSearchChanged();
    // The list shown (empty while none), and its loaded rows.
    QString ShownListId() const { return FContactListID; }
    const TContactPage *ShownPage() const { return FContacts.Page(); }
    // True while a list is being read or sorted in the background.
    bool Busy() const { return FPending > 0; }

    // Commands (toolbar and menus).
    void NewList();
    void AddContacts();
    void DeleteList();
    void AddContact();
    void EditContact(int pageRow);
    void EditFocusedContact();
    void DeleteSelectedContacts();
    void SetColumn();
    void CopyOrMoveContacts(bool move);
    void ExportList();
    void ExportSelected();
    void SetEmailColumn();
    void SuppressSelected();
    void SuppressAdd();
    void SuppressImport();
    void SuppressExport();
    void SuppressRemove();
    void CheckDuplicates();
    void MergeLists();
    // The address check of the selected list (or of `listId` when given).
    void CheckAddresses(const QString &listId = QString());
    void NewSegment();
    void EditSegment();
    void DeleteSegment();
    // Opens the editor on `segment` (its ListID set) and saves it; true when
    // saved (a new segment then has its ID).
    bool EditSegmentOf(TSegment &segment);
    // The segment of the first selected tree node; false for a list node.
    bool SelectedSegment(TSegment &segment) const;
    // Adds keys and reports in the status line; returns how many were written.
    int AddToSuppression(const QStringList &addresses, const QString &reason, const QString &detail,
                         const QString &source);

Q_SIGNALS:
    // A list finished loading into the grid (tests and screenshots wait on it).
    void ContactsLoaded();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Reads the lists' last sends on a worker and puts them in the tree: a
    // send since the tree was read moves them.
    void RefreshLastSent();
    void BuildContactsTab(QWidget *tab);
    void BuildSuppressionTab(QWidget *tab);
    void ShowSuppressionCount();
    // AddSuppression for each address in batches on a worker; how many were
    // written, -1 when the user stopped it.
    int SuppressInBatches(const QStringList &addresses, const QString &reason, const QString &detail,
                          const QString &source);
    void LoadContacts(const QString &listId, int segmentId);
    void ContactsArrived(quint64 generation, std::shared_ptr<TContactPage> page, const QString &error);
    void SortBy(int column);
    void HealthLinkClicked(const QString &href);
    void ShowContextMenu(QMenu *menu, QWidget *view, const QPoint &pos);
    void UpdateCommandStates();
    // Widens the list tree, once, so list and segment names show whole
    // (at most half the page); a split the user made stays.
    void FitListTree();
    void ClearShownList();
    // A command given while the grid still shows another list than the one
    // chosen waits for the chosen one to arrive (the rows it would act on
    // belong to the old list, and ids are per list): true once the grid
    // shows the chosen list, false when the user cancelled the wait.
    bool SettleShownList();
    bool RequireList();
    // Page rows of SelectedContactIds, in load order.
    QList<int> SelectedPageRows() const;
    QString ChooseCsvFile(const QString &baseName);
    // `keep` holds what `rows` point into for as long as a worker reads them
    // (a cancelled wait returns while the worker still runs).
    bool ExportContactsCsv(const QString &file, const QStringList &columns, const QList<const TContact *> &rows,
                           std::shared_ptr<const void> keep);
    // Every contact of a list, read on a worker with a wait and Cancel; null when cancelled.
    std::shared_ptr<const TContact_List> ReadWholeList(const QString &listId, const QString &listName);

    QTabWidget *pcLists = nullptr;
    QToolBar *tbLists = nullptr;
    QSplitter *FSplitter = nullptr;
    QTreeView *vstContactList = nullptr;
    QTreeView *vstContact = nullptr;
    QLineEdit *edtContactSearch = nullptr;
    QComboBox *cmbContactStatus = nullptr;
    QLabel *lblContactCount = nullptr;
    QLabel *lnkListHealth = nullptr;
    QTimer *tmrContactSearch = nullptr;
    QMenu *pmList = nullptr;
    QMenu *pmContact = nullptr;
    QTreeView *vstSuppression = nullptr;
    QLineEdit *edSuppSearch = nullptr;
    QLabel *lblSuppCount = nullptr;

    TListTreeModel FTree;
    TContactItemModel FContacts;
    TSuppressionItemModel FSuppression;
    TListHealthCaches FListHealth;

    QString FContactListID;
    int FContactSegmentID = 0;
    int FContactFilterIndex = 0;
    // Every row in the order shown (sorted or load order).
    std::vector<int> FOrder;
    int FSortColumn = -1;
    bool FSortAscending = true;

    quint64 FGeneration = 0;   // the newest load or sort asked for
    quint64 FLoadGeneration = 0; // the newest load asked for
    // Set once the newest load's result was handled (a wait may poll it).
    std::shared_ptr<std::atomic_bool> FLoadDone = std::make_shared<std::atomic_bool>(true);
    int FPending = 0;          // background jobs not yet back
    bool FLoadingShown = false; // the status line says a list is loading
    bool FTreeSizedByUser = false; // dragged, or its width remembered from before
    std::shared_ptr<std::atomic_bool> FCancel = std::make_shared<std::atomic_bool>(false);
};

} // namespace qvnt
