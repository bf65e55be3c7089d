// Remembered dialog sizes: as left, within the screen and the dialog's minimum.
#include "ui/WindowSize.h"

#include <gtest/gtest.h>

using namespace qvnt;

TEST(WindowSize, StoredValuesWithinTheMinimumAndTheScreen) {
    const QSize designed(640, 520), minimum(500, 400), screen(1366, 738);
    const struct {
        std::optional<int> W, H;
        QSize Available, Size;
    } cases[] = {
        {std::nullopt, std::nullopt, screen, {640, 520}}, // never stored: as designed
        {820, 610, screen, {820, 610}},
        {820, std::nullopt, screen, {820, 520}},
        {300, 200, screen, {500, 400}},                   // below the minimum
        {0, -5, screen, {640, 520}},                      // no size at all
        {3000, 2000, screen, {1366, 738}},                // left on a larger screen
        {3000, 2000, QSize(), {3000, 2000}},              // no screen known
        {800, 600, QSize(450, 350), {500, 400}},          // a screen below the minimum
    };
    for (const auto &c : cases)
        EXPECT_EQ(RememberedSize(c.W, c.H, designed, minimum, c.Available), c.Size)
            << c.W.value_or(-1) << "x" << c.H.value_or(-1);
}

TEST(WindowSize, OneValueSizesAndSplitterSizesReadOnlyWhatTheyCanBe) {
    using TPair = std::pair<std::optional<int>, std::optional<int>>;
    const struct {
        const char *Text;
        TPair Size;
    } sizes[] = {
        {"640x480", {640, 480}},
        {" 700x520 ", {700, 520}},
        {"", {}},
        {"640", {}},
        {"640x", {}},
        {"wide x tall", {}},
        {"640x480x2", {}},
    };
    for (const auto &c : sizes) EXPECT_EQ(SizeFromText(QString::fromUtf8(c.Text)), c.Size) << c.Text;

    const struct {
        const char *Text;
        int Count;
        QList<int> Sizes;
    } splits[] = {
        {"330,520", 2, {330, 520}},
        {"0,900", 2, {0, 900}},          // a pane dragged shut stays shut
        {"330,520", 3, {}},              // stored for another number of panes
        {"330", 2, {}},
        {"0,0", 2, {}},                  // no room at all
        {"-5,900", 2, {}},
        {"330,wide", 2, {}},
        {"", 2, {}},
    };
    for (const auto &c : splits)
        EXPECT_EQ(SplitterSizesFromText(QString::fromUtf8(c.Text), c.Count), c.Sizes) << c.Text << " / " << c.Count;
    EXPECT_EQ(SplitterSizesFromText(SplitterSizesText({412, 0, 88}), 3), QList<int>({412, 0, 88}));
}
