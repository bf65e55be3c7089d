// Per-recipient message text: a 60 KB newsletter with 20 merge tags and 40
// links merged for 100,000 recipients on one core. "merge" is the subject,
// HTML and a plain-text template; "full" also makes the plain text from the
// merged HTML and rewrites the links for tracking, as a tracked message
// without a companion text needs.
#include "content/MergeTags.h"
#include "content/Preheader.h"
#include "content/Tracking.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QStringList>

using namespace qvnt;

namespace {

// QVNT_BENCH_RECIPIENTS makes a shorter run for profiling.
const int kRecipients = qEnvironmentVariableIntValue("QVNT_BENCH_RECIPIENTS") > 0
                            ? qEnvironmentVariableIntValue("QVNT_BENCH_RECIPIENTS")
                            : 100000;

// Values() returns its texts in this same order, and the merge pairs them by position.
const QStringList kNames{"Email", "FirstName", "LastName", "City", "Country", "Company", "Plan", "Code", "Phone", "Zip"};

QString Newsletter() {
    const QString para = QStringLiteral(
        "<p style=\"margin:0 0 12px 0;font-family:Arial,sans-serif;font-size:15px;line-height:22px;color:#333\">"
        "Our spring collection has arrived, with light jackets, linen shirts and shoes made for long walks. "
        "Every piece is made in small workshops we visit twice a year, and every order ships within two days.</p>\n");
    QString html = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Spring</title>"
                                  "<style>td{padding:0}</style></head><body style=\"margin:0\">\n");
    // Puts one tag into the hidden line, which is why the tag count below starts at 1.
    html = InsertPreheader(html, QStringLiteral("Spring is here, {{FirstName}}: 20% off until Friday"));
    int tags = 1, links = 0, block = 0;
    // Size alone does not end the loop: it also goes on until the tags and links are in. A block
    // of text alone is a little under 400 characters, so stopping 400 early lets the last one end
    // close to 60 KB.
    while (html.size() < 60 * 1024 - 400 || tags < 20 || links < 40) {
        html += QStringLiteral("<table role=\"presentation\" width=\"100%\"><tr><td>\n");
        html += para;
        if (tags < 20) {
            // Goes round the nine names after Email: a count of 1 gives LastName, 8 gives Zip and
            // 9 gives FirstName.
            html += QStringLiteral("<p>Dear {{%1}}, this one is for you.</p>\n").arg(kNames[1 + tags % 9]);
            ++tags;
        }
        if (links < 40) {
            html += QStringLiteral("<a href=\"https://shop.example.com/p/%1?utm_source=news&amp;utm_medium=email"
                                   "&amp;c={{Code}}\" style=\"color:#06c\">Product %1</a>\n")
                        .arg(++links);
            // An even number is followed at once by an image link, so the first block holds link
            // 1, the second 2 and 3, the third 4 and 5.
            if (links % 2 == 0) {
                html += QStringLiteral("<a href=\"https://shop.example.com/cat/%1\">"
                                       "<img src=\"https://cdn.example.com/%1.jpg\" alt=\"\"></a>\n")
                            .arg(++links);
            }
        }
        html += QStringLiteral("</td></tr></table>\n");
        ++block;
    }
    return html + QStringLiteral("</body></html>\n");
}

// Name, address and code change with each recipient, the code padded to a fixed length (7 gives
// C000007). The apostrophe and the & make the HTML merge deal with characters that are special
// there.
QStringList Values(int i) {
    return {QStringLiteral("person%1@example.com").arg(i), QStringLiteral("Name%1").arg(i), QStringLiteral("O'Brien"),
            QStringLiteral("Paris"), QStringLiteral("France"), QStringLiteral("Shop & Co"), QStringLiteral("gold"),
            QStringLiteral("C%1").arg(i, 6, 10, QLatin1Char('0')), QStringLiteral("+33 1 23 45 67 89"),
            QStringLiteral("75001")};
}

// Runs `perMessage` for every recipient's values and reports the rate.
template <typename F>
void RunRecipients(benchmark::State &state, const QString &html, F perMessage) {
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        // Making the values is inside the clock, so the rate includes a small cost that is not
        // merging. 100,000 recipients in 2 seconds are reported as 50,000 per second.
        for (int i = 0; i < kRecipients; ++i) perMessage(i, Values(i));
        state.counters["msgs_per_s"] = double(kRecipients) * 1e9 / double(t.nsecsElapsed());
        state.counters["html_kb"] = double(html.size()) / 1024.0;
    }
}

const QString kSubject = QStringLiteral("{{FirstName}}, the spring collection is here");

void BM_Merge(benchmark::State &state) {
    const QString html = Newsletter();
    // Made once from the unmerged newsletter, so its tags survive and the text can be merged per
    // recipient like a template. The hidden line is taken out first, or it would show up in the
    // text.
    const QString text = HtmlToText(StripPreheader(html), true);
    RunRecipients(state, html, [&](int, const QStringList &v) {
        benchmark::DoNotOptimize(MergeTagsText(kSubject, kNames, v));
        benchmark::DoNotOptimize(MergeTagsHtml(html, kNames, v));
        benchmark::DoNotOptimize(MergeTagsText(text, kNames, v));
    });
}

void BM_MergeTextAndTracking(benchmark::State &state) {
    const QString html = Newsletter();
    // Planned once on the template, with the tags still in the links, and then used for each
    // merged copy, so the planning is not part of the rate.
    const TTrackPlan plan = PlanTrackedLinks(html);
    // Guards the comparison: with fewer links there would be less to rewrite and the rate would
    // look better. After the error the timed loop does not run.
    if (plan.URLs.size() < 40) state.SkipWithError("the newsletter has too few links");
    const QString base = QStringLiteral("https://t.example.com/t/");
    const QString install = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString key = QString(64, QLatin1Char('k'));
    RunRecipients(state, html, [&](int i, const QStringList &v) {
        benchmark::DoNotOptimize(MergeTagsText(kSubject, kNames, v));
        const QString merged = MergeTagsHtml(html, kNames, v);
        // Comes from HTML that is already merged, so it needs no merge of its own; the conversion
        // runs for each recipient, unlike in BM_Merge.
        benchmark::DoNotOptimize(HtmlToText(StripPreheader(merged), true));
        // Different for each recipient but always 22 characters long, so the token does not change
        // the size of the output.
        const QString token = QStringLiteral("tok%1").arg(i, 19, 10, QLatin1Char('0'));
        benchmark::DoNotOptimize(RewriteTrackedLinks(merged, plan, base, install, token, key));
    });
}

} // namespace

// A single pass is enough, since it already goes through all the recipients.
BENCHMARK(BM_Merge)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_MergeTextAndTracking)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
