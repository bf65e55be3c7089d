#pragma once
// The Messages page ("tabMessages"): the message files of the messages
// folder on the left, the selected message in four tabs on the right: the
// visual editor, the HTML source, the preview as one contact of a list at
// desktop or phone width, and the plain-text part.
//
// Tools that act on the editor (the AI writing tools) use Editor(),
// CurrentMessageHtml(), LoadGeneratedHtml() and AiToolBar(); the page owns
// the AI writing tools (AiWriter()), whose menu is the editor's right-click
// menu while the editor is not read-only.
#include "campaigns/EditorTextRules.h"
#include "campaigns/HtmlEditor.h"
#include "campaigns/PlainPartEditor.h"
#include "content/MessageCheck.h"
#include "ui/ShellPage.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTabWidget;
class QToolBar;
class QToolButton;
class QTreeView;
class QWebEngineView;
class QsciScintilla;

namespace qvnt {

class IAiAsk;
class TAiHtmlEditorAdapter;
class TAiWriter;
class THtmlEditorView;
struct TMessageFile;

// The message list: name and saved time, data on demand.
class TMessageListModel final : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;
    void Reload(const QString &folder);
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QString PathAt(int row) const;
    int RowOf(const QString &path) const;
    void SetTitles(const QString &name, const QString &saved);

private:
    QList<TMessageFile> FFiles;
    QString FNameTitle, FSavedTitle;
};

// What the "Check..." button shows the findings in: the message check
// window unless a test puts its own in place.
using TShowMessageCheck = std::function<bool(QWidget *parent, const QString &intro,
                                             const std::vector<TCheckFinding> &findings, const QStringList &links,
                                             bool beforeSend)>;
void SetMessageCheckDialog(TShowMessageCheck show);

class TMessagesPage final : public TShellPage, private IPlainPartHost {
    Q_OBJECT
public:
    explicit TMessagesPage(IShell &shell, QWidget *parent = nullptr);
    ~TMessagesPage() override;

    void Retranslate() override;
    void PageShown() override;
    void StartupTasks() override;
    void WindowClosing() override;
    QString HelpTopic() const override { return QStringLiteral("messages.html"); }

    IHtmlEditor &Editor();
    // The visual editor (started on first use).
    THtmlEditorView *EditorView() { return Ed(); }
    QString CurrentMessageHtml();
    void LoadGeneratedHtml(const QString &html, bool asText, bool offerOptimize);
    QString SelectedMessage() const { return FSelectedMessage; }
    // The file the editor holds (empty for a new message not saved yet).
    QString EditorFile() const { return FEditorFile; }
    bool EditorTabActive() const;
    void ShowEditorTab();
    // While a tool works on the message: the list, its commands and the
    // other tabs wait.
    void SetAiBusy(bool busy);
    QToolBar *AiToolBar() const { return tbAI; }
    TAiWriter *AiWriter() const { return FAi; }
    // The AI's questions (tests put scripted answers in).
    void SetAiAsk(IAiAsk *ask);
    QTabWidget *Tabs() const { return pcMsgEdit; }

    void RefreshMessageList();
    // Selects and loads a message of the list (false when it is not listed).
    bool SelectMessage(const QString &path);

    // Commands.
    void NewMessage();
    void ImportMessage();
    void DuplicateMessageCmd();
    void DeleteMessageCmd();
    void CheckMessageCmd();
    bool Save();
    bool SaveAs();
    void RenderPreview();
    void AddImage();
    void InsertMergeField();
    void InsertSpecialChar();
    // Offers to optimise imported or generated HTML; true when it was.
    bool OfferOptimize(QString &html);
    void ImportedCheck(const QString &file, const QString &html);

    // The preview's state, for tests.
    QComboBox *PreviewLists() const { return cbPreviewList; }
    QString PreviewFile() const;
    QString PreviewContactLine() const;
    QWebEngineView *PreviewView() const { return FPreview; }
    void SetPhoneWidth(bool phone);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString CurrentHtml() override { return CurrentMessageHtml(); }
    bool ConfirmReplace() override;
    void SetModified() override;

    void BuildList();
    void BuildEditorTab();
    void BuildPreviewTab();
    void BuildPlainTab();
    void LoadMessage(const QString &path);
    bool AskSaveChanges();
    void TabChanged(int index);
    void ShowPlainState();
    void ApplyPlainControls();
    void FillPreviewListChoices();
    void ApplyPreviewWidth();
    void CaretMoved();
    void EditorContextMenu(bool onPicture, const QString &floatValue);
    void FillTableMenu();
    void BuildTextTools();
    void ReloadFontList(const QString &html);
    void ApplyFont(const QString &typed);
    void ApplyFontSize(const QString &typed);
    void ShowCaretFont();
    bool WriteMessageFile(const QString &path);
    QString MessageFolderOfEditor() const;

    THtmlEditorView *Ed();
    QString EdHtml() const;
    void EdSetHtml(const QString &html, const QString &baseFolder);
    bool EdModified() const;
    void EdSetModified(bool modified);

    TMessageListModel *FModel;
    QTreeView *filelistMessage;
    QSplitter *FSplitter;
    QTabWidget *pcMsgEdit;
    QWidget *FEditorBox;
    THtmlEditorView *FEditor = nullptr;
    QString FPendingHtml = QStringLiteral("<p>&nbsp;</p>"), FPendingBase;
    bool FPendingModified = false;
    QsciScintilla *SynEdit1;
    QToolBar *tbFile, *tbFormat, *tbInsert, *ToolBar2, *tbAI;
    QToolButton *HeaderBtn, *NewTagBtn, *TableBtn;
    QComboBox *ListStyleCombo;
    QMenu *HeaderMenu, *TagMenu, *ImageMenu, *TableMenu, *pmMessage;
    // the text tools
    QComboBox *FontNameCombo, *FontSizeCombo;
    QToolButton *BorderBtn;
    QMenu *BorderMenu;
    QList<TFontChoice> FFonts;
    QAction *AlignImageLeft, *AlignImageRight, *AlignImageInline;
    // preview
    QComboBox *cbPreviewList;
    QPushButton *btPreviewPrev, *btPreviewNext;
    QToolButton *sbPreviewDesktop, *sbPreviewPhone;
    QLabel *lblPreviewAs, *lblPreviewContact;
    QWidget *Panel16;
    QWebEngineView *FPreview = nullptr;
    // plain text
    QLabel *lblPlainNote;
    QCheckBox *ckPlainEdited;
    QPushButton *btPlainRegen, *btPlainSave;
    QPlainTextEdit *mmoPlain;

    TPlainPartEditor FPlain;
    bool FPlainLoading = false;
    QString FSelectedMessage;
    QString FEditorFile;
    bool FEditorHadBom = true;
    int FLastTab = 0;
    bool FTabLoading = false;
    QString FSourceShown; // the text the source tab was given
    QStringList FPreviewListIDs;
    int FPreviewIndex = 0;
    QString FPreviewFor;
    bool FListLoaded = false;
    bool FPreviewWanted = false;
    std::unique_ptr<TAiHtmlEditorAdapter> FAiEditor;
    TAiWriter *FAi = nullptr;
    IAiAsk *FAsk = nullptr;
    // the table tools (enabled inside a table)
    void BuildTableTools();
    void TableToolsAtCaret();
    QToolButton *TableRowsBtn = nullptr, *TableColsBtn = nullptr;
    QAction *MergeCellsBtn = nullptr;
    QComboBox *TableBorderCombo = nullptr;
};

const TFormTextTable &MessagesPageTexts();

} // namespace qvnt
