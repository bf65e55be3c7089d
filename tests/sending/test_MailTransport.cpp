/*
 * Pins down the text form of a list of image paths, which is joined with semicolons and must split
 * back into the same list.
 */
#include "sending/MailTransport.h"

#include <gtest/gtest.h>

using namespace qvnt;

TEST(MailTransport, InlineImageListRoundTrip)
{
    const QStringList paths = {QStringLiteral("/m/a.png"), QStringLiteral("/m/b;c.jpg"),
                               QStringLiteral("/m/say \"hi\".gif"), QStringLiteral("/m/with blank.png")};
    const QString joined = JoinInlineImages(paths);
    // A semicolon or a quote in a path forces quotes around it, with inner quotes doubled; a blank
    // does not.
    EXPECT_EQ(joined, QStringLiteral("/m/a.png;\"/m/b;c.jpg\";\"/m/say \"\"hi\"\".gif\";/m/with blank.png"));
    EXPECT_EQ(SplitInlineImages(joined), paths);
    EXPECT_EQ(SplitInlineImages(QStringLiteral("/one.png")), QStringList{QStringLiteral("/one.png")});
    // Empty parts vanish, and an unclosed quote runs to the end of the text, taking the semicolon
    // with it.
    EXPECT_EQ(SplitInlineImages(QStringLiteral(";;/a;")), QStringList{QStringLiteral("/a")});
    EXPECT_EQ(SplitInlineImages(QStringLiteral("\"/open;end")), QStringList{QStringLiteral("/open;end")});
    EXPECT_TRUE(SplitInlineImages(QString()).isEmpty());
}
