/*
 * Builds the sending report as one HTML page with its styles, script, tables and SVG charts inside
 * it. BuildReportHtml sets the order: header, tiles, charts, tables, footer and last the script.
 * Helpers return markup that is joined as it is, so a text from data has to pass HtmlEsc once,
 * where it enters the markup. A negative rate means there is no figure: it prints as a dash, gets
 * no comparison and leaves a gap in a chart. Charts use fixed viewBox units and take their colours
 * from CSS variables set per theme.
 */
#include "deliverability/ReportHtml.h"

#include "store/Lang.h"

#include <QLocale>

#include <cmath>

namespace qvnt {

namespace {

QLocale Loc() { return QLocale(); }

QString Fixed(double v, int decimals) {
    QLocale loc;
    loc.setNumberOptions(QLocale::OmitGroupSeparator);
    return loc.toString(v, 'f', decimals);
}

// "0.#" in the locale: at most one decimal, none when it is zero.
QString OneDecimal(double v) {
    // Rounds first and tests afterwards, so 2.04 becomes 2.0 and prints as "2", while 2.26 prints
    // as "2.3". Testing the raw value would give "2.0".
    const double r = std::round(v * 10.0) / 10.0;
    if (r == std::floor(r)) return Fixed(r, 0);
    return Fixed(r, 1);
}

QString ShortDateText(const QDate &d) { return d.isValid() ? Loc().toString(d, QLocale::ShortFormat) : QString(); }

QString CountText(qint64 v) { return GroupedInt(v); }

QString CampaignTitle(const TReportCampaignInfo &info) {
    return info.Name.isEmpty() ? Tr("Reports.SCampaignDeleted", "(campaign deleted)") : info.Name;
}

QString PeopleText(int n) {
    return (IsSingularCount(n) ? Tr("ReportHtml.SPerson", "%1 person") : Tr("ReportHtml.SPeople", "%1 people")).arg(GroupedInt(n));
}

// The word form follows b, the number it stands next to, and not a. When b is 0 the empty text
// makes TileHtml leave the note out.
QString PeopleOfText(int a, int b) {
    if (b == 0) return QString();
    return (IsSingularCount(b) ? Tr("ReportHtml.SOfPerson", "%1 of %2 person") : Tr("ReportHtml.SOfPeople", "%1 of %2 people"))
        .arg(GroupedInt(a), GroupedInt(b));
}

// Puts one figure into a box. The change argument is ready markup from DeltaHtml and goes in as it
// is; the other four are plain text and are escaped here. A warning both adds its own line and
// marks the whole tile.
QString TileHtml(const QString &key, const QString &value, const QString &change, const QString &note, const QString &warning) {
    QString h = warning.isEmpty() ? QStringLiteral("<div class=\"tile\">") : QStringLiteral("<div class=\"tile warn\">");
    h += QStringLiteral("<div class=\"k\">") + HtmlEsc(key) + QStringLiteral("</div><div class=\"v\">") + HtmlEsc(value) +
         QStringLiteral("</div>") + change;
    if (!warning.isEmpty()) h += QStringLiteral("<div class=\"w\">\u26A0 ") + HtmlEsc(warning) + QStringLiteral("</div>");
    if (!note.isEmpty()) h += QStringLiteral("<div class=\"n\">") + HtmlEsc(note) + QStringLiteral("</div>");
    return h + QStringLiteral("</div>");
}

// Points subtracts two rates: 20% to 25% is +5.0 pts. Relative measures growth against the old
// count: 40 to 50 is +25%.
enum class TDeltaKind { Points, Relative };
enum class TDirection { Neutral, UpGood, UpBad };

QString DeltaHtml(double now, double before, TDeltaKind kind, TDirection dir) {
    if (now < 0 || before < 0) return QString();
    double change;
    if (kind == TDeltaKind::Points) {
        change = now - before;
    } else {
        // Growth from zero has no percentage; without this exit the division would give infinity
        // or NaN.
        if (before == 0) return QString();
        change = (now - before) * 100.0 / before;
    }
    const QString title = HtmlEsc(Tr("ReportHtml.SChangeTitle", "Change against the period before"));
    // A change under 0.05 would round to 0.0 points, and an arrow beside a zero would mislead, so
    // it is worded as no change and gets no colour.
    if (std::fabs(change) < 0.05)
        return QStringLiteral("<div class=\"d\" title=\"") + title + QStringLiteral("\">") + HtmlEsc(Tr("ReportHtml.SNoChange", "no change")) +
               QStringLiteral("</div>");
    const QString arrow = change > 0 ? QStringLiteral("\u25B2 +") : QStringLiteral("\u25BC \u2212");
    const QString amount = kind == TDeltaKind::Points ? Tr("ReportHtml.SPoints", "%1 pts").arg(Fixed(std::fabs(change), 1))
                                                      : Tr("ReportHtml.SRelative", "%1%").arg(Fixed(std::fabs(change), 0));
    QString cls = QStringLiteral("d");
    if (dir != TDirection::Neutral) {
        // Good means the change goes the welcome way. A bounce rate falling from 3 to 2 with UpBad
        // compares false with false and comes out good; a rise compares true with false and is
        // bad.
        const bool good = (change > 0) == (dir == TDirection::UpGood);
        cls += good ? QStringLiteral(" good") : QStringLiteral(" bad");
    }
    return QStringLiteral("<div class=\"") + cls + QStringLiteral("\" title=\"") + title + QStringLiteral("\">") + arrow + HtmlEsc(amount) +
           QStringLiteral("</div>");
}

// The optional second text becomes a smaller line under the first, since the style sheet sets td
// .s as a block. Cells are right-aligned; TextCell adds the class that turns them to the left.
QString NumCell(const QString &text, const QString &second = QString()) {
    QString h = QStringLiteral("<td>") + HtmlEsc(text);
    if (!second.isEmpty()) h += QStringLiteral("<span class=\"s\">") + HtmlEsc(second) + QStringLiteral("</span>");
    return h + QStringLiteral("</td>");
}

QString TextCell(const QString &text, const QString &second = QString()) {
    QString h = QStringLiteral("<td class=\"t\">") + HtmlEsc(text);
    if (!second.isEmpty()) h += QStringLiteral("<span class=\"s\">") + HtmlEsc(second) + QStringLiteral("</span>");
    return h + QStringLiteral("</td>");
}

// The first column is set as text without being listed; textColumns holds the 0-based numbers of
// the others. The list has to match the columns that the rows fill with TextCell, or a heading and
// its cells align differently.
QString TableHead(const QStringList &captions, const QList<int> &textColumns) {
    QString h = QStringLiteral("<thead><tr>");
    for (int i = 0; i < captions.size(); ++i)
        h += (i == 0 || textColumns.contains(i) ? QStringLiteral("<th class=\"t\">") : QStringLiteral("<th>")) + HtmlEsc(captions[i]) +
             QStringLiteral("</th>");
    return h + QStringLiteral("</tr></thead>");
}

QString Section(const QString &heading, const QString &lede, const QString &table) {
    QString h = QStringLiteral("<section><h2>") + HtmlEsc(heading) + QStringLiteral("</h2>");
    if (!lede.isEmpty()) h += QStringLiteral("<p class=\"lede\">") + HtmlEsc(lede) + QStringLiteral("</p>");
    return h + table + QStringLiteral("</section>");
}

QString EmptySection(const QString &heading, const QString &text) {
    return QStringLiteral("<section><h2>") + HtmlEsc(heading) + QStringLiteral("</h2><p class=\"empty\">") + HtmlEsc(text) +
           QStringLiteral("</p></section>");
}

QString DomainShownName(const TReport &report, int i) {
    const QString &d = report.Domains[i].Domain;
    if (!d.isEmpty()) return d;
    // The collected rest has no flag of its own: it is recognised as an unnamed last row when
    // there are more than 10. The CSV export applies the same test, and both have to change
    // together to show the same names.
    if (i == report.Domains.size() - 1 && report.Domains.size() > 10) return Tr("Reports.SOtherDomains", "Other domains");
    return Tr("Reports.SNoDomain", "(no domain)");
}

QString SubtitleHtml(const TReport &r) {
    QDate start = r.FromDate;
    if (!start.isValid()) {
        // Without a start date the range begins at the earliest first try among the campaigns. The
        // search starts from the last day of the period, so a report with no campaigns shows that
        // single day twice.
        start = r.TillDate.addDays(-1);
        for (const TReportCampaign &c : r.Campaigns)
            if (c.FirstTry.isValid() && c.FirstTry.date() < start) start = c.FirstTry.date();
    }
    // TillDate is the first day after the period, hence the day taken off: a limit on the 1st is
    // shown as the last day of the month before.
    QString h = QStringLiteral("<div class=\"sub\">") + HtmlEsc(ReportPeriodCaption(r.Period)) + QStringLiteral(" \u00B7 ") +
                HtmlEsc(Tr("ReportHtml.SDateRange", "%1 to %2").arg(ShortDateText(start), ShortDateText(r.TillDate.addDays(-1)))) +
                QStringLiteral("</div>");
    if (r.HasPrevious) {
        const QString line = r.Previous.Tried() == 0
                                 ? Tr("ReportHtml.SNothingBefore", "Nothing was sent in the period before, so there is nothing to compare with.")
                                 : Tr("ReportHtml.SChangesAgainst", "Changes are against %1 to %2.")
                                       .arg(ShortDateText(r.PrevFrom), ShortDateText(r.PrevTill.addDays(-1)));
        h += QStringLiteral("<div class=\"sub\">") + HtmlEsc(line) + QStringLiteral("</div>");
    }
    return h;
}

QString TilesHtml(const TReport &r) {
    const TReportCounts &t = r.Totals;
    const TReportCounts &p = r.Previous;
    // Comparisons need an earlier period in which something was tried; otherwise the lambda below
    // gives empty text and the tiles carry no change line.
    const bool compare = r.HasPrevious && p.Tried() > 0;
    auto delta = [&](double now, double before, TDeltaKind k, TDirection d) { return compare ? DeltaHtml(now, before, k, d) : QString(); };
    QString h = QStringLiteral("<div class=\"tiles\">");
    h += TileHtml(Tr("ReportHtml.STileCampaigns", "Campaigns"), GroupedInt(t.Campaigns),
                  delta(t.Campaigns, p.Campaigns, TDeltaKind::Relative, TDirection::Neutral), QString(), QString());
    h += TileHtml(Tr("ReportHtml.STileSent", "Messages sent"), GroupedInt(t.Sent), delta(t.Sent, p.Sent, TDeltaKind::Relative, TDirection::Neutral),
                  PeopleText(t.Reached), QString());
    h += TileHtml(Tr("ReportHtml.STileAccepted", "Accepted"), PercentText(t.AcceptedRate()),
                  delta(t.AcceptedRate(), p.AcceptedRate(), TDeltaKind::Points, TDirection::UpGood), PeopleOfText(t.Accepted(), t.Tried()), QString());
    h += TileHtml(Tr("ReportHtml.STileBounces", "Bounces"), PercentText(t.BounceRate()),
                  delta(t.BounceRate(), p.BounceRate(), TDeltaKind::Points, TDirection::UpBad), PeopleText(t.Bounced), QString());
    // With TrackedAccepted at 0 the two tiles show a dash and a note, because 0% would claim that
    // nobody opened or clicked.
    if (t.TrackedAccepted == 0) {
        const QString note = Tr("ReportHtml.SNotTrackedNote", "No campaign was tracked");
        h += TileHtml(Tr("ReportHtml.STileOpened", "Opened"), QStringLiteral("-"), QString(), note, QString());
        h += TileHtml(Tr("ReportHtml.STileClicked", "Clicked"), QStringLiteral("-"), QString(), note, QString());
    } else {
        h += TileHtml(Tr("ReportHtml.STileOpened", "Opened"), PercentText(t.OpenRate()),
                      delta(t.OpenRate(), p.OpenRate(), TDeltaKind::Points, TDirection::UpGood), PeopleOfText(t.Opened, t.TrackedAccepted), QString());
        h += TileHtml(Tr("ReportHtml.STileClicked", "Clicked"), PercentText(t.ClickRate()),
                      delta(t.ClickRate(), p.ClickRate(), TDeltaKind::Points, TDirection::UpGood), PeopleOfText(t.Clicked, t.TrackedAccepted),
                      QString());
    }
    h += TileHtml(Tr("ReportHtml.STileUnsubscribes", "Unsubscribes"), PercentText(t.UnsubscribeRate()),
                  delta(t.UnsubscribeRate(), p.UnsubscribeRate(), TDeltaKind::Points, TDirection::UpBad), PeopleText(t.Unsubscribed), QString());
    // Tests the rate before rounding and in percent: 0.12 prints as 0.1% and still warns, while
    // exactly 0.1 does not.
    const QString warn = t.ComplaintRate() > 0.1 ? Tr("ReportHtml.SComplaintWarning", "Above 0.1%: Gmail and Yahoo ask for less") : QString();
    h += TileHtml(Tr("ReportHtml.STileComplaints", "Spam complaints"), PercentText(t.ComplaintRate()),
                  delta(t.ComplaintRate(), p.ComplaintRate(), TDeltaKind::Points, TDirection::UpBad), PeopleText(t.Complained), warn);
    return h + QStringLiteral("</div>");
}

QString TrackedPercent(const TReportCounts &k, double rate) { return k.TrackedAccepted == 0 ? QStringLiteral("-") : PercentText(rate); }

QString CampaignsTableHtml(const TReport &r) {
    QString rows;
    for (const TReportCampaign &c : r.Campaigns) {
        const TReportCounts &k = c.Counts;
        QString sentOn = ShortDateText(c.FirstTry.date());
        if (c.LastTry.isValid() && c.LastTry.date() != c.FirstTry.date()) sentOn += QStringLiteral(" \u2013 ") + ShortDateText(c.LastTry.date());
        rows += QStringLiteral("<tr>") + TextCell(CampaignTitle(c.Info), c.Info.Subject) + NumCell(sentOn) + NumCell(GroupedInt(k.Sent)) +
                NumCell(PercentText(k.AcceptedRate())) + NumCell(PercentText(k.BounceRate())) + NumCell(TrackedPercent(k, k.OpenRate())) +
                NumCell(TrackedPercent(k, k.ClickRate())) + NumCell(CountText(k.Unsubscribed)) + NumCell(CountText(k.Complained)) +
                QStringLiteral("</tr>");
    }
    const QString head = TableHead({Tr("ReportHtml.SColCampaign", "Campaign"), Tr("ReportHtml.SColSentOn", "Sent on"),
                                    Tr("ReportHtml.SColMessages", "Messages"), Tr("ReportHtml.STileAccepted", "Accepted"),
                                    Tr("ReportHtml.STileBounces", "Bounces"), Tr("ReportHtml.STileOpened", "Opened"),
                                    Tr("ReportHtml.STileClicked", "Clicked"), Tr("ReportHtml.STileUnsubscribes", "Unsubscribes"),
                                    Tr("ReportHtml.STileComplaints", "Spam complaints")},
                                   {});
    return Section(Tr("ReportHtml.SHeadCampaigns", "Campaigns"), QString(), QStringLiteral("<table>") + head + QStringLiteral("<tbody>") + rows +
                                                                                QStringLiteral("</tbody></table>"));
}

QString DomainsTableHtml(const TReport &r) {
    QString rows;
    // The row class hangs on the shown name: the caption here and the one in DomainShownName must
    // use the same key and fallback, or the collected row loses its own style.
    const QString other = Tr("Reports.SOtherDomains", "Other domains");
    for (int i = 0; i < r.Domains.size(); ++i) {
        const TReportCounts &k = r.Domains[i].Counts;
        const QString name = DomainShownName(r, i);
        rows += (name == other ? QStringLiteral("<tr class=\"other\">") : QStringLiteral("<tr>")) + TextCell(name) + NumCell(GroupedInt(k.Sent)) +
                NumCell(PercentText(k.AcceptedRate())) + NumCell(PercentText(k.BounceRate())) + NumCell(CountText(k.NotSent)) +
                NumCell(TrackedPercent(k, k.OpenRate())) + NumCell(CountText(k.Complained)) + QStringLiteral("</tr>");
    }
    const QString head = TableHead({Tr("ReportHtml.SColDomain", "Receiving domain"), Tr("ReportHtml.SColMessages", "Messages"),
                                    Tr("ReportHtml.STileAccepted", "Accepted"), Tr("ReportHtml.STileBounces", "Bounces"),
                                    Tr("ReportHtml.SColFailures", "Failures"), Tr("ReportHtml.STileOpened", "Opened"),
                                    Tr("ReportHtml.STileComplaints", "Spam complaints")},
                                   {});
    return Section(Tr("ReportHtml.SHeadDomains", "Receiving domains"),
                   Tr("ReportHtml.SLedeDomains",
                      "Where the mail went. A domain that bounces or refuses much more than the others points at a problem with that provider."),
                   QStringLiteral("<table>") + head + QStringLiteral("<tbody>") + rows + QStringLiteral("</tbody></table>"));
}

QString ReasonsHtml(const TReport &r) {
    const QString heading = Tr("ReportHtml.SHeadReasons", "Bounces and messages not sent");
    if (r.Reasons.isEmpty()) return EmptySection(heading, Tr("ReportHtml.SNoReasons", "Nothing bounced, and every message was sent."));
    QString rows;
    for (const TReportReason &x : r.Reasons)
        rows += QStringLiteral("<tr>") + TextCell(FailureKindCaption(x.Kind)) + NumCell(CountText(x.Bounced)) + NumCell(CountText(x.NotSent)) +
                TextCell(Ellipsize(x.Example, 200)) + QStringLiteral("</tr>");
    const QString head = TableHead({Tr("ReportHtml.SColReason", "Reason"), Tr("ReportHtml.STileBounces", "Bounces"),
                                    Tr("ReportHtml.SColFailures", "Failures"), Tr("ReportHtml.SColCommonAnswer", "Most common answer")},
                                   {3});
    return Section(heading,
                   Tr("ReportHtml.SLedeReasons",
                      "Bounces: accepted by your mail server, then sent back. Failures: every try failed. Grouped by what the receiving server or your own said."),
                   QStringLiteral("<table>") + head + QStringLiteral("<tbody>") + rows + QStringLiteral("</tbody></table>"));
}

QString ListsTableHtml(const TReport &r) {
    const QString heading = Tr("ReportHtml.SHeadLists", "Lists");
    if (r.Lists.isEmpty()) return EmptySection(heading, Tr("ReportHtml.SNoLists", "There are no lists."));
    QString rows;
    for (const TReportList &l : r.Lists) {
        QString change = QStringLiteral("-"), since;
        // A negative AtStart means no count from the start, and the dash stays. From 100 to 88
        // contacts d is -12: the sign is written as a true minus and the number negated, so
        // GroupedInt adds no second sign.
        if (l.AtStart >= 0) {
            const int d = l.Contacts - l.AtStart;
            change = d > 0 ? QStringLiteral("+") + GroupedInt(d) : d < 0 ? QStringLiteral("\u2212") + GroupedInt(-d) : QStringLiteral("0");
            // The note tells from which day the change is counted. It is needed when that day is
            // later than the start of the period, or when the period has no start to go by.
            if (l.StartDay.isValid() && (!r.FromDate.isValid() || l.StartDay > r.FromDate))
                since = Tr("ReportHtml.SSince", "since %1").arg(ShortDateText(l.StartDay));
        }
        rows += QStringLiteral("<tr>") + TextCell(l.Name) + NumCell(GroupedInt(l.Contacts)) + NumCell(change, since) +
                NumCell(CountText(l.Unsubscribed)) + NumCell(CountText(l.Bounced)) + NumCell(CountText(l.Complained)) + QStringLiteral("</tr>");
    }
    const QString head = TableHead({Tr("ReportHtml.SColList", "List"), Tr("ReportHtml.SColContacts", "Contacts"), Tr("ReportHtml.SColChange", "Change"),
                                    Tr("ReportHtml.STileUnsubscribes", "Unsubscribes"), Tr("ReportHtml.STileBounces", "Bounces"),
                                    Tr("ReportHtml.STileComplaints", "Spam complaints")},
                                   {});
    return Section(heading,
                   Tr("ReportHtml.SLedeLists",
                      "Each list's contacts now and the change since the period began, and how many of its contacts unsubscribed, bounced or marked a message as spam during the period, whatever the cause."),
                   QStringLiteral("<table>") + head + QStringLiteral("<tbody>") + rows + QStringLiteral("</tbody></table>"));
}

// Bare declarations with no selector: StyleSheet puts the braces around them. All three themes set
// the same variable names, and a new colour has to go into each; a name missing from the dark set
// would keep its light value, and one missing from the print set its screen value.
const char *kThemeLight = "color-scheme:light;--page:#f9f9f7;--surface:#fcfcfb;--ink:#0b0b0b;--ink2:#52514e;--muted:#757470;--grid:#e1e0d9;"
                          "--axis:#c3c2b7;--ring:rgba(11,11,11,.10);--s1:#2a78d6;--s2:#eb6834;--good:#006300;--bad:#c22f2f;--warnbg:#fdf3e1";
const char *kThemeDark = "color-scheme:dark;--page:#0d0d0d;--surface:#1a1a19;--ink:#f0efec;--ink2:#c3c2b7;--muted:#a3a29b;--grid:#2c2c2a;"
                         "--axis:#383835;--ring:rgba(255,255,255,.10);--s1:#3987e5;--s2:#d95926;--good:#0ca30c;--bad:#e66767;--warnbg:#3a2a12";
const char *kThemePrint = "color-scheme:light;--page:#fff;--surface:#fff;--ink:#0b0b0b;--ink2:#52514e;--muted:#6b6a66;--grid:#e1e0d9;"
                          "--axis:#c3c2b7;--ring:rgba(11,11,11,.14);--s1:#2a78d6;--s2:#eb6834;--good:#006300;--bad:#c22f2f;--warnbg:#fdf3e1";
// Layout and colour rules shared by screen and paper. Colours refer to the theme variables, except
// for the tooltip's shadow, so another theme needs no change here. The class names are a contract
// with the functions that write the markup and with the script, which sets the tooltip's classes
// itself.
const char *kRules =
    "@page{margin:14mm 12mm}*{box-sizing:border-box}"
    "body{margin:0;padding:20px 24px 32px;background:var(--page);color:var(--ink);font:14px/1.45 system-ui,-apple-system,\"Segoe UI\",sans-serif}"
    "header{display:flex;gap:16px;align-items:center;margin-bottom:18px}header img{max-height:56px;max-width:180px;object-fit:contain}"
    ".org{font-size:13px;color:var(--ink2);font-weight:600}h1{margin:0;font-size:24px;line-height:1.2;font-weight:650}"
    ".sub{color:var(--ink2);font-size:13px}h2{margin:0 0 6px;font-size:16px;font-weight:650}"
    "section{background:var(--surface);border:1px solid var(--ring);border-radius:6px;padding:14px 16px;margin-top:14px}"
    ".lede{color:var(--ink2);font-size:13px;margin:0 0 10px;max-width:80ch}"
    ".tiles{display:grid;grid-template-columns:repeat(4,minmax(0,1fr));gap:10px}"
    ".tile{background:var(--surface);border:1px solid var(--ring);border-radius:6px;padding:10px 12px;min-width:0}"
    ".tile .k{font-size:12.5px;color:var(--ink2)}.tile .v{font-size:22px;font-weight:650;line-height:1.25}"
    ".tile .d{font-size:12.5px;color:var(--muted);font-variant-numeric:tabular-nums}.tile .d.good{color:var(--good)}.tile .d.bad{color:var(--bad)}"
    ".tile .n{font-size:12px;color:var(--muted);overflow-wrap:anywhere}.tile.warn{background:var(--warnbg)}"
    ".tile .w{font-size:12px;color:var(--bad);font-weight:600}.empty{color:var(--ink2);margin:6px 0 0}"
    "svg{display:block;width:100%;max-width:1000px;height:auto;overflow:visible}"
    "svg text{fill:var(--muted);font-family:system-ui,-apple-system,\"Segoe UI\",sans-serif;font-size:13px}"
    "svg text.lbl{fill:var(--ink2)}svg text.val{fill:var(--ink)}"
    ".legend{display:flex;gap:16px;font-size:12.5px;color:var(--ink2);margin:0 0 6px}"
    ".key{display:inline-block;width:12px;height:12px;border-radius:3px;margin-right:6px;vertical-align:-1px}"
    ".key.line{height:2px;border-radius:1px;vertical-align:3px;width:14px}.note{color:var(--muted);font-size:12px;margin:6px 0 0}"
    "table{border-collapse:collapse;width:100%;font-size:13px}"
    "th{font-weight:600;color:var(--ink2);text-align:right;padding:6px 8px;border-bottom:1px solid var(--axis);vertical-align:bottom}"
    "td{padding:6px 8px;border-bottom:1px solid var(--grid);text-align:right;font-variant-numeric:tabular-nums;vertical-align:top}"
    "th:first-child,td:first-child,th.t{text-align:left}td:first-child{min-width:150px}"
    "td.t{text-align:left;color:var(--ink2);font-variant-numeric:normal;overflow-wrap:break-word}"
    "td .s{display:block;font-size:12px;color:var(--muted)}tr.other td{color:var(--ink2)}thead{display:table-header-group}"
    "footer{color:var(--muted);font-size:12px;margin-top:16px;max-width:90ch}"
    ".tip{position:fixed;pointer-events:none;background:var(--surface);color:var(--ink);border:1px solid var(--ring);border-radius:6px;"
    "padding:6px 8px;font-size:12.5px;box-shadow:0 2px 8px rgba(0,0,0,.18);display:none;z-index:5;max-width:320px}"
    ".tip b{font-weight:650}.tip .r{display:flex;gap:8px;align-items:center}.tip .r i{display:inline-block;width:12px;height:2px;border-radius:1px}"
    "[data-tip]{cursor:default}[data-tip]:hover,[data-tip]:focus{opacity:.82;outline:none}";
const char *kScreen = "@media screen and (max-width:760px){.tiles{grid-template-columns:repeat(2,minmax(0,1fr))}}";
// Keeps a chart, tile or table row from being split between pages and hides the tooltip. SVG text
// is sized in viewBox units and shrinks with the drawing, so it is set larger for the narrower
// paper column.
const char *kPrintRules = ".tip{display:none!important}section.chart,.tile,tr{break-inside:avoid}h2{break-after:avoid}"
                          "body{padding:0;font-size:13px}.tiles{grid-template-columns:repeat(4,minmax(0,1fr))}svg text{font-size:17px}"
                          "table{font-size:11.5px}";

// Order and selectors matter. The dark selector is more specific than plain :root, so the print
// block names it too; without that, a dark report would print with dark colours. The print part
// comes last so that it wins over equally specific rules before it.
QString StyleSheet() {
    return QStringLiteral(":root{") + QString::fromUtf8(kThemeLight) + QStringLiteral("}:root[data-theme=\"dark\"]{") +
           QString::fromUtf8(kThemeDark) + QStringLiteral("}") + QString::fromUtf8(kRules) + QString::fromUtf8(kScreen) +
           QStringLiteral("@media print{:root,:root[data-theme=\"dark\"]{") + QString::fromUtf8(kThemePrint) + QStringLiteral("}") +
           QString::fromUtf8(kPrintRules) + QStringLiteral("}");
}

// Tooltips are built with createElement and textContent only: the texts
// come from campaign names and answers, never markup.
const char *kScript = R"JS((function(){var t=document.createElement('div');t.className='tip';document.body.appendChild(t);
function place(x,y){t.style.left=(x+14)+'px';t.style.top=(y+14)+'px';var w=t.offsetWidth,h=t.offsetHeight;if(x+14+w>window.innerWidth-8)t.style.left=(x-w-14)+'px';if(y+14+h>window.innerHeight-8)t.style.top=(y-h-14)+'px';}
function show(rows,x,y){while(t.firstChild)t.removeChild(t.firstChild);rows.forEach(function(w){var d=document.createElement('div');d.className='r';if(w.c){var i=document.createElement('i');i.style.background=w.c;d.appendChild(i);}var b=document.createElement('b');b.textContent=w.v;d.appendChild(b);if(w.k){var s=document.createElement('span');s.textContent=w.k;d.appendChild(s);}t.appendChild(d);});t.style.display='block';place(x,y);}
function hide(){t.style.display='none';}
Array.prototype.forEach.call(document.querySelectorAll('[data-tip]'),function(e){function rows(){var s=e.getAttribute('data-tip')||'',n=s.indexOf('\n');return[{v:n<0?s:s.slice(0,n),k:n<0?'':s.slice(n+1)}];}
e.addEventListener('mousemove',function(ev){show(rows(),ev.clientX,ev.clientY);});
e.addEventListener('focus',function(){var r=e.getBoundingClientRect();show(rows(),r.right,r.top);});
e.addEventListener('mouseleave',hide);e.addEventListener('blur',hide);});
Array.prototype.forEach.call(document.querySelectorAll('svg[data-lines]'),function(svg){var d;try{d=JSON.parse(svg.getAttribute('data-lines'));}catch(x){return;}
var hit=svg.querySelector('.hit'),hair=svg.querySelector('.hair');if(!hit)return;
hit.addEventListener('mousemove',function(ev){var m=svg.getScreenCTM();if(!m)return;var p=svg.createSVGPoint();p.x=ev.clientX;p.y=ev.clientY;var q=p.matrixTransform(m.inverse());var best=0,bd=Infinity;for(var i=0;i<d.x.length;i++){var dd=Math.abs(d.x[i]-q.x);if(dd<bd){bd=dd;best=i;}}
if(hair){hair.setAttribute('x1',d.x[best]);hair.setAttribute('x2',d.x[best]);hair.style.display='';}
var rows=[{v:d.c[best]}];d.s.forEach(function(s){rows.push({v:s.v[best],k:s.n,c:s.c});});show(rows,ev.clientX,ev.clientY);});
hit.addEventListener('mouseleave',function(){if(hair)hair.style.display='none';hide();});});})();)JS";

