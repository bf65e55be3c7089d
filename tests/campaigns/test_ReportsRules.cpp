// The Reports page's rules: the logo by its bytes and its atomic storage,
// the private report file, the paper by locale, and the CSV tables.
#include "campaigns/ReportsRules.h"

#include "deliverability/ReportCsv.h"
#include "platform/QvntError.h"
#include "support/TestData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSize>
#include <QUrl>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace qvnt;

namespace {

// Only the leading bytes make these a PNG, JPEG or GIF; the filler cannot be decoded as an image.
// Lengths are passed for the binary signatures so that exactly 8 and 4 bytes are taken.
const QByteArray kPng = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(24, 'p');
const QByteArray kJpeg = QByteArray("\xff\xd8\xff\xe0", 4) + QByteArray(24, 'j');
const QByteArray kGif = QByteArray("GIF89a") + QByteArray(24, 'g');

// Matches on the stem with any ending, so comparing the whole list also catches a logo of another
// kind left behind.
QStringList LogosIn(const QString &folder) {
    return QDir(folder).entryList({QStringLiteral("report-logo*")}, QDir::Files, QDir::Name);
}

// A file that cannot be opened reads as empty, which then fails a comparison with real content.
QByteArray Read(const QString &file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// The shortest accepted starts are 8 bytes for PNG, 3 for JPEG and 4 for GIF. Each is tested
// beside a shorter start that must be refused, along with text and empty input.
TEST(ReportsRules, LogoKindByItsFirstBytes) {
    const struct {
        QByteArray bytes;
        TLogoKind kind;
    } cases[] = {
        {kPng, TLogoKind::lkPng},
        {QByteArray("\x89PN", 3), TLogoKind::lkNone}, // a PNG needs 8 bytes
        {QByteArray("\x89PNG\r\n\x1a\n", 8), TLogoKind::lkPng},
        {QByteArray("\xff\xd8\xff", 3), TLogoKind::lkJpeg},
        {QByteArray("\xff\xd8", 2), TLogoKind::lkNone},
        {QByteArray("GIF8"), TLogoKind::lkGif},
        {QByteArray("GIF"), TLogoKind::lkNone},
        {QByteArray("<svg>"), TLogoKind::lkNone},
        {QByteArray(), TLogoKind::lkNone},
    };
    for (const auto &c : cases) EXPECT_EQ(SniffLogo(c.bytes), c.kind) << c.bytes.toHex().toStdString();
}

TEST(ReportsRules, LogoIsStoredByWhatItHoldsAndReplacesOtherKinds) {
    test::TTestData data;
    const QString folder = data.Path(QStringLiteral("db"));
    QDir().mkpath(folder);
    qint64 kb = -1;

    // A ".png" that holds a JPEG is a JPEG.
    const QString fakePng = data.WriteFile(QStringLiteral("in/photo.png"), kJpeg);
    EXPECT_EQ(StoreReportLogo(fakePng, folder, kb), TLogoStore::lsStored);
    // The stored extension follows the bytes and not the chosen name: "photo.png" becomes
    // "report-logo.jpg".
    EXPECT_EQ(LogosIn(folder), QStringList{QStringLiteral("report-logo.jpg")});
    EXPECT_TRUE(LogoDataUri(FindLogoFile(folder)).startsWith(QStringLiteral("data:image/jpeg;base64,")));
    // "data:image/jpeg;base64," is 23 characters long, so the rest is the encoded file, which must
    // match byte for byte.
    EXPECT_EQ(LogoDataUri(FindLogoFile(folder)).mid(23), QString::fromLatin1(kJpeg.toBase64()));

    // A logo of another kind leaves only the new one.
    EXPECT_EQ(StoreReportLogo(data.WriteFile(QStringLiteral("in/logo.gif"), kGif), folder, kb), TLogoStore::lsStored);
    EXPECT_EQ(LogosIn(folder), QStringList{QStringLiteral("report-logo.gif")});

    // Choosing the current logo again keeps it.
    const QString current = FindLogoFile(folder);
    // Source and target are the same file here. Deleting old logos before reading the source would
    // lose the picture, so the content is compared as well as the name.
    EXPECT_EQ(StoreReportLogo(current, folder, kb), TLogoStore::lsStored);
    EXPECT_EQ(LogosIn(folder), QStringList{QStringLiteral("report-logo.gif")});
    EXPECT_EQ(Read(current), kGif);

    // Not a picture: nothing changes.
    EXPECT_EQ(StoreReportLogo(data.WriteFile(QStringLiteral("in/notes.png"), "hello"), folder, kb),
              TLogoStore::lsNotPicture);
    EXPECT_EQ(LogosIn(folder), QStringList{QStringLiteral("report-logo.gif")});

    // With no logo left, the lookup gives an empty path, and the data URI of an empty path is
    // empty too, so callers can chain the two without a check.
    RemoveReportLogos(folder);
    EXPECT_TRUE(LogosIn(folder).isEmpty());
    EXPECT_TRUE(FindLogoFile(folder).isEmpty());
    EXPECT_TRUE(LogoDataUri(FindLogoFile(folder)).isEmpty());
}

TEST(ReportsRules, LogoOfAtMostOneMegabyte) {
    test::TTestData data;
    const QString folder = data.Path(QStringLiteral("db"));
    QDir().mkpath(folder);
    qint64 kb = -1;
    // The filler is shortened by the signature block, so the file is exactly kMaxLogoBytes long:
    // the limit itself is still allowed.
    const QString exact = data.WriteFile(QStringLiteral("in/exact.png"), kPng + QByteArray(kMaxLogoBytes - kPng.size(), 0));
    EXPECT_EQ(StoreReportLogo(exact, folder, kb), TLogoStore::lsStored);
    EXPECT_EQ(QFileInfo(FindLogoFile(folder)).size(), kMaxLogoBytes);
    const QString over = data.WriteFile(QStringLiteral("in/over.gif"), kGif + QByteArray(kMaxLogoBytes + 1 - kGif.size(), 0));
    EXPECT_EQ(StoreReportLogo(over, folder, kb), TLogoStore::lsTooBig);
    // The size comes back through the last argument in KB. One byte over the limit still reads as
    // 1024, since the odd byte does not show.
    EXPECT_EQ(kb, 1024);
    // The refused GIF has not replaced the PNG stored just before.
    EXPECT_EQ(LogosIn(folder), QStringList{QStringLiteral("report-logo.png")});
}

TEST(ReportsRules, FirstLogoInPngJpgGifOrder) {
    test::TTestData data;
    const QString folder = data.Path(QStringLiteral("db"));
    // The files are written directly because StoreReportLogo leaves only one kind, and this order
    // matters only when several lie side by side. With GIF and JPEG present the JPEG wins, until a
    // PNG is added.
    data.WriteFile(QStringLiteral("db/report-logo.gif"), kGif);
    data.WriteFile(QStringLiteral("db/report-logo.jpg"), kJpeg);
    EXPECT_EQ(QFileInfo(FindLogoFile(folder)).fileName(), QStringLiteral("report-logo.jpg"));
    EXPECT_TRUE(LogoDataUri(FindLogoFile(folder)).startsWith(QStringLiteral("data:image/jpeg;")));
    data.WriteFile(QStringLiteral("db/report-logo.png"), kPng);
    EXPECT_TRUE(LogoDataUri(FindLogoFile(folder)).startsWith(QStringLiteral("data:image/png;")));
}

TEST(ReportsRules, ReportFileIsPrivateAndEveryBuildANewAddress) {
    test::TTestData data;
    // Must come before ReportFolder, which takes its place from the cache location.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(data.Path(QStringLiteral("cache"))));
    const QString folder = ReportFolder();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: 0700 opens the folder to its
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A folder made open by someone else is closed again.
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    // Called for its side effect: a folder that already exists has its mode set back to 0700.
    ReportFolder();
    ::stat(QFile::encodeName(folder).constData(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const QString file = WriteReportFile(QStringLiteral("<p>Grüße</p>"), folder);
    // The byte order mark in front lets a browser read the umlauts as UTF-8 from a local file.
    EXPECT_EQ(Read(file), QByteArray("\xEF\xBB\xBF") + QStringLiteral("<p>Grüße</p>").toUtf8());
    // The time is written as hours, minutes, seconds and milliseconds, so 9:05:07.042 gives
    // 090507042. A changed query makes the browser see a new address for the same file.
    const QString url = ReportUrl(file, QTime(9, 5, 7, 42));
    EXPECT_TRUE(url.endsWith(QStringLiteral("/report.html?t=090507042"))) << url.toStdString();
    EXPECT_EQ(QUrl(url.left(url.indexOf(u'?'))).toLocalFile(), file);

    // A link planted in the folder's place is refused, not written through.
    QDir(folder).removeRecursively();
    // The link's target is a real folder, so the refusal must come from the link itself and not
    // from a missing directory.
    QDir().mkpath(data.Path(QStringLiteral("elsewhere")));
    ASSERT_TRUE(QFile::link(data.Path(QStringLiteral("elsewhere")), folder));
    EXPECT_THROW(ReportFolder(), EQvntError);
    qunsetenv("XDG_CACHE_HOME");
}

TEST(ReportsRules, PaperByMeasurementSystemAndDarkByLuminance) {
    // Only the US system gets Letter; metric and UK imperial both get A4.
    const QPageLayout letter = ReportPageLayout(QLocale::ImperialUSSystem);
    EXPECT_EQ(letter.pageSize().id(), QPageSize::Letter);
    EXPECT_EQ(letter.pageSize().sizePoints(), QSize(612, 792));
    const QPageLayout a4 = ReportPageLayout(QLocale::MetricSystem);
    EXPECT_EQ(a4.pageSize().id(), QPageSize::A4);
    EXPECT_EQ(ReportPageLayout(QLocale::ImperialUKSystem).pageSize().id(), QPageSize::A4);
    for (const QPageLayout &l : {letter, a4}) {
        EXPECT_EQ(l.orientation(), QPageLayout::Portrait);
        EXPECT_EQ(l.margins(QPageLayout::Inch), QMarginsF(0.45, 0.5, 0.45, 0.5));
    }

    // For a grey the luminance equals the channel value, so the limit lies between 109 and 110.
    // Colours are weighted: full blue gives about 0.114 * 255 = 29 and counts as dark, full green
    // about 0.587 * 255 = 150 and does not.
    EXPECT_TRUE(ReportBackgroundIsDark(QColor(109, 109, 109)));
    EXPECT_FALSE(ReportBackgroundIsDark(QColor(110, 110, 110)));
    EXPECT_FALSE(ReportBackgroundIsDark(QColor(255, 255, 255)));
    EXPECT_TRUE(ReportBackgroundIsDark(QColor(0, 0, 255)));  // 29
    EXPECT_FALSE(ReportBackgroundIsDark(QColor(0, 255, 0))); // 150

    // The first name wins, and the second is used when the first is empty.
    EXPECT_EQ(ReportOrganisation(QStringLiteral("Shop Ltd"), QStringLiteral("Ann")), QStringLiteral("Shop Ltd"));
    EXPECT_EQ(ReportOrganisation(QString(), QStringLiteral("Ann")), QStringLiteral("Ann"));
    EXPECT_EQ(NormaliseReportPeriod(4), 4);
    // Values outside the known periods, above or below, fall back to 1, so a bad stored number
    // still selects a period.
    EXPECT_EQ(NormaliseReportPeriod(5), 1);
    EXPECT_EQ(NormaliseReportPeriod(-1), 1);
}

TEST(ReportsRules, FileNamesCarryTodayAndAnEmptyReportKeepsItsHeaders) {
    const QDate day(2026, 3, 9);
    EXPECT_EQ(ReportPdfFileName(day), QStringLiteral("Sending report 2026-03-09.pdf"));
    // Indexed by table tag, so the order here is the order of the tags; a further table needs a
    // name here too, or the loop reads past the end.
    const char *names[] = {"Campaigns 2026-03-09.csv", "Receiving domains 2026-03-09.csv",
                           "Bounces and messages not sent 2026-03-09.csv", "Lists 2026-03-09.csv"};
    for (int tag = 0; tag < kReportCsvCount; ++tag) {
        EXPECT_EQ(ReportCsvFileName(tag, day), QString::fromLatin1(names[tag]));
        EXPECT_FALSE(ReportCsvCaption(tag).isEmpty());
    }

    test::TTestData data;
    data.OpenDatabase();
    const TReport report = LoadPeriodReport(TReportPeriod::rpDays90, QDateTime::currentDateTime());
    EXPECT_TRUE(report.Campaigns.isEmpty());
    for (int tag = 0; tag < kReportCsvCount; ++tag) {
        const QStringList lines = ReportCsvLines(report, tag, u',');
        ASSERT_FALSE(lines.isEmpty()) << tag;
        // Tag 3, the lists table, must only be non-empty; the other tables are held to exactly one
        // line.
        if (tag != 3) {
            EXPECT_EQ(lines.size(), 1) << tag; // the header alone
        }
    }
    // A tag past the last table gives no lines at all, which sets it apart from a table without
    // rows, where the header remains.
    EXPECT_TRUE(ReportCsvLines(report, 4, u',').isEmpty());
}
