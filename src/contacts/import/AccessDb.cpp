/*
 * Reads the tables of an Access file through libmdb. OpenMdb opens the file and sets the output
 * formats, both for ListAccessTableNames, which closes it before returning, and for TAccessTable,
 * which keeps it open for its lifetime. The constructor binds one buffer to each column; Next()
 * has libmdb overwrite those buffers and Value() reads from them, so a row's values must be taken
 * before the next call to Next().
 */
#include "contacts/import/AccessDb.h"

#include "store/Lang.h"

#include <QFile>
#include <QFileInfo>
#include <mdbtools.h>
#include <vector>

namespace qvnt {

namespace {

// Memo fields can hold up to 64k characters; the bind buffer must take
// them whole (UTF-8, so up to three bytes each).
constexpr size_t kBindSize = 3 * 65536 + 16;

EAccessError Failed(const QString &why) { return EAccessError(Tr("ImportSources.SError", "Error: %1").arg(why)); }

MdbHandle *OpenMdb(const QString &fileName) {
    if (!QFileInfo(fileName).isFile())
        throw Failed(Tr("AccessDb.SNoFile", "%1 does not exist.").arg(fileName));
    MdbHandle *mdb = mdb_open(QFile::encodeName(fileName).constData(), MDB_NOFLAGS);
    if (!mdb)
        throw Failed(Tr("AccessDb.SNotAccess",
                        "%1 cannot be read as an Access database: it is damaged, encrypted or of another kind.")
                         .arg(QFileInfo(fileName).fileName()));
    // These settings belong to the handle, so each opened file needs them; they shape the text
    // Value() returns for dates and Booleans.
    mdb_set_date_fmt(mdb, "%Y-%m-%d %H:%M:%S");
    mdb_set_boolean_fmt_numbers(mdb);
    mdb_set_bind_size(mdb, kBindSize);
    return mdb;
}

} // namespace

struct TAccessTable::TImpl {
    MdbHandle *Mdb = nullptr;
    MdbTableDef *Table = nullptr;
    std::vector<std::vector<char>> Buffers;
    std::vector<int> Lengths;
    std::vector<int> Types;
    // The table definition refers to the open database, so it goes first. Either pointer can be
    // null when the constructor threw part way; FImpl is complete by then, so this still runs.
    ~TImpl() {
        if (Table) mdb_free_tabledef(Table);
        if (Mdb) mdb_close(Mdb);
    }
};

TAccessTable::TAccessTable(const QString &fileName, const QString &tableName) : FImpl(std::make_unique<TImpl>()) {
    FImpl->Mdb = OpenMdb(fileName);
    // The lookup by name searches the catalogue, so that must be read first.
    if (!mdb_read_catalog(FImpl->Mdb, MDB_TABLE)) throw Failed(Tr("AccessDb.SNoCatalog", "The database's table list cannot be read."));
    QByteArray name = tableName.toUtf8();
    FImpl->Table = mdb_read_table_by_name(FImpl->Mdb, name.data(), MDB_TABLE);
    if (!FImpl->Table)
        throw Failed(Tr("AccessDb.SNoTable", "The table \"%1\" is not in the database.").arg(tableName));
    if (!mdb_read_columns(FImpl->Table)) throw Failed(Tr("AccessDb.SNoColumns", "The columns of \"%1\" cannot be read.").arg(tableName));
    const unsigned n = FImpl->Table->num_cols;
    // Sized before the loop and not again, since libmdb keeps the addresses bound below.
    FImpl->Buffers.resize(n);
    FImpl->Lengths.assign(n, 0);
    FImpl->Types.assign(n, 0);
    for (unsigned i = 0; i < n; ++i) {
        auto *col = static_cast<MdbColumn *>(g_ptr_array_index(FImpl->Table->columns, i));
        FColumns << QString::fromUtf8(col->name);
        FImpl->Types[i] = col->col_type;
        // Each column costs 3 * 65536 + 16 = 196,624 bytes, so 50 columns take about 9.8 MB.
        FImpl->Buffers[i].assign(kBindSize, '\0');
        // libmdb counts columns from 1.
        mdb_bind_column(FImpl->Table, int(i) + 1, FImpl->Buffers[i].data(), &FImpl->Lengths[i]);
    }
    mdb_rewind_table(FImpl->Table);
}

TAccessTable::~TAccessTable() = default;

bool TAccessTable::IsTextColumn(int column) const {
    if (column < 0 || column >= int(FImpl->Types.size())) return false;
    return FImpl->Types[column] == MDB_TEXT || FImpl->Types[column] == MDB_MEMO;
}

qint64 TAccessTable::RowCount() const { return FImpl->Table->num_rows; }

bool TAccessTable::Next() {
    // Clears the lengths of the row before, so a field that gets none this time reads as empty.
    for (int &l : FImpl->Lengths) l = 0;
    return mdb_fetch_row(FImpl->Table) != 0;
}

QString TAccessTable::Value(int column) const {
    if (column < 0 || column >= int(FImpl->Types.size())) return QString();
    const int t = FImpl->Types[column];
    if (t == MDB_OLE || t == MDB_BINARY || t == MDB_COMPLEX) return QString();
    const int len = FImpl->Lengths[column];
    if (len <= 0) return QString();
    const auto &buf = FImpl->Buffers[column];
    // Takes the shorter of the reported length and the text before the first NUL: "Anna" plus a
    // NUL with a length of 5 gives four bytes.
    return QString::fromUtf8(buf.data(), qMin<qsizetype>(qstrnlen(buf.data(), buf.size()), len));
}

QStringList ListAccessTableNames(const QString &fileName) {
    MdbHandle *mdb = OpenMdb(fileName);
    QStringList names;
    GPtrArray *cat = mdb_read_catalog(mdb, MDB_TABLE);
    if (!cat) {
        // No destructor closes the handle here, so it is closed before the throw.
        mdb_close(mdb);
        throw Failed(Tr("AccessDb.SNoCatalog", "The database's table list cannot be read."));
    }
    for (guint i = 0; i < cat->len; ++i) {
        auto *e = static_cast<MdbCatalogEntry *>(g_ptr_array_index(cat, i));
        if (e->object_type != MDB_TABLE || mdb_is_system_table(e)) continue;
        // Copied into a QString, as the catalogue's entries go with the handle at mdb_close.
        names << QString::fromUtf8(e->object_name);
    }
    mdb_close(mdb);
    return names;
}

} // namespace qvnt
