/*
 * Runs the messages page: a list of message files beside four tabs that show one message as
 * editor, source, preview and plain text. LoadMessage brings a file into the editor, the source
 * and the plain text; TabChanged moves text between tabs and draws the preview when it is opened.
 * The browser editor is made late by Ed(), and until then the text waits in the FPending fields.
 * FSelectedMessage is the list's message, FEditorFile the file being edited, empty when it has
 * none. FListLoaded, FTabLoading and FPlainLoading tell the signal handlers that code, not the
 * user, made a change.
 */
#include "campaigns/MessagesPage.h"

#include "campaigns/AiDialogs.h"
#include "campaigns/AiWriter.h"
#include "campaigns/EditorRules.h"
#include "campaigns/HtmlEditorView.h"
#include "campaigns/MessageDialogs.h"
#include "campaigns/MessageFiles.h"
#include "campaigns/PreSendCheck.h"
#include "campaigns/PreviewRender.h"
#include "campaigns/SpecialCharDialog.h"
#include "campaigns/TableEdit.h"
#include "content/HtmlForMail.h"
#include "content/LinkCheck.h"
#include "content/MailCheck.h"
#include "content/forms/MessageCheckDialog.h"
#include "content/MergeTags.h"
#include "content/RecipientWalk.h"
#include "platform/Folders.h"
#include "platform/QvntError.h"
#include "platform/SettingsStore.h"
#include "store/ContactLists.h"
#include "store/Datamod.h"
#include "store/Lang.h"
#include "store/Settings.h"
#include "ui/Guarded.h"
#include "ui/ToolbarText.h"
#include "ui/Prompter.h"
#include "ui/WindowSize.h"

#include "campaigns/SourceEditor.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QLineEdit>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QTabWidget>
#include <QTime>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidgetAction>

namespace qvnt {

namespace {

// Keys such as btMsgNew repeat object names set further down, while those beginning with S are
// fetched by T() where they are needed. In the two ".Items" entries the line breaks separate the
// rows of a box, and the handlers work with row numbers, so the order of the rows is part of the
// logic: row 2 of the table border box means 2 px.
constexpr TFormText kTexts[] = {
    {"TfmMain.btMsgNew.Caption", "New"},
    {"TfmMain.btMsgNew.Hint", "Start a new message"},
    {"TfmMain.btMsgImport.Caption", "Import..."},
    {"TfmMain.btMsgImport.Hint", "Copy an HTML email in, with the pictures it uses"},
    {"TfmMain.btMsgDuplicate.Caption", "Duplicate"},
    {"TfmMain.btMsgDuplicate.Hint", "Make a copy of the selected message to start from"},
    {"TfmMain.btMsgDelete.Caption", "Delete"},
    {"TfmMain.btMsgDelete.Hint", "Delete the selected message"},
    {"TfmMain.btMsgCheck.Caption", "Check..."},
    {"TfmMain.btMsgCheck.Hint", "What is worth fixing before this message goes out"},
    {"TfmMain.Newemailmessage1.Caption", "New email message"},
    {"TfmMain.ImportHtmlfile1.Caption", "Import existing HTML file..."},
    {"TfmMain.Duplicateselectedmessage1.Caption", "Duplicate selected message"},
    {"TfmMain.Deleteselectedmessage1.Caption", "Delete selected message"},
    {"TfmMain.Column_filelistMessage_0", "Name"},
    {"TfmMain.Column_filelistMessage_1", "Saved"},
    {"TfmMain.tabMessageEditor.Caption", "HTML Editor"},
    {"TfmMain.TabSheet8.Caption", "HTML Source"},
    {"TfmMain.TabSheet9.Caption", "Preview"},
    {"TfmMain.tabPlainText.Caption", "Plain text"},
    {"TfmMain.HtFileNew1.Caption", "New"},
    {"TfmMain.HtFileOpen1.Caption", "Open..."},
    {"TfmMain.HtFileSave1.Caption", "Save"},
    {"TfmMain.HtFileSaveAs1.Caption", "Save As..."},
    {"TfmMain.PrintPreviewBtn.Caption", "Print..."},
    {"TfmMain.PrintPreviewBtn.Hint", "Print the message"},
    {"TfmMain.HtCopy1.Caption", "Copy"},
    {"TfmMain.HtPaste1.Caption", "Paste"},
    {"TfmMain.HtCut1.Caption", "Cut"},
    {"TfmMain.HtUndo1.Caption", "Undo"},
    {"TfmMain.HtRedo1.Caption", "Redo"},
    {"TfmMain.FindBtn.Caption", "Find"},
    {"TfmMain.FindBtn.Hint", "Find"},
    {"TfmMain.HtBold1.Caption", "B"},
    {"TfmMain.HtBold1.Hint", "Bold"},
    {"TfmMain.HtItalic1.Caption", "I"},
    {"TfmMain.HtItalic1.Hint", "Italic"},
    {"TfmMain.HtUnderline1.Caption", "U"},
    {"TfmMain.HtUnderline1.Hint", "Underline"},
    {"TfmMain.HtStrike1.Caption", "S"},
    {"TfmMain.HtStrike1.Hint", "Strikeout"},
    {"TfmMain.HtSub1.Caption", "x\u2082"},
    {"TfmMain.HtSub1.Hint", "Subscript"},
    {"TfmMain.HtSup1.Caption", "x\u00b2"},
    {"TfmMain.HtSup1.Hint", "Superscript"},
    {"TfmMain.HtLeft1.Caption", "Left"},
    {"TfmMain.HtLeft1.Hint", "Align left"},
    {"TfmMain.HtCenter1.Caption", "Centre"},
    {"TfmMain.HtCenter1.Hint", "Centre"},
    {"TfmMain.HtRight1.Caption", "Right"},
    {"TfmMain.HtRight1.Hint", "Align right"},
    {"TfmMain.HtBullets1.Caption", "\u2022 List"},
    {"TfmMain.HtBullets1.Hint", "Unordered list"},
    {"TfmMain.HtNumbers1.Caption", "1. List"},
    {"TfmMain.HtNumbers1.Hint", "Ordered list"},
    {"TfmMain.HtOutdent1.Caption", "\u21e4"},
    {"TfmMain.HtOutdent1.Hint", "Decrease indent"},
    {"TfmMain.HtIndent1.Caption", "\u21e5"},
    {"TfmMain.HtIndent1.Hint", "Increase indent"},
    {"TfmMain.ListStyleCombo.Hint", "List style (inside a list)"},
    {"TfmMain.ListStyleCombo.Items",
     "decimal\nlower alpha\nupper alpha\nlower roman\nupper roman\ndisc\ncircle\nsquare\nnone"},
    {"TfmMain.HtLink1.Caption", "Link..."},
    {"TfmMain.HtLink1.Hint", "Add a link"},
    {"TfmMain.AddImage.Caption", "Picture..."},
    {"TfmMain.AddImage.Hint", "Add Image"},
    {"TfmMain.SPictureNoCaret", "Click in the message where the picture should go, then choose Picture... again."},
    {"TfmMain.TableBtn.Caption", "Table"},
    {"TfmMain.TableBtn.Hint", "Add a table"},
    {"TfmMain.TableRowsBtn.Caption", "Rows"},
    {"TfmMain.TableRowsBtn.Hint", "Insert or delete table rows"},
    {"TfmMain.HtRowAbove1.Caption", "Insert row above"},
    {"TfmMain.HtRowBelow1.Caption", "Insert row below"},
    {"TfmMain.HtRowDelete1.Caption", "Delete row"},
    {"TfmMain.TableColsBtn.Caption", "Columns"},
    {"TfmMain.TableColsBtn.Hint", "Insert or delete table columns and change how many columns a cell spans"},
    {"TfmMain.HtColLeft1.Caption", "Insert column left"},
    {"TfmMain.HtColRight1.Caption", "Insert column right"},
    {"TfmMain.HtColDelete1.Caption", "Delete column"},
    {"TfmMain.HtSpanMore1.Caption", "Increase column span"},
    {"TfmMain.HtSpanLess1.Caption", "Decrease column span"},
    {"TfmMain.MergeCellsBtn.Caption", "Merge cells"},
    {"TfmMain.MergeCellsBtn.Hint", "Merge Selected Cells"},
    {"TfmMain.TableBorderCombo.Hint", "Table border (inside a table)"},
    {"TfmMain.TableBorderCombo.Items", "No border\n1 px\n2 px\n3 px\n4 px\n5 px"},
    {"TfmMain.HtTextColor1.Caption", "Colour..."},
    {"TfmMain.HtTextColor1.Hint", "Text colour"},
    {"TfmMain.HtBackColor1.Caption", "Background..."},
    {"TfmMain.HtBackColor1.Hint", "Background colour"},
    {"TfmMain.HeaderBtn.Caption", "Normal"},
    {"TfmMain.NewTagBtn.Caption", "Insert"},
    {"TfmMain.miMergeField.Caption", "Merge field..."},
    {"TfmMain.miPageBreak.Caption", "Page break"},
    {"TfmMain.AlignImageLeft.Caption", "Align left"},
    {"TfmMain.AlignImageRight.Caption", "Align right"},
    {"TfmMain.AlignImageInline.Caption", "Inline"},
    {"TfmMain.ImageDeleteItem.Caption", "Delete"},
    {"TfmMain.lblPreviewAs.Caption", "Preview as"},
    {"TfmMain.btPreviewPrev.Caption", "Previous"},
    {"TfmMain.btPreviewNext.Caption", "Next"},
    {"TfmMain.sbPreviewDesktop.Caption", "Desktop"},
    {"TfmMain.sbPreviewPhone.Caption", "Phone"},
    {"TfmMain.ckPlainEdited.Caption", "Edit the plain text myself"},
    {"TfmMain.btPlainRegen.Caption", "Generate again from the HTML"},
    {"TfmMain.btPlainSave.Caption", "Save message"},
    {"TfmMain.btPlainSave.Hint", "Save the message: its HTML and this plain text"},
    {"TfmMain.SHeaderNormal", "Normal"},
    {"TfmMain.SHeaderN", "Header %1"},
    {"TfmMain.SNoListChoice", "(no list: merge tags as written)"},
    {"TfmMain.SPreviewContact", "Contact %1 of %2: %3"},
    {"TfmMain.SPreviewNoContacts", "This list has no contacts."},
    {"TfmMain.SPreviewAsWritten", "Merge tags are shown as written."},
    {"TfmMain.SPreviewFailed", "The preview cannot be shown: the browser that draws it stopped. Try again; "
                               "if it keeps failing, start Quorvant again."},
    {"TfmMain.SPlainGenerated", "Made from the HTML each time the message is sent. The footer with your postal "
                                "address and unsubscribe link goes below it."},
    {"TfmMain.SPlainChanged", "The words of the message have changed since this text was written. Check it, or "
                              "generate it again."},
    {"TfmMain.SPlainOwn", "Your own text: it goes out as it is, merge tags filled in. The footer goes below it."},
    {"TfmMain.SPlainReplace", "Replace your text with text made from the HTML?"},
    {"TfmMain.SPlainSaveFailed", "The plain text could not be saved: %1"},
    {"TfmMain.SSelectToDuplicate", "Select a message to duplicate first."},
    {"TfmMain.SDuplicateFailed", "Could not duplicate the message:"},
    {"TfmMain.SDuplicatedTo", "Duplicated to %1"},
    {"TfmMain.SSelectMsgToDelete", "Select a message to delete first."},
    {"TfmMain.SDeleteAsk", "Delete the message \"%1\"?"},
    {"TfmMain.SDeleteUsedByOne", "It is the message of the campaign %1, which cannot be sent until given another."},
    {"TfmMain.SDeleteUsedByMany", "It is the message of the campaigns %1, which cannot be sent until given another."},
    {"TfmMain.SNoUndo", "This cannot be undone."},
    {"TfmMain.SDeleteFailed", "The message could not be deleted: %1"},
    {"TfmMain.SMsgDeleted", "Deleted \"%1\""},
    {"TfmMain.SImportTitle", "Import HTML email template"},
    {"TfmMain.SImportFilter", "HTML files (*.html *.htm);;All files (*)"},
    {"TfmMain.SImportOverwrite", "A template named \"%1\" already exists. Overwrite?"},
    {"TfmMain.SNameTaken", "The message \"%1\" exists already as %2. Give this one another name."},
    {"TfmMain.SImportFailed", "Import failed."},
    {"TfmMain.SImportFailedWith", "Import failed: %1"},
    {"TfmMain.SImportRefused", "These pictures were not copied with the template:"},
    {"TfmMain.SSaveFilter", "HTML (*.htm *.html);;All (*)"},
    {"TfmMain.SOpenFilter", "HTML (*.htm *.html);;All (*)"},
    {"TfmMain.SSaveFailed", "The message could not be saved: %1"},
    {"TfmMain.SSaveChanges", "Save the changes to \"%1\"?"},
    {"TfmMain.SUnsavedName", "not saved yet"},
    {"TfmMain.SMsgCheckIntro", "Message \"%1\": what is worth knowing before it goes out. Its subject and lists are "
                               "checked with its campaign."},
    {"TfmMain.SOptimizeTitle", "This template is not ready for every mail program"},
    {"TfmMain.SOptimizeOne", "One style rule of this template sits in a style block."},
    {"TfmMain.SOptimizeMany", "%1 style rules of this template sit in a style block."},
    {"TfmMain.SOptimizeWhy", "Some mail programs ignore style blocks (Gmail does for some accounts and apps), so "
                             "there the message would arrive without those styles."},
    {"TfmMain.SOptimizeAlso", "It also holds what mail programs remove:"},
    {"TfmMain.SOptimizeHolds", "This template holds what mail programs remove:"},
    {"TfmMain.SOptimizeEnd", "Optimize puts each style on the elements it applies to and takes out what mail "
                             "programs remove. Afterwards, restyling every heading, say, means changing each one. "
                             "Sending makes the same changes anyway, so keeping it as it is loses nothing in the "
                             "mail."},
    {"TfmMain.SOptimize", "Optimize\nChange it to the way it will be sent."},
    {"TfmMain.SKeep", "Keep as it is\nSending makes the same changes anyway."},
    {"TfmMain.SImportedTitle", "Imported \"%1\""},
    {"TfmMain.SImportedText", "Saved to %1.\r\n\r\nCheck it against what mail programs such as Outlook and Gmail "
                              "support? This uses no AI and no credits."},
    {"TfmMain.SImportCheck", "Check\nNo AI and no credits: it takes a moment."},
    {"TfmMain.SImportNotNow", "Not now\nCheck before sending checks it anyway."},
    {"TfmMain.SAlwaysCheck", "Always check when importing"},
    {"TfmMain.SImportedTo", "Imported to %1."},
    {"TfmMain.SImportedToWith", "Imported to %1. %2"},
    {"TfmMain.SMailCheckNone", "Checked for mail programs: nothing to fix."},
    {"TfmMain.SMailCheckOne", "Checked for mail programs: 1 thing to look at (the Check button lists it)."},
    {"TfmMain.SMailCheckMany", "Checked for mail programs: %1 things to look at (the Check button lists them)."},
    {"TfmMain.SMailFindingsIntro", "What some mail programs do not support in \"%1\":"},
    {"TfmMain.SMailFixAgain", "Still in \"%1\" after the AI's fix:"},
    {"TfmMain.SDeleteImage", "Delete image?"},
    {"TfmMain.SFindTitle", "Find"},
    {"TfmMain.SFindText", "Text to find:"},
    {"TfmMain.SNotFound", "\"%1\" was not found."},
    {"TfmMain.SLinkTitle", "Add a link"},
    {"TfmMain.SLinkText", "Address:"},
    {"TfmMain.STableSize", "%1 \u00d7 %2"},
    {"TfmMain.SSaved", "Saved %1"},
    {"TfmMain.FontNameCombo.Hint", "Font (the message's own fonts come first)"},
    {"TfmMain.FontSizeCombo.Hint", "Font size in pixels"},
    {"TfmMain.SFontShown", "Font"},
    {"TfmMain.SSizeShown", "Size"},
    {"TfmMain.BorderBtn.Caption", "Border"},
    {"TfmMain.BorderBtn.Hint", "A border round the selected picture, or the paragraph or cell at the cursor"},
    {"TfmMain.SBorderNone", "No border"},
    {"TfmMain.SBorderThin", "Thin line"},
    {"TfmMain.SBorderThick", "Thick line"},
    {"TfmMain.SBorderDashed", "Dashed line"},
    {"TfmMain.SBorderDotted", "Dotted line"},
    {"TfmMain.SBorderDouble", "Double line"},
    {"TfmMain.SpecialCharBtn.Caption", "Character..."},
    {"TfmMain.SpecialCharBtn.Hint", "Insert a special character"},
    {"TfmMain.SEditorStopped", "The message cannot be edited just now: the built-in browser did not start (%1). "
                               "Show the Messages page again to start it once more; the message stays as it was "
                               "last shown here."},
    {"TfmMain.SBrowserEnded", "its process ended with code %1"},
};
constexpr TFormTextTable kTable{"TfmMain", kTexts};

QString T(const char *key) { return kTable.Text(key); }

// A static inside the function exists from the first call on, whichever caller comes first. While
// it is empty, CheckMessageCmd opens the ordinary check window.
TShowMessageCheck &CheckDialog() {
    static TShowMessageCheck show;
    return show;
}

// The owner matters as well as the name: BuildTableTools later looks up its actions by name among
// the direct children of the page, so those must be made with the page as owner.
QAction *MakeAction(QObject *owner, const char *name) {
    auto *a = new QAction(owner);
    a->setObjectName(QString::fromLatin1(name));
    return a;
}

// RenderPreview deletes this folder with all it holds before each page, so nothing that has to
// last may be put here.
QString PreviewFolder() { return DataFolder() + QStringLiteral("/preview"); }

} // namespace

const TFormTextTable &MessagesPageTexts() { return kTable; }

// Passing an empty function brings the ordinary check window back.
void SetMessageCheckDialog(TShowMessageCheck show) { CheckDialog() = std::move(show); }

// ---- the message list -------------------------------------------------------

void TMessageListModel::Reload(const QString &folder) {
    // A model reset makes the view lose its current row. Callers therefore set the row again
    // afterwards, and clear FListLoaded around the reload when that must not load a message.
    beginResetModel();
    FFiles = ListMessageFiles(folder);
    endResetModel();
}

// The list is flat: a valid parent is a row, and rows have no children. Without this test the tree
// view would find the whole list again under each row.
int TMessageListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(FFiles.size()); }
int TMessageListModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 2; }

