#include "PreviewLogic.h"

#include <gtest/gtest.h>

namespace talvoro {
namespace {

TEST(PreviewLogicTest, SeekBarTarget) {
    struct Case {
        int64_t durationUs;
        int position;
        int maximum;
        int64_t expectedUs;
    };
    const Case cases[] = {
        {3'000'000, 0, 313, 0},
        {3'000'000, 313, 313, 3'000'000},                  // the right end is the duration
        {3'000'000, 156, 313, 1'495'207},                  // 3e6 × 156 div 313
        {86'400'000'000, 99'999, 100'000, 86'399'136'000}, // a day of media, no overflow
        {3'000'000, 400, 313, 3'000'000},                  // never past the file
        {3'000'000, -5, 313, 0},
        {3'000'000, 10, 0, 0}, // nothing open yet
        {-1, 10, 313, 0},      // unknown duration
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SeekBarTargetUs(c.durationUs, c.position, c.maximum), c.expectedUs)
            << c.durationUs << " " << c.position << "/" << c.maximum;
    }
}

} // namespace
} // namespace talvoro
