/*
 * Keeps a list of sections and a stack of pages in step. The constructor makes one page and one
 * list row for each number in kSettingsSections; the row carries that number in Qt::UserRole and
 * FSections maps it to the page, so lookups go by number and not by row. A click, a keyboard move
 * or ShowSection ends in lbSetNavClick, which switches the stack, stores the number and runs the
 * hide and show steps. RestoreSection switches without those steps. Shown and hidden events go on
 * to the current section, start-up and closing events to all of them.
 */
#include "app/SettingsPage.h"

#include "app/AppearanceSection.h"
#include "app/PageFactory.h"
#include "platform/SettingsStore.h"
#include "ui/Guarded.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPainter>
#include <QStackedWidget>
#include <QStyledItemDelegate>

namespace qvnt {

namespace {

// One text holds all row names, one per line. Retranslate gives line n to row n, so the lines must
// stand in the order of kSettingsSections, in a translation too.
constexpr TFormText kTexts[] = {
    {"TfmMain.lbSetNav.Items", "Sending accounts\nSender details\nBounce mailbox\nAppearance\nAI credits\nUpdates\nData and backup"},
};
constexpr TFormTextTable kTable{"TfmMain", kTexts};

// 32-pixel rows, the text 12 pixels in, the theme's selection colour.
class TSetNavDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), 32);
    }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        const QPalette &pal = option.palette;
        const bool selected = option.state & QStyle::State_Selected;
        // The palette has separate selection colours for an inactive window, so the chosen row
        // follows the window's state.
        const QPalette::ColorGroup group = option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
        painter->fillRect(option.rect, selected ? pal.color(group, QPalette::Highlight) : pal.color(QPalette::Base));
        painter->setPen(selected ? pal.color(group, QPalette::HighlightedText) : pal.color(QPalette::Text));
        const QRect text = option.rect.adjusted(12, 0, -4, 0);
        painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, index.data().toString());
        if (option.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            // The base operator is named because the two option types differ: it copies the shared
            // part, such as rectangle and palette, and backgroundColor is then set by hand.
            focus.QStyleOption::operator=(option);
            focus.backgroundColor = selected ? pal.color(group, QPalette::Highlight) : pal.color(QPalette::Base);
            if (const QWidget *w = option.widget) w->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, w);
        }
    }
};

} // namespace

const TFormTextTable &SettingsPageTexts() { return kTable; }

