#pragma once
// The Reports page: the sending report of a period shown in the built-in
// browser, saved as a PDF exactly as shown, one of its tables exported as
// CSV, and a logo at its top. The rules are in campaigns/ReportsRules.h.
#include "campaigns/ReportsRules.h"
#include "ui/ShellPage.h"

#include <QDate>
#include <QUrl>

class QComboBox;
class QMenu;
class QPushButton;
class QVBoxLayout;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace qvnt {

const TFormTextTable &ReportsPageTexts();

class TReportsPage final : public TShellPage {
    Q_OBJECT
public:
    explicit TReportsPage(IShell &shell, QWidget *parent = nullptr);
    ~TReportsPage() override;

    void Retranslate() override;
    void PageShown() override;
    void WindowClosing() override;
    QString HelpTopic() const override { return QStringLiteral("reports.html"); }

    void FillReportPeriods();
    // Builds the report, writes it and shows it; false (with a box) when it
    // could not be made.
    bool LoadReportPage();
    void ShowReportUrl();

    void btRptPdfClick();
    void SaveReportPdf(const QString &fileName);
    void ReportPdfDone(const QString &fileName, bool ok);
    void btRptCsvClick();
    void miRptCsvClick(int tag);
    void btRptLogoClick();
    void btRptLogoRemoveClick();

    bool ReportMade() const { return FReportMade; }
    const TReport &Report() const { return FReport; }
    QString ReportUrlText() const { return FReportUrl; }
    bool PdfBusy() const { return FReportPdfBusy; }
    // True once the browser has the current report in view.
    bool ReportShown() const { return FShownUrl == FReportUrl && !FReportUrl.isEmpty(); }
    // Tests: the day and the paper's measurement system; the logo folder.
    void SetTodayForTest(const QDate &day) { FToday = day; }
    void SetMeasurementForTest(QLocale::MeasurementSystem system) { FMeasurement = system; FMeasurementSet = true; }
    void SetLogoFolderForTest(const QString &folder) { FLogoFolder = folder; }
    QMenu *CsvMenu() const { return pmRptCsv; }

Q_SIGNALS:
    void PdfFinished(const QString &fileName, bool ok);
    void ReportLoaded(bool ok);

private:
    void PrintWaitingPdf();
    QDate Today() const { return FToday.isValid() ? FToday : QDate::currentDate(); }
    QString LogoFolder() const { return FLogoFolder.isEmpty() ? ReportLogoFolder() : FLogoFolder; }
    TReportPeriod ChosenPeriod() const;
    void UpdateLogoButtons();
    void EnsureBrowser();

    TReport FReport;
    bool FReportMade = false;
    QString FReportUrl;
    QString FShownUrl;
    bool FReportWanted = false;
    bool FReportFailed = false;
    bool FReportPdfBusy = false;
    // The PDF to write once the report has finished loading, and its paper.
    QString FPdfWaiting;
    QLocale::MeasurementSystem FPdfPaper = QLocale::MetricSystem;
    QDate FToday;
    QLocale::MeasurementSystem FMeasurement = QLocale::MetricSystem;
    bool FMeasurementSet = false;
    QString FLogoFolder;
    int FPeriodIndex = kDefaultReportPeriod;

    QComboBox *cbRptPeriod;
    QPushButton *btRptPdf, *btRptCsv, *btRptLogo, *btRptLogoRemove, *btRptReload;
    QMenu *pmRptCsv;
    QVBoxLayout *FBrowserBox = nullptr;
    QWebEngineProfile *FProfile = nullptr;
    QWebEnginePage *FPage = nullptr;
    QWebEngineView *edgReport = nullptr;
};

} // namespace qvnt
