#pragma once
// The product's names and version, in the one place they are spelled.
namespace qvnt {

inline constexpr const char *kProductVersion = "2.0";
// Title of the application and of its message boxes.
inline constexpr const char *kAppTitle = "Quorvant v2.0";
// The main window's caption, %1 the version.
inline constexpr const char *kMainCaption = "Quorvant Professional v%1";
// The product name written into backups, and the installer's prefix.
inline constexpr const char *kBackupProduct = "quorvant-pro";
inline constexpr const char *kInstallerPrefix = "QuorvantPro-";

} // namespace qvnt
