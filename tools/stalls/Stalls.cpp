// qvnt_stalls: how long the window stops answering while a user works with
// a big list. Fills a throwaway data folder with a list of 200,000 people
// (and a smaller one, suppressions, a campaign sent to a quarter of them),
// opens the main window offscreen, runs the commands a user runs on such a
// list one after the other, and reports every turn of the event loop that
// took longer than 250 ms with the command that caused it. A developer tool
// (scripts/stalls, `make stalls`), never a test; never on real data.
#include "app/Main.h"
#include "campaigns/CampaignsPage.h"
#include "campaigns/HtmlEditorView.h"
#include "campaigns/MessagesPage.h"
#include "campaigns/ReportsPage.h"
#include "contacts/ListsPage.h"
#include "platform/SettingsStore.h"
#include "store/Campaigns.h"
#include "store/ContactLists.h"
#include "store/Datamod.h"
#include "store/DbTurn.h"
#include "store/ListHealth.h"
#include "store/Schema.h"
#include "store/SendJobs.h"
#include "store/SendLog.h"
#include "store/SendingAccounts.h"
#include "store/Settings.h"
#include "store/SuppressionStore.h"
#include "store/TimeUtil.h"
#include "ui/Prompter.h"
#include "ui/ShellPage.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QItemSelection>
#include <QLineEdit>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <chrono>
#include <cstdio>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

using namespace qvnt;