QVariant TMessageListModel::data(const QModelIndex &index, int role) const {
    // The bounds test covers an index that was taken before a reload shortened the list; it gets
    // an empty value instead of reading past the end.
    if (!index.isValid() || index.row() >= FFiles.size()) return {};
    const TMessageFile &f = FFiles[index.row()];
    if (role == Qt::DisplayRole)
        return index.column() == 0 ? QVariant(f.Name)
                                   : QVariant(QLocale().toString(f.Saved, QLocale::ShortFormat));
    if (role == Qt::ToolTipRole) return f.Path;
    return {};
}

QVariant TMessageListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section == 0 ? FNameTitle : FSavedTitle;
}

void TMessageListModel::SetTitles(const QString &name, const QString &saved) {
    FNameTitle = name;
    FSavedTitle = saved;
    // The view asks for the titles again only when told, so a change of language would otherwise
    // show late.
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, 1);
}

// A row outside the list gives an empty path, not an error.
QString TMessageListModel::PathAt(int row) const { return row >= 0 && row < FFiles.size() ? FFiles[row].Path : QString(); }

// Compares whole strings, so the path must be absolute and spelled as ListMessageFiles made it;
// SelectMessage converts its argument for that reason. The answer is -1 for a file outside the
// listed folder.
int TMessageListModel::RowOf(const QString &path) const {
    for (int i = 0; i < FFiles.size(); ++i)
        if (FFiles[i].Path == path) return i;
    return -1;
}

// ---- the page ---------------------------------------------------------------

TMessagesPage::TMessagesPage(IShell &shell, QWidget *parent)
    : TShellPage(shell, &kTable, parent), FModel(new TMessageListModel(this)), FPlain(*this) {
    setObjectName(QStringLiteral("tabMessages"));
    FSplitter = new QSplitter(Qt::Horizontal, this);
    FSplitter->setObjectName(QStringLiteral("RzSplitter2"));
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(FSplitter);
    // The list is built before the tab control so that it is the splitter's pane 0. The stretch
    // factors and sizes below count on that: pane 0 keeps its width and pane 1 takes the extra
    // room.
    BuildList();
    pcMsgEdit = new QTabWidget(FSplitter);
    pcMsgEdit->setObjectName(QStringLiteral("pcMsgEdit"));
    BuildEditorTab();
    BuildPreviewTab();
    BuildPlainTab();
    FSplitter->addWidget(pcMsgEdit);
    FSplitter->setStretchFactor(0, 0);
    FSplitter->setStretchFactor(1, 1);
    FSplitter->setSizes({340, 1000});
    RememberSplitter(FSplitter, QStringLiteral("MessagesSplit"));
    // Connected only after the tabs exist, because adding the first tab already changes the
    // current index and would run TabChanged on a page that is half built.
    connect(pcMsgEdit, &QTabWidget::currentChanged, this, guard(this, [this](int i) { TabChanged(i); }));
    // The AI writing tools act on the editor through its seam; the editor is
    // asked for each time, so its browser still starts on first use.
    TAiPageHooks hooks;
    hooks.EditorTabActive = [this] { return EditorTabActive(); };
    hooks.ShowEditorTab = [this] { ShowEditorTab(); };
    hooks.SelectedMessage = [this] { return FSelectedMessage; };
    // The flags are passed on unchanged: asText sends the answer through TextToHtmlParagraphs, and
    // offer lets OfferOptimize ask its question first.
    hooks.LoadGeneratedHtml = [this](const QString &html, bool asText, bool offer) {
        LoadGeneratedHtml(html, asText, offer);
    };
    hooks.SetAiBusy = [this](bool busy) { SetAiBusy(busy); };
    hooks.CurrentMessageHtml = [this] { return CurrentMessageHtml(); };
    FAiEditor = std::make_unique<TAiHtmlEditorAdapter>([this]() -> IHtmlEditor & { return *Ed(); }, hooks);
    // The merge field names are collected when the function is called, not when the page is built,
    // so columns of lists added later are included.
    FAi = new TAiWriter(shell, *FAiEditor, [] {
        QStringList names;
        TContactList_List lists;
        GetContactLists(lists);
        for (const TMergeFieldChoice &c : MergeFieldChoices(lists)) names << c.Name;
        return names;
    }, this);
    // Needs tbAI, which BuildEditorTab has made by now.
    FAi->FillToolbar(tbAI);
    FAsk = &AiDialogs();
    // Comes last because it reaches into widgets of several tabs and into the AI toolbar. It also
    // gives the header and border menu items their first captions, which are created empty.
    Retranslate();
}

TMessagesPage::~TMessagesPage() = default;

void TMessagesPage::BuildList() {
    auto *left = new QWidget(FSplitter);
    auto *v = new QVBoxLayout(left);
    v->setContentsMargins(0, 0, 0, 0);
    // Buttons in a row of their own width: the list never gets narrower than
    // its commands, so none hides behind an overflow arrow.
    auto *bar = new QWidget(left);
    // SetAiBusy looks this bar up by its name to switch it off while an AI job runs, so the two
    // strings have to stay the same.
    bar->setObjectName(QStringLiteral("tbMessages"));
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(0, 2, 0, 2);
    barRow->setSpacing(2);
    // The captions come from the text table through the action's name; the tool button takes them
    // from its default action. Returning the action lets a caller add to it.
    const auto button = [&](const char *name, auto fn) {
        QAction *a = MakeAction(this, name);
        connect(a, &QAction::triggered, this, guard(this, fn));
        auto *b = new TCaptionToolButton(bar);
        b->setDefaultAction(a);
        b->setAutoRaise(true);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        barRow->addWidget(b);
        return a;
    };
    button("btMsgNew", [this] { NewMessage(); });
    button("btMsgImport", [this] { ImportMessage(); });
    button("btMsgDuplicate", [this] { DuplicateMessageCmd(); });
    button("btMsgDelete", [this] { DeleteMessageCmd(); });
    button("btMsgCheck", [this] { CheckMessageCmd(); });
    barRow->addStretch(1);
    v->addWidget(bar);

    filelistMessage = new QTreeView(left);
    filelistMessage->setObjectName(QStringLiteral("filelistMessage"));
    filelistMessage->setModel(FModel);
    filelistMessage->setRootIsDecorated(false);
    filelistMessage->setUniformRowHeights(true);
    filelistMessage->setSelectionMode(QAbstractItemView::SingleSelection);
    filelistMessage->setSelectionBehavior(QAbstractItemView::SelectRows);
    filelistMessage->setEditTriggers(QAbstractItemView::NoEditTriggers);
    filelistMessage->setContextMenuPolicy(Qt::CustomContextMenu);
    filelistMessage->header()->setStretchLastSection(false);
    filelistMessage->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    filelistMessage->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    v->addWidget(filelistMessage, 1);

    pmMessage = new QMenu(this);
    pmMessage->setObjectName(QStringLiteral("pmMessage"));
    const auto item = [&](const char *name, auto fn) {
        QAction *a = MakeAction(this, name);
        connect(a, &QAction::triggered, this, guard(this, fn));
        pmMessage->addAction(a);
    };
    item("Newemailmessage1", [this] { NewMessage(); });
    item("ImportHtmlfile1", [this] { ImportMessage(); });
    item("Duplicateselectedmessage1", [this] { DuplicateMessageCmd(); });
    item("Deleteselectedmessage1", [this] { DeleteMessageCmd(); });
    // For a scrolling view the point is given relative to the viewport, not to the outer widget,
    // so it is mapped from there. Otherwise the menu would open too high by the height of the
    // header.
    connect(filelistMessage, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { pmMessage->popup(filelistMessage->viewport()->mapToGlobal(p)); });
    // Arrow keys and clicks both arrive here. The handler stays quiet while FListLoaded is false,
    // which is how Save, SaveAs and a refused change of message set the row without loading
    // anything. An invalid index, as after a model reset, is ignored too.
    connect(filelistMessage->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            guard(this, [this](const QModelIndex &current, const QModelIndex &) {
                if (FListLoaded && current.isValid()) LoadMessage(FModel->PathAt(current.row()));
            }));
    FSplitter->addWidget(left);
}

