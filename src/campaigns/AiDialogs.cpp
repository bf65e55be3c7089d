/*
 * Builds the modal and modeless boxes around the AI writing features: they collect a brief or an
 * instruction, show findings and suggestions, and fetch subject ideas. Texts come from the
 * constant tables at the top; ApplyFormTexts puts them on the widgets, and code then overwrites
 * the ones that depend on the case, so that order matters both in the constructors and after a
 * language change. The free functions at the end of most sections run a dialog modally and hand
 * results back only when it was accepted. The subjects dialog alone starts work on a pool thread:
 * it shares a job with the worker, and the answer returns to the GUI thread through the event
 * loop, where it is dropped if the dialog has closed.
 */
#include "campaigns/AiDialogs.h"

#include "campaigns/AiWriter.h"
#include "campaigns/ai/AiCredits.h"
#include "content/RecipientWalk.h"
#include "ui/DialogButtons.h"
#include "ui/Guarded.h"
#include "ui/Prompter.h"
#include "ui/WindowSize.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThreadPool>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qvnt {

namespace {

// Keys with a widget's name in the middle, such as TfmAIPrompt.lblTone.Caption, match the object
// names set in the constructor, so renaming one side without the other loses the text. The keys
// that start with S after the form's name are fetched by code. cbTone.Items holds one tone a line;
// %1 and %2 are filled with arg().
constexpr TFormText kPromptTexts[] = {
    {"TfmAIPrompt.Caption", "Generate with AI"},
    {"TfmAIPrompt.lblTone.Caption", "Tone of voice"},
    {"TfmAIPrompt.cbTone.Items", "Professional\nFriendly\nEnthusiastic\nConcise\nFormal\nPlayful"},
    {"TfmAIPrompt.lblTags.Caption", "Merge placeholders offered to the AI"},
    {"TfmAIPrompt.btOK.Caption", "Generate"},
    {"TfmAIPrompt.btCancel.Caption", "Cancel"},
    {"TfmAIPrompt.STemplateCaption", "Generate template"},
    {"TfmAIPrompt.SContentCaption", "Generate content"},
    {"TfmAIPrompt.STemplateIntro",
     "Describe the email you want. The AI designs a complete HTML template with sample content and loads it into "
     "the editor, replacing what is there now."},
    {"TfmAIPrompt.SWordingIntro",
     "There is no template open, so the AI writes the wording only. It goes into the editor as plain text that you "
     "can style yourself, or drop into a template later."},
    {"TfmAIPrompt.SContentIntro",
     "The template currently in the editor is kept as it is. The AI rewrites only the wording inside it - headings, "
     "paragraphs, buttons and links."},
    {"TfmAIPrompt.STemplateBrief", "What is this email for?"},
    {"TfmAIPrompt.SWordingBrief", "What should the copy say?"},
    {"TfmAIPrompt.SContentBrief", "What should the new copy say?"},
    {"TfmAIPrompt.STagsHint",
     "Column names from your contact lists. The AI inserts these as {{Name}} placeholders, filled in for each "
     "contact when the campaign is sent. Delete any you do not want offered."},
    {"TfmAIPrompt.SNoTagsHint",
     "No contact lists with columns were found, so the email will be written without merge placeholders."},
    {"TfmAIPrompt.SCredits", "This uses %1. You have %2 left."},
    {"TfmAIPrompt.SCost", "This uses %1."},
    {"TfmAIPrompt.SNoBrief", "Please describe what the email should say."},
};
constexpr TFormTextTable kPromptTable{"TfmAIPrompt", kPromptTexts};

// The form caption and the lblPrompt text are defaults only: the caller's caption and prompt
// replace them after each ApplyFormTexts.
constexpr TFormText kInstructionTexts[] = {
    {"TfmAIInstruction.Caption", "Write with AI"},
    {"TfmAIInstruction.lblPrompt.Caption", "What should the AI write?"},
    {"TfmAIInstruction.lblCost.Caption", "This uses 1 AI credit."},
    {"TfmAIInstruction.btOK.Caption", "Write"},
    {"TfmAIInstruction.btCancel.Caption", "Cancel"},
};
constexpr TFormTextTable kInstructionTable{"TfmAIInstruction", kInstructionTexts};

// The intro and the btFix caption are placeholders for Fill, which puts in the caller's intro and
// the real cost.
constexpr TFormText kMailCheckTexts[] = {
    {"TfmMailCheck.Caption", "Check for mail programs"},
    {"TfmMailCheck.lblIntro.Caption", "What some mail programs do not support:"},
    {"TfmMailCheck.lblHonest.Caption",
     "The check compares this message with what Outlook for Windows, the Outlook web mail, Gmail, Apple Mail, "
     "Yahoo Mail and mail apps on phones support. Only a test in the real mail programs shows exactly how it "
     "looks."},
    {"TfmMailCheck.btFix.Caption", "Fix with AI (1 credit)"},
    {"TfmMailCheck.btClose.Caption", "Close"},
};
constexpr TFormTextTable kMailCheckTable{"TfmMailCheck", kMailCheckTexts};

constexpr TFormText kReviewTexts[] = {
    {"TfmAIReview.Caption", "Review this message"},
    {"TfmAIReview.lblIntro.Caption",
     "Suggestions on the words of this message. Double-click one to select its words in the message."},
    {"TfmAIReview.Column_lvSuggestions_0", "About"},
    {"TfmAIReview.Column_lvSuggestions_1", "Suggestion"},
    {"TfmAIReview.btFind.Caption", "Find in message"},
    {"TfmAIReview.btClose.Caption", "Close"},
    {"TfmAIReview.SNoSuggestions", "The AI has no suggestions for this message."},
    {"TfmAIReview.SAbout", "About: \"%1\""},
};
constexpr TFormTextTable kReviewTable{"TfmAIReview", kReviewTexts};

// lblStatus.Caption is the waiting text. Start sets it again for a retry, and ShowIdeas replaces
// it with a result or an error message.
constexpr TFormText kSubjectsTexts[] = {
    {"TfmAISubjects.Caption", "Suggest a subject"},
    {"TfmAISubjects.lblStatus.Caption", "The AI is reading the message and writing suggestions..."},
    {"TfmAISubjects.lblComment.Caption", "About the current subject"},
    {"TfmAISubjects.lblSubjects.Caption", "Subjects"},
    {"TfmAISubjects.lblPreviews.Caption", "Preview text"},
    {"TfmAISubjects.lblPick.Caption",
     "Click a subject, a preview line or both, then Use. You can still change the words afterwards."},
    {"TfmAISubjects.btRetry.Caption", "Try again"},
    {"TfmAISubjects.btUse.Caption", "Use"},
    {"TfmAISubjects.btCancel.Caption", "Cancel"},
    {"TfmAISubjects.SNoComment", "There is no subject yet to comment on."},
    {"TfmAISubjects.SPickReplayed", "Pick a subject, a preview line or both (not charged again)."},
    {"TfmAISubjects.SPick", "Pick a subject, a preview line or both (%1 used)."},
    {"TfmAISubjects.SNoTemplate", "Choose the campaign's email template first: the AI writes the subject from it."},
};
constexpr TFormTextTable kSubjectsTable{"TfmAISubjects", kSubjectsTexts};

// Remembered while the program runs.
QString GLastBrief[2];
// One tone serves both kinds of generation, while the brief is kept per kind: a brief for a whole
// template rarely fits a rewrite of its wording.
QString GLastTone;

// Picks the slot in GLastBrief: agContent gives 1 and any other kind gives 0, so the index stays
// inside the two-element array.
int KindIndex(TAIGenerationKind kind) { return kind == TAIGenerationKind::agContent ? 1 : 0; }

// The object name is the link to the text table: a label such as lblTone gets no text in code and
// depends on its name matching the key.
QLabel *WrappedLabel(const char *name, QWidget *parent) {
    auto *l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setWordWrap(true);
    return l;
}

QPushButton *Button(const char *name, QWidget *parent) {
    auto *b = new QPushButton(parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

} // namespace

// The tables live in the unnamed namespace; these accessors give other code a reference to them.
// They are constants with static storage, so the reference stays valid while the program runs.
const TFormTextTable &AIPromptTexts() { return kPromptTable; }
const TFormTextTable &AIInstructionTexts() { return kInstructionTable; }
const TFormTextTable &MailCheckTexts() { return kMailCheckTable; }
const TFormTextTable &AIReviewTexts() { return kReviewTable; }
const TFormTextTable &AISubjectsTexts() { return kSubjectsTable; }

// ---- TfmAIPrompt

TfmAIPrompt::TfmAIPrompt(QWidget *parent, const TAIRequest &request, const QString &offeredNames)
    : QDialog(parent), FRequest(request), FOffered(offeredNames) {
    setObjectName(QStringLiteral("TfmAIPrompt"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto *v = new QVBoxLayout(this);
    lblIntro = WrappedLabel("lblIntro", this);
    lblBrief = WrappedLabel("lblBrief", this);
    mmBrief = new QPlainTextEdit(this);
    mmBrief->setObjectName(QStringLiteral("mmBrief"));
    // Tab leaves the memo instead of being typed into it, so the dialog can be walked through with
    // the keyboard.
    mmBrief->setTabChangesFocus(true);
    lblBrief->setBuddy(mmBrief);
    auto *lblTone = WrappedLabel("lblTone", this);
    cbTone = new QComboBox(this);
    cbTone->setObjectName(QStringLiteral("cbTone"));
    cbTone->setEditable(true);
    lblTone->setBuddy(cbTone);
    auto *lblTags = WrappedLabel("lblTags", this);
    edTags = new QLineEdit(this);
    edTags->setObjectName(QStringLiteral("edTags"));
    lblTags->setBuddy(edTags);
    lblTagsHint = WrappedLabel("lblTagsHint", this);
    lblCredits = WrappedLabel("lblCredits", this);
    QDialogButtonBox *buttons = DialogButtons(this);
    // The list's type is spelled out because the pointers have different widget types, from which
    // no common type could be deduced. Its order is the order on screen.
    for (QWidget *w : std::initializer_list<QWidget *>{lblIntro, lblBrief, mmBrief, lblTone, cbTone, lblTags, edTags,
                                                      lblTagsHint, lblCredits})
        v->addWidget(w);
    v->addWidget(buttons);
    RememberDialogSize(this, QStringLiteral("AIPrompt"), QSize(520, 440));
    // Must come before Fill, which replaces the general caption, and before the tone is chosen,
    // because the tone list is filled from the table here.
    ApplyFormTexts(this, kPromptTable);
    Fill();
    mmBrief->setPlainText(GLastBrief[KindIndex(FRequest.Kind)]);
    // The combo box is editable, so a remembered tone the user typed is shown even if it is not in
    // the list. With nothing remembered the first tone of the list is taken, "Professional" in the
    // English texts.
    if (!GLastTone.isEmpty()) cbTone->setCurrentText(GLastTone);
    else cbTone->setCurrentIndex(0);
    edTags->setText(FOffered);
    mmBrief->setFocus();
}

// Sets the texts that depend on the request: a full template, wording with no template open, or
// new wording inside the open template. The last two share a caption and differ in intro and
// question. Called again after a language change, so it must not touch what the user has typed.
void TfmAIPrompt::Fill() {
    const auto T = [](const char *key) { return kPromptTable.Text(key); };
    if (FRequest.Kind == TAIGenerationKind::agTemplate) {
        setWindowTitle(T("TfmAIPrompt.STemplateCaption"));
        lblIntro->setText(T("TfmAIPrompt.STemplateIntro"));
        lblBrief->setText(T("TfmAIPrompt.STemplateBrief"));
    } else if (IsWordingOnly(FRequest)) {
        setWindowTitle(T("TfmAIPrompt.SContentCaption"));
        lblIntro->setText(T("TfmAIPrompt.SWordingIntro"));
        lblBrief->setText(T("TfmAIPrompt.SWordingBrief"));
    } else {
        setWindowTitle(T("TfmAIPrompt.SContentCaption"));
        lblIntro->setText(T("TfmAIPrompt.SContentIntro"));
        lblBrief->setText(T("TfmAIPrompt.SContentBrief"));
    }
    lblTagsHint->setText(FOffered.isEmpty() ? T("TfmAIPrompt.SNoTagsHint") : T("TfmAIPrompt.STagsHint"));
    const TAiCredits credits = AiCreditsGet();
    const QString cost = CreditsText(GenerationCost(FRequest.Kind));
    // The balance may be unknown; then only the cost is shown rather than a made-up remainder.
    lblCredits->setText(credits.Known ? T("TfmAIPrompt.SCredits").arg(cost, CreditsText(credits.Available))
                                      : T("TfmAIPrompt.SCost").arg(cost));
}

// A brief of nothing but white space counts as empty. Returning without calling the base class
// keeps the dialog open, with the focus where the text is missing.
void TfmAIPrompt::accept() {
    if (mmBrief->toPlainText().trimmed().isEmpty()) {
        Prompter().Info(this, kPromptTable.Text("TfmAIPrompt.SNoBrief"));
        mmBrief->setFocus();
        return;
    }
    QDialog::accept();
}

// Fills only the brief, tone and tags of the request, trimmed, and leaves its other fields alone.
// Though const, it also updates the remembered brief and tone; AskAIPrompt calls it after
// acceptance only, so a cancelled brief is not remembered.
void TfmAIPrompt::Read(TAIRequest &request) const {
    request.Brief = mmBrief->toPlainText().trimmed();
    request.Tone = cbTone->currentText().trimmed();
    request.MergeTags = edTags->text().trimmed();
    GLastBrief[KindIndex(request.Kind)] = request.Brief;
    GLastTone = request.Tone;
}

// Clears both brief slots and the tone, so that one test's input does not show up in the next
// test's dialog.
void TfmAIPrompt::ForgetForTests() {
    GLastBrief[0].clear();
    GLastBrief[1].clear();
    GLastTone.clear();
}

void TfmAIPrompt::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        // Applying the table writes the tone list anew, which could replace the choice or a typed
        // tone. The text is saved first and put back as it was, even if it is a word of the
        // previous language.
        const QString tone = cbTone->currentText();
        ApplyFormTexts(this, kPromptTable);
        cbTone->setCurrentText(tone);
        Fill();
    }
    QDialog::changeEvent(event);
}

// Returns false on cancel and leaves the request untouched. On true the brief is not empty,
// because accept() refuses an empty one.
bool AskAIPrompt(QWidget *parent, TAIRequest &request, const QString &offeredNames) {
    TfmAIPrompt dialog(parent, request, offeredNames);
    if (dialog.exec() != QDialog::Accepted) return false;
    dialog.Read(request);
    return true;
}

// ---- TfmAIInstruction

TfmAIInstruction::TfmAIInstruction(QWidget *parent, const QString &caption, const QString &prompt, bool required,
                                   const QString &instruction)
    : QDialog(parent), FRequired(required), FCaption(caption), FPrompt(prompt) {
    setObjectName(QStringLiteral("TfmAIInstruction"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto *v = new QVBoxLayout(this);
    lblPrompt = WrappedLabel("lblPrompt", this);
    mmInstruction = new QPlainTextEdit(this);
    mmInstruction->setObjectName(QStringLiteral("mmInstruction"));
    mmInstruction->setTabChangesFocus(true);
    lblPrompt->setBuddy(mmInstruction);
    auto *lblCost = WrappedLabel("lblCost", this);
    QDialogButtonBox *buttons = DialogButtons(this);
    // Needed before the textChanged connection and the first setPlainText below, since
    // mmInstructionChange uses btOK at once.
    btOK = DialogOkButton(buttons);
    v->addWidget(lblPrompt);
    v->addWidget(mmInstruction);
    v->addWidget(lblCost);
    v->addWidget(buttons);
    connect(mmInstruction, &QPlainTextEdit::textChanged, this, guard(this, [this] { mmInstructionChange(); }));
    RememberDialogSize(this, QStringLiteral("AIInstruction"), QSize(460, 260));
    ApplyFormTexts(this, kInstructionTable);
    // The caller's caption and prompt go on after ApplyFormTexts, which has just set the general
    // ones.
    setWindowTitle(FCaption);
    lblPrompt->setText(FPrompt);
    mmInstruction->setPlainText(instruction);
    // Sets the OK button's first state even when setting the text signalled no change, as may
    // happen with an empty instruction.
    mmInstructionChange();
}

void TfmAIInstruction::mmInstructionChange() {
    // The memo takes no more than the service does.
    const QString text = mmInstruction->toPlainText();
    if (text.size() > kAiInstructionMax) {
        // Without the blocker, setting the shortened text would signal textChanged and enter this
        // method again from within itself. The cursor is then moved to the end because
        // setPlainText puts it at the start.
        const QSignalBlocker block(mmInstruction);
        mmInstruction->setPlainText(CutOnCodePoint(text, kAiInstructionMax));
        mmInstruction->moveCursor(QTextCursor::End);
    }
    // Reads the memo again instead of using `text`, which may be the uncut version. With FRequired
    // a blank instruction keeps OK disabled; without it OK is enabled whatever the memo holds.
    btOK->setEnabled(!FRequired || !mmInstruction->toPlainText().trimmed().isEmpty());
}

QString TfmAIInstruction::Instruction() const { return mmInstruction->toPlainText().trimmed(); }

void TfmAIInstruction::changeEvent(QEvent *event) {
    // FCaption and FPrompt were given by the caller as finished text, so they keep their language;
    // they are set again only because ApplyFormTexts overwrote them. The user's instruction is not
    // touched.
    if (event->type() == QEvent::LanguageChange) {
        ApplyFormTexts(this, kInstructionTable);
        setWindowTitle(FCaption);
        lblPrompt->setText(FPrompt);
    }
    QDialog::changeEvent(event);
}

// `instruction` goes in as the starting text and comes out trimmed, but only on acceptance. If
// `required` is false, true can come back with an empty instruction, so a caller must not take
// true to mean that there is text.
bool AskAIInstruction(QWidget *parent, const QString &caption, const QString &prompt, bool required,
                      QString &instruction) {
    TfmAIInstruction dialog(parent, caption, prompt, required, instruction);
    if (dialog.exec() != QDialog::Accepted) return false;
    instruction = dialog.Instruction();
    return true;
}

// ---- TfmMailCheck

TfmMailCheck::TfmMailCheck(QWidget *parent, const QString &intro, const std::vector<TMailFinding> &findings,
                           int cost)
    : QDialog(parent), FIntro(intro), FFindings(findings), FCost(cost) {
    setObjectName(QStringLiteral("TfmMailCheck"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setSizeGripEnabled(true);
    setMinimumSize(480, 340);
    auto *v = new QVBoxLayout(this);
    lblIntro = WrappedLabel("lblIntro", this);
    mmoFindings = new QPlainTextEdit(this);
    mmoFindings->setObjectName(QStringLiteral("mmoFindings"));
    mmoFindings->setReadOnly(true);
    auto *lblHonest = WrappedLabel("lblHonest", this);
    auto *buttons = new QDialogButtonBox(this);
    btFix = Button("btFix", this);
    auto *btClose = Button("btClose", this);
    buttons->addButton(btFix, QDialogButtonBox::YesRole);
    buttons->addButton(btClose, QDialogButtonBox::RejectRole);
    v->addWidget(lblIntro);
    v->addWidget(mmoFindings, 1);
    v->addWidget(lblHonest);
    v->addWidget(buttons);
    // The button box's accepted signal is not connected, so the button ends the dialog itself.
    // Accepted here means "fix it", not just "closed".
    connect(btFix, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
    connect(btClose, &QPushButton::clicked, this, &QDialog::reject);
    RememberDialogSize(this, QStringLiteral("MailCheckSize"), QSize(600, 420), TSizeKeys::skOneValue);
    Fill();
    // The dialog is not on screen yet, so isVisible() would be false for either button.
    // isVisibleTo(this) asks whether the button will show once the dialog does. Fill must have run
    // before, as it decides that.
    if (btFix->isVisibleTo(this)) {
        btFix->setDefault(true);
        btFix->setFocus();
    } else {
        btClose->setDefault(true);
        btClose->setFocus();
    }
}

// Used for the first display and after a language change. The table's intro and button caption are
// put on first and then replaced with the caller's intro and the actual cost.
void TfmMailCheck::Fill() {
    ApplyFormTexts(this, kMailCheckTable);
    lblIntro->setText(FIntro);
    mmoFindings->setPlainText(MailFindingsText(FFindings));
    // A negative cost means that no fix is offered. With a cost of 0 or 1 the button shows if at
    // least one finding is repairable; with -1 it stays hidden whatever was found, and max() keeps
    // the negative number out of its caption.
    btFix->setVisible(FCost >= 0 && !RepairableFindings(FFindings).empty());
    btFix->setText(FixButtonCaption(std::max(FCost, 0)));
}

QString TfmMailCheck::FindingsText() const { return mmoFindings->toPlainText(); }

void TfmMailCheck::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) Fill();
    QDialog::changeEvent(event);
}

// True means that the user chose the fix. The dialog repairs nothing itself: that is left to the
// caller.
bool ShowMailCheck(QWidget *parent, const QString &intro, const std::vector<TMailFinding> &findings, int cost) {
    TfmMailCheck dialog(parent, intro, findings, cost);
    return dialog.exec() == QDialog::Accepted;
}

// ---- TfmAIReview

TfmAIReview::TfmAIReview(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TfmAIReview"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    // The user can go on working in the message while the suggestions stay open, which is what
    // makes finding a quote in it useful.
    setModal(false);
    setSizeGripEnabled(true);
    setMinimumSize(420, 320);
    auto *v = new QVBoxLayout(this);
    auto *lblIntro = WrappedLabel("lblIntro", this);
    lvSuggestions = new QTreeWidget(this);
    lvSuggestions->setObjectName(QStringLiteral("lvSuggestions"));
    lvSuggestions->setColumnCount(2);
    lvSuggestions->setRootIsDecorated(false);
    lvSuggestions->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvSuggestions->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvSuggestions->setColumnWidth(0, 150);
    lvSuggestions->header()->setStretchLastSection(true);
    mmAdvice = new QPlainTextEdit(this);
    mmAdvice->setObjectName(QStringLiteral("mmAdvice"));
    mmAdvice->setReadOnly(true);
    auto *buttons = new QDialogButtonBox(this);
    btFind = Button("btFind", this);
    auto *btClose = Button("btClose", this);
    buttons->addButton(btFind, QDialogButtonBox::ActionRole);
    buttons->addButton(btClose, QDialogButtonBox::RejectRole);
    btFind->setDefault(true);
    v->addWidget(lblIntro);
    v->addWidget(lvSuggestions, 2);
    v->addWidget(mmAdvice, 1);
    v->addWidget(buttons);
    connect(lvSuggestions, &QTreeWidget::currentItemChanged, this, guard(this, [this] { lvSuggestionsSelectItem(); }));
    connect(lvSuggestions, &QTreeWidget::itemDoubleClicked, this, guard(this, [this] { btFindClick(); }));
    connect(btFind, &QPushButton::clicked, this, guard(this, [this] { btFindClick(); }));
    // Closing only hides the window, so the same object can be filled and shown again by
    // ShowSuggestions.
    connect(btClose, &QPushButton::clicked, this, &QDialog::hide);
    RememberDialogSize(this, QStringLiteral("AIReviewSize"), QSize(540, 420), TSizeKeys::skOneValue);
    Fill();
}

void TfmAIReview::Fill() {
    ApplyFormTexts(this, kReviewTable);
    lvSuggestions->setHeaderLabels({kReviewTable.Text("TfmAIReview.Column_lvSuggestions_0"),
                                    kReviewTable.Text("TfmAIReview.Column_lvSuggestions_1")});
    // Row i belongs to FSuggestions[i]; the selection and find handlers depend on the same match,
    // so the rows must not be sorted or moved. In the constructor both are empty and the loop does
    // nothing.
    for (int i = 0; i < lvSuggestions->topLevelItemCount() && i < int(FSuggestions.size()); ++i)
        lvSuggestions->topLevelItem(i)->setText(0, SuggestionKindText(FSuggestions[size_t(i)].Kind));
    // Builds the advice text again, because its "About" line or the "no suggestions" text comes
    // from the table too.
    lvSuggestionsSelectItem();
}

// Replaces whatever was shown before. `onFind` is kept until the next call and runs on a later
// click, so what it captures must live as long as the window can call it.
void TfmAIReview::ShowSuggestions(const std::vector<TAISuggestion> &suggestions,
                                  std::function<void(const QString &)> onFind) {
    FSuggestions = suggestions;
    FOnFind = std::move(onFind);
    {
        // Stops the tree's signals while old rows go and new ones come: FSuggestions is already
        // the new list, so a handler running now could pair an old row with a new suggestion. The
        // inner scope ends the block before the first row is selected.
        const QSignalBlocker block(lvSuggestions);
        lvSuggestions->clear();
        for (const TAISuggestion &s : FSuggestions) {
            // A cell too narrow for its text ends with "…": the whole text
            // is its tool tip.
            auto *item = new QTreeWidgetItem({SuggestionKindText(s.Kind), s.Advice});
            item->setToolTip(0, item->text(0));
            item->setToolTip(1, item->text(1));
            lvSuggestions->addTopLevelItem(item);
        }
    }
    // The kind column as wide as its longest kind, within reason.
    lvSuggestions->resizeColumnToContents(0);
    // A content width of 90 becomes 120 and one of 300 becomes 240, while 180 stays as it is. The
    // advice column gets the rest.
    lvSuggestions->setColumnWidth(0, std::clamp(lvSuggestions->columnWidth(0), 120, 240));
    if (!FSuggestions.empty()) lvSuggestions->setCurrentItem(lvSuggestions->topLevelItem(0));
    // Called directly as well, because an empty list has no row to select and would otherwise keep
    // the advice of the previous review.
    lvSuggestionsSelectItem();
    btFind->setEnabled(!FSuggestions.empty());
    // The window may already be open behind others, where show() alone would change nothing.
    show();
    raise();
    activateWindow();
}

void TfmAIReview::lvSuggestionsSelectItem() {
    if (FSuggestions.empty()) {
        mmAdvice->setPlainText(kReviewTable.Text("TfmAIReview.SNoSuggestions"));
        return;
    }
    const int i = lvSuggestions->indexOfTopLevelItem(lvSuggestions->currentItem());
    // With no current row the index is -1; the advice then stays as it was.
    if (i < 0 || i >= int(FSuggestions.size())) return;
    const TAISuggestion &s = FSuggestions[size_t(i)];
    QString text = s.Advice;
    // The quote follows after a blank line: advice "Shorten this" with the quote "Dear all" gives
    // "Shorten this", an empty line and About: "Dear all". Without a quote the advice stands
    // alone.
    if (!s.Quote.isEmpty()) text += QLatin1String("\n\n") + kReviewTable.Text("TfmAIReview.SAbout").arg(s.Quote);
    mmAdvice->setPlainText(text);
}

QString TfmAIReview::AdviceText() const { return mmAdvice->toPlainText(); }

// Reached from the button and from a double-click. It does nothing without a current row or a
// callback; a suggestion that has no quote passes an empty string on.
void TfmAIReview::btFindClick() {
    const int i = lvSuggestions->indexOfTopLevelItem(lvSuggestions->currentItem());
    if (i < 0 || i >= int(FSuggestions.size()) || !FOnFind) return;
    FOnFind(FSuggestions[size_t(i)].Quote);
}

void TfmAIReview::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) Fill();
    QDialog::changeEvent(event);
}

// ---- TfmAISubjects

TfmAISubjects::TfmAISubjects(QWidget *parent, std::shared_ptr<TSubjectsJob> job)
    : QDialog(parent), FJob(std::move(job)) {
    setObjectName(QStringLiteral("TfmAISubjects"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto *v = new QVBoxLayout(this);
    lblStatus = WrappedLabel("lblStatus", this);
    auto *lblComment = WrappedLabel("lblComment", this);
    mmComment = new QPlainTextEdit(this);
    mmComment->setObjectName(QStringLiteral("mmComment"));
    mmComment->setReadOnly(true);
    mmComment->setMaximumHeight(80);
    lblComment->setBuddy(mmComment);
    auto *lblSubjects = WrappedLabel("lblSubjects", this);
    lbSubjects = new QListWidget(this);
    lbSubjects->setObjectName(QStringLiteral("lbSubjects"));
    lblSubjects->setBuddy(lbSubjects);
    auto *lblPreviews = WrappedLabel("lblPreviews", this);
    lbPreviews = new QListWidget(this);
    lbPreviews->setObjectName(QStringLiteral("lbPreviews"));
    lblPreviews->setBuddy(lbPreviews);
    auto *lblPick = WrappedLabel("lblPick", this);
    auto *buttons = new QDialogButtonBox(this);
    btRetry = Button("btRetry", this);
    btUse = Button("btUse", this);
    auto *btCancel = Button("btCancel", this);
    buttons->addButton(btRetry, QDialogButtonBox::ActionRole);
    buttons->addButton(btUse, QDialogButtonBox::AcceptRole);
    buttons->addButton(btCancel, QDialogButtonBox::RejectRole);
    btUse->setDefault(true);
    // Nothing can be used until ideas have arrived and one is selected; ListClick enables the
    // button then.
    btUse->setEnabled(false);
    btRetry->setVisible(false);
    for (QWidget *w : std::initializer_list<QWidget *>{lblStatus, lblComment, mmComment, lblSubjects, lbSubjects,
                                                      lblPreviews, lbPreviews, lblPick})
        v->addWidget(w);
    v->addWidget(buttons);
    connect(btUse, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btRetry, &QPushButton::clicked, this, guard(this, [this] { Start(); }));
    // Both lists share the handlers, because a pick in either one is enough for Use.
    for (QListWidget *l : {lbSubjects, lbPreviews}) {
        connect(l, &QListWidget::itemSelectionChanged, this, guard(this, [this] { ListClick(); }));
        connect(l, &QListWidget::itemDoubleClicked, this, guard(this, [this] { lbDblClick(); }));
    }
    RememberDialogSize(this, QStringLiteral("AISubjects"), QSize(560, 520));
    ApplyFormTexts(this, kSubjectsTable);
}

TfmAISubjects::~TfmAISubjects() {
    // Covers a dialog destroyed without passing through done(). The override cursor is a stack for
    // the whole application, so FCursorSet makes sure that this dialog takes off exactly the one
    // it put on.
    if (FJob) FJob->Closed = true;
    if (FCursorSet) QApplication::restoreOverrideCursor();
}

void TfmAISubjects::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // A window can get more than one show event; the flag keeps a later one from sending the
    // request again. The request waits for the first showing, so building the dialog costs
    // nothing.
    if (!FStarted) {
        FStarted = true;
        guarded(this, [this] { Start(); });
    }
}

// Sends the request, at first showing and again from "Try again". A retry uses the same job and
// therefore the same key, which lets the service answer a repeated request without charging twice;
// ShowIdeas reports that case as replayed. The job must not be null, as the worker reads it
// untested.
void TfmAISubjects::Start() {
    btRetry->setVisible(false);
    btUse->setEnabled(false);
    lblStatus->setText(kSubjectsTable.Text("TfmAISubjects.lblStatus.Caption"));
    if (!FCursorSet) {
        QApplication::setOverrideCursor(Qt::BusyCursor);
        FCursorSet = true;
    }
    // The worker gets a guarded pointer and a share of the job, never a plain `this`: the dialog
    // can be gone before the answer comes, and the job must outlive it. The worker itself reads
    // only the job.
    QPointer<TfmAISubjects> self(this);
    std::shared_ptr<TSubjectsJob> job = FJob;
    QThreadPool::globalInstance()->start([self, job] {
        const TAiResult result = RunAiTask([&] { return RunAITool(job->Request, job->Key); });
        // The answer is posted to the application object, not the dialog, which may no longer
        // exist. Being queued, it runs in the application object's thread, so only there are
        // `self` and its widgets used. Testing both is needed: after done() the dialog object
        // still lives while Closed is already set.
        QObject *target = QCoreApplication::instance();
        QMetaObject::invokeMethod(
            target,
            [self, job, result] {
                // A dialog that closed meanwhile drops what comes late.
                if (!self || job->Closed) return;
                guarded(self, [&] { self->ShowIdeas(result); });
                // Tested again, in case the dialog went away during the guarded call.
                if (self) Q_EMIT self->ResultHandled();
            },
            Qt::QueuedConnection);
    });
}

// Ends the waiting state either way. Ideas are shown only if the call succeeded and its body could
// be parsed; otherwise the result's message takes the place of the status.
void TfmAISubjects::ShowIdeas(const TAiResult &result) {
    if (FCursorSet) {
        QApplication::restoreOverrideCursor();
        FCursorSet = false;
    }
    TAISubjectIdeas ideas;
    if (result.OK && ParseSubjectIdeas(result.Body, ideas)) {
        lbSubjects->clear();
        lbSubjects->addItems(ideas.Subjects);
        lbPreviews->clear();
        lbPreviews->addItems(ideas.Previews);
        mmComment->setPlainText(ideas.Comment.isEmpty() ? kSubjectsTable.Text("TfmAISubjects.SNoComment")
                                                        : ideas.Comment);
        lblStatus->setText(result.Replayed ? kSubjectsTable.Text("TfmAISubjects.SPickReplayed")
                                           : kSubjectsTable.Text("TfmAISubjects.SPick").arg(CreditsText(result.Charged)));
        // The new lists have no selection yet, so this keeps Use disabled until the user picks.
        ListClick();
        return;
    }
    lblStatus->setText(result.Message);
    // Start has hidden the retry button, and it stays hidden when credits have run out, since the
    // same request would fail again. For other errors it appears only if the error is worth a
    // retry.
    if (result.ErrorCode != QLatin1String("INSUFFICIENT_CREDITS")) btRetry->setVisible(IsRetryableAiError(result));
    ListClick();
}

void TfmAISubjects::ListClick() {
    btUse->setEnabled(!lbSubjects->selectedItems().isEmpty() || !lbPreviews->selectedItems().isEmpty());
}

void TfmAISubjects::lbDblClick() {
    // Brings the button up to date first, then uses it as the test, so a double-click cannot
    // accept a dialog in which nothing is selected.
    ListClick();
    if (btUse->isEnabled()) accept();
}

// An empty string means that no subject was picked, which is allowed when a preview line was.
// SuggestSubjects reads this after the dialog has closed but before it is destroyed.
QString TfmAISubjects::PickedSubject() const {
    const auto items = lbSubjects->selectedItems();
    return items.isEmpty() ? QString() : items.first()->text();
}

QString TfmAISubjects::PickedPreview() const {
    const auto items = lbPreviews->selectedItems();
    return items.isEmpty() ? QString() : items.first()->text();
}

QString TfmAISubjects::StatusText() const { return lblStatus->text(); }
QString TfmAISubjects::CommentText() const { return mmComment->toPlainText(); }

// Accepting, rejecting and the close box all end here. The busy cursor is taken off before the
// base class closes the dialog, so it does not stay on over the caller's window.
void TfmAISubjects::done(int r) {
    // A result that arrives after this is dropped.
    if (FJob) FJob->Closed = true;
    if (FCursorSet) {
        QApplication::restoreOverrideCursor();
        FCursorSet = false;
    }
    QDialog::done(r);
}

void TfmAISubjects::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        // The table would put the waiting text back over a result or an error, so the current
        // status is kept, in the language it was written in.
        const QString status = lblStatus->text();
        ApplyFormTexts(this, kSubjectsTable);
        lblStatus->setText(status);
    }
    QDialog::changeEvent(event);
}

bool SuggestSubjects(QWidget *parent, const QString &path, const QString &subject, const QString &preview,
                     QString &pickedSubject, QString &pickedPreview) {
    // Cleared first, so that each false return leaves both results empty.
    pickedSubject.clear();
    pickedPreview.clear();
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        Prompter().Info(parent, kSubjectsTable.Text("TfmAISubjects.SNoTemplate"));
        return false;
    }
    const QString text = PlainTextForAI(LoadTemplateFile(path));
    auto job = std::make_shared<TSubjectsJob>();
    // The request is turned into text once, before the dialog opens, so each retry sends the same
    // body under the same key.
    job->Request = SubjectsRequest(text, subject, preview, QString(), UiLanguageCode(), AllListColumnNames()).dump();
    job->Key = NewIdempotencyKey();
    TfmAISubjects dialog(parent, job);
    if (dialog.exec() != QDialog::Accepted) return false;
    pickedSubject = dialog.PickedSubject();
    pickedPreview = dialog.PickedPreview();
    // One of the two may still be empty on true; a caller should replace only the field for which
    // a text came back.
    return !pickedSubject.isEmpty() || !pickedPreview.isEmpty();
}

} // namespace qvnt
