#pragma once
// The per-user settings store: one flat set of named values, kept in
// $XDG_CONFIG_HOME/Quorvant/v20.conf (on Windows it would be the registry
// key of the same name). Reads come from a parsed copy that is read again
// as soon as the file changes, because the other program writes some
// values (change counter, collection marks) while this one runs; a write
// merges into the file under its lock, so values written by the other
// program meanwhile survive.
#include <QString>
#include <QVariant>
#include <utility>
#include <vector>

namespace qvnt {

class TSettingsStore {
public:
    // The user's store; a test may pass another file.
    explicit TSettingsStore(const QString &fileName = QString());

    const QString &FileName() const { return FFileName; }
    bool Has(const QString &name) const;
    QString GetString(const QString &name, const QString &fallback = QString()) const;
    // A value that is not a whole number reads as `fallback`.
    qint64 GetInt(const QString &name, qint64 fallback = 0) const;
    // True only when present and not 0 ("true"/"yes"/"y" count as 1).
    bool GetBool(const QString &name, bool fallback = false) const;

    // Writes all values in one go; throws EQvntError when the file cannot
    // be written.
    void Put(const std::vector<std::pair<QString, QVariant>> &values);
    void PutString(const QString &name, const QString &value) { Put({{name, value}}); }
    void PutInt(const QString &name, qint64 value) { Put({{name, value}}); }
    void Remove(const QStringList &names);

private:
    QString FFileName;
};

} // namespace qvnt
