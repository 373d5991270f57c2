#include "GuiTestSupport.h"

#include "MediaFixtures.h"

namespace talvoro::testing {

std::string WindowFixture::Source(const std::string& fixtureName,
                                  const std::string& copyName) const {
    const std::filesystem::path sources = folder.path() / "sources";
    std::filesystem::create_directories(sources);
    const std::filesystem::path copy = sources / copyName;
    std::filesystem::copy_file(Fixture(fixtureName), copy,
                               std::filesystem::copy_options::overwrite_existing);
    return copy.string();
}

} // namespace talvoro::testing
