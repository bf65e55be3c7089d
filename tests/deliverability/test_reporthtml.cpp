// The HTML report: escaping, tiles, scales and shapes, charts that parse as
// XML, and the whole document rendered by a real browser.
#include "deliverability/ReportHtml.h"

#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamReader>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace qvnt;

namespace {

// Campaign c was sent c days before the fixed date, to 5 + c people, plus one failure. The kind
// argument only chooses the period; BuildReport decides the chart from the data, so a caller that
// needs a certain chart must also pass enough campaigns and check the result.
TReport SampleReport(int campaigns, TReportChartKind kind) {
    QList<TReportSend> sends;
    QList<TReportCampaignInfo> infos;
    const QDateTime now(QDate(2026, 12, 16), QTime(12, 0));
    for (int c = 1; c <= campaigns; ++c) {
        // The name holds all the characters HTML must escape and is long enough to be shortened,
        // so a cut through an escaped character would show up. Campaigns with even numbers are
        // tracked.
        infos << TReportCampaignInfo{c, QStringLiteral("Sale <b>&\"'%1</b> with a name long enough to be cut").arg(c), QStringLiteral("Subject %1").arg(c), c % 2 == 0};
        for (int p = 0; p < 5 + c; ++p)
            sends << TReportSend{c, QStringLiteral("p%1@d%2.test").arg(p).arg(p % 3), QStringLiteral("Sent"), QString(), now.addDays(-c), false};
        sends << TReportSend{c, QStringLiteral("bad@d1.test"), QStringLiteral("Failed"), QStringLiteral("550 5.1.1 <x> user unknown"), now.addDays(-c), false};
    }
    // Both rows belong to campaign 2: the first person clicked, the second only opened.
    QList<TReportEngagement> eng = {{2, QStringLiteral("p0@d0.test"), true}, {2, QStringLiteral("p1@d1.test"), false}};
    TReport r = BuildReport(kind == TReportChartKind::rcCampaigns ? TReportPeriod::rpDays30 : TReportPeriod::rpDays90, now, sends, eng, infos);
    TReportList l;
    l.Name = QStringLiteral("Customers & <friends>");
    l.Contacts = 120;
    l.AtStart = 100;
    l.StartDay = QDate(2026, 12, 1);
    r.Lists << l;
    return r;
}

// Every <svg>...</svg> of the document must be well-formed XML.
void ExpectSvgsParse(const QString &html) {
    // The lazy match ends at the nearest closing tag, so each chart is parsed by itself, and
    // [\s\S] lets it run across line breaks.
    static const QRegularExpression re(QStringLiteral("<svg[\\s\\S]*?</svg>"));
    int count = 0;
    for (auto it = re.globalMatch(html); it.hasNext();) {
        const QString svg = it.next().captured(0);
        // The loop also ends on a parse error, since atEnd() is then true; hasError() below tells
        // the two apart.
        QXmlStreamReader xml(svg);
        while (!xml.atEnd()) xml.readNext();
        EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString() << "\n" << svg.left(300).toStdString();
        ++count;
    }
    // Without this, a document with no chart at all would pass.
    EXPECT_GT(count, 0);
}

} // namespace

TEST(ReportHtml, Helpers) {
    EXPECT_EQ(HtmlEsc(QStringLiteral("<a href=\"x\">Tom & Jerry's</a>")), QStringLiteral("&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;"));
    // The limit includes the ellipsis: 199 letters and one U+2026.
    EXPECT_EQ(Ellipsize(QString(250, QLatin1Char('a')), 200).size(), 200);
    EXPECT_TRUE(Ellipsize(QString(250, QLatin1Char('a')), 200).endsWith(QChar(0x2026)));
    EXPECT_EQ(JsonQuote(QStringLiteral("a\"b\\c\nd")), QStringLiteral("\"a\\\"b\\\\c\\u000Ad\""));
    // The German default separates the two groups of helpers: SvgNum has to keep the decimal point
    // that SVG requires, while PercentText and GroupedInt, meant for readers, follow the locale.
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    EXPECT_EQ(SvgNum(12.34), QStringLiteral("12.3")) << "coordinates ignore the locale";
    EXPECT_EQ(SvgNum(7.0), QStringLiteral("7"));
    EXPECT_EQ(PercentText(12.5), QStringLiteral("12,5%"));
    // A negative rate means there is none, and is shown as a dash.
    EXPECT_EQ(PercentText(-1), QStringLiteral("-"));
    EXPECT_EQ(GroupedInt(1234567), QStringLiteral("1.234.567"));
    QLocale::setDefault(QLocale::c());
}

