// "Check before sending": the memo's layout, and the dialog driven with a
// link-probe double so self-closing, the offline rule, the cache and
// closing mid-run do not hang on network timing.
#include "content/forms/MessageCheckDialog.h"
#include "support/GuiTestMain.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

TCheckFinding Fix(const char *t) { return {TCheckLevel::clFix, QString::fromUtf8(t)}; }
TCheckFinding Note(const char *t) { return {TCheckLevel::clNote, QString::fromUtf8(t)}; }

// A probe answering from a table; addresses it lacks block until cancelled.
struct TProbe {
    std::map<QString, TLinkState> Answers;
    std::atomic<int> Asked{0};
    TLinkProbe Fn() {
        return [this](const QString &url, QString &detail, const std::atomic<bool> &cancel) {
            ++Asked;
            auto it = Answers.find(url);
            if (it == Answers.end()) {
                while (!cancel.load()) QThread::msleep(5);
                detail = QStringLiteral("cancelled");
                return TLinkState::lsUnknown;
            }
            detail = it->second == TLinkState::lsWorks ? QString() : QStringLiteral("no answer");
            return it->second;
        };
    }
};

// Runs `step` on the check dialog once it is up.
struct TWhenOpen {
    std::function<void(TfmMessageCheck &)> Step;
    std::shared_ptr<bool> Alive = std::make_shared<bool>(true);
    explicit TWhenOpen(std::function<void(TfmMessageCheck &)> step) : Step(std::move(step)) { Poll(); }
    ~TWhenOpen() { *Alive = false; }
    void Poll() {
        QTimer::singleShot(20, [this, alive = Alive] {
            if (!*alive) return;
            auto *check = dynamic_cast<TfmMessageCheck *>(QApplication::activeModalWidget());
            if (!check) return Poll();
            Step(*check);
        });
    }
};

// Waits (processing events) until the dialog's links are all answered.
void WaitForLinks(TfmMessageCheck &d) {
    for (int i = 0; i < 500 && d.Run()->Done.load() < d.Run()->Urls.size(); ++i) {
        QApplication::processEvents();
        QThread::msleep(5);
    }
    for (int i = 0; i < 30; ++i) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
}

QString LinksLine(TfmMessageCheck &d) {
    auto *l = d.findChild<QLabel *>("lblLinks");
    return l->toolTip().isEmpty() ? l->text() : l->toolTip();
}
QString Memo(TfmMessageCheck &d) { return d.findChild<QPlainTextEdit *>("mmoFindings")->toPlainText(); }

struct MessageCheckDialog : ::testing::Test {
    void SetUp() override { ClearLinkCache(); }
    void TearDown() override { ClearLinkCache(); }
};

} // namespace

