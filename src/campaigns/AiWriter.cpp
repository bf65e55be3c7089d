/*
 * Runs the AI commands on the open message. A command gathers its input first, sends the request
 * from a worker of the global thread pool, and handles the answer back on the application's thread
 * through a queued call. Generation goes through RunAIJob; the edit commands, the review and the
 * repair pack their work into a TToolJob for StartAITool. Both runners hold the busy state while
 * the request runs and offer a retry with the same key when the error allows one. An answer that
 * changes the message is put in if the message selected at the start is still selected. A new
 * template is then checked for mail programs, which can start a repair as a second job.
 */
#include "campaigns/AiWriter.h"

#include "campaigns/AiDialogs.h"
#include "campaigns/EditorRules.h"
#include "platform/SettingsStore.h"
#include "store/Lang.h"
#include "ui/Guarded.h"
#include "ui/Prompter.h"
#include "ui/ShellPage.h"
#include "ui/ToolbarText.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <QThreadPool>

namespace qvnt {

namespace {

// TAiWriter puts its questions through the IAiAsk interface; this implementation answers them with
// the dialogs of AiDialogs.h.
class TRealAiDialogs final : public IAiAsk {
public:
    bool AskAIPrompt(QWidget *parent, TAIRequest &request, const QString &offeredNames) override {
        // The qualified name is needed: inside the class the bare name finds this method first,
        // and the call would go back to itself.
        return qvnt::AskAIPrompt(parent, request, offeredNames);
    }
    bool AskAIInstruction(QWidget *parent, const QString &caption, const QString &prompt, bool required,
                          QString &instruction) override {
        return qvnt::AskAIInstruction(parent, caption, prompt, required, instruction);
    }
    bool ShowMailCheck(QWidget *parent, const QString &intro, const std::vector<TMailFinding> &findings,
                       int cost) override {
        return qvnt::ShowMailCheck(parent, intro, findings, cost);
    }
};

// Stored so that the question comes also after a restart.
const QLatin1String kAskBeforeAutoRepair("AIAskBeforeAutoRepair");

QString W(const char *key, const char *english) { return Tr(key, english); }

// One row of the tools menu. Name becomes the object name by which UpdateToolsMenu finds the
// action again; Key and Caption are null for a separator.
struct TMenuItem {
    const char *Name;
    const char *Key;
    const char *Caption;
    int Tag; // -1: heading, -2: separator
};
// The rows appear in this order. A tag from 0 up goes to ToolClick as it is, so it must agree with
// the edit command numbers or with the two special values tested there. UpdateToolsMenu also
// treats 0 to 5 as the commands that need a selection.
constexpr TMenuItem kMenu[] = {
    {"miAICost", "TfmMain.miAICost.Caption", "Each uses 1 AI credit", -1},
    {"miAIImprove", "TfmMain.miAIImprove.Caption", "Improve", 0},
    {"miAIRewrite", "TfmMain.miAIRewrite.Caption", "Rewrite...", 1},
    {"miAIProfessional", "TfmMain.miAIProfessional.Caption", "More professional", 2},
    {"miAIPersuasive", "TfmMain.miAIPersuasive.Caption", "More persuasive", 3},
    {"miAIShorten", "TfmMain.miAIShorten.Caption", "Shorter", 4},
    {"miAIPersonalise", "TfmMain.miAIPersonalise.Caption", "Personalize", 5},
    {"miAISep1", nullptr, nullptr, -2},
    {"miAICta", "TfmMain.miAICta.Caption", "Call to action...", 6},
    {"miAISection", "TfmMain.miAISection.Caption", "New section...", 7},
    {"miAISep2", nullptr, nullptr, -2},
    {"miAIPersonaliseAll", "TfmMain.miAIPersonaliseAll.Caption", "Personalize the whole message", 8},
    {"miAIMobile", "TfmMain.miAIMobile.Caption", "Make it read well on phones", 9},
    {"miAIFixMail", "TfmMain.miAIFixMail.Caption", "Fix for mail programs...", 20},
    {"miAISep3", nullptr, nullptr, -2},
    {"miAIReview", "TfmMain.miAIReview.Caption", "Review this message", 21},
};

} // namespace

// Cuts the selected range out of the editor's full text, so positions 4 and 9 give the five
// characters from 4 to 8. A negative start or an end before the start gives an empty string.
QString TAiHtmlEditorAdapter::SelectedWords() const {
    const IHtmlEditor &e = FEditorOf();
    const int start = e.SelectionStart(), end = e.SelectionEnd();
    return start >= 0 && end >= start ? e.Text().mid(start, end - start) : QString();
}

// The selection moves on a hit and stays as it was on a miss, so FindQuoteInEditor can try one
// candidate after another without side effects.
bool TAiHtmlEditorAdapter::FindText(const QString &text) {
    IHtmlEditor &e = FEditorOf();
    int start = 0, end = 0;
    if (!FindShownWords(e.Text(), text, 0, start, end)) return false;
    e.SetSelection(start, end);
    return true;
}

IAiAsk &AiDialogs() {
    // Made at the first call and kept until the program ends, so the writers can hold its address
    // in FAsk.
    static TRealAiDialogs dialogs;
    return dialogs;
}

// Called on a pool thread, where an exception that escapes would end the program. It becomes a
// result with the code CLIENT_ERROR instead and reaches the user the same way as an error of the
// service.
TAiResult RunAiTask(const std::function<TAiResult()> &request) {
    try {
        return request();
    } catch (...) {
        TAiResult result;
        result.ErrorCode = QStringLiteral("CLIENT_ERROR");
        result.Message = CurrentExceptionText();
        result.Credits = AiCreditsGet();
        return result;
    }
}

TAiCreditsNotifier &TAiCreditsNotifier::Instance() {
    // Made at first use and never deleted, so a late Notify during shutdown still finds the
    // object.
    static TAiCreditsNotifier *notifier = new TAiCreditsNotifier;
    return *notifier;
}

TAiWriter::TAiWriter(IShell &shell, IAiMessageEditor &editor, std::function<QStringList()> mergeNames,
                     QObject *parent)
    : QObject(parent), FShell(shell), FEditor(editor), FMergeNames(std::move(mergeNames)), FAsk(&AiDialogs()),
      FAlive(std::make_shared<bool>(true)) {
    // RepairHtml stores this setting once an automatic repair has been charged. While it is set,
    // CheckGeneratedTemplate asks before it repairs.
    FAutoRepairCharged = TSettingsStore().GetBool(kAskBeforeAutoRepair);
}

// Running jobs hold a weak pointer to FAlive and a QPointer to this object. Both are empty once
// the writer is gone, so an answer that arrives later returns before it touches anything.
TAiWriter::~TAiWriter() {
    *FAlive = false;
    // The form and the menu belong to other parents, which may have deleted them already; the
    // pointers are null then. The form must not outlive the writer, because its find callback
    // captures this.
    if (FReviewForm) delete FReviewForm.data();
    if (FMenu) delete FMenu.data();
}

QWidget *TAiWriter::Owner() const { return FShell.ShellWindow(); }

// The queued answers test this before they do anything, so a window that is closing gets no text,
// no message box and no new job.
bool TAiWriter::Ending() const { return FClosing || FShell.Closing(); }

QStringList TAiWriter::MergeNames() const { return FMergeNames ? FMergeNames() : QStringList(); }

// The calls must come in pairs. The first saves the editor's read-only state and the second puts
// it back; two calls with true in a row would save the locked state and leave the editor locked.
void TAiWriter::SetAIBusy(bool busy) {
    FAIBusy = busy;
    // Nothing can be typed or opened while the AI works on the message:
    // its answer would throw the typing away, or land in another message.
    if (busy) {
        FBusyWasReadOnly = FEditor.ReadOnly();
        FEditor.SetReadOnly(true);
    } else {
        FEditor.SetReadOnly(FBusyWasReadOnly);
    }
    FEditor.SetAiBusy(busy);
    if (busy) {
        // Qt keeps override cursors on a stack, so this needs exactly one restoreOverrideCursor
        // when the job ends.
        QApplication::setOverrideCursor(Qt::BusyCursor);
        // Kept in a field because the end of the job must hand TakeStatus the same text that was
        // shown, even if the language has changed in between.
        FWaitingText = W("AiWriter.SWriting", "The AI is writing, this can take up to a minute...");
        FShell.ShowStatusSticky(FWaitingText);
    } else {
        QApplication::restoreOverrideCursor();
        // Not every ending says something of its own (an answer for a
        // message no longer open, words that moved, an unreadable answer):
        // the waiting text must not outlive the job in any of them.
        FShell.TakeStatus(FWaitingText);
    }
    Q_EMIT BusyChanged(busy);
}

// Runs after a success and after a failure. A retry or a follow-up repair is started inside the
// answer's handler, before this call, so JobDone can be emitted while the next job is already
// busy.
void TAiWriter::JobFinished() {
    TAiCreditsNotifier::Instance().Notify();
    Q_EMIT JobDone();
}

// Compares the message selected now with the one noted when the request was made. On a difference
// it tells the user itself, so the callers just give up without a message of their own.
bool TAiWriter::StillTheMessage(const QString &askedOf) {
    if (FEditor.SelectedMessage() == askedOf) return true;
    Prompter().Info(Owner(), W("AiWriter.SOtherMessage", "Another message is open now, so the AI's answer was not put in."));
    return false;
}

// ---- generation

void TAiWriter::StartAIGeneration(TAIGenerationKind kind) {
    if (FAIBusy) return;
    QString html;
    if (kind == TAIGenerationKind::agContent) {
        // Only a content generation sends the current page. A page that counts as empty is sent as
        // no HTML at all, and the merge names offered are worked out from the same text.
        html = FEditor.CurrentMessageHtml();
        if (IsEmptyPage(html)) html.clear();
    }
    TAIRequest request;
    request.Kind = kind;
    request.ExistingHTML = html;
    const QString offered = OfferedMergeNames(MergeNames().join(QLatin1String(", ")), html);
    if (!FAsk->AskAIPrompt(Owner(), request, offered)) return;
    // Made once, after the user has agreed. A retry passes on the same request and therefore the
    // same key, by which the service can tell a repeat from a new order.
    request.IdempotencyKey = NewIdempotencyKey();
    RunAIJob(request);
}

// Sends one generation and handles its answer. StartAIGeneration calls it for a new request, and
// the retry calls it again with the unchanged one.
void TAiWriter::RunAIJob(const TAIRequest &request) {
    const QString askedOf = FEditor.SelectedMessage();
    SetAIBusy(true);
    const std::weak_ptr<bool> alive = FAlive;
    QPointer<TAiWriter> self(this);
    // The worker gets copies of all it needs and must not use this object: the writer may be
    // destroyed while the request is still running.
    QThreadPool::globalInstance()->start([self, alive, request, askedOf] {
        const TAiResult result = RunAiTask([&] { return GenerateEmail(request); });
        // The application object is the context, so the lambda runs on the application's thread,
        // where widgets may be used, and is delivered whether or not the writer still exists.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, alive, request, result, askedOf] {
                if (alive.expired() || !self || self->Ending()) return;
                TAiWriter &w = *self;
                guarded(w.Owner(), [&] {
                    // Comes before the answer is used, because a retry from the error box starts
                    // the next job at once and sets the busy state again.
                    w.SetAIBusy(false);
                    // When the answer is good but another message is open, neither branch runs:
                    // StillTheMessage has already told the user, and the other branch is for
                    // failed results.
                    if (result.OK && w.StillTheMessage(askedOf)) {
                        const bool isTemplate = request.Kind == TAIGenerationKind::agTemplate;
                        w.FEditor.LoadGeneratedHtml(result.Body, result.Format == QLatin1String("text"), isTemplate);
                        const QString status = W("AiWriter.SSaveIt", "%1. Save it to keep it.")
                                                   .arg(GenerationDoneText(request.Kind, result));
                        w.FShell.ShowStatus(status);
                        // Hands over the key of the generation, which marks the repair that may
                        // follow as belonging to it, and the status text, to which the result of
                        // the check is added.
                        if (isTemplate) w.CheckGeneratedTemplate(request.IdempotencyKey, status);
                    } else if (!result.OK) {
                        w.ShowAIToolError(result, [self, request] {
                            if (self) self->RunAIJob(request);
                        });
                    }
                });
                // Tested again because the message boxes above run their own event loop, in which
                // the writer can be destroyed.
                if (self) self->JobFinished();
            },
            Qt::QueuedConnection);
    });
}

