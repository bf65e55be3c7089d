#pragma once
// The help: an archive of HTML pages beside the program ("help.dat": the
// English pages at its root, one subfolder per other language), unpacked
// into this user's cache folder on first use and again whenever the
// archive changes, and shown in a window of its own.
#include <QString>
#include <QUrl>
#include <QWidget>

class QWebEngineView;

namespace qvnt {

struct TFormTextTable;
const TFormTextTable &HelpTexts();

// "help.dat" beside the program (or in share/quorvant once installed).
QString HelpArchivePath();
// $XDG_CACHE_HOME/quorvant/help (never a shared or relative folder); empty
// when no absolute cache folder is known.
QString HelpFolderPath();
// "<size>|yyyy-mm-dd hh:nn:ss" of the archive (local time).
QString HelpArchiveStamp(const QString &archive);
// The folder ready to use, unpacking when the folder is incomplete or the
// stamp differs; empty with the reason in `error`.
QString PrepareHelpFolder(QString &error, const QString &archive = HelpArchivePath(),
                          const QString &folder = HelpFolderPath());
// The page to open for a topic: the topic when the folder has it, else
// "index.html"; inside the language's subfolder when that has it.
QString HelpPageFor(const QString &folder, const QString &topic, const QString &languageCode);
// A file URL that names exactly the file, whatever its path holds.
QUrl PathToFileUrl(const QString &path);

// The help window: one per process, hidden (not closed) by its close box.
class TfmHelp final : public QWidget {
    Q_OBJECT
public:
    explicit TfmHelp(QWidget *parent = nullptr);
    void OpenUrl(const QUrl &url);
    QUrl Url() const;

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void UpdateCaption();
    QWebEngineView *edgHelp;
};

// Opens the help at a topic ("campaigns.html"; empty: the index).
void ShowHelp(const QString &topic, QWidget *owner = nullptr);
// The window ShowHelp made (null before the first help request), and its
// end when the program ends.
TfmHelp *HelpWindow();
void DestroyHelpWindow();

} // namespace qvnt
