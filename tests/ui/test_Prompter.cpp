// The real save dialog (Qt's own, not the desktop's) on the offscreen
// platform: a name is typed as a user types it, and the dialog's own
// question about replacing a file is answered. A name typed without its
// extension must be asked about under the name the file gets.
#include "ui/Prompter.h"
#include "support/GuiTestMain.h"
#include "support/TestData.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

// Runs `step` on the modal window of type W once it is up, unless `live`
// went false first (the case it was meant for is over).
template <class W>
void WhenModal(std::function<void(W *)> step, std::shared_ptr<bool> live, int tries = 500) {
    QTimer::singleShot(10, [step, live, tries] {
        if (!*live) return;
        if (auto *w = qobject_cast<W *>(QApplication::activeModalWidget())) return step(w);
        if (tries > 0) WhenModal<W>(step, live, tries - 1);
    });
}

struct TCase {
    const char *Filter;
    int Type;            // the file type chosen in the dialog
    const char *Typed;   // into the name box, then Enter
    const char *Existing; // a file already there, or ""
    bool Replace;        // the answer when asked
    const char *Result;  // the name returned, "" when none
    bool Asked;
};

} // namespace

TEST(SaveDialog, ATypedNameGetsItsExtensionBeforeTheDialogLooksForTheFile) {
    const TCase cases[] = {
        {"Quorvant backups (*.zip)", 0, "mine", "mine.zip", false, "", true},
        {"Quorvant backups (*.zip)", 0, "mine", "mine.zip", true, "mine.zip", true},
        {"Quorvant backups (*.zip)", 0, "fresh", "", false, "fresh.zip", false},
        {"Quorvant backups (*.zip)", 0, "backup.v2", "backup.v2.zip", true, "backup.v2.zip", true},
        {"Quorvant backups (*.zip)", 0, "MINE.ZIP", "", false, "MINE.ZIP", false},
        {"HTML (*.htm *.html);;All (*)", 0, "page.html", "", false, "page.html", false},
        {"HTML (*.htm *.html);;All (*)", 0, "page", "page.htm", false, "", true},
        {"PDF files (*.pdf);;All files (*)", 1, "report", "report.pdf", true, "report.pdf", true},
        {"PDF files (*.pdf);;All files (*)", 1, "report 2026.12", "", false, "report 2026.12.pdf", false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(std::string(c.Filter) + " / " + c.Typed);
        test::TTestData data;
        const QString folder = data.Path("out");
        if (*c.Existing) data.WriteFile(QStringLiteral("out/") + QString::fromUtf8(c.Existing), "kept");
        else data.WriteFile("out/other.txt", "x");
        bool asked = false;
        QString question;
        const auto live = std::make_shared<bool>(true);
        WhenModal<QFileDialog>([&, live](QFileDialog *d) {
            if (c.Type > 0) d->selectNameFilter(QString::fromUtf8(c.Filter).split(";;").value(c.Type));
            auto *name = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setFocus();
            // Set, not typed: typed, the box's completion list would take
            // the Enter below for itself.
            name->setText(QString::fromUtf8(c.Typed));
            WhenModal<QMessageBox>([&](QMessageBox *box) {
                asked = true;
                question = box->text();
                box->button(c.Replace ? QMessageBox::Yes : QMessageBox::No)->click();
            }, live);
            QTest::keyClick(name, Qt::Key_Return);
            // Not replaced: the dialog stays open for another name.
            if (d->isVisible()) {
                EXPECT_FALSE(c.Replace);
                d->reject();
            }
        }, live);
        const QString got = TQtPrompter().SaveFileName(nullptr, QStringLiteral("Save"), folder + "/proposed",
                                                      QString::fromUtf8(c.Filter));
        *live = false;
        EXPECT_EQ(got, *c.Result ? folder + u'/' + QString::fromUtf8(c.Result) : QString());
        EXPECT_EQ(asked, c.Asked);
        if (c.Asked) {
            EXPECT_TRUE(question.contains(QString::fromUtf8(c.Existing))) << question.toStdString();
        }
        if (*c.Existing) {
            QFile kept(folder + u'/' + QString::fromUtf8(c.Existing));
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), "kept") << "the dialog itself writes nothing";
        }
    }
}

// The name the caller proposes is what the box holds at first, in the
// folder of its path.
TEST(SaveDialog, OpensInTheProposedFolderWithTheProposedName) {
    test::TTestData data;
    data.WriteFile("there/x.txt", "x");
    const QString folder = data.Path("there");
    QString shown, in;
    const auto live = std::make_shared<bool>(true);
    WhenModal<QFileDialog>([&](QFileDialog *d) {
        shown = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text();
        in = d->directory().absolutePath();
        d->reject();
    }, live);
    EXPECT_EQ(TQtPrompter().SaveFileName(nullptr, {}, folder + "/Sending report.pdf", "PDF files (*.pdf)"), QString());
    EXPECT_EQ(shown, "Sending report.pdf");
    EXPECT_EQ(in, folder);
}
