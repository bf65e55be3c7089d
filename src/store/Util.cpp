/*
 * Separate helpers for deleting by mask, writing byte counts, loading pictures and searching a
 * list. They share no state and do not call one another.
 */
#include "store/Util.h"

#include "platform/QvntError.h"
#include "store/Lang.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <filesystem>
#include <system_error>

namespace qvnt {

void DeleteTree(const QString &folder, const QString &mask, bool includeFolders) {
    // An empty path would make QDir use the current directory, and its contents would be deleted.
    if (folder.isEmpty()) return;
    // As a wildcard "*.*" matches only names with a dot, so it is widened to "*".
    const QString pattern = (mask.isEmpty() || mask == QLatin1String("*.*")) ? QStringLiteral("*") : mask;
    const QFileInfoList entries =
        QDir(folder).entryInfoList({pattern}, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &fi : entries) {
        std::error_code ec;
        const std::filesystem::path p(QFile::encodeName(fi.absoluteFilePath()).toStdString());
        // symlink_status: a link to a folder is a link, not a folder.
        const auto st = std::filesystem::symlink_status(p, ec);
        if (ec) continue;
        if (st.type() == std::filesystem::file_type::directory) {
            // The mask is tested on the folder's own name; a match goes with everything in it.
            // Errors land in `ec` and are dropped, so one locked entry does not stop the rest.
            if (includeFolders) std::filesystem::remove_all(p, ec);
        } else {
            std::filesystem::remove(p, ec);
        }
    }
}

QString FormatByteSize(qint64 bytes) {
    static const char *const kKeys[] = {"Util.SBytes", "Util.SKB", "Util.SMB", "Util.SGB", "Util.STB",
                                        "Util.SPB",    "Util.SEB", "Util.SZB", "Util.SYB"};
    static const char *const kUnits[] = {"Bytes", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
    int e = 0;
    long double power = 1024.0L;
    // The comparison is strict, so 1024 stays "1024 Bytes" and 1048576 gives "1024 KB". For 1536
    // the loop runs once, and 1536 / 1024 gives "1.5 KB". The limit of 8 keeps `e` inside the
    // tables.
    while (e < 8 && (long double)bytes > power) {
        ++e;
        power *= 1024.0L;
    }
    const double shown = double((long double)bytes / (power / 1024.0L));
    const QLocale loc;
    QString number = loc.toString(shown, 'f', 2);
    const QString sep = loc.decimalPoint();
    // Zeros are cut only after a decimal separator, so "10.00" becomes "10" and not "1".
    if (number.contains(sep)) {
        while (number.endsWith(u'0')) number.chop(1);
        if (number.endsWith(sep)) number.chop(sep.size());
    }
    number.remove(loc.groupSeparator()); // "###0" has no grouping
    return number + u' ' + Tr(kKeys[e], kUnits[e]);
}

QByteArray LoadPngResource(const QString &name) {
    QFile f(name.startsWith(u':') || name.startsWith(u'/') ? name : QStringLiteral(":/") + name);
    if (!f.open(QIODevice::ReadOnly)) throw EQvntError(QStringLiteral("No picture resource %1").arg(name));
    return f.readAll();
}

int IntArrayIndexOf(const QList<int> &values, int value) { return int(values.lastIndexOf(value)); }

} // namespace qvnt