namespace {

// Names the step being timed. main sets it before each command and calls TWatch::Restart. From
// then on TWatch files every late turn under this name, the prompter and the dialog timer print it
// beside what they answer, and SampleStacks heads its stacks with it. A wrong moment for the
// change charges one command's time to another, which is why the command loop settles before it
// sets a new name.
QString gCommand = QStringLiteral("(start)");
// Set from TCommand::Yes before each command runs. Both TAutoPrompter::Ask and the dialog timer
// read it, so message boxes and real dialogs get the same answer.
bool gYes = false;      // the answer to questions
QString gSaveFile;      // what save dialogs answer
QString gOpenFile;      // what open dialogs answer

struct TStall {
    QString Command;
    qint64 Ms;
};
QList<TStall> gStalls;
// Holds the longest gap of every command, also those at or under 250 ms, for the line printed
// after each one. gStalls takes just the gaps above that, one entry per late turn.
QMap<QString, qint64> gWorst; // command -> longest turn

// With QVNT_STALL_STACKS set, a thread of its own prints the window
// thread's stack (through gdb) once for each turn that stands that many ms
// (any other value: 200): where
// the time goes, not only that it goes.
QElapsedTimer gClock; // started before either thread reads it
// The gClock reading of the last tick. The window thread writes it and the sampler reads it; the
// value also serves as the identity of a turn, since it stays the same for as long as the loop
// stands.
std::atomic<qint64> gBeat{0};
std::atomic<bool> gStop{false};
void SampleStacks() {
    // A value that is not a positive number reads as 0 or less, so setting the variable to a word
    // such as "yes" gives the 200 ms default.
    const int after = qEnvironmentVariableIntValue("QVNT_STALL_STACKS") > 0 ? qEnvironmentVariableIntValue("QVNT_STALL_STACKS") : 200;
    // No beat can equal -1, as elapsed times start at 0, so the first long turn is sampled too.
    qint64 sampled = -1;
    while (!gStop.load()) {
        QThread::msleep(20);
        const qint64 beat = gBeat.load();
        // With a beat of 5000 and a limit of 200, the first look after 5200 takes the stack and
        // remembers 5000. Later looks find the same beat and skip, until the next tick stores a
        // new one; that gives one stack per turn.
        if (beat == sampled || gClock.elapsed() - beat < after) continue;
        sampled = beat;
        // gdb halts the process while it is attached, so a sampled turn measures longer than it
        // would alone. The shell returns the status of grep, the last command in the pipe: no line
        // starting with '#' means a non-zero status and "(no stack)" below.
        const QByteArray cmd = QStringLiteral("gdb -p %1 -batch -ex 'thread apply 1 bt 30' 2>/dev/null | grep '^#' >&2")
                                   .arg(QCoreApplication::applicationPid())
                                   .toUtf8();
        std::fprintf(stderr, "---- stack in [%s]\n", gCommand.toUtf8().constData());
        if (std::system(cmd.constData()) != 0) std::fprintf(stderr, "(no stack)\n");
    }
}

// Every 10 ms a tick: a tick that comes late tells how long the loop stood.
class TWatch final : public QObject {
public:
    TWatch() {
        // Qt's default coarse timer may shift its ticks to save wake-ups; the gaps measured here
        // should come from the loop, not from the timer.
        FTimer.setTimerType(Qt::PreciseTimer);
        connect(&FTimer, &QTimer::timeout, this, [this] { Tick(); });
        FTimer.start(10);
    }
    // The gap runs from tick to tick, so it includes the timer's own 10 ms. If the last tick came
    // at 1000 and a handler blocks until 1400, the next tick sees a gap of about 400 and lists it.
    // The gap goes to the command named when the tick arrives, not the one named when the wait
    // began. Ticks also come in the nested loop of a modal dialog, so waiting in one is not a
    // stall.
    void Tick() {
        const qint64 now = gClock.elapsed();
        const qint64 gap = now - FLast;
        FLast = now;
        gBeat.store(now);
        gWorst[gCommand] = qMax(gWorst.value(gCommand), gap);
        if (gap > 250) gStalls.append({gCommand, gap});
    }
    // Starts a fresh gap, so that time spent before this call is not charged to the command just
    // named. Call it after setting gCommand and right before the work to be timed.
    void Restart() {
        FLast = gClock.elapsed();
        gBeat.store(FLast);
    }

private:
    qint64 FLast = 0;
    QTimer FTimer;
};
TWatch *gWatch = nullptr;

// Runs the event loop for at least ms milliseconds. The 5 ms limit is looked at between events, so
// one slow handler can carry the wait well past its end; that is the very delay TWatch picks up.
void Settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}
// Asks done before each pass, so a condition that already holds costs no wait. The last call after
// the loop catches one that came true in the final pass; false means that maxMs ran out first.
bool SettleUntil(const std::function<bool()> &done, int maxMs) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < maxMs) {
        if (done()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return done();
}

// Answers boxes and file dialogs at once instead of showing them, so a run needs no user and no
// box holds up the measured command. What was asked goes to stderr under the name of the command.
class TAutoPrompter final : public IPrompter {
public:
    void Message(QWidget *, TMsgKind, const QString &text, const QString &) override { Say(text); }
    QMessageBox::StandardButton Ask(QWidget *, TMsgKind, const QString &text, QMessageBox::StandardButtons,
                                    QMessageBox::StandardButton d, const QString &) override {
        Say(text);
        // Yes is returned without a look at the buttons offered. While gYes is off, the caller's
        // own default button decides.
        return gYes ? QMessageBox::Yes : d;
    }
    TTaskResult Task(QWidget *, const TTaskDialog &t) override {
        Say(t.Instruction);
        // Task dialogs get their default button whatever gYes says, so a command marked Yes can
        // still end here on its default.
        return {t.DefaultButton, false};
    }
    QString OpenFileName(QWidget *, const QString &, const QString &, const QString &) override { return gOpenFile; }
    QStringList OpenFileNames(QWidget *, const QString &, const QString &, const QString &) override { return {}; }
    QString SaveFileName(QWidget *, const QString &, const QString &, const QString &) override { return gSaveFile; }
    QString ExistingFolder(QWidget *, const QString &, const QString &) override { return {}; }

private:
    static void Say(const QString &text) {
        std::fprintf(stderr, "  [%s] box: %s\n", gCommand.toUtf8().constData(),
                     text.left(160).simplified().toUtf8().constData());
    }
};

// Dialogs a command opens are answered after a moment: accepted while
// gYes, else closed (a wait window of our own is left alone).
void AnswerDialogs() {
    // Static, so that it goes on ticking after this function returns. It also fires inside a
    // dialog's own exec loop, which is how a dialog gets answered while the command that opened it
    // is still waiting for it.
    static QTimer t;
    QObject::connect(&t, &QTimer::timeout, [] {
        auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!d || d->objectName() == QLatin1String("TfmWorkWait")) return;
        // A QPointer turns null when its dialog is deleted, so a later dialog that happens to get
        // the same address still counts as a new one.
        static QPointer<QDialog> seen;
        static QElapsedTimer since;
        // The first sight of a dialog just starts its clock. With a look every 50 ms the answer
        // comes at the first one 300 ms or more later. Another dialog opening on top becomes the
        // active one and starts the clock afresh.
        if (seen != d) {
            seen = d;
            since.start();
            return;
        }
        if (since.elapsed() < 300) return;
        std::fprintf(stderr, "  [%s] dialog %s %s\n", gCommand.toUtf8().constData(),
                     d->metaObject()->className(), gYes ? "accepted" : "closed");
        if (gYes) {
            // A choice left open (the list to copy to, with more than one
            // other list) takes its first entry, as a user would pick one.
            for (QComboBox *cb : d->findChildren<QComboBox *>())
                if (cb->currentIndex() < 0 && cb->count() > 0) cb->setCurrentIndex(0);
            d->accept();
        } else {
            d->reject();
        }
    });
    t.start(50);
}