QString AriaLabel(const QString &title) {
    return HtmlEsc(Tr("ReportHtml.SChartLabel", "Chart: %1. The same numbers are in the tables below.").arg(title));
}

QString PercentTick(double v) { return Tr("ReportHtml.SPercent", "%1%").arg(OneDecimal(v)); }

} // namespace

// Works through the text once, so an ampersand it writes is not escaped again; calling it twice on
// a text would show the entity's own letters on the page. Both kinds of quotes are replaced, which
// makes the result usable inside attributes.
QString HtmlEsc(const QString &text) {
    QString r;
    r.reserve(text.size() + 16);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': r += QStringLiteral("&amp;"); break;
        case '<': r += QStringLiteral("&lt;"); break;
        case '>': r += QStringLiteral("&gt;"); break;
        case '"': r += QStringLiteral("&quot;"); break;
        case '\'': r += QStringLiteral("&#39;"); break;
        default: r += c;
        }
    }
    return r;
}

QString GroupedInt(qint64 v) {
    QLocale loc;
    loc.setNumberOptions(QLocale::DefaultNumberOptions);
    return loc.toString(v);
}

QString PercentText(double rate) {
    if (rate < 0) return QStringLiteral("-");
    return Tr("ReportHtml.SPercent", "%1%").arg(Fixed(rate, 1));
}

