/*
 * Shows a sending report in an embedded browser, saves it as a PDF, exports its tables as CSV and
 * manages its logo. LoadReportPage has a worker read the chosen period into FReport, turns that
 * into an HTML file with an address of its own, and hands over to ShowReportUrl. Loading and
 * printing are asynchronous: FReportUrl is the address asked for and FShownUrl the one last
 * loaded, and a PDF is printed once the two agree, its name waiting in FPdfWaiting until then. CSV
 * export takes its rows from FReport in memory and needs no browser.
 */
#include "campaigns/ReportsPage.h"

#include <utility>

#include "deliverability/ReportCsv.h"
#include "store/Lang.h"
#include "store/Settings.h"
#include "ui/Guarded.h"
#include "ui/Prompter.h"
#include "ui/WorkWait.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace qvnt {

namespace {

// Each key is paired with its English text. The middle part of a Caption or Hint key is the object
// name the constructor gives the widget, so the two must change together. %1 and %2 are filled by
// arg(); SRptEngineStopped goes inside SRptNotShown, so exit code 9 reads "(its process ended 9)".
constexpr TFormText kTexts[] = {
    {"TfmMain.cbRptPeriod.Hint", "The period the report covers"},
    {"TfmMain.btRptPdf.Caption", "Save as PDF..."},
    {"TfmMain.btRptPdf.Hint", "Save the report as a PDF file, as it shows here"},
    {"TfmMain.btRptCsv.Caption", "Export..."},
    {"TfmMain.btRptCsv.Hint", "Save one of the report's tables as a CSV file for Excel"},
    {"TfmMain.btRptLogo.Caption", "Logo..."},
    {"TfmMain.btRptLogo.Hint", "A picture for the top of the report, such as your logo"},
    {"TfmMain.btRptLogoRemove.Caption", "Remove logo"},
    {"TfmMain.btRptLogoRemove.Hint", "Show the report without a logo"},
    {"TfmMain.btRptReload.Caption", "Refresh"},
    {"TfmMain.btRptReload.Hint", "Count again, with what has come in since"},
    {"TfmMain.SRptNotMade", "The report could not be made: %1"},
    {"TfmMain.SRptMaking", "Making the report..."},
    {"TfmMain.SRptNotShown",
     "The report cannot be shown: the built-in browser did not start (%1). Open Reports again to try once more."},
    {"TfmMain.SRptPdfBusy", "The report is still being saved as a PDF."},
    {"TfmMain.SRptPdfFailed", "The report could not be saved as a PDF (%1)."},
    {"TfmMain.SRptPdfSaved", "Report saved as PDF: %1"},
    {"TfmMain.SRptCsvSaved", "Saved %1 (%2 rows)."},
    {"TfmMain.SRptNotSaved", "The report could not be saved: %1"},
    {"TfmMain.SRptLogoTooBig", "That picture is %1 KB; a logo can be at most 1 MB."},
    {"TfmMain.SRptLogoNotPicture", "That file is not a PNG, JPEG or GIF picture."},
    {"TfmMain.SRptLogoNotSaved", "The logo could not be saved: %1"},
    {"TfmMain.SRptPdfTitle", "Save the report as a PDF"},
    {"TfmMain.SRptPdfFilter", "PDF files (*.pdf);;All files (*)"},
    {"TfmMain.SRptCsvTitle", "Export the report"},
    {"TfmMain.SRptCsvFilter", "CSV files (*.csv);;All files (*)"},
    {"TfmMain.SRptLogoTitle", "Choose a logo for the report"},
    {"TfmMain.SRptLogoFilter", "Pictures (*.png *.jpg *.jpeg *.gif)"},
    {"TfmMain.SRptEngineStopped", "its process ended"},
};
constexpr TFormTextTable kTable{"TfmMain", kTexts};

QPushButton *Button(QWidget *parent, const char *name) {
    auto *b = new QPushButton(parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

// The save dialog's name with the extension it lacks, as the dialogs with a
// default extension do.
QString WithExtension(QString name, const char *ext) {
    // "march" becomes "march.pdf" and "march.txt" stays as typed. An empty name, which the callers
    // take as a cancelled dialog, stays empty.
    if (!name.isEmpty() && QFileInfo(name).suffix().isEmpty()) name += QLatin1Char('.') + QLatin1String(ext);
    return name;
}

// A busy pointer for the length of a scope.
struct TBusyCursor {
    // Qt stacks override cursors, so each one set needs one restore; the destructor gives it on
    // early returns and exceptions too.
    TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
};

} // namespace

const TFormTextTable &ReportsPageTexts() { return kTable; }

// Builds the bar and leaves the place below it empty until EnsureBrowser fills it, so creating the
// page starts no browser engine.
TReportsPage::TReportsPage(IShell &shell, QWidget *parent)
    : TShellPage(shell, &kTable, parent), cbRptPeriod(new QComboBox(this)), btRptPdf(Button(this, "btRptPdf")),
      btRptCsv(Button(this, "btRptCsv")), btRptLogo(Button(this, "btRptLogo")),
      btRptLogoRemove(Button(this, "btRptLogoRemove")), btRptReload(Button(this, "btRptReload")),
      pmRptCsv(new QMenu(this)) {
    setObjectName(QStringLiteral("tabReports"));
    cbRptPeriod->setObjectName(QStringLiteral("cbRptPeriod"));
    cbRptPeriod->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    pmRptCsv->setObjectName(QStringLiteral("pmRptCsv"));
    // The actions start without text; the tag kept in each one's data lets Retranslate find its
    // caption, and the same tag tells miRptCsvClick which table to save.
    for (int tag = 0; tag < kReportCsvCount; ++tag) {
        QAction *a = pmRptCsv->addAction(QString());
        a->setData(tag);
        connect(a, &QAction::triggered, this, guard(this, [this, tag] { miRptCsvClick(tag); }));
    }

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("tbReports"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(cbRptPeriod);
    row->addSpacing(8);
    for (QPushButton *b : {btRptPdf, btRptCsv, btRptLogo, btRptLogoRemove}) row->addWidget(b);
    row->addStretch(1);
    row->addWidget(btRptReload);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(bar);
    // Takes all spare height through its stretch of 1; EnsureBrowser adds the view here later.
    FBrowserBox = new QVBoxLayout;
    layout->addLayout(FBrowserBox, 1);

    // activated comes from the user's choice alone, even when the same entry is picked again, so
    // that also rebuilds the report, while FillReportPeriods can set the index without starting a
    // load.
    connect(cbRptPeriod, &QComboBox::activated, this, guard(this, [this](int index) {
                FPeriodIndex = NormaliseReportPeriod(index);
                LoadReportPage();
            }));
    connect(btRptReload, &QPushButton::clicked, this, guard(this, [this] { LoadReportPage(); }));
    connect(btRptPdf, &QPushButton::clicked, this, guard(this, [this] { btRptPdfClick(); }));
    connect(btRptCsv, &QPushButton::clicked, this, guard(this, [this] { btRptCsvClick(); }));
    connect(btRptLogo, &QPushButton::clicked, this, guard(this, [this] { btRptLogoClick(); }));
    connect(btRptLogoRemove, &QPushButton::clicked, this, guard(this, [this] { btRptLogoRemoveClick(); }));
    // Has to follow the menu loop above, because it writes the captions of actions that must
    // already exist. It also fills the period box for the first time.
    Retranslate();
    UpdateLogoButtons();
}

TReportsPage::~TReportsPage() {
    // The page goes before its profile, as the browser expects.
    if (edgReport) edgReport->setPage(nullptr);
    // Page and profile are both children of this widget, so without this their order would be left
    // to Qt. The pointer is null when the browser was never needed, which delete accepts.
    delete FPage;
    FPage = nullptr;
}

// Creates profile, page and view once; later calls return at the first line, so the signals below
// are connected a single time. Call it before using FPage or edgReport.
void TReportsPage::EnsureBrowser() {
    if (edgReport) return;
    // Made when first needed: starting the browser engine takes a moment
    // and memory that a user who never opens Reports should not pay for.
    // No stored state: an off-the-record profile keeps no cache or cookies
    // on disk, so nothing of the report outlives the window.
    FProfile = new QWebEngineProfile(this);
    FPage = new QWebEnginePage(FProfile, this);
    // Without this, printing drops the backgrounds of page elements and the PDF would differ from
    // the view.
    FPage->settings()->setAttribute(QWebEngineSettings::PrintElementBackgrounds, true);
    // The report is a local file; this keeps its content from fetching anything from remote
    // addresses.
    FPage->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    edgReport = new QWebEngineView(this);
    edgReport->setObjectName(QStringLiteral("edgReport"));
    edgReport->setPage(FPage);
    edgReport->setContextMenuPolicy(Qt::NoContextMenu);
    FBrowserBox->addWidget(edgReport);
    connect(FPage, &QWebEnginePage::pdfPrintingFinished, this,
            guard(this, [this](const QString &file, bool ok) { ReportPdfDone(file, ok); }));
    connect(FPage, &QWebEnginePage::loadFinished, this, guard(this, [this](bool ok) {
                if (ok) {
                    // Set before ReportShown() is asked, since that compares it with FReportUrl.
                    // Both are fully encoded, so a space in the folder name cannot make them
                    // differ. When an older address has just finished they do differ, and the PDF
                    // goes on waiting for the current one.
                    FShownUrl = FPage->url().toString(QUrl::FullyEncoded);
                    FReportWanted = false;
                    if (!FPdfWaiting.isEmpty() && ReportShown()) PrintWaitingPdf();
                    Q_EMIT ReportLoaded(true);
                    return;
                }
                // A PDF waiting for this load is reported as failed, which also ends the busy
                // state. The exchange empties FPdfWaiting first, so the same name cannot be used
                // again by a later load.
                if (!FPdfWaiting.isEmpty()) ReportPdfDone(std::exchange(FPdfWaiting, QString()), false);
                Q_EMIT ReportLoaded(false);
            }));
    connect(FPage, &QWebEnginePage::renderProcessTerminated, this,
            guard(this, [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                // A normal end of the process is no failure, and while the window closes there is
                // nobody to tell.
                if (status == QWebEnginePage::NormalTerminationStatus || Shell().Closing()) return;
                // Told once, while the user waits; the next showing starts it again.
                FReportFailed = true;
                if (!FPdfWaiting.isEmpty()) ReportPdfDone(std::exchange(FPdfWaiting, QString()), false);
                // ShowReportUrl sets this flag and a successful load clears it, so a process that
                // ends after the report came into view raises no box.
                if (FReportWanted) {
                    FReportWanted = false;
                    Prompter().Warn(this, kTable.Text("TfmMain.SRptNotShown")
                                              .arg(kTable.Text("TfmMain.SRptEngineStopped") +
                                                   QStringLiteral(" %1").arg(code)));
                }
            }));
}

// Besides the base class's texts, the period names and the menu captions are renewed here, as they
// come from functions and not from kTable.
void TReportsPage::Retranslate() {
    TShellPage::Retranslate();
    FillReportPeriods();
    const auto actions = pmRptCsv->actions();
    for (QAction *a : actions) a->setText(ReportCsvCaption(a->data().toInt()));
}

void TReportsPage::FillReportPeriods() {
    // The box is empty only on the first fill, when FPeriodIndex supplies the default; afterwards
    // the user's choice survives a change of language. The index must be read before clear(),
    // which resets it.
    const int keep = NormaliseReportPeriod(cbRptPeriod->count() > 0 ? cbRptPeriod->currentIndex() : FPeriodIndex);
    // Clearing and refilling changes the current index several times; the blocker keeps those
    // steps from being signalled.
    const QSignalBlocker block(cbRptPeriod);
    cbRptPeriod->clear();
    for (int i = 0; i < kReportPeriodCount; ++i) cbRptPeriod->addItem(ReportPeriodCaption(TReportPeriod(i)));
    cbRptPeriod->setCurrentIndex(keep);
    FPeriodIndex = keep;
}

void TReportsPage::PageShown() { LoadReportPage(); }

void TReportsPage::WindowClosing() {
    // FPage is still null when the browser was never started. Otherwise a load in progress is
    // broken off.
    if (FPage) FPage->triggerAction(QWebEnginePage::Stop);
}

// Reads the box itself and not FPeriodIndex. An index outside 0 to 4, such as -1 for an empty box,
// gives period 0.
TReportPeriod TReportsPage::ChosenPeriod() const {
    const int i = cbRptPeriod->currentIndex();
    return TReportPeriod(i >= 0 && i < kReportPeriodCount ? i : 0);
}

// Removing is offered only while a logo file exists, so this has to run again whenever the logo
// folder may have changed.
void TReportsPage::UpdateLogoButtons() { btRptLogoRemove->setEnabled(!FindLogoFile(LogoFolder()).isEmpty()); }

// Runs from data to view: read the period, build the HTML, write the file, form its address, load
// it. A true result means the load was started, not that the browser has finished it; ReportLoaded
// tells that.
bool TReportsPage::LoadReportPage() {
    UpdateLogoButtons();
    TBusyCursor busy;
    try {
        // One moment serves the whole build: the end of the period, the time stated in the report
        // and the address all come from it.
        const QDateTime now = QDateTime::currentDateTime();
        // The period's sends and every list's counts: on a worker, so a big
        // send log neither freezes the window nor keeps Cancel from working.
        auto report = RunWithWait<TReport>(this, kTable.Text("TfmMain.SRptMaking"),
                                           [period = ChosenPeriod(), now](const TCancelFlag &) {
                                               // The period was copied into the lambda before the
                                               // worker started, so no widget is touched from the
                                               // other thread.
                                               return LoadPeriodReport(period, now);
                                           });
        // No result leaves FReport, FReportMade and the address as they were, so an earlier report
        // stays usable, and no box is shown here.
        if (!report) return false;
        FReport = std::move(*report);
        FReportMade = true;
        TQVNTSettings settings;
        settings.LoadSettings();
        TReportHtmlOptions options;
        options.Organisation = ReportOrganisation(settings.CompanyName, settings.SMTPFromName);
        options.LogoDataUri = LogoDataUri(FindLogoFile(LogoFolder()));
        options.Dark = ReportBackgroundIsDark(palette().color(QPalette::Window));
        // Language numbers start at 1 and the list at 0, so language 1 takes entry 0; a number
        // outside the list falls back to "en".
        options.Lang = UiLanguageCodes().value(CurrentUiLanguage() - 1, QStringLiteral("en"));
        options.Made = now;
        const QString file = WriteReportFile(BuildReportHtml(FReport, options), ReportFolder());
        FReportUrl = ReportUrl(file, now.time());
    } catch (...) {
        // The new data may already be in FReport when writing the file fails. Clearing the flag
        // makes the PDF and CSV buttons build the report again before using it.
        FReportMade = false;
        Prompter().Warn(this, kTable.Text("TfmMain.SRptNotMade").arg(CurrentExceptionText()));
        return false;
    }
    ShowReportUrl();
    return true;
}

// Loads the last address written, and does nothing before a first report has been made. Until
// loadFinished arrives ReportShown() is false for a new address, which is what holds back a PDF.
void TReportsPage::ShowReportUrl() {
    if (FReportUrl.isEmpty()) return;
    EnsureBrowser();
    FReportWanted = true;
    if (FReportFailed) FReportFailed = false; // a new load starts a new render process
    FPage->load(QUrl(FReportUrl));
}

void TReportsPage::btRptPdfClick() {
    // One PDF at a time: FPdfWaiting holds a single name and the busy cursor is set once per save.
    if (FReportPdfBusy) {
        Prompter().Info(this, kTable.Text("TfmMain.SRptPdfBusy"));
        return;
    }
    // A report made earlier is saved as it stands, without counting again. When one is built here,
    // its load is still running as the dialog opens, and SaveReportPdf copes with that.
    if (!FReportMade && !LoadReportPage()) return;
    const QString name =
        Prompter().SaveFileName(this, kTable.Text("TfmMain.SRptPdfTitle"), ReportPdfFileName(Today()),
                                kTable.Text("TfmMain.SRptPdfFilter"));
    if (name.isEmpty()) return;
    SaveReportPdf(WithExtension(name, "pdf"));
}

// Marks the save as busy and either prints at once or leaves name and paper for loadFinished.
// Every way out has to pass through ReportPdfDone, which clears the flag and takes back the cursor
// set here.
void TReportsPage::SaveReportPdf(const QString &fileName) {
    const QLocale::MeasurementSystem system = FMeasurementSet ? FMeasurement : QLocale().measurementSystem();
    EnsureBrowser();
    FReportPdfBusy = true;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    FPdfWaiting = fileName;
    FPdfPaper = system;
    // A report still loading would print as a blank page: the PDF is
    // written once the page has finished loading.
    if (ReportShown()) PrintWaitingPdf();
}

// Call it only with a name waiting and the report in view. The name is emptied as it is passed on,
// so another load does not print it again; the outcome comes later through pdfPrintingFinished.
void TReportsPage::PrintWaitingPdf() {
    FPage->printToPdf(std::exchange(FPdfWaiting, QString()), ReportPageLayout(FPdfPaper));
}

void TReportsPage::ReportPdfDone(const QString &fileName, bool ok) {
    // A second report of the same save stops here, so the cursor is restored once for the one
    // SaveReportPdf set.
    if (!FReportPdfBusy) return;
    FReportPdfBusy = false;
    QApplication::restoreOverrideCursor();
    if (ok) Shell().ShowStatus(kTable.Text("TfmMain.SRptPdfSaved").arg(QDir::toNativeSeparators(fileName)));
    else Prompter().Warn(this, kTable.Text("TfmMain.SRptPdfFailed").arg(QDir::toNativeSeparators(fileName)));
    Q_EMIT PdfFinished(fileName, ok);
}

void TReportsPage::btRptCsvClick() {
    if (!FReportMade) LoadReportPage();
    // The menu opens even when the report could not be made; its items then
    // do nothing.
    pmRptCsv->popup(btRptCsv->mapToGlobal(QPoint(0, btRptCsv->height())));
}

void TReportsPage::miRptCsvClick(int tag) {
    // The menu can open without a report, so the flag is tested here and not by the caller.
    if (!FReportMade || tag < 0 || tag >= kReportCsvCount) return;
    const QString name =
        Prompter().SaveFileName(this, kTable.Text("TfmMain.SRptCsvTitle"), ReportCsvFileName(tag, Today()),
                                kTable.Text("TfmMain.SRptCsvFilter"));
    if (name.isEmpty()) return;
    const QString file = WithExtension(name, "csv");
    try {
        // The rows come from the report last built, even if the data has changed since. The status
        // text leaves the first line out of its count: 13 lines give 12 rows, and an empty list
        // gives 0 and not -1.
        const QStringList lines = ReportCsvLines(FReport, tag, CsvSeparator());
        SaveCsvFile(file, lines);
        Shell().ShowStatus(kTable.Text("TfmMain.SRptCsvSaved")
                               .arg(QDir::toNativeSeparators(file))
                               .arg(qMax<qsizetype>(0, lines.size() - 1)));
    } catch (...) {
        Prompter().Warn(this, kTable.Text("TfmMain.SRptNotSaved").arg(CurrentExceptionText()));
    }
}

void TReportsPage::btRptLogoClick() {
    const QString source = Prompter().OpenFileName(this, kTable.Text("TfmMain.SRptLogoTitle"), QString(),
                                                   kTable.Text("TfmMain.SRptLogoFilter"));
    if (source.isEmpty()) return;
    try {
        qint64 kb = 0;
        // Both refusals come back before the logo folder is touched, so the report on show still
        // matches and is not built again. Failures to read or write arrive as exceptions instead.
        switch (StoreReportLogo(source, LogoFolder(), kb)) {
        case TLogoStore::lsTooBig:
            Prompter().Info(this, kTable.Text("TfmMain.SRptLogoTooBig").arg(QLocale().toString(kb)));
            return;
        case TLogoStore::lsNotPicture: Prompter().Info(this, kTable.Text("TfmMain.SRptLogoNotPicture")); return;
        case TLogoStore::lsStored: break;
        }
    } catch (...) {
        Prompter().Warn(this, kTable.Text("TfmMain.SRptLogoNotSaved").arg(CurrentExceptionText()));
        // The new picture may already be stored when removing an old one fails, so the button is
        // set from what is in the folder now.
        UpdateLogoButtons();
        return;
    }
    LoadReportPage();
}

void TReportsPage::btRptLogoRemoveClick() {
    try {
        RemoveReportLogos(LogoFolder());
    } catch (...) {
        Prompter().Warn(this, kTable.Text("TfmMain.SRptLogoNotSaved").arg(CurrentExceptionText()));
    }
    // Runs after a failure too: some logos may be gone already, and the new build shows whatever
    // is left.
    LoadReportPage();
}

} // namespace qvnt
