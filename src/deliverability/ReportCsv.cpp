/*
 * Turns report data into CSV lines, writes them to a file and guesses the delimiter of files to be
 * read. Each exporter builds a header with CsvRow, then one line per record with CsvJoin, in the
 * same column order. CsvJoin does no quoting, so cells are prepared first: CsvTextField for text
 * from data, CsvField for captions and times, and the number helpers for counts and rates. Rates
 * use the locale's decimal sign, so sep should come from CsvSeparator, which keeps the two apart.
 * SaveCsvFile takes the finished lines.
 */
#include "deliverability/ReportCsv.h"

#include "platform/QvntError.h"
#include "store/Lang.h"

#include <QFile>
#include <QLocale>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTimeZone>

namespace qvnt {

namespace {

QString TimeSeparator(const QLocale &loc) {
    // Takes the first character of the locale's short time format that is neither a letter nor a
    // space: "HH.mm" gives ".", "h:mm AP" gives ":".
    const QString f = loc.timeFormat(QLocale::ShortFormat);
    for (const QChar c : f)
        if (!c.isLetter() && c != QLatin1Char(' ')) return QString(c);
    return QStringLiteral(":");
}

QString CsvStamp(const QDateTime &t) {
    const QLocale loc;
    return t.toString(QStringLiteral("yyyy-MM-dd hh")) + TimeSeparator(loc) + t.toString(QStringLiteral("mm"));
}

QString Num(int v) { return QString::number(v); }
QString CountOrEmpty(int v) { return v == 0 ? QString() : QString::number(v); }

QString Fixed1(double v) {
    QLocale loc;
    // Grouping is off because 1234.5 written as "1,234.5" would split into two cells when the
    // comma is the separator; these cells are joined unquoted.
    loc.setNumberOptions(QLocale::OmitGroupSeparator);
    return loc.toString(v, 'f', 1);
}
// The arguments are a part and its whole: 3 of 8 gives 37.5. With no whole there is no rate, and
// the cell stays blank instead of showing 0.
QString CsvPercent(int a, int b) { return b > 0 ? Fixed1(a * 100.0 / b) : QString(); }
// A negative rate stands for "none" and leaves the cell blank, while a true 0 is written as 0.0 in
// the locale's form.
QString CsvRate(double rate) { return rate < 0 ? QString() : Fixed1(rate); }
QString CsvDate(const QDate &d) { return d.isValid() ? d.toString(QStringLiteral("yyyy-MM-dd")) : QString(); }

QString RecipientResultText(TRecipientResult r) {
    switch (r) {
    case TRecipientResult::rrSent: return Tr("ReportCsv.SResultSent", "Sent");
    case TRecipientResult::rrNotSent: return Tr("ReportCsv.SResultNotSent", "Not sent");
    case TRecipientResult::rrBounced: return Tr("ReportCsv.SResultBounced", "Bounced");
    case TRecipientResult::rrSuppressed: return Tr("ReportCsv.SResultSuppressed", "Left out: on the suppression list");
    default: break;
    }
    // Values not listed above, not just the one for an invalid address, end up with this text.
    return Tr("ReportCsv.SResultInvalid", "Left out: not a valid address");
}

QString DomainName(const TReport &report, int i) {
    const QString &d = report.Domains[i].Domain;
    if (!d.isEmpty()) return d;
    // An empty domain in the last of more than 10 rows is taken as the collected rest: of 11 rows,
    // an empty one at index 10 reads "Other domains", but at index 3 it reads "(no domain)".
    if (i == report.Domains.size() - 1 && report.Domains.size() > 10) return Tr("Reports.SOtherDomains", "Other domains");
    return Tr("Reports.SNoDomain", "(no domain)");
}

} // namespace

QChar CsvSeparatorFor(const QLocale &locale) {
    return locale.decimalPoint() == QLatin1String(",") ? QLatin1Char(';') : QLatin1Char(',');
}

QChar CsvSeparator() { return CsvSeparatorFor(QLocale()); }

QString CsvField(const QString &text, QChar sep) {
    if (text.contains(sep) || text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'))) {
        QString q = text;
        q.replace(QStringLiteral("\""), QStringLiteral("\"\""));
        return QLatin1Char('"') + q + QLatin1Char('"');
    }
    return text;
}

namespace {

// "-12", "+3.5", "-0,25": a signed number, which a spreadsheet reads as
// the number it is and never as a formula.
bool IsSignedNumber(const QString &text) {
    // Starts at 1 because the caller has already seen the sign. One point or comma may stand
    // between digits, so "-.5", "+5." and "+1.2.3" fail, as do a lone "-" and a phone number such
    // as "+49 170".
    qsizetype i = 1, digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            ++digits;
        } else if ((c == QLatin1Char('.') || c == QLatin1Char(',')) && !point && digits > 0 && i + 1 < text.size()) {
            point = true;
        } else {
            return false;
        }
    }
    return digits > 0;
}

} // namespace