QString Ellipsize(const QString &text, int limit) {
    if (text.size() <= limit) return text;
    return text.left(limit - 1) + QChar(0x2026);
}

// Writes coordinates with a point whatever the locale, as SVG requires, and with one decimal at
// most: 460.5 stays, 12.04 becomes 12. A tiny negative such as -0.04 rounds to minus zero and
// leaves through the whole-number branch as 0.
QString SvgNum(double v) {
    const double r = std::round(v * 10.0) / 10.0;
    if (r == std::floor(r)) return QString::number(qint64(r));
    QString s = QString::number(r, 'f', 1);
    return s == QLatin1String("-0.0") ? QStringLiteral("0") : s;
}

QString JsonQuote(const QString &text) {
    QString r = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == QLatin1Char('"')) r += QStringLiteral("\\\"");
        else if (c == QLatin1Char('\\')) r += QStringLiteral("\\\\");
        else if (c.unicode() < 0x20) r += QStringLiteral("\\u") + QStringLiteral("%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0')).toUpper();
        else r += c;
    }
    return r + QLatin1Char('"');
}

// Finds an axis end at or above the largest value and splits it into at most 5 equal steps of 1,
// 2, 2.5 or 5 times a power of ten. For 12 as a percentage the steps 1 and 2 need 12 and 6
// intervals, 2.5 needs 5, so the axis ends at 12.5. As a count 2.5 is skipped and 5 gives 3
// intervals up to 15.
void NiceScale(double largest, bool integerSteps, double &axisMax, int &intervals) {
    // An empty chart still gets an axis from 0 to 4. The end must not be 0, because the chart
    // functions divide by it.
    if (largest <= 0) {
        axisMax = 4;
        intervals = 4;
        return;
    }
    // Starts at the power of ten at or below a fifth of the largest value; a smaller step could
    // not cover that value in 5 intervals. A step of ten times this base is sure to fit, so the
    // loop normally ends by its second round.
    double base = std::pow(10.0, std::floor(std::log10(largest / 5.0)));
    static const double ladder[] = {1, 2, 2.5, 5};
    for (int round = 0; round < 40; ++round, base *= 10) {
        for (double f : ladder) {
            const double step = f * base;
            // A count axis steps by whole numbers only (2.5 is no count).
            if (integerSteps && (step < 1 || step != std::floor(step))) continue;
            // The small allowance keeps a quotient that rounding left just above a whole number
            // from being lifted to the next one: 5.0000000000001 counts as 5.
            const double n = std::ceil(largest / step - 0.000000001);
            if (n <= 5) {
                intervals = std::max(1, int(n));
                axisMax = intervals * step;
                return;
            }
        }
    }
    intervals = 1;
    axisMax = largest;
}

