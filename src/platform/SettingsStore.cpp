#include "platform/SettingsStore.h"

#include "platform/Folders.h"
#include "platform/QvntError.h"

#include <QFileInfo>
#include <QSettings>
#include <QStringList>

namespace qvnt {

namespace {

// QSettings keeps a parsed copy per file; sync() reloads it when the file
// changed on disk, so each access starts with one.
QVariant Read(const QString &file, const QString &name) {
    QSettings s(file, QSettings::IniFormat);
    s.sync();
    return s.value(name);
}

void Finish(QSettings &s, const QString &file) {
    s.sync();
    if (s.status() != QSettings::NoError)
        throw EQvntError(QStringLiteral("The settings could not be written to %1.").arg(file));
}

} // namespace

TSettingsStore::TSettingsStore(const QString &fileName) : FFileName(fileName.isEmpty() ? SettingsFileName() : fileName) {}

bool TSettingsStore::Has(const QString &name) const { return Read(FFileName, name).isValid(); }

QString TSettingsStore::GetString(const QString &name, const QString &fallback) const {
    const QVariant v = Read(FFileName, name);
    if (!v.isValid()) return fallback;
    // A value holding a comma reads back as a list; join it as written.
    if (v.typeId() == QMetaType::QStringList) return v.toStringList().join(QStringLiteral(", "));
    return v.toString();
}

qint64 TSettingsStore::GetInt(const QString &name, qint64 fallback) const {
    const QVariant v = Read(FFileName, name);
    if (!v.isValid()) return fallback;
    bool ok = false;
    const qint64 n = v.toString().trimmed().toLongLong(&ok);
    return ok ? n : fallback;
}

bool TSettingsStore::GetBool(const QString &name, bool fallback) const {
    const QVariant v = Read(FFileName, name);
    if (!v.isValid()) return fallback;
    const QString t = v.toString().trimmed().toUpper();
    if (t == QLatin1String("TRUE") || t == QLatin1String("YES") || t == QLatin1String("Y")) return true;
    bool ok = false;
    const qint64 n = t.toLongLong(&ok);
    return ok && n != 0;
}

void TSettingsStore::Put(const std::vector<std::pair<QString, QVariant>> &values) {
    if (FFileName.isEmpty()) throw EQvntError(QStringLiteral("No settings file: neither XDG_CONFIG_HOME nor HOME is set."));
    MakeFolder(QFileInfo(FFileName).absolutePath(), 0700);
    QSettings s(FFileName, QSettings::IniFormat);
    s.sync();
    for (const auto &[name, value] : values) {
        // Stored as text so a value reads back the same whatever its type.
        s.setValue(name, value.typeId() == QMetaType::Bool ? QVariant(value.toBool() ? 1 : 0).toString() : value.toString());
    }
    Finish(s, FFileName);
}

void TSettingsStore::Remove(const QStringList &names) {
    if (FFileName.isEmpty() || !QFileInfo::exists(FFileName)) return;
    QSettings s(FFileName, QSettings::IniFormat);
    s.sync();
    for (const QString &n : names) s.remove(n);
    Finish(s, FFileName);
}

} // namespace qvnt
