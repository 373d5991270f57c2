// GoogleTest side of the fixtures: suites that run once per named fixture.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace talvoro::testing {

// A parameter name GoogleTest accepts, made from a fixture name: "ntsc_29.97.mp4" becomes
// "ntsc_29_97_mp4". Use as the name generator of INSTANTIATE_TEST_SUITE_P over FixtureNames().
std::string FixtureParamName(const ::testing::TestParamInfo<std::string>& info);

} // namespace talvoro::testing