void TMessagesPage::BuildEditorTab() {
    auto *tab = new QWidget(pcMsgEdit);
    tab->setObjectName(QStringLiteral("tabMessageEditor"));
    auto *v = new QVBoxLayout(tab);
    v->setContentsMargins(2, 2, 2, 2);
    v->setSpacing(0);
    auto *panel = new QWidget(tab);
    panel->setObjectName(QStringLiteral("Panel9"));
        auto *rows = new QVBoxLayout(panel);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    const auto bar = [&](const char *name) {
        auto *b = new QToolBar(panel);
        b->setObjectName(QString::fromLatin1(name));
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        b->setIconSize(QSize(16, 16));
        return b;
    };
    // The bars have to exist before the row calls below place them and before the helpers fill
    // them. BuildTextTools and BuildTableTools use ToolBar2 and tbInsert without making them.
    tbFile = bar("tbFile");
    tbFormat = bar("tbFormat");
    tbInsert = bar("tbInsert");
    ToolBar2 = bar("ToolBar2");
    tbAI = bar("tbAI");
    // Five rows, so every caption fits in the longer languages too at the
    // window's opening size: the file commands, the formatting, the fonts
    // and colours, the insertions, then the AI's commands. The table's
    // border box and the AI's buttons are widgets, which a toolbar's "»"
    // cannot offer: they must never be pushed behind it.
    const auto row = [&](std::initializer_list<QToolBar *> bars) {
        auto *r = new QHBoxLayout;
        r->setSpacing(0);
        for (QToolBar *b : bars) r->addWidget(b);
        // The stretch takes up the spare width, so a short bar keeps to the left.
        r->addStretch(1);
        rows->addLayout(r);
    };
    row({tbFile});
    row({tbFormat});
    row({ToolBar2});
    row({tbInsert});
    row({tbAI});
    v->addWidget(panel);

    // The editor's page is made when the page is first shown (the browser
    // itself started behind the splash).
    FEditorBox = new QWidget(tab);
    FEditorBox->setObjectName(QStringLiteral("HtmlEditorBox"));
    auto *box = new QVBoxLayout(FEditorBox);
    box->setContentsMargins(0, 0, 0, 0);
    v->addWidget(FEditorBox, 1);

    const auto act = [&](QToolBar *b, const char *name, auto fn) {
        QAction *a = MakeAction(this, name);
        connect(a, &QAction::triggered, this, guard(this, fn));
        b->addAction(a);
        return a;
    };
    // The command name is copied into a QString that the handler owns. Ed() is called at the
    // click, so building the toolbar does not start the editor.
    const auto exec = [&](QToolBar *b, const char *name, const char *command) {
        const QString c = QString::fromLatin1(command);
        return act(b, name, [this, c] { Ed()->Exec(c); });
    };
    act(tbFile, "HtFileNew1", [this] { NewMessage(); });
    act(tbFile, "HtFileOpen1", [this] {
        if (!AskSaveChanges()) return;
        const QString f = Prompter().OpenFileName(this, QString(), TemplatesFolder(), T("TfmMain.SOpenFilter"));
        if (f.isEmpty()) return;
        // A file from the messages folder is loaded by selecting its row. One from elsewhere has
        // no row, so it is loaded directly and the list keeps its selection.
        if (!SelectMessage(QFileInfo(f).absoluteFilePath())) LoadMessage(QFileInfo(f).absoluteFilePath());
    });
    // Ctrl+S saves from every tab: the page holds the command too, so it
    // works while the editor's bars are out of sight (the HTML source).
    QAction *save = act(tbFile, "HtFileSave1", [this] { Save(); });
    save->setShortcut(QKeySequence::Save);
    save->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(save);
    act(tbFile, "HtFileSaveAs1", [this] { SaveAs(); });
    act(tbFile, "PrintPreviewBtn", [this] {
        // Printing goes through the page's PDF output into the user's own
        // folder, opened from there: no printer dialog runs inside the page.
        const QString pdf = Prompter().SaveFileName(this, QString(), MessageName(FEditorFile) + QStringLiteral(".pdf"),
                                                    QStringLiteral("PDF (*.pdf)"));
        // printToPdf works in the background: this handler returns before the file is complete.
        if (!pdf.isEmpty()) Ed()->View()->page()->printToPdf(pdf);
    });
    tbFile->addSeparator();
    exec(tbFile, "HtCopy1", "copy");
    exec(tbFile, "HtPaste1", "paste");
    exec(tbFile, "HtCut1", "cut");
    exec(tbFile, "HtUndo1", "undo");
    exec(tbFile, "HtRedo1", "redo");
    act(tbFile, "FindBtn", [this] {
        bool ok = false;
        const QString text =
            QInputDialog::getText(this, T("TfmMain.SFindTitle"), T("TfmMain.SFindText"), QLineEdit::Normal, QString(), &ok);
        // The tests run from left to right, so nothing is searched after Cancel or for an empty
        // text, and the box appears only when a real search found nothing.
        if (ok && !text.isEmpty() && !Ed()->FindText(text))
            Prompter().Info(this, T("TfmMain.SNotFound").arg(text));
    })->setShortcut(QKeySequence::Find);

    exec(tbFormat, "HtBold1", "bold");
    exec(tbFormat, "HtItalic1", "italic");
    exec(tbFormat, "HtUnderline1", "underline");
    exec(tbFormat, "HtStrike1", "strikeThrough");
    exec(tbFormat, "HtSub1", "subscript");
    exec(tbFormat, "HtSup1", "superscript");
    tbFormat->addSeparator();
    exec(tbFormat, "HtLeft1", "justifyLeft");
    exec(tbFormat, "HtCenter1", "justifyCenter");
    exec(tbFormat, "HtRight1", "justifyRight");
    tbFormat->addSeparator();
    exec(tbFormat, "HtBullets1", "insertUnorderedList");
    exec(tbFormat, "HtNumbers1", "insertOrderedList");
    exec(tbFormat, "HtOutdent1", "outdent");
    exec(tbFormat, "HtIndent1", "indent");
    ListStyleCombo = new QComboBox(tbFormat);
    ListStyleCombo->setObjectName(QStringLiteral("ListStyleCombo"));
    // Off until CaretMoved finds the caret inside a list.
    ListStyleCombo->setEnabled(false);
    ListStyleCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    tbFormat->addWidget(ListStyleCombo);
    // The activated signal comes only from a choice by the user. Setting the row from code, as
    // Retranslate does, therefore does not restyle the message. A row for which ListStyleValue has
    // no value does nothing.
    connect(ListStyleCombo, &QComboBox::activated, this, guard(this, [this](int i) {
                const QString v = ListStyleValue(i);
                if (!v.isEmpty())
                    Ed()->AddBlockStyle(0, QStringLiteral("list-style-type: %1;").arg(v), QStringLiteral("ol,ul"));
            }));

    act(tbInsert, "HtLink1", [this] {
        bool ok = false;
        const QString url = QInputDialog::getText(this, T("TfmMain.SLinkTitle"), T("TfmMain.SLinkText"),
                                                  QLineEdit::Normal, QStringLiteral("https://"), &ok);
        // The address is trimmed, so one of blanks only counts as none and no link is made.
        if (ok && !url.trimmed().isEmpty()) Ed()->Exec(QStringLiteral("createLink"), url.trimmed());
    });
    act(tbInsert, "AddImage", [this] { AddImage(); });
    TableBtn = new TCaptionToolButton(tbInsert);
    TableBtn->setObjectName(QStringLiteral("TableBtn"));
    TableBtn->setPopupMode(QToolButton::InstantPopup);
    TableMenu = new QMenu(TableBtn);
    TableMenu->setObjectName(QStringLiteral("TableMenu"));
    TableBtn->setMenu(TableMenu);
    tbInsert->addWidget(TableBtn);
    // Fills the menu made just above, and so must follow it. BuildTableTools then adds its buttons
    // to the same bar, which puts rows, columns, merging and borders to the right of the Table
    // button.
    FillTableMenu();
    BuildTableTools();
    act(tbInsert, "SpecialCharBtn", [this] { InsertSpecialChar(); });

    // Called before the header button is added, so the font and size boxes stand first on the bar.
    BuildTextTools();
    HeaderBtn = new TCaptionToolButton(ToolBar2);
    HeaderBtn->setObjectName(QStringLiteral("HeaderBtn"));
    HeaderBtn->setPopupMode(QToolButton::InstantPopup);
    HeaderMenu = new QMenu(HeaderBtn);
    HeaderMenu->setObjectName(QStringLiteral("HeaderMenu"));
    for (int level = 0; level <= 5; ++level) {
        QAction *a = HeaderMenu->addAction(QString());
        // The level is kept in the action because the caption is written later: Retranslate reads
        // it back to choose between the normal text and "Header %1". Level 0 makes a p block,
        // level 3 an h3.
        a->setData(level);
        connect(a, &QAction::triggered, this, guard(this, [this, level] {
                    Ed()->Exec(QStringLiteral("formatBlock"),
                                  level == 0 ? QStringLiteral("p") : QStringLiteral("h%1").arg(level));
                }));
    }
    HeaderBtn->setMenu(HeaderMenu);
    ToolBar2->addWidget(HeaderBtn);
    act(ToolBar2, "HtTextColor1", [this] {
        const QColor c = QColorDialog::getColor(Qt::black, this);
        // A cancelled dialog gives an invalid colour and changes nothing. A valid one is passed on
        // as a hex string, red for example as "#ff0000".
        if (c.isValid()) Ed()->Exec(QStringLiteral("foreColor"), c.name());
    });
    act(ToolBar2, "HtBackColor1", [this] {
        const QColor c = QColorDialog::getColor(Qt::white, this);
        if (c.isValid()) Ed()->Exec(QStringLiteral("hiliteColor"), c.name());
    });
    BorderBtn = new TCaptionToolButton(ToolBar2);
    BorderBtn->setObjectName(QStringLiteral("BorderBtn"));
    BorderBtn->setPopupMode(QToolButton::InstantPopup);
    BorderMenu = new QMenu(BorderBtn);
    BorderMenu->setObjectName(QStringLiteral("BorderMenu"));
    for (int i = 0; i < kBorderCount; ++i) {
        QAction *a = BorderMenu->addAction(QString());
        // One number serves twice: BorderValue turns it into the border, and Retranslate uses it
        // as the place in its list of captions. Both must keep the same order and have
        // kBorderCount entries.
        a->setData(i);
        connect(a, &QAction::triggered, this, guard(this, [this, i] { Ed()->SetBorder(BorderValue(i)); }));
    }
    BorderBtn->setMenu(BorderMenu);
    ToolBar2->addWidget(BorderBtn);
    NewTagBtn = new TCaptionToolButton(ToolBar2);
    NewTagBtn->setObjectName(QStringLiteral("NewTagBtn"));
    NewTagBtn->setPopupMode(QToolButton::InstantPopup);
    TagMenu = new QMenu(NewTagBtn);
    TagMenu->setObjectName(QStringLiteral("TagMenu"));
    QAction *merge = MakeAction(this, "miMergeField");
    connect(merge, &QAction::triggered, this, guard(this, [this] { InsertMergeField(); }));
    TagMenu->addAction(merge);
    TagMenu->addSeparator();
    // The submenu is made when the first page-break piece comes up, so it stands in the menu at
    // that piece's place, and later page breaks join it wherever they are in kTagPieces.
    QMenu *breaks = nullptr;
    for (const TTagPiece &p : kTagPieces) {
        QMenu *into = TagMenu;
        if (p.PageBreak) {
            if (!breaks) {
                breaks = TagMenu->addMenu(QString());
                // Retranslate finds the submenu by this name and uses it straight away, so
                // kTagPieces has to contain at least one page-break piece.
                breaks->setObjectName(QStringLiteral("miPageBreak"));
                breaks->menuAction()->setObjectName(QStringLiteral("miPageBreak"));
            }
            into = breaks;
        }
        QAction *a = into->addAction(QString::fromLatin1(p.Caption));
        a->setObjectName(QString::fromLatin1(p.Name));
        a->setToolTip(QString::fromLatin1(p.Html));
        const QString html = QString::fromLatin1(p.Html);
        connect(a, &QAction::triggered, this, guard(this, [this, html] { Ed()->InsertHtml(html); }));
    }
    NewTagBtn->setMenu(TagMenu);
    ToolBar2->addWidget(NewTagBtn);

    ImageMenu = new QMenu(this);
    ImageMenu->setObjectName(QStringLiteral("ImageMenu"));
    // The group makes the three alignments exclude each other. EditorContextMenu ticks the one
    // that fits before it opens the menu; ticking from code sends no triggered signal, so the
    // picture stays as it is.
    auto *group = new QActionGroup(ImageMenu);
    const auto floatItem = [&](const char *name, const QString &value) {
        QAction *a = MakeAction(this, name);
        a->setCheckable(true);
        group->addAction(a);
        ImageMenu->addAction(a);
        connect(a, &QAction::triggered, this, guard(this, [this, value] { Ed()->SetPictureFloat(value); }));
        return a;
    };
    AlignImageLeft = floatItem("AlignImageLeft", QStringLiteral("left"));
    AlignImageRight = floatItem("AlignImageRight", QStringLiteral("right"));
    // An empty float value stands for a picture in the line of text.
    AlignImageInline = floatItem("AlignImageInline", QString());
    ImageMenu->addSeparator();
    QAction *del = MakeAction(this, "ImageDeleteItem");
    connect(del, &QAction::triggered, this, guard(this, [this] {
                if (Prompter().Confirm(this, T("TfmMain.SDeleteImage"))) Ed()->DeletePicture();
            }));
    ImageMenu->addAction(del);
    // The first tab added, hence index 0. EditorTabActive, ShowEditorTab and the loading methods
    // rely on that number.
    pcMsgEdit->addTab(tab, QString());
}