QString CsvTextField(const QString &text, QChar sep) {
    if (!text.isEmpty()) {
        const QChar c = text.front();
        const bool sign = c == QLatin1Char('+') || c == QLatin1Char('-');
        // The apostrophe goes in before quoting and so ends up inside the quotes when the text
        // also holds the separator. A sign alone is not enough to add it, since "-12" has to stay
        // a number.
        if (c == QLatin1Char('=') || c == QLatin1Char('@') || c == QLatin1Char('\t') || c == QLatin1Char('\r') ||
            (sign && !IsSignedNumber(text)))
            return CsvField(QLatin1Char('\'') + text, sep);
    }
    return CsvField(text, sep);
}

QString CsvJoin(const QStringList &fields, QChar sep) { return fields.join(sep); }

QString CsvRow(const QStringList &fields, QChar sep) {
    QStringList out;
    out.reserve(fields.size());
    for (const QString &f : fields) out << CsvField(f, sep);
    return out.join(sep);
}

QString CsvTextRow(const QStringList &fields, QChar sep) {
    QStringList out;
    out.reserve(fields.size());
    for (const QString &f : fields) out << CsvTextField(f, sep);
    return out.join(sep);
}

// Counts the candidate delimiters outside quotes in the first line and takes the most frequent. A
// file that cannot be read gives the same 0 as a line without candidates, so the caller cannot
// tell the two apart.
QChar DetectCsvDelimiter(const QString &fileName) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) return QChar(0);
    const QByteArray head = f.read(4096 * 4);
    if (f.error() != QFileDevice::NoError) return QChar(0);
    QString text;
    if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF")) {
        auto enc = head.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE;
        QStringDecoder dec(enc);
        text = dec(head.mid(2));
    } else {
        text = QString::fromUtf8(head.startsWith("\xEF\xBB\xBF") ? head.mid(3) : head);
    }
    int end = 0;
    while (end < text.size() && text[end] != QLatin1Char('\r') && text[end] != QLatin1Char('\n')) ++end;
    const QString line = text.left(end);
    // The locale's own separator goes first because ties are won by the earlier candidate; the
    // duplicate it makes further on is dropped so that counts has one slot per character.
    QList<QChar> candidates;
    for (QChar c : {CsvSeparator(), QChar(','), QChar(';'), QChar('\t'), QChar('|')})
        if (!candidates.contains(c)) candidates << c;
    QList<int> counts(candidates.size(), 0);
    bool quoted = false;
    for (const QChar c : line) {
        if (c == QLatin1Char('"')) {
            // A doubled quote flips the state twice and so changes nothing. In "a;b",c the
            // semicolon lies inside quotes and the comma wins with one hit.
            quoted = !quoted;
            continue;
        }
        if (quoted) continue;
        const int i = int(candidates.indexOf(c));
        if (i >= 0) ++counts[i];
    }
    int best = -1;
    for (int i = 0; i < candidates.size(); ++i)
        if (counts[i] > 0 && (best < 0 || counts[i] > counts[best])) best = i;
    return best < 0 ? QChar(0) : candidates[best];
}

