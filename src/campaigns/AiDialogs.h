#pragma once
// The dialogs of the AI writing service: the prompt for a generation, the
// instruction of an edit command, the mail-program findings, the review
// window and the subject suggestions of the campaign dialog.
#include "campaigns/ai/AiAssist.h"
#include "campaigns/ai/AiTools.h"
#include "ui/FormTexts.h"

#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace qvnt {

const TFormTextTable &AIPromptTexts();
const TFormTextTable &AIInstructionTexts();
const TFormTextTable &MailCheckTexts();
const TFormTextTable &AIReviewTexts();
const TFormTextTable &AISubjectsTexts();

// "Generate with AI": what the email should say, its tone and the merge
// names offered. Remembers the brief per kind and the tone while the
// program runs.
class TfmAIPrompt final : public QDialog {
    Q_OBJECT
public:
    TfmAIPrompt(QWidget *parent, const TAIRequest &request, const QString &offeredNames);
    // The dialog's texts for the request (caption, intro, brief label).
    void Fill();
    void accept() override;
    // On OK: the request takes the trimmed texts; remembered for next time.
    void Read(TAIRequest &request) const;
    static void ForgetForTests();

protected:
    void changeEvent(QEvent *event) override;

private:
    TAIRequest FRequest;
    QString FOffered;
    QLabel *lblIntro, *lblBrief, *lblTagsHint, *lblCredits;
    QPlainTextEdit *mmBrief;
    QComboBox *cbTone;
    QLineEdit *edTags;
};
bool AskAIPrompt(QWidget *parent, TAIRequest &request, const QString &offeredNames);

// "Write with AI": the instruction of an edit command (at most 1000 characters).
class TfmAIInstruction final : public QDialog {
    Q_OBJECT
public:
    TfmAIInstruction(QWidget *parent, const QString &caption, const QString &prompt, bool required,
                     const QString &instruction);
    QString Instruction() const;
    QPlainTextEdit *Memo() const { return mmInstruction; }
    QPushButton *OkButton() const { return btOK; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void mmInstructionChange();
    bool FRequired;
    QString FCaption, FPrompt;
    QLabel *lblPrompt;
    QPlainTextEdit *mmInstruction;
    QPushButton *btOK;
};
bool AskAIInstruction(QWidget *parent, const QString &caption, const QString &prompt, bool required,
                      QString &instruction);

// "Check for mail programs": the findings, and the AI fix when it can help.
class TfmMailCheck final : public QDialog {
    Q_OBJECT
public:
    TfmMailCheck(QWidget *parent, const QString &intro, const std::vector<TMailFinding> &findings, int cost);
    QPushButton *FixButton() const { return btFix; }
    QString FindingsText() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    void Fill();
    QString FIntro;
    std::vector<TMailFinding> FFindings;
    int FCost;
    QLabel *lblIntro;
    QPlainTextEdit *mmoFindings;
    QPushButton *btFix;
};
bool ShowMailCheck(QWidget *parent, const QString &intro, const std::vector<TMailFinding> &findings, int cost);

// "Review this message": made once, hidden when closed, filled again by
// every review. "Find in message" selects the quoted words in the editor.
class TfmAIReview final : public QDialog {
    Q_OBJECT
public:
    explicit TfmAIReview(QWidget *parent);
    void ShowSuggestions(const std::vector<TAISuggestion> &suggestions, std::function<void(const QString &)> onFind);
    QTreeWidget *List() const { return lvSuggestions; }
    QString AdviceText() const;
    QPushButton *FindButton() const { return btFind; }
    void btFindClick();

protected:
    void changeEvent(QEvent *event) override;

private:
    void Fill();
    void lvSuggestionsSelectItem();
    std::vector<TAISuggestion> FSuggestions;
    std::function<void(const QString &)> FOnFind;
    QTreeWidget *lvSuggestions;
    QPlainTextEdit *mmAdvice;
    QPushButton *btFind;
};

// One opening of the subject dialog: its request, kept for "Try again"
// with the same key, and whether the dialog has closed meanwhile.
struct TSubjectsJob {
    std::string Request;
    QString Key;
    bool Closed = false;
};

// "Suggest a subject": sends the request when shown, lists the ideas.
class TfmAISubjects final : public QDialog {
    Q_OBJECT
public:
    TfmAISubjects(QWidget *parent, std::shared_ptr<TSubjectsJob> job);
    ~TfmAISubjects() override;
    void Start();
    void ShowIdeas(const TAiResult &result);
    QString PickedSubject() const;
    QString PickedPreview() const;
    QListWidget *Subjects() const { return lbSubjects; }
    QListWidget *Previews() const { return lbPreviews; }
    QPushButton *UseButton() const { return btUse; }
    QPushButton *RetryButton() const { return btRetry; }
    QString StatusText() const;
    QString CommentText() const;
    void done(int r) override;

Q_SIGNALS:
    // A result was shown or dropped (tests wait for it).
    void ResultHandled();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void ListClick();
    void lbDblClick();
    std::shared_ptr<TSubjectsJob> FJob;
    bool FStarted = false;
    bool FCursorSet = false;
    QLabel *lblStatus;
    QPlainTextEdit *mmComment;
    QListWidget *lbSubjects, *lbPreviews;
    QPushButton *btRetry, *btUse;
};

// The campaign dialog's "Suggest...": true when the user chose "Use" with
// a subject or a preview line picked (the other may be empty). Throws
// EQvntError when the message file cannot be read.
bool SuggestSubjects(QWidget *parent, const QString &path, const QString &subject, const QString &preview,
                     QString &pickedSubject, QString &pickedPreview);

} // namespace qvnt
