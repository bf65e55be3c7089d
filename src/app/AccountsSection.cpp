/*
 * Shows the sending accounts in a grid and runs the commands on the selected one. A command takes
 * a copy of the selected account, lets a dialog or a question decide, writes the change to the
 * store and calls ReloadAccounts, which reads the list back, selects a row and bumps the
 * configuration generation. The buttons follow from the list, the selection and the running test,
 * so UpdateAccountButtons runs after each of these changes. The connection test works on a pool
 * thread with its own copies and hands its result to TestDone on the UI thread.
 */
#include "app/AccountsSection.h"

#include "app/AccountsRules.h"
#include "sending/MailProvider.h"
#include "sending/MailTransport.h"
#include "sending/forms/AccountDialogs.h"
#include "store/Settings.h"
#include "ui/Guarded.h"
#include "ui/Prompter.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QThreadPool>
#include <QTreeView>
#include <QVBoxLayout>

#include <atomic>

namespace qvnt {

namespace {

// The number at the end of a column key is the column index of TAccountColumn, not its place on
// screen, so a new column needs its text under its own index. The rotation button has a hint but
// no caption here, because UpdateAccountButtons picks one of two texts for it.
constexpr TFormText kTexts[] = {
    {"TfmMain.lblAcctTitle.Caption", "Sending accounts"},
    {"TfmMain.lblAcctIntro.Caption",
     "The email accounts your campaigns go out through. A campaign sends through the default account first, then "
     "through each account used for campaigns, in this order, as earlier ones reach their limits."},
    {"TfmMain.btAcctAdd.Caption", "Add..."},
    {"TfmMain.btAcctAdd.Hint", "Add a sending account"},
    {"TfmMain.btAcctEdit.Caption", "Edit..."},
    {"TfmMain.btAcctEdit.Hint", "Change the selected account"},
    {"TfmMain.btAcctLimits.Caption", "Limits..."},
    {"TfmMain.btAcctLimits.Hint", "How fast and how much the selected account may send, and its warm-up"},
    {"TfmMain.btAcctDelete.Caption", "Delete"},
    {"TfmMain.btAcctDelete.Hint", "Delete the selected account. The default account cannot be deleted; make another "
                                  "account the default first."},
    {"TfmMain.btAcctDefault.Caption", "Make default"},
    {"TfmMain.btAcctDefault.Hint", "Send campaigns through the selected account"},
    {"TfmMain.btAcctTest.Caption", "Test connection"},
    {"TfmMain.btAcctTest.Hint", "Connect and sign in with the selected account, without sending anything"},
    {"TfmMain.btAcctRotation.Hint", "Campaigns send through the default account first, then through each account "
                                    "used for campaigns, in order, as earlier ones reach their limits"},
    {"TfmMain.btAcctUp.Caption", "Move up"},
    {"TfmMain.btAcctUp.Hint", "Use the selected account earlier in campaigns"},
    {"TfmMain.btAcctDown.Caption", "Move down"},
    {"TfmMain.btAcctDown.Hint", "Use the selected account later in campaigns"},
    {"TfmMain.SAcctUse", "Use for campaigns"},
    {"TfmMain.SAcctStop", "Stop using for campaigns"},
    {"TfmMain.Column_vstAccounts_0", "Name"},
    {"TfmMain.Column_vstAccounts_1", "Type"},
    {"TfmMain.Column_vstAccounts_2", "Provider"},
    {"TfmMain.Column_vstAccounts_3", "Details"},
    {"TfmMain.Column_vstAccounts_4", "Campaigns"},
    {"TfmMain.Column_vstAccounts_5", "Status"},
    {"TfmMain.Column_vstAccounts_6", "Limits"},
    {"TfmMain.SAcctDeleteDefault", "This is the default account, which campaigns send through. Make another account "
                                   "the default before deleting it."},
    {"TfmMain.SAcctDeleteAsk", "Delete the sending account \"%1\"?"},
    {"TfmMain.SAcctSwitchedOff", "This account is switched off. Switch it on with Edit first."},
    {"TfmMain.SAcctCannotEdit", "This version of Quorvant cannot edit \"%1\" accounts."},
    {"TfmMain.SAcctDefaultStaysOn", "Your other changes are saved, but the default account stays switched on: "
                                    "campaigns send through it. Make another account the default first."},
    {"TfmMain.SAcctTesting", "Testing %1..."},
    {"TfmMain.SAcctWorks", "\"%1\" works."},
    {"TfmMain.SAcctFailed", "\"%1\" could not connect."},
    {"TfmMain.STrust1", "\"%1\" could not connect: the server's certificate is not trusted, because %2."},
    {"TfmMain.STrust2", "If this is your own company's mail server and it uses a certificate of its own, you can "
                        "trust this one certificate for this account. Do not trust it on a public network, or if you "
                        "did not expect this: someone may be reading the connection."},
    {"TfmMain.STrust3", "SHA-256 fingerprint: %1"},
    {"TfmMain.STrust4", "Trust this certificate for \"%1\"?"},
    {"TfmMain.STrusted", "This certificate is now trusted for \"%1\". Use Test connection again to check the account."},
};
constexpr TFormTextTable kTable{"TfmMain", kTexts};

QString T(const char *key) { return kTable.Text(key); }

} // namespace

const TFormTextTable &AccountsSectionTexts() { return kTable; }

// ---------------------------------------------------------------- model

void TAccountsModel::SetAccounts(TSendingAccountList accounts) {
    // A reset makes the view forget its current row and selection, which is why LoadAccounts
    // selects a row again afterwards.
    beginResetModel();
    FAccounts = std::move(accounts);
    endResetModel();
}

// The accounts form a flat list: a valid parent is itself a row and has no children, so the tree
// view shows no lower levels.
int TAccountsModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(FAccounts.size()); }
int TAccountsModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : acColumnCount; }