void SaveCsvFile(const QString &fileName, const QStringList &lines) {
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly))
        throw EQvntError(Tr("ReportCsv.SCannotWrite", "%1 cannot be written: %2").arg(fileName, f.errorString()));
    QByteArray data("\xEF\xBB\xBF");
    for (const QString &l : lines) data += l.toUtf8() + "\r\n";
    // The write result needs no check of its own: QSaveFile remembers a failed write and commit
    // then returns false. Until commit succeeds, an existing file of that name stays as it was.
    f.write(data);
    if (!f.commit()) throw EQvntError(Tr("ReportCsv.SCannotWrite", "%1 cannot be written: %2").arg(fileName, f.errorString()));
}

QString CsvTimeText(const QString &stored, bool fromUtc) {
    const QString t = stored.trimmed();
    if (t.isEmpty()) return QString();
    // Cutting to 19 characters drops fractions of a second. A text holding just a date falls
    // through to the next try and comes out with a time of midnight.
    QDateTime dt = QDateTime::fromString(t.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!dt.isValid()) dt = QDateTime::fromString(t.left(10), QStringLiteral("yyyy-MM-dd"));
    if (!dt.isValid()) return stored;
    if (fromUtc) {
        // The parsed time is labelled local at first. Setting the spec relabels it as UTC without
        // moving the clock, and the conversion then shifts it: 14:07 becomes 16:07 where local
        // time is two hours ahead.
        dt.setTimeSpec(Qt::UTC);
        dt = dt.toLocalTime();
    }
    return CsvStamp(dt);
}

QStringList RecipientReportCsv(const QList<TRecipientReport> &rows, QChar sep) {
    QStringList lines;
    lines << CsvRow({Tr("ReportCsv.SColAddress", "Address"), Tr("ReportCsv.SColResult", "Result"), Tr("ReportCsv.SColSentAt", "Sent at"),
                     Tr("ReportCsv.SColReason", "Reason"), Tr("ReportCsv.SColFirstOpened", "First opened"), Tr("ReportCsv.SColOpens", "Opens"),
                     Tr("ReportCsv.SColFirstClicked", "First clicked"), Tr("ReportCsv.SColClicks", "Clicks"),
                     Tr("ReportCsv.SColLinksClicked", "Links clicked"), Tr("ReportCsv.SColUnsubscribed", "Unsubscribed"),
                     Tr("ReportCsv.SColMarkedSpam", "Marked as spam")},
                    sep);
    // First opens and first clicks are passed as UTC and converted; the sent, unsubscribed and
    // complained times are printed as stored. Address, reason and links come from data and so take
    // the formula guard. The cells must keep the order of the header above.
    for (const TRecipientReport &r : rows)
        lines << CsvJoin({CsvTextField(r.Address, sep), CsvField(RecipientResultText(r.Result), sep), CsvField(CsvTimeText(r.SentAt, false), sep),
                          CsvTextField(r.Reason, sep), CsvField(CsvTimeText(r.FirstOpen, true), sep), CountOrEmpty(r.Opens),
                          CsvField(CsvTimeText(r.FirstClick, true), sep), CountOrEmpty(r.Clicks), CsvTextField(r.Links, sep),
                          CsvField(CsvTimeText(r.Unsubscribed, false), sep), CsvField(CsvTimeText(r.Complained, false), sep)},
                         sep);
    return lines;
}