// The axis ends at or above the largest value, with at most five intervals in these cases. A
// largest value of 12 gives five steps of 2.5 up to 12.5 as a rate, but three steps of 5 up to 15
// as a count. Zero still gets an axis of 4, so nothing is divided by zero.
TEST(ReportHtml, NiceScale) {
    struct Case {
        double largest;
        bool integer;
        double max;
        int intervals;
    } cases[] = {{0, true, 4, 4}, {7, true, 8, 4}, {37.5, false, 40, 4}, {3, true, 3, 3}, {12, false, 12.5, 5}, {0.3, false, 0.3, 3}, {1, true, 1, 1},
                  // Counts never step by 2.5.
                  {11, true, 15, 3}, {12, true, 15, 3}, {23, true, 25, 5}};
    for (const Case &c : cases) {
        double m;
        int k;
        NiceScale(c.largest, c.integer, m, k);
        // Steps such as 0.1 have no exact binary form, hence the tolerance.
        EXPECT_NEAR(m, c.max, 1e-9) << c.largest;
        EXPECT_EQ(k, c.intervals) << c.largest;
    }
}

TEST(ReportHtml, BarShapes) {
    // A bar of 0.4 draws nothing. One of 3 is shorter than the corner radius of 4, so it becomes a
    // plain rectangle.
    EXPECT_TRUE(HBarShape(270, 10, 0.4, 16, QStringLiteral("red")).isEmpty());
    EXPECT_TRUE(HBarShape(270, 10, 3, 16, QStringLiteral("red")).startsWith(QStringLiteral("<rect")));
    // The straight edge is 100 - 4 = 96 long and the arc adds the last 4. Between the two corners
    // 16 - 2 * 4 = 8 remain. Only the far end is rounded; the end on the axis stays square.
    EXPECT_EQ(HBarShape(270, 10, 100, 16, QStringLiteral("red")), QStringLiteral("<path d=\"M270 10h96a4 4 0 0 1 4 4v8a4 4 0 0 1 -4 4h-96z\" fill=\"red\"/>"));
    EXPECT_TRUE(VBarShape(70, 208, 24, 0.2, QStringLiteral("red")).isEmpty());
    // Columns grow upwards from the baseline, so the top is at 208 - 2 = 206.
    EXPECT_EQ(VBarShape(70, 208, 24, 2, QStringLiteral("red")), QStringLiteral("<rect x=\"70\" y=\"206\" width=\"24\" height=\"2\" fill=\"red\"/>"));
    // The same geometry turned upright: 50 - 4 = 46 up the side and 24 - 2 * 4 = 16 across the
    // top.
    EXPECT_EQ(VBarShape(70, 208, 24, 50, QStringLiteral("red")),
              QStringLiteral("<path d=\"M70 208v-46a4 4 0 0 1 4 -4h16a4 4 0 0 1 4 4v46z\" fill=\"red\"/>"));
}

