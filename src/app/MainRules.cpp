/*
 * Holds the main window's rules as plain functions on values, so none of them reads a widget or a
 * setting. Callers pass in the measured sizes, screens and stored numbers and apply the text,
 * widths or rectangle they get back. The functions share no state and can be called in any order.
 * Out-of-range pages and sections and empty screen lists give a fallback, not an error.
 */
#include "app/MainRules.h"

#include <algorithm>

namespace qvnt {

QString HelpTopicFor(int pageIndex, int settingsSection) {
    // The empty entry at index 4 keeps "reports.html" at index 5; the switch below answers for
    // page 4 before the table is read.
    static const char *const kPageTopics[] = {"index.html", "campaigns.html", "lists.html",
                                              "messages.html", "", "reports.html"};
    if (pageIndex == 4) {
        switch (settingsSection) {
        case 0: return QStringLiteral("accounts.html");
        case 1: return QStringLiteral("sender-details.html");
        case 2: return QStringLiteral("bounces.html");
        case 3: case 6: case 7: return QStringLiteral("about.html");
        case 5: return QStringLiteral("ai-credits.html");
        default: return QString();
        }
    }
    if (pageIndex < 0 || pageIndex > 5) return QString();
    return QString::fromLatin1(kPageTopics[pageIndex]);
}

QList<int> NavButtonWidths(const QList<int> &needed, const QList<int> &now, int room, int gap) {
    const auto fits = [&](const QList<int> &widths) {
        // n buttons have n - 1 gaps between them. An empty list is handled apart, as it would
        // otherwise count as minus one gap.
        int sum = widths.isEmpty() ? 0 : gap * int(widths.size() - 1);
        for (const int w : widths) sum += w;
        return sum <= room;
    };
    int widest = 108;
    for (const int n : needed) widest = std::max(widest, n);
    QList<int> widths(needed.size(), widest);
    // With needs of 90 and 130, a gap of 4 and a room of 264, both buttons get 130 (130 + 4 + 130
    // = 264). In a room of 250 they get 108 and 130 instead, 242 in all.
    if (!fits(widths)) {
        widths.clear();
        for (const int n : needed) widths.append(std::max(108, n));
        if (!fits(widths)) widths = needed;
    }
    QList<int> grown = widths;
    // value(i) gives 0 past the end of `now`, so a shorter or empty list leaves the width as it
    // is.
    for (int i = 0; i < int(grown.size()); ++i) grown[i] = std::max(grown[i], now.value(i));
    return fits(grown) ? grown : widths;
}

QString CaptionWithoutAccelerator(const QString &caption) {
    QString out;
    out.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == u'&' && i + 1 < caption.size()) {
            ++i; // "&x" is "x", "&&" is "&"
        }
        out += caption[i];
    }
    return out;
}

TNavContent NavButtonContent(const QRect &area, const QSize &icon, int gap, int textWidth) {
    const int iconWidth = icon.isEmpty() ? 0 : icon.width();
    const int space = iconWidth > 0 && textWidth > 0 ? gap : 0;
    const int left = area.left() + std::max(0, (area.width() - (iconWidth + space + textWidth)) / 2);
    TNavContent c;
    if (iconWidth > 0) c.Icon = QRect(left, area.top() + (area.height() - icon.height()) / 2, iconWidth, icon.height());
    const int textLeft = left + iconWidth + space;
    // QRect::right() is left + width - 1, hence the + 1. `textWidth` must not be negative, because
    // std::clamp needs its lower bound at or below its upper one.
    c.Text = QRect(textLeft, area.top(), std::clamp(area.right() + 1 - textLeft, 0, textWidth), area.height());
    return c;
}

int NormaliseSettingsSection(qint64 stored) {
    switch (stored) {
    case 0: case 1: case 2: case 3: case 5: case 6: case 7: return int(stored);
    default: return 0;
    }
}

QRect PlacementRect(const TStoredPlacement &stored, const QList<QRect> &screens, const QRect &designed,
                    const QSize &minimum) {
    QRect r(stored.X.value_or(designed.x()), stored.Y.value_or(designed.y()),
            std::max(stored.W.value_or(designed.width()), minimum.width()),
            std::max(stored.H.value_or(designed.height()), minimum.height()));
    if (screens.isEmpty()) return r;
    // The top strip is what the user drags the window by: at least this
    // much of it must be on some screen.
    constexpr int kGrip = 48;
    const QRect strip(r.x(), r.y(), r.width(), 24);
    for (const QRect &s : screens) {
        const QRect common = s.intersected(strip);
        if (common.width() >= kGrip && common.height() > 0) return r;
    }
    const QRect &home = screens.first();
    // The minimum is applied last, so it wins on a screen smaller than the minimum; the max(0,
    // ...) below then keeps the top left corner on that screen.
    r.setSize(r.size().boundedTo(home.size()).expandedTo(minimum));
    r.moveTopLeft(home.topLeft() + QPoint(std::max(0, (home.width() - r.width()) / 2),
                                          std::max(0, (home.height() - r.height()) / 2)));
    return r;
}

} // namespace qvnt
