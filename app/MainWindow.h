// TForm1, the main window: the conversion list, the batch controller's buttons, the output
// folder and the after-batch choice, the preview group's frame.
#pragma once

#include <QMainWindow>

#include "PlatformServices.h"

namespace talvoro {

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(PlatformServices services, QWidget* parent = nullptr);
    ~TForm1() override;

private:
    PlatformServices services_;
};

} // namespace talvoro