const char *const kFirst[] = {"Anna", "Ben", "Chloé", "David", "Emma", "Felix", "Greta", "Hugo", "Ines", "Jonas"};
const char *const kLast[] = {"Müller", "Martin", "García", "Rossi", "Silva", "Smith", "Dubois", "Schmidt"};
const char *const kCities[] = {"Paris", "Berlin", "Madrid", "Rome", "Lisbon", "São Paulo", "Lyon"};

QString MakeBigList(const QString &name, int size, int seed) {
    const QStringList columns = {"email", "first_name", "last_name", "city", "company"};
    const QString id = CreateContactList(name, columns);
    SetListEmailColumn(id, QStringLiteral("email"));
    // Both lists follow the order of columns: column 0 pairs with :v0, column 4 with :v4. The Bind
    // calls below name the same five by hand, so a change to columns needs a matching change
    // there.
    QStringList names, params;
    for (int i = 0; i < columns.size(); ++i) {
        names << QuoteColumnName(columns[i]);
        params << QStringLiteral(":v%1").arg(i);
    }
    TDbTurn turn;
    // One transaction round all the rows spares a commit for each of them, which matters with
    // 200,000 inserts.
    TDbTransaction tx;
    auto ins = turn.Query(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                              .arg(ListTableName(id), names.join(", "), params.join(", ")));
    for (int i = 0; i < size; ++i) {
        const int n = i + seed;
        QString email = QStringLiteral("%1.%2%3@company%4.example")
                            .arg(QString::fromUtf8(kFirst[n % 10]).toLower(), QString::fromUtf8(kLast[(n / 10) % 8]).toLower())
                            .arg(n)
                            .arg(n % 3000);
        // Row 5, 102, 199 and so on get an address without an @ sign. The test below comes second,
        // so it wins where a row matches both.
        if (i % 97 == 5) email = QStringLiteral("broken%1 at example").arg(n);
        if (i % 53 == 7) email = QStringLiteral("%1.%2%3@company%4.example") // a repeat of the row before
                                     .arg(QString::fromUtf8(kFirst[(n - 1) % 10]).toLower(),
                                          QString::fromUtf8(kLast[((n - 1) / 10) % 8]).toLower())
                                     .arg(n - 1)
                                     .arg((n - 1) % 3000);
        ins.Reset();
        ins.Bind("v0", email)
            .Bind("v1", QString::fromUtf8(kFirst[n % 10]))
            .Bind("v2", QString::fromUtf8(kLast[(n / 10) % 8]))
            .Bind("v3", QString::fromUtf8(kCities[n % 7]))
            .Bind("v4", QStringLiteral("Company %1 Ltd").arg(n % 3000))
            .Exec();
    }
    tx.Commit();
    // The rows went in by plain INSERT, so the change is announced here, after the commit.
    NoteListRowsChanged(id);
    return id;
}

