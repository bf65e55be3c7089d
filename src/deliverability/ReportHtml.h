#pragma once
// The HTML report: one self-contained UTF-8 document (its own stylesheet and
// tooltip script, charts as inline SVG), for the browser view and printing.
#include "deliverability/Reports.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace qvnt {

struct TReportHtmlOptions {
    QString Organisation;
    QString LogoDataUri;
    bool Dark = false;
    QString Lang;
    QDateTime Made;
};

struct TSeries {
    QString Name;
    QString Colour;
    QList<double> Values; // negative: no value
    QStringList Texts;
};

QString BuildReportHtml(const TReport &report, const TReportHtmlOptions &options);

QString HtmlEsc(const QString &text);
QString ChartsHtml(const TReport &report);
QString HBarChartSvg(const QStringList &categories, const QList<TSeries> &series, bool isPercent, const QString &title,
                     const QString &emptyText);
QString ColumnChartSvg(const QStringList &categories, const QList<int> &values, const QString &title);
QString LineChartSvg(const QStringList &categories, const QList<TSeries> &series, const QString &title);
QString LegendHtml(const QList<TSeries> &series, bool lineKeys);
// The axis maximum and the number of intervals (1 to 5) on a 1-2-2.5-5 ladder.
void NiceScale(double largest, bool integerSteps, double &axisMax, int &intervals);
QString HBarShape(double x, double y, double w, double h, const QString &fill);
QString VBarShape(double x, double y, double w, double h, const QString &fill);
// "0.#" with a point whatever the locale.
QString SvgNum(double v);
QString JsonQuote(const QString &text);
QString Ellipsize(const QString &text, int limit);
// A rate as "12.5%", or "-" without a base.
QString PercentText(double rate);
QString GroupedInt(qint64 v);

} // namespace qvnt
