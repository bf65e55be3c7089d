#pragma once
// The Reports page without its window: the period report read from the
// database, the report file in a private folder, the logo (recognised by its
// bytes, stored atomically), the page size of the PDF and the four CSV
// tables.
#include "deliverability/ReportHtml.h"

#include <QByteArray>
#include <QColor>
#include <QDate>
#include <QLocale>
#include <QPageLayout>
#include <QString>
#include <QStringList>
#include <QTime>

namespace qvnt {

inline constexpr int kReportPeriodCount = 5;
inline constexpr int kDefaultReportPeriod = 1; // "Last 90 days"
// A stored or chosen period index, 1 when it is none of the five.
int NormaliseReportPeriod(int index);

// Records today's list sizes, then builds the period's report with its lists.
TReport LoadPeriodReport(TReportPeriod period, const QDateTime &nowLocal);

// ---- the logo ----------------------------------------------------------------
enum class TLogoKind { lkNone, lkPng, lkJpeg, lkGif };
inline constexpr qint64 kMaxLogoBytes = 1048576;
// By the first bytes; the file name does not matter.
TLogoKind SniffLogo(const QByteArray &bytes);
// "report-logo.png", ".jpg" or ".gif" in `folder`.
QString LogoFileName(const QString &folder, TLogoKind kind);
// The logo that counts (png, then jpg, then gif); empty when none.
QString FindLogoFile(const QString &folder);
// "data:image/...;base64,..." by the file's extension; empty when it
// cannot be read.
QString LogoDataUri(const QString &fileName);

enum class TLogoStore { lsStored, lsTooBig, lsNotPicture };
// Takes the picture as the logo: written under its kind's name through a
// temporary file and renamed into place, then the logos of other kinds are
// removed, so choosing the current logo again keeps it. `sizeKb` is the
// size in whole KB for the too-big message. Throws EQvntError when the file
// cannot be read or written.
TLogoStore StoreReportLogo(const QString &source, const QString &folder, qint64 &sizeKb);
// Throws EQvntError when a logo stays.
void RemoveReportLogos(const QString &folder);
// The folder the logo lives in: the database's own.
QString ReportLogoFolder();

// ---- the report file and its options -----------------------------------------
// A private folder of the user (0700) for the report document.
QString ReportFolder();
// Writes the document (UTF-8 with a byte-order mark) atomically as
// "report.html" in `folder`; returns its path. Throws EQvntError.
QString WriteReportFile(const QString &html, const QString &folder);
// The file's address with "?t=hhmmsszzz", so every build is a new address.
QString ReportUrl(const QString &fileName, const QTime &time);
// 0.299 R + 0.587 G + 0.114 B below 110.
bool ReportBackgroundIsDark(const QColor &window);
// The organisation named on the report: the company, else the From name.
QString ReportOrganisation(const QString &companyName, const QString &fromName);

// ---- PDF and CSV ---------------------------------------------------------------
// Portrait, US Letter for the US measurement system and A4 otherwise,
// margins 0.5 in top and bottom, 0.45 in left and right.
QPageLayout ReportPageLayout(QLocale::MeasurementSystem system);
QString ReportPdfFileName(const QDate &today);

inline constexpr int kReportCsvCount = 4;
// The menu caption of table `tag` (0 campaigns, 1 receiving domains,
// 2 bounces and messages not sent, 3 lists).
QString ReportCsvCaption(int tag);
QString ReportCsvFileName(int tag, const QDate &today);
QStringList ReportCsvLines(const TReport &report, int tag, QChar sep);

} // namespace qvnt
