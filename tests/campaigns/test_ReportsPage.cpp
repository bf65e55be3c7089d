// The Reports page driven offscreen with the real browser engine: the
// period report shown, saved as a PDF on the locale's paper (measured with
// pdfinfo), a second PDF refused while one is written, a CSV table, and the
// logo chosen and removed.
#include "campaigns/ReportsPage.h"

#include "store/Campaigns.h"
#include "store/SendLog.h"
#include "support/GuiTestMain.h"
#include "support/TestData.h"
#include "support/UiFakes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

// Runs the event loop while polling, since the browser's loading and PDF writing finish through
// events; a plain sleep would block them. The condition is evaluated once more at the end, so the
// result tells a timeout from success.
template <class F>
bool WaitFor(F done, int ms = 60000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// The first page's size in points, from pdfinfo.
QSizeF PdfPageSize(const QString &file) {
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {file});
    // A default QSizeF is -1 by -1, so a failed or hung pdfinfo makes the size comparisons fail
    // and cannot pass for a page.
    if (!p.waitForFinished(30000)) return {};
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Page size:\\s+([0-9.]+) x ([0-9.]+) pts")).match(out);
    return m.hasMatch() ? QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble()) : QSizeF();
}

// Each test starts with its own database holding one campaign and 31 log entries, 30 sent and one
// failed. Of the sent ones, i = 0, 3, ... 27 go to post.example (10) and the other 20 to
// mail.example.
class ReportsPage : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before a test builds its page, so that the report file is written under the test's
        // own data and not in the user's cache.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(data.Path(QStringLiteral("cache"))));
        data.OpenDatabase();
        TCampaign c;
        c.CampaignName = QStringLiteral("Spring sale");
        const int id = InsertCampaign(c);
        for (int i = 0; i < 30; ++i)
            AddSendLogEntry(id, QStringLiteral("p%1@%2.example").arg(i).arg(i % 3 ? "mail" : "post"),
                            QStringLiteral("Sent"), QString(), 1);
        AddSendLogEntry(id, QStringLiteral("gone@mail.example"), QStringLiteral("Failed"),
                        QStringLiteral("550 5.1.1 no such user"), 1);
    }
    // The variable belongs to the whole process; left set, it would point later tests at this
    // test's folder.
    void TearDown() override { qunsetenv("XDG_CACHE_HOME"); }

    test::TTestData data;
    test::TFakePrompter prompter;
    test::TTestShell shell;
};

} // namespace

TEST_F(ReportsPage, ShownThenSavedAsPdfOnTheLocalesPaper) {
    if (QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty())
        GTEST_SKIP() << "pdfinfo (poppler-utils) is not installed";
    TReportsPage page(shell);
    page.SetLogoFolderForTest(data.Path(QStringLiteral("db")));
    page.resize(1000, 700);
    page.show();
    ASSERT_TRUE(page.LoadReportPage());
    ASSERT_TRUE(page.ReportMade());
    EXPECT_EQ(page.Report().Campaigns.size(), 1);
    EXPECT_TRUE(page.ReportUrlText().contains(QStringLiteral("/quorvant/report/report.html?t=")));
    // LoadReportPage returns once the report is made, but the browser shows it later, so this wait
    // is needed before a PDF of the visible page is asked for.
    ASSERT_TRUE(WaitFor([&] { return page.ReportShown(); }));

    // Sizes are in points, 72 to the inch: Letter is 8.5 x 11 inches, so 612 x 792, and A4 is 210
    // x 297 mm, about 595.3 x 841.9.
    const struct {
        QLocale::MeasurementSystem system;
        QSizeF points;
    } papers[] = {{QLocale::ImperialUSSystem, {612, 792}}, {QLocale::MetricSystem, {595.3, 841.9}}};
    int n = 0;
    for (const auto &paper : papers) {
        page.SetMeasurementForTest(paper.system);
        const QString pdf = data.Path(QStringLiteral("out%1.pdf").arg(++n));
        bool finished = false, ok = false;
        // Connected before the save starts so the signal cannot be missed. The lambda holds
        // references to variables of this loop pass, which is why the connection is cut before the
        // pass ends.
        const auto c = QObject::connect(&page, &TReportsPage::PdfFinished, [&](const QString &, bool success) {
            finished = true;
            ok = success;
        });
        page.SaveReportPdf(pdf);
        // One at a time: a second one while this is written is refused.
        page.btRptPdfClick();
        // No events are processed between the save and the click, so the first PDF is still
        // pending here. The refusal is a message from the page, and the first save goes on
        // undisturbed.
        ASSERT_FALSE(prompter.Calls.isEmpty());
        EXPECT_EQ(prompter.Calls.last().Text, QStringLiteral("The report is still being saved as a PDF."));
        ASSERT_TRUE(WaitFor([&] { return finished; }));
        QObject::disconnect(c);
        ASSERT_TRUE(ok);
        EXPECT_EQ(shell.Status.last(), QStringLiteral("Report saved as PDF: ") + pdf);
        const QSizeF size = PdfPageSize(pdf);
        // The tolerance of 1.5 points absorbs rounding in the PDF yet keeps the papers apart,
        // whose widths differ by about 17 points.
        EXPECT_NEAR(size.width(), paper.points.width(), 1.5) << int(paper.system);
        EXPECT_NEAR(size.height(), paper.points.height(), 1.5) << int(paper.system);
    }
    EXPECT_FALSE(page.PdfBusy());
}

