/*
 * Supplies the steps behind a sending report: reading a period, keeping a logo, writing the HTML
 * file, and naming and filling the exports. LoadPeriodReport gathers the data, FindLogoFile and
 * LogoDataUri turn the stored logo into text for the page, and WriteReportFile and ReportUrl give
 * the browser something to load. No state is kept here between calls; the logo lives on as a file
 * whose name shows its kind. Failures to store or write are thrown as EQvntError, while a logo
 * that cannot be read just yields an empty string.
 */
#include "campaigns/ReportsRules.h"

#include "deliverability/ReportCsv.h"
#include "platform/Folders.h"
#include "platform/QvntError.h"
#include "store/DbTurn.h"
#include "store/Lang.h"
#include "store/ListHealth.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

namespace qvnt {

namespace {

// The order decides which logo counts when several are present, and the loops that store and
// remove logos go through the same list, so a new kind must be added here.
constexpr TLogoKind kLogoOrder[] = {TLogoKind::lkPng, TLogoKind::lkJpeg, TLogoKind::lkGif};

QString LogoExtension(TLogoKind kind) {
    switch (kind) {
    case TLogoKind::lkPng: return QStringLiteral(".png");
    case TLogoKind::lkJpeg: return QStringLiteral(".jpg");
    case TLogoKind::lkGif: return QStringLiteral(".gif");
    case TLogoKind::lkNone: break;
    }
    return QString();
}

// QSaveFile writes to a temporary file and commit() puts it in place, so a failure at any of the
// three steps leaves the former file whole.
void WriteWhole(const QString &fileName, const QByteArray &bytes) {
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw EQvntError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(fileName), f.errorString()));
}

} // namespace

// Indexes 0 to 4 pass unchanged; -1 or 5 gives 1.
int NormaliseReportPeriod(int index) {
    return index >= 0 && index < kReportPeriodCount ? index : kDefaultReportPeriod;
}

TReport LoadPeriodReport(TReportPeriod period, const QDateTime &nowLocal) {
    // Comes first so that the lists read further down can include the sizes recorded now.
    RecordListCounts();
    TReport report = BuildPeriodReport(period, nowLocal);
    // A report without a valid first day passes an invalid QDateTime on as its start.
    const QDateTime from = report.FromDate.isValid() ? report.FromDate.startOfDay() : QDateTime();
    report.Lists = GetReportLists(from, report.TillDate.startOfDay());
    return report;
}

TLogoKind SniffLogo(const QByteArray &b) {
    // char may be signed, in which case byte 137 would read as -119 and never match; quint8
    // prevents that. Each size test stands before the reads, so short input is never indexed past
    // its end.
    auto at = [&](int i) { return quint8(b[i]); };
    if (b.size() >= 8 && at(0) == 137 && at(1) == 80 && at(2) == 78) return TLogoKind::lkPng;
    if (b.size() >= 3 && at(0) == 255 && at(1) == 216 && at(2) == 255) return TLogoKind::lkJpeg;
    if (b.size() >= 4 && b.startsWith("GIF")) return TLogoKind::lkGif;
    return TLogoKind::lkNone;
}

// lkNone would give a name without extension; the callers here pass one of the three real kinds.
QString LogoFileName(const QString &folder, TLogoKind kind) {
    return QDir(folder).filePath(QStringLiteral("report-logo") + LogoExtension(kind));
}

QString FindLogoFile(const QString &folder) {
    if (folder.isEmpty()) return QString();
    for (TLogoKind k : kLogoOrder) {
        const QString name = LogoFileName(folder, k);
        // isFile() passes over a folder that happens to have the logo's name.
        if (QFileInfo(name).isFile()) return name;
    }
    return QString();
}

QString LogoDataUri(const QString &fileName) {
    if (fileName.isEmpty()) return QString();
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) return QString();
    // The extension can be relied on for a stored logo, because StoreReportLogo chose it from the
    // bytes. "jpg" takes the last branch.
    const QString ext = QFileInfo(fileName).suffix().toLower();
    const QString type = ext == QLatin1String("png")   ? QStringLiteral("image/png")
                         : ext == QLatin1String("gif") ? QStringLiteral("image/gif")
                                                       : QStringLiteral("image/jpeg");
    return QStringLiteral("data:") + type + QStringLiteral(";base64,") + QString::fromLatin1(bytes.toBase64());
}

TLogoStore StoreReportLogo(const QString &source, const QString &folder, qint64 &sizeKb) {
    const QFileInfo info(source);
    // Set before the first return, so the too-big message has its number: 1,500,000 bytes give
    // 1464.
    sizeKb = info.size() / 1024;
    if (info.size() > kMaxLogoBytes) return TLogoStore::lsTooBig;
    QFile f(source);
    if (!f.open(QIODevice::ReadOnly))
        throw EQvntError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(source), f.errorString()));
    // One byte more than allowed is enough to prove the file too big without reading the rest.
    // Exactly 1,048,576 bytes is still accepted.
    const QByteArray bytes = f.read(kMaxLogoBytes + 1);
    f.close();
    if (bytes.size() > kMaxLogoBytes) return TLogoStore::lsTooBig; // grew since we looked
    const TLogoKind kind = SniffLogo(bytes);
    if (kind == TLogoKind::lkNone) return TLogoStore::lsNotPicture;
    // The bytes are in memory before anything is removed: the source may be
    // the current logo itself.
    const QString target = LogoFileName(folder, kind);
    // Written before the others are removed, so a failed write leaves the current logo in place.
    WriteWhole(target, bytes);
    for (TLogoKind k : kLogoOrder) {
        if (k == kind) continue;
        const QString other = LogoFileName(folder, k);
        // A leftover of another kind could win in FindLogoFile, as an old png does over a new gif,
        // so failing to remove it is an error.
        if (QFileInfo::exists(other) && !QFile::remove(other))
            throw EQvntError(QStringLiteral("%1 cannot be removed.").arg(QDir::toNativeSeparators(other)));
    }
    return TLogoStore::lsStored;
}

