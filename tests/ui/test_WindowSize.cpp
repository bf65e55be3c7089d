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
