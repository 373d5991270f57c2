// The program `talvoro`: binder, application, dispatcher, the main window, the message loop.
#include <QApplication>

#include "LibraryBinder.h"
#include "MainWindow.h"
#include "QtMainThreadDispatcher.h"

int main(int argc, char* argv[]) {
    // The binder first: everything after it may use the media libraries.
    talvoro::LibraryBinder();

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Talvoro"));
    talvoro::ScopedQtMainThreadDispatcher dispatcher;

    talvoro::TForm1 mainWindow(talvoro::DefaultPlatformServices());
    mainWindow.show();
    return QApplication::exec();
}
