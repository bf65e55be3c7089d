// Damaged and hostile Access files and workbooks, made here from the
// fixtures and from workbooks written by the test, go through the real
// import path: the table listing, the header read and the import itself.
// Whatever the reader meets, the test process lives on, every read ends
// with a clear error or a result, and every import with one finished
// message.
#include "ImportTest.h"

#include "contacts/import/ImportSources.h"
#include "contacts/import/ImportTasks.h"
#include "contacts/import/ReaderProcess.h"
#include "contacts/import/Workbook.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <iostream>
#include <map>
#include <random>
#include <zip.h>

using namespace qvnt;
using namespace qvnt::test;

namespace {

QString Fixture(const QString &name) { return QDir::cleanPath(SourceDir() + "/../shared/fixtures/access/" + name); }

QByteArray ReadAll(const QString &file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct TCopy {
    QString Name;
    QByteArray Bytes;
};

// Cut short, bytes flipped at fixed places (the header, the first pages,
// where the catalogue and the table definitions are), and random damage
// with a fixed seed.
QList<TCopy> DamagedCopies(const QByteArray &good, int randomCopies, quint32 seed) {
    QList<TCopy> out;
    for (const qsizetype cut : {qsizetype(100), qsizetype(2048), good.size() / 3, good.size() / 2, good.size() - 1})
        out.append({QStringLiteral("cut-%1").arg(cut), good.left(cut)});
    for (const qsizetype at : {qsizetype(0x14), qsizetype(0x40), qsizetype(0x400), qsizetype(0x1000),
                               qsizetype(0x1010), qsizetype(0x2000), qsizetype(0x2040), qsizetype(0x4000)}) {
        if (at >= good.size()) continue;
        QByteArray b = good;
        for (qsizetype i = at; i < std::min(b.size(), at + 8); ++i) b[i] = char(~b[i]);
        out.append({QStringLiteral("flip-%1").arg(at, 0, 16), b});
    }
    std::mt19937 random(seed);
    for (int k = 0; k < randomCopies; ++k) {
        QByteArray b = good;
        const int flips = 1 + int(random() % 48);
        for (int i = 0; i < flips; ++i) b[qsizetype(random() % quint32(b.size()))] = char(random() & 0xff);
        out.append({QStringLiteral("random-%1").arg(k), b});
    }
    return out;
}

// An error the user can read: the reader's own words or the failure's.
bool ClearError(const QString &text) {
    return text.startsWith("Error: ") || text.startsWith("The file cannot be read: ") ||
           text.contains("cannot be read as") || text.contains("damaged") || text.contains("cannot be opened") ||
           text.contains("holds more than") || text.contains("unpacks to more than");
}

// What a failed import said went wrong.
QString ImportError(const QStringList &texts) {
    for (const QString &t : texts)
        if (t.startsWith("IMPORT ERROR: ")) return t.mid(14);
    return {};
}

class DamagedFiles : public TImportTest {
protected:
    void SetUp() override {
        TImportTest::SetUp();
        // A hang is told from slow work after this long without a sign.
        TReaderLimits limits;
        limits.SilenceMs = 3000;
        limits.MemoryBytes = qint64(512) << 20;
        SetReaderLimitsForTest(limits);
    }
    void TearDown() override {
        SetReaderLimitsForTest({});
        SetWorkbookUnpackLimit(qint64(2) << 30);
        SetWorkbookCaps(kDefaultMaxSharedStrings, kDefaultMaxSheetCells);
    }
    // One import of the file; its texts.
    // The source's columns go into the list's, in order.
    QStringList Import(const QString &kind, const QString &file, const QString &table, const QStringList &cols,
                       const QString &listId, std::shared_ptr<TImportJob> job = {}) {
        if (!job) job = std::make_shared<TImportJob>();
        job->Clean = false;
        auto sink = std::make_shared<TRecordingSink>();
        QStringList into;
        GetListColumns(listId, into);
        TDataImportWizardColList list;
        for (int i = 0; i < cols.size(); ++i) list.append({true, cols[i], into.value(i)});
        if (kind == "access")
            insertContactsToList_Access(listId, file, table, list, job, sink)->Wait();
        else
            insertContactsToList_Excel(listId, file, false, list, job, sink)->Wait();
        EXPECT_EQ(sink->Finished(), 1);
        const QStringList texts = sink->Texts();
        EXPECT_TRUE(texts.last() == "Data import complete." || texts.last() == "Data import failed.")
            << texts.join('\n').toStdString();
        return texts;
    }
};

using TParts = std::map<std::string, QByteArray>;

void WriteZip(const QString &file, const TParts &parts) {
    int err = 0;
    zip_t *z = zip_open(QFile::encodeName(file).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const auto &[name, data] : parts) {
        zip_source_t *src = zip_source_buffer(z, data.constData(), zip_uint64_t(data.size()), 0);
        ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE), 0);
    }
    ASSERT_EQ(zip_close(z), 0);
}

