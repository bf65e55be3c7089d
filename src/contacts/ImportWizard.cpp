/*
 * Leads the user through creating a contact list or adding to one, page by page, and runs the
 * import. Next() lets the current page's check store the choices in members, and ShowPage() then
 * moves on. The source and existing-list pages fill FDataImportWizard_ColsList, which the columns
 * page edits and the run reads. On the last page Start() prepares the target list and either
 * finishes there or hands over to StartImport(), whose run reports back through OnTaskMessage().
 * FImporting blocks closing and the page buttons during a run, and FListCreated stops a second
 * one.
 */
#include "contacts/ImportWizard.h"

#include "ui/WorkWait.h"

#include "contacts/import/ImportSources.h"
#include "ui/Guarded.h"
#include "ui/Prompter.h"
#include "ui/WindowSize.h"
#include "deliverability/ReportCsv.h"
#include "store/ContactLists.h"
#include "store/Lang.h"
#include "store/Address.h"
#include "store/ListHealth.h"
#include "store/SuppressionStore.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qvnt {

namespace {

// Lets only the "Rename to" column of the column tree be edited.
class TRenameOnlyDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // An item's flags hold for its whole row, so the editable flag set in RefreshColumnTree()
    // covers columns 0 and 1 as well. Returning no editor is what keeps those two from being
    // edited.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        return index.column() == 2 ? QStyledItemDelegate::createEditor(parent, option, index) : nullptr;
    }
};

// The program's own exceptions carry their message as a QString; for others what() is read as text
// in the system's 8-bit encoding.
QString ErrorMessage(const std::exception &e) {
    if (const auto *q = dynamic_cast<const EQvntError *>(&e)) return q->Message();
    return QString::fromLocal8Bit(e.what());
}

// The form's texts by object and property; English as designed.
constexpr TFormText kTexts[] = {
    {"TfmContactList_new.Caption", "Create new contact list"},
    {"TfmContactList_new.lblTitle0.Caption", "Create new contact list"},
    {"TfmContactList_new.lblListName.Caption", "List name"},
    {"TfmContactList_new.rbCreateList_DataFile.Caption", "Create list from data file or data source"},
    {"TfmContactList_new.rbCreateList_ExistingList.Caption", "Create list from existing list"},
    {"TfmContactList_new.rbCreateList_EmptyList.Caption", "Create a custom empty list"},
    {"TfmContactList_new.rbAddToList.Caption", "Add contacts to an existing list"},
    {"TfmContactList_new.lblTitle1.Caption", "Select data source or data file"},
    {"TfmContactList_new.rgSelDataSrc.Caption", "Data source"},
    {"TfmContactList_new.rbSrc0.Caption", "Text data file (*.CSV, *.TSV etc)"},
    {"TfmContactList_new.rbSrc1.Caption", "Excel spreadsheet"},
    {"TfmContactList_new.rbSrc2.Caption", "Access database"},
    {"TfmContactList_new.rbSrc3.Caption", "ODBC data source"},
    {"TfmContactList_new.grpOptions.Caption", "Options"},
    {"TfmContactList_new.ckDataImportSkipFirstRow.Caption", "First row contains column names"},
    {"TfmContactList_new.grpDelimiter.Caption", "Column delimiter"},
    {"TfmContactList_new.rbDelim4.Caption", "Custom"},
    {"TfmContactList_new.lblAccessTable.Caption", "Table"},
    {"TfmContactList_new.lblOdbcDsn.Caption", "ODBC DSN"},
    {"TfmContactList_new.lblOdbcTable.Caption", "Table"},
    {"TfmContactList_new.lblOdbcUser.Caption", "Username"},
    {"TfmContactList_new.lblOdbcPassword.Caption", "Password"},
    {"TfmContactList_new.lblTitle2.Caption", "Choose existing list"},
    {"TfmContactList_new.lblTitle3.Caption", "Create custom list"},
    {"TfmContactList_new.lblCustomEmail.Caption", "Select email column"},
    {"TfmContactList_new.lblTitle4.Caption", "Choose data source columns to import"},
    {"TfmContactList_new.lnkSelectAll.Caption", "Select all"},
    {"TfmContactList_new.lnkUnselectAll.Caption", "Unselect all"},
    {"TfmContactList_new.vstDataImportCols.Import", "Import"},
    {"TfmContactList_new.vstDataImportCols.ColumnName", "Column name"},
    {"TfmContactList_new.vstDataImportCols.RenameTo", "Rename to"},
    {"TfmContactList_new.lbNewColumnsNote.Caption", "Columns the list does not have yet are added to it."},
    {"TfmContactList_new.lblEmailCol.Caption", "Select email column"},
    {"TfmContactList_new.ckCleanContacts.Caption", "Clean the contacts (and leave out rows with no valid address)"},
    {"TfmContactList_new.ckAllowDuplicates.Caption",
     "Let in duplicate addresses (already in the list, or repeated in the file)"},
    {"TfmContactList_new.lblTitle5.Caption", "List data import progress"},
    {"TfmContactList_new.lblProgress.Caption", "Progress:"},
    {"TfmContactList_new.lblLog.Caption", "Data import log:"},
    {"TfmContactList_new.btSaveSkipped.Caption", "Save left-out rows..."},
    {"TfmContactList_new.btStop.Caption", "Stop import"},
    {"TfmContactList_new.btPrev.Caption", "< Back"},
};

constexpr TFormTextTable kTable{"TfmContactList_new", kTexts};

QString TextOf(const char *key) { return kTable.Text(key); }

QString ListEntryText(const TContactList &l) {
    return Tr("ImportWizard.SListEntry", "%1  (%2 contacts)").arg(l.ListName).arg(l.TotalContacts);
}

} // namespace

const TFormTextTable &TfmContactList_new::FormTexts() { return kTable; }

TfmContactList_new::TfmContactList_new(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TfmContactList_new"));
    // The widgets must exist before retranslate() writes into them. Signals that fire while they
    // are being built reach handlers that return early as long as btCancel is not there.
    BuildUi();
    retranslate();
}

TfmContactList_new::~TfmContactList_new() {
    // Stops a run still going (only possible when the program ends) and
    // waits for its thread before the job and the column list go.
    FRun.reset();
}

int TfmContactList_new::ActivePage() const { return pcMain->currentIndex(); }