// A logo that is not there is no error. The first one that cannot be removed ends the loop,
// leaving those after it.
void RemoveReportLogos(const QString &folder) {
    for (TLogoKind k : kLogoOrder) {
        const QString name = LogoFileName(folder, k);
        if (QFileInfo::exists(name) && !QFile::remove(name))
            throw EQvntError(QStringLiteral("%1 cannot be removed.").arg(QDir::toNativeSeparators(name)));
    }
}

QString ReportLogoFolder() { return QFileInfo(DBFileName()).absolutePath(); }

QString ReportFolder() {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache)) throw EQvntError(QStringLiteral("no cache folder"));
    const QString folder = QDir::cleanPath(cache + QStringLiteral("/quorvant/report"));
    if (!MakeFolder(folder, 0700))
        throw EQvntError(QStringLiteral("%1 cannot be made.").arg(QDir::toNativeSeparators(folder)));
    // The report names every campaign and list: nobody else may read the
    // folder or have put a link in its place.
    struct stat st {};
    const QByteArray path = QFile::encodeName(folder);
    // lstat looks at the entry itself and does not follow a link, so a link to a folder fails the
    // S_ISDIR test. The owner must be the user this process runs as.
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        throw EQvntError(QStringLiteral("%1 is not a folder of this user.").arg(QDir::toNativeSeparators(folder)));
    if ((st.st_mode & 0077) != 0) ::chmod(path.constData(), 0700);
    return folder;
}

// The name is fixed, so each build replaces the last and reports do not pile up in the cache.
QString WriteReportFile(const QString &html, const QString &folder) {
    const QString name = QDir(folder).filePath(QStringLiteral("report.html"));
    WriteWhole(name, QByteArray("\xEF\xBB\xBF") + html.toUtf8());
    return name;
}

// At 14:05:09.123 the address ends in "?t=140509123". The page compares addresses to tell a fresh
// report from the one already in view.
QString ReportUrl(const QString &fileName, const QTime &time) {
    return QUrl::fromLocalFile(fileName).toString(QUrl::FullyEncoded) + QStringLiteral("?t=") +
           time.toString(QStringLiteral("hhmmsszzz"));
}

// The weights add up to 1, so the sum lies between 0 and 255. Pure blue gives 29.07 and counts as
// dark, pure green 149.685 and counts as light.
bool ReportBackgroundIsDark(const QColor &window) {
    return 0.299 * window.red() + 0.587 * window.green() + 0.114 * window.blue() < 110;
}

QString ReportOrganisation(const QString &companyName, const QString &fromName) {
    return companyName.isEmpty() ? fromName : companyName;
}

QPageLayout ReportPageLayout(QLocale::MeasurementSystem system) {
    // Only the US system gets Letter; the UK imperial one gets A4 like the metric.
    const QPageSize size(system == QLocale::ImperialUSSystem ? QPageSize::Letter : QPageSize::A4);
    return QPageLayout(size, QPageLayout::Portrait, QMarginsF(0.45, 0.5, 0.45, 0.5), QPageLayout::Inch);
}

QString ReportPdfFileName(const QDate &today) {
    // Year first and zero-padded, so the saved files sort by day.
    return Tr("TfmMain.SRptPdfName", "Sending report %1.pdf").arg(today.toString(QStringLiteral("yyyy-MM-dd")));
}

// The tags mean the same tables here, in ReportCsvFileName and in ReportCsvLines. A new table
// needs a case in all three and a higher kReportCsvCount, or its menu item is missing or blank.
QString ReportCsvCaption(int tag) {
    switch (tag) {
    case 0: return Tr("TfmMain.miRptCsvCampaigns.Caption", "Campaigns...");
    case 1: return Tr("TfmMain.miRptCsvDomains.Caption", "Receiving domains...");
    case 2: return Tr("TfmMain.miRptCsvReasons.Caption", "Bounces and messages not sent...");
    case 3: return Tr("TfmMain.miRptCsvLists.Caption", "Lists...");
    default: break;
    }
    return QString();
}

QString ReportCsvFileName(int tag, const QDate &today) {
    const QString date = today.toString(QStringLiteral("yyyy-MM-dd"));
    switch (tag) {
    case 0: return Tr("TfmMain.SRptCsvCampaigns", "Campaigns %1.csv").arg(date);
    case 1: return Tr("TfmMain.SRptCsvDomains", "Receiving domains %1.csv").arg(date);
    case 2: return Tr("TfmMain.SRptCsvReasons", "Bounces and messages not sent %1.csv").arg(date);
    case 3: return Tr("TfmMain.SRptCsvLists", "Lists %1.csv").arg(date);
    default: break;
    }
    return QString();
}

// An unknown tag gives an empty list and not an error, so the caller has to check the range before
// saving.
QStringList ReportCsvLines(const TReport &report, int tag, QChar sep) {
    switch (tag) {
    case 0: return ReportCampaignsCsv(report, sep);
    case 1: return ReportDomainsCsv(report, sep);
    case 2: return ReportReasonsCsv(report, sep);
    case 3: return ReportListsCsv(report, sep);
    default: break;
    }
    return {};
}

} // namespace qvnt
