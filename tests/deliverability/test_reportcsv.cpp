// The CSV dialect and the report exports.
#include "deliverability/ReportCsv.h"
#include "platform/QvntError.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

// Changes the default locale for one block. The destructor puts the old one back even when a
// failed ASSERT leaves the test early, so later tests are not affected.
struct TLocaleScope {
    // FOld is initialised before the body runs, so it still gets the previous default.
    explicit TLocaleScope(const char *name) : FOld(QLocale()) { QLocale::setDefault(QLocale(QString::fromLatin1(name))); }
    ~TLocaleScope() { QLocale::setDefault(FOld); }
    QLocale FOld;
};

// The same f.csv is overwritten on each call, so a returned path is good only until the next one.
// The local QFile closes on return, which flushes the data before the caller reads it.
QString WriteFile(QTemporaryDir &dir, const QByteArray &data) {
    const QString path = dir.filePath(QStringLiteral("f.csv"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
    return path;
}

} // namespace

TEST(Csv, SeparatorAndQuoting) {
    // German writes decimals with a comma, so fields are separated by semicolons there.
    EXPECT_EQ(CsvSeparatorFor(QLocale(QStringLiteral("de_DE"))), QLatin1Char(';'));
    EXPECT_EQ(CsvSeparatorFor(QLocale(QStringLiteral("en_US"))), QLatin1Char(','));
    EXPECT_EQ(CsvSeparatorFor(QLocale::c()), QLatin1Char(','));
    const QChar sep(',');
    EXPECT_EQ(CsvField(QStringLiteral("a,b"), sep), QStringLiteral("\"a,b\""));
    // Inner quotes are doubled and the whole field is then quoted: say "hi" becomes "say ""hi""".
    EXPECT_EQ(CsvField(QStringLiteral("say \"hi\""), sep), QStringLiteral("\"say \"\"hi\"\"\""));
    EXPECT_EQ(CsvField(QStringLiteral("two\nlines"), sep), QStringLiteral("\"two\nlines\""));
    EXPECT_EQ(CsvField(QStringLiteral("   "), sep), QStringLiteral("   "));
    EXPECT_EQ(CsvRow({}, sep), QString());
}

TEST(Csv, FormulaTextIsDefused) {
    const QChar sep(',');
    // An apostrophe goes in front of text that a spreadsheet could take for a formula. Where the
    // text also needs quoting, as HYPERLINK does for its inner quotes, the apostrophe follows the
    // opening quote, hence the two accepted forms.
    for (const char *bad : {"=HYPERLINK(\"http://x\")", "+1+2", "-2+3", "@SUM(A1)", "\tx", "\rx"})
        EXPECT_TRUE(CsvTextField(QString::fromLatin1(bad), sep).startsWith(QStringLiteral("'")) ||
                    CsvTextField(QString::fromLatin1(bad), sep).startsWith(QStringLiteral("\"'")))
            << bad;
    EXPECT_EQ(CsvTextField(QStringLiteral("plain"), sep), QStringLiteral("plain"));
    // Numbers are never touched, a negative change included.
    TReport r;
    TReportList l;
    l.Name = QStringLiteral("=cmd|' /C calc'!A0");
    l.Contacts = 5;
    l.AtStart = 9;
    l.StartDay = QDate(2026, 1, 2);
    r.Lists << l;
    const QStringList lines = ReportListsCsv(r, sep);
    ASSERT_EQ(lines.size(), 2);
    // The change is 5 - 9 = -4 and keeps its bare minus sign, while the name gets the apostrophe.
    // Row 0 is the header.
    EXPECT_EQ(lines[1], QStringLiteral("'=cmd|' /C calc'!A0,5,9,2026-01-02,-4,0,0,0"));
}

TEST(Csv, DelimiterSniffing) {
    QTemporaryDir dir;
    {
        TLocaleScope de("de_DE");
        // The first line holds three commas and three semicolons. The comma in "1,2" would break
        // the tie, so this also shows that only the first line is counted.
        EXPECT_EQ(DetectCsvDelimiter(WriteFile(dir, "a,b,c,d;e;f;g\r\n1,2")), QLatin1Char(';')) << "the locale's separator wins a tie";
    }
    {
        TLocaleScope en("en_US");
        EXPECT_EQ(DetectCsvDelimiter(WriteFile(dir, "a,b,c,d;e;f;g\n")), QLatin1Char(','));
        // Three semicolons inside the quotes lose to two commas outside. The opening quote must be
        // recognised although a byte order mark precedes it.
        EXPECT_EQ(DetectCsvDelimiter(WriteFile(dir, "\xEF\xBB\xBF\"a;b;c;d\",x,y\n")), QLatin1Char(',')) << "separators inside quotes do not count";
        EXPECT_EQ(DetectCsvDelimiter(WriteFile(dir, "\"a,b,c\"\tq\n")), QLatin1Char('\t'));
        // An empty file and a missing one both give the null character, which callers must handle
        // as "not known".
        EXPECT_EQ(DetectCsvDelimiter(WriteFile(dir, "")), QChar(0));
        EXPECT_EQ(DetectCsvDelimiter(dir.filePath(QStringLiteral("missing.csv"))), QChar(0));
    }
}

TEST(Csv, FilesHaveSignatureAndCrLf) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.csv"));
    // The report has no reasons, so the file consists of the header row alone, still ended by CR
    // LF.
    SaveCsvFile(path, ReportReasonsCsv(TReport(), QLatin1Char(',')));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray data = f.readAll();
    EXPECT_TRUE(data.startsWith("\xEF\xBB\xBF" "Reason,Bounces,Failures,Most common answer\r\n"));
    EXPECT_TRUE(data.endsWith("\r\n"));
    // Missing folders are not created; the failed open is reported by an exception.
    EXPECT_THROW(SaveCsvFile(dir.filePath(QStringLiteral("no/such/folder/x.csv")), {}), EQvntError);
}

