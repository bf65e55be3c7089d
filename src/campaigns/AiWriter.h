#pragma once
// The AI writing service on the Messages page: "Generate template",
// "Generate content", the "AI tools" menu (edit commands, review, repair for
// mail programs) and the runner that sends one request at a time in the
// background and puts the answer into the editor.
//
// The page hands TAiWriter its editor through IAiMessageEditor and answers
// its questions through IAiAsk (the real dialogs by default); tests give
// both as fakes and run the requests against the fake service.
#include "campaigns/AiDialogs.h"
#include "campaigns/HtmlEditor.h"
#include "campaigns/ai/AiAssist.h"
#include "campaigns/ai/AiTools.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QMenu;
class QToolBar;
class QWidget;

namespace qvnt {

class IShell;

// What the AI needs of the message editor. Positions are absolute character
// offsets in the editor's text, as the editor counts them.
class IAiMessageEditor {
public:
    virtual ~IAiMessageEditor() = default;
    // The HTML Editor tab (not Source or Preview) is the active one.
    virtual bool EditorTabActive() const = 0;
    virtual void ShowEditorTab() = 0;
    // The outer HTML of the editor's document, with its doctype.
    virtual QString CurrentMessageHtml() const = 0;
    // The message file open now (empty for a new one).
    virtual QString SelectedMessage() const = 0;
    virtual bool HasSelection() const = 0;
    virtual QString SelectedHtml() const = 0;
    virtual int SelectionStart() const = 0;
    virtual int SelectionEnd() const = 0;
    // The words between SelectionStart and SelectionEnd, as the editor's
    // text has them.
    virtual QString SelectedWords() const = 0;
    // False when the caret is nowhere in the document.
    virtual bool HasCaret() const = 0;
    virtual int CaretPos() const = 0;
    // The outer HTML of the nearest block around the caret (empty: none).
    virtual QString CaretBlockHtml() const = 0;
    // Replaces start..end with `html` when the words there are still
    // `expected` (start == end: inserts there); `done` tells, maybe on a
    // later turn, whether it did.
    virtual void ReplaceText(int start, int end, const QString &expected, const QString &html,
                             std::function<void(bool done)> done) = 0;
    // Replaces the document: as paragraphs when `asText`, with the page's
    // offer to optimise pictures when `offerOptimize`.
    virtual void LoadGeneratedHtml(const QString &html, bool asText, bool offerOptimize) = 0;
    virtual bool ReadOnly() const = 0;
    virtual void SetReadOnly(bool readOnly) = 0;
    virtual void SetModified() = 0;
    // Searches the document from its start, case aside; selects the first
    // hit, scrolls it into view and focuses the editor. False: not found.
    virtual bool FindText(const QString &text) = 0;
    // The message list, the messages toolbar and the editor tabs are
    // usable exactly when not busy.
    virtual void SetAiBusy(bool busy) = 0;
};

// What the Messages page adds to its editor for the AI.
struct TAiPageHooks {
    std::function<bool()> EditorTabActive;
    std::function<void()> ShowEditorTab;
    std::function<QString()> SelectedMessage;
    std::function<void(const QString &html, bool asText, bool offerOptimize)> LoadGeneratedHtml;
    std::function<void(bool busy)> SetAiBusy;
    // The page's own view of the document (empty: the editor's).
    std::function<QString()> CurrentMessageHtml;
};

// The page's editor as the AI sees it: the selection, the caret and its
// block as the page reports them, and answers put in at the positions the
// command was given at.
class TAiHtmlEditorAdapter final : public IAiMessageEditor {
public:
    // `editor` is asked for the editor each time: the page starts its
    // browser only when the editor is first used.
    TAiHtmlEditorAdapter(std::function<IHtmlEditor &()> editor, TAiPageHooks page)
        : FEditorOf(std::move(editor)), FPage(std::move(page)) {}
    TAiHtmlEditorAdapter(IHtmlEditor &editor, TAiPageHooks page)
        : TAiHtmlEditorAdapter([&editor]() -> IHtmlEditor & { return editor; }, std::move(page)) {}
    bool EditorTabActive() const override { return !FPage.EditorTabActive || FPage.EditorTabActive(); }
    void ShowEditorTab() override {
        if (FPage.ShowEditorTab) FPage.ShowEditorTab();
    }
    QString CurrentMessageHtml() const override {
        return FPage.CurrentMessageHtml ? FPage.CurrentMessageHtml() : FEditorOf().Html();
    }
    QString SelectedMessage() const override { return FPage.SelectedMessage ? FPage.SelectedMessage() : QString(); }
    bool HasSelection() const override { return !FEditorOf().SelectedHtml().isEmpty(); }
    QString SelectedHtml() const override { return FEditorOf().SelectedHtml(); }
    int SelectionStart() const override { return FEditorOf().SelectionStart(); }
    int SelectionEnd() const override { return FEditorOf().SelectionEnd(); }
    QString SelectedWords() const override;
    bool HasCaret() const override { return !FEditorOf().CaretChain().isEmpty() && FEditorOf().CaretPos() >= 0; }
    int CaretPos() const override { return FEditorOf().CaretPos(); }
    QString CaretBlockHtml() const override { return FEditorOf().CaretBlockHtml(); }
    void ReplaceText(int start, int end, const QString &expected, const QString &html,
                     std::function<void(bool done)> done) override {
        FEditorOf().ReplaceText(start, end, expected, html, std::move(done));
    }
    void LoadGeneratedHtml(const QString &html, bool asText, bool offerOptimize) override {
        if (FPage.LoadGeneratedHtml) FPage.LoadGeneratedHtml(html, asText, offerOptimize);
    }
    bool ReadOnly() const override { return FEditorOf().ReadOnly(); }
    void SetReadOnly(bool readOnly) override { FEditorOf().SetReadOnly(readOnly); }
    void SetModified() override { FEditorOf().SetModified(true); }
    bool FindText(const QString &text) override;
    void SetAiBusy(bool busy) override {
        if (FPage.SetAiBusy) FPage.SetAiBusy(busy);
    }

private:
    std::function<IHtmlEditor &()> FEditorOf;
    TAiPageHooks FPage;
};

// The questions the AI features ask with dialogs of their own.
class IAiAsk {
public:
    virtual ~IAiAsk() = default;
    // The prompt dialog: fills Brief, Tone and MergeTags; false on Cancel.
    virtual bool AskAIPrompt(QWidget *parent, TAIRequest &request, const QString &offeredNames) = 0;
    virtual bool AskAIInstruction(QWidget *parent, const QString &caption, const QString &prompt, bool required,
                                  QString &instruction) = 0;
    // The findings dialog; true when the user chose the fix (cost < 0 hides it).
    virtual bool ShowMailCheck(QWidget *parent, const QString &intro, const std::vector<TMailFinding> &findings,
                               int cost) = 0;
};
// The real dialogs.
IAiAsk &AiDialogs();

// Runs one request on a pool thread: whatever it raises comes back as a
// failed result, never out of the thread.
TAiResult RunAiTask(const std::function<TAiResult()> &request);

// Tells every window that shows the balance (Settings, the dashboard) that
// it may have changed. Emitted on the UI thread after every AI job.
class TAiCreditsNotifier final : public QObject {
    Q_OBJECT
public:
    static TAiCreditsNotifier &Instance();
    void Notify() { Q_EMIT Changed(); }
Q_SIGNALS:
    void Changed();
};

class TAiWriter final : public QObject {
    Q_OBJECT
public:
    // `mergeNames` gives the column names of the loaded contact lists.
    TAiWriter(IShell &shell, IAiMessageEditor &editor, std::function<QStringList()> mergeNames,
              QObject *parent = nullptr);
    ~TAiWriter() override;