TSettingsPage::TSettingsPage(IShell &shell, QWidget *parent)
    : TShellPage(shell, &kTable, parent), lbSetNav(new QListWidget(this)), nbSettings(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("tabSettings"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *nav = new QWidget(this);
    nav->setObjectName(QStringLiteral("pnlSetNav"));
    nav->setFixedWidth(210);
    auto *navLayout = new QHBoxLayout(nav);
    navLayout->setContentsMargins(8, 8, 8, 8);
    navLayout->addWidget(lbSetNav);
    lbSetNav->setObjectName(QStringLiteral("lbSetNav"));
    // The view does not take ownership of a delegate; the parent given here deletes it.
    lbSetNav->setItemDelegate(new TSetNavDelegate(lbSetNav));
    lbSetNav->setUniformItemSizes(true);
    nbSettings->setObjectName(QStringLiteral("nbSettings"));
    layout->addWidget(nav);
    layout->addWidget(nbSettings, 1);

    for (const int section : kSettingsSections) {
        auto *item = new QListWidgetItem(lbSetNav);
        item->setData(Qt::UserRole, section);
        TShellPage *page = CreateSettingsSection(section, shell, nbSettings);
        nbSettings->addWidget(page);
        FSections.insert(section, page);
    }
    // The rows have no text until this call, so it must come after the loop that adds them.
    Retranslate();
    connect(lbSetNav, &QListWidget::itemClicked, this, guard(this, [this] { lbSetNavClick(); }));
    // The keyboard moves the choice as a click does.
    connect(lbSetNav, &QListWidget::currentRowChanged, this, guard(this, [this](int) {
                // The focus test keeps a row change made by code from counting as a choice while
                // the focus is elsewhere. A mouse click on another row can fire this signal and
                // itemClicked, so lbSetNavClick must bear running twice.
                if (lbSetNav->hasFocus()) lbSetNavClick();
            }));
}

void TSettingsPage::lbSetNavClick() {
    QListWidgetItem *item = lbSetNav->currentItem();
    // A row can be current without being selected; then nothing is switched or stored.
    if (!item || !item->isSelected()) return;
    const int section = item->data(Qt::UserRole).toInt();
    TShellPage *page = FSections.value(section);
    if (!page) return;
    // Read before the switch, since afterwards the stack names only the new page.
    TShellPage *before = qobject_cast<TShellPage *>(nbSettings->currentWidget());
    nbSettings->setCurrentWidget(page);
    TSettingsStore().PutInt(QStringLiteral("SettingsSection"), section);
    // The old page's hide step runs after the switch, so CurrentSection() already gives the new
    // section there. Choosing the shown section again skips this step but still repeats PageShown.
    if (before && before != page) before->PageHidden();
    page->PageShown();
}

// An unknown number still brings up the Settings page but leaves the chosen section alone.
void TSettingsPage::ShowSection(int section) {
    Shell().ShowPage(TPageId::Settings);
    for (int row = 0; row < lbSetNav->count(); ++row)
        if (lbSetNav->item(row)->data(Qt::UserRole).toInt() == section) {
            lbSetNav->setCurrentRow(row);
            // lbSetNavClick ignores a row that is not selected, so the selection is made certain
            // first.
            lbSetNav->item(row)->setSelected(true);
            lbSetNavClick();
            return;
        }
}

void TSettingsPage::RestoreSection(int section) {
    for (int row = 0; row < lbSetNav->count(); ++row)
        if (lbSetNav->item(row)->data(Qt::UserRole).toInt() == section) {
            // Without the block, a focused list would run lbSetNavClick, which stores the number
            // and runs the page steps.
            const QSignalBlocker block(lbSetNav);
            lbSetNav->setCurrentRow(row);
            nbSettings->setCurrentWidget(FSections.value(section));
            return;
        }
}

int TSettingsPage::CurrentSection() const {
    for (auto it = FSections.cbegin(); it != FSections.cend(); ++it)
        if (it.value() == nbSettings->currentWidget()) return it.key();
    return -1;
}

void TSettingsPage::Retranslate() {
    TShellPage::Retranslate();
    const QStringList items = kTable.Text("TfmMain.lbSetNav.Items").split(QLatin1Char('\n'));
    for (int row = 0; row < lbSetNav->count(); ++row)
        lbSetNav->item(row)->setText(row < items.size() ? items[row] : QString());
    // The item texts changed: select again what the notebook shows.
    const int shown = CurrentSection();
    for (int row = 0; row < lbSetNav->count(); ++row)
        if (lbSetNav->item(row)->data(Qt::UserRole).toInt() == shown) {
            // Only the mark in the list is put back; the block keeps a change of language from
            // counting as a new choice.
            const QSignalBlocker block(lbSetNav);
            lbSetNav->setCurrentRow(row);
        }
    lbSetNav->viewport()->update();
}

void TSettingsPage::PageShown() {
    if (auto *page = qobject_cast<TShellPage *>(nbSettings->currentWidget())) page->PageShown();
}

// The theme choice is stored whichever section is showing, and before the current page's own hide
// step.
void TSettingsPage::PageHidden() {
    // Leaving the page keeps the theme chosen meanwhile, saved or not.
    if (auto *appearance = qobject_cast<TAppearanceSection *>(FSections.value(ssAppearance)))
        appearance->StoreThemeChoice();
    if (auto *page = qobject_cast<TShellPage *>(nbSettings->currentWidget())) page->PageHidden();
}

// Runs for hidden sections too, in rising order of section number, as QMap iterates by key.
void TSettingsPage::StartupTasks() {
    for (TShellPage *page : std::as_const(FSections)) page->StartupTasks();
}

// Sections that are not showing are told as well, because one of them may have work running, such
// as the check in TBounceSection.
void TSettingsPage::WindowClosing() {
    for (TShellPage *page : std::as_const(FSections)) page->WindowClosing();
}

} // namespace qvnt