TEST(ReportHtml, ManyColumnsDrawValidShapes) {
    // Three months of days: every column narrower than two corners.
    QStringList days;
    QList<int> values;
    for (int i = 0; i < 92; ++i) {
        days << QStringLiteral("d%1").arg(i);
        // Values start at 10 because a zero column would draw no shape and spoil the count of 92
        // below.
        values << 10 + i;
    }
    const QString svg = ColumnChartSvg(days, values, QStringLiteral("T"));
    ExpectSvgsParse(svg);
    // Captures the corner radius and the straight run between the two corners. The run's pattern
    // accepts a minus sign so that a radius that is too large is caught by the check instead of
    // failing to match.
    static const QRegularExpression path(QStringLiteral("d=\"M[\\d.]+ [\\d.]+v-[\\d.]+a([\\d.]+) [\\d.]+ 0 0 1 [\\d.]+ -[\\d.]+h([-\\d.]+)a"));
    int columns = 0;
    for (auto it = path.globalMatch(svg); it.hasNext();) {
        const auto m = it.next();
        EXPECT_GE(m.captured(2).toDouble(), 0) << m.captured(0).toStdString();
        // A column is about 882 / 92 * 0.6 = 5.75 wide, so two corners of radius 4 would need 8
        // and the radius has to shrink. The 0.1 allows for rounding.
        EXPECT_LE(2 * m.captured(1).toDouble(), 882.0 / 92 * 0.6 + 0.1) /* one decimal */ << m.captured(0).toStdString();
        ++columns;
    }
    EXPECT_EQ(columns, 92);
}

TEST(ReportHtml, CampaignChartsAndTables) {
    // Three campaigns are few enough for one bar each, which the aria-label checked below relies
    // on.
    const TReport r = SampleReport(3, TReportChartKind::rcCampaigns);
    TReportHtmlOptions o;
    o.Organisation = QStringLiteral("Acme <Ltd>");
    o.Made = QDateTime(QDate(2026, 12, 16), QTime(12, 30));
    const QString html = BuildReportHtml(r, o);
    EXPECT_TRUE(html.startsWith(QStringLiteral("<!doctype html><html lang=\"en\" data-theme=\"light\">")));
    // This is the raw run of characters from the sample names; the document's own markup must not
    // contain it either.
    EXPECT_FALSE(html.contains(QStringLiteral("<b>&"))) << "names are escaped";
    EXPECT_TRUE(html.contains(QStringLiteral("Acme &lt;Ltd&gt;")));
    EXPECT_TRUE(html.contains(QStringLiteral("Customers &amp; &lt;friends&gt;")));
    EXPECT_TRUE(html.contains(QStringLiteral("Not tracked")));
    EXPECT_TRUE(html.contains(QStringLiteral("aria-label=\"Chart: Messages accepted, by campaign. The same numbers are in the tables below.\"")));
    // This also rules out an xmlns attribute on the charts, which inline SVG in HTML does not
    // need.
    EXPECT_FALSE(html.contains(QStringLiteral("http://"))) << "nothing is loaded from outside";
    // The script must not build markup from captions, because that would turn escaped names back
    // into tags.
    EXPECT_FALSE(html.contains(QStringLiteral("innerHTML")));
    ExpectSvgsParse(html);
}

TEST(ReportHtml, EmptyReport) {
    const TReport r = BuildReport(TReportPeriod::rpAllTime, QDateTime(QDate(2026, 12, 16), QTime(9, 0)), {}, {}, {});
    TReportHtmlOptions o;
    o.Dark = true;
    o.Lang = QStringLiteral("de");
    const QString html = BuildReportHtml(r, o);
    EXPECT_TRUE(html.contains(QStringLiteral("lang=\"de\" data-theme=\"dark\"")));
    EXPECT_TRUE(html.contains(QStringLiteral("No campaign sent anything in this period.")));
    EXPECT_TRUE(html.contains(QStringLiteral("There are no lists.")));
    // With no data the charts are left out altogether and sentences take their place, so
    // ExpectSvgsParse would fail on this document.
    EXPECT_FALSE(html.contains(QStringLiteral("<svg")));
    EXPECT_FALSE(html.contains(QStringLiteral("class=\"d")));
}