// "Save as PDF" pressed before the report has loaded (the first press
// builds it) writes the report once it shows, not the blank page the
// browser holds meanwhile.
TEST_F(ReportsPage, APdfAskedForWhileTheReportLoadsHoldsTheReport) {
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    TReportsPage page(shell);
    page.SetLogoFolderForTest(data.Path(QStringLiteral("db")));
    page.resize(1000, 700);
    page.show();
    const QString pdf = data.Path(QStringLiteral("early.pdf"));
    bool finished = false, ok = false;
    QObject::connect(&page, &TReportsPage::PdfFinished, [&](const QString &, bool success) {
        finished = true;
        ok = success;
    });
    // The answer is queued before the click because the save dialog is faked: the click takes the
    // path from here while it runs.
    prompter.Answers = {pdf};
    page.btRptPdfClick();
    ASSERT_TRUE(page.ReportMade());
    // Already busy although the report has not been waited for: the request is held until the page
    // shows, and it counts as a PDF in progress meanwhile.
    EXPECT_TRUE(page.PdfBusy());
    ASSERT_TRUE(WaitFor([&] { return finished; }));
    ASSERT_TRUE(ok);
    EXPECT_TRUE(page.ReportShown());
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(30000));
    // The campaign's name comes from the fixture's database, so finding it in the PDF's text
    // proves that the report itself was printed.
    EXPECT_TRUE(QString::fromUtf8(text.readAllStandardOutput()).contains(QStringLiteral("Spring sale")))
        << "the PDF is the report, not a blank page";
}

TEST_F(ReportsPage, CsvTablesAndTheLogo) {
    TReportsPage page(shell);
    const QString logoFolder = data.Path(QStringLiteral("db"));
    QDir().mkpath(logoFolder);
    page.SetLogoFolderForTest(logoFolder);
    page.SetTodayForTest(QDate(2026, 4, 1));
    auto *remove = page.findChild<QPushButton *>(QStringLiteral("btRptLogoRemove"));
    EXPECT_FALSE(remove->isEnabled());

    // Nothing happens before a report is made; then the campaigns table.
    page.miRptCsvClick(0);
    // The prompter records each dialog, so an empty list means the click returned before asking
    // for a file name.
    EXPECT_TRUE(prompter.Calls.isEmpty());
    ASSERT_TRUE(page.LoadReportPage());
    const QString csv = data.Path(QStringLiteral("Campaigns"));
    prompter.Answers.push_back(csv);
    page.miRptCsvClick(0);
    EXPECT_EQ(prompter.Calls.last().Type, QStringLiteral("save"));
    // The answer given had no extension; the page adds ".csv" itself.
    QFile f(csv + QStringLiteral(".csv"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The file opens with the UTF-8 byte order mark. The two CRLF line ends are the header and the
    // single campaign, which the status counts as 1 row.
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_EQ(bytes.count("\r\n"), 2);
    EXPECT_TRUE(bytes.contains("Spring sale"));
    EXPECT_EQ(shell.Status.last(), QStringLiteral("Saved %1.csv (1 rows).").arg(csv));

    // A picture that is too big is refused with its size; a real one is
    // taken, shown in the report and removable.
    prompter.Answers.push_back(data.WriteFile(QStringLiteral("in/big.png"), QByteArray(2 * 1048576, 'x')));
    page.btRptLogoClick();
    // 2 * 1048576 bytes / 1024 = 2,048 KB. The size is judged even though the bytes are no
    // picture, so the user hears about the size first.
    EXPECT_EQ(prompter.Calls.last().Text, QStringLiteral("That picture is 2,048 KB; a logo can be at most 1 MB."));
    prompter.Answers.push_back(data.WriteFile(QStringLiteral("in/logo.png"), QByteArray("\x89PNG\r\n\x1a\nxxxx", 12)));
    page.btRptLogoClick();
    EXPECT_TRUE(remove->isEnabled());
    // The address ends in a "?t=" stamp; the part before it is a file URL that maps to the report
    // on disk.
    QFile report(QUrl(page.ReportUrlText().section(u'?', 0, 0)).toLocalFile());
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    // The report is not loaded again by the test, so choosing the logo must itself rewrite the
    // file, with the picture embedded as a data URI.
    EXPECT_TRUE(report.readAll().contains("data:image/png;base64,"));
    // A real mouse click goes through the button's own signal, so this also covers the wiring
    // between the button and the page.
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_TRUE(FindLogoFile(logoFolder).isEmpty());
}
