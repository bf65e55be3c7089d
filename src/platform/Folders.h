#pragma once
// Where things live on this machine.
#include <QString>

namespace qvnt {

// The folder that holds the per-user application data of all programs
// ($XDG_DATA_HOME, else ~/.local/share), with a trailing '/'; empty when
// neither is known.
QString CommonAppDataFolder();
// The Quorvant data folder, without trailing '/': QVNT_DATA_DIR when set
// (tests, or a folder an administrator shares), else CommonAppDataFolder()
// + "Quorvant". Empty when no root is known; never a relative path.
QString DataFolderPath();
// The folder of the running program (seed database, start page, setup.ini).
QString ProgramFolder();
// The file name part of the running executable ("qvnt", "qvnt_sender").
QString ProgramFileName();
// The per-user settings file ($XDG_CONFIG_HOME/Quorvant/v20.conf).
QString SettingsFileName();
// The per-user folder of Quorvant's own configuration ($XDG_CONFIG_HOME/Quorvant).
QString UserConfigFolder();
// The per-user folder of lock files and local sockets,
// $XDG_RUNTIME_DIR/quorvant (else a 0700 folder under /tmp), created 0700.
// Empty when it cannot be made safely.
QString RuntimeFolder();

// Creates `path` and its missing parents; new folders get `mode`.
bool MakeFolder(const QString &path, unsigned mode = 0700);

} // namespace qvnt
