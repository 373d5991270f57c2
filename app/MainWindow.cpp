#include "MainWindow.h"

namespace talvoro {

TForm1::TForm1(PlatformServices services, QWidget* parent)
    : QMainWindow(parent), services_(services) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Talvoro"));
    setFixedSize(851, 588);
}

TForm1::~TForm1() = default;

} // namespace talvoro
