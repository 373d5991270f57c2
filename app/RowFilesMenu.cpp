/*
 * Builds and serves the conversion list's right-click menu. A right click on a row selects that
 * row and pops up a fresh menu, replacing the previous one. The menu offers the output and source
 * in the file manager and, for finished rows, playing the output. The actions work on the row
 * remembered from the last popup and recompute that row's files when triggered, so they see files
 * written or removed since the menu opened. The file manager and player start as the object's own
 * members and can be swapped through SetServices.
 */
#include "RowFilesMenu.h"

#include "RowFiles.h"

#include <QAction>
#include <QMenu>
#include <QTableView>

namespace talvoro {

namespace {

QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

// revealer_ and player_ point at the object's own default members until SetServices replaces them.
// defaultRevealer_ is declared before revealer_, so it is built before its address is taken.
RowFilesMenu::RowFilesMenu(QTableView& view, BatchController& list, PlatformServices services,
                           QWidget* window)
    : QObject(window), view_(view), list_(list), services_(services), window_(window),
      defaultRevealer_(services.desktopOpener), revealer_(&defaultRevealer_),
      player_(&defaultPlayer_) {
    // With a custom policy the view emits customContextMenuRequested instead of building a menu
    // itself.
    view_.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&view_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { PopupAt(position); });
}

void RowFilesMenu::SetServices(FileRevealer& revealer, OutputPlayer& player) {
    revealer_ = &revealer;
    player_ = &player;
}

QMenu* RowFilesMenu::PopupAt(const QPoint& position) {
    const QModelIndex index = view_.indexAt(position);
    // Positions below the last row, or rows beyond the controller's count, give no menu and leave
    // row_ unchanged.
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= list_.RowCount()) {
        return nullptr;
    }
    row_ = static_cast<std::size_t>(index.row());
    view_.selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                       QItemSelectionModel::Rows);

    const RowFiles files = RowFilesOf(list_, row_);
    if (menu_ != nullptr) {
        // deleteLater frees the old menu once control is back in the event loop, so it is never
        // deleted inside its own handlers.
        menu_->deleteLater();
    }
    menu_ = new QMenu(&view_);
    menu_->setObjectName(QStringLiteral("PopupMenuRow"));
    menu_->setAccessibleName(view_.accessibleName());
    // The menu stays alive after closing, so Menu() keeps returning it until the next popup
    // replaces it.
    menu_->setAttribute(Qt::WA_DeleteOnClose, false);
    const auto addItem = [this](std::string_view text, const char* name,
                                void (RowFilesMenu::*slot)()) {
        QAction* action = menu_->addAction(Q(text));
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    addItem(kShowOutputFolderItem, "ShowOutputFolder", &RowFilesMenu::ShowOutput);
    addItem(kShowSourceFolderItem, "ShowSourceFolder", &RowFilesMenu::ShowSource);
    // Only finished rows get the play item, and it is disabled when the output cannot be played.
    if (list_.Rows()[row_].status == kRowStatusFinished) {
        menu_->addSeparator();
        addItem(kPlayOutputItem, "PlayOutput", &RowFilesMenu::PlayOutput)
            ->setEnabled(files.canPlayOutput);
    }
    // The position is in viewport coordinates, so it is mapped from the viewport, not from the
    // view.
    menu_->popup(view_.viewport()->mapToGlobal(position));
    return menu_;
}

void RowFilesMenu::ShowOutput() {
    const RowFiles files = RowFilesOf(list_, row_);
    if (files.isOutputPresent) {
        revealer_->ShowItem(QString::fromStdString(files.outputPath));
        return;
    }
    // Not written yet (or removed): its folder, or the list's output folder.
    services_.desktopOpener.OpenPath(
        QString::fromStdString(FolderToOpen(files.outputPath, list_.Choices().outputFolder)));
}

void RowFilesMenu::ShowSource() {
    const RowFiles files = RowFilesOf(list_, row_);
    if (files.isSourcePresent) {
        revealer_->ShowItem(QString::fromStdString(files.sourcePath));
        return;
    }
    // A source has no fallback folder; when FolderToOpen gives an empty path nothing is opened.
    const std::string folder = FolderToOpen(files.sourcePath, {});
    if (!folder.empty()) {
        services_.desktopOpener.OpenPath(QString::fromStdString(folder));
    }
}

void RowFilesMenu::PlayOutput() {
    const RowFiles files = RowFilesOf(list_, row_);
    // Checked again because the file may have changed since the menu was built.
    if (!files.canPlayOutput) {
        return;
    }
    QString error;
    if (!player_->Play(QString::fromStdString(files.outputPath), error)) {
        // The player's error text is shown as a warning titled like the owning window.
        services_.messageBoxes.Warning(window_, window_->windowTitle(), error);
    }
}

} // namespace talvoro