// ---- the tool runner

void TAiWriter::StartAITool(std::shared_ptr<TToolJob> job) {
    // Must run before SetAIBusy, which saves the read-only state it finds. For an edit command in
    // a writable editor, this step sets read-only, SetAIBusy saves true and later puts true back,
    // and After then makes the editor writable again. After therefore has to follow
    // SetAIBusy(false).
    if (job->Before) job->Before();
    SetAIBusy(true);
    const std::weak_ptr<bool> alive = FAlive;
    QPointer<TAiWriter> self(this);
    QThreadPool::globalInstance()->start([self, alive, job] {
        // Request and Key are filled in before the start and not changed afterwards, so the worker
        // can read them from the shared job.
        const TAiResult result = RunAiTask([&] { return RunAITool(job->Request, job->Key); });
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, alive, job, result] {
                if (alive.expired() || !self || self->Ending()) return;
                TAiWriter &w = *self;
                guarded(w.Owner(), [&] {
                    w.SetAIBusy(false);
                    // What the before step changed is put back in every case.
                    if (job->After) job->After();
                    if (result.OK) {
                        if (job->Success) job->Success(result);
                    } else {
                        w.ShowAIToolError(result, [self, job] {
                            // Starts the same job again with its request and key, and runs the
                            // Before step again, since After has already undone it.
                            if (self) self->StartAITool(job);
                        });
                    }
                });
                if (self) self->JobFinished();
            },
            Qt::QueuedConnection);
    });
}

