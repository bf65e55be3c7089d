/*
 * Tests reading of .xlsx and .xls workbooks, from single cells up to the import task. The .xlsx
 * files are zipped here from hand-written XML parts, which lets a test alter one part, encrypt the
 * archive or cut it short; the .xls file comes from a Python script. Expected texts are the same
 * whatever the locale, so some tests switch the default to German and back. The unpack limit is
 * shared state too: one test lowers it and the fixture restores it.
 */
#include "ImportTest.h"

#include "contacts/import/ImportSources.h"
#include "contacts/import/ImportTasks.h"
#include "contacts/import/Workbook.h"

#include <QFile>
#include <QLocale>
#include <QProcess>
#include <map>
#include <zip.h>

using namespace qvnt;
using namespace qvnt::test;

namespace {

using TParts = std::map<std::string, QByteArray>;

// A workbook written part by part, as a spreadsheet program would.
void WriteZip(const QString &file, const TParts &parts, const char *password = nullptr) {
    int err = 0;
    // ZIP_TRUNCATE discards an existing archive, so a test can write another workbook to the same
    // path.
    zip_t *z = zip_open(QFile::encodeName(file).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const auto &[name, data] : parts) {
        // The final 0 leaves the buffer with the caller, and libzip reads it only in zip_close.
        // The parts therefore have to stay alive and unchanged until then.
        zip_source_t *src = zip_source_buffer(z, data.constData(), zip_uint64_t(data.size()), 0);
        const zip_int64_t i = zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE);
        // A failed ASSERT returns from this helper only and the test goes on, which is also why
        // the helper returns void.
        ASSERT_GE(i, 0);
        if (password) {
            ASSERT_EQ(zip_file_set_encryption(z, zip_uint64_t(i), ZIP_EM_AES_256, password), 0);
        }
    }
    ASSERT_EQ(zip_close(z), 0);
}

const QByteArray kNs = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// Builds a workbook of two sheets with sheet2 as the rows of the second. activeTab counts from 0,
// so the default 1 opens that second sheet.
TParts Workbook(bool date1904, const QByteArray &sheet2, int activeTab = 1) {
    TParts p;
    p["[Content_Types].xml"] = "<Types/>";
    p["xl/workbook.xml"] = "<workbook " + kNs + "><workbookPr date1904=\"" + (date1904 ? "1" : "0") +
                           "\"/><bookViews><workbookView activeTab=\"" + QByteArray::number(activeTab) +
                           "\"/></bookViews><sheets><sheet name=\"First\" sheetId=\"1\" r:id=\"rId1\"/>"
                           "<sheet name=\"Second\" sheetId=\"2\" r:id=\"rId2\"/></sheets></workbook>";
    // One target is relative to the xl folder and the other starts at the root of the archive;
    // both forms have to resolve.
    p["xl/_rels/workbook.xml.rels"] =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"ws\" Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId2\" Type=\"ws\" Target=\"/xl/worksheets/other.xml\"/></Relationships>";
    // A cell's s attribute is an index, from 0, into cellXfs. The entry in cellStyleXfs is there
    // to be ignored: counting it would shift every style by one. So s="1" is a date, 2 a date with
    // time, 3 elapsed hours, 4 a plain number with a quoted word, and 5 a time.
    p["xl/styles.xml"] = "<styleSheet " + kNs +
                         "><numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd hh:mm\"/>"
                         "<numFmt numFmtId=\"165\" formatCode=\"[h]:mm:ss\"/>"
                         "<numFmt numFmtId=\"166\" formatCode=\"0.00 &quot;days&quot;\"/></numFmts>"
                         "<cellStyleXfs><xf numFmtId=\"14\"/></cellStyleXfs>"
                         "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/>"
                         "<xf numFmtId=\"165\"/><xf numFmtId=\"166\"/><xf numFmtId=\"21\"/></cellXfs></styleSheet>";
    // String 1 is split into two runs that join to "Name"; the phonetic text "hint" must not
    // become part of it.
    p["xl/sharedStrings.xml"] = "<sst " + kNs +
                                "><si><t>Email</t></si><si><r><t>Na</t></r><r><t xml:space=\"preserve\">me</t></r>"
                                "<rPh><t>hint</t></rPh></si><si><t>Zo\xC3\xAB</t></si></sst>";
    // Its text shows at once when the reader picked the first sheet instead of the active one.
    p["xl/worksheets/sheet1.xml"] =
        "<worksheet " + kNs + "><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>wrong sheet</t></is></c></row></sheetData></worksheet>";
    p["xl/worksheets/other.xml"] = "<worksheet " + kNs + "><sheetData>" + sheet2 + "</sheetData></worksheet>";
    return p;
}