QVariant TAccountsModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid()) return {};
    // A column may end a long value with "…" (Details and Limits share the
    // room, French "1er - par défaut"): the tool tip has it whole.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    // The date is taken at each request, so the limits text follows the day without a reload.
    return AccountCellText(FAccounts, index.row(), index.column(), QDate::currentDate());
}

QVariant TAccountsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= acColumnCount) return {};
    // Section 3, for example, asks for "TfmMain.Column_vstAccounts_3", which is "Details". The key
    // is kept in a variable so that its characters stay valid during the lookup.
    const QByteArray key = "TfmMain.Column_vstAccounts_" + QByteArray::number(section);
    return kTable.Text(key.constData());
}

// ---------------------------------------------------------------- section

TAccountsSection::TAccountsSection(IShell &shell, QWidget *parent)
    : TShellPage(shell, &kTable, parent), FModel(new TAccountsModel(this)), vstAccounts(new QTreeView(this)) {
    setObjectName(QStringLiteral("tsSetAccounts"));
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(this);
    title->setObjectName(QStringLiteral("lblAcctTitle"));
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    title->setFont(big);
    layout->addWidget(title);
    auto *intro = new QLabel(this);
    intro->setObjectName(QStringLiteral("lblAcctIntro"));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    // Two rows: the account itself, then its place in the sending; one row
    // of nine buttons cuts their captions at the window's opening size.
    auto *bar = new QHBoxLayout;
    // Holds the variable bar by reference, so a button goes to whichever row bar points to at the
    // time of the call. The name given here must match the keys in the text table, or the button
    // gets no caption or hint.
    auto button = [&](const char *name) {
        auto *b = new QPushButton(this);
        b->setObjectName(QLatin1String(name));
        bar->addWidget(b);
        return b;
    };
    btAcctAdd = button("btAcctAdd");
    btAcctEdit = button("btAcctEdit");
    btAcctLimits = button("btAcctLimits");
    btAcctDelete = button("btAcctDelete");
    btAcctTest = button("btAcctTest");
    bar->addStretch(1);
    layout->addLayout(bar);
    // From here on the button helper fills the second row.
    bar = new QHBoxLayout;
    btAcctDefault = button("btAcctDefault");
    btAcctRotation = button("btAcctRotation");
    btAcctUp = button("btAcctUp");
    btAcctDown = button("btAcctDown");
    bar->addStretch(1);
    layout->addLayout(bar);

    vstAccounts->setObjectName(QStringLiteral("vstAccounts"));
    vstAccounts->setRootIsDecorated(false);
    vstAccounts->setUniformRowHeights(true);
    vstAccounts->setAllColumnsShowFocus(true);
    vstAccounts->setSelectionMode(QAbstractItemView::SingleSelection);
    // Must come before the header is sized and the selection is connected: the header has no
    // sections without a model, and setting a model gives the view a new selection model.
    vstAccounts->setModel(FModel);
    QHeaderView *header = vstAccounts->header();
    header->setStretchLastSection(false);
    // Listed by column index, not by display position: 180 belongs to Limits, although it stands
    // in fifth place on screen.
    const int widths[acColumnCount] = {150, 56, 100, 137, 100, 70, 180};
    for (int c = 0; c < acColumnCount; ++c) header->resizeSection(c, widths[c]);
    // Places are filled from the left, and the current position is looked up anew each time
    // because earlier moves shift it. At position 4, Limits moves from 6 to 4, which pushes
    // Campaigns to 5 and Status to 6.
    for (int pos = 0; pos < acColumnCount; ++pos)
        header->moveSection(header->visualIndex(kAccountColumnOrder[pos]), pos);
    // Details and Limits share what the fixed columns leave, so Campaigns and
    // Status stay in view at the window's opening size.
    header->setSectionResizeMode(acDetails, QHeaderView::Stretch);
    header->setSectionResizeMode(acLimits, QHeaderView::Stretch);
    layout->addWidget(vstAccounts, 1);

    // The providers' EditAccount opens these dialogs.
    RegisterAccountEditors();
    // Needs all nine buttons and the model to exist, since it updates both.
    Retranslate();
    connect(btAcctAdd, &QPushButton::clicked, this, guard(this, [this] { btAcctAddClick(); }));
    connect(btAcctEdit, &QPushButton::clicked, this, guard(this, [this] { btAcctEditClick(); }));
    connect(vstAccounts, &QTreeView::doubleClicked, this, guard(this, [this] { btAcctEditClick(); }));
    connect(btAcctLimits, &QPushButton::clicked, this, guard(this, [this] { btAcctLimitsClick(); }));
    connect(vstAccounts->selectionModel(), &QItemSelectionModel::currentChanged, this,
            guard(this, [this](const QModelIndex &, const QModelIndex &) { UpdateAccountButtons(); }));
    connect(btAcctDelete, &QPushButton::clicked, this, guard(this, [this] { btAcctDeleteClick(); }));
    connect(btAcctDefault, &QPushButton::clicked, this, guard(this, [this] { btAcctDefaultClick(); }));
    connect(btAcctRotation, &QPushButton::clicked, this, guard(this, [this] { btAcctRotationClick(); }));
    connect(btAcctUp, &QPushButton::clicked, this, guard(this, [this] { MoveSelected(-1); }));
    connect(btAcctDown, &QPushButton::clicked, this, guard(this, [this] { MoveSelected(+1); }));
    connect(btAcctTest, &QPushButton::clicked, this, guard(this, [this] { btAcctTestClick(); }));
    UpdateAccountButtons();
}