// Sorts a failure into three endings: missing credits give plain information, a retryable error
// offers Retry, and the rest is shown as an error. The retry runs inside this call, while the
// failed job's handler is still on the stack.
void TAiWriter::ShowAIToolError(const TAiResult &result, const std::function<void()> &retry) {
    FShell.ShowStatus(W("AiWriter.SFailed", "The AI could not finish this."));
    if (result.ErrorCode == QLatin1String("INSUFFICIENT_CREDITS")) {
        Prompter().Info(Owner(), result.Message);
    } else if (IsRetryableAiError(result)) {
        if (Prompter().Ask(Owner(), TMsgKind::mkWarning, result.Message, QMessageBox::Retry | QMessageBox::Cancel,
                           QMessageBox::Retry) == QMessageBox::Retry)
            retry();
    } else {
        Prompter().Error(Owner(), result.Message);
    }
}

// ---- the menu

namespace {

struct TAiButton {
    const char *Name, *Caption, *CaptionEn, *Hint, *HintEn;
};
// FillToolbar connects the buttons by their position here: 0 generates a template, 1 generates
// content and 2 opens the tools menu. A new order needs the same change there.
constexpr TAiButton kAiButtons[] = {
    {"btAIGenTemplate", "TfmMain.btAIGenTemplate.Caption", "Generate template", "TfmMain.btAIGenTemplate.Hint",
     "Ask the AI to design a new HTML email template (2 credits)"},
    {"btAIGenContent", "TfmMain.btAIGenContent.Caption", "Generate content", "TfmMain.btAIGenContent.Hint",
     "Keep this template and ask the AI to rewrite its copy (1 credit)"},
    {"btAITools", "TfmMain.btAITools.Caption", "AI tools", "TfmMain.btAITools.Hint",
     "Improve or shorten the selected words, review the message, fix it for mail programs and more (1 credit "
     "each)"},
};

} // namespace