// Draws a bar with square corners at the axis and rounded ones at its right end. The arcs take 4
// units each way, so the path needs w above 4 and h of at least 8; HBarChartSvg passes heights of
// 12 or 16. For w 100 and h 16 the path runs 96 right, turns, goes 8 down, turns and runs 96 back.
QString HBarShape(double x, double y, double w, double h, const QString &fill) {
    if (w < 0.5) return QString();
    if (w <= 4)
        return QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\"/>").arg(SvgNum(x), SvgNum(y), SvgNum(w), SvgNum(h), fill);
    return QStringLiteral("<path d=\"M%1 %2h%3a4 4 0 0 1 4 4v%4a4 4 0 0 1 -4 4h-%5z\" fill=\"%6\"/>")
        .arg(SvgNum(x), SvgNum(y), SvgNum(w - 4), SvgNum(h - 8), SvgNum(w - 4), fill);
}

// Here y is the baseline and the column grows upwards, so the rectangle starts at y - h and the
// path climbs h - r before its first corner. The top two corners are round, the bottom ones
// square.
QString VBarShape(double x, double y, double w, double h, const QString &fill) {
    if (h < 0.5) return QString();
    if (h <= 4)
        return QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\"/>")
            .arg(SvgNum(x), SvgNum(y - h), SvgNum(w), SvgNum(h), fill);
    // Narrow columns (many days in a period) get smaller corners, so the
    // flat top never gets a negative width.
    const double r = std::min(4.0, w / 2);
    const QString rs = SvgNum(r);
    return QStringLiteral("<path d=\"M%1 %2v-%3a%4 %4 0 0 1 %4 -%4h%5a%4 %4 0 0 1 %4 %4v%3z\" fill=\"%6\"/>")
        .arg(SvgNum(x), SvgNum(y), SvgNum(h - r), rs, SvgNum(w - 2 * r), fill);
}

