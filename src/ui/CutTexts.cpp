/*
 * Finds texts in a window that have less room than they need, and writes them up as a report.
 * FindCutTexts sends one TCutFinder through the widget tree; for each kind of widget it knows, the
 * finder works out the pixels the text needs from font and style metrics and compares them with
 * the pixels at hand, usually less what the parents clip. Findings gather in Cuts in the order of
 * the walk, and CutTextsReport makes one line of each. Sizes are read as they stand, so the window
 * must be shown and laid out first.
 */
#include "ui/CutTexts.h"

#include "ui/ElidedLabel.h"

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionToolButton>
#include <QTabBar>
#include <QTextDocument>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

namespace qvnt {

namespace {

// Texts are measured in whole pixels and laid out in whole pixels: a pixel
// either way is rounding, not a cut.
constexpr int kSlack = 1;

// "&Save" reads "Save", "Fish && chips" reads "Fish & chips".
QString WithoutMnemonic(const QString &text) {
    // At a "&" the loop also takes the next character: a letter is kept alone, a second "&" gives
    // one "&", and a single "&" at the very end vanishes.
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            if (i + 1 < text.size() && text[i + 1] == u'&') out += u'&';
            ++i;
            if (i < text.size() && text[i] != u'&') out += text[i];
            continue;
        }
        out += text[i];
    }
    return out;
}

// Only the breaks written in the text count here; the widest line decides.
int LongestLine(const QFontMetrics &fm, const QString &text) {
    int need = 0;
    for (const QString &line : text.split(u'\n')) need = qMax(need, fm.horizontalAdvance(line));
    return need;
}

// The part of `w` its parents show: everything up to the content of a
// scroll area, which the user can scroll to, or up to the window.
QRect ShownRect(const QWidget &w, const QWidget &root) {
    QRect shown = w.rect();
    if (&w == &root) return shown;
    for (const QWidget *p = w.parentWidget(); p; p = p->parentWidget()) {
        const auto *area = qobject_cast<const QAbstractScrollArea *>(p->parentWidget());
        if (area && area->viewport() == p) break;
        // Each parent's rectangle is moved into the coordinates of `w` before it cuts. A widget 50
        // wide at x 80 in a parent 100 wide gets the range -80 to 19, which leaves 20 pixels
        // shown.
        shown &= p->rect().translated(-w.mapTo(p, QPoint(0, 0)));
        if (p == &root || p->isWindow()) break;
    }
    return shown;
}

QString PathOf(const QWidget &w, const QWidget &root) {
    QStringList names;
    for (const QWidget *p = &w; p; p = p->parentWidget()) {
        // Names that begin with "qt_" are Qt's internal ones and would not help to find the
        // widget.
        if (!p->objectName().isEmpty() && !p->objectName().startsWith(QLatin1String("qt_")))
            names.prepend(p->objectName());
        // The nearest three names are enough. A widget without a name is still placed by its named
        // parents.
        if (p == &root || names.size() >= 3) break;
    }
    const QString kind = QString::fromLatin1(w.metaObject()->className()).section(QLatin1String("::"), -1);
    return names.isEmpty() ? kind : kind + u' ' + names.join(u'/');
}

// Serves one walk: Cuts only grows, and the root is held by reference, so it must outlive the
// finder.
class TCutFinder {
public:
    explicit TCutFinder(const QWidget &root) : FRoot(root) {}

    void Walk(const QWidget &w) {
        // Returning here leaves out the children as well. A hidden page or a widget squeezed to
        // nothing yields no findings.
        if (!w.isVisible() || w.width() <= 0 || w.height() <= 0) return;
        // The casts accept subclasses too, and the first match decides how a widget is measured.
        // Other kinds are not measured themselves, but their children are still walked.
        if (auto *label = qobject_cast<const QLabel *>(&w)) Label(*label);
        else if (auto *check = qobject_cast<const QCheckBox *>(&w)) CheckOrRadio(*check, QStyle::SE_CheckBoxContents);
        else if (auto *radio = qobject_cast<const QRadioButton *>(&w)) CheckOrRadio(*radio, QStyle::SE_RadioButtonContents);
        else if (auto *push = qobject_cast<const QPushButton *>(&w)) Push(*push);
        else if (auto *tool = qobject_cast<const QToolButton *>(&w)) Tool(*tool);
        else if (auto *box = qobject_cast<const QGroupBox *>(&w)) Group(*box);
        else if (auto *tabs = qobject_cast<const QTabBar *>(&w)) Tabs(*tabs);
        else if (auto *header = qobject_cast<const QHeaderView *>(&w)) Header(*header);
        else if (auto *bar = qobject_cast<const QToolBar *>(&w)) ToolBar(*bar);
        // Children that are windows of their own, such as dialogs and menus, are not laid out
        // inside this one, so they are left out.
        for (const QObject *o : w.children())
            if (o->isWidgetType() && !static_cast<const QWidget *>(o)->isWindow()) Walk(*static_cast<const QWidget *>(o));
    }