void TAiWriter::FillToolbar(QToolBar *tbAI) {
    tbAI->setObjectName(QStringLiteral("tbAI"));
    tbAI->setToolButtonStyle(Qt::ToolButtonTextOnly);
    QList<QToolButton *> buttons;
    for (const TAiButton &b : kAiButtons) {
        auto *button = new TCaptionToolButton(tbAI);
        button->setObjectName(QLatin1String(b.Name));
        button->setAutoRaise(true);
        // A click leaves the keyboard focus where it was, for instance in the editor whose
        // selection the command is about.
        button->setFocusPolicy(Qt::NoFocus);
        tbAI->addWidget(button);
        buttons << button;
    }
    // Finds the buttons by object name, so it has to come after the loop that names and adds them.
    RetranslateToolbar(tbAI);
    connect(buttons[0], &QToolButton::clicked, this,
            [this] { guarded(Owner(), [&] { StartAIGeneration(TAIGenerationKind::agTemplate); }); });
    connect(buttons[1], &QToolButton::clicked, this,
            [this] { guarded(Owner(), [&] { StartAIGeneration(TAIGenerationKind::agContent); }); });
    buttons[2]->setMenu(ToolsMenu(tbAI));
    buttons[2]->setPopupMode(QToolButton::InstantPopup);
    // The toolbar is the context object, so the connection goes away with the toolbar that owns
    // the captured buttons.
    connect(this, &TAiWriter::BusyChanged, tbAI, [buttons](bool busy) {
        for (QToolButton *b : buttons) b->setEnabled(!busy);
    });
}