TEST(Csv, TimesAndEmptyRates) {
    TLocaleScope c("C");
    EXPECT_EQ(CsvTimeText(QStringLiteral("2026-03-01 10:20:30"), false), QStringLiteral("2026-03-01 10:20"));
    // Text that is no time comes back unchanged, trailing blank included, while blank text becomes
    // empty.
    EXPECT_EQ(CsvTimeText(QStringLiteral("not a time "), false), QStringLiteral("not a time "));
    EXPECT_EQ(CsvTimeText(QStringLiteral("  "), false), QString());
    qputenv("TZ", "Asia/Tokyo");
    // The C library must be told to read TZ again. Tokyo is nine hours ahead of UTC, so 23:30
    // becomes 08:30 on the next day.
    tzset();
    EXPECT_EQ(CsvTimeText(QStringLiteral("2026-03-01 23:30:00"), true), QStringLiteral("2026-03-02 08:30"));
    qunsetenv("TZ");
    tzset();

    TCampaignSummary untracked;
    untracked.Name = QStringLiteral("Never tracked");
    TCampaignSummary tracked;
    tracked.Name = QStringLiteral("Tracked, nothing sent");
    tracked.Tracked = true;
    // The rows differ in the eleventh and thirteenth fields: empty without tracking, 0 with it.
    // The rates beside them stay empty in both, since nothing was sent to divide by.
    const QStringList lines = CampaignSummaryCsv({untracked, tracked}, QLatin1Char(','));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1], QStringLiteral("Never tracked,,,0,,0,0,0,0,0,,,,,0,,0,"));
    EXPECT_EQ(lines[2], QStringLiteral("\"Tracked, nothing sent\",,,0,,0,0,0,0,0,0,,0,,0,,0,"));
}

TEST(Csv, DomainNames) {
    TReport r;
    // The eleventh domain has no name and stands for the rest, so it is written as "Other
    // domains".
    for (int i = 0; i < 11; ++i) r.Domains << TReportDomain{i < 10 ? QStringLiteral("d%1.test").arg(i) : QString(), {}};
    EXPECT_TRUE(ReportDomainsCsv(r, QLatin1Char(',')).last().startsWith(QStringLiteral("Other domains,")));
    // With only two entries an empty name means addresses without a domain, and gets a different
    // label.
    r.Domains.resize(2);
    r.Domains[0].Domain.clear();
    EXPECT_TRUE(ReportDomainsCsv(r, QLatin1Char(','))[1].startsWith(QStringLiteral("(no domain),")));
}