    QList<TCutText> Cuts;

private:
    void Add(const QWidget &w, const QString &text, int need, int room) {
        // With a slack of 1 and a room of 100, a need of 101 passes and 102 is reported.
        if (need > room + kSlack) Cuts.append({PathOf(w, FRoot), text, need, room});
    }
    // What clipping by the parents takes from a room of `room` pixels.
    int Clipped(const QWidget &w, int room) const { return room - (w.width() - ShownRect(w, FRoot).width()); }

    void Label(const QLabel &l) {
        if (dynamic_cast<const TElidedLabel *>(&l) || l.text().isEmpty()) return;
        QString text = l.text();
        // QLabel makes the same guess for AutoText, so the text is measured in the form in which
        // it is drawn.
        const bool rich = l.textFormat() == Qt::RichText || (l.textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
        if (rich) {
            // The document strips the markup, so that tags do not count as width.
            QTextDocument doc;
            doc.setDefaultFont(l.font());
            doc.setHtml(text);
            text = doc.toPlainText();
        } else if (l.buddy()) {
            // QLabel treats "&" as a mnemonic only when it has a buddy; otherwise the sign is
            // drawn and has to be measured.
            text = WithoutMnemonic(text);
        }
        if (text.trimmed().isEmpty()) return;
        const QFontMetrics fm = l.fontMetrics();
        const QRect shown = ShownRect(l, FRoot);
        // The margin lies on both sides, inside the contents rectangle.
        const int room = Clipped(l, l.contentsRect().width() - 2 * l.margin());
        if (l.wordWrap()) {
            // A wrapping label is cut by a word longer than its width, or by
            // less height than its lines take.
            int longest = 0;
            static const QRegularExpression blanks(QStringLiteral("\\s+"));
            for (const QString &word : text.split(blanks, Qt::SkipEmptyParts))
                longest = qMax(longest, fm.horizontalAdvance(word));
            // Height is looked at only when every word fits, so a wrapping label gives one finding
            // at most. With a needed height of 48 and 32 shown, it is reported with those two
            // numbers.
            if (longest > room + kSlack) Add(l, text, longest, room);
            else if (const int high = l.heightForWidth(l.width()); high > shown.height() + kSlack)
                Cuts.append({PathOf(l, FRoot) + QStringLiteral(" (height)"), text, high, shown.height()});
            return;
        }
        Add(l, text, LongestLine(fm, text), room);
        // Descent and leading may go before a letter is cut.
        const int lines = int(text.count(u'\n')) + 1;
        // All lines but the last take full line spacing, the last just its ascent: two lines with
        // spacing 16 and ascent 12 need 28.
        const int needHeight = fm.lineSpacing() * (lines - 1) + fm.ascent();
        // Frame and margins are taken off the part that shows, as they hold no text. A label that
        // does not wrap can be reported for width and for height.
        const int height = shown.height() - (l.height() - l.contentsRect().height()) - 2 * l.margin();
        if (needHeight > height + kSlack)
            Cuts.append({PathOf(l, FRoot) + QStringLiteral(" (height)"), text, needHeight, height});
    }

    // The icon's width plus 4 pixels between it and the text: a 16 pixel icon adds 20, no icon
    // adds 0.
    static int IconWidth(const QAbstractButton &b) { return b.icon().isNull() ? 0 : b.iconSize().width() + 4; }

    // Qt's buttons keep initStyleOption protected, so the option is filled from public getters.
    // What only some buttons have, such as a menu, the caller adds.
    static QStyleOptionButton ButtonOption(const QAbstractButton &b) {
        QStyleOptionButton opt;
        opt.initFrom(&b);
        opt.text = b.text();
        opt.icon = b.icon();
        opt.iconSize = b.iconSize();
        return opt;
    }

    void CheckOrRadio(const QAbstractButton &b, QStyle::SubElement contents) {
        if (b.text().isEmpty()) return;
        const QStyleOptionButton opt = ButtonOption(b);
        // The style's contents rectangle leaves out the box or circle, so the indicator must not
        // be added to the need as well.
        const QRect rect = b.style()->subElementRect(contents, &opt, &b);
        const QString text = WithoutMnemonic(b.text());
        Add(b, text, b.fontMetrics().horizontalAdvance(text) + IconWidth(b), Clipped(b, rect.width()));
    }

    void Push(const QPushButton &b) {
        if (b.text().isEmpty()) return;
        QStyleOptionButton opt = ButtonOption(b);
        // These flags must be set before the style is asked for the rectangle, since it may lay
        // out such buttons differently.
        if (b.menu()) opt.features |= QStyleOptionButton::HasMenu;
        if (b.isFlat()) opt.features |= QStyleOptionButton::Flat;
        const QRect rect = b.style()->subElementRect(QStyle::SE_PushButtonContents, &opt, &b);
        const QString text = WithoutMnemonic(b.text());
        int need = b.fontMetrics().horizontalAdvance(text) + IconWidth(b);
        // The menu arrow shares the contents rectangle with the text, so it counts as need.
        if (b.menu()) need += b.style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &opt, &b);
        Add(b, text, need, Clipped(b, rect.width()));
    }