void TfmContactList_new::BuildUi() {
    auto *root = new QVBoxLayout(this);
    pcMain = new QStackedWidget(this);
    pcMain->setObjectName(QStringLiteral("pcMain"));
    root->addWidget(pcMain, 1);
    // Adds page i with its bold title and returns the layout to fill. The stack numbers pages in
    // the order they are added, so the blocks below must run from 0 to 5 to agree with the page
    // constants.
    auto page = [&](int i) {
        auto *w = new QWidget(pcMain);
        w->setObjectName(QStringLiteral("TabSheet%1").arg(i + 1));
        auto *l = new QVBoxLayout(w);
        lblTitle[i] = new QLabel(w);
        lblTitle[i]->setObjectName(QStringLiteral("lblTitle%1").arg(i));
        QFont f = lblTitle[i]->font();
        f.setBold(true);
        // A title in a 10 point font becomes 12.5 points.
        f.setPointSizeF(f.pointSizeF() * 1.25);
        lblTitle[i]->setFont(f);
        l->addWidget(lblTitle[i]);
        pcMain->addWidget(w);
        return l;
    };
    auto named = [](QWidget *w, const char *name) {
        w->setObjectName(QLatin1String(name));
        return w;
    };

    // 0: the method
    {
        auto *l = page(0);
        // Widgets made with the dialog as parent move to the page once its layout takes them,
        // which also makes the four radio buttons below siblings that exclude each other.
        lblListName = new QLabel(this);
        named(lblListName, "lblListName");
        edtListName = new QLineEdit(this);
        named(edtListName, "edtListName");
        lblListName->setBuddy(edtListName);
        l->addWidget(lblListName);
        l->addWidget(edtListName);
        rbCreateList_DataFile = new QRadioButton(this);
        rbCreateList_ExistingList = new QRadioButton(this);
        rbCreateList_EmptyList = new QRadioButton(this);
        rbAddToList = new QRadioButton(this);
        named(rbCreateList_DataFile, "rbCreateList_DataFile");
        named(rbCreateList_ExistingList, "rbCreateList_ExistingList");
        named(rbCreateList_EmptyList, "rbCreateList_EmptyList");
        named(rbAddToList, "rbAddToList");
        cmbAddToList = new QComboBox(this);
        named(cmbAddToList, "cmbAddToList");
        for (QRadioButton *rb : {rbCreateList_DataFile, rbCreateList_ExistingList, rbCreateList_EmptyList, rbAddToList}) {
            l->addWidget(rb);
            connect(rb, &QRadioButton::toggled, this, [this](bool on) {
                // One click toggles two buttons, the old one off and the new one on; reacting to
                // "on" alone runs the handler once.
                if (on) guarded(this, [this] { MethodChanged(); });
            });
        }
        l->addWidget(cmbAddToList);
        l->addStretch(1);
        // Emits toggled at once, but MethodChanged() returns early because the buttons at the
        // bottom are not built yet.
        rbCreateList_DataFile->setChecked(true);
    }
    // 1: the source
    {
        auto *l = page(1);
        rgSelDataSrc = new QGroupBox(this);
        named(rgSelDataSrc, "rgSelDataSrc");
        auto *g = new QGridLayout(rgSelDataSrc);
        // The position in rbSrc is turned into the import type by SourceChanged(), so these
        // buttons must keep the order of that enumeration.
        for (int i = 0; i < 4; ++i) {
            rbSrc[i] = new QRadioButton(rgSelDataSrc);
            rbSrc[i]->setObjectName(QStringLiteral("rbSrc%1").arg(i));
            // Fills the grid downwards: sources 0 and 1 in the left column, 2 and 3 in the right
            // one.
            g->addWidget(rbSrc[i], i % 2, i / 2);
            connect(rbSrc[i], &QRadioButton::toggled, this, [this](bool on) {
                if (on) guarded(this, [this] { SourceChanged(); });
            });
        }
        rbSrc[0]->setChecked(true);
        l->addWidget(rgSelDataSrc);

        pnlFile = new QWidget(this);
        named(pnlFile, "pnlFile");
        auto *fl = new QVBoxLayout(pnlFile);
        fl->setContentsMargins(0, 0, 0, 0);
        lblSelDataSrc = new QLabel(pnlFile);
        named(lblSelDataSrc, "lblSelDataSrc");
        auto *row = new QHBoxLayout;
        deSelDataFile = new QLineEdit(pnlFile);
        named(deSelDataFile, "deSelDataFile");
        lblSelDataSrc->setBuddy(deSelDataFile);
        btBrowse = new QToolButton(pnlFile);
        named(btBrowse, "btBrowse");
        btBrowse->setText(QStringLiteral("..."));
        row->addWidget(deSelDataFile, 1);
        row->addWidget(btBrowse);
        fl->addWidget(lblSelDataSrc);
        fl->addLayout(row);
        connect(btBrowse, &QToolButton::clicked, this, [this] { guarded(this, [this] { BrowseFile(); }); });
        // Runs when Enter is pressed or the field is left. Only a name of an existing file is
        // acted on: a text file gets its delimiter guessed, an Access file its tables listed. An
        // Excel file needs neither, and NextFromSource() picks its name up.
        connect(deSelDataFile, &QLineEdit::editingFinished, this, [this] {
            guarded(this, [this] {
                const QString f = deSelDataFile->text().trimmed();
                if (FDataImportType == TListDataImportType::ditText && QFileInfo(f).isFile()) {
                    FDataImportFileName = f;
                    GuessTextDelimiter();
                } else if (FDataImportType == TListDataImportType::ditAccessDB && QFileInfo(f).isFile()) {
                    FillAccessTables(f);
                }
            });
        });

        grpOptions = new QGroupBox(pnlFile);
        named(grpOptions, "grpOptions");
        auto *ol = new QVBoxLayout(grpOptions);
        ckDataImportSkipFirstRow = new QCheckBox(grpOptions);
        named(ckDataImportSkipFirstRow, "ckDataImportSkipFirstRow");
        ckDataImportSkipFirstRow->setChecked(true);
        ol->addWidget(ckDataImportSkipFirstRow);
        grpDelimiter = new QGroupBox(grpOptions);
        named(grpDelimiter, "grpDelimiter");
        auto *dl = new QHBoxLayout(grpDelimiter);
        // The null entry leaves the fifth button without a text here, since "Custom" is translated
        // and comes from the form's texts; the other four read the same in every language.
        const char *delims[] = {",", ";", "|", "TAB", nullptr};
        for (int i = 0; i < 5; ++i) {
            rbDelim[i] = new QRadioButton(grpDelimiter);
            rbDelim[i]->setObjectName(QStringLiteral("rbDelim%1").arg(i));
            if (delims[i]) rbDelim[i]->setText(QLatin1String(delims[i]));
            dl->addWidget(rbDelim[i]);
            connect(rbDelim[i], &QRadioButton::toggled, this,
                    [this] {
                        // Whichever button changed, the state is taken from the custom one. Both
                        // pointers are tested because the connections are made before the field
                        // exists.
                        if (edtDataImportText_ColDelim_CustomChar && rbDelim[4])
                            edtDataImportText_ColDelim_CustomChar->setEnabled(rbDelim[4]->isChecked());
                    });
        }
        edtDataImportText_ColDelim_CustomChar = new QLineEdit(grpDelimiter);
        named(edtDataImportText_ColDelim_CustomChar, "edtDataImportText_ColDelim_CustomChar");
        // A delimiter is a single character; ChosenDelimiter() takes the first one of this text.
        edtDataImportText_ColDelim_CustomChar->setMaxLength(1);
        edtDataImportText_ColDelim_CustomChar->setMaximumWidth(edtDataImportText_ColDelim_CustomChar->fontMetrics().horizontalAdvance(QStringLiteral("MMM")) + 12);
        dl->addWidget(edtDataImportText_ColDelim_CustomChar);
        dl->addStretch(1);
        rbDelim[0]->setChecked(true);
        edtDataImportText_ColDelim_CustomChar->setEnabled(false);
        ol->addWidget(grpDelimiter);
        fl->addWidget(grpOptions);

        pnlAccess = new QWidget(pnlFile);
        named(pnlAccess, "pnlAccess");
        auto *al = new QHBoxLayout(pnlAccess);
        al->setContentsMargins(0, 0, 0, 0);
        lblAccessTable = new QLabel(pnlAccess);
        named(lblAccessTable, "lblAccessTable");
        cbAccessDBTable = new QComboBox(pnlAccess);
        named(cbAccessDBTable, "cbAccessDBTable");
        // Editable, so a table can be named by hand when its name is not in the list.
        cbAccessDBTable->setEditable(true);
        lblAccessTable->setBuddy(cbAccessDBTable);
        al->addWidget(lblAccessTable);
        al->addWidget(cbAccessDBTable, 1);
        fl->addWidget(pnlAccess);
        l->addWidget(pnlFile);

        pnlODBC = new QWidget(this);
        named(pnlODBC, "pnlODBC");
        auto *odl = new QGridLayout(pnlODBC);
        odl->setContentsMargins(0, 0, 0, 0);
        lblOdbcDsn = new QLabel(pnlODBC);
        lblOdbcTable = new QLabel(pnlODBC);
        lblOdbcUser = new QLabel(pnlODBC);
        lblOdbcPassword = new QLabel(pnlODBC);
        named(lblOdbcDsn, "lblOdbcDsn");
        named(lblOdbcTable, "lblOdbcTable");
        named(lblOdbcUser, "lblOdbcUser");
        named(lblOdbcPassword, "lblOdbcPassword");
        cbODBCDSN = new QComboBox(pnlODBC);
        named(cbODBCDSN, "cbODBCDSN");
        cbODBCDSN->setEditable(true);
        cbODBCTable = new QComboBox(pnlODBC);
        named(cbODBCTable, "cbODBCTable");
        cbODBCTable->setEditable(true);
        edtODBCUser = new QLineEdit(pnlODBC);
        named(edtODBCUser, "edtODBCUser");
        edtODBCPassword = new QLineEdit(pnlODBC);
        named(edtODBCPassword, "edtODBCPassword");
        edtODBCPassword->setEchoMode(QLineEdit::Password);
        lblOdbcDsn->setBuddy(cbODBCDSN);
        lblOdbcTable->setBuddy(cbODBCTable);
        lblOdbcUser->setBuddy(edtODBCUser);
        lblOdbcPassword->setBuddy(edtODBCPassword);
        odl->addWidget(lblOdbcDsn, 0, 0);
        odl->addWidget(cbODBCDSN, 0, 1);
        odl->addWidget(lblOdbcTable, 1, 0);
        odl->addWidget(cbODBCTable, 1, 1);
        odl->addWidget(lblOdbcUser, 2, 0);
        odl->addWidget(edtODBCUser, 2, 1);
        odl->addWidget(lblOdbcPassword, 3, 0);
        odl->addWidget(edtODBCPassword, 3, 1);
        // A connection is tried when a source is chosen or the box is left,
        // never on every keystroke.
        connect(cbODBCDSN, &QComboBox::activated, this, [this] { guarded(this, [this] { RefillOdbcTables(); }); });
        // Covers a name typed by hand, while activated covers one picked from the list. When both
        // fire for the same name, RefillOdbcTables() skips the second if the first one succeeded.
        connect(cbODBCDSN->lineEdit(), &QLineEdit::editingFinished, this,
                [this] { guarded(this, [this] { RefillOdbcTables(); }); });
        l->addWidget(pnlODBC);
        l->addStretch(1);
    }
    // 2: an existing list
    {
        auto *l = page(2);
        RzListBox1 = new QListWidget(this);
        named(RzListBox1, "RzListBox1");
        l->addWidget(RzListBox1, 1);
    }
    // 3: a custom empty list
    {
        auto *l = page(3);
        // The number of rows is also the limit on columns: a custom list can be created with at
        // most five, read by Start() from the first grid column.
        StringGrid1 = new QTableWidget(5, 2, this);
        named(StringGrid1, "StringGrid1");
        StringGrid1->horizontalHeader()->setStretchLastSection(true);
        l->addWidget(StringGrid1, 1);
        lblCustomEmail = new QLabel(this);
        named(lblCustomEmail, "lblCustomEmail");
        RzComboBox1 = new QComboBox(this);
        named(RzComboBox1, "RzComboBox1");
        RzComboBox1->setEditable(true);
        lblCustomEmail->setBuddy(RzComboBox1);
        l->addWidget(lblCustomEmail);
        l->addWidget(RzComboBox1);
    }
    // 4: the columns
    {
        auto *l = page(4);
        auto *links = new QHBoxLayout;
        lnkSelectAll = new QLabel(this);
        lnkUnselectAll = new QLabel(this);
        named(lnkSelectAll, "lnkSelectAll");
        named(lnkUnselectAll, "lnkUnselectAll");
        links->addStretch(1);
        links->addWidget(lnkSelectAll);
        links->addSpacing(12);
        links->addWidget(lnkUnselectAll);
        l->addLayout(links);
        auto all = [this](bool on) {
            guarded(this, [this, on] {
                // Rebuilding the choices clears the box, so the chosen email column is read first
                // and handed back by name.
                const QString keep = cmbDataImportCols_EmailCol->currentText();
                for (TDataImportWizard_Col &c : FDataImportWizard_ColsList) c.ImportColumn = on;
                RefreshColumnTree();
                FillEmailColumnChoices(keep);
            });
        };
        // The helper is captured by copy because it is a local of this block and would be gone
        // when the link is clicked.
        connect(lnkSelectAll, &QLabel::linkActivated, this, [all] { all(true); });
        connect(lnkUnselectAll, &QLabel::linkActivated, this, [all] { all(false); });
        vstDataImportCols = new QTreeWidget(this);
        named(vstDataImportCols, "vstDataImportCols");
        vstDataImportCols->setColumnCount(3);
        vstDataImportCols->setRootIsDecorated(false);
        vstDataImportCols->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                           QAbstractItemView::SelectedClicked);
        // Only "Rename to" takes an edit: the source's own column name is
        // what the import reads, and an edit there would be thrown away.
        vstDataImportCols->setItemDelegate(new TRenameOnlyDelegate(vstDataImportCols));
        connect(vstDataImportCols, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *item, int column) {
            // Filling the tree from code emits itemChanged as well; without this test each new
            // item would write half-filled values back into the column list.
            if (FRefilling) return;
            guarded(this, [this, item, column] {
                // The item's position is the index into the column list, as RefreshColumnTree()
                // adds one item per column in the same order. Sorting the tree would break this.
                const int i = vstDataImportCols->indexOfTopLevelItem(item);
                if (i < 0 || i >= FDataImportWizard_ColsList.size()) return;
                const QString keep = cmbDataImportCols_EmailCol->currentText();
                if (column == 0) FDataImportWizard_ColsList[i].ImportColumn = item->checkState(0) == Qt::Checked;
                // Stored as the list's column will be named: trimmed.
                if (column == 2) FDataImportWizard_ColsList[i].ColumnNewName = TrimBlanks(item->text(2));
                // The choices are built from the column list, so they are made anew after a tick
                // or a new name has changed it.
                FillEmailColumnChoices(keep);
            });
        });
        l->addWidget(vstDataImportCols, 1);
        lbNewColumnsNote = new QLabel(this);
        named(lbNewColumnsNote, "lbNewColumnsNote");
        l->addWidget(lbNewColumnsNote);
        lblEmailCol = new QLabel(this);
        named(lblEmailCol, "lblEmailCol");
        cmbDataImportCols_EmailCol = new QComboBox(this);
        named(cmbDataImportCols_EmailCol, "cmbDataImportCols_EmailCol");
        lblEmailCol->setBuddy(cmbDataImportCols_EmailCol);
        auto *er = new QHBoxLayout;
        er->addWidget(lblEmailCol);
        er->addWidget(cmbDataImportCols_EmailCol, 1);
        l->addLayout(er);
        ckCleanContacts = new QCheckBox(this);
        named(ckCleanContacts, "ckCleanContacts");
        ckCleanContacts->setChecked(true);
        ckAllowDuplicates = new QCheckBox(this);
        named(ckAllowDuplicates, "ckAllowDuplicates");
        l->addWidget(ckCleanContacts);
        l->addWidget(ckAllowDuplicates);
    }
    // 5: progress
    {
        auto *l = page(5);
        lblProgress = new QLabel(this);
        named(lblProgress, "lblProgress");
        pbDataImportProgress = new QProgressBar(this);
        named(pbDataImportProgress, "pbDataImportProgress");
        pbDataImportProgress->setRange(0, 100);
        pbDataImportProgress->setValue(0);
        lblLog = new QLabel(this);
        named(lblLog, "lblLog");
        mmoImportLog = new QPlainTextEdit(this);
        named(mmoImportLog, "mmoImportLog");
        mmoImportLog->setReadOnly(true);
        l->addWidget(lblProgress);
        l->addWidget(pbDataImportProgress);
        l->addWidget(lblLog);
        l->addWidget(mmoImportLog, 1);
    }

    auto *buttons = new QHBoxLayout;
    btSaveSkipped = new QPushButton(this);
    named(btSaveSkipped, "btSaveSkipped");
    btSaveSkipped->setVisible(false);
    btStop = new QPushButton(this);
    named(btStop, "btStop");
    btStop->setVisible(false);
    lbStep = new QLabel(this);
    named(lbStep, "lbStep");
    btPrev = new QPushButton(this);
    btNext = new QPushButton(this);
    btCancel = new QPushButton(this);
    named(btPrev, "btPrev");
    named(btNext, "btNext");
    named(btCancel, "btCancel");
    // Enter presses Next, including on the last page, where it starts the work.
    btNext->setDefault(true);
    buttons->addWidget(btSaveSkipped);
    buttons->addWidget(btStop);
    buttons->addStretch(1);
    buttons->addWidget(lbStep);
    buttons->addWidget(btPrev);
    buttons->addWidget(btNext);
    buttons->addWidget(btCancel);
    root->addLayout(buttons);
    connect(btNext, &QPushButton::clicked, this, [this] { guarded(this, [this] { Next(); }); });
    connect(btPrev, &QPushButton::clicked, this, [this] { guarded(this, [this] { Back(); }); });
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btSaveSkipped, &QPushButton::clicked, this, [this] { guarded(this, [this] { SaveSkipped(); }); });
    connect(btStop, &QPushButton::clicked, this, [this] {
        // Only asks the run to stop. The wizard remains in its importing state until the finished
        // message reaches OnTaskMessage(); the button is disabled meanwhile, and StartImport()
        // enables it again.
        if (FRun) FRun->Stop();
        btStop->setEnabled(false);
    });
    RestoreDialogSize(this, QStringLiteral("ImportWizard"), QSize(640, 520));
}