// Line charts get a thin dash as key and bar charts a square. The colour goes in unescaped, so it
// has to be a fixed CSS value such as the variables ChartsHtml passes, not text from data.
QString LegendHtml(const QList<TSeries> &series, bool lineKeys) {
    QString h = QStringLiteral("<div class=\"legend\">");
    for (const TSeries &s : series)
        h += QStringLiteral("<span><i class=\"key%1\" style=\"background:%2\"></i>%3</span>")
                 .arg(lineKeys ? QStringLiteral(" line") : QString(), s.Colour, HtmlEsc(s.Name));
    return h + QStringLiteral("</div>");
}

// Lays out one row per category with a bar for each series. Names end at x 262, bars run from 270
// over at most 614 units, and the rest up to 960 is for the figures. A negative value or a missing
// one means no bar; if a row has no value at all, emptyText stands in its place.
QString HBarChartSvg(const QStringList &categories, const QList<TSeries> &series, bool isPercent, const QString &title,
                     const QString &emptyText) {
    const int n = int(categories.size());
    const int s = int(series.size());
    // b is the bar thickness and g the height of a row, bars plus a gap of 12. One series gives 16
    // and 30, two give 12 and 40, so ten rows with two series put T at 404 and the drawing height
    // at 430.
    const double b = s == 1 ? 16 : 12;
    const double g = s * (b + 2) + 12;
    const double T = 4 + n * g;
    double largest = 0;
    for (const TSeries &x : series)
        for (double v : x.Values) largest = std::max(largest, v);
    double M;
    int K;
    NiceScale(largest, !isPercent, M, K);
    QString h = QStringLiteral("<svg viewBox=\"0 0 960 %1\" role=\"img\" aria-label=\"%2\">").arg(SvgNum(T + 26), AriaLabel(title));
    for (int k = 0; k <= K; ++k) {
        const double x = 270 + 614.0 * k / K;
        h += QStringLiteral("<line x1=\"%1\" x2=\"%1\" y1=\"4\" y2=\"%2\" stroke=\"var(--grid)\" stroke-width=\"1\"/>").arg(SvgNum(x), SvgNum(T));
        const double tick = M * k / K;
        h += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"middle\">%3</text>")
                 .arg(SvgNum(x), SvgNum(T + 18), HtmlEsc(isPercent ? PercentTick(tick) : GroupedInt(std::llround(tick))));
    }
    h += QStringLiteral("<line x1=\"270\" x2=\"270\" y1=\"4\" y2=\"%1\" stroke=\"var(--axis)\" stroke-width=\"1\"/>").arg(SvgNum(T));
    for (int i = 0; i < n; ++i) {
        const double top = 4 + i * g + 6;
        const double middle = top + (g - 12) / 2;
        // All the texts go in through one arg call, which fills the places in a single pass; with
        // chained calls a name holding %2 would itself be filled in. The name is cut to 30
        // characters and kept whole in the title element.
        h += QStringLiteral("<text class=\"lbl\" x=\"262\" y=\"%1\" text-anchor=\"end\" dominant-baseline=\"middle\"><title>%2</title>%3</text>")
                 .arg(SvgNum(middle), HtmlEsc(categories[i]), HtmlEsc(Ellipsize(categories[i], 30)));
        bool any = false;
        for (const TSeries &x : series)
            if (i < x.Values.size() && x.Values[i] >= 0) any = true;
        if (!any) {
            h += QStringLiteral("<text x=\"276\" y=\"%1\" dominant-baseline=\"middle\">%2</text>").arg(SvgNum(middle), HtmlEsc(emptyText));
            continue;
        }
        for (int j = 0; j < s; ++j) {
            const TSeries &x = series[j];
            if (i >= x.Values.size() || x.Values[i] < 0) continue;
            const double v = x.Values[i];
            // The slot depends on the series number, not on how many bars were drawn, so a missing
            // first series leaves its space free and the second keeps its place.
            const double y = top + j * (b + 2);
            // With M at 40, a value of 30 gives 460.5 units. A 0 gives no bar, yet its figure is
            // still printed next to the axis. M cannot be 0 after NiceScale.
            const double L = 614 * std::min(1.0, v / M);
            const QString text = i < x.Texts.size() ? x.Texts[i] : QString();
            // The script shows the part before the first newline in bold and the rest as the label
            // behind it, so the figure has to come first.
            const QString tip = text + QLatin1Char('\n') + x.Name + QStringLiteral(" \u00B7 ") + categories[i];
            h += QStringLiteral("<g data-tip=\"%1\" tabindex=\"0\">").arg(HtmlEsc(tip));
            // An unseen rectangle reaching to the right edge lets the tooltip answer beside a
            // short bar too. The 2 extra units of height close the gap to the next bar of the row.
            h += QStringLiteral("<rect x=\"270\" y=\"%1\" width=\"690\" height=\"%2\" fill=\"transparent\"/>").arg(SvgNum(y - 1), SvgNum(b + 2));
            h += HBarShape(270, y, L, b, x.Colour);
            h += QStringLiteral("<text class=\"val\" x=\"%1\" y=\"%2\" dominant-baseline=\"middle\">%3</text>")
                     .arg(SvgNum(270 + L + 6), SvgNum(y + b / 2), HtmlEsc(text));
            h += QStringLiteral("</g>");
        }
    }
    return h + QStringLiteral("</svg>");
}