int gCampaign = 0;
QString gBig, gSmall, gTwice;
int gLive = 0, gLiveJob = 0;
// Also the number at which TFakeSend goes on, so its messages do not repeat an address already in
// the log.
constexpr int kLiveRows = 300000;   // the live campaign's send log
constexpr int kSuppressMore = 100000; // entries beyond the list's own
constexpr int kTwiceGroups = 50000;  // a list imported twice
constexpr int kImportAddresses = 20000;

QString LiveAddress(int i) { return QStringLiteral("reader%1@mail%2.example").arg(i).arg(i % 700); }

// A list of `groups` people, each in it twice (the same file imported twice).
QString MakeTwiceList(int groups) {
    const QString id = CreateContactList(QStringLiteral("Imported twice"), {"email", "first_name"});
    SetListEmailColumn(id, QStringLiteral("email"));
    TDbTurn turn;
    TDbTransaction tx;
    auto ins = turn.Query(QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (:e, :f)")
                              .arg(ListTableName(id), QuoteColumnName("email"), QuoteColumnName("first_name")));
    // Two full passes rather than pairs: the copies of one address lie `groups` rows apart, as
    // after a second import. The first copy has a name and the second a null one, so the two rows
    // differ.
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < groups; ++i) {
            ins.Reset();
            ins.Bind("e", QStringLiteral("twice%1@fair%2.example").arg(i).arg(i % 400))
                .Bind("f", pass == 0 ? QString::fromUtf8(kFirst[i % 10]) : QString())
                .Exec();
        }
    tx.Commit();
    NoteListRowsChanged(id);
    return id;
}