QStringList CampaignSummaryCsv(const QList<TCampaignSummary> &rows, QChar sep) {
    QStringList lines;
    lines << CsvRow({Tr("ReportCsv.SColCampaign", "Campaign"), Tr("ReportCsv.SColSubject", "Subject"), Tr("ReportCsv.SColLastSent", "Last sent"),
                     Tr("ReportCsv.SColSent", "Sent"), Tr("ReportCsv.SColAcceptedPct", "Accepted %"), Tr("ReportCsv.SColFailures", "Failures"),
                     Tr("ReportCsv.SColBounces", "Bounces"), Tr("ReportCsv.SColLeftSuppressed", "Left out: suppressed"),
                     Tr("ReportCsv.SColLeftInvalid", "Left out: not valid"), Tr("ReportCsv.SColReached", "People reached"),
                     Tr("ReportCsv.SColOpened", "Opened"), Tr("ReportCsv.SColOpenRate", "Open rate %"), Tr("ReportCsv.SColClicked", "Clicked"),
                     Tr("ReportCsv.SColClickRate", "Click rate %"), Tr("ReportCsv.SColUnsubscribes", "Unsubscribes"),
                     Tr("ReportCsv.SColUnsubRate", "Unsubscribe rate %"), Tr("ReportCsv.SColComplaints", "Spam complaints"),
                     Tr("ReportCsv.SColSpamRate", "Spam rate %")},
                    sep);
    for (const TCampaignSummary &c : rows) {
        // Two bases are in play: messages tried for the accepted rate, and people reached less
        // bounces for the others. Sent 95, NotSent 5 and Bounced 3 give 92 of 100, 92.0; Reached
        // 90 with Opened 30 gives 30 of 87, 34.5.
        const int tried = c.Sent + c.NotSent;
        const int accepted = c.Reached - c.Bounced;
        // Opens recorded for a campaign not marked as tracked still bring the columns into view;
        // otherwise they are blank, as a 0 would read as a measured result.
        const bool showTrack = c.Tracked || c.Opened > 0;
        lines << CsvJoin({CsvTextField(c.Name, sep), CsvTextField(c.Subject, sep), CsvField(CsvTimeText(c.LastSent, false), sep), Num(c.Sent),
                          CsvPercent(c.Sent - c.Bounced, tried), Num(c.NotSent), Num(c.Bounced), Num(c.Suppressed), Num(c.Invalid),
                          Num(c.Reached), showTrack ? Num(c.Opened) : QString(), showTrack ? CsvPercent(c.Opened, accepted) : QString(),
                          showTrack ? Num(c.Clicked) : QString(), showTrack ? CsvPercent(c.Clicked, accepted) : QString(),
                          Num(c.Unsubscribed), CsvPercent(c.Unsubscribed, accepted), Num(c.Complained), CsvPercent(c.Complained, accepted)},
                         sep);
    }
    return lines;
}

QStringList ReportCampaignsCsv(const TReport &report, QChar sep) {
    QStringList lines;
    lines << CsvRow({Tr("ReportCsv.SColCampaign", "Campaign"), Tr("ReportCsv.SColSubject", "Subject"), Tr("ReportCsv.SColFirstSent", "First sent"),
                     Tr("ReportCsv.SColLastSent", "Last sent"), Tr("ReportCsv.SColSent", "Sent"), Tr("ReportCsv.SColReached", "People reached"),
                     Tr("ReportCsv.SColFailures", "Failures"), Tr("ReportCsv.SColLeftOut", "Left out"),
                     Tr("ReportCsv.SColAcceptedPct", "Accepted %"), Tr("ReportCsv.SColBounces", "Bounces"),
                     Tr("ReportCsv.SColBounceRate", "Bounce rate %"), Tr("ReportCsv.SColOpened", "Opened"),
                     Tr("ReportCsv.SColOpenRate", "Open rate %"), Tr("ReportCsv.SColClicked", "Clicked"),
                     Tr("ReportCsv.SColClickRate", "Click rate %"), Tr("ReportCsv.SColUnsubscribes", "Unsubscribes"),
                     Tr("ReportCsv.SColUnsubRate", "Unsubscribe rate %"), Tr("ReportCsv.SColComplaints", "Spam complaints"),
                     Tr("ReportCsv.SColSpamRate", "Spam rate %")},
                    sep);
    for (const TReportCampaign &c : report.Campaigns) {
        const TReportCounts &k = c.Counts;
        // The open and click cells depend on TrackedAccepted, the base for those figures; at 0 all
        // four stay blank, the counts included.
        const bool tracked = k.TrackedAccepted > 0;
        const QString name = c.Info.Name.isEmpty() ? Tr("Reports.SCampaignDeleted", "(campaign deleted)") : c.Info.Name;
        lines << CsvJoin({CsvTextField(name, sep), CsvTextField(c.Info.Subject, sep),
                          CsvField(c.FirstTry.isValid() ? CsvStamp(c.FirstTry) : QString(), sep),
                          CsvField(c.LastTry.isValid() ? CsvStamp(c.LastTry) : QString(), sep), Num(k.Sent), Num(k.Reached), Num(k.NotSent),
                          Num(k.LeftOut), CsvRate(k.AcceptedRate()), Num(k.Bounced), CsvRate(k.BounceRate()),
                          tracked ? Num(k.Opened) : QString(), tracked ? CsvRate(k.OpenRate()) : QString(),
                          tracked ? Num(k.Clicked) : QString(), tracked ? CsvRate(k.ClickRate()) : QString(), Num(k.Unsubscribed),
                          CsvRate(k.UnsubscribeRate()), Num(k.Complained), CsvRate(k.ComplaintRate())},
                         sep);
    }
    return lines;
}