// Draws one column per category, between x 70 and 952 and from the baseline at 208 up to 16.
// Twelve categories give slots of 73.5 units with columns of 24, the upper limit; 31 give slots of
// about 28.5 with columns of about 17.
QString ColumnChartSvg(const QStringList &categories, const QList<int> &values, const QString &title) {
    const int n = int(categories.size());
    const double w = 882.0 / (n == 0 ? 1 : n);
    const double c = std::min(24.0, 0.6 * w);
    // These two choose the columns that get a printed figure. The strict comparison below keeps
    // the first of equal peaks: for 5, 9, 9, 0 the figures stand on the second and third column,
    // the first peak and the last value above zero.
    int largest = 0, firstMax = -1, lastValue = -1;
    for (int i = 0; i < values.size(); ++i) {
        if (values[i] > largest) {
            largest = values[i];
            firstMax = i;
        }
        if (values[i] > 0) lastValue = i;
    }
    double M;
    int K;
    NiceScale(largest, true, M, K);
    // A caption is given at least 84 units: with slots of 73.5 every second one is printed, with
    // 28.5 every third.
    const int step = std::max(1, int(std::ceil(84.0 / w)));
    QString h = QStringLiteral("<svg viewBox=\"0 0 960 240\" role=\"img\" aria-label=\"%1\">").arg(AriaLabel(title));
    for (int k = 0; k <= K; ++k) {
        const double y = 208 - k * 192.0 / K;
        h += QStringLiteral("<line x1=\"70\" x2=\"952\" y1=\"%1\" y2=\"%1\" stroke=\"%2\" stroke-width=\"1\"/>")
                 .arg(SvgNum(y), k == 0 ? QStringLiteral("var(--axis)") : QStringLiteral("var(--grid)"));
        h += QStringLiteral("<text x=\"62\" y=\"%1\" text-anchor=\"end\" dominant-baseline=\"middle\">%2</text>")
                 .arg(SvgNum(y), GroupedInt(std::llround(M * k / K)));
    }
    for (int i = 0; i < n; ++i) {
        const int v = i < values.size() ? values[i] : 0;
        const double left = w * i + 70 + (w - c) / 2;
        const double hh = v * 192.0 / M;
        const QString tip = Tr("ReportHtml.SAcceptedTip", "%1 accepted").arg(GroupedInt(v)) + QLatin1Char('\n') + categories[i];
        h += QStringLiteral("<g data-tip=\"%1\" tabindex=\"0\">").arg(HtmlEsc(tip));
        h += QStringLiteral("<rect x=\"%1\" y=\"16\" width=\"%2\" height=\"192\" fill=\"transparent\"/>").arg(SvgNum(w * i + 70), SvgNum(w));
        h += VBarShape(left, 208, c, hh, QStringLiteral("var(--s1)"));
        if (v > 0 && (i == firstMax || i == lastValue))
            h += QStringLiteral("<text class=\"val\" x=\"%1\" y=\"%2\" text-anchor=\"middle\">%3</text>")
                     .arg(SvgNum(left + c / 2), SvgNum(208 - hh - 6), GroupedInt(v));
        h += QStringLiteral("</g>");
        if (i % step == 0)
            h += QStringLiteral("<text x=\"%1\" y=\"228\" text-anchor=\"middle\">%2</text>").arg(SvgNum(w * i + 70 + w / 2), HtmlEsc(categories[i]));
    }
    return h + QStringLiteral("</svg>");
}

