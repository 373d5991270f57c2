// The program `talvoro`: binder, application, dispatcher, the main window, the message loop.
// Files named on the command line are added as the several-files add does.
#include <QApplication>
#include <QStringList>
#include <QTimer>

#include "LibraryBinder.h"
#include "MainWindow.h"
#include "QtMainThreadDispatcher.h"
#include "SettingsFile.h"

int main(int argc, char* argv[]) {
    // The binder first: everything after it may use the media libraries.
    talvoro::LibraryBinder();

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Talvoro"));
    QApplication::setApplicationDisplayName(QStringLiteral("Talvoro"));
    talvoro::ScopedQtMainThreadDispatcher dispatcher;

    talvoro::TForm1 mainWindow(talvoro::DefaultPlatformServices(),
                               talvoro::SettingsFile(talvoro::UserFolders::FromEnvironment()));
    mainWindow.show();

    const QStringList files = QApplication::arguments().mid(1);
    if (!files.isEmpty()) {
        QTimer::singleShot(0, &mainWindow, [&mainWindow, files] { mainWindow.AddFiles(files); });
    }
    return QApplication::exec();
}