void TAiWriter::RetranslateToolbar(QToolBar *tbAI) {
    for (const TAiButton &b : kAiButtons)
        if (auto *button = tbAI->findChild<QToolButton *>(QLatin1String(b.Name))) {
            button->setText(Tr(b.Caption, b.CaptionEn));
            button->setToolTip(Tr(b.Hint, b.HintEn));
        }
}

// Builds the menu once; later calls return the same one and ignore their parent argument. If the
// parent has deleted it, the pointer is null and a new menu is built.
QMenu *TAiWriter::ToolsMenu(QWidget *parent) {
    if (FMenu) return FMenu;
    FMenu = new QMenu(parent);
    FMenu->setObjectName(QStringLiteral("pmAITools"));
    for (const TMenuItem &item : kMenu) {
        if (item.Tag == -2) {
            FMenu->addSeparator()->setObjectName(QLatin1String(item.Name));
            continue;
        }
        QAction *a = FMenu->addAction(Tr(item.Key, item.Caption));
        a->setObjectName(QLatin1String(item.Name));
        a->setData(item.Tag);
        if (item.Tag == -1) {
            // The heading shows the price and cannot be chosen, so it gets no click handler.
            a->setEnabled(false);
            continue;
        }
        const int tag = item.Tag;
        connect(a, &QAction::triggered, this, [this, tag] { guarded(Owner(), [&] { ToolClick(tag); }); });
    }
    connect(FMenu, &QMenu::aboutToShow, this, [this] { guarded(Owner(), [&] { UpdateToolsMenu(); }); });
    return FMenu;
}

// Runs each time the menu is about to open. It matches the selection commands to the current
// selection and sets the texts again, so a changed language shows at the next opening.
void TAiWriter::UpdateToolsMenu() {
    if (!FMenu) return;
    const bool selection = FEditor.EditorTabActive() && FEditor.HasSelection();
    for (QAction *a : FMenu->actions()) {
        bool ok = false;
        const int tag = a->data().toInt(&ok);
        // Separators carry no data, so ok is false for them, and the heading's -1 fails the range
        // test. Tags from 6 up stay enabled; what they need is tested after the click.
        if (ok && tag >= 0 && tag <= 5) a->setEnabled(selection);
    }
    for (const TMenuItem &item : kMenu)
        if (item.Key)
            if (QAction *a = FMenu->findChild<QAction *>(QLatin1String(item.Name))) a->setText(Tr(item.Key, item.Caption));
}

