#include "platform/SettingsStore.h"

#include "platform/FileWatch.h"
#include "platform/Folders.h"
#include "platform/QvntError.h"

#include <QFileInfo>
#include <QHash>
#include <QSettings>
#include <QStringList>
#include <memory>
#include <mutex>

namespace qvnt {

namespace {

// A parsed copy of each file, read again only when the file may have
// changed: the other program's writes are reported by the file's watch
// (at once), and the copy is compared with the file once a second for
// what a watch cannot see. Asking QSettings each time stats the file and
// converts its time stamp to local time on every value read.
struct TCachedFile {
    std::unique_ptr<TFileChangeWatch> Watch;
    QHash<QString, QVariant> Values;
    bool Loaded = false;
};

std::mutex gCacheLock;
QHash<QString, std::shared_ptr<TCachedFile>> gCache;

QVariant ReadFromFile(const QString &file, const QString &name) {
    QSettings s(file, QSettings::IniFormat);
    s.sync();
    return s.value(name);
}

QVariant Read(const QString &file, const QString &name) {
    // QSettings folds slashes in a name into groups; such names go to it.
    if (name.contains(u'/') || name.contains(u'\\')) return ReadFromFile(file, name);
    std::lock_guard<std::mutex> g(gCacheLock);
    std::shared_ptr<TCachedFile> &c = gCache[file];
    if (!c) {
        c = std::make_shared<TCachedFile>();
        c->Watch = std::make_unique<TFileChangeWatch>(file, TFileChangeWatch::wName | TFileChangeWatch::wContent, 1000);
    }
    if (c->Watch->MaybeChanged() || !c->Loaded) {
        QSettings s(file, QSettings::IniFormat);
        s.sync();
        c->Values.clear();
        const QStringList keys = s.allKeys();
        for (const QString &k : keys) c->Values.insert(k, s.value(k));
        c->Loaded = true;
    }
    return c->Values.value(name);
}

// This program's own writes are read back at once, watch or not.
void Forget(const QString &file) {
    std::lock_guard<std::mutex> g(gCacheLock);
    if (auto c = gCache.value(file)) c->Loaded = false;
}

void Finish(QSettings &s, const QString &file) {
    s.sync();
    Forget(file);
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
