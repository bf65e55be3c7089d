// The OK and Cancel row every dialog shares: Enter presses OK, a checking
// OK may keep the dialog open, Escape cancels, nothing escapes the handler.
#include "support/GuiTestMain.h"
#include "support/UiFakes.h"
#include "platform/QvntError.h"
#include "ui/DialogButtons.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

// A dialog whose OK accepts only a filled field, through its own handler.
struct TCheckingDialog : QDialog {
    QLineEdit *Field = new QLineEdit(this);
    int Checks = 0;
    TCheckingDialog() {
        auto *v = new QVBoxLayout(this);
        v->addWidget(Field);
        v->addWidget(DialogButtons(this, [this] {
            ++Checks;
            if (Field->text() == QLatin1String("boom")) throw EQvntError("The field is broken.");
            if (!Field->text().isEmpty()) accept();
        }));
    }
};

// One that checks in accept() itself and takes the plain box.
struct TOverridingDialog : QDialog {
    int Accepts = 0;
    TOverridingDialog() {
        auto *v = new QVBoxLayout(this);
        v->addWidget(DialogButtons(this, {}, {"OKBtn", "CancelBtn"}));
    }
    void accept() override {
        if (++Accepts > 1) QDialog::accept();
    }
};

} // namespace

TEST(DialogButtons, EnterPressesTheCheckingOkAndEscapeCancels) {
    test::TFakePrompter prompter;
    TCheckingDialog d;
    d.show();
    QPushButton *ok = d.findChild<QPushButton *>(QStringLiteral("btOK"));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(DialogOkButton(d.findChild<QDialogButtonBox *>()), ok);
    EXPECT_TRUE(ok->isDefault());
    ASSERT_NE(d.findChild<QPushButton *>(QStringLiteral("btCancel")), nullptr);

    d.Field->setFocus();
    QTest::keyClick(d.Field, Qt::Key_Return); // empty: refused, still open
    EXPECT_EQ(d.Checks, 1);
    EXPECT_TRUE(d.isVisible());

    d.Field->setText(QStringLiteral("boom")); // the handler throws: shown, still open
    QTest::keyClick(d.Field, Qt::Key_Return);
    EXPECT_TRUE(d.isVisible());
    ASSERT_EQ(prompter.Calls.size(), 1);
    EXPECT_EQ(prompter.Calls[0].Text, "The field is broken.");

    d.Field->setText(QStringLiteral("ann@example.com"));
    QTest::keyClick(d.Field, Qt::Key_Return);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Accepted);

    d.show();
    QTest::keyClick(d.Field, Qt::Key_Escape);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(d.Checks, 3); // Escape asked no check
}

TEST(DialogButtons, WithoutAHandlerOkGoesThroughTheDialogsAccept) {
    TOverridingDialog d;
    d.show();
    QPushButton *ok = d.findChild<QPushButton *>(QStringLiteral("OKBtn"));
    ASSERT_NE(ok, nullptr);
    ok->click();
    EXPECT_TRUE(d.isVisible()); // the override refused the first time
    ok->click();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Accepted);
    d.show();
    d.findChild<QPushButton *>(QStringLiteral("CancelBtn"))->click();
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(d.Accepts, 2);
}