void TAiWriter::ToolClick(int tag) {
    if (FAIBusy) return;
    if (!FEditor.EditorTabActive()) {
        Prompter().Info(Owner(), W("AiWriter.SEditorTab",
                                   "Switch to the HTML Editor tab first: the AI works on what that tab shows."));
        return;
    }
    // The edit commands are tested first, so their count must not go beyond 20, or the repair
    // would no longer be reached.
    if (tag >= 0 && tag < kAiEditCommandCount) RunEditCommand(tag);
    else if (tag == 20) FixForMailPrograms();
    else if (tag == 21) ReviewMessage();
}

// ---- edit commands

void TAiWriter::RunEditCommand(int number) {
    if (number < 0 || number >= kAiEditCommandCount) return;
    const TAIEditCommand &command = AiEditCommand(number);
    const QStringList names = MergeNames();
    int caretPos = 0, selStart = 0, selEnd = 0;
    QString html, words;
    // Takes from the editor what the scope needs: the selected part with its positions and words,
    // the block around the caret with the caret position, or the whole message. Positions and
    // words are kept for the moment the answer is put in.
    switch (command.Scope) {
    case TAIEditScope::esSelection:
        if (!FEditor.HasSelection()) {
            Prompter().Info(Owner(), W("AiWriter.SSelectFirst",
                                       "Select the words first, then choose what the AI should do with them."));
            return;
        }
        html = FEditor.SelectedHtml();
        selStart = FEditor.SelectionStart();
        selEnd = FEditor.SelectionEnd();
        words = FEditor.SelectedWords();
        break;
    case TAIEditScope::esInsert:
        if (!FEditor.HasCaret()) {
            Prompter().Info(Owner(), W("AiWriter.SClickFirst", "Click where the new part should go, then choose it again."));
            return;
        }
        html = FEditor.CaretBlockHtml();
        caretPos = FEditor.CaretPos();
        break;
    case TAIEditScope::esDocument: html = FEditor.CurrentMessageHtml(); break;
    }
    // Commands 5 and 8 are the two that personalize. Without merge names they stop here, before a
    // question is asked or a request is sent.
    if ((number == 5 || number == 8) && names.isEmpty()) {
        Prompter().Info(Owner(), W("AiWriter.SNoColumns",
                                   "Your contact lists have no columns yet, so there is nothing to personalize with. "
                                   "Import a list on the Lists page first."));
        return;
    }
    QString instruction;
    // A cancelled question leaves before the job exists, so nothing is sent and the editor is not
    // locked.
    if (command.Instruction != TAIInstructionNeed::inNone &&
        !FAsk->AskAIInstruction(Owner(), EditAskCaption(number), EditAskPrompt(number),
                                command.Instruction == TAIInstructionNeed::inRequired, instruction))
        return;
    const QString what = EditDoneText(number);
    // A part is sent with the plain text of the whole message around it. For the document scope
    // the HTML is already the whole message, so the context stays empty.
    const QString context =
        command.Scope == TAIEditScope::esDocument ? QString() : PlainTextForAI(FEditor.CurrentMessageHtml());

    auto job = std::make_shared<TToolJob>();
    job->Request = EditRequest(number, html, context, instruction, QString(), UiLanguageCode(), names).dump();
    job->Key = NewIdempotencyKey();
    // Must be read before Before runs, which sets the editor to read-only; After puts this value
    // back.
    const bool wasReadOnly = FEditor.ReadOnly();
    const QString askedOf = FEditor.SelectedMessage();
    const TAIEditScope scope = command.Scope;
    job->Before = [this] { FEditor.SetReadOnly(true); };
    job->After = [this, wasReadOnly] { FEditor.SetReadOnly(wasReadOnly); };
    job->Success = [this, scope, askedOf, selStart, selEnd, words, caretPos, what](const TAiResult &result) {
        if (!StillTheMessage(askedOf)) return;
        const QString done = W("AiWriter.SSaveIt", "%1. Save it to keep it.").arg(ToolDoneText(what, result));
        if (scope == TAIEditScope::esDocument) {
            FEditor.LoadGeneratedHtml(result.Body, false, false);
            FEditor.SetModified();
            FShell.ShowStatusSticky(done);
            return;
        }
        // The answer replaces exactly the words asked about (or goes in at
        // the caret the command was given at), or nothing when they moved.
        const bool selection = scope == TAIEditScope::esSelection;
        QPointer<TAiWriter> self(this);
        // A selection from 40 to 52 passes that range with the words selected at the time. An
        // insertion at caret 120 passes 120 for both ends and no words, so nothing is replaced.
        // The callback learns whether the text was placed, and the message counts as modified only
        // if it was.
        FEditor.ReplaceText(selection ? selStart : caretPos, selection ? selEnd : caretPos, selection ? words : QString(),
                            result.Body, [self, done](bool placed) {
                                // The callback captured a QPointer as well as this, and tests it
                                // first in case it is called after the writer has gone or while
                                // the window closes.
                                if (!self || self->Ending()) return;
                                guarded(self->Owner(), [&] {
                                    if (!placed) {
                                        Prompter().Info(self->Owner(),
                                                        W("AiWriter.SWordsChanged",
                                                          "The words you asked about are no longer where they were, so "
                                                          "the AI's answer was not put in."));
                                        return;
                                    }
                                    self->FEditor.SetModified();
                                    self->FShell.ShowStatusSticky(done);
                                });
                            });
    };
    StartAITool(job);
}