void TfmContactList_new::retranslate() {
    ApplyFormTexts(this, kTable);
    for (int i = 0; i < 6; ++i) {
        // The keys differ by the page number alone: i = 2 gives
        // "TfmContactList_new.lblTitle2.Caption".
        const QByteArray key = "TfmContactList_new.lblTitle" + QByteArray::number(i) + ".Caption";
        lblTitle[i]->setText(TextOf(key.constData()));
    }
    // Wraps the plain texts in a link so that linkActivated can fire; the address itself is not
    // used. This must follow ApplyFormTexts(), which sets the plain texts afresh: wrapping a text
    // twice would show the markup. Escaping keeps characters such as & and < readable.
    for (QLabel *l : {lnkSelectAll, lnkUnselectAll}) l->setText(QStringLiteral("<a href=\"x\">%1</a>").arg(l->text().toHtmlEscaped()));
    vstDataImportCols->setHeaderLabels({TextOf("TfmContactList_new.vstDataImportCols.Import"),
                                        TextOf("TfmContactList_new.vstDataImportCols.ColumnName"),
                                        TextOf("TfmContactList_new.vstDataImportCols.RenameTo")});
    StringGrid1->setHorizontalHeaderLabels({Tr("ImportWizard.SColumnName", "Column Name"), QString()});
    SetWizardButtons();
    // Sets the file label in the new language. It is left out during a run because it also reads
    // the source buttons again and shows or hides their panels.
    if (!FImporting) SourceChanged();
}