    void Tool(const QToolButton &b) {
        // Without an icon even an icon-only button shows its text.
        if (b.text().isEmpty() || (b.toolButtonStyle() == Qt::ToolButtonIconOnly && !b.icon().isNull())) return;
        QStyleOptionToolButton opt;
        opt.initFrom(&b);
        opt.text = b.text();
        opt.toolButtonStyle = b.toolButtonStyle();
        // Only an icon beside the text takes width from it; one above the text does not.
        const bool beside = b.toolButtonStyle() == Qt::ToolButtonTextBesideIcon && !b.icon().isNull();
        const QString text = WithoutMnemonic(b.text());
        int need = b.fontMetrics().horizontalAdvance(text) + (beside ? b.iconSize().width() + 4 : 0);
        if (b.popupMode() == QToolButton::MenuButtonPopup)
            need += b.style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &opt, &b);
        // What the style puts around the contents.
        const int frame = b.style()->sizeFromContents(QStyle::CT_ToolButton, &opt, QSize(0, 0), &b).width();
        // Asked for empty contents, the style answers with its frame alone. A frame of 6 on a
        // button 80 wide leaves 74, before clipping.
        Add(b, text, need, Clipped(b, b.width() - frame));
    }

    void Group(const QGroupBox &g) {
        if (g.title().isEmpty()) return;
        const QString text = WithoutMnemonic(g.title());
        int need = g.fontMetrics().horizontalAdvance(text);
        // The check box of a checkable group stands on the title's line, and its width and a gap
        // are added to the need.
        if (g.isCheckable()) need += g.style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &g) + 6;
        Add(g, text, need, Clipped(g, g.width()));
    }

    void Tabs(const QTabBar &bar) {
        const QRect shown = ShownRect(bar, FRoot);
        const int hspace = bar.style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, &bar);
        // Tabs scrolled behind the bar's arrows are as hidden as cut ones.
        const bool arrows = bar.usesScrollButtons() && bar.sizeHint().width() > bar.width();
        // Both arrow buttons are taken off the right end of the bar.
        const int arrowRoom = arrows ? 2 * bar.style()->pixelMetric(QStyle::PM_TabBarScrollButtonWidth, nullptr, &bar) : 0;
        for (int i = 0; i < bar.count(); ++i) {
            if (!bar.isTabVisible(i) || bar.tabText(i).isEmpty()) continue;
            const QRect tab = bar.tabRect(i);
            const QString text = WithoutMnemonic(bar.tabText(i));
            const int need = bar.fontMetrics().horizontalAdvance(text) + hspace +
                             (bar.tabIcon(i).isNull() ? 0 : bar.iconSize().width() + 4);
            const int left = qMax(tab.left(), shown.left());
            // The last usable pixel is the nearest of three: the tab's end, the clipped edge and
            // the one before the arrows. In a bar 300 wide with two arrows of 20 that is 259, so a
            // tab from 220 to 299 has 40 of its 80 pixels.
            const int right = qMin(tab.right(), qMin(shown.right(), bar.width() - 1 - arrowRoom));
            const int room = qMin(tab.width(), qMax(0, right - left + 1));
            // Two cases count: too little of the tab shows for its text, or the tab itself is too
            // narrow. A need of 60 in a tab 80 wide with 40 showing is the first case; a need of
            // 30 there passes.
            if (qMin(need, tab.width()) > room + kSlack || need > tab.width() + kSlack)
                Cuts.append({PathOf(bar, FRoot) + QStringLiteral(" tab %1").arg(i), text, need, room});
        }
    }

    void Header(const QHeaderView &h) {
        if (h.orientation() != Qt::Horizontal || !h.model()) return;
        const int margin = h.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &h);
        for (int i = 0; i < h.count(); ++i) {
            if (h.isSectionHidden(i) || h.sectionSize(i) <= 0) continue;
            const QString text = h.model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
            if (text.isEmpty()) continue;
            int need = LongestLine(h.fontMetrics(), text) + 2 * margin;
            // The sort arrow takes room from the text only in the column that is sorted.
            if (h.isSortIndicatorShown() && h.sortIndicatorSection() == i)
                need += h.style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, &h) + margin;
            // Compared with the section's own width, without clipping, because a column scrolled
            // out of sight is not a cut text.
            if (need > h.sectionSize(i) + kSlack)
                Cuts.append({PathOf(h, FRoot) + QStringLiteral(" column %1").arg(i), text, need, h.sectionSize(i)});
        }
        // A grid with a column made to take what the others leave is meant
        // to fit its room: a column scrolled out of it at the start is hidden.
        // (A list's own columns may run on past the room: they scroll.)
        bool stretch = false;
        for (int i = 0; i < h.count() && !stretch; ++i) stretch = h.sectionResizeMode(i) == QHeaderView::Stretch;
        if (!stretch || h.length() <= h.width() + kSlack) return;
        for (int i = 0; i < h.count(); ++i) {
            if (h.isSectionHidden(i)) continue;
            // sectionPosition does not depend on scrolling. With columns of 100, 150 and 100 in a
            // width of 300, the third ends at 350 and is reported as needing 350 with 300 at hand.
            const int right = h.sectionPosition(i) + h.sectionSize(i);
            if (right > h.width() + kSlack)
                Cuts.append({PathOf(h, FRoot) + QStringLiteral(" column %1 (out of view)").arg(i),
                             h.model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString(), right, h.width()});
        }
    }

    // A toolbar hides what does not fit behind its "»", whose menu offers
    // only its plain actions: a widget put on the bar is then out of reach.
    void ToolBar(const QToolBar &bar) {
        for (QAction *a : bar.actions()) {
            // Plain actions stay reachable in the overflow menu, and an action hidden on purpose
            // is not a finding.
            if (!qobject_cast<QWidgetAction *>(a) || !a->isVisible()) continue;
            QWidget *w = bar.widgetForAction(a);
            // The action is visible but its widget is not, which marks it as pushed into the
            // overflow. Walk passes over invisible widgets, so this is the one place that reports
            // it.
            if (!w || w->isVisible()) continue;
            const auto *button = qobject_cast<const QAbstractButton *>(w);
            const QString text = button ? WithoutMnemonic(button->text()) : w->objectName();
            Cuts.append({PathOf(*w, FRoot) + QStringLiteral(" (behind the toolbar's overflow)"), text,
                         w->sizeHint().width(), 0});
        }
    }

    const QWidget &FRoot;
};

} // namespace

// A hidden root gives an empty list, which then does not mean that every text fits.
QList<TCutText> FindCutTexts(const QWidget &root) {
    TCutFinder finder(root);
    finder.Walk(root);
    return finder.Cuts;
}

QString CutTextsReport(const QList<TCutText> &cuts) {
    QStringList lines;
    // Line breaks inside a text become blanks, so each finding stays on one line. No findings give
    // an empty report.
    for (const TCutText &c : cuts)
        lines << QStringLiteral("%1: \"%2\" needs %3 px, has %4").arg(c.Where, QString(c.Text).replace(u'\n', u' '))
                     .arg(c.Need)
                     .arg(c.Room);
    return lines.join(u'\n');
}

} // namespace qvnt