void TAccountsSection::Retranslate() {
    TShellPage::Retranslate();
    // The view keeps showing the old column titles until the model reports a change, as it has no
    // other sign that the language is different.
    Q_EMIT FModel->headerDataChanged(Qt::Horizontal, 0, acColumnCount - 1);
    UpdateAccountButtons();
}

// Checks the counter every 20 ms for at most 5 seconds, so a test stuck on a slow server cannot
// hold the window open for longer. The UI thread is blocked meanwhile; a result queued by the
// worker is handled later, and TestDone drops it if the shell is closing.
void TAccountsSection::WindowClosing() {
    // A test holds no window state; wait a little so it does not outlive the process teardown.
    const QDeadlineTimer deadline(5000);
    while (FTests->load() > 0 && !deadline.hasExpired()) QThread::msleep(20);
}

// The row counts within the model's filtered list, and -1 stands for no current row.
int TAccountsSection::SelectedRow() const {
    const QModelIndex current = vstAccounts->currentIndex();
    return current.isValid() ? current.row() : -1;
}

// Only reads and redraws. The row to select is worked out on the model's filtered list, because
// the grid's rows count there.
void TAccountsSection::LoadAccounts(int selectId) {
    TSendingAccountList all;
    GetSendingAccounts(all);
    FModel->SetAccounts(VisibleAccounts(all));
    const int row = AccountRowToSelect(FModel->Accounts(), selectId);
    if (row >= 0) {
        const QModelIndex index = FModel->index(row, 0);
        // The current index is what SelectedRow reads; the selection set after it marks the whole
        // row across all columns.
        vstAccounts->setCurrentIndex(index);
        vstAccounts->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // Called directly because an empty list makes no row current, so no signal would come to
    // switch the buttons off.
    UpdateAccountButtons();
}

// For use after a change to the stored accounts; a plain display of the list goes through
// LoadAccounts, which leaves the configuration generation as it is.
void TAccountsSection::ReloadAccounts(int selectId) {
    LoadAccounts(selectId);
    BumpConfigGeneration();
}

// Hands out a copy, so a dialog can change it freely and a cancelled one leaves the grid and the
// store as they were. Without a selected row the copy is reset to an empty account and the result
// is false.
bool TAccountsSection::SelectedAccount(TSendingAccount &account) const {
    const int row = SelectedRow();
    if (row < 0 || row >= FModel->Accounts().size()) {
        account = TSendingAccount{};
        return false;
    }
    account = FModel->Accounts()[row];
    return true;
}

void TAccountsSection::UpdateAccountButtons() {
    const TAccountButtons b = AccountButtonStates(FModel->Accounts(), SelectedRow(), FAccountTestRunning);
    btAcctEdit->setEnabled(b.Edit);
    btAcctLimits->setEnabled(b.Limits);
    btAcctRotation->setEnabled(b.Rotation);
    // The caption names what a click will do, so it has to change with the selected row and not
    // only with the language.
    btAcctRotation->setText(b.RotationStops ? T("TfmMain.SAcctStop") : T("TfmMain.SAcctUse"));
    btAcctUp->setEnabled(b.Up);
    btAcctDown->setEnabled(b.Down);
    btAcctDelete->setEnabled(b.Delete);
    btAcctDefault->setEnabled(b.MakeDefault);
    btAcctTest->setEnabled(b.Test);
}

// Nothing is stored until the provider's dialog has been accepted; a missing provider or a
// cancelled dialog ends the command before that.
void TAccountsSection::btAcctAddClick() {
    const TMailProviderClass provider = FindProvider(AskAccountKind(Shell().ShellWindow()));
    if (!provider) return;
    TSendingAccount a;
    a.Provider = provider->Code();
    a.Enabled = true;
    // True marks a new account here, while the Edit command passes false.
    if (!provider->EditAccount(a, true)) return;
    TSendingAccount existingDefault;
    // The first account becomes the default.
    a.IsDefault = !GetDefaultSendingAccount(existingDefault);
    SaveSendingAccount(a);
    ReloadAccounts(a.AccountID);
}

void TAccountsSection::btAcctEditClick() {
    // The double click on the grid comes here too, and it is not held back by a disabled button,
    // so the selection is checked again.
    TSendingAccount a;
    if (!SelectedAccount(a)) return;
    const TMailProviderClass provider = FindProvider(a.Provider);
    if (!provider) {
        Prompter().Info(Shell().ShellWindow(), T("TfmMain.SAcctCannotEdit").arg(a.Provider));
        return;
    }
    if (!provider->EditAccount(a, false)) return;
    // Keeps the rule that the default account is switched on. If the dialog switched it off, only
    // that one change is undone and the rest of the edit is saved.
    if (a.IsDefault && !a.Enabled) {
        a.Enabled = true;
        Prompter().Info(Shell().ShellWindow(), T("TfmMain.SAcctDefaultStaysOn"));
    }
    SaveSendingAccount(a);
    ReloadAccounts(a.AccountID);
}

void TAccountsSection::btAcctLimitsClick() {
    TSendingAccount a;
    if (!SelectedAccount(a)) return;
    if (!EditSendLimits(a, Shell().ShellWindow())) return;
    SaveSendingAccount(a);
    ReloadAccounts(a.AccountID);
}

void TAccountsSection::btAcctDeleteClick() {
    TSendingAccount a;
    if (!SelectedAccount(a)) return;
    // The button is already disabled for the default account; the test here keeps the rule for any
    // other way into this method.
    if (a.IsDefault) {
        Prompter().Info(Shell().ShellWindow(), T("TfmMain.SAcctDeleteDefault"));
        return;
    }
    if (!Prompter().Confirm(Shell().ShellWindow(), T("TfmMain.SAcctDeleteAsk").arg(a.AccountName))) return;
    DeleteSendingAccount(a.AccountID);
    // The deleted account cannot be selected again, so 0 lets the selection go to the default
    // account, or to the first row if there is none.
    ReloadAccounts(0);
}

void TAccountsSection::btAcctDefaultClick() {
    TSendingAccount a;
    if (!SelectedAccount(a)) return;
    // Together with the check in btAcctEditClick this keeps a switched-off account from being the
    // default.
    if (!a.Enabled) {
        Prompter().Info(Shell().ShellWindow(), T("TfmMain.SAcctSwitchedOff"));
        return;
    }
    SetDefaultSendingAccount(a.AccountID);
    ReloadAccounts(a.AccountID);
}

void TAccountsSection::btAcctRotationClick() {
    TSendingAccount a;
    if (!SelectedAccount(a) || a.IsDefault) return;
    // The flag is flipped from the value in the selected copy, which is the one the button's
    // caption was chosen from.
    SetAccountInRotation(a.AccountID, !a.InRotation);
    ReloadAccounts(a.AccountID);
}

// A step of -1 means earlier and +1 later. The reload selects the same account in its new row, so
// repeated clicks keep moving it.
void TAccountsSection::MoveSelected(int step) {
    TSendingAccount a;
    if (!SelectedAccount(a)) return;
    MoveAccountInRotation(a.AccountID, step);
    ReloadAccounts(a.AccountID);
}

void TAccountsSection::btAcctTestClick() {
    TSendingAccount a;
    if (FAccountTestRunning || !SelectedAccount(a)) return;
    const TMailProviderClass provider = FindProvider(a.Provider);
    if (!provider) return;
    // The flag allows one test at a time. It, the busy cursor and the sticky status text are set
    // here and taken back together in TestDone.
    FAccountTestRunning = true;
    UpdateAccountButtons();
    // Qt keeps override cursors on a stack, so this call needs exactly one matching restore.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    Shell().ShowStatusSticky(T("TfmMain.SAcctTesting").arg(a.AccountName));
    // The worker gets its own copies of the account, the provider and the counter handle and does
    // not reach into the section, which may be gone before the test ends.
    QPointer<TAccountsSection> self(this);
    auto tests = FTests;
    // Raised before the start, so that WindowClosing also waits for a test that is still queued in
    // the pool.
    tests->fetch_add(1);
    QThreadPool::globalInstance()->start([self, tests, provider, a] {
        bool ok = false;
        QString detail, sha256, why;
        try {
            IMailTransportPtr transport = provider->CreateTransport(a);
            ok = transport->TestConnection(detail);
            // Only a failed test is asked about a refused certificate, and only if the transport
            // can answer. When it names none, the fingerprint is emptied, which TestDone takes as
            // an ordinary failure.
            ICertificateRefusal *refusal = ok ? nullptr : transport->AsCertificateRefusal();
            if (refusal && !refusal->RefusedCertificate(sha256, why)) sha256.clear();
        } catch (...) {
            // An exception counts as a failed test, with its text as the detail to show.
            ok = false;
            detail = CurrentExceptionText();
        }
        // The result goes through the application object to the UI thread, since prompts and
        // widgets may be used only there; the section is tested for being alive on that same
        // thread.
        QMetaObject::invokeMethod(
            qApp,
            [self, a, ok, detail, sha256, why] {
                if (self) self->TestDone(a, ok, detail, sha256, why);
            },
            Qt::QueuedConnection);
        // Lowered after the result has been queued, so a count of 0 means that no worker still has
        // something to send.
        tests->fetch_sub(1);
    });
}

// The account is the copy that was tested, so the messages name the right one even if another row
// has been selected since.
void TAccountsSection::TestDone(const TSendingAccount &a, bool ok, const QString &detail, const QString &sha256,
                                const QString &why) {
    if (Shell().Closing()) return;
    // Everything is put back before a prompt opens, so the busy cursor does not stay over it and
    // an exception from the prompt cannot leave the test marked as running.
    FAccountTestRunning = false;
    QApplication::restoreOverrideCursor();
    Shell().ShowStatusSticky(QString());
    UpdateAccountButtons();
    guarded(this, [&] {
        if (ok)
            Prompter().Info(Shell().ShellWindow(), T("TfmMain.SAcctWorks").arg(a.AccountName) +
                                                       QStringLiteral("\n\n") + detail);
        else if (!sha256.isEmpty())
            TrustRefusedCertificate(a, sha256, why);
        else
            Prompter().Warn(Shell().ShellWindow(), T("TfmMain.SAcctFailed").arg(a.AccountName) +
                                                       QStringLiteral("\n\n") + detail);
    });
    // Sent after the user has closed the prompt, and for failed tests too.
    Q_EMIT TestFinished();
}

void TAccountsSection::TrustRefusedCertificate(const TSendingAccount &account, const QString &sha256,
                                               const QString &why) {
    const QString sep = QStringLiteral("\r\n\r\n");
    // The name and the reason are filled in by one arg call, so a "%2" inside an account name
    // stays as it is and is not replaced by the reason. The fingerprint is put in capitals and
    // formatted for reading only.
    const QString question = T("TfmMain.STrust1").arg(account.AccountName, why) + sep + T("TfmMain.STrust2") + sep +
                             T("TfmMain.STrust3").arg(FormatFingerprint(sha256.toUpper())) + sep +
                             T("TfmMain.STrust4").arg(account.AccountName);
    // A warning with No as the default: trusting is the exception.
    if (Prompter().Ask(Shell().ShellWindow(), TMsgKind::mkWarning, question, QMessageBox::Yes | QMessageBox::No,
                       QMessageBox::No) != QMessageBox::Yes)
        return;
    // The account is read again because it may have been changed or deleted while the test ran or
    // the question was open. Saving the tested copy would bring back old values; if the account is
    // gone, nothing is stored.
    TSendingAccount fresh;
    if (!GetSendingAccount(account.AccountID, fresh)) return;
    // Stores the fingerprint as the transport gave it, not in the form shown in the question, and
    // for this account alone.
    SetTrustedCert(fresh, sha256);
    SaveSendingAccount(fresh);
    ReloadAccounts(fresh.AccountID);
    Prompter().Info(Shell().ShellWindow(), T("TfmMain.STrusted").arg(fresh.AccountName));
}

} // namespace qvnt
