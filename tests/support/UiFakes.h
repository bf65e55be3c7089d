#pragma once
// Recording fakes of the window seams (header only: tests that link the
// window libraries include it).
//
//     qvnt::test::TFakePrompter prompter;     // installed for its lifetime
//     prompter.Answers.push_back(QMessageBox::Yes);
//     ... drive the handler ...
//     EXPECT_EQ(prompter.Calls.size(), 1);
//     EXPECT_TRUE(prompter.Calls[0].Text.contains("delete"));
#include "ui/Desktop.h"
#include "ui/Prompter.h"
#include "ui/ShellPage.h"
#include "store/Settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QUrl>
#include <deque>
#include <variant>

namespace qvnt::test {

// Runs the event loop for ms, and at least a few rounds whatever the clock says: on a loaded machine
// one round can outlast the whole wait, and some effects (a language change reaching the widths)
// arrive only a few queued steps later.
inline void PumpEvents(int ms) {
    QElapsedTimer t;
    t.start();
    for (int rounds = 0; t.elapsed() < ms || rounds < 5; ++rounds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

struct TPromptCall {
    QString Type; // "message", "ask", "task", "open", "opens", "save", "folder"
    TMsgKind Kind = TMsgKind::mkInformation;
    QString Text;  // message text, task instruction + "\n" + content, dialog caption
    QString Title;
    QStringList Buttons; // task buttons
};

// Answers are taken in order; with none left, a question gets its default
// button and a file dialog is cancelled.
class TFakePrompter final : public IPrompter {
public:
    using TAnswer = std::variant<QMessageBox::StandardButton, int, QString, QStringList>;
    TFakePrompter() { SetPrompter(this); }
    ~TFakePrompter() override { SetPrompter(nullptr); }
    TFakePrompter(const TFakePrompter &) = delete;
    TFakePrompter &operator=(const TFakePrompter &) = delete;

    QList<TPromptCall> Calls;
    std::deque<TAnswer> Answers;
    bool Verified = false; // the task dialog's check box answer

    void Message(QWidget *, TMsgKind kind, const QString &text, const QString &title) override {
        Calls.append({QStringLiteral("message"), kind, text, title, {}});
    }
    QMessageBox::StandardButton Ask(QWidget *, TMsgKind kind, const QString &text, QMessageBox::StandardButtons,
                                    QMessageBox::StandardButton defaultButton, const QString &title) override {
        Calls.append({QStringLiteral("ask"), kind, text, title, {}});
        return Take<QMessageBox::StandardButton>(defaultButton);
    }
    TTaskResult Task(QWidget *, const TTaskDialog &task) override {
        Calls.append({QStringLiteral("task"), task.Kind, task.Instruction + QLatin1Char('\n') + task.Content, task.Title,
                      task.Buttons});
        return {Take<int>(task.DefaultButton), Verified};
    }
    QString OpenFileName(QWidget *, const QString &caption, const QString &, const QString &) override {
        Calls.append({QStringLiteral("open"), TMsgKind::mkQuestion, caption, {}, {}});
        return Take<QString>(QString());
    }
    QStringList OpenFileNames(QWidget *, const QString &caption, const QString &, const QString &) override {
        Calls.append({QStringLiteral("opens"), TMsgKind::mkQuestion, caption, {}, {}});
        return Take<QStringList>(QStringList());
    }
    QString SaveFileName(QWidget *, const QString &caption, const QString &, const QString &) override {
        Calls.append({QStringLiteral("save"), TMsgKind::mkQuestion, caption, {}, {}});
        return Take<QString>(QString());
    }
    QString ExistingFolder(QWidget *, const QString &caption, const QString &) override {
        Calls.append({QStringLiteral("folder"), TMsgKind::mkQuestion, caption, {}, {}});
        return Take<QString>(QString());
    }

    // The calls of one type.
    QList<TPromptCall> OfType(const QString &type) const {
        QList<TPromptCall> r;
        for (const auto &c : Calls)
            if (c.Type == type) r.append(c);
        return r;
    }

private:
    template <class T>
    T Take(T fallback) {
        if (Answers.empty()) return fallback;
        TAnswer a = Answers.front();
        Answers.pop_front();
        if (const T *v = std::get_if<T>(&a)) return *v;
        return fallback; // a scripted answer of the wrong kind: the test's mistake shows as a default
    }
};

class TFakeDesktop final : public IDesktop {
public:
    TFakeDesktop() { SetDesktop(this); }
    ~TFakeDesktop() override { SetDesktop(nullptr); }
    TFakeDesktop(const TFakeDesktop &) = delete;
    TFakeDesktop &operator=(const TFakeDesktop &) = delete;
    QList<QUrl> Urls;
    QStringList Folders;
    bool Result = true;
    bool OpenUrl(const QUrl &url) override {
        Urls.append(url);
        return Result;
    }
    bool OpenFolder(const QString &path) override {
        Folders.append(path);
        return Result;
    }
};

struct TLaunch {
    QString Program;
    QStringList Arguments;
    QString WorkingFolder;
};

class TFakeLauncher final : public IProcessLauncher {
public:
    TFakeLauncher() { SetLauncher(this); }
    ~TFakeLauncher() override { SetLauncher(nullptr); }
    TFakeLauncher(const TFakeLauncher &) = delete;
    TFakeLauncher &operator=(const TFakeLauncher &) = delete;
    QList<TLaunch> Launches;
    QString Error; // non-empty: every start fails with it
    bool StartDetached(const QString &program, const QStringList &arguments, const QString &workingFolder,
                       QString *error, qint64 *pid) override {
        Launches.append({program, arguments, workingFolder});
        if (!Error.isEmpty()) {
            if (error) *error = Error;
            return false;
        }
        if (pid) *pid = 424242;
        return true;
    }
};

// A window that only records its status lines: for driving one page or
// section without the main window.
class TTestShell final : public IShell {
public:
    QWidget *ShellWindow() override { return nullptr; }
    void ShowStatus(const QString &text) override { Status << text; }
    void ShowStatusSticky(const QString &text) override { Status << text; }
    void TakeStatus(const QString &text) override {
        if (!Status.isEmpty() && Status.last() == text) Status << QString();
    }
    void ShowPage(TPageId) override {}
    void ShowSettingsSection(int) override {}
    TShellPage *Page(TPageId) override { return nullptr; }
    TShellPage *SettingsSection(int) override { return nullptr; }
    bool StartingUp() const override { return false; }
    bool Closing() const override { return false; }
    TQVNTSettings &Settings() override { return FSettings; }
    QStringList Status;

private:
    TQVNTSettings FSettings;
};

} // namespace qvnt::test
