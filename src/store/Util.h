#pragma once
// Small routines several parts share.
#include "platform/Folders.h" // CommonAppDataFolder

#include <QByteArray>
#include <QList>
#include <QString>

namespace qvnt {

// Deletes what matches folder/mask ("*.*" and "*" mean everything),
// silently; with includeFolders false only files go, subfolders stay.
// Symbolic links are removed, never followed.
void DeleteTree(const QString &folder, const QString &mask, bool includeFolders);
// "0 Bytes", "1024 Bytes", "1.5 KB", "1 MB": the count over the largest
// power of 1024 it exceeds, at most two decimals, the user's separator.
QString FormatByteSize(qint64 bytes);
// The bytes of a picture resource of the program (":/<name>" or a path);
// throws EQvntError when there is none.
QByteArray LoadPngResource(const QString &name);
// The last index of `value`, or -1.
int IntArrayIndexOf(const QList<int> &values, int value);

} // namespace qvnt