void TfmContactList_new::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QDialog::changeEvent(event);
}

void TfmContactList_new::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // A dialog can be shown more than once. The lists are loaded while the first page is up and
    // the drop-down is still empty, so a later showing keeps the user's choice.
    if (FListCreated || FImporting || pcMain->currentIndex() != kPageMethod || cmbAddToList->count() > 0) return;
    guarded(this, [this] {
        if (edtListName->text().isEmpty()) edtListName->setText(Tr("ImportWizard.SDefaultName", "My contact list"));
        TContactList_List lists;
        GetContactLists(lists);
        cmbAddToList->clear();
        FAddListIDs.clear();
        for (const auto &l : lists) {
            cmbAddToList->addItem(ListEntryText(l));
            // Kept in step with the drop-down, so that an entry's position finds its list id here,
            // in the preset below and in NextFromMethod().
            FAddListIDs << l.ListID;
        }
        // A box that is not editable selects its first entry when filled; clearing that makes the
        // user choose the target list.
        cmbAddToList->setCurrentIndex(-1);
        // An id that is not among the lists gives -1, and the wizard opens as if nothing had been
        // preset.
        const qsizetype preset = FAddListIDs.indexOf(FPresetListID);
        if (!FPresetListID.isEmpty() && preset >= 0) {
            cmbAddToList->setCurrentIndex(int(preset));
            // Runs MethodChanged(), which sets the method. The list is selected first, so it is
            // already in place by then.
            rbAddToList->setChecked(true);
        }
        SetWizardButtons();
    });
}

// Only stores the id. showEvent() applies it while filling the drop-down, so this has to be called
// before the dialog is first shown.
void TfmContactList_new::PresetAddToList(const QString &listId) { FPresetListID = listId; }

void TfmContactList_new::SetWizardButtons() {
    if (!btCancel) return; // still being built
    const int page = pcMain->currentIndex();
    // Texts and the basic state of the buttons follow from the method, the page and whether the
    // list is there; the lines below add what a run in progress forbids.
    const TWizardButtons b = WizardButtons(FListCreateMethod, page, FListCreated);
    btPrev->setText(TextOf("TfmContactList_new.btPrev.Caption"));
    btPrev->setEnabled(b.BackEnabled && !FImporting);
    lbStep->setText(b.StepText);
    btNext->setText(b.NextText);
    // Stays disabled after the list is created, so the same import cannot be started twice from
    // one wizard.
    btNext->setEnabled(!FImporting && !FListCreated);
    btCancel->setText(b.CancelText);
    btCancel->setEnabled(!FImporting);
    btStop->setVisible(FImporting);
    // A new list needs a name and an existing one has to be picked, so exactly one of these two
    // fields is enabled.
    cmbAddToList->setEnabled(rbAddToList->isChecked());
    edtListName->setEnabled(!rbAddToList->isChecked());
}

