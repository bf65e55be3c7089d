// Newsletters rendered in headless Chromium as their authors wrote them and
// as they are sent, at a desktop and a phone width: with the style elements
// kept, what is sent must look the same to the pixel; with them taken away
// (mail programs that drop the sheet), it must keep everything the sheet set
// that can be inlined, which is what the original shows without the rules
// that stay in the sheet.
#include "content/Css.h"
#include "content/HtmlForMail.h"
#include "content/HtmlTree.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <unistd.h>

#include "HtmlTestUtil.h"

using namespace qvnt;

namespace {

struct TStyleRange {
    int From, To; // 0-based, the content of a style element
    bool Read;    // applies to the screen, so the inliner reads it
};

std::vector<TStyleRange> StyleContents(const QString &html)
{
    THtmlTree tree(html);
    tree.Parse();
    std::vector<TStyleRange> out;
    for (const auto &n : tree.Nodes) {
        if (!(n->Flags & HtmlTag::Style) || n->ContentEnd <= n->ContentStart) continue;
        const QString media = AsciiLowered(TrimCtl(n->AttrValue(QStringLiteral("media"))));
        out.push_back({n->ContentStart - 1, n->ContentEnd - 1, media.isEmpty() || media == u"all" || media == u"screen"});
    }
    return out;
}

// Replaces each style element's content by what `content` makes of it.
template <typename F> QString EditStyles(const QString &html, F content)
{
    QString out = html;
    const auto ranges = StyleContents(html);
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it)
        out.replace(it->From, it->To - it->From, content(html.mid(it->From, it->To - it->From), it->Read));
    return out;
}

// The original with only the rules the inliner can take apart left in its
// sheets: the browser's own cascade of those is what the sent form must
// carry in its style attributes.
QString InlinableOnly(const QString &html)
{
    return EditStyles(html, [](const QString &css, bool read) {
        if (!read) return QString();
        std::vector<TRule> rules;
        int order = 0;
        TMailPrepStats st;
        QStringList kept;
        for (const TBlockItem &it : ParseStyleSheet(css, rules, order, st)) {
            if (!it.Raw.isEmpty() || it.RuleIdx.empty()) continue;
            QStringList sels;
            for (int r : it.RuleIdx) sels << rules[size_t(r)].SelText;
            kept << sels.join(QStringLiteral(", ")) + QStringLiteral(" { ") + it.Body + QStringLiteral(" }");
        }
        return kept.join(u'\n');
    });
}

QString WithoutStyles(const QString &html)
{
    return EditStyles(html, [](const QString &, bool) { return QString(); });
}

class TChromium {
public:
    explicit TChromium(const QString &exe) : FExe(exe) {}
    bool Ok() const { return FDir.isValid(); }
    QString Write(const QString &name, const QString &html)
    {
        const QString path = FDir.filePath(name);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write(html.toUtf8());
        return path;
    }
    // Every page at `width`, side by side in frames of that width (media
    // queries inside a frame see its width), in one screenshot.
    QImage Render(const QStringList &pages, int width, int height, const QString &name)
    {
        QString grid = QStringLiteral("<!DOCTYPE html><html><body style=\"margin:0;width:%1px\">").arg(width * pages.size());
        for (const QString &p : pages)
            grid += QStringLiteral("<iframe src=\"%1\" scrolling=\"no\" style=\"border:0;margin:0;padding:0;"
                                   "width:%2px;height:%3px;float:left\"></iframe>")
                        .arg(QUrl::fromLocalFile(p).toString())
                        .arg(width)
                        .arg(height);
        const QString page = Write(name + QStringLiteral(".html"), grid + QStringLiteral("</body></html>"));
        const QString png = FDir.filePath(name + QStringLiteral(".png"));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), FDir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), FDir.filePath(QStringLiteral("cfg")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), FDir.filePath(QStringLiteral("cache")));
        p.setProcessEnvironment(env);
        QStringList args = {QStringLiteral("--headless"), QStringLiteral("--disable-gpu"), QStringLiteral("--no-first-run"),
                            QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
                            QStringLiteral("--disable-sync"), QStringLiteral("--hide-scrollbars"),
                            QStringLiteral("--force-device-scale-factor=1"),
                            QStringLiteral("--user-data-dir=") + FDir.filePath(QStringLiteral("profile")),
                            QStringLiteral("--window-size=%1,%2").arg(width * pages.size()).arg(height),
                            QStringLiteral("--screenshot=") + png};
        if (geteuid() == 0) args << QStringLiteral("--no-sandbox");
        args << QUrl::fromLocalFile(page).toString();
        p.start(FExe, args);
        if (!p.waitForFinished(120000)) return {};
        return QImage(png).convertToFormat(QImage::Format_RGB32);
    }

private:
    QString FExe;
    QTemporaryDir FDir;
};

// The share of differing pixels in the frame at `index`.
double Differs(const QImage &a, const QImage &b, int index, int width)
{
    qint64 diff = 0, all = 0;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
        for (int x = index * width; x < (index + 1) * width && x < a.width() && x < b.width(); ++x) {
            ++all;
            if (a.pixel(x, y) != b.pixel(x, y)) ++diff;
        }
    return all ? double(diff) / double(all) : 1.0;
}

} // namespace

TEST(InlinerRender, SentNewslettersLookAsWritten)
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty()) GTEST_SKIP() << "chromium is not installed";
    const QDir dir(HtmlTestSourceDir() + QStringLiteral("/tests/data/newsletters"));
    QStringList names;
    TChromium c(chromium);
    ASSERT_TRUE(c.Ok());
    QStringList original, sent, reference, bare;
    for (const QString &f : dir.entryList({QStringLiteral("*.html")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(f));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(file.readAll());
        TMailPrepStats st;
        const QString out = PrepareHtmlForMail(html, st);
        // What the cleaning takes out on purpose is meant to look different.
        if (RemovalCount(st) > 0) continue;
        names << f;
        original << c.Write(QStringLiteral("a-") + f, html);
        sent << c.Write(QStringLiteral("b-") + f, out);
        reference << c.Write(QStringLiteral("c-") + f, InlinableOnly(html));
        bare << c.Write(QStringLiteral("d-") + f, WithoutStyles(out));
    }
    ASSERT_GE(names.size(), 6);
    for (const int width : {700, 375}) {
        const int height = width == 700 ? 1400 : 2200;
        const QString w = QString::number(width);
        const QImage a = c.Render(original, width, height, QStringLiteral("original-") + w);
        const QImage b = c.Render(sent, width, height, QStringLiteral("sent-") + w);
        const QImage r = c.Render(reference, width, height, QStringLiteral("reference-") + w);
        const QImage d = c.Render(bare, width, height, QStringLiteral("bare-") + w);
        ASSERT_FALSE(a.isNull() || b.isNull() || r.isNull() || d.isNull());
        for (int i = 0; i < names.size(); ++i) {
            EXPECT_EQ(Differs(a, b, i, width), 0.0) << names[i].toStdString() << " at " << width << " px";
            EXPECT_EQ(Differs(r, d, i, width), 0.0)
                << names[i].toStdString() << " without its style elements at " << width << " px";
        }
    }
}
