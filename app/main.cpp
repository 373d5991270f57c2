// The program `talvoro`: binder, application, dispatcher, the main window, the message loop.
// Files named on the command line are added as the several-files add does. With the environment
// variable TALVORO_AUTOMATION naming a script, the program drives its own windows from it (the
// end-to-end tests do): see AutomationDriver.h.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QApplication>
#include <QFile>
#include <QStringList>
#include <QTimer>

#include "AutomationDriver.h"
#include "BatchDesktopSignals.h"
#include "DesktopBatchServices.h"
#include "LibraryBinder.h"
#include "ListStateKeeper.h"
#include "MainWindow.h"
#include "PreviewWindow.h"
#include "ProfileIcons.h"
#include "ProgramCommandLine.h"
#include "QtMainThreadDispatcher.h"
#include "SettingsFile.h"

namespace {
constexpr auto kAutomationStepTimeout = std::chrono::minutes(5);
// Exit statuses of an automated run that did not go through.
constexpr int kAutomationScriptError = 2;
constexpr int kAutomationStepFailed = 3;
} // namespace

int main(int argc, char* argv[]) {
    // Answered before the window system starts, so they work on a terminal without a display.
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const talvoro::ProgramRequest request = talvoro::ReadProgramRequest(arguments);
    if (request != talvoro::ProgramRequest::OpenWindow) {
        const std::string text = request == talvoro::ProgramRequest::ShowVersion
                                     ? talvoro::ProgramVersionText("talvoro")
                                     : talvoro::ProgramHelpText();
        const bool isWritten = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
        return isWritten ? 0 : 1;
    }

    // The binder first: everything after it may use the media libraries.
    talvoro::LibraryBinder();

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Talvoro"));
    QApplication::setApplicationDisplayName(QStringLiteral("Talvoro"));
    // The window manager matches the windows with the desktop entry and its icon.
    QApplication::setDesktopFileName(QStringLiteral("talvoro"));
    QApplication::setWindowIcon(talvoro::ApplicationIcon());
    talvoro::ScopedQtMainThreadDispatcher dispatcher;
    // The engine's preview windows (its Preview property), drawn on this thread.
    talvoro::ScopedPreviewWindows previewWindows;

    std::unique_ptr<talvoro::AutomationDriver> automation;
    const QString scriptPath = qEnvironmentVariable("TALVORO_AUTOMATION");
    if (!scriptPath.isEmpty()) {
        QFile scriptFile(scriptPath);
        if (!scriptFile.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "talvoro: cannot read the automation script %s\n",
                         qPrintable(scriptPath));
            return kAutomationScriptError;
        }
        talvoro::AutomationScript script =
            talvoro::ParseAutomationScript(QString::fromUtf8(scriptFile.readAll()));
        if (!script.error.isEmpty()) {
            std::fprintf(stderr, "talvoro: %s: %s\n", qPrintable(scriptPath),
                         qPrintable(script.error));
            return kAutomationScriptError;
        }
        automation = std::make_unique<talvoro::AutomationDriver>(std::move(script.steps),
                                                                 kAutomationStepTimeout);
        QObject::connect(automation.get(), &talvoro::AutomationDriver::finished,
                         [&automation](bool isSuccess) {
                             if (!isSuccess) {
                                 std::fprintf(stderr, "talvoro: automation: %s\n",
                                              qPrintable(automation->Failure()));
                                 QCoreApplication::exit(kAutomationStepFailed);
                             }
                         });
    }

    talvoro::TForm1 mainWindow(talvoro::DefaultPlatformServices(),
                               talvoro::SettingsFile(talvoro::UserFolders::FromEnvironment()));
    const auto log = [&mainWindow](const std::string& line) {
        std::fprintf(stderr, "talvoro: %s\n", line.c_str());
        mainWindow.Controller().AppendLog(line);
    };
    // The list of the last run comes back first; files of this command line follow it.
    talvoro::ListStateKeeper listState(
        mainWindow.Controller(), talvoro::ListStateFile(talvoro::ListStateFolderFromEnvironment()),
        [&mainWindow](std::function<void()> call) {
            QTimer::singleShot(0, &mainWindow, std::move(call));
        },
        log);
    listState.Restore();
    talvoro::DBusSleepInhibitor sleepInhibitor;
    talvoro::DBusBatchNotifier notifier(talvoro::DefaultPlatformServices().desktopOpener);
    talvoro::LauncherEntryProgress taskbar;
    talvoro::BatchDesktopSignals desktopSignals(mainWindow.Controller(), sleepInhibitor, notifier,
                                                taskbar, log);
    mainWindow.show();

    if (automation) {
        automation->Start();
    }
    QStringList files = QApplication::arguments().mid(1);
    files.removeOne(QStringLiteral("--"));
    if (!files.isEmpty()) {
        QTimer::singleShot(0, &mainWindow, [&mainWindow, files] { mainWindow.AddFiles(files); });
    }
    return QApplication::exec();
}