void TMessagesPage::BuildTextTools() {
    // Both boxes take a typed value too: a family the list does not have,
    // a size of its own.
    FontNameCombo = new QComboBox(ToolBar2);
    FontNameCombo->setObjectName(QStringLiteral("FontNameCombo"));
    FontNameCombo->setEditable(true);
    // A typed family must not become a row of its own: the rows of the box stand for the entries
    // of FFonts one to one, and the handler below picks the font by row number.
    FontNameCombo->setInsertPolicy(QComboBox::NoInsert);
    FontNameCombo->setMinimumContentsLength(13);
    FontNameCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    FontNameCombo->setMaxVisibleItems(20);
    ToolBar2->addWidget(FontNameCombo);
    FontSizeCombo = new QComboBox(ToolBar2);
    FontSizeCombo->setObjectName(QStringLiteral("FontSizeCombo"));
    FontSizeCombo->setEditable(true);
    FontSizeCombo->setInsertPolicy(QComboBox::NoInsert);
    FontSizeCombo->addItems(FontSizeItems());
    FontSizeCombo->setMinimumContentsLength(6);
    FontSizeCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    FontSizeCombo->setMaxVisibleItems(20);
    // No size is shown before the caret has reported one; the placeholder text is seen instead.
    FontSizeCombo->setCurrentIndex(-1);
    ToolBar2->addWidget(FontSizeCombo);
    ReloadFontList(FPendingHtml);
    // Only a choice by the user arrives here, so ShowCaretFont can move the box to the font at the
    // caret without styling the selection.
    connect(FontNameCombo, &QComboBox::activated, this,
            guard(this, [this](int i) { ApplyFont(FFonts.value(i).Name); }));
    connect(FontNameCombo->lineEdit(), &QLineEdit::returnPressed, this, guard(this, [this] {
                // A family of the list comes through the box's own choice.
                if (FontNameCombo->findText(FontNameCombo->currentText()) < 0) ApplyFont(FontNameCombo->currentText());
            }));
    connect(FontSizeCombo, &QComboBox::activated, this,
            guard(this, [this](int i) { ApplyFontSize(FontSizeCombo->itemText(i)); }));
    connect(FontSizeCombo->lineEdit(), &QLineEdit::returnPressed, this, guard(this, [this] {
                // The same split as for the family: a size that is a row of the box comes through
                // activated, and Enter applies only a size that is not, so one press never styles
                // twice.
                if (FontSizeCombo->findText(FontSizeCombo->currentText()) < 0) ApplyFontSize(FontSizeCombo->currentText());
            }));
}

// Refills the box for a message, whose own fonts take part in the choice. Rows are added in the
// order of FFonts, because the row number is used as the index into it.
void TMessagesPage::ReloadFontList(const QString &html) {
    FFonts = FontChoices(html);
    // The text is saved before clear() wipes it and put back last. Setting the index to -1 empties
    // the edit field as well, so the order of the last two calls matters.
    const QString shown = FontNameCombo->currentText();
    FontNameCombo->clear();
    for (const TFontChoice &f : FFonts) {
        FontNameCombo->addItem(f.Name);
        FontNameCombo->setItemData(FontNameCombo->count() - 1, f.Stack, Qt::ToolTipRole);
    }
    FontNameCombo->setCurrentIndex(-1);
    FontNameCombo->setEditText(shown);
}

void TMessagesPage::ApplyFont(const QString &typed) {
    const QString stack = FontStackFor(FFonts, typed);
    if (stack.isEmpty()) return;
    Ed()->StyleSelection(QStringLiteral("font-family"), stack);
    // Gives the keyboard back to the message so that typing goes on there. It also frees the box
    // to follow the caret again, since ShowCaretFont leaves a box that has the focus alone.
    if (FEditor) FEditor->View()->setFocus();
}

void TMessagesPage::ApplyFontSize(const QString &typed) {
    const QString css = FontSizeCss(typed);
    // A size that FontSizeCss cannot use is answered with a beep and the message stays unchanged,
    // while ApplyFont passes over an unusable family silently.
    if (css.isEmpty()) {
        QApplication::beep();
        return;
    }
    Ed()->StyleSelection(QStringLiteral("font-size"), css);
    if (FEditor) FEditor->View()->setFocus();
}

// Runs on each move of the caret and also from the constructor by way of Retranslate, so it tests
// FEditor and does not call Ed(), which would start the editor.
void TMessagesPage::ShowCaretFont() {
    if (!FEditor) return;
    // What the user types into a box stays until it is applied or left.
    if (!FontNameCombo->hasFocus()) {
        const QString family = FEditor->CaretFontFamily();
        const int i = FontChoiceAt(FFonts, family);
        FontNameCombo->setCurrentIndex(i);
        // With no matching row the index is -1 and the field empty, so the first family of the
        // caret's font list is written in as plain text. If there is none, value(0) gives an empty
        // string.
        if (i < 0) FontNameCombo->setEditText(FontFamiliesOf(family).value(0));
    }
    if (!FontSizeCombo->hasFocus()) {
        const QString size = FontSizeShown(FEditor->CaretFontSize());
        // A size that is a row of the box selects it. Any other is shown as typed text, because an
        // index of -1 alone would leave the field empty.
        const int i = FontSizeCombo->findText(size);
        FontSizeCombo->setCurrentIndex(i);
        if (i < 0) FontSizeCombo->setEditText(size);
    }
}

void TMessagesPage::InsertSpecialChar() {
    const QString html = ChooseSpecialChar(this);
    if (!html.isEmpty()) Ed()->InsertHtml(html);
}

void TMessagesPage::FillTableMenu() {
    // A grid of rows by columns to pick the table's size from.
    auto *grid = new QWidget(TableMenu);
    auto *g = new QGridLayout(grid);
    g->setSpacing(1);
    g->setContentsMargins(4, 4, 4, 4);
    auto *size = new QLabel(grid);
    size->setObjectName(QStringLiteral("lblTableSize"));
    // Rows and columns count from 1 because r and c are the size of the table a click inserts;
    // only the position in the grid layout counts from 0. The cell in layout row 1 and column 2
    // makes a table of 2 rows by 3 columns.
    for (int r = 1; r <= kTableGridMax; ++r)
        for (int c = 1; c <= kTableGridMax; ++c) {
            auto *cell = new QToolButton(grid);
            // Retranslate takes the two numbers out of this name to write the tooltip again, so
            // the form with its two underscores has to be kept.
            cell->setObjectName(QStringLiteral("TableCell_%1_%2").arg(r).arg(c));
            cell->setFixedSize(18, 18);
            cell->setAutoRaise(false);
            cell->setToolTip(T("TfmMain.STableSize").arg(r).arg(c));
            g->addWidget(cell, r - 1, c - 1);
            connect(cell, &QToolButton::clicked, this, guard(this, [this, r, c] {
                        // Clicking a button embedded in a menu does not close the menu as choosing
                        // an ordinary item does, so it is closed here before the table goes in.
                        TableMenu->close();
                        Ed()->InsertHtml(TableHtml(r, c));
                    }));
        }
    g->addWidget(size, kTableGridMax, 0, 1, kTableGridMax);
    auto *wa = new QWidgetAction(TableMenu);
    wa->setDefaultWidget(grid);
    TableMenu->addAction(wa);
}

void TMessagesPage::BuildTableTools() {
    // Rows and columns as two drop-downs, so the insert bar stays one row
    // in the longer languages; each item works on the caret's cell or the
    // selected cells.
    const auto menuButton = [&](const char *name, std::initializer_list<const char *> items) {
        auto *b = new TCaptionToolButton(tbInsert);
        b->setObjectName(QString::fromLatin1(name));
        b->setPopupMode(QToolButton::InstantPopup);
        auto *m = new QMenu(b);
        for (const char *item : items) {
            // A null entry in the list of names stands for a separator.
            if (!item) {
                m->addSeparator();
                continue;
            }
            // Made with the page as owner and not the menu, so that the lookup further down finds
            // it among the page's direct children.
            QAction *a = MakeAction(this, item);
            m->addAction(a);
        }
        b->setMenu(m);
        tbInsert->addWidget(b);
        return b;
    };
    TableRowsBtn = menuButton("TableRowsBtn", {"HtRowAbove1", "HtRowBelow1", "HtRowDelete1"});
    TableColsBtn = menuButton("TableColsBtn", {"HtColLeft1", "HtColRight1", "HtColDelete1", nullptr, "HtSpanMore1",
                                               "HtSpanLess1"});
    // Ties each action's object name to the command the editor knows it by. A new command needs a
    // line here as well as its action, or a click on it does nothing.
    static const struct {
        const char *Name, *Tool;
    } tools[] = {{"HtRowAbove1", "rowAbove"},       {"HtRowBelow1", "rowBelow"},     {"HtRowDelete1", "deleteRow"},
                 {"HtColLeft1", "columnLeft"},      {"HtColRight1", "columnRight"},  {"HtColDelete1", "deleteColumn"},
                 {"HtSpanMore1", "spanMore"},       {"HtSpanLess1", "spanLess"},     {"MergeCellsBtn", "merge"}};
    // Must exist before the loop below, which looks it up by name like the menu items and connects
    // it to the "merge" command.
    MergeCellsBtn = MakeAction(this, "MergeCellsBtn");
    tbInsert->addAction(MergeCellsBtn);
    for (const auto &t : tools) {
        QAction *a = findChild<QAction *>(QString::fromLatin1(t.Name), Qt::FindDirectChildrenOnly);
        const QString tool = QString::fromLatin1(t.Tool);
        connect(a, &QAction::triggered, this, guard(this, [this, tool] { Ed()->TableCommand(tool); }));
    }
    TableBorderCombo = new QComboBox(tbInsert);
    TableBorderCombo->setObjectName(QStringLiteral("TableBorderCombo"));
    TableBorderCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    tbInsert->addWidget(TableBorderCombo);
    connect(TableBorderCombo, &QComboBox::activated, this, guard(this, [this](int i) {
                // The row number is the border width in pixels, with row 0 for no border, so it
                // goes to the editor as it stands. The range test drops rows beyond
                // kTableBorderMax.
                if (i >= 0 && i <= kTableBorderMax) Ed()->TableCommand(QStringLiteral("border"), QString::number(i));
            }));
    // Sets the first state: without an editor there is no table, so the tools start switched off.
    TableToolsAtCaret();
}

void TMessagesPage::TableToolsAtCaret() {
    // Three things are needed: an editor, a caret inside a table and a message that may be edited.
    // FEditor is tested first because the other two calls go through it.
    const bool inTable = FEditor && InsideTable(FEditor->CaretChain()) && !FEditor->ReadOnly();
    for (QWidget *w : std::initializer_list<QWidget *>{TableRowsBtn, TableColsBtn, TableBorderCombo}) w->setEnabled(inTable);
    MergeCellsBtn->setEnabled(inTable);
    // The box shows the nearest table's border when it is one of its values.
    bool ok = false;
    const int border = FEditor ? FEditor->TableBorder().trimmed().toInt(&ok) : 0;
    const bool none = FEditor && FEditor->TableBorder().trimmed().isEmpty();
    // Traced by case: outside a table nothing is chosen; an empty border attribute shows row 0;
    // "2" shows row 2; "thin" or a number above kTableBorderMax shows no row, so the box does not
    // claim a wrong value.
    TableBorderCombo->setCurrentIndex(!inTable ? -1 : none ? 0 : ok && border >= 0 && border <= kTableBorderMax ? border : -1);
}