// ---- review

void TAiWriter::ReviewMessage() {
    // The answer does not change the message, so this job has no Before or After step and does not
    // test whether the same message is still open.
    auto job = std::make_shared<TToolJob>();
    job->Request =
        ReviewRequest(PlainTextForAI(FEditor.CurrentMessageHtml()), UiLanguageCode(), MergeNames()).dump();
    job->Key = NewIdempotencyKey();
    job->Success = [this](const TAiResult &result) {
        std::vector<TAISuggestion> suggestions;
        if (!ParseSuggestions(result.Body, suggestions)) {
            Prompter().Error(Owner(), W("AiWriter.SUnreadable", "The AI's answer could not be read. Nothing was changed."));
            return;
        }
        // Made for the first review and filled again by later ones. The pointer is null if the
        // owner window has deleted the form, and then a new one is made.
        if (!FReviewForm) FReviewForm = new TfmAIReview(Owner());
        FReviewForm->ShowSuggestions(suggestions, [this](const QString &quote) { FindQuoteInEditor(quote); });
        FShell.ShowStatusSticky(ToolDoneText(W("AiWriter.SReviewReady", "Review ready"), result));
    };
    StartAITool(job);
}

// Tries the candidates in their order and stops at the first one found, which FindText selects. A
// quote without candidates ends without a status text.
void TAiWriter::FindQuoteInEditor(const QString &quote) {
    if (!FEditor.EditorTabActive()) FEditor.ShowEditorTab();
    const QStringList candidates = QuoteCandidates(quote);
    if (candidates.isEmpty()) return;
    for (const QString &c : candidates)
        if (FEditor.FindText(c)) return;
    FShell.ShowStatus(W("AiWriter.SQuoteGone", "Those words are not in the message any more."));
}

// ---- repair for mail programs

void TAiWriter::FixForMailPrograms() {
    const QString html = FEditor.CurrentMessageHtml();
    const std::vector<TMailFinding> findings = CheckMailPrograms(html);
    // The repairable findings decide whether a repair makes sense; the dialog and the request get
    // the full list.
    if (RepairableFindings(findings).empty()) {
        Prompter().Info(Owner(), W("AiWriter.SNothingToFix",
                                   "The check for mail programs finds nothing in this message that the AI can fix."));
        return;
    }
    if (!FAsk->ShowMailCheck(Owner(), W("AiWriter.SFixIntro", "What some mail programs do not support in this message:"),
                             findings, 1))
        return;
    const QString askedOf = FEditor.SelectedMessage();
    // The empty third argument marks a repair the user asked for, so a charge for it does not
    // change the setting for automatic repairs.
    RepairHtml(html, findings, QString(), W("AiWriter.SFixAgain", "Still in this message after the AI's fix:"),
               [this, askedOf](const QString &repaired) {
                   if (!StillTheMessage(askedOf)) return false;
                   FEditor.LoadGeneratedHtml(repaired, false, false);
                   return true;
               });
}