TEST(ReportHtml, LineChartGapsAndLabels) {
    // A value of -1 is a gap. The single point between two gaps has no neighbour to be joined to,
    // yet it must still leave a mark, which the path at 480 16 shows.
    TSeries a{QStringLiteral("Opened"), QStringLiteral("var(--s1)"), {-1, 40, -1}, {QStringLiteral("-"), QStringLiteral("40.0%"), QStringLiteral("-")}};
    TSeries b{QStringLiteral("Clicked"), QStringLiteral("var(--s2)"), {-1, 38, -1}, {QStringLiteral("-"), QStringLiteral("38.0%"), QStringLiteral("-")}};
    const QString svg = LineChartSvg({QStringLiteral("w1"), QStringLiteral("w\"2"), QStringLiteral("w3")}, {a, b}, QStringLiteral("T"));
    EXPECT_TRUE(svg.contains(QStringLiteral("<path d=\"M480 16\"")));
    EXPECT_EQ(svg.count(QStringLiteral("class=\"val\"")), 1) << "the second end label would overlap the first";
    // The caption w"2 first becomes "w\"2" as JSON, and then every quote becomes &quot;. The order
    // matters: the browser undoes the HTML layer when it reads the attribute, and the script
    // parses the JSON that is left.
    EXPECT_TRUE(svg.contains(QStringLiteral("&quot;w\\&quot;2&quot;"))) << "captions are JSON- and then HTML-escaped";
    ExpectSvgsParse(svg);
}

TEST(ReportHtml, RendersInABrowserWithoutScriptErrors) {
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty()) GTEST_SKIP() << "chromium is not installed";
    QTemporaryDir dir;
    const TReport r = SampleReport(20, TReportChartKind::rcWeeks);
    // Confirms that twenty campaigns really led to the weekly chart, since SampleReport cannot
    // force it.
    ASSERT_EQ(r.ChartKind, TReportChartKind::rcWeeks);
    const QString file = dir.filePath(QStringLiteral("report.html"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(BuildReportHtml(r, TReportHtmlOptions()).toUtf8());
    // The browser is another process, so the text must have left the buffer before it starts.
    f.close();
    ExpectSvgsParse(BuildReportHtml(r, TReportHtmlOptions()));

    // The results come back through references because ASSERT_TRUE needs a function returning
    // void. It leaves only this lambda, so the checks after a failed run still execute, on
    // whatever the byte arrays held before.
    auto run = [&](const QStringList &extra, QByteArray &out, QByteArray &err) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Home, configuration and cache all point into the temporary folder, so the user's own
        // browser profile is neither read nor changed.
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("cfg")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
        p.setProcessEnvironment(env);
        QStringList args = {QStringLiteral("--headless"), QStringLiteral("--disable-gpu"), QStringLiteral("--no-first-run"),
                            QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
                            QStringLiteral("--disable-sync"), QStringLiteral("--enable-logging=stderr"), QStringLiteral("--v=0"),
                            QStringLiteral("--user-data-dir=") + dir.filePath(QStringLiteral("profile")),
                            QStringLiteral("--window-size=1100,1800")};
        // Chromium refuses to start as root with its sandbox on, which is common in containers.
        if (geteuid() == 0) args << QStringLiteral("--no-sandbox");
        args << extra << QUrl::fromLocalFile(file).toString();
        p.start(chromium, args);
        ASSERT_TRUE(p.waitForFinished(60000));
        out = p.readAllStandardOutput();
        err = p.readAllStandardError();
    };
    QByteArray out, err;
    // The DOM is printed after the scripts have run, so an element that only the script creates
    // proves that it did.
    run({QStringLiteral("--dump-dom")}, out, err);
    EXPECT_TRUE(out.contains("<div class=\"tip\"")) << "the script ran and made its tooltip";
    // Script errors reach this output because of --enable-logging=stderr above.
    EXPECT_FALSE(err.contains("Uncaught")) << err.toStdString();
    const QString png = dir.filePath(QStringLiteral("report.png"));
    run({QStringLiteral("--screenshot=") + png}, out, err);
    // A missing file has size 0, and the lower bound also catches a picture that is nearly empty.
    EXPECT_GT(QFile(png).size(), 10000);
}
