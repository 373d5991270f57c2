/*
 * Checks the mapping from a profile index to the kind of device it targets: every catalogue
 * profile has a kind, the audio kind goes with exactly the audio-only profiles, and every kind in
 * DeviceKinds is used. Sampled indices give fixed kinds and indices between the numbered ranges
 * give none. The DeviceKinds table is checked to hold one row per enumeration value, in order,
 * with distinct non-empty names matching DeviceKindName.
 */
#include "ProfileDeviceKinds.h"

#include "ProfileCatalogue.h"

#include <gtest/gtest.h>

#include <set>

namespace talvoro {
namespace {

TEST(ProfileDeviceKindsTest, EveryProfileHasAKindAndEveryKindIsUsed) {
    std::set<DeviceKind> used;
    for (const OutputProfile& profile : ProfileCatalogue::Profiles()) {
        const auto kind = ProfileDeviceKind(profile.index);
        ASSERT_TRUE(kind.has_value()) << profile.index;
        // A sound format never shows a device that plays pictures.
        EXPECT_EQ(*kind == DeviceKind::Audio, profile.isAudioOnly) << profile.index;
        used.insert(*kind);
    }
    EXPECT_EQ(used.size(), DeviceKinds().size());
}

TEST(ProfileDeviceKindsTest, KindsFollowTheDeviceTheProfileNames) {
    struct Case {
        std::int32_t index;
        DeviceKind kind;
    };
    const Case cases[] = {
        {1, DeviceKind::Computer}, {4, DeviceKind::Console},      {7, DeviceKind::Player},
        {8, DeviceKind::Phone},    {9, DeviceKind::Television},   {19, DeviceKind::Disc},
        {21, DeviceKind::Disc},    {100, DeviceKind::Phone},      {108, DeviceKind::Audio},
        {116, DeviceKind::Audio},  {205, DeviceKind::Audio},      {300, DeviceKind::Phone},
        {309, DeviceKind::Tablet}, {315, DeviceKind::Television}, {319, DeviceKind::Television},
        {400, DeviceKind::Phone},  {401, DeviceKind::Television}, {404, DeviceKind::Computer},
        {406, DeviceKind::Audio},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProfileDeviceKind(c.index), c.kind) << c.index;
    }
    // Indices the catalogue does not use, including gaps between and past the numbered ranges,
    // must give no kind.
    for (const std::int32_t none : {0, 25, 99, 120, 199, 210, 299, 320, 399, 407}) {
        EXPECT_FALSE(ProfileDeviceKind(none).has_value()) << none;
    }
}

TEST(ProfileDeviceKindsTest, NamesAreDistinctAndInEnumerationOrder) {
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < DeviceKinds().size(); ++i) {
        const DeviceKindInfo& info = DeviceKinds()[i];
        // Row i holding enumeration value i lets the table be indexed by a kind's numeric value.
        EXPECT_EQ(static_cast<std::size_t>(info.kind), i);
        EXPECT_EQ(DeviceKindName(info.kind), info.name);
        EXPECT_FALSE(info.name.empty());
        names.insert(info.name);
    }
    EXPECT_EQ(names.size(), DeviceKinds().size());
}

} // namespace
} // namespace talvoro
