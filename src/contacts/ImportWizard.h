/*
 * Declares a dialog that collects a creation method, a data source, a choice of columns and a
 * target list over several pages, then passes the work to a TImportJob and a TImportRun. The
 * answers live in plain fields next to the widgets that ask for them. The method, source,
 * existing-list and columns pages each have a NextFrom... step, and progress comes back through
 * OnTaskMessage(). Outside code reads the outcome through the const getters.
 */
#pragma once
// "Create new contact list": the one dialog through which lists come into
// being and contacts come in from outside. Six pages on hidden tabs, walked
// along the route of the chosen method; the rules live in
// contacts/ImportWizardRules.h, the import itself in a background run.
#include "contacts/import/ImportEngine.h"
#include "contacts/import/ImportTasks.h"
#include "contacts/import/ImportWizardRules.h"
#include "ui/FormTexts.h"

#include <QDialog>
#include <QStringList>
#include <functional>
#include <memory>

// The class holds these types by pointer, so forward declarations are enough and whoever includes
// this header is spared the widget headers.
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTableWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace qvnt {

class TfmContactList_new : public QDialog {
    Q_OBJECT
public:
    explicit TfmContactList_new(QWidget *parent = nullptr);
    ~TfmContactList_new() override;

    // Chooses "Add contacts to an existing list" with this list when shown.
    void PresetAddToList(const QString &listId);
    // The form's translatable texts ("TfmContactList_new.<component>.<property>").
    static const TFormTextTable &FormTexts();
    void retranslate();

    bool Importing() const { return FImporting; }
    bool ListCreated() const { return FListCreated; }
    int ActivePage() const;
    QString TargetListId() const { return FTargetListID; }
    // A borrowed pointer: FJob keeps the ownership. It is null as long as no job has been made and
    // must not be kept beyond the life of the dialog.
    const TImportJob *Job() const { return FJob.get(); }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
public:
    // Escape reaches a QDialog through reject(), while the window's close button arrives as a
    // close event. A rule about leaving the wizard therefore has to hold on both ways.
    void reject() override;
    // Keeps the size the user left the wizard at for its next opening.
    void done(int result) override;

protected:

private:
    void BuildUi();
    void SetWizardButtons();
    void ShowPage(int page);
    void MethodChanged();
    void SourceChanged();
    void GuessTextDelimiter();
    void BrowseFile();
    // The Access file's tables into the table box.
    void FillAccessTables(const QString &file);
    void RefillOdbcTables();
    void LoadSourceColumns(const QStringList &names);
    void RefreshColumnTree();
    void FillEmailColumnChoices(const QString &keep);
    void PresetEmailColumn();
    void Next();
    void Back();
    bool NextFromMethod();
    bool NextFromSource();
    bool NextFromExistingList();
    bool NextFromColumns();
    void Start();
    void StartImport();
    void OnTaskMessage(int msgId, const TDataImportProgressMsg &msg);
    void SaveSkipped();
    void Log(const QString &line);
    void FailBeforeImport(const QString &line);
    // Whether there is a usable character goes out through `ok`, since no QChar value is set aside
    // to mean "none". Look at `ok` before using the result.
    QChar ChosenDelimiter(bool &ok) const;

    // Taken together, the initial values describe a new list made from a text data file, separated
    // by commas, with the column names in its first row.
    TListCreateMethod FListCreateMethod = TListCreateMethod::lcmFromDataFile;
    TListDataImportType FDataImportType = TListDataImportType::ditText;
    bool FListCreated = false;
    bool FImporting = false;
    bool FRefilling = false;
    QString FListName_New;
    QString FDataImportFileName;
    bool FDataImportFirstRowColNames = true;
    QChar FDataImportTextDelimiterChar = QLatin1Char(',');
    TDataImportWizardColList FDataImportWizard_ColsList;
    TAddressSample FSourceSample;
    QString FSourceEmailCol;
    QString FODBCDSN, FODBCTable, FAccessDBTable;
    QString FOdbcTablesOf; // the data source whose tables the table box lists
    QString FExistingListID;
    QStringList FExistingListIDs;
    QString FPresetListID;
    QString FTargetListID;
    QString FTargetEmailCol;
    QStringList FTargetCols;
    QStringList FAddListIDs;
    // Shared ownership: the job lives on as long as anyone holds a pointer to it, even after this
    // member has let go.
    std::shared_ptr<TImportJob> FJob;
    // Declared after FJob on purpose of order: members are destroyed in reverse, so the run goes
    // before the dialog gives up its share of the job. Keep the two in this order.
    std::unique_ptr<TImportRun> FRun;

    // Every widget pointer from here on starts null, so code reached before the widgets are made
    // can test for that instead of reading an indeterminate value.
    QStackedWidget *pcMain = nullptr;
    QLabel *lblTitle[6] = {};
    QLabel *lblListName = nullptr;
    QLineEdit *edtListName = nullptr;
    QRadioButton *rbCreateList_DataFile = nullptr, *rbCreateList_ExistingList = nullptr,
                 *rbCreateList_EmptyList = nullptr, *rbAddToList = nullptr;
    QComboBox *cmbAddToList = nullptr;
    QGroupBox *rgSelDataSrc = nullptr;
    QRadioButton *rbSrc[4] = {};
    QWidget *pnlFile = nullptr;
    QLabel *lblSelDataSrc = nullptr;
    QLineEdit *deSelDataFile = nullptr;
    QToolButton *btBrowse = nullptr;
    QGroupBox *grpOptions = nullptr;
    QCheckBox *ckDataImportSkipFirstRow = nullptr;
    QGroupBox *grpDelimiter = nullptr;
    QRadioButton *rbDelim[5] = {}; // , ; | TAB Custom
    // Belongs to the last entry, rbDelim[4]. The position in that array is what tells the
    // delimiters apart, so a new one must not shift the others unnoticed.
    QLineEdit *edtDataImportText_ColDelim_CustomChar = nullptr;
    QWidget *pnlAccess = nullptr;
    QLabel *lblAccessTable = nullptr;
    QComboBox *cbAccessDBTable = nullptr;
    QWidget *pnlODBC = nullptr;
    QLabel *lblOdbcDsn = nullptr, *lblOdbcTable = nullptr, *lblOdbcUser = nullptr, *lblOdbcPassword = nullptr;
    QComboBox *cbODBCDSN = nullptr, *cbODBCTable = nullptr;
    QLineEdit *edtODBCUser = nullptr, *edtODBCPassword = nullptr;
    QListWidget *RzListBox1 = nullptr;
    QTableWidget *StringGrid1 = nullptr;
    QLabel *lblCustomEmail = nullptr;
    QComboBox *RzComboBox1 = nullptr;
    QLabel *lnkSelectAll = nullptr, *lnkUnselectAll = nullptr;
    QTreeWidget *vstDataImportCols = nullptr;
    QLabel *lbNewColumnsNote = nullptr;
    QLabel *lblEmailCol = nullptr;
    QComboBox *cmbDataImportCols_EmailCol = nullptr;
    QCheckBox *ckCleanContacts = nullptr, *ckAllowDuplicates = nullptr;
    QLabel *lblProgress = nullptr, *lblLog = nullptr;
    QProgressBar *pbDataImportProgress = nullptr;
    QPlainTextEdit *mmoImportLog = nullptr;
    QLabel *lbStep = nullptr;
    QPushButton *btSaveSkipped = nullptr, *btStop = nullptr, *btPrev = nullptr, *btNext = nullptr, *btCancel = nullptr;
};

} // namespace qvnt