// The cells of row 4 carry no reference, so their columns follow from their order. Row 3 starts at
// C and row 6 holds only G, which leaves gaps that must read as empty. There is no row 5.
const QByteArray kCells =
    "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
    "<c r=\"C1\" t=\"inlineStr\"><is><t>When</t></is></c><c r=\"D1\" t=\"str\"><v>Num</v></c></row>"
    "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>ann@x.com</t></is></c><c r=\"B2\" t=\"s\"><v>2</v></c>"
    "<c r=\"C2\" s=\"1\"><v>45292</v></c><c r=\"D2\"><v>42</v></c><c r=\"E2\" t=\"b\"><v>1</v></c></row>"
    "<row r=\"3\"><c r=\"C3\" s=\"2\"><v>45292.5</v></c><c r=\"D3\"><v>1234.5</v></c><c r=\"E3\" t=\"b\"><v>0</v></c></row>"
    "<row r=\"4\"><c s=\"3\"><v>1.5</v></c><c s=\"5\"><v>0.75</v></c><c s=\"1\"><v>0</v></c><c s=\"4\"><v>3</v></c>"
    "<c t=\"e\"><v>#DIV/0!</v></c><c t=\"d\"><v>2024-03-05T10:20:30Z</v></c></row>"
    "<row r=\"6\"><c r=\"G6\" t=\"inlineStr\"><is><t>far</t></is></c></row>";

class Workbooks : public TImportTest {
protected:
    // The limit outlives a test, so it goes back to 2 GB (2 << 30 bytes) for those that follow.
    void TearDown() override { SetWorkbookUnpackLimit(qint64(2) << 30); }
};

} // namespace

TEST_F(Workbooks, XlsxCellsReadWithoutTheLocale) {
    // German writes a decimal comma, so 1234.5 would come out differently if the locale were used.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString file = FData.Path("book.XLSX"); // the extension's case does not matter
    WriteZip(file, Workbook(false, kCells));
    const TSheet s = ReadWorkbookSheet(file);
    EXPECT_EQ(s.RowCount(), 5); // row 5 holds nothing: it is no row
    EXPECT_EQ(s.ColumnCount(), 7); // the widest row
    // Rows and columns count from 0, and as row 5 is dropped, index 4 is the sheet's row 6. In row
    // 4 the value 1.5 is a day and a half, shown as 36 elapsed hours, and 0.75 of a day is
    // 18:00:00. Serial 0 in a date format gives the zero date, and the ISO date loses its T and Z.
    const struct {
        int Row, Col;
        const char *Text;
    } cells[] = {
        {0, 0, "Email"}, {0, 1, "Name"}, {0, 2, "When"}, {0, 3, "Num"}, {1, 0, "ann@x.com"}, {1, 1, "Zo\u00eb"},
        {1, 2, "2024-01-01"}, {1, 3, "42"}, {1, 4, "1"}, {2, 2, "2024-01-01 12:00:00"}, {2, 3, "1234.5"},
        {2, 4, "0"}, {3, 0, "36:00:00"}, {3, 1, "18:00:00"}, {3, 2, "0000-00-00"}, {3, 3, "3"},
        {3, 4, "#DIV/0!"}, {3, 5, "2024-03-05 10:20:30"}, {4, 0, ""}, {4, 6, "far"}, {2, 0, ""}};
    for (const auto &c : cells) EXPECT_EQ(s.Cell(c.Row, c.Col), QString::fromUtf8(c.Text)) << c.Row << "," << c.Col;
    QLocale::setDefault(QLocale::c());

    // The 1904 date system moves every date by 1462 days.
    WriteZip(file, Workbook(true, kCells));
    // Four years with one leap day are 1461 days, so 2024-01-01 moves to 2028-01-01 and one day
    // more.
    EXPECT_EQ(ReadWorkbookSheet(file).Cell(1, 2), "2028-01-02");
    // No active tab in the file: the first sheet.
    TParts first = Workbook(false, kCells);
    // The text must match what Workbook writes to the letter, or nothing is replaced and the
    // second sheet stays active.
    first["xl/workbook.xml"].replace("<bookViews><workbookView activeTab=\"1\"/></bookViews>", "");
    WriteZip(file, first);
    EXPECT_EQ(ReadWorkbookSheet(file).Cell(0, 0), "wrong sheet");
}

