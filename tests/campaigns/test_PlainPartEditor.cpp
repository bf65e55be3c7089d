// The plain-text part's states over a fake editor host and real files.
#include "campaigns/PlainPartEditor.h"

#include "content/PlainText.h"
#include "platform/QvntError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qvnt;

namespace {

struct TFakeHost final : IPlainPartHost {
    QString Html = "<p>Hello world</p>";
    bool Answer = false;
    int Asked = 0, Modified = 0;
    QString CurrentHtml() override { return Html; }
    bool ConfirmReplace() override {
        ++Asked;
        return Answer;
    }
    void SetModified() override { ++Modified; }
};

struct PlainPart : ::testing::Test {
    QTemporaryDir Dir;
    QString File() const { return Dir.path() + "/News.htm"; }
    TFakeHost Host;
    TPlainPartEditor Ed{Host};
};

} // namespace

TEST_F(PlainPart, GeneratedTextIsReadOnlyUntilTickedThenSavedAsOwn) {
    Ed.Load(File());
    Ed.Show();
    EXPECT_FALSE(Ed.Own());
    EXPECT_TRUE(Ed.ReadOnly());
    EXPECT_EQ(Ed.Note(), TPlainNote::pnGenerated);
    EXPECT_EQ(Ed.Memo(), "Hello world");
    EXPECT_EQ(Host.Modified, 0);

    ASSERT_TRUE(Ed.SetOwn(true));
    EXPECT_EQ(Host.Asked, 0);
    EXPECT_EQ(Host.Modified, 1);
    EXPECT_EQ(Ed.Note(), TPlainNote::pnOwn);
    Ed.MemoEdited("Hello, my own words");
    Ed.AfterSave(File());
    QString text, hash;
    ASSERT_TRUE(ReadPlainPart(File(), text, hash));
    EXPECT_EQ(text, "Hello, my own words");
    EXPECT_EQ(hash, MadeFromHash(Host.Html));

    // Loaded again: own text; the words of the HTML change: the note says so,
    // regenerating asks and, on Yes, clears the note.
    TPlainPartEditor again(Host);
    again.Load(File());
    EXPECT_TRUE(again.Own());
    EXPECT_EQ(again.Memo(), "Hello, my own words");
    Host.Html = "<p>Other words</p>";
    again.Show();
    EXPECT_EQ(again.Note(), TPlainNote::pnChanged);
    Host.Answer = true;
    EXPECT_TRUE(again.Regenerate());
    EXPECT_EQ(Host.Asked, 1);
    EXPECT_EQ(again.Memo(), "Other words");
    EXPECT_EQ(again.Note(), TPlainNote::pnOwn);
}

TEST_F(PlainPart, UntickingAsksOnlyWhenTheTextDiffers) {
    WritePlainPart(File(), "Hello world", Host.Html);
    Ed.Load(File());
    ASSERT_TRUE(Ed.Own());
    // Equal to the generated text: nothing asked, the save deletes the file.
    EXPECT_TRUE(Ed.SetOwn(false));
    EXPECT_EQ(Host.Asked, 0);
    Ed.AfterSave(File());
    EXPECT_FALSE(QFile::exists(PlainPartFileName(File())));

    WritePlainPart(File(), "Mine", Host.Html);
    Ed.Load(File());
    Host.Answer = false;
    EXPECT_FALSE(Ed.SetOwn(false)); // No: stays ticked, text unchanged
    EXPECT_EQ(Host.Asked, 1);
    EXPECT_TRUE(Ed.Own());
    EXPECT_EQ(Ed.Memo(), "Mine");
    EXPECT_FALSE(Ed.Regenerate());
    EXPECT_EQ(Ed.Memo(), "Mine");
    Ed.AfterSave(File());
    QString text, hash;
    ASSERT_TRUE(ReadPlainPart(File(), text, hash));
    EXPECT_EQ(text, "Mine");
}

TEST_F(PlainPart, EditsMarkModifiedOnlyForOwnTextAndFailedWritesThrow) {
    Ed.Load(QString()); // a message never saved
    Ed.MemoEdited("typed into the read-only memo");
    EXPECT_EQ(Host.Modified, 0);
    Ed.SetOwn(true);
    Ed.MemoEdited("mine");
    EXPECT_EQ(Host.Modified, 2);
    Ed.AfterSave(QString()); // no file: nothing written, nothing thrown

    // A folder where the ".txt" would go cannot be written over, not even by root.
    ASSERT_TRUE(QDir().mkpath(PlainPartFileName(File())));
    EXPECT_THROW(Ed.AfterSave(File()), EQvntError);
}