QStringList ReportDomainsCsv(const TReport &report, QChar sep) {
    QStringList lines;
    lines << CsvRow({Tr("ReportCsv.SColDomain", "Receiving domain"), Tr("ReportCsv.SColSent", "Sent"), Tr("ReportCsv.SColReached", "People reached"),
                     Tr("ReportCsv.SColFailures", "Failures"), Tr("ReportCsv.SColAcceptedPct", "Accepted %"), Tr("ReportCsv.SColBounces", "Bounces"),
                     Tr("ReportCsv.SColBounceRate", "Bounce rate %"), Tr("ReportCsv.SColOpened", "Opened"),
                     Tr("ReportCsv.SColOpenRate", "Open rate %"), Tr("ReportCsv.SColComplaints", "Spam complaints"),
                     Tr("ReportCsv.SColSpamRate", "Spam rate %")},
                    sep);
    for (int i = 0; i < report.Domains.size(); ++i) {
        const TReportCounts &k = report.Domains[i].Counts;
        // Unlike in the campaign rows, Opened is written even when nothing was tracked; the rate
        // beside it is blank if OpenRate is negative.
        lines << CsvJoin({CsvTextField(DomainName(report, i), sep), Num(k.Sent), Num(k.Reached), Num(k.NotSent), CsvRate(k.AcceptedRate()),
                          Num(k.Bounced), CsvRate(k.BounceRate()), Num(k.Opened), CsvRate(k.OpenRate()), Num(k.Complained),
                          CsvRate(k.ComplaintRate())},
                         sep);
    }
    return lines;
}

QStringList ReportReasonsCsv(const TReport &report, QChar sep) {
    QStringList lines;
    lines << CsvRow({Tr("ReportCsv.SColReason", "Reason"), Tr("ReportCsv.SColBounces", "Bounces"), Tr("ReportCsv.SColFailures", "Failures"),
                     Tr("ReportCsv.SColCommonAnswer", "Most common answer")},
                    sep);
    for (const TReportReason &r : report.Reasons)
        lines << CsvJoin({CsvField(FailureKindCaption(r.Kind), sep), Num(r.Bounced), Num(r.NotSent), CsvTextField(r.Example, sep)}, sep);
    return lines;
}

QStringList ReportListsCsv(const TReport &report, QChar sep) {
    QStringList lines;
    lines << CsvRow({Tr("ReportCsv.SColList", "List"), Tr("ReportCsv.SColContacts", "Contacts"), Tr("ReportCsv.SColAtStart", "At the start"),
                     Tr("ReportCsv.SColCountedOn", "Counted on"), Tr("ReportCsv.SColChange", "Change"),
                     Tr("ReportCsv.SColUnsubscribes", "Unsubscribes"), Tr("ReportCsv.SColBounces", "Bounces"),
                     Tr("ReportCsv.SColComplaints", "Spam complaints")},
                    sep);
    // A negative AtStart means there is no starting count, so that cell and the change are blank.
    // With 88 contacts now and 100 at the start the change is -12, which goes in unguarded because
    // Num can only yield a number.
    for (const TReportList &l : report.Lists)
        lines << CsvJoin({CsvTextField(l.Name, sep), Num(l.Contacts), l.AtStart < 0 ? QString() : Num(l.AtStart), CsvDate(l.StartDay),
                          l.AtStart < 0 ? QString() : Num(l.Contacts - l.AtStart), Num(l.Unsubscribed), Num(l.Bounced), Num(l.Complained)},
                         sep);
    return lines;
}

} // namespace qvnt
