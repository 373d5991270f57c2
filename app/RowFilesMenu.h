// The conversion list's context menu: a row's output and source shown in the file manager (the
// file selected, else its folder opened) and, for a finished row, its output played by the
// program's own player. The row under the mouse becomes the selected one, as in file managers.
//
// User-interface thread only. The menu is shown without a nested event loop (popup), so tests
// trigger its actions directly.
#pragma once

#include "BatchController.h"
#include "DesktopBatchServices.h"
#include "PlatformServices.h"

#include <QObject>
#include <QPoint>

class QMenu;
class QTableView;

namespace talvoro {

class RowFilesMenu final : public QObject {
    Q_OBJECT
public:
    RowFilesMenu(QTableView& view, BatchController& list, PlatformServices services,
                 QWidget* window);

    // Tests replace the file manager and the player.
    void SetServices(FileRevealer& revealer, OutputPlayer& player);
    // The menu for the row at `position` (the view's viewport coordinates); null away from rows.
    QMenu* PopupAt(const QPoint& position);
    QMenu* Menu() const { return menu_; }

private:
    void ShowOutput();
    void ShowSource();
    void PlayOutput();

    QTableView& view_;
    BatchController& list_;
    PlatformServices services_;
    QWidget* window_;
    DBusFileRevealer defaultRevealer_;
    CliOutputPlayer defaultPlayer_;
    FileRevealer* revealer_;
    OutputPlayer* player_;
    QMenu* menu_ = nullptr;
    std::size_t row_ = 0;
};

} // namespace talvoro