// Fills the store before the window exists and before gClock starts, so none of this is measured.
// The order counts: the lists must exist before the campaigns that name their ids, and a campaign
// before its log and jobs. The ids are left in the globals for the commands in main.
void FillData(const QString &folder, int people) {
    TQVNTSettings s;
    s.LoadSettings();
    s.SMTPFromName = QStringLiteral("Greta");
    s.SMTPFromEmail = QStringLiteral("news@northwind-tea.example");
    s.CompanyName = QStringLiteral("Northwind Tea GmbH");
    s.CompanyAddress = QStringLiteral("Hafenstrasse 12, 20457 Hamburg");
    s.SaveSettings();
    gBig = MakeBigList(QStringLiteral("Everyone"), people, 0);
    // A tenth of the big list, with people as its seed so that its numbers begin where those of
    // the big list end.
    gSmall = MakeBigList(QStringLiteral("Trade fair"), people / 10, people);
    {
        TDbTurn turn;
        TDbTransaction tx;
        for (int i = 0; i < people / 20; ++i)
            AddSuppression({QStringLiteral("anna.müller%1@company%2.example").arg(i * 10).arg((i * 10) % 3000),
                            QString::fromLatin1(kReasonUnsubscribed), {}, QString::fromLatin1(kSourceUnsubscribe), {}},
                           0);
        tx.Commit();
    }
    TSendingAccount smtp;
    smtp.AccountName = QStringLiteral("Office mail server");
    smtp.ServerHost = QStringLiteral("127.0.0.1");
    smtp.AccountUserNm = QStringLiteral("news@northwind-tea.example");
    smtp.IsDefault = true;
    SaveSendingAccount(smtp);
    // Must come before the message is written, as QFile creates a file but not the folder it lies
    // in.
    EnsureDataFolders();
    const QString message = TemplatesFolder() + QStringLiteral("big-news.htm");
    QFile f(message);
    if (f.open(QIODevice::WriteOnly))
        f.write("<html><body><h1>News</h1><p>Dear {{first_name}},</p><p>see "
                "<a href=\"https://northwind-tea.example/\">our shop</a>.</p></body></html>");
    f.close();
    const auto campaign = [&](const char *name, const QStringList &lists, bool track) {
        TCampaign c;
        c.CampaignName = QString::fromUtf8(name);
        c.CampaignActive = true;
        c.HTMLEmail.EmailFileName = message;
        c.HTMLEmail.EmailSubject = QStringLiteral("News");
        c.ContactListIDs = lists;
        c.Track = track;
        return InsertCampaign(c);
    };
    gCampaign = campaign("Big send", {gBig, gSmall}, TCampaign().Track);
    {
        TDbTurn turn;
        TDbTransaction tx;
        // The log below repeats the address formula of MakeBigList with seed 0, so that entries
        // match people in the big list; change both together. For 200,000 people it writes 50,000
        // rows, of which 1,000 (i % 50 == 3) are failures.
        const int reached = people / 4;
        for (int i = 0; i < reached; ++i)
            LogCampaignSend(gCampaign,
                            QStringLiteral("%1.%2%3@company%4.example")
                                .arg(QString::fromUtf8(kFirst[i % 10]).toLower(), QString::fromUtf8(kLast[(i / 10) % 8]).toLower())
                                .arg(i)
                                .arg(i % 3000),
                            i % 50 != 3, i % 50 != 3 ? QString() : QStringLiteral("550 5.1.1 unknown"), 1);
        SetCampaignCounts(gCampaign, reached, 0, reached);
        SetCampaignStatus(gCampaign, kStatusCompleted);
        tx.Commit();
    }
    gTwice = MakeTwiceList(kTwiceGroups);
    {
        TDbTurn turn;
        TDbTransaction tx;
        for (int i = 0; i < kSuppressMore; ++i) {
            // Two of three entries are bounces: of i = 0, 1, 2 the first is an unsubscribe and the
            // others bounced. Reason and source are chosen by the same flag so that they agree.
            const bool bounced = i % 3 != 0;
            AddSuppression({QStringLiteral("gone%1@old%2.example").arg(i).arg(i % 900),
                            QString::fromLatin1(bounced ? kReasonBounced : kReasonUnsubscribed), {},
                            QString::fromLatin1(bounced ? kSourceBounce : kSourceUnsubscribe), {}},
                           0);
        }
        tx.Commit();
    }
    // A campaign in the middle of a big send: 300,000 rows logged, a running
    // job, the rest still to go (a thread of the command writes on).
    gLive = campaign("Live send", {gBig}, true);
    {
        TDbTurn turn;
        TDbTransaction tx;
        for (int i = 0; i < kLiveRows; ++i)
            LogCampaignSend(gLive, LiveAddress(i), i % 40 != 7, i % 40 != 7 ? QString() : QStringLiteral("451 4.7.1 later"), 1);
        // The counters agree with the rows just logged: one in 40 failed, which makes 7,500
        // failures and 292,500 sent. The total of 320,000 leaves 20,000 to go.
        SetCampaignCounts(gLive, kLiveRows - kLiveRows / 40, kLiveRows / 40, kLiveRows + 20000);
        SetCampaignStatus(gLive, kStatusSending);
        tx.Commit();
    }
    gLiveJob = EnqueueSendJob(QString::fromLatin1(kJobCampaign), gLive, {}, {}, {}, false, {});
    SetSendJobStatus(gLiveJob, QString::fromLatin1(kJobRunning));
    // A second job for the same campaign, whose status is not touched here, so one waits behind
    // the running one.
    EnqueueSendJob(QString::fromLatin1(kJobCampaign), gLive, {}, {}, {}, false, {});
    // The file a suppression import reads.
    QFile imp(QDir(folder).filePath(QStringLiteral("unsubscribes.csv")));
    if (imp.open(QIODevice::WriteOnly)) {
        imp.write("email,name\r\n");
        for (int i = 0; i < kImportAddresses; ++i)
            imp.write(QStringLiteral("left%1@elsewhere%2.example,Reader %1\r\n").arg(i).arg(i % 300).toUtf8());
    }
    // The answer to any open-file dialog from here on; the suppression import is the command that
    // needs it.
    gOpenFile = imp.fileName();
    RecordListCounts();
}

