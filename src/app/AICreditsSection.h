#pragma once
// Settings, AI credits: the balance of the AI writing service and what its
// tools cost, with "Check balance" asking the service in the background.
// The balance itself lives in the client (campaigns/ai/AiService.h).
#include "ui/ShellPage.h"

#include <QThreadPool>

class QLabel;
class QPushButton;

namespace qvnt {

const TFormTextTable &AICreditsSectionTexts();

class TAICreditsSection final : public TShellPage {
    Q_OBJECT
public:
    TAICreditsSection(IShell &shell, QWidget *parent = nullptr);
    ~TAICreditsSection() override;

    void Retranslate() override;
    // Showing the section asks for a fresh balance.
    void PageShown() override;
    void WindowClosing() override;

    // Redraws from the shared balance.
    void ShowAICredits();
    // Asks the service; a second call while one runs only redraws.
    void RefreshAICredits();
    bool Busy() const { return FAICreditsBusy; }
    QString BalanceText() const;
    QString StatusText() const;
    QPushButton *CheckButton() const { return btAICheck; }

Q_SIGNALS:
    // A balance request ended (the dashboard redraws its tile).
    void CreditsRefreshed();

private:
    bool FAICreditsBusy = false;
    QLabel *lblAIBalance;
    QPushButton *btAICheck;
    QLabel *lblAIStatus;
    QLabel *lblAICosts;
    QThreadPool FPool;
};

} // namespace qvnt