TEST_F(Workbooks, NumberAndDateTextsFollowTheFormat) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const struct {
        double V;
        const char *Text;
    } numbers[] = {{42.0, "42"}, {1234.5, "1234.5"}, {-0.25, "-0.25"}, {0.1, "0.1"}, {1e20, "1e+20"}, {3.0e-7, "3e-07"}};
    // Numbers take their shortest form: no ".0" on 42, no rounding noise on 0.1, and an exponent
    // for very large or small values.
    for (const auto &n : numbers) EXPECT_EQ(FormatCellNumber(n.V), n.Text);
    // The letter m means minutes next to hours or seconds and months elsewhere, so "mm:ss" is a
    // time and "mmm yyyy" a date. The d in "days", in [Red] and after a backslash is not a day
    // code, so those formats stay plain numbers.
    const struct {
        const char *Code;
        bool Date, Time, Elapsed;
    } formats[] = {{"yyyy-mm-dd", true, false, false},  {"d/m/yy h:mm", true, true, false},
                   {"h:mm AM/PM", false, true, false}, {"mm:ss", false, true, false},
                   {"[h]:mm:ss", false, true, true},    {"mmm yyyy", true, false, false},
                   {"0.00 \"days\"", false, false, false}, {"[Red]#,##0", false, false, false},
                   {"General", false, false, false},    {"\\d0", false, false, false}};
    for (const auto &f : formats) {
        // Nothing is set beforehand, so ClassifyNumberFormat has to fill all three for every
        // format.
        bool d, t, e;
        ClassifyNumberFormat(f.Code, d, t, e);
        EXPECT_EQ(std::tuple(d, t, e), std::tuple(f.Date, f.Time, f.Elapsed)) << "format " << f.Code;
    }
    // The last two arguments ask for the date and the time part. Excel counts a 29 February 1900
    // that never existed as serial 60, so 59 and 61 are neighbouring real days.
    EXPECT_EQ(ExcelSerialText(59, false, true, false), "1900-02-28");
    EXPECT_EQ(ExcelSerialText(61, false, true, false), "1900-03-01");
    EXPECT_EQ(ExcelSerialText(0, false, true, true), "0000-00-00 00:00:00");
    EXPECT_EQ(ExcelSerialText(0, false, false, true), "00:00:00");
    // This is less than a millisecond before midnight. Rounding to whole seconds has to carry into
    // the date and not give 24:00:00 on the day before.
    EXPECT_EQ(ExcelSerialText(45292.99999999, false, true, true), "2024-01-02 00:00:00");
    QLocale::setDefault(QLocale::c());
}

TEST_F(Workbooks, BadWorkbooksGetAClearErrorAndNothingIsWritten) {
    const QString id = NewList({"Email"});
    const QString bomb = FData.Path("bomb.xlsx");
    // 4 MB of blanks pack into very little, so the file is small on disk and passes the 1 MB limit
    // only while it unpacks.
    WriteZip(bomb, Workbook(false, QByteArray(4 << 20, ' ') + kCells));
    const QString locked = FData.Path("locked.xlsx");
    WriteZip(locked, Workbook(false, kCells), "secret");
    const QString junk = FData.WriteFile("junk.xlsx", QByteArray(3000, 'x'));
    const QString truncated = FData.Path("cut.xlsx");
    WriteZip(truncated, Workbook(false, kCells));
    {
        QFile f(truncated);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // The directory of a zip archive stands at its end, so half a file has lost it. The block
        // closes the file before it is read.
        f.resize(f.size() / 2);
    }
    // The content is a good workbook; the extension alone gets it refused.
    const QString macro = FData.Path("book.xlsm");
    WriteZip(macro, Workbook(false, kCells));
    // The limit holds for every case below, but the other workbooks unpack to a few kilobytes and
    // fail for their own reasons.
    SetWorkbookUnpackLimit(1 << 20);
    const struct {
        QString File;
        const char *Error;
    } cases[] = {{bomb, "unpacks to more than 1 MB"},
                 {locked, "damaged, or protected with a password"},
                 {junk, "damaged, or protected with a password"},
                 {truncated, "damaged, or protected with a password"},
                 {macro, "book.xlsm is not an Excel workbook (.xls or .xlsx)."},
                 {FData.WriteFile("junk.xls", QByteArray(3000, 'x')), "damaged, or protected with a password"},
                 {FData.Path("none.xls"), "cannot be opened"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.File.toStdString());
        auto job = std::make_shared<TImportJob>();
        auto sink = std::make_shared<TRecordingSink>();
        insertContactsToList_Excel(id, c.File, true, ColsOf({"Email"}), job, sink)->Wait();
        const QStringList texts = sink->Texts();
        ASSERT_EQ(texts.size(), 3) << texts.join('\n').toStdString();
        EXPECT_TRUE(texts[1].startsWith("IMPORT ERROR: ") && texts[1].contains(c.Error)) << texts[1].toStdString();
        EXPECT_EQ(sink->Finished(), 1);
    }
    // The seven runs share one list, so a row written by one of them would show here.
    EXPECT_EQ(Rows(id), 0);
    // The header reader offers no columns for another extension.
    QStringList names{"stale"};
    TAddressSample sample;
    ReadExcelHeader(macro, true, names, sample);
    EXPECT_TRUE(names.isEmpty());
}