void TfmContactList_new::ShowPage(int page) {
    // A negative number means there is no page to go to, and the current one stays.
    if (page < 0) return;
    pcMain->setCurrentIndex(page);
    if (page == kPageColumns) {
        RefreshColumnTree();
        // Passes the current choice through, so going back and forth keeps the email column as
        // long as the source is not read again.
        FillEmailColumnChoices(cmbDataImportCols_EmailCol->currentText());
        lbNewColumnsNote->setVisible(FListCreateMethod == TListCreateMethod::lcmAddToList);
        // The source pages empty the box, so a newly read source arrives here blank and gets a
        // proposal. A box the user left blank gets one too when the page is shown again.
        if (cmbDataImportCols_EmailCol->currentText().isEmpty()) PresetEmailColumn();
    }
    SetWizardButtons();
}

void TfmContactList_new::MethodChanged() {
    if (!btCancel) return;
    if (rbCreateList_DataFile->isChecked()) FListCreateMethod = TListCreateMethod::lcmFromDataFile;
    else if (rbCreateList_ExistingList->isChecked()) FListCreateMethod = TListCreateMethod::lcmFromExistingList;
    else if (rbCreateList_EmptyList->isChecked()) FListCreateMethod = TListCreateMethod::lcmFromEmptyList;
    else {
        FListCreateMethod = TListCreateMethod::lcmAddToList;
        // With a single list there is nothing to choose between, so it is selected right away.
        if (cmbAddToList->currentIndex() < 0 && cmbAddToList->count() == 1) cmbAddToList->setCurrentIndex(0);
    }
    SetWizardButtons();
}

void TfmContactList_new::SourceChanged() {
    if (!btCancel) return;
    int src = 0;
    for (int i = 0; i < 4; ++i)
        if (rbSrc[i]->isChecked()) src = i;
    const TListDataImportType before = FDataImportType;
    // The button's index is the enumeration's value: text, Excel, Access, ODBC. A new source has
    // to be added in both places at the same position.
    FDataImportType = TListDataImportType(src);
    const char *labels[] = {"Select text data file", "Select Excel file", "Select Access database", ""};
    const char *keys[] = {"ImportWizard.SSelText", "ImportWizard.SSelExcel", "ImportWizard.SSelAccess", ""};
    // ODBC (3) has no file and so no label; the empty fourth entries only keep the arrays aligned
    // with the sources.
    if (src < 3) lblSelDataSrc->setText(Tr(keys[src], labels[src]));
    pnlFile->setVisible(FDataImportType != TListDataImportType::ditODBC);
    pnlODBC->setVisible(FDataImportType == TListDataImportType::ditODBC);
    grpDelimiter->setVisible(FDataImportType == TListDataImportType::ditText);
    pnlAccess->setVisible(FDataImportType == TListDataImportType::ditAccessDB);
    // An Access table brings its own column names and has no delimiter, so none of the options
    // apply to it.
    grpOptions->setVisible(FDataImportType != TListDataImportType::ditAccessDB);
    // The names are fetched on switching to ODBC, not on each call: retranslate() comes through
    // here too, and refilling then would lose the source already chosen.
    if (FDataImportType == TListDataImportType::ditODBC && before != FDataImportType) {
        QStringList names;
        ListOdbcDataSources(names);
        cbODBCDSN->clear();
        cbODBCDSN->addItems(names);
        cbODBCDSN->setCurrentIndex(-1);
    }
}

static QString FileFilterFor(TListDataImportType type) {
    switch (type) {
    case TListDataImportType::ditExcel:
        return Tr("ImportWizard.SFilterExcel", "Excel files (*.xls *.xlsx);;All files (*)");
    case TListDataImportType::ditAccessDB:
        return Tr("ImportWizard.SFilterAccess", "Access databases (*.mdb *.accdb);;All files (*)");
    // The text filter also serves ODBC, whose panel has no browse button.
    default: break;
    }
    return Tr("ImportWizard.SFilterText", "Text files (*.txt *.csv *.tsv);;All files (*)");
}

void TfmContactList_new::GuessTextDelimiter() {
    if (FDataImportType != TListDataImportType::ditText || FDataImportFileName.isEmpty()) return;
    const QChar d = DetectCsvDelimiter(FDataImportFileName);
    const QChar known[] = {QLatin1Char(','), QLatin1Char(';'), QLatin1Char('|'), QLatin1Char('\t')};
    // A detected character outside these four leaves the buttons as they are; the custom delimiter
    // is for the user to set.
    for (int i = 0; i < 4; ++i)
        if (d == known[i]) rbDelim[i]->setChecked(true);
}

void TfmContactList_new::BrowseFile() {
    const QString f = Prompter().OpenFileName(this, QString(), QString(), FileFilterFor(FDataImportType));
    if (f.isEmpty()) return;
    // Stored before the guess, because GuessTextDelimiter() reads the name from this member and
    // not from the field.
    FDataImportFileName = f;
    // Setting the text from code does not emit editingFinished, so the steps of that handler are
    // repeated below.
    deSelDataFile->setText(f);
    GuessTextDelimiter();
    if (FDataImportType == TListDataImportType::ditAccessDB) FillAccessTables(f);
}

namespace {

// The columns and sample a source's header read gives.
struct THeaderRead {
    // The reading function fills one of these and returns it whole, so it needs no access to the
    // dialog's members.
    QStringList Names;
    TAddressSample Sample;
};

QString ReadingText(const QString &file) {
    return Tr("ImportWizard.SReading", "Reading \"%1\"...").arg(QFileInfo(file).fileName());
}

} // namespace

void TfmContactList_new::FillAccessTables(const QString &file) {
    // Read by the reader program off the window's thread: a damaged file
    // can take long, and Cancel ends the reader.
    const auto tables = RunWithWait<QStringList>(this, ReadingText(file), [file](const TCancelFlag &flag) {
        // The function works on its own copy of the file name and its own list; the drop-down is
        // filled after it has returned.
        QStringList names;
        ListAccessTables(file, names, [&flag] { return flag(); });
        return names;
    });
    // Without a result, as after a cancel, the table names already listed stay.
    if (!tables) return;
    cbAccessDBTable->clear();
    cbAccessDBTable->addItems(*tables);
}

void TfmContactList_new::RefillOdbcTables() {
    const QString dsn = cbODBCDSN->currentText().trimmed();
    // Leaving the box without changing it must not connect again, so a source whose tables are
    // already listed is skipped.
    if (dsn.isEmpty() || dsn == FOdbcTablesOf) return;
    cbODBCTable->clear();
    // The old mark goes along with the old tables. If A was listed and B then fails, going back to
    // A must ask again, or the table box would stay empty.
    FOdbcTablesOf.clear();
    QStringList tables;
    ListOdbcTables(dsn, tables);
    // Only a source that answered counts as asked: after a failed
    // connection (server down, wrong password) the same name is tried again.
    FOdbcTablesOf = dsn;
    cbODBCTable->addItems(tables);
}

// Replaces the whole list: each column starts ticked and without a new name, so ticks and renames
// made for an earlier source are gone.
void TfmContactList_new::LoadSourceColumns(const QStringList &names) {
    FDataImportWizard_ColsList.clear();
    for (const QString &n : names) FDataImportWizard_ColsList.append({true, n, QString()});
}