// Follows a template generation and checks what the editor now holds, not the raw answer. With
// nothing to repair it just adds the summary of the check to the status text.
void TAiWriter::CheckGeneratedTemplate(const QString &generationKey, const QString &statusText) {
    const QString html = FEditor.CurrentMessageHtml();
    const std::vector<TMailFinding> findings = CheckMailPrograms(html);
    if (RepairableFindings(findings).empty()) {
        FShell.ShowStatusSticky(statusText + u' ' + MailCheckSummary(findings));
        return;
    }
    // The repair right after a generation goes without a question as long
    // as the service does not charge for it; once it has, the user decides.
    if (FAutoRepairCharged &&
        !FAsk->ShowMailCheck(Owner(), W("AiWriter.SNewTemplateIntro",
                                        "What some mail programs do not support in the new template:"),
                             findings, 1)) {
        // The user declined, so the template stays as generated and the status tells what the
        // check found.
        FShell.ShowStatusSticky(statusText + u' ' + MailCheckSummary(findings));
        return;
    }
    const QString askedOf = FEditor.SelectedMessage();
    RepairHtml(html, findings, generationKey,
               W("AiWriter.SNewTemplateAgain", "Still in the new template after the AI's fix:"),
               [this, askedOf](const QString &repaired) {
                   if (!StillTheMessage(askedOf)) return false;
                   FEditor.LoadGeneratedHtml(repaired, false, false);
                   return true;
               });
}

// Sends one repair and checks its result. The apply function puts the text into the message and
// returns false when another message is open; then there is no status text and no further round.
void TAiWriter::RepairHtml(const QString &html, const std::vector<TMailFinding> &findings, const QString &afterJob,
                           const QString &nextIntro, std::function<bool(const QString &)> apply) {
    auto job = std::make_shared<TToolJob>();
    job->Request = RepairRequest(html, findings, afterJob, UiLanguageCode(), MergeNames()).dump();
    job->Key = NewIdempotencyKey();
    const bool automatic = !afterJob.isEmpty();
    job->Success = [this, nextIntro, apply, automatic](const TAiResult &result) {
        // A first automatic repair with Charged 1 sets the flag and stores it, so the next new
        // template brings a question. Charged 0, a replayed answer or a repair the user asked for
        // leaves it alone.
        if (automatic && result.Charged > 0 && !result.Replayed && !FAutoRepairCharged) {
            FAutoRepairCharged = true;
            TSettingsStore().PutString(kAskBeforeAutoRepair, QStringLiteral("1"));
        }
        const QString repaired = result.Body;
        if (!apply(repaired)) return;
        const std::vector<TMailFinding> now = CheckMailPrograms(repaired);
        FShell.ShowStatusSticky(
            W("AiWriter.SSaveIt", "%1. Save it to keep it.")
                .arg(ToolDoneText(W("AiWriter.SFixed", "Fixed by the AI for mail programs"), result)) +
            u' ' + MailCheckSummary(now));
        // Another round needs a finding that breaks the message, something the AI can repair and
        // the user's consent. It starts from the repaired text with a new key and no generation
        // key, so it is not automatic, and as each round asks first, the repairs cannot go on by
        // themselves.
        if (AnyFindingBreaks(now) && !RepairableFindings(now).empty() && FAsk->ShowMailCheck(Owner(), nextIntro, now, 1))
            RepairHtml(repaired, now, QString(), nextIntro, apply);
    };
    StartAITool(job);
}

} // namespace qvnt