TParts Book(const QByteArray &rows, const QByteArray &shared = {}) {
    TParts p;
    p["[Content_Types].xml"] = "<Types/>";
    p["xl/workbook.xml"] = "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                           "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
    p["xl/_rels/workbook.xml.rels"] =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"ws\" Target=\"worksheets/sheet1.xml\"/></Relationships>";
    p["xl/worksheets/sheet1.xml"] = "<worksheet><sheetData>" + rows + "</sheetData></worksheet>";
    if (!shared.isEmpty()) p["xl/sharedStrings.xml"] = "<sst>" + shared + "</sst>";
    return p;
}

} // namespace

TEST_F(DamagedFiles, DamagedAccessCopiesNeverCrashOrHangTheWindowsProcess) {
    if (!QFileInfo::exists(Fixture("ASampleDatabase.accdb")))
        GTEST_SKIP() << "the Access fixtures are not at " << Fixture("").toStdString();
    const QString id = NewList({"Email"});
    std::map<QString, int> outcomes;
    QElapsedTimer took;
    took.start();
    for (const char *fixture : {"ASampleDatabase.accdb", "DateTestDatabase.mdb"}) {
        const QByteArray good = ReadAll(Fixture(fixture));
        ASSERT_FALSE(good.isEmpty());
        const QString ext = QFileInfo(fixture).suffix();
        for (const TCopy &c : DamagedCopies(good, 15, 20261227)) {
            SCOPED_TRACE((QString(fixture) + " " + c.Name).toStdString());
            const QString file = FData.WriteFile("damaged/" + c.Name + "." + ext, c.Bytes);
            QStringList tables, names;
            TAddressSample sample;
            try {
                ListAccessTables(file, tables);
                if (tables.isEmpty()) {
                    ++outcomes["no tables"];
                    continue;
                }
                ReadAccessColumns(file, tables.first(), names, sample);
                ++outcomes["read"];
            } catch (const EQvntError &e) {
                EXPECT_TRUE(ClearError(e.Message())) << e.Message().toStdString();
                ++outcomes[e.Message().startsWith("The file cannot be read: ") ? "reader failed" : "refused"];
                continue;
            }
            if (names.isEmpty()) continue;
            const QStringList texts = Import("access", file, tables.first(), {names.first()}, id);
            if (texts.last() == "Data import failed.") {
                const QString error = ImportError(texts);
                EXPECT_TRUE(ClearError(error)) << error.toStdString();
            }
        }
    }
    for (const auto &[what, n] : outcomes) std::cout << what.toStdString() << ": " << n << "\n";
    std::cout << "took " << took.elapsed() << " ms\n";
}

// Single bytes, found by damaging the fixtures at random, that make libmdb
// read past its buffers (caught by the sanitizers; a segmentation fault
// without them) or loop in its catalogue for ever: the reader is ended, the
// listing and the import say so in words, and stopping an import whose
// reader is stuck ends it at once.
TEST_F(DamagedFiles, ACrashingOrHangingReaderEndsWithTheReason) {
    if (!QFileInfo::exists(Fixture("ASampleDatabase.accdb")))
        GTEST_SKIP() << "the Access fixtures are not at " << Fixture("").toStdString();
    const auto damaged = [&](const char *fixture, qsizetype at, char byte) {
        QByteArray b = ReadAll(Fixture(fixture));
        b[at] = byte;
        return FData.WriteFile(QStringLiteral("one-byte-%1.%2").arg(at, 0, 16).arg(QFileInfo(fixture).suffix()), b);
    };
    const struct {
        QString File;
        const char *Why; // the start of the reason
        bool Always;     // also without the sanitizers
    } cases[] = {
        {damaged("ASampleDatabase.accdb", 0x111c4, 0x2d), "the reader stopped on a fault in it", false},
        {damaged("DateTestDatabase.mdb", 0x117e4, 0x69), "the reader stopped on a fault in it", false},
        {damaged("ASampleDatabase.accdb", 0x6a442, 0x3e), "", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.File.toStdString());
        QStringList names;
        QElapsedTimer t;
        t.start();
        try {
            ListAccessTables(c.File, names);
#if defined(__SANITIZE_ADDRESS__)
            ADD_FAILURE() << "the damage went unnoticed";
#else
            if (c.Always) ADD_FAILURE() << "the damage went unnoticed";
#endif
        } catch (const EReaderFailed &e) {
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("The file cannot be read: ") + c.Why))
                << e.Message().toStdString();
        }
        EXPECT_LT(t.elapsed(), 20000);
    }
    const QString id = NewList({"Email"});
    auto job = std::make_shared<TImportJob>();
    auto sink = std::make_shared<TRecordingSink>();
    auto run = insertContactsToList_Access(id, cases[2].File, "Asset Items", ColsOf({"Email"}), job, sink);
    QThread::msleep(500);
    QElapsedTimer t;
    t.start();
    run->Stop();
    run->Wait();
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_EQ(sink->Finished(), 1);
    EXPECT_EQ(ImportError(sink->Texts()), "The import was stopped.") << sink->Texts().join('\n').toStdString();
}