TEST_F(Workbooks, HeaderAndImportOfAnXlsxSheet) {
    const QString file = FData.Path("book.xlsx");
    WriteZip(file, Workbook(false, kCells));
    QStringList names;
    TAddressSample sample;
    ReadExcelHeader(file, true, names, sample);
    // The value in G6 makes the sheet seven columns wide, and the three without a header are named
    // by position.
    EXPECT_EQ(names, (QStringList{"Email", "Name", "When", "Num", "COL5", "COL6", "COL7"}));
    EXPECT_EQ(sample.Rows, 4);
    // Of the four rows only the first has an address in column A.
    EXPECT_EQ(sample.Hits[0], 1);

    const QString id = NewList({"Email", "Name", "When"});
    auto job = std::make_shared<TImportJob>();
    // With cleaning off, rows without an address are kept, so all four appear in the list.
    job->Clean = false;
    auto sink = std::make_shared<TRecordingSink>();
    TDataImportWizardColList cols = ColsOf({"Email", "Name", "When"});
    insertContactsToList_Excel(id, file, true, cols, job, sink)->Wait();
    EXPECT_EQ(job->RowsRead, 4);
    // The third value is serial 0 from row 4. The last row has no cell in column C and gives an
    // empty text.
    EXPECT_EQ(Column(id, "When"), (QStringList{"2024-01-01", "2024-01-01 12:00:00", "0000-00-00", ""}));
    // Only a header row: nothing to import, and the summary says so.
    WriteZip(file, Workbook(false, "<row r=\"1\"><c t=\"inlineStr\"><is><t>Email</t></is></c></row>"));
    // A new job and sink, so that the counts and messages of the first run do not mix with these.
    job = std::make_shared<TImportJob>();
    sink = std::make_shared<TRecordingSink>();
    insertContactsToList_Excel(id, file, true, ColsOf({"Email"}), job, sink)->Wait();
    EXPECT_TRUE(sink->Texts().contains("Rows read: 0"));
    EXPECT_EQ(sink->Finished(), 1);
}

TEST_F(Workbooks, XlsCellsThroughFreeXl) {
    const QString file = FData.Path("book.xls");
    const QString script = R"PY(
import sys, datetime, xlwt
wb = xlwt.Workbook(encoding='utf-8')
first = wb.add_sheet('First')
other = wb.add_sheet('Second')
other.write(0, 0, 'not this one')
d = xlwt.easyxf(num_format_str='yyyy-mm-dd')
dt = xlwt.easyxf(num_format_str='yyyy-mm-dd hh:mm:ss')
t = xlwt.easyxf(num_format_str='hh:mm:ss')
for c, h in enumerate(['Email', 'When', 'Stamp', 'Time', 'Zero', 'Flag', 'Int', 'Real', 'Text']):
    first.write(0, c, h)
first.write(1, 0, 'ann@x.com')
first.write(1, 1, datetime.date(2024, 1, 1), d)
first.write(1, 2, datetime.datetime(2024, 1, 1, 12, 30, 15), dt)
first.write(1, 3, datetime.time(18, 0, 0), t)
first.write(1, 4, 0, d)
first.write(1, 5, True)
first.write(1, 6, 42)
first.write(1, 7, 1234.5)
first.write(1, 8, 'Z\u00fcrich \u20ac')
first.write(2, 0, 'short row')
wb.set_active_sheet(1)
wb.save(sys.argv[1])
)PY";
    QProcess py;
    py.start("/usr/bin/python3", {"-c", script, file});
    ASSERT_TRUE(py.waitForFinished(60000));
    if (py.exitCode() != 0 && py.readAllStandardError().contains("No module named 'xlwt'"))
        GTEST_SKIP() << "python3-xlwt is not installed (scripts/install-deps --test installs it)";
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    const TSheet s = ReadWorkbookSheet(file);
    EXPECT_EQ(s.RowCount(), 3);
    EXPECT_EQ(s.ColumnCount(), 9);
    const QStringList row = {s.Cell(1, 0), s.Cell(1, 1), s.Cell(1, 2), s.Cell(1, 3), s.Cell(1, 4),
                             s.Cell(1, 5), s.Cell(1, 6), s.Cell(1, 7), s.Cell(1, 8)};
    // FreeXL hands date cells over as text only and gives serial 0 as
    // 1900-01-01, the same as serial 1, so the zero date cannot be told apart.
    EXPECT_EQ(row, (QStringList{"ann@x.com", "2024-01-01", "2024-01-01 12:30:15", "18:00:00", "1900-01-01", "1", "42",
                                "1234.5", "Z\u00fcrich \u20ac"}));
    // This row has a single cell, and the columns after it read as empty.
    EXPECT_EQ(s.Cell(2, 5), "");
}