void TfmContactList_new::RefreshColumnTree() {
    // Tells the itemChanged handler that these changes come from the list itself and must not be
    // written back to it.
    FRefilling = true;
    vstDataImportCols->clear();
    for (const TDataImportWizard_Col &c : FDataImportWizard_ColsList) {
        auto *item = new QTreeWidgetItem(vstDataImportCols);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEditable);
        item->setCheckState(0, c.ImportColumn ? Qt::Checked : Qt::Unchecked);
        item->setText(1, c.ColumnName);
        item->setText(2, c.ColumnNewName);
    }
    // The third column is left out, as it is mostly empty until the user types a new name there.
    for (int i = 0; i < 2; ++i) vstDataImportCols->resizeColumnToContents(i);
    FRefilling = false;
}

void TfmContactList_new::FillEmailColumnChoices(const QString &keep) {
    cmbDataImportCols_EmailCol->clear();
    // The blank entry at index 0 stands for "no email column", which NextFromColumns() asks about.
    cmbDataImportCols_EmailCol->addItem(QString());
    cmbDataImportCols_EmailCol->addItems(EmailColumnChoices(FDataImportWizard_ColsList));
    // A name that is no longer offered, for instance after its column was renamed, falls back to
    // the blank entry instead of selecting another column.
    const int at = keep.isEmpty() ? 0 : cmbDataImportCols_EmailCol->findText(keep);
    cmbDataImportCols_EmailCol->setCurrentIndex(at < 0 ? 0 : at);
}

// Prefers the email column already known for the target or source list. If there is none, or the
// choices do not offer it, the column is guessed from the names and the sample values; when that
// finds nothing the box stays blank.
void TfmContactList_new::PresetEmailColumn() {
    QString name;
    if (FListCreateMethod == TListCreateMethod::lcmAddToList) name = FTargetEmailCol;
    else if (FListCreateMethod == TListCreateMethod::lcmFromExistingList) name = FSourceEmailCol;
    if (name.isEmpty() || cmbDataImportCols_EmailCol->findText(name) < 0)
        name = GuessImportEmailColumn(FDataImportWizard_ColsList, FSourceSample);
    const int at = cmbDataImportCols_EmailCol->findText(name);
    if (!name.isEmpty() && at >= 0) cmbDataImportCols_EmailCol->setCurrentIndex(at);
}

void TfmContactList_new::Back() {
    // The way back depends on the method, since each method visits its own pages. ShowPage()
    // ignores a negative page.
    ShowPage(PreviousPage(FListCreateMethod, pcMain->currentIndex()));
}

void TfmContactList_new::Next() {
    const int page = pcMain->currentIndex();
    // Each check returns false after telling the user what is missing, and the wizard then stays
    // on its page.
    bool go = true;
    switch (page) {
    case kPageMethod: go = NextFromMethod(); break;
    case kPageSource: go = NextFromSource(); break;
    case kPageExistingList: go = NextFromExistingList(); break;
    // Nothing is checked on this page; Start() reads the grid and complains if no column is named.
    case kPageCustomList: break;
    case kPageColumns: go = NextFromColumns(); break;
    case kPageProgress:
        // On the last page the button starts the work instead of turning the page.
        Start();
        return;
    }
    if (go) ShowPage(NextPage(FListCreateMethod, page));
}

bool TfmContactList_new::NextFromMethod() {
    FListName_New = edtListName->text();
    if (FListCreateMethod == TListCreateMethod::lcmAddToList) {
        // The box's position is also the index into FAddListIDs, filled alongside it in
        // showEvent().
        const int i = cmbAddToList->currentIndex();
        if (i < 0 || i >= FAddListIDs.size()) {
            Prompter().Info(this, Tr("ImportWizard.SChooseList", "Please choose the list to add the contacts to."));
            return false;
        }
        FTargetListID = FAddListIDs[i];
        TContactList list;
        if (GetContactList(FTargetListID, list)) {
            // The target's columns and email column are kept for later: the columns page matches
            // and renames against them, and Start() uses them to find which columns are new.
            FTargetCols = list.ListColsSL;
            FTargetEmailCol = list.EmailAddrCol;
            FListName_New = list.ListName;
        }
    } else if (ContactListNameExists(FListName_New)) {
        Prompter().Info(this, Tr("ImportWizard.SNameTaken", "Error: A contact list with that name already exists."));
        edtListName->setFocus();
        return false;
    }
    if (FListCreateMethod == TListCreateMethod::lcmFromExistingList) {
        TContactList_List lists;
        GetContactLists(lists);
        // Filled here, just before the page is shown, so it reflects the lists of this moment.
        // FExistingListIDs must follow the same order, as the selected row is used as its index.
        RzListBox1->clear();
        FExistingListIDs.clear();
        for (const auto &l : lists) {
            RzListBox1->addItem(ListEntryText(l));
            FExistingListIDs << l.ListID;
        }
    } else if (FListCreateMethod == TListCreateMethod::lcmFromEmptyList) {
        // Drops the cells but keeps the headers, so passing this page again begins with an empty
        // grid.
        StringGrid1->clearContents();
    }
    return true;
}

// The result is usable only when ok is true. That fails in one case: the custom delimiter is
// selected and its field is empty. With no other button checked the answer is a comma.
QChar TfmContactList_new::ChosenDelimiter(bool &ok) const {
    ok = true;
    if (rbDelim[1]->isChecked()) return QLatin1Char(';');
    if (rbDelim[2]->isChecked()) return QLatin1Char('|');
    if (rbDelim[3]->isChecked()) return QLatin1Char('\t');
    if (rbDelim[4]->isChecked()) {
        const QString c = edtDataImportText_ColDelim_CustomChar->text();
        ok = !c.isEmpty();
        return ok ? c[0] : QChar();
    }
    return QLatin1Char(',');
}