void TMessagesPage::BuildPreviewTab() {
    auto *tab = new QWidget(pcMsgEdit);
    tab->setObjectName(QStringLiteral("TabSheet9"));
    auto *v = new QVBoxLayout(tab);
    v->setContentsMargins(2, 2, 2, 2);
    auto *bar = new QWidget(tab);
    bar->setObjectName(QStringLiteral("pnlPreviewBar"));
    auto *h = new QHBoxLayout(bar);
    h->setContentsMargins(4, 2, 4, 2);
    h->setSpacing(6);
    lblPreviewAs = new QLabel(bar);
    lblPreviewAs->setObjectName(QStringLiteral("lblPreviewAs"));
    cbPreviewList = new QComboBox(bar);
    cbPreviewList->setObjectName(QStringLiteral("cbPreviewList"));
    cbPreviewList->setMaxVisibleItems(16);
    cbPreviewList->setMinimumContentsLength(24);
    cbPreviewList->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // Room for 24 letters where there is room, a list name's beginning at
    // the window's opening size: the captions beside it come first.
    cbPreviewList->setMinimumWidth(cbPreviewList->fontMetrics().averageCharWidth() * 12 + 40);
    lblPreviewAs->setBuddy(cbPreviewList);
    btPreviewPrev = new QPushButton(bar);
    btPreviewPrev->setObjectName(QStringLiteral("btPreviewPrev"));
    btPreviewNext = new QPushButton(bar);
    btPreviewNext->setObjectName(QStringLiteral("btPreviewNext"));
    // On a line of its own under the bar: beside the buttons it had a few
    // pixels at the window's opening size.
    lblPreviewContact = new QLabel(tab);
    lblPreviewContact->setObjectName(QStringLiteral("lblPreviewContact"));
    lblPreviewContact->setContentsMargins(4, 0, 4, 0);
    sbPreviewDesktop = new QToolButton(bar);
    sbPreviewDesktop->setObjectName(QStringLiteral("sbPreviewDesktop"));
    sbPreviewPhone = new QToolButton(bar);
    sbPreviewPhone->setObjectName(QStringLiteral("sbPreviewPhone"));
    for (QToolButton *b : {sbPreviewDesktop, sbPreviewPhone}) {
        b->setCheckable(true);
        // Buttons with the same parent and this setting release each other, so Desktop and Phone
        // are never both down.
        b->setAutoExclusive(true);
        // Captions only: an icon-only button sizes itself without its text.
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        b->setMinimumWidth(78);
    }
    // Checked before the toggled signal is connected, so the choice at the start does not call for
    // a new width.
    sbPreviewDesktop->setChecked(true);
    h->addWidget(lblPreviewAs);
    h->addWidget(cbPreviewList);
    h->addWidget(btPreviewPrev);
    h->addWidget(btPreviewNext);
    h->addStretch(1);
    h->addWidget(sbPreviewDesktop);
    h->addWidget(sbPreviewPhone);
    v->addWidget(bar);
    v->addWidget(lblPreviewContact);
    Panel16 = new QWidget(tab);
    Panel16->setObjectName(QStringLiteral("Panel16"));
    // The browser view is placed by hand and not by a layout, so this page has to hear when the
    // panel changes size; eventFilter then places the view again.
    Panel16->installEventFilter(this);
    v->addWidget(Panel16, 1);
    pcMsgEdit->addTab(tab, QString());

    connect(cbPreviewList, &QComboBox::activated, this, guard(this, [this] {
                // The index belongs to the list chosen before, so another list starts at its first
                // contact.
                FPreviewIndex = 0;
                RenderPreview();
            }));
    connect(btPreviewPrev, &QPushButton::clicked, this, guard(this, [this] {
                if (FPreviewIndex > 0) --FPreviewIndex;
                RenderPreview();
            }));
    connect(btPreviewNext, &QPushButton::clicked, this, guard(this, [this] {
                // Goes up without a limit here. RenderPreview asks PreviewContactState which index
                // the list allows and takes that one over.
                ++FPreviewIndex;
                RenderPreview();
            }));
    // One connection is enough: the two buttons exclude each other, so going either way toggles
    // Desktop as well.
    connect(sbPreviewDesktop, &QToolButton::toggled, this, [this] { ApplyPreviewWidth(); });
}

void TMessagesPage::BuildPlainTab() {
    auto *tab = new QWidget(pcMsgEdit);
    tab->setObjectName(QStringLiteral("tabPlainText"));
    auto *v = new QVBoxLayout(tab);
    v->setContentsMargins(2, 2, 2, 2);
    auto *bar = new QWidget(tab);
    bar->setObjectName(QStringLiteral("pnlPlainBar"));
    auto *h = new QHBoxLayout(bar);
    h->setContentsMargins(4, 2, 4, 2);
    ckPlainEdited = new QCheckBox(bar);
    ckPlainEdited->setObjectName(QStringLiteral("ckPlainEdited"));
    btPlainRegen = new QPushButton(bar);
    btPlainRegen->setObjectName(QStringLiteral("btPlainRegen"));
    btPlainSave = new QPushButton(bar);
    btPlainSave->setObjectName(QStringLiteral("btPlainSave"));
    h->addWidget(ckPlainEdited);
    h->addSpacing(12);
    h->addWidget(btPlainRegen);
    h->addWidget(btPlainSave);
    h->addStretch(1);
    v->addWidget(bar);
    lblPlainNote = new QLabel(tab);
    lblPlainNote->setObjectName(QStringLiteral("lblPlainNote"));
    lblPlainNote->setWordWrap(true);
    v->addWidget(lblPlainNote);
    mmoPlain = new QPlainTextEdit(tab);
    mmoPlain->setObjectName(QStringLiteral("mmoPlain"));
    v->addWidget(mmoPlain, 1);
    // At this point the editor is tab 0 and the preview tab 1, so the plain text becomes 2.
    // Inserting the source at 1 then moves the preview to 2 and the plain text to 3. The page
    // compares currentIndex() with these numbers in many places, so a change of order must be made
    // there as well.
    pcMsgEdit->insertTab(2, tab, QString()); // the source tab goes in front of it below
    // The source editor: HTML lexer, line numbers, word wrap.
    auto *src = new QWidget(pcMsgEdit);
    src->setObjectName(QStringLiteral("TabSheet8"));
    auto *sv = new QVBoxLayout(src);
    sv->setContentsMargins(2, 2, 2, 2);
    SynEdit1 = new QsciScintilla(src);
    SynEdit1->setObjectName(QStringLiteral("SynEdit1"));
    SynEdit1->setUtf8(true);
    auto *lexer = new QsciLexerHTML(SynEdit1);
    lexer->setDefaultFont(QFont(QStringLiteral("DejaVu Sans Mono"), 10));
    SynEdit1->setLexer(lexer);
    SynEdit1->setWrapMode(QsciScintilla::WrapWord);
    SynEdit1->setMarginType(0, QsciScintilla::NumberMargin);
    // The sample text sets the width: the margin has room for line numbers of five digits.
    SynEdit1->setMarginWidth(0, QStringLiteral("00000"));
    SynEdit1->setMarginLineNumbers(0, true);
    // Applies to the lines typed from now on; text put in by setText keeps the line ends it came
    // with.
    SynEdit1->setEolMode(QsciScintilla::EolWindows);
    sv->addWidget(SynEdit1);
    pcMsgEdit->insertTab(1, src, QString());
    // Tabs: 0 editor, 1 source, 2 preview, 3 plain text.
    pcMsgEdit->tabBar()->moveTab(pcMsgEdit->indexOf(tab), 3);

    // Listens to clicked and not to toggled, so ticks set by ApplyPlainControls do not come back
    // as a choice of the user.
    connect(ckPlainEdited, &QCheckBox::clicked, this, guard(this, [this](bool ticked) {
                if (FPlainLoading) return;
                // When FPlain turns the change down, the box is ticked again and the rest of the
                // tab is left as it was. Without this the box would say something that FPlain does
                // not hold.
                if (!FPlain.SetOwn(ticked)) {
                    FPlainLoading = true;
                    ckPlainEdited->setChecked(true);
                    FPlainLoading = false;
                    return;
                }
                ApplyPlainControls();
                if (ticked) mmoPlain->setFocus();
            }));
    connect(btPlainRegen, &QPushButton::clicked, this, guard(this, [this] {
                if (FPlain.Regenerate()) ApplyPlainControls();
            }));
    connect(btPlainSave, &QPushButton::clicked, this, guard(this, [this] {
                // Marked as changed before saving: if the file dialog is cancelled or the write
                // fails, the mark remains and leaving the message still asks about the text.
                EdSetModified(true);
                Save();
            }));
    connect(mmoPlain, &QPlainTextEdit::textChanged, this, guard(this, [this] {
                // textChanged is also sent when code fills the memo. FPlainLoading keeps such a
                // fill from being taken for the user's own writing.
                if (!FPlainLoading) FPlain.MemoEdited(mmoPlain->toPlainText());
            }));
}

void TMessagesPage::Retranslate() {
    TShellPage::Retranslate();
    if (FAi) FAi->RetranslateToolbar(tbAI);
    FModel->SetTitles(T("TfmMain.Column_filelistMessage_0"), T("TfmMain.Column_filelistMessage_1"));
    // A box that has rows but none chosen gets its first one, so that it shows a caption and not
    // an empty field.
    if (ListStyleCombo->currentIndex() < 0 && ListStyleCombo->count() > 0) ListStyleCombo->setCurrentIndex(0);
    const QStringList headers = {T("TfmMain.SHeaderNormal")};
    for (QAction *a : HeaderMenu->actions()) {
        const int level = a->data().toInt();
        a->setText(level == 0 ? T("TfmMain.SHeaderNormal") : T("TfmMain.SHeaderN").arg(level));
    }
    static const char *const borders[kBorderCount] = {"TfmMain.SBorderNone",   "TfmMain.SBorderThin",
                                                      "TfmMain.SBorderThick",  "TfmMain.SBorderDashed",
                                                      "TfmMain.SBorderDotted", "TfmMain.SBorderDouble"};
    // The number stored in each action when the menu was built picks its caption from the array
    // above, so the array has to follow the order of BorderValue.
    for (QAction *a : BorderMenu->actions()) a->setText(T(borders[a->data().toInt()]));
    // A toolbar keeps the room its buttons had before the new captions, and
    // would hide the longer ones behind its overflow arrow.
    for (QToolBar *bar : {tbFile, tbFormat, ToolBar2, tbInsert, tbAI}) {
        bar->layout()->invalidate();
        bar->updateGeometry();
    }
    FontNameCombo->lineEdit()->setPlaceholderText(T("TfmMain.SFontShown"));
    FontSizeCombo->lineEdit()->setPlaceholderText(T("TfmMain.SSizeShown"));
    if (QAction *breaks = TagMenu->findChild<QMenu *>(QStringLiteral("miPageBreak"))->menuAction())
        breaks->setText(T("TfmMain.miPageBreak.Caption"));
    // Reads the size out of the object name: "TableCell_3_4" split at the underscores gives "3"
    // for the rows and "4" for the columns.
    for (QToolButton *b : findChildren<QToolButton *>(QRegularExpression(QStringLiteral("^TableCell_"))))
        b->setToolTip(T("TfmMain.STableSize").arg(b->objectName().section(u'_', 1, 1), b->objectName().section(u'_', 2, 2)));
    // The header button, the font boxes and the table tools show the state at the caret, so they
    // are set again after the captions have been replaced.
    CaretMoved();
    // Only the tab in view needs its note renewed now; TabChanged writes it afresh whenever the
    // plain text tab is opened.
    if (pcMsgEdit->currentIndex() == 3) ShowPlainState();
    // Only row 0 is a text of the program. The others are the names of the user's lists and are
    // not translated.
    if (!FPreviewListIDs.isEmpty() && cbPreviewList->count() > 0) cbPreviewList->setItemText(0, T("TfmMain.SNoListChoice"));
}

void TMessagesPage::WindowClosing() { FAi->WindowClosing(); }

void TMessagesPage::SetAiAsk(IAiAsk *ask) {
    // A null argument goes back to the ordinary dialogs. The page keeps its own pointer for
    // ImportedCheck, and the AI writer is told separately.
    FAsk = ask ? ask : &AiDialogs();
    FAi->SetAsk(ask);
}

void TMessagesPage::StartupTasks() {
    // The first message can be loaded here without the editor: EdSetHtml keeps its text in the
    // FPending fields until PageShown calls Ed().
    if (!FListLoaded) RefreshMessageList();
}

