#pragma once
// The About box, opened from the logo of the main window.
#include <QDialog>

class QLabel;

namespace qvnt {

class TElidedLabel;

struct TFormTextTable;
const TFormTextTable &AboutTexts();

// The free memory of the machine in bytes (MemAvailable), -1 when unknown.
qint64 FreeMemoryBytes();
// The addresses the two buttons open (settings "ReleaseNotesURL" and
// "WebsiteURL"; only https addresses are taken from there).
QString ReleaseNotesUrl();
QString WebsiteUrl();

class TfmAbt final : public QDialog {
    Q_OBJECT
public:
    explicit TfmAbt(QWidget *parent = nullptr);
    void Retranslate();

protected:
    void changeEvent(QEvent *event) override;

private:
    TElidedLabel *lblVersion, *lblCredits, *lblWindows, *lblMemory;
};

} // namespace qvnt