bool TfmContactList_new::NextFromSource() {
    QStringList names;
    TAddressSample sample;
    const QString typed = deSelDataFile->text().trimmed();
    switch (FDataImportType) {
    case TListDataImportType::ditText:
    case TListDataImportType::ditExcel: {
        if (!typed.isEmpty() && typed != FDataImportFileName) {
            // A name typed and never left (Enter, or Next at once) still
            // gets its delimiter guessed, as a chosen or left one does.
            FDataImportFileName = typed;
            if (QFileInfo(typed).isFile()) GuessTextDelimiter();
        }
        FDataImportFirstRowColNames = ckDataImportSkipFirstRow->isChecked();
        if (FDataImportType == TListDataImportType::ditText) {
            bool ok = true;
            // Read after the possible guess above, which may have switched the delimiter button.
            FDataImportTextDelimiterChar = ChosenDelimiter(ok);
            if (!ok) {
                Prompter().Info(this, Tr("ImportWizard.SNoCustomDelim", "Error: Custom column separator character has not been set"));
                edtDataImportText_ColDelim_CustomChar->setFocus();
                return false;
            }
        }
        // Tested before any reading starts, so a wrong or empty name brings a message and not a
        // failed read.
        if (!QFileInfo(FDataImportFileName).isFile()) {
            Prompter().Info(this, Tr("ImportWizard.SNoFile", "Error: Data import file does not exist"));
            deSelDataFile->setFocus();
            return false;
        }
        // Local copies, so that the reading function below captures plain values and not the
        // dialog, whose members belong to the window's thread.
        const QString file = FDataImportFileName;
        const QChar delimiter = FDataImportTextDelimiterChar;
        const bool firstRowNames = FDataImportFirstRowColNames;
        const bool text = FDataImportType == TListDataImportType::ditText;
        const auto read = RunWithWait<THeaderRead>(this, ReadingText(file), [=](const TCancelFlag &flag) {
            THeaderRead r;
            if (text) ReadTextHeader(file, delimiter, firstRowNames, r.Names, r.Sample);
            else ReadExcelHeader(file, firstRowNames, r.Names, r.Sample, [&flag] { return flag(); });
            return r;
        });
        // No result means that the reading was not completed; the wizard stays on this page and
        // the previous columns are untouched.
        if (!read) return false;
        names = read->Names;
        sample = read->Sample;
        break;
    }
    case TListDataImportType::ditAccessDB: {
        // The field's text is taken directly, as typed or browsed, along with the table name from
        // the editable box.
        FDataImportFileName = deSelDataFile->text();
        FAccessDBTable = cbAccessDBTable->currentText();
        const QString file = FDataImportFileName, table = FAccessDBTable;
        const auto read = RunWithWait<THeaderRead>(this, ReadingText(file), [=](const TCancelFlag &flag) {
            THeaderRead r;
            ReadAccessColumns(file, table, r.Names, r.Sample, [&flag] { return flag(); });
            return r;
        });
        if (!read) return false;
        names = read->Names;
        sample = read->Sample;
        break;
    }
    case TListDataImportType::ditODBC:
        FODBCDSN = cbODBCDSN->currentText();
        FODBCTable = cbODBCTable->currentText();
        // Delivers names alone. The sample stays empty, so the email column is proposed without
        // any values to look at.
        ListOdbcColumns(FODBCDSN, FODBCTable, names);
        break;
    }
    LoadSourceColumns(names);
    FSourceSample = sample;
    // Works on the freshly loaded list, so it has to come after LoadSourceColumns(); so does the
    // matching below, which also needs the target's columns stored by NextFromMethod().
    RenameIdColumns(FDataImportWizard_ColsList);
    if (FListCreateMethod == TListCreateMethod::lcmAddToList) MatchTargetColumnCase(FDataImportWizard_ColsList, FTargetCols);
    // An empty box makes ShowPage() propose an email column for this source instead of holding on
    // to the one chosen for the last.
    cmbDataImportCols_EmailCol->clear();
    return true;
}

bool TfmContactList_new::NextFromExistingList() {
    const int i = RzListBox1->currentRow();
    if (i < 0 || i >= FExistingListIDs.size()) {
        Prompter().Info(this, Tr("ImportWizard.SChooseCopy", "Please select a list to copy from."));
        return false;
    }
    FExistingListID = FExistingListIDs[i];
    QStringList cols;
    GetListColumns(FExistingListID, cols);
    // From here on the source list's columns are treated like those of a file: they can be ticked,
    // renamed and checked on the same page.
    LoadSourceColumns(cols);
    // Removes the sample of a file read earlier in this wizard, which would otherwise influence
    // the guess for this list.
    FSourceSample = TAddressSample();
    TContactList list;
    // Left empty when the list cannot be loaded; PresetEmailColumn() then falls back to guessing.
    FSourceEmailCol = GetContactList(FExistingListID, list) ? list.EmailAddrCol : QString();
    cmbDataImportCols_EmailCol->clear();
    return true;
}