// Draws rates as lines with points in the middle of equal slots from x 70 to 890; the space to the
// right holds the figures at the line ends. The same x positions, captions and texts also go into
// the data-lines attribute, from which the script finds the point nearest to the mouse.
QString LineChartSvg(const QStringList &categories, const QList<TSeries> &series, const QString &title) {
    const int n = int(categories.size());
    const double w = 820.0 / (n == 0 ? 1 : n);
    auto xOf = [&](int i) { return w * i + 70 + w / 2; };
    double largest = 0;
    for (const TSeries &x : series)
        for (double v : x.Values) largest = std::max(largest, v);
    double M;
    int K;
    NiceScale(largest, false, M, K);
    auto yOf = [&](double v) { return 208 - v * 192 / M; };
    const int step = std::max(1, int(std::ceil(84.0 / w)));

    QStringList xs, cs, ss;
    for (int i = 0; i < n; ++i) {
        xs << SvgNum(xOf(i));
        cs << JsonQuote(categories[i]);
    }
    // The script uses one index for x, c and each v, so a series needs one text for every
    // category, including those without a value. Inside a series, n is the name and c the colour.
    for (const TSeries &x : series) {
        QStringList vs;
        for (const QString &t : x.Texts) vs << JsonQuote(t);
        ss << QStringLiteral("{\"n\":") + JsonQuote(x.Name) + QStringLiteral(",\"c\":") + JsonQuote(x.Colour) + QStringLiteral(",\"v\":[") +
                  vs.join(QLatin1Char(',')) + QStringLiteral("]}");
    }
    const QString json = QStringLiteral("{\"x\":[") + xs.join(QLatin1Char(',')) + QStringLiteral("],\"c\":[") + cs.join(QLatin1Char(',')) +
                         QStringLiteral("],\"s\":[") + ss.join(QLatin1Char(',')) + QStringLiteral("]}");
    // Escaping turns the JSON's quotes into entities, which keeps the attribute whole; the browser
    // undoes this before the script parses it.
    QString h = QStringLiteral("<svg viewBox=\"0 0 960 240\" role=\"img\" aria-label=\"%1\" data-lines=\"%2\">").arg(AriaLabel(title), HtmlEsc(json));
    for (int k = 0; k <= K; ++k) {
        const double y = yOf(M * k / K);
        h += QStringLiteral("<line x1=\"70\" x2=\"890\" y1=\"%1\" y2=\"%1\" stroke=\"%2\" stroke-width=\"1\"/>")
                 .arg(SvgNum(y), k == 0 ? QStringLiteral("var(--axis)") : QStringLiteral("var(--grid)"));
        h += QStringLiteral("<text x=\"62\" y=\"%1\" text-anchor=\"end\" dominant-baseline=\"middle\">%2</text>")
                 .arg(SvgNum(y), HtmlEsc(PercentTick(M * k / K)));
    }
    for (int i = 0; i < n; i += step)
        h += QStringLiteral("<text x=\"%1\" y=\"228\" text-anchor=\"middle\">%2</text>").arg(SvgNum(xOf(i)), HtmlEsc(categories[i]));
    h += QStringLiteral("<line class=\"hair\" x1=\"0\" x2=\"0\" y1=\"16\" y2=\"208\" stroke=\"var(--axis)\" stroke-width=\"1\" style=\"display:none\"/>");
    double firstLastY = -1;
    for (int j = 0; j < series.size(); ++j) {
        const TSeries &x = series[j];
        QString d;
        bool inRun = false;
        int last = -1;
        for (int i = 0; i < n; ++i) {
            // Missing and negative values both break the line. For 10, none, 20, 30 the path
            // starts at the first, lifts the pen, and starts anew at the third with an M before
            // drawing on to the fourth.
            const double v = i < x.Values.size() ? x.Values[i] : -1;
            if (v < 0) {
                inRun = false;
                continue;
            }
            d += (inRun ? QStringLiteral("L") : QStringLiteral("M")) + SvgNum(xOf(i)) + QLatin1Char(' ') + SvgNum(yOf(v));
            inRun = true;
            last = i;
        }
        h += QStringLiteral("<path d=\"%1\" fill=\"none\" stroke=\"%2\" stroke-width=\"2\" stroke-linejoin=\"round\" stroke-linecap=\"round\"/>")
                 .arg(d, x.Colour);
        for (int i = 0; i < n; ++i) {
            const double v = i < x.Values.size() ? x.Values[i] : -1;
            if (v < 0 || (n >= 25 && i != last)) continue;
            h += QStringLiteral("<circle cx=\"%1\" cy=\"%2\" r=\"4\" fill=\"%3\" stroke=\"var(--surface)\" stroke-width=\"2\"/>")
                     .arg(SvgNum(xOf(i)), SvgNum(yOf(v)), x.Colour);
        }
        const double lastY = last >= 0 ? yOf(x.Values[last]) : -1;
        // If the first line has no values, this stays at -1, at least 17 units from any point in
        // the plot, so the check below does not hold back the other line's label.
        if (j == 0) firstLastY = lastY;
        // The first line's end figure has priority; another one is printed if it lies at least 14
        // units higher or lower, so that the two do not overlap.
        if (last >= 0 && (j == 0 || std::fabs(lastY - firstLastY) >= 14))
            h += QStringLiteral("<text class=\"val\" x=\"%1\" y=\"%2\" dominant-baseline=\"middle\">%3</text>")
                     .arg(SvgNum(xOf(last) + 9), SvgNum(lastY), HtmlEsc(last < x.Texts.size() ? x.Texts[last] : QString()));
    }
    // Drawn last so that it lies over the lines and dots and receives the mouse movements; without
    // it the script sets up no tooltip for the chart.
    h += QStringLiteral("<rect class=\"hit\" x=\"70\" y=\"16\" width=\"820\" height=\"192\" fill=\"transparent\"/>");
    return h + QStringLiteral("</svg>");
}