TEST(MessageCheckText, GroupsFixesBeforeNotesAndAddsBrokenLinksAsAFix) {
    struct TCase {
        const char *Name;
        std::vector<TCheckFinding> Findings;
        QStringList Broken;
        bool Checking;
        QString Expected;
    };
    const TCase cases[] = {
        {"nothing yet", {}, {}, true, "Nothing to fix so far."},
        {"nothing", {}, {}, false, "Nothing to fix."},
        {"notes only", {Note("n1"), Note("n2")}, {}, false, "Good to know:\n\n• n1\n\n• n2"},
        {"mixed, in order",
         {Note("n1"), Fix("f1"), Fix("f2")},
         {},
         false,
         "Worth fixing:\n\n• f1\n\n• f2\n\n\nGood to know:\n\n• n1"},
        {"broken links join the fixes", {Note("n1")}, {"http://a.test/ (404)"}, false,
         "Worth fixing:\n\n• " + BrokenLinksFinding({"http://a.test/ (404)"}).Text + "\n\n\nGood to know:\n\n• n1"},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(MessageCheckFindingsText(c.Findings, c.Broken, c.Checking), c.Expected) << c.Name;
}

TEST_F(MessageCheckDialog, BeforeASendNothingToShowOrAllWorkingLetsTheSendGoOn) {
    TProbe probe;
    EXPECT_TRUE(ShowMessageCheck(nullptr, "Intro", {}, {}, TCheckMode::cmBeforeSend, probe.Fn()));
    StoreLinkResult("http://ok.test/", TLinkState::lsWorks, {});
    EXPECT_TRUE(ShowMessageCheck(nullptr, "Intro", {}, {"http://ok.test/"}, TCheckMode::cmBeforeSend, probe.Fn()));
    EXPECT_EQ(probe.Asked.load(), 0) << "cached as working: no window, no question";

    // Links not yet known: the dialog asks them and closes itself.
    probe.Answers = {{"http://a.test/", TLinkState::lsWorks}, {"http://b.test/", TLinkState::lsWorks}};
    EXPECT_TRUE(ShowMessageCheck(nullptr, "Intro", {}, {"http://a.test/", "http://b.test/"},
                                 TCheckMode::cmBeforeSend, probe.Fn()));
    EXPECT_EQ(probe.Asked.load(), 2);
}

TEST_F(MessageCheckDialog, AComputerThatReachesNoSiteIsOfflineAndNothingIsCachedAsBroken) {
    TProbe probe;
    probe.Answers = {{"http://a.test/", TLinkState::lsNoSite}, {"http://b.test/", TLinkState::lsNoSite}};
    EXPECT_TRUE(ShowMessageCheck(nullptr, "Intro", {}, {"http://a.test/", "http://b.test/"},
                                 TCheckMode::cmBeforeSend, probe.Fn()));
    TLinkState s;
    QString detail;
    EXPECT_FALSE(CachedLinkResult("http://a.test/", s, detail)) << "asked again once the connection is back";
    EXPECT_FALSE(CachedLinkResult("http://b.test/", s, detail));
}

TEST_F(MessageCheckDialog, BrokenLinksAreListedAndTheUserDecides) {
    TProbe probe;
    probe.Answers = {{"http://ok.test/", TLinkState::lsWorks}, {"http://gone.test/", TLinkState::lsNoSite}};
    StoreLinkResult("http://old.test/", TLinkState::lsBroken, "404");
    QString memo, line;
    bool anyway = false;
    TWhenOpen open([&](TfmMessageCheck &d) {
        WaitForLinks(d);
        memo = Memo(d);
        line = LinksLine(d);
        anyway = d.findChild<QPushButton *>("btSendAnyway")->isVisible();
        d.findChild<QPushButton *>("btSendAnyway")->click();
    });
    EXPECT_TRUE(ShowMessageCheck(nullptr, "Intro", {}, {"http://ok.test/", "http://gone.test/", "http://old.test/"},
                                 TCheckMode::cmBeforeSend, probe.Fn()));
    EXPECT_TRUE(anyway);
    EXPECT_EQ(probe.Asked.load(), 2) << "the one cached as broken is listed without asking";
    EXPECT_TRUE(memo.contains("http://gone.test/ (no answer)")) << memo.toStdString();
    EXPECT_TRUE(memo.contains("http://old.test/ (404)"));
    EXPECT_FALSE(memo.contains("http://ok.test/"));
    EXPECT_EQ(line, "Links checked: see above for those that do not work.");
    TLinkState s;
    QString detail;
    ASSERT_TRUE(CachedLinkResult("http://gone.test/", s, detail)) << "one unreachable site among working ones is real";
    EXPECT_EQ(s, TLinkState::lsNoSite);

    // Cancel refuses the send.
    TWhenOpen cancel([&](TfmMessageCheck &d) { d.findChild<QPushButton *>("btClose")->click(); });
    EXPECT_FALSE(ShowMessageCheck(nullptr, "Intro", {Fix("f")}, {}, TCheckMode::cmBeforeSend, probe.Fn()));
}

TEST_F(MessageCheckDialog, ACheckHasOnlyCloseAndClosingMidRunCachesNothingUnfinished) {
    TProbe probe;
    probe.Answers = {{"http://ok.test/", TLinkState::lsWorks}}; // http://slow.test/ never answers
    bool sendAnyway = true;
    QString close, memo;
    TWhenOpen open([&](TfmMessageCheck &d) {
        for (int i = 0; i < 100 && d.Run()->Done.load() < 1; ++i) {
            QApplication::processEvents();
            QThread::msleep(5);
        }
        sendAnyway = d.findChild<QPushButton *>("btSendAnyway")->isVisible();
        close = d.findChild<QPushButton *>("btClose")->text();
        memo = Memo(d);
        d.findChild<QPushButton *>("btClose")->click();
    });
    EXPECT_FALSE(ShowMessageCheck(nullptr, "Intro", {}, {"http://ok.test/", "http://slow.test/"}, TCheckMode::cmCheck,
                                  probe.Fn()));
    EXPECT_FALSE(sendAnyway);
    EXPECT_EQ(close, "Close");
    EXPECT_EQ(memo, "Nothing to fix so far.");
    TLinkState s;
    QString detail;
    EXPECT_TRUE(CachedLinkResult("http://ok.test/", s, detail));
    QThread::msleep(50); // the blocked check sees the cancel and returns
    EXPECT_FALSE(CachedLinkResult("http://slow.test/", s, detail));
}
