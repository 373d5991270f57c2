/*
 * Turns a fixture name into a GoogleTest parameter name by replacing each character that
 * std::isalnum rejects with an underscore.
 */
#include "FixtureParams.h"

#include <cctype>

namespace talvoro::testing {

std::string FixtureParamName(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    for (char& character : name) {
        if (std::isalnum(static_cast<unsigned char>(character)) == 0) {
            character = '_';
        }
    }
    return name;
}

} // namespace talvoro::testing