    void SetAsk(IAiAsk *ask) { FAsk = ask ? ask : &AiDialogs(); }

    bool Busy() const { return FAIBusy; }

    // The toolbar's two buttons.
    void StartAIGeneration(TAIGenerationKind kind);
    // Fills the page's AI toolbar "tbAI": "Generate template", "Generate
    // content" and "AI tools" (its menu), disabled while a job runs.
    void FillToolbar(QToolBar *tbAI);
    // The toolbar's captions and hints in the language now in force.
    void RetranslateToolbar(QToolBar *tbAI);
    // The "AI tools" menu, built once; its items call ToolClick.
    QMenu *ToolsMenu(QWidget *parent);
    // Before the menu opens: the selection commands need a selection.
    void UpdateToolsMenu();
    // A menu item by its tag: 0..9 edit commands, 20 repair, 21 review.
    void ToolClick(int tag);

    void RunEditCommand(int number);
    void ReviewMessage();
    void FixForMailPrograms();
    // After a generated template went in: repairs what the AI can repair,
    // asking first once the service has charged for such a repair.
    void CheckGeneratedTemplate(const QString &generationKey, const QString &statusText);
    // `apply` puts the repaired HTML where it belongs; false when it could
    // not (the message it was for is no longer open): nothing more follows.
    void RepairHtml(const QString &html, const std::vector<TMailFinding> &findings, const QString &afterJob,
                    const QString &nextIntro, std::function<bool(const QString &)> apply);
    void FindQuoteInEditor(const QString &quote);

    // The window is closing: results that arrive later are dropped.
    void WindowClosing() { FClosing = true; }

    TfmAIReview *ReviewForm() const { return FReviewForm; }

Q_SIGNALS:
    void BusyChanged(bool busy);
    // A job's result was handled (tests wait for it).
    void JobDone();

private:
    struct TToolJob {
        std::string Request;
        QString Key;
        std::function<void()> Before;
        std::function<void(const TAiResult &)> Success;
        std::function<void()> After;
    };
    void RunAIJob(const TAIRequest &request);
    void StartAITool(std::shared_ptr<TToolJob> job);
    void ShowAIToolError(const TAiResult &result, const std::function<void()> &retry);
    void SetAIBusy(bool busy);
    bool Ending() const;
    QWidget *Owner() const;
    QStringList MergeNames() const;
    void JobFinished();
    // True when the message open now is the one a job was started for;
    // otherwise says that the answer was not put in.
    bool StillTheMessage(const QString &askedOf);

    IShell &FShell;
    IAiMessageEditor &FEditor;
    std::function<QStringList()> FMergeNames;
    IAiAsk *FAsk;
    bool FAIBusy = false;
    bool FBusyWasReadOnly = false;
    QString FWaitingText; // as shown, in the language of the job's start
    bool FClosing = false;
    // Once an automatic repair after a generation has been charged, the
    // next one asks first: nobody pays for what they did not choose.
    bool FAutoRepairCharged = false;
    QPointer<QMenu> FMenu;
    QPointer<TfmAIReview> FReviewForm;
    std::shared_ptr<bool> FAlive;
};

} // namespace qvnt
