#pragma once
// Where the main window's pages and the Settings sections are made. A page
// or section of a later version plugs in here: one case in the factory
// that makes it, and its text table in MainWindowTextTables (see
// docs/window.md). Until then the window shows a placeholder frame.
#include "ui/ShellPage.h"

#include <QList>

namespace qvnt {

// The page of `page` for the main window's page stack; never null.
TShellPage *CreateMainPage(TPageId page, IShell &shell, QWidget *parent);
// The section `section` of the Settings page; never null.
TShellPage *CreateSettingsSection(int section, IShell &shell, QWidget *parent);
// Every text table that belongs to the main window's texts: its own, the
// Settings page's and those of every page and section it hosts. The
// translators' file "TfmMain.sil" is made of these.
QList<const TFormTextTable *> MainWindowTextTables();

} // namespace qvnt