// Stands in for the sender during the live-send command: a message every
// 20 ms into the live campaign's log and counters, as the send worker writes.
class TFakeSend {
public:
    TFakeSend() : FThread([this] {
        int i = kLiveRows;
        while (!FStop.load()) {
            LogCampaignSend(gLive, LiveAddress(i), true, {}, 1);
            SetSendJobActivity(gLiveJob, QString());
            ++i;
            // The pause comes on top of the time the writes take, so the 8 seconds of the
            // live-send command bring at most about 400 messages.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }) {}
    // Joins before the job is marked done, so no message is logged after that. The wait is at most
    // the rest of one round of the loop.
    ~TFakeSend() {
        FStop.store(true);
        FThread.join();
        SetSendJobStatus(gLiveJob, QString::fromLatin1(kJobDone));
    }

private:
    // Must stay declared before FThread: members are built in this order, and the thread reads the
    // flag as soon as it starts.
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

template <class P>
P *PageOf(TfmMain &w, TPageId id) {
    // Gives null when the page is not a P. The id and the type asked for must therefore agree, as
    // callers use the result directly.
    return qobject_cast<P *>(w.Page(id));
}

} // namespace

int main(int argc, char **argv) {
    // Qt takes this attribute only when it is set before the application object is created.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvant"));
    if (qEnvironmentVariableIsEmpty("QVNT_DATA_DIR")) {
        std::fprintf(stderr, "qvnt_stalls: QVNT_DATA_DIR must name a throwaway data folder\n");
        return 2;
    }
    // The first argument replaces the 200,000: 1000 gives lists of 1,000 and 100, 50 suppressions
    // for them and 250 logged sends. The k constants and the command names stay as they are.
    const int people = QCoreApplication::arguments().size() > 1 ? QCoreApplication::arguments().at(1).toInt() : 200000;
    TAutoPrompter prompter;
    // Installed before the store opens and the window is built, so their boxes are answered too.
    // It is declared ahead of both and so outlives them.
    SetPrompter(&prompter);
    Tdatamod module;
    if (!module.FCreated) {
        std::fprintf(stderr, "qvnt_stalls: %s\n", module.FStartError.toUtf8().constData());
        return 1;
    }
    QElapsedTimer fill;
    fill.start();
    FillData(qEnvironmentVariable("QVNT_DATA_DIR"), people);
    std::fprintf(stderr, "qvnt_stalls: %d people written in %.1f s\n", people, double(fill.elapsed()) / 1000.0);
    gSaveFile = QDir(qEnvironmentVariable("QVNT_DATA_DIR")).filePath(QStringLiteral("export.csv"));
    AnswerDialogs();

    gClock.start();
    TWatch watch;
    gWatch = &watch;
    std::thread sampler;
    // Without the variable the thread object stays empty, hence the joinable test at the end.
    if (!qEnvironmentVariableIsEmpty("QVNT_STALL_STACKS")) sampler = std::thread(SampleStacks);
    TMainHooks hooks;
    hooks.WebServerPort.clear();
    hooks.ShowHelp = [](const QString &) {};
    gCommand = QStringLiteral("start: building the window (behind the splash)");
    MessagesBrowserProfile(); // as qvnt starts its browser behind the splash
    TfmMain w(hooks);
    w.resize(1366, 768);
    Settle(200);
    gCommand = QStringLiteral("start: first showing and start-up tasks");
    watch.Restart();
    w.show();
    Settle(3000);
    // The start's turns too: the browser starts behind the splash.
    for (const QString &start : {QStringLiteral("start: building the window (behind the splash)"), gCommand})
        std::fprintf(stderr, "qvnt_stalls: %-45s longest turn %5lld ms\n", start.toUtf8().constData(), gWorst.value(start));

    auto *lists = PageOf<TListsPage>(w, TPageId::Lists);
    auto *campaigns = PageOf<TCampaignsPage>(w, TPageId::Campaigns);
    // Asked right after a command's Run, so it relies on Run marking the page busy before it
    // returns; otherwise the wait would end at once.
    const auto listLoaded = [&] { return !lists->Busy() && lists->ShownPage(); };
    struct TCommand {
        const char *Name;
        std::function<void()> Run;
        std::function<bool()> Done; // null: settle a moment
        // Entries that leave this out answer with the default button and have their dialogs
        // closed.
        bool Yes = false;
    };
    auto *tree = lists->findChild<QTreeView *>(QStringLiteral("vstContact"));
    // The order is part of the test, as commands build on the state left by earlier ones: the
    // exports and the copy use the selection made by "select all rows", and the big list is
    // deleted last because the others need it. The lambdas capture locals of main by reference and
    // must not outlive it.
    const QList<TCommand> commands = {
        {"Dashboard: show and refresh", [&] { w.ShowPage(TPageId::Dashboard); }, nullptr},
        {"Lists: show page", [&] { w.ShowPage(TPageId::Lists); }, nullptr},
        {"Lists: open the 200k list", [&] { lists->SelectListNode(gBig, 0); }, listLoaded},
        {"Lists: search keystroke",
         [&] {
             lists->findChild<QLineEdit *>(QStringLiteral("edtContactSearch"))->setText(QStringLiteral("anna"));
             lists->FilterContacts();
         },
         nullptr},
        {"Lists: clear search",
         [&] {
             lists->findChild<QLineEdit *>(QStringLiteral("edtContactSearch"))->clear();
             lists->FilterContacts();
         },
         nullptr},
        {"Lists: sort by a column", [&] { Q_EMIT tree->header()->sectionClicked(2); }, listLoaded},
        {"Lists: status filter",
         [&] {
             auto *cb = lists->findChild<QComboBox *>(QStringLiteral("cmbContactStatus"));
             cb->setCurrentIndex(cb->count() > 1 ? 1 : 0);
             // setCurrentIndex alone does not emit activated, which Qt keeps for a choice by the
             // user, so it is sent by hand.
             Q_EMIT cb->activated(cb->currentIndex());
         },
         nullptr},
        {"Lists: status filter back",
         [&] {
             auto *cb = lists->findChild<QComboBox *>(QStringLiteral("cmbContactStatus"));
             cb->setCurrentIndex(0);
             Q_EMIT cb->activated(0);
         },
         nullptr},
        {"Lists: select all rows", [&] { tree->selectAll(); }, nullptr},
        {"Lists: export selected", [&] { lists->ExportSelected(); }, nullptr},
        {"Lists: copy selected to another list", [&] { lists->CopyOrMoveContacts(false); }, listLoaded, true},
        {"Lists: export list", [&] { lists->ExportList(); }, nullptr},
        {"Lists: check duplicates", [&] { lists->CheckDuplicates(); }, listLoaded, true},
        {"Lists: check addresses (cancelled at once)", [&] { lists->CheckAddresses(); }, nullptr},
        {"Lists: suppression tab", [&] { lists->LoadSuppressionList(); }, nullptr},
        {"Lists: suppression search keystroke",
         [&] {
             // Key by key, as typed: each one filters again.
             auto *edit = lists->findChild<QLineEdit *>(QStringLiteral("edSuppSearch"));
             for (const QChar c : QStringLiteral("gone12")) {
                 edit->setText(edit->text() + c);
                 Settle(30);
             }
         },
         nullptr},
        {"Lists: suppression search cleared", [&] { lists->findChild<QLineEdit *>(QStringLiteral("edSuppSearch"))->clear(); },
         nullptr},
        {"Lists: suppression import of 20,000", [&] { lists->SuppressImport(); }, nullptr, true},
        {"Lists: suppression remove 100,000",
         [&] {
             auto *grid = lists->findChild<QTreeView *>(QStringLiteral("vstSuppression"));
             // Selects the first 100,000 rows of the grid as shown, whichever entries they are.
             // The search has to be cleared first, which an earlier command does, or there may be
             // fewer rows.
             grid->selectionModel()->select(QItemSelection(grid->model()->index(0, 0),
                                                           grid->model()->index(kSuppressMore - 1, 0)),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
             lists->SuppressRemove();
         },
         nullptr, true},
        {"Lists: check duplicates, 50,000 groups",
         [&] {
             lists->SelectListNode(gTwice, 0);
             // The check needs the list loaded, so the wait is part of Run and its time counts
             // towards this command.
             SettleUntil(listLoaded, 60000);
             lists->CheckDuplicates();
         },
         listLoaded, true},
        {"Campaigns: show page", [&] { w.ShowPage(TPageId::Campaigns); }, nullptr},
        {"Campaigns: select the big campaign", [&] { campaigns->SelectCampaignByID(gCampaign); }, nullptr},
        {"Campaigns: delivery report", [&] { campaigns->ShowDeliveryReport(); }, nullptr},
        {"Campaigns: live send monitor, 300,000-row log",
         [&] {
             // Lives until the end of this lambda, so messages keep arriving through the 8 seconds
             // below. Its destructor then stops the thread and marks the job done.
             TFakeSend send;
             campaigns->SelectCampaignByID(gLive);
             campaigns->StartSendMonitor(gLive, gLiveJob);
             Settle(8000);
         },
         nullptr},
        {"Campaigns: edit campaign dialog", [&] { campaigns->EditCampaign(); }, nullptr},
        {"Campaigns: check", [&] { campaigns->CheckCampaign(); }, nullptr},
        {"Campaigns: send (answered No)", [&] { campaigns->SendCampaign(); }, nullptr},
        {"Campaigns: export recipients", [&] { campaigns->ExportRecipients(); }, nullptr},
        {"Campaigns: export campaigns", [&] { campaigns->ExportCampaigns(); }, nullptr},
        {"Messages: show page", [&] { w.ShowPage(TPageId::Messages); }, nullptr},
        {"Messages: preview", [&] { PageOf<TMessagesPage>(w, TPageId::Messages)->RenderPreview(); }, nullptr},
        {"Reports: show page", [&] { w.ShowPage(TPageId::Reports); }, nullptr},
        {"Settings: show page", [&] { w.ShowPage(TPageId::Settings); }, nullptr},
        {"Lists: delete the 200k list",
         [&] {
             w.ShowPage(TPageId::Lists);
             lists->SelectListNode(gBig, 0);
             SettleUntil(listLoaded, 60000);
             lists->DeleteList();
         },
         nullptr, true},
    };
    for (const TCommand &c : commands) {
        // Lets leftovers of the command before run out while its name is still set, so that they
        // are not charged to the next one.
        Settle(300);
        gCommand = QString::fromLatin1(c.Name);
        gYes = c.Yes;
        QElapsedTimer t;
        t.start();
        watch.Restart();
        c.Run();
        if (c.Done) SettleUntil(c.Done, 120000);
        // Work the command left to the event loop still counts here: its late turns are filed
        // under this name. The half second is taken off the total below, so 1,700 ms on the clock
        // prints as 1,200.
        Settle(500);
        std::fprintf(stderr, "qvnt_stalls: %-45s %6lld ms, longest turn %5lld ms\n", c.Name, t.elapsed() - 500,
                     gWorst.value(gCommand));
    }
    gCommand = QStringLiteral("(close)");
    w.close();
    Settle(200);
    // The summary goes to stdout and the progress lines to stderr, so the two can be kept apart.
    // Stalls come in the order they happened; a command with three late turns has three lines.
    std::printf("\nTurns of the event loop over 250 ms (%d people):\n", people);
    for (const TStall &s : gStalls) std::printf("  %6lld ms  %s\n", s.Ms, s.Command.toUtf8().constData());
    if (gStalls.isEmpty()) std::printf("  none\n");
    // The sampler must be stopped and joined before main returns, as destroying a std::thread that
    // is still joinable ends the program.
    gStop.store(true);
    if (sampler.joinable()) sampler.join();
    return 0;
}