void TMessagesPage::PageShown() {
    // Called for its effect alone: it makes the editor if there is none yet, and hands it the text
    // that was waiting.
    Ed();
    if (!FListLoaded) RefreshMessageList();
    if (pcMsgEdit->currentIndex() == 2) RenderPreview();
}

IHtmlEditor &TMessagesPage::Editor() { return *Ed(); }

// Makes the editor on first use and returns the same one after that. Code that acts on the message
// goes through here; code that only reports a state, such as CaretMoved, tests FEditor so that it
// does not start the browser.
THtmlEditorView *TMessagesPage::Ed() {
    if (!FEditor) {
        FEditor = new THtmlEditorView(FEditorBox);
        FEditorBox->layout()->addWidget(FEditor);
        FEditor->OnCaretMoved = [this] { CaretMoved(); };
        FEditor->OnContextMenu = [this](bool onPicture, const QString &f) { EditorContextMenu(onPicture, f); };
        FEditor->StoppedText = [](int code) {
            return T("TfmMain.SEditorStopped").arg(T("TfmMain.SBrowserEnded").arg(code));
        };
        // The callbacks are in place before the text goes in. The unsaved mark follows the text,
        // so changes made before the editor existed still count as unsaved.
        FEditor->SetHtml(FPendingHtml, FPendingBase);
        FEditor->SetModified(FPendingModified);
    }
    return FEditor;
}

// Before the editor exists, the waiting text is the message. Callers get the same answer either
// way and need not know which it was.
QString TMessagesPage::EdHtml() const { return FEditor ? FEditor->Html() : FPendingHtml; }

// Replaces the whole text and ends with it marked as unchanged. A caller that brings in text not
// yet on disk has to call EdSetModified(true) afterwards, as TabChanged, SaveAs and
// LoadGeneratedHtml do; in the other order the mark would be lost.
void TMessagesPage::EdSetHtml(const QString &html, const QString &baseFolder) {
    FPendingHtml = html;
    FPendingBase = baseFolder;
    FPendingModified = false;
    if (FEditor) FEditor->SetHtml(html, baseFolder);
    // The list of fonts depends on the text, so it is built again for each message.
    ReloadFontList(html);
}

bool TMessagesPage::EdModified() const { return FEditor ? FEditor->Modified() : FPendingModified; }

void TMessagesPage::EdSetModified(bool modified) {
    // Kept up to date even before there is an editor, because Ed() passes this value on when it
    // makes one.
    FPendingModified = modified;
    if (FEditor) FEditor->SetModified(modified);
}

bool TMessagesPage::EditorTabActive() const { return pcMsgEdit->currentIndex() == 0; }

void TMessagesPage::ShowEditorTab() { pcMsgEdit->setCurrentIndex(0); }

void TMessagesPage::SetAiBusy(bool busy) {
    filelistMessage->setEnabled(!busy);
    if (auto *bar = findChild<QWidget *>(QStringLiteral("tbMessages"))) bar->setEnabled(!busy);
    // Starts at 1 so that the editor tab stays reachable: its text is what the AI job is about.
    // The other tabs are off because switching could replace the text during the wait.
    for (int i = 1; i < pcMsgEdit->count(); ++i) pcMsgEdit->setTabEnabled(i, !busy);
    // The editor's own bars too: "Open", "New" or a paste during the wait
    // would put the answer into another message or throw work away. The AI
    // bar keeps itself (its buttons are off while a job runs).
    for (QToolBar *bar : {tbFile, tbFormat, ToolBar2, tbInsert}) bar->setEnabled(!busy);
}

QString TMessagesPage::CurrentMessageHtml() {
    // While the source tab is open, its text is ahead of the editor's; the two meet only when the
    // tab is left. Saving, checking and the preview ask here, so they work on what the user sees.
    if (pcMsgEdit->currentIndex() == 1) return SynEdit1->text();
    return EdHtml();
}

QString TMessagesPage::MessageFolderOfEditor() const {
    // An edited file comes first, then the selected one. With neither, the messages folder itself
    // is the base for relative pictures.
    const QString file = FEditorFile.isEmpty() ? FSelectedMessage : FEditorFile;
    return file.isEmpty() ? TemplatesFolder() : QFileInfo(file).absolutePath();
}

void TMessagesPage::RefreshMessageList() {
    EnsureDataFolders();
    // Off during the reload only. It is on again before the first row is set, so that here, unlike
    // in Save, the change of row does load the message.
    FListLoaded = false;
    FModel->Reload(TemplatesFolder());
    FListLoaded = true;
    // After a listing the first message is the selected one.
    if (FModel->rowCount() > 0) {
        const QModelIndex first = FModel->index(0, 0);
        filelistMessage->setCurrentIndex(first);
        // Setting the row normally loads the message through the view's signal. This covers the
        // cases where the page is still not on the first file, for example when only FEditorFile
        // was cleared so that the file is read again.
        if (FSelectedMessage != FModel->PathAt(0) || FEditorFile != FSelectedMessage) LoadMessage(FModel->PathAt(0));
    }
}

bool TMessagesPage::SelectMessage(const QString &path) {
    // Made absolute because RowOf compares complete paths as strings.
    const int row = FModel->RowOf(QFileInfo(path).absoluteFilePath());
    if (row < 0) return false;
    const QModelIndex i = FModel->index(row, 0);
    // Setting the row that is already current sends no signal, so the message has to be loaded
    // directly. The result says that the list has the file, not that it was loaded: the user may
    // have kept the old message.
    if (filelistMessage->currentIndex() == i)
        LoadMessage(FModel->PathAt(row));
    else
        filelistMessage->setCurrentIndex(i);
    return true;
}