// Picks the charts by the report's chart kind: campaigns get horizontal bars, while weeks and
// months get columns for the accepted messages and lines for the rates. The first chart counts
// accepted messages, the second shows opens and clicks, or a sentence when nothing was tracked.
QString ChartsHtml(const TReport &report) {
    QStringList cats;
    QList<int> accepted;
    TSeries sAcc{Tr("ReportHtml.STileAccepted", "Accepted"), QStringLiteral("var(--s1)"), {}, {}};
    TSeries sOpen{Tr("ReportHtml.STileOpened", "Opened"), QStringLiteral("var(--s1)"), {}, {}};
    TSeries sClick{Tr("ReportHtml.STileClicked", "Clicked"), QStringLiteral("var(--s2)"), {}, {}};
    bool anyTracked = false;
    const bool campaigns = report.ChartKind == TReportChartKind::rcCampaigns;
    // One entry is added to each list for every point, rates below zero included, so that an index
    // means the same campaign, week or month in all of them.
    for (const TReportPoint &p : report.Chart) {
        cats << (campaigns && p.Caption.isEmpty() ? Tr("Reports.SCampaignDeleted", "(campaign deleted)") : p.Caption);
        accepted << p.Counts.Accepted();
        sAcc.Values << p.Counts.Accepted();
        sAcc.Texts << GroupedInt(p.Counts.Accepted());
        sOpen.Values << p.Counts.OpenRate();
        sOpen.Texts << PercentText(p.Counts.OpenRate());
        sClick.Values << p.Counts.ClickRate();
        sClick.Texts << PercentText(p.Counts.ClickRate());
        if (p.Counts.TrackedAccepted > 0) anyTracked = true;
    }
    QString t1, t2;
    switch (report.ChartKind) {
    case TReportChartKind::rcCampaigns:
        t1 = Tr("ReportHtml.SChartAccCampaign", "Messages accepted, by campaign");
        t2 = Tr("ReportHtml.SChartOpenCampaign", "Opened and clicked, by campaign");
        break;
    case TReportChartKind::rcWeeks:
        t1 = Tr("ReportHtml.SChartAccWeek", "Messages accepted, by week");
        t2 = Tr("ReportHtml.SChartOpenWeek", "Opened and clicked, by week");
        break;
    case TReportChartKind::rcMonths:
        t1 = Tr("ReportHtml.SChartAccMonth", "Messages accepted, by month");
        t2 = Tr("ReportHtml.SChartOpenMonth", "Opened and clicked, by month");
        break;
    }
    QString h = QStringLiteral("<section class=\"chart\"><h2>") + HtmlEsc(t1) + QStringLiteral("</h2>");
    h += campaigns ? HBarChartSvg(cats, {sAcc}, false, t1, QString()) : ColumnChartSvg(cats, accepted, t1);
    h += QStringLiteral("</section><section class=\"chart\"><h2>") + HtmlEsc(t2) + QStringLiteral("</h2>");
    if (!anyTracked) {
        h += QStringLiteral("<p class=\"empty\">") +
             HtmlEsc(Tr("ReportHtml.SNoTrackedChart", "No campaign in this period was tracked, so there are no opens or clicks to show.")) +
             QStringLiteral("</p>");
    } else {
        h += QStringLiteral("<p class=\"lede\">") +
             HtmlEsc(Tr("ReportHtml.SLedeRates", "Out of the people each message was accepted for, in campaigns with opens and clicks tracked.")) +
             QStringLiteral("</p>");
        if (campaigns)
            h += LegendHtml({sOpen, sClick}, false) +
                 HBarChartSvg(cats, {sOpen, sClick}, true, t2, Tr("ReportHtml.SNotTracked", "Not tracked"));
        else
            h += LegendHtml({sOpen, sClick}, true) + LineChartSvg(cats, {sOpen, sClick}, t2);
    }
    return h + QStringLiteral("</section>");
}

// Puts the page together from parts that are already markup, with styles and script inline. The
// title is escaped once here and used for both the title element and the heading. An empty
// language falls back to en, and Dark just sets the data-theme attribute that the style sheet
// tests.
QString BuildReportHtml(const TReport &report, const TReportHtmlOptions &options) {
    const QString title = HtmlEsc(Tr("ReportHtml.STitle", "Sending report"));
    QString h = QStringLiteral("<!doctype html><html lang=\"") + HtmlEsc(options.Lang.isEmpty() ? QStringLiteral("en") : options.Lang) +
                QStringLiteral("\" data-theme=\"") + (options.Dark ? QStringLiteral("dark") : QStringLiteral("light")) +
                QStringLiteral("\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>") +
                title + QStringLiteral("</title><style>") + StyleSheet() + QStringLiteral("</style></head><body><header>");
    if (!options.LogoDataUri.isEmpty()) h += QStringLiteral("<img src=\"") + HtmlEsc(options.LogoDataUri) + QStringLiteral("\" alt=\"\">");
    h += QStringLiteral("<div>");
    if (!options.Organisation.isEmpty()) h += QStringLiteral("<div class=\"org\">") + HtmlEsc(options.Organisation) + QStringLiteral("</div>");
    h += QStringLiteral("<h1>") + title + QStringLiteral("</h1>") + SubtitleHtml(report) + QStringLiteral("</div></header>");
    h += TilesHtml(report);
    // Without campaigns one sentence replaces the charts and three tables. The lists follow either
    // way, since contacts can change without a sending.
    if (!report.Campaigns.isEmpty())
        h += ChartsHtml(report) + CampaignsTableHtml(report) + DomainsTableHtml(report) + ReasonsHtml(report);
    else
        h += QStringLiteral("<section><p class=\"empty\">") +
             HtmlEsc(Tr("ReportHtml.SNoCampaigns", "No campaign sent anything in this period.")) + QStringLiteral("</p></section>");
    h += ListsTableHtml(report);
    const QLocale loc;
    const QString made = loc.toString(options.Made.date(), QLocale::ShortFormat) + QLatin1Char(' ') + loc.toString(options.Made.time(), QLocale::ShortFormat);
    h += QStringLiteral("<footer><p>") +
         HtmlEsc(Tr("ReportHtml.SFooterMeasures",
                    "Accepted is out of everyone a campaign tried to send to; bounces, out of those it reached; opened, clicked, unsubscribes and spam complaints, out of those it was accepted for. No sender can know that a message reached the inbox, and opens are an estimate: some mail programs show no pictures, others fetch them all.")) +
         QStringLiteral("</p><p>") + HtmlEsc(Tr("ReportHtml.SMadeOn", "Made on %1").arg(made)) + QStringLiteral("</p></footer>");
    // Has to stay at the end of the body: it runs at once, appends its tooltip to the body and
    // looks up the charts, which must exist by then.
    h += QStringLiteral("<script>") + QString::fromUtf8(kScript) + QStringLiteral("</script></body></html>");
    return h;
}

} // namespace qvnt