// The far cell and the many strings: a 2 KB workbook whose one cell is on
// the last row is one row, and a sheet that uses three of a million shared
// texts keeps three; over the caps it is refused in words.
TEST_F(DamagedFiles, AFarCellIsOneRowAndSharedTextsAreKeptOnlyWhenUsed) {
    const QString far = FData.Path("far.xlsx");
    WriteZip(far, Book("<row r=\"1048576\"><c r=\"A1048576\" t=\"inlineStr\"><is><t>ann@x.com</t></is></c></row>"));
    EXPECT_LT(QFileInfo(far).size(), 2048);
    QStringList names;
    TAddressSample sample;
    ReadExcelHeader(far, false, names, sample);
    EXPECT_EQ(names, QStringList{"COL1"});
    EXPECT_EQ(sample.Rows, 1);
    const QString id = NewList({"Email"});
    auto job = std::make_shared<TImportJob>();
    Import("excel", far, {}, {"Email"}, id, job);
    EXPECT_EQ(job->RowsRead, 1);
    EXPECT_EQ(job->SkippedTotal(), 0) << "blank rows are no rows, not rows left out";
    EXPECT_EQ(Column(id, "Email"), QStringList{"ann@x.com"});

    QByteArray shared;
    shared.reserve(20 * 1000000);
    for (int i = 0; i < 1000000; ++i) shared += "<si><t>s" + QByteArray::number(i) + "</t></si>";
    const QByteArray rows = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>999999</v></c></row>"
                            "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>7</v></c></row>"
                            "<row r=\"3\"><c r=\"A3\" t=\"s\"><v>123456</v></c></row>";
    const QString many = FData.Path("many.xlsx");
    WriteZip(many, Book(rows, shared));
    job = std::make_shared<TImportJob>();
    Import("excel", many, {}, {"Email"}, id, job);
    EXPECT_EQ(Column(id, "Email"), (QStringList{"ann@x.com", "s999999", "s7", "s123456"}));

    // Lower caps stand for the gigabytes of strings or cells no list needs.
    for (const auto &[strings, cells, error] :
         {std::tuple{qint64(500000), qint64(1000), "many.xlsx holds more than 500000 different texts; it is not read."},
          std::tuple{qint64(2000000), qint64(2), "many.xlsx holds more than 2 cells; it is not read."}}) {
        SetWorkbookCaps(strings, cells);
        try {
            ReadExcelHeader(many, false, names, sample);
            ADD_FAILURE() << error;
        } catch (const EQvntError &e) {
            EXPECT_EQ(e.Message(), error);
        }
        EXPECT_EQ(ImportError(Import("excel", many, {}, {"Email"}, id)), error);
    }
}

TEST_F(DamagedFiles, DamagedWorkbookCopiesGetAClearErrorOrTheirRows) {
    QByteArray rows;
    for (int r = 1; r <= 300; ++r)
        rows += "<row r=\"" + QByteArray::number(r) + "\"><c r=\"A" + QByteArray::number(r) +
                "\" t=\"s\"><v>" + QByteArray::number(r % 3) + "</v></c><c r=\"B" + QByteArray::number(r) +
                "\"><v>" + QByteArray::number(r * 1.5) + "</v></c></row>";
    const QString good = FData.Path("good.xlsx");
    WriteZip(good, Book(rows, "<si><t>a@x.com</t></si><si><t>b@x.com</t></si><si><t>c@x.com</t></si>"));
    const QString id = NewList({"Email", "N"});
    std::map<QString, int> outcomes;
    for (const TCopy &c : DamagedCopies(ReadAll(good), 30, 40)) {
        SCOPED_TRACE(c.Name.toStdString());
        const QString file = FData.WriteFile("damaged/" + c.Name + ".xlsx", c.Bytes);
        QStringList names;
        TAddressSample sample;
        try {
            ReadExcelHeader(file, false, names, sample);
            ++outcomes["read"];
        } catch (const EQvntError &e) {
            EXPECT_TRUE(ClearError(e.Message())) << e.Message().toStdString();
            ++outcomes["refused"];
            continue;
        }
        Import("excel", file, {}, {"Email", "N"}, id);
    }
    for (const auto &[what, n] : outcomes) std::cout << what.toStdString() << ": " << n << "\n";
    EXPECT_GT(outcomes["refused"], 0);
}