bool TfmContactList_new::NextFromColumns() {
    // An import without columns would have nothing to write, so at least one tick is required
    // before anything else is looked at.
    if (GetSelectedCols(FDataImportWizard_ColsList).isEmpty()) {
        Prompter().Info(this, Tr("ImportWizard.SNoColumn", "Please select at least one column to import."));
        return false;
    }
    const QString email = cmbDataImportCols_EmailCol->currentText();
    if (email.isEmpty()) {
        // A list without an email column is allowed, but only on a clear Yes; No is the default
        // answer and keeps the page.
        if (Prompter().Ask(this, TMsgKind::mkWarning, Tr("ImportWizard.SNoEmailCol",
                                         "No email column selected. Campaign sends will not work for this list. "
                                         "Continue anyway?"),
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
            return false;
    } else if (FListCreateMethod == TListCreateMethod::lcmAddToList) {
        // Done before the test for repeated names, so that a clash caused by this very rename is
        // caught as well.
        RenameChosenToListEmail(FDataImportWizard_ColsList, email, FTargetEmailCol);
    }
    // Two source columns must not end up in one list column; the name they share is put into the
    // message so the user can find them.
    const QString repeated = RepeatedTargetName(FDataImportWizard_ColsList);
    if (!repeated.isEmpty()) {
        Prompter().Info(this, Tr("ImportWizard.SRepeated",
                                "Two columns would both go into \"%1\". Rename one of them, or leave one out.")
                                 .arg(repeated));
        return false;
    }
    return true;
}

void TfmContactList_new::Log(const QString &line) { mmoImportLog->appendPlainText(line); }

// Ends an attempt that did not get as far as a run. FImporting is not set at that point, so
// SetWizardButtons() gives back the buttons that Start() disabled.
void TfmContactList_new::FailBeforeImport(const QString &line) {
    Log(line);
    SetWizardButtons();
}

void TfmContactList_new::Start() {
    // Disabled at once, so that a second click cannot start the work again while the list is being
    // prepared. The paths that return early restore the state through SetWizardButtons().
    btPrev->setEnabled(false);
    btNext->setEnabled(false);
    const QString email = cmbDataImportCols_EmailCol->currentText();
    QString listId;
    if (FListCreateMethod == TListCreateMethod::lcmAddToList) {
        try {
            // The columns have to exist before the import writes rows into them, so a failure here
            // ends the attempt before any contact is added.
            AddListColumns(FTargetListID, NewColumnsForList(FDataImportWizard_ColsList, FTargetCols));
        } catch (const std::exception &e) {
            return FailBeforeImport(
                Tr("ImportWizard.SColsFailed", "The new columns could not be added to the list: %1").arg(ErrorMessage(e)));
        }
        // A list that already has an email column keeps it; the choice made here only fills the
        // gap.
        if (FTargetEmailCol.isEmpty() && !email.isEmpty()) SetListEmailColumn(FTargetListID, email);
        Log(Tr("ImportWizard.SAdding", "Adding contacts to \"%1\".").arg(FListName_New));
        listId = FTargetListID;
    } else {
        QStringList names;
        if (FListCreateMethod == TListCreateMethod::lcmFromEmptyList) {
            for (int r = 0; r < StringGrid1->rowCount(); ++r) {
                // A cell that was never edited has no item, so a null pointer counts as an empty
                // name. Blank rows are skipped: "Email", "" and "City" give two columns.
                const QTableWidgetItem *it = StringGrid1->item(r, 0);
                const QString n = it ? it->text().trimmed() : QString();
                if (!n.isEmpty()) names << n;
            }
            if (names.isEmpty()) {
                Prompter().Info(this, Tr("ImportWizard.SNoDefined", "Please define at least one column."));
                return SetWizardButtons();
            }
        } else {
            names = GetSelectedCols(FDataImportWizard_ColsList);
        }
        try {
            listId = CreateContactList(FListName_New, names);
        } catch (const std::exception &e) {
            return FailBeforeImport(Tr("ImportWizard.SCreateFailed", "The list could not be created: %1").arg(ErrorMessage(e)));
        }
        // StartImport() takes the list from this member, so a new list must be stored here before
        // it is called.
        FTargetListID = listId;
        if (FListCreateMethod == TListCreateMethod::lcmFromEmptyList) {
            if (!RzComboBox1->currentText().trimmed().isEmpty()) SetListEmailColumn(listId, RzComboBox1->currentText().trimmed());
            Log(Tr("ImportWizard.SEmptyCreated", "Empty list \"%1\" created.").arg(FListName_New));
            pbDataImportProgress->setValue(100);
            FListCreated = true;
            return SetWizardButtons();
        }
        // Set before the contacts arrive. Without a choice the list is created with no email
        // column set by this code.
        if (!email.isEmpty()) SetListEmailColumn(listId, email);
        if (FListCreateMethod == TListCreateMethod::lcmFromExistingList) {
            Log(Tr("ImportWizard.SCopying", "Copying contacts from source list..."));
            try {
                // Runs to its end within this call, unlike a file import, so there are no progress
                // messages to wait for and the bar goes straight to 100.
                const int n = CopyListContacts(FExistingListID, listId, FDataImportWizard_ColsList);
                Log(n == 1 ? Tr("ImportWizard.SCopiedOne", "Copied 1 contact.")
                           : Tr("ImportWizard.SCopiedMany", "Copied %1 contacts.").arg(n));
            } catch (const std::exception &e) {
                // The list itself was created before the copy began, so a failed copy is logged
                // and the wizard still ends with the list counted as created.
                Log(Tr("ImportWizard.SCopyFailed", "Error copying contacts: %1").arg(ErrorMessage(e)));
            }
            pbDataImportProgress->setValue(100);
            FListCreated = true;
            return SetWizardButtons();
        }
    }
    // Reached for a new list from a data source and for adding to an existing list; the other two
    // methods have returned by now.
    StartImport();
}

void TfmContactList_new::StartImport() {
    // Shared between the wizard and the run: the run receives it at the start, and SaveSkipped()
    // still needs its left-out rows afterwards.
    auto job = std::make_shared<TImportJob>();
    try {
        // The settings are copied out of the widgets before the run starts, so it has no need to
        // touch the window.
        job->Clean = ckCleanContacts->isChecked();
        job->AllowDuplicates = ckAllowDuplicates->isChecked();
        const bool adding = FListCreateMethod == TListCreateMethod::lcmAddToList;
        job->EmailColumn = ChosenEmailColumn(cmbDataImportCols_EmailCol->currentText(), adding, FTargetEmailCol);
        job->Suppression = GetSuppressionSet();
        // Only an existing list can already hold some of the addresses, so their keys are loaded
        // for that case alone; for a new list the pointer stays null.
        if (adding)
            job->ExistingKeys = std::make_unique<QSet<QString>>(GetListAddressSet(FTargetListID, job->EmailColumn));
    } catch (const std::exception &e) {
        return FailBeforeImport(Tr("ImportWizard.SCreateFailed", "The list could not be created: %1").arg(ErrorMessage(e)));
    }
    FJob = job;
    // Set before the buttons are refreshed, which shows Stop and disables Back, Next and Cancel.
    FImporting = true;
    btStop->setEnabled(true);
    SetWizardButtons();
    // Becomes null when the dialog is destroyed, so a message delivered after that is dropped
    // instead of reaching a deleted object.
    QPointer<TfmContactList_new> self(this);
    auto sink = std::make_shared<TQueuedImportSink>(this, [self](int id, const TDataImportProgressMsg &msg) {
        if (self) self->OnTaskMessage(id, msg);
    });
    const QString listId = FTargetListID;
    // Each source has its own start function, but all get the same target, column list, job and
    // sink, so the messages arrive in OnTaskMessage() whichever one runs.
    switch (FDataImportType) {
    case TListDataImportType::ditText:
        FRun = insertContactsToList_Text(listId, FDataImportFileName, FDataImportTextDelimiterChar,
                                         FDataImportFirstRowColNames, FDataImportWizard_ColsList, job, sink);
        break;
    case TListDataImportType::ditExcel:
        FRun = insertContactsToList_Excel(listId, FDataImportFileName, FDataImportFirstRowColNames,
                                          FDataImportWizard_ColsList, job, sink);
        break;
    case TListDataImportType::ditAccessDB:
        FRun = insertContactsToList_Access(listId, FDataImportFileName, FAccessDBTable, FDataImportWizard_ColsList,
                                           job, sink);
        break;
    case TListDataImportType::ditODBC:
        FRun = insertContactsToList_ODBC(listId, FODBCDSN, FODBCTable, FDataImportWizard_ColsList, job, sink);
        break;
    }
}

void TfmContactList_new::OnTaskMessage(int msgId, const TDataImportProgressMsg &msg) {
    pbDataImportProgress->setValue(msg.FProgressPct);
    if (!msg.FProgressMsg.isEmpty()) Log(msg.FProgressMsg);
    // Other messages only move the bar and add to the log; the finished message alone ends the
    // importing state.
    if (msgId != kImportMsgFinished) return;
    // The run's thread has to be over before its left-out rows are read below.
    if (FRun) FRun->Wait();
    FImporting = false;
    // Set whatever the outcome was, as the message is not examined for it; Next stays disabled
    // from here on.
    FListCreated = true;
    // Offered only when the run left rows out, so there is something to save.
    btSaveSkipped->setVisible(FJob && !FJob->SkippedRows.isEmpty());
    SetWizardButtons();
}

void TfmContactList_new::SaveSkipped() {
    if (!FJob) return;
    QString file = Prompter().SaveFileName(this, QString(), Tr("ImportWizard.SLeftOutName", "Left-out rows") + QStringLiteral(".csv"),
                                           Tr("ImportWizard.SFilterCsv", "CSV files (*.csv)"));
    if (file.isEmpty()) return;
    // Adds the ending only when the name has none: "left" becomes "left.csv", while "left.txt"
    // stays as typed.
    if (QFileInfo(file).suffix().isEmpty()) file += QStringLiteral(".csv");
    try {
        FJob->SaveSkippedRows(file);
    } catch (const std::exception &e) {
        Prompter().Error(this, Tr("ImportWizard.SSaveFailed", "The file could not be saved: %1").arg(ErrorMessage(e)));
    }
}

// Cancel, Esc and closing the window lead here, so this one test keeps the dialog open while a run
// still uses it.
void TfmContactList_new::reject() {
    if (FImporting) {
        Prompter().Info(this, Tr("ImportWizard.SStillRunning",
                                "The import is still running. Close this window when it has finished."));
        return;
    }
    QDialog::reject();
}

void TfmContactList_new::done(int result) {
    // Stored before the base class hides the dialog, and on any way of ending it, as they all pass
    // through here.
    guarded(this, [this] { StoreDialogSize(this, QStringLiteral("ImportWizard")); });
    QDialog::done(result);
}

void TfmContactList_new::closeEvent(QCloseEvent *event) {
    if (FImporting) {
        // The event is refused first, then reject() shows the reason; with FImporting set it
        // returns without closing anything.
        event->ignore();
        reject();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace qvnt