// True means that the caller may replace the text. Cancel means no, and so does Yes when the save
// that follows fails or its file dialog is cancelled, so unsaved work is not dropped by accident.
bool TMessagesPage::AskSaveChanges() {
    if (!EdModified()) return true;
    const QString name = FEditorFile.isEmpty() ? T("TfmMain.SUnsavedName") : MessageName(FEditorFile);
    const auto answer = Prompter().Ask(this, TMsgKind::mkQuestion, T("TfmMain.SSaveChanges").arg(name),
                                       QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
    if (answer == QMessageBox::Cancel) return false;
    if (answer == QMessageBox::Yes) return Save();
    return true;
}

void TMessagesPage::LoadMessage(const QString &path) {
    // The file is already open, so only the selection follows and edits in progress survive. To
    // force a fresh read, FEditorFile has to be cleared first, as ImportMessage does.
    if (path == FEditorFile && !path.isEmpty()) {
        FSelectedMessage = path;
        return;
    }
    if (!AskSaveChanges()) {
        // Keep the list on the message the editor holds.
        const int row = FModel->RowOf(FEditorFile);
        if (row >= 0) {
            // The flag keeps this step back from being taken for a new choice, which would call
            // LoadMessage again from inside itself.
            FListLoaded = false;
            filelistMessage->setCurrentIndex(FModel->index(row, 0));
            FListLoaded = true;
        }
        return;
    }
    FSelectedMessage = path;
    QFile f(path);
    QByteArray head;
    // Three bytes are enough to see a UTF-8 byte-order mark. WriteMessageFile uses the answer to
    // save the file the way it came; a file that cannot be opened counts as having none.
    if (f.open(QIODevice::ReadOnly)) head = f.read(3);
    FEditorHadBom = head.startsWith("\xEF\xBB\xBF");
    const QString html = LoadTemplateFile(path);
    FEditorFile = path;
    // The folder goes along so that relative picture addresses are resolved beside the message
    // file.
    EdSetHtml(html, QFileInfo(path).absolutePath());
    // The source tab shows the loaded file too: its old text must never be
    // copied back over the message that was just selected.
    FTabLoading = true;
    SynEdit1->setText(html);
    FSourceShown = html;
    FTabLoading = false;
    FPlainLoading = true;
    try {
        FPlain.Load(path);
    } catch (const EQvntError &) {
        // Cleared before the error goes on. If it stayed set, later typing in the memo would be
        // ignored as if code had done it.
        FPlainLoading = false;
        throw;
    }
    ApplyPlainControls();
    FPlainLoading = false;
    // A newly chosen message is shown in the editor. During start-up the current tab is left
    // alone. FTabLoading makes TabChanged only note the new index, so it neither copies the source
    // back nor draws anything.
    if (!Shell().StartingUp() && pcMsgEdit->currentIndex() != 0) {
        FLastTab = 0;
        FTabLoading = true;
        pcMsgEdit->setCurrentIndex(0);
        FTabLoading = false;
    }
}

void TMessagesPage::TabChanged(int index) {
    // A change made by code: the caller has already put the right text in place, so only the index
    // is remembered for the next real change.
    if (FTabLoading) {
        FLastTab = index;
        return;
    }
    // Runs before the new tab is filled, because the preview and the plain text must see the
    // edited source. Going from source to preview first hands the text to the editor and then
    // draws it.
    if (!Shell().StartingUp() && FLastTab == 1 && index != 1) {
        const QString text = SynEdit1->text();
        // Compared with the text the box was given, so a look at the source alone does not mark
        // the message as changed or load the editor again.
        if (text != FSourceShown) {
            EdSetHtml(text, MessageFolderOfEditor());
            // Has to follow EdSetHtml, which clears the mark.
            EdSetModified(true);
        }
    }
    if (index == 1) {
        // Remembers what the box is given, as the base for the comparison when the tab is left.
        FSourceShown = EdHtml();
        SynEdit1->setText(FSourceShown);
    } else if (index == 2) {
        RenderPreview();
    } else if (index == 3) {
        ShowPlainState();
    }
    FLastTab = index;
}

void TMessagesPage::LoadGeneratedHtml(const QString &html, bool asText, bool offerOptimize) {
    QString h = asText ? TextToHtmlParagraphs(html) : html;
    // Plain text turned into paragraphs has no style rules to move, so the question is asked for
    // HTML only. OfferOptimize changes h itself when the user agrees.
    if (offerOptimize && !asText) OfferOptimize(h);
    EdSetHtml(h, MessageFolderOfEditor());
    // The text goes to the source box too, and the tab is changed under the flag. Otherwise
    // leaving the source tab here would copy its old text over the new one.
    FTabLoading = true;
    SynEdit1->setText(h);
    FSourceShown = h;
    pcMsgEdit->setCurrentIndex(0);
    FTabLoading = false;
    FLastTab = 0;
    // The new text exists only in the page, so it counts as unsaved, and FEditorFile is left as it
    // was: the next save writes it to the file already open.
    EdSetModified(true);
}

// ---- saving -----------------------------------------------------------------

bool TMessagesPage::WriteMessageFile(const QString &path) {
    // Taken once at the start, so that the text written is the one of the tab the user is working
    // in.
    const QString html = CurrentMessageHtml();
    try {
        if (FEditorHadBom) {
            WriteUtf8BomFile(path, html);
        } else {
            // A file that came without a byte-order mark keeps coming without one.
            QSaveFile f(path);
            const QByteArray bytes = html.toUtf8();
            // QSaveFile writes beside the target and puts the new file in its place only at
            // commit(). After an error in any of the three steps the old file is still whole.
            if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
                throw EQvntError(f.errorString());
        }
    } catch (const EQvntError &e) {
        Prompter().Error(this, T("TfmMain.SSaveFailed").arg(QString::fromUtf8(e.what())));
        return false;
    }
    if (pcMsgEdit->currentIndex() == 1) FSourceShown = html;
    // Comes after the HTML has been written, so a failed write leaves the message marked as
    // unsaved.
    EdSetModified(false);
    // The plain part is a file of its own. If it cannot be saved, the user is told, but the result
    // stays true because the message itself is on disk.
    try {
        FPlain.AfterSave(path);
    } catch (const EQvntError &e) {
        Prompter().Error(this, T("TfmMain.SPlainSaveFailed").arg(QString::fromUtf8(e.what())));
    }
    // Saving can change what the note on the plain text should say, so the tab is shown again if
    // it is in view.
    if (path == FSelectedMessage && pcMsgEdit->currentIndex() == 3) ShowPlainState();
    Shell().ShowStatus(T("TfmMain.SSaved").arg(MessageName(path)));
    return true;
}

bool TMessagesPage::Save() {
    // A message without a file needs a name first; SaveAs does the whole save in that case.
    if (FEditorFile.isEmpty()) return SaveAs();
    if (!WriteMessageFile(FEditorFile)) return false;
    // The saved time changed; the list keeps its place.
    FListLoaded = false;
    FModel->Reload(TemplatesFolder());
    const int row = FModel->RowOf(FEditorFile);
    // A file saved outside the messages folder has no row, and then the list is left without a
    // selection.
    if (row >= 0) filelistMessage->setCurrentIndex(FModel->index(row, 0));
    FListLoaded = true;
    return true;
}

bool TMessagesPage::SaveAs() {
    const QString start = FEditorFile.isEmpty() ? TemplatesFolder() : FEditorFile;
    QString path = Prompter().SaveFileName(this, QString(), start, T("TfmMain.SSaveFilter"));
    if (path.isEmpty()) return false;
    // Any other ending is kept as part of the name: "news.txt" is saved as "news.txt.htm", so that
    // the list can find it.
    if (!IsMessageFileName(path)) path += QStringLiteral(".htm");
    path = QFileInfo(path).absoluteFilePath();
    // Asked before anything is copied or written. Saving "Offer.html" beside "Offer.htm" would
    // make both share one pictures folder and one plain text.
    const QString other = OtherFileWithName(QFileInfo(path).absolutePath(), MessageName(path), path);
    if (!other.isEmpty()) {
        Prompter().Error(this, T("TfmMain.SNameTaken").arg(MessageName(path), QFileInfo(other).fileName()));
        return false;
    }
    // A message that is saved for the first time is written with a byte-order mark.
    if (FEditorFile.isEmpty()) FEditorHadBom = true;
    // Pictures a message not saved yet took from files go into its own
    // pictures folder now, as they do for a saved one; a saved one's
    // pictures go along to the new name's folder.
    QString adopted;
    const QString html = CurrentMessageHtml();
    try {
        // The inner call copies pictures that still have file addresses; the outer one takes along
        // the folder of the former name and does nothing for a message that had no file. Both run
        // before the HTML is written, so the saved text refers only to pictures already in place.
        adopted = CarryPicturesFolder(AdoptFilePictures(html, path), FEditorFile, path);
    } catch (const EQvntError &e) {
        Prompter().Error(this, T("TfmMain.SSaveFailed").arg(QString::fromUtf8(e.what())));
        return false;
    }
    // With no reference changed, the text is not loaded again.
    if (adopted != html) {
        if (pcMsgEdit->currentIndex() == 1) {
            SynEdit1->setText(adopted);
        } else {
            // The new folder becomes the base, since the rewritten references are relative to it.
            // The source box gets the same text, so that it cannot bring the old addresses back.
            EdSetHtml(adopted, QFileInfo(path).absolutePath());
            FTabLoading = true;
            SynEdit1->setText(adopted);
            FSourceShown = adopted;
            FTabLoading = false;
        }
        // Loading the text cleared the mark. It is set again in case the write below fails,
        // because these references are not on disk yet.
        EdSetModified(true);
    }
    if (!WriteMessageFile(path)) return false;
    // The page moves to the new file only after the write has succeeded. After a failure, the next
    // Save still goes to the former file.
    FEditorFile = path;
    FSelectedMessage = path;
    FListLoaded = false;
    FModel->Reload(TemplatesFolder());
    const int row = FModel->RowOf(path);
    if (row >= 0) filelistMessage->setCurrentIndex(FModel->index(row, 0));
    FListLoaded = true;
    return true;
}

// ---- file commands ----------------------------------------------------------

void TMessagesPage::NewMessage() {
    if (!AskSaveChanges()) return;
    // An empty FEditorFile is what makes the next Save ask for a name. FSelectedMessage is left
    // alone, so Duplicate and Delete still act on the message selected in the list.
    FEditorFile.clear();
    FEditorHadBom = true;
    EdSetHtml(QStringLiteral("<p>&nbsp;</p>"), TemplatesFolder());
    FTabLoading = true;
    SynEdit1->setText(QStringLiteral("<p>&nbsp;</p>"));
    // Read back from the box, so that the later comparison is made with the text exactly as the
    // box returns it.
    FSourceShown = SynEdit1->text();
    pcMsgEdit->setCurrentIndex(0);
    FTabLoading = false;
    FLastTab = 0;
    FPlainLoading = true;
    // An empty path stands for a message without a file. The flag around these lines keeps filling
    // the memo from counting as typing.
    FPlain.Load(QString());
    ApplyPlainControls();
    FPlainLoading = false;
}

void TMessagesPage::DuplicateMessageCmd() {
    // The file may have been removed outside the program since the list was read, so its existence
    // is tested as well as the selection.
    if (FSelectedMessage.isEmpty() || !QFileInfo::exists(FSelectedMessage)) {
        Prompter().Info(this, T("TfmMain.SSelectToDuplicate"));
        return;
    }
    QString target;
    try {
        // Copies the file as it is on disk; changes in the editor that are not saved yet are not
        // part of the copy.
        target = DuplicateMessage(FSelectedMessage);
    } catch (const EQvntError &e) {
        Prompter().Error(this, T("TfmMain.SDuplicateFailed") + QStringLiteral("\r\n") + QString::fromUtf8(e.what()));
    }
    // Done after a failure too, because DuplicateMessage can leave a copied file behind, and the
    // list should show it. The target is still empty then, so no success is reported.
    RefreshMessageList();
    if (!target.isEmpty()) Shell().ShowStatus(T("TfmMain.SDuplicatedTo").arg(QFileInfo(target).fileName()));
}

void TMessagesPage::DeleteMessageCmd() {
    if (FSelectedMessage.isEmpty() || !QFileInfo::exists(FSelectedMessage)) {
        Prompter().Info(this, T("TfmMain.SSelectMsgToDelete"));
        return;
    }
    // Taken before the deletion, because the path is cleared by the time the status line needs the
    // name.
    const QString name = MessageName(FSelectedMessage);
    TDeleteQuestionTexts texts;
    texts.Ask = T("TfmMain.SDeleteAsk");
    texts.UsedByOne = T("TfmMain.SDeleteUsedByOne");
    texts.UsedByMany = T("TfmMain.SDeleteUsedByMany");
    texts.NoUndo = T("TfmMain.SNoUndo");
    // The campaigns that use the message are looked up first, so that the question can name them
    // before anything is lost.
    const QString question = DeleteMessageQuestion(name, GetCampaignsUsingTemplate(FSelectedMessage), texts);
    if (!Prompter().Confirm(this, question)) return;
    try {
        DeleteMessage(FSelectedMessage);
    } catch (const EQvntError &e) {
        Prompter().Error(this, T("TfmMain.SDeleteFailed").arg(QString::fromUtf8(e.what())));
        return;
    }
    // Only when the editor holds the deleted message is it emptied. Another message being edited
    // stays as it is. EdSetHtml also clears the unsaved mark, so loading the next message does not
    // offer to save one that is gone.
    if (FEditorFile == FSelectedMessage) {
        FEditorFile.clear();
        EdSetHtml(QStringLiteral("<p>&nbsp;</p>"), TemplatesFolder());
        SynEdit1->setText(QString());
        FPlainLoading = true;
        FPlain.Load(QString());
        ApplyPlainControls();
        FPlainLoading = false;
    }
    // Forgotten before the list is read again, so that RefreshMessageList takes the first
    // remaining message as the new selection.
    FSelectedMessage.clear();
    RefreshMessageList();
    Shell().ShowStatus(T("TfmMain.SMsgDeleted").arg(name));
}

void TMessagesPage::ImportMessage() {
    const QString file = Prompter().OpenFileName(this, T("TfmMain.SImportTitle"), QString(), T("TfmMain.SImportFilter"));
    if (file.isEmpty()) return;
    const QString name = QFileInfo(file).completeBaseName();
    const QString folder = TemplatesFolder();
    // An import is named ".htm" whatever extension it came with, so this is the path to test for
    // an existing message.
    const QString target = QDir(folder).absoluteFilePath(name + QStringLiteral(".htm"));
    // One message per name: an ".html" of that name would share the pictures
    // folder and the plain part with the import.
    const QString other = OtherFileWithName(folder, name, target);
    if (!other.isEmpty()) {
        Prompter().Error(this, T("TfmMain.SNameTaken").arg(name, QFileInfo(other).fileName()));
        return;
    }
    // Asked only when the target exists. Saying no leaves everything untouched, since nothing has
    // been copied yet.
    if (QFileInfo::exists(target) && !Prompter().Confirm(this, T("TfmMain.SImportOverwrite").arg(name))) return;
    QString newFile, html;
    try {
        TTemplateImport details;
        if (!ImportTemplateFile(file, newFile, &details)) {
            Prompter().Error(this, T("TfmMain.SImportFailed"));
            return;
        }
        if (!details.Refused.isEmpty())
            Prompter().Warn(this, T("TfmMain.SImportRefused") + QStringLiteral("\r\n") + details.Refused.join(QStringLiteral("\r\n")));
        html = LoadTemplateFile(newFile);
        // OfferOptimize changes html only when the user agrees, and only then is the file written
        // again. Either way html holds the text to be checked further down.
        if (OfferOptimize(html)) WriteUtf8BomFile(newFile, html);
        if (FEditorFile == newFile) FEditorFile.clear(); // the file changed under the editor: load it again
        RefreshMessageList();
        // The refresh goes to the first message of the list; this moves on to the imported one.
        SelectMessage(newFile);
    } catch (const EQvntError &e) {
        Prompter().Error(this, T("TfmMain.SImportFailedWith").arg(QString::fromUtf8(e.what())));
        return;
    }
    // Runs after the import is complete, so whatever the user answers there, the file stays
    // imported.
    ImportedCheck(newFile, html);
}

bool TMessagesPage::OfferOptimize(QString &html) {
    TMailPrepStats stats;
    // The changes are worked out on a copy first, and the statistics decide whether there is
    // anything to ask. html is assigned only after a yes, so the caller's text is untouched
    // whenever the result is false.
    const QString prepared = PrepareHtmlForMail(html, stats);
    if (!PrepStatsChanged(stats)) return false;
    QString text;
    if (stats.RulesInlined > 0) {
        text = (IsSingularCount(stats.RulesInlined) ? T("TfmMain.SOptimizeOne")
                                                    : T("TfmMain.SOptimizeMany").arg(stats.RulesInlined)) +
               u' ' + T("TfmMain.SOptimizeWhy");
    }
    const QStringList removals = DescribeRemovals(stats);
    if (!removals.isEmpty()) {
        // With style rules reported above, the removals follow as a second paragraph; without them
        // this sentence opens the text. So the wording differs between "also holds" and "holds".
        text += text.isEmpty() ? T("TfmMain.SOptimizeHolds") : QStringLiteral("\r\n\r\n") + T("TfmMain.SOptimizeAlso");
        for (const QString &r : removals) text += QStringLiteral("\r\n  \u2022 ") + r;
    }
    text += QStringLiteral("\r\n\r\n") + T("TfmMain.SOptimizeEnd");
    TTaskDialog task;
    task.Title = QStringLiteral("Quorvant");
    task.Instruction = T("TfmMain.SOptimizeTitle");
    task.Content = text;
    task.Buttons = {T("TfmMain.SOptimize"), T("TfmMain.SKeep")};
    task.DefaultButton = 0;
    task.CancelButton = 1;
    // The buttons count from 0, in the order given: 0 is to optimize, 1 to keep. Closing the
    // dialog counts as 1 and so keeps the text.
    if (Prompter().Task(this, task).Button != 0) return false;
    html = prepared;
    return true;
}

void TMessagesPage::ImportedCheck(const QString &file, const QString &html) {
    const QString name = MessageName(file);
    TSettingsStore store;
    bool check = store.GetBool(QStringLiteral("CheckOnImport"));
    if (!check) {
        TTaskDialog task;
        task.Title = QStringLiteral("Quorvant");
        task.Instruction = T("TfmMain.SImportedTitle").arg(name);
        task.Content = T("TfmMain.SImportedText").arg(QDir::toNativeSeparators(file));
        task.Buttons = {T("TfmMain.SImportCheck"), T("TfmMain.SImportNotNow")};
        task.DefaultButton = 0;
        task.CancelButton = 1;
        task.Verification = T("TfmMain.SAlwaysCheck");
        const TTaskResult r = Prompter().Task(this, task);
        // Ticking the box wins over the button: a user who ticks it and chooses "Not now" still
        // gets the check for this import, and later ones are checked without the question.
        if (r.Verified) {
            store.Put({{QStringLiteral("CheckOnImport"), true}});
            check = true;
        } else {
            check = r.Button == 0;
        }
    }
    const QString where = QDir::toNativeSeparators(file);
    if (!check) {
        Shell().ShowStatusSticky(T("TfmMain.SImportedTo").arg(where));
        return;
    }
    const std::vector<TMailFinding> findings = CheckMailPrograms(html);
    const int n = int(findings.size());
    // Three wordings: nothing found, one, or many; only the last has a place for the number.
    const QString summary = n == 0 ? T("TfmMain.SMailCheckNone")
                            : IsSingularCount(n) ? T("TfmMain.SMailCheckOne")
                                                 : T("TfmMain.SMailCheckMany").arg(n);
    Shell().ShowStatusSticky(T("TfmMain.SImportedToWith").arg(where, summary));
    // The status line has already said that there is nothing to fix, so no window opens for an
    // empty result.
    if (findings.empty()) return;
    // The last argument is 1 if at least one finding can be repaired and -1 if none can. A false
    // result ends here, with the file as it was imported.
    if (!FAsk->ShowMailCheck(this, T("TfmMain.SMailFindingsIntro").arg(name), findings,
                             RepairableFindings(findings).empty() ? -1 : 1))
        return;
    // The handler holds its own copy of the path. The repaired text goes to disk first, and the
    // editor gets it only if it is still on that file, so another message opened meanwhile is not
    // overwritten.
    FAi->RepairHtml(html, findings, QString(), T("TfmMain.SMailFixAgain").arg(name), [this, file](const QString &repaired) {
        WriteUtf8BomFile(file, repaired);
        if (FEditorFile == file) LoadGeneratedHtml(repaired, false, false);
        return true;
    });
}

void TMessagesPage::CheckMessageCmd() {
    const QString html = CurrentMessageHtml();
    // The text is the one on screen, with unsaved changes, while the context comes from the
    // selected file.
    std::vector<TCheckFinding> findings = CheckMessage(html, MakeCheckContext(FSelectedMessage, false));
    const QString warning = SenderAddressWarning();
    // Put at the front of the list because it concerns the sender and not this one message.
    if (!warning.isEmpty()) findings.insert(findings.begin(), TCheckFinding{TCheckLevel::clFix, warning});
    const QString name = FSelectedMessage.isEmpty() ? T("TfmMain.SUnsavedName") : MessageName(FSelectedMessage);
    const QString intro = T("TfmMain.SMsgCheckIntro").arg(name);
    // Links are taken from the HTML as it is prepared for sending, so the check covers what
    // recipients get and not what preparation takes out.
    const QStringList links = LinksToCheck(PrepareHtmlForMail(html), 100);
    // The dialog a test puts in its place, else the message check window.
    if (CheckDialog()) {
        CheckDialog()(this, intro, findings, links, false);
        return;
    }
    ShowMessageCheck(this, intro, findings, links, TCheckMode::cmCheck);
}

// ---- preview ----------------------------------------------------------------

void TMessagesPage::FillPreviewListChoices() {
    QString wanted;
    const int chosen = cbPreviewList->currentIndex();
    // A different message, or no usable row, starts afresh with the list GetLastListForTemplate
    // gives for it and the first contact. Otherwise the list chosen by the user is kept by its ID,
    // because the box is emptied below and row numbers may shift.
    if (FPreviewFor != FSelectedMessage || chosen < 0 || chosen >= FPreviewListIDs.size()) {
        wanted = FSelectedMessage.isEmpty() ? QString() : GetLastListForTemplate(FSelectedMessage);
        FPreviewIndex = 0;
    } else {
        wanted = FPreviewListIDs[chosen];
    }
    QStringList ids, names;
    GetListsWithTables(ids, names);
    // Row 0 of the box is the choice of no list, so an empty ID is put in front. From there on the
    // row in the box and the index in this list are the same.
    FPreviewListIDs = QStringList{QString()} + ids;
    cbPreviewList->clear();
    cbPreviewList->addItem(T("TfmMain.SNoListChoice"));
    cbPreviewList->addItems(names);
    // Setting the row from code does not send activated, so this does not start another
    // RenderPreview from within the first.
    cbPreviewList->setCurrentIndex(PreviewListItem(FPreviewListIDs, wanted));
    FPreviewFor = FSelectedMessage;
}

void TMessagesPage::RenderPreview() {
    // Comes first, since it may reset FPreviewIndex and sets the row that the list ID is read
    // from.
    FillPreviewListChoices();
    QString html = CurrentMessageHtml();
    const QString listId = FPreviewListIDs.value(cbPreviewList->currentIndex());
    QStringList names, values;
    // Stays -1 when no list is chosen, which differs from a list that has 0 contacts.
    int rows = -1;
    QString email;
    if (!listId.isEmpty()) {
        rows = GetListRowAt(listId, FPreviewIndex, names, values);
        const TPreviewContact state = PreviewContactState(FPreviewIndex, rows);
        // The index can be out of step with the list, for instance after contacts were removed.
        // The values read for the wrong index are then dropped and the row is read again at the
        // corrected one.
        if (state.Index != FPreviewIndex) {
            FPreviewIndex = state.Index;
            names.clear();
            values.clear();
            rows = GetListRowAt(listId, FPreviewIndex, names, values);
        }
        TContactList list;
        if (!values.isEmpty() && GetContactList(listId, list)) {
            // The address column is found by its name in the list's settings. A column that is
            // missing, or lies past the values that were read, leaves the address empty.
            const int col = IndexOfMergeName(names, list.EmailAddrCol);
            if (col >= 0 && col < values.size()) email = values[col];
        }
    }
    const TPreviewContact state = PreviewContactState(FPreviewIndex, rows);
    TPreviewTexts texts;
    texts.ContactOf = T("TfmMain.SPreviewContact");
    texts.NoContacts = T("TfmMain.SPreviewNoContacts");
    texts.AsWritten = T("TfmMain.SPreviewAsWritten");
    lblPreviewContact->setText(PreviewContactText(FPreviewIndex, rows, !values.isEmpty(), email, QLocale(), texts));
    btPreviewPrev->setEnabled(state.Prev);
    btPreviewNext->setEnabled(state.Next);
    // Merge tags and the footer go in before the pictures are treated, so pictures that come with
    // them are included.
    html = PreviewHtml(html, names, values, PreviewFooterHtml(GetSenderSettings()));
    // The page holds a contact's data: it lives in the user's own data
    // folder, emptied before each page.
    const QString folder = PreviewFolder();
    if (QFileInfo(folder).isDir()) QDir(folder).removeRecursively();
    // 0700 gives access to the user alone. The folder is made anew after it was removed, and
    // before the pictures and the page are put in it.
    MakeFolder(folder, 0700);
    html = LocalisePreviewImages(html, MessageFolderOfEditor(), folder);
    WriteUtf8BomFile(folder + QStringLiteral("/index.html"), html);
    // The browser view is made for the first preview and used again for later ones.
    if (!FPreview) {
        FPreview = new QWebEngineView(Panel16);
        FPreview->setObjectName(QStringLiteral("EdgeBrowser1"));
        FPreview->setPage(new QWebEnginePage(MessagesBrowserProfile(), FPreview));
        FPreview->setContextMenuPolicy(Qt::NoContextMenu);
        FPreview->show();
        // A browser that cannot show the page is told once per request.
        connect(FPreview->page(), &QWebEnginePage::renderProcessTerminated, this,
                guard(this, [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                    if (status == QWebEnginePage::NormalTerminationStatus || !FPreviewWanted) return;
                    FPreviewWanted = false;
                    Prompter().Warn(this, T("TfmMain.SPreviewFailed"));
                }));
    }
    FPreviewWanted = true;
    // Placed before loading, so that the page is laid out at the chosen width from the start.
    ApplyPreviewWidth();
    QUrl url = QUrl::fromLocalFile(folder + QStringLiteral("/index.html"));
    // The file has the same name for each preview, so the time in the query makes the address a
    // new one and the browser does not show an earlier page. setQuery wants the query without its
    // question mark, so the first character is cut off.
    url.setQuery(PreviewQuery(QTime::currentTime()).mid(1));
    FPreview->load(url);
}

QString TMessagesPage::PreviewFile() const { return PreviewFolder() + QStringLiteral("/index.html"); }
QString TMessagesPage::PreviewContactLine() const { return lblPreviewContact->text(); }

void TMessagesPage::SetPhoneWidth(bool phone) {
    (phone ? sbPreviewPhone : sbPreviewDesktop)->setChecked(true);
    // Called here too because a button that was already down sends no toggled signal.
    ApplyPreviewWidth();
}

void TMessagesPage::ApplyPreviewWidth() {
    // Does nothing until there is a preview; RenderPreview calls it once the view exists.
    if (FPreview) FPreview->setGeometry(PreviewBrowserRect(Panel16->width(), Panel16->height(), sbPreviewPhone->isChecked(), 1.0));
}

bool TMessagesPage::eventFilter(QObject *watched, QEvent *event) {
    // The event is only observed and then goes to the base class, so the panel still handles its
    // own resize.
    if (watched == Panel16 && event->type() == QEvent::Resize) ApplyPreviewWidth();
    return TShellPage::eventFilter(watched, event);
}

void TMessagesPage::resizeEvent(QResizeEvent *event) { TShellPage::resizeEvent(event); }

// ---- plain text -------------------------------------------------------------

bool TMessagesPage::ConfirmReplace() { return Prompter().Confirm(this, T("TfmMain.SPlainReplace")); }
// The plain text has no unsaved mark of its own but shares the editor's, so one question on
// leaving covers both.
void TMessagesPage::SetModified() { EdSetModified(true); }

void TMessagesPage::ShowPlainState() {
    FPlain.Show();
    ApplyPlainControls();
}

void TMessagesPage::ApplyPlainControls() {
    // LoadMessage and NewMessage call this with the flag already set. Restoring the former value,
    // and not simply clearing it, keeps their guard in force afterwards.
    const bool was = FPlainLoading;
    FPlainLoading = true;
    ckPlainEdited->setChecked(FPlain.Own());
    // Replaced only when different: setPlainText would put the cursor back to the start and drop
    // the undo steps while the user is typing.
    if (mmoPlain->toPlainText() != FPlain.Memo()) mmoPlain->setPlainText(FPlain.Memo());
    mmoPlain->setReadOnly(FPlain.ReadOnly());
    switch (FPlain.Note()) {
    case TPlainNote::pnGenerated: lblPlainNote->setText(T("TfmMain.SPlainGenerated")); break;
    case TPlainNote::pnChanged: lblPlainNote->setText(T("TfmMain.SPlainChanged")); break;
    case TPlainNote::pnOwn: lblPlainNote->setText(T("TfmMain.SPlainOwn")); break;
    }
    FPlainLoading = was;
}

// ---- editor helpers ---------------------------------------------------------

void TMessagesPage::CaretMoved() {
    // Without an editor the chain is empty, and the controls then show the state for no caret.
    // That lets Retranslate call this before the editor is made.
    const QStringList chain = FEditor ? FEditor->CaretChain() : QStringList();
    const int level = HeaderLevel(chain);
    HeaderBtn->setText(level == 0 ? T("TfmMain.SHeaderNormal") : T("TfmMain.SHeaderN").arg(level));
    ListStyleCombo->setEnabled(InsideList(chain));
    ShowCaretFont();
    TableToolsAtCaret();
}

void TMessagesPage::EditorContextMenu(bool onPicture, const QString &floatValue) {
    if (onPicture) {
        // Any value other than left or right, an empty one included, ticks Inline. Lower case is
        // used so that "LEFT" in the HTML is recognised too.
        const QString f = floatValue.toLower();
        (f == QLatin1String("left") ? AlignImageLeft : f == QLatin1String("right") ? AlignImageRight : AlignImageInline)
            ->setChecked(true);
        ImageMenu->popup(QCursor::pos());
    } else if (FEditor && !FEditor->ReadOnly()) {
        FAi->UpdateToolsMenu();
        FAi->ToolsMenu(this)->popup(QCursor::pos());
    }
}

void TMessagesPage::AddImage() {
    const QStringList chain = Ed()->CaretChain();
    // Without a caret the picture would go nowhere, after its file had been
    // copied into the message's folder.
    if (chain.isEmpty()) {
        Prompter().Info(this, T("TfmMain.SPictureNoCaret"));
        return;
    }
    TAddImageForm dlg(chain, this);
    // Nothing has been copied or inserted up to here, so Cancel leaves both the folder and the
    // message as they were.
    if (dlg.exec() != QDialog::Accepted) return;
    QString src = PictureSource(dlg.FileName(), dlg.Url());
    // A saved message carries its pictures in its own folder, which is all the check before sending
    // lets go out; a message not saved yet keeps the file's own address until it is.
    if (!dlg.FileName().isEmpty() && !FEditorFile.isEmpty()) src = CopyPictureIntoMessage(FEditorFile, dlg.FileName());
    if (dlg.Background()) {
        // A background belongs to an element that is already there: the index chosen in the dialog
        // says which block around the caret gets the style, and no new element is inserted.
        Ed()->AddBlockStyle(dlg.ElementIndex(), QStringLiteral("background-image: url('%1');").arg(src));
        return;
    }
    QString img = QStringLiteral("<img src=\"%1\"").arg(HtmlEscape(src));
    // A width or height of 0 means not given: the attribute is left out, so a picture given only a
    // width of 200 keeps its proportions.
    if (dlg.PictureWidth() > 0) img += QStringLiteral(" width=\"%1\"").arg(dlg.PictureWidth());
    if (dlg.PictureHeight() > 0) img += QStringLiteral(" height=\"%1\"").arg(dlg.PictureHeight());
    // An empty alignment means inline and needs no attribute.
    if (!dlg.Align().isEmpty()) img += QStringLiteral(" align=\"%1\"").arg(dlg.Align());
    Ed()->InsertHtml(img + QStringLiteral(">"));
}

void TMessagesPage::InsertMergeField() {
    const QString name = ChooseMergeField(this);
    if (!name.isEmpty()) Ed()->InsertHtml(MergeFieldHtml(name));
}

} // namespace qvnt
