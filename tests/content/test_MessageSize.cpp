// A message is measured as it goes out: its bodies, its plain-text part and
// each picture it shows once, in base64.
#include "content/MessageSize.h"
#include "store/Util.h"
#include "support/TestData.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace qvnt;
using qvnt::test::TTestData;

namespace {

// A picture of `bytes` bytes without writing them: a PNG signature, then a
// hole in the file.
void Picture(const QString &path, qint64 bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromHex("89504e470d0a1a0a0000000d49484452"));
    ASSERT_TRUE(f.resize(bytes));
}

TEST(MessageSize, PicturesCountOnceInBase64AndOverTheLimitIsRefusedWithBothSizes) {
    TTestData data;
    const qint64 mb = 1024 * 1024;
    QDir().mkpath(data.Path("data/Templates/big_files"));
    Picture(data.Path("data/Templates/big_files/a.png"), 20 * mb);
    Picture(data.Path("data/Templates/big_files/b.png"), 9 * mb);
    const QString shownTwice = data.WriteFile(
        "data/Templates/big.htm", "<html><body><img src=\"big_files/b.png\"><img src='big_files/b.png'>"
                                  "<img src=\"https://example.test/x.png\"></body></html>");
    const QString overLimit = data.WriteFile("data/Templates/over.htm",
                                             "<html><body><img src=\"big_files/a.png\"></body></html>");

    const qint64 twice = MessageFileSentBytes(shownTwice);
    EXPECT_GT(twice, 9 * mb * 4 / 3);
    EXPECT_LT(twice, 9 * mb * 4 / 3 + mb) << "the second use of one picture goes out once";
    EXPECT_TRUE(MessageSizeProblem(shownTwice).isEmpty());

    const qint64 over = MessageFileSentBytes(overLimit);
    EXPECT_GT(over, kMaxMessageBytes);
    EXPECT_EQ(MessageSizeProblem(overLimit),
              QStringLiteral("The message \"over\" would go out at %1, over the %2 that mail servers take, so nothing "
                             "was sent. Use fewer or smaller pictures, or link to large files instead of putting them "
                             "in the message.")
                  .arg(FormatByteSize(over), FormatByteSize(kMaxMessageBytes)));

    // A big body alone is over too; a missing file is nothing to measure.
    const QString huge = data.WriteFile("data/Templates/huge.htm", QByteArray(26 * mb, 'x'));
    EXPECT_FALSE(MessageSizeProblem(huge).isEmpty());
    EXPECT_EQ(MessageFileSentBytes(data.Path("data/Templates/gone.htm")), 0);
}

} // namespace
