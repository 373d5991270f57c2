/*
 * Implements two test helpers: the fixture's per-test copy of a generated source, and the dialog
 * driver. The driver turns a script into an AutomationDriver with a 30-second limit. If the script
 * ends without success, every modal window is closed, so the modal loop the test is blocked in
 * returns. Failure reports a parse error first, then unfinished steps, then the driver's own
 * failure.
 */
#include "GuiTestSupport.h"

#include <QApplication>

#include "MediaFixtures.h"

namespace talvoro::testing {

std::string WindowFixture::Source(const std::string& fixtureName,
                                  const std::string& copyName) const {
    // Copies go into a "sources" folder under the fixture's temporary folder; overwrite_existing
    // lets a test reuse a copy name.
    const std::filesystem::path sources = folder.path() / "sources";
    std::filesystem::create_directories(sources);
    const std::filesystem::path copy = sources / copyName;
    std::filesystem::copy_file(Fixture(fixtureName), copy,
                               std::filesystem::copy_options::overwrite_existing);
    return copy.string();
}

DialogDriver::DialogDriver(const QString& script) {
    AutomationScript parsed = ParseAutomationScript(script);
    // A script that does not parse leaves driver_ null, so IsDone is false and Failure returns the
    // parse error.
    if (!parsed.error.isEmpty()) {
        parseError_ = parsed.error;
        return;
    }
    driver_ = std::make_unique<AutomationDriver>(std::move(parsed.steps), std::chrono::seconds(30));
    QObject::connect(driver_.get(), &AutomationDriver::finished, [](bool isSuccess) {
        if (isSuccess) {
            return;
        }
        // Loops because closing one modal window can leave another modal one active; hide makes
        // sure each one leaves the screen.
        while (QWidget* modal = QApplication::activeModalWidget()) {
            modal->close();
            modal->hide();
        }
    });
    driver_->Start();
}

QString DialogDriver::Failure() const {
    if (!parseError_.isEmpty()) {
        return parseError_;
    }
    if (!driver_->IsFinished()) {
        return QStringLiteral("steps left");
    }
    return driver_->Failure();
}

} // namespace talvoro::testing
