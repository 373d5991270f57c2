// Shared set-up of the window tests: a main window on fake platform services with its settings
// file, output folder and videos folder in a temporary folder, and helpers that wait for the
// batch through the event loop.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QStatusBar>
#include <QString>
#include <QTableView>

#include "AutomationDriver.h"
#include "FakePlatformServices.h"
#include "MainWindow.h"
#include "SettingsFile.h"
#include "TestEnvironment.h"

namespace talvoro::testing {

inline QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A fresh window whose "system.ini" and output folder live under a temporary folder.
struct WindowFixture {
    ScopedTempDir folder;
    FakePlatformServices fakes;
    std::unique_ptr<TForm1> window;

    WindowFixture() {
        UserFolders folders;
        folders.home = folder.path();
        folders.talvoroConfigDir = (folder.path() / "config").string();
        folders.xdgVideosDir = (folder.path() / "videos").string();
        window = std::make_unique<TForm1>(fakes.Services(), SettingsFile(folders));
    }

    std::filesystem::path OutputFolder() const { return folder.path() / "videos" / "Talvoro"; }

    template <typename T = QAbstractButton> T* Find(const QString& name) const {
        return window->findChild<T*>(name);
    }

    // A generated fixture copied under a name of the test's own, so outputs and removals touch
    // only the copy.
    std::string Source(const std::string& fixtureName, const std::string& copyName) const;

    QString Cell(int row, ListColumn column) const {
        auto* view = Find<QTableView>(QStringLiteral("AdvListView1"));
        return view->model()->index(row, static_cast<int>(column)).data().toString();
    }
    int RowCount() const {
        return Find<QTableView>(QStringLiteral("AdvListView1"))->model()->rowCount();
    }
};

// Drives the modal windows an add opens with an automation script (see AutomationDriver.h); a
// script that cannot go on closes every modal window, so a failing test never hangs.
class DialogDriver {
public:
    explicit DialogDriver(const QString& script);
    // Whether every step ran; the failure otherwise.
    bool IsDone() const { return driver_ && driver_->IsFinished() && driver_->Failure().isEmpty(); }
    QString Failure() const;

private:
    std::unique_ptr<AutomationDriver> driver_;
    QString parseError_;
};

} // namespace talvoro::testing
