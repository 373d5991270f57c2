// The preview group of the main window: the black panel the player draws the selected source
// into, the seek bar, play, pause, stop and sound, and the two snapshot buttons with their menu.
// The main window decides when a file is previewed or closed (row selection, list changes); this
// group runs the player and the snapshots.
//
// The player's position, state and hook notifications are never used here: they are detached
// before every open. Only OnFileOpen arrives, on the UI thread.
#pragma once

#include <QGroupBox>
#include <QSlider>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ClickSound.h"
#include "MediaPlayer.h"
#include "PlatformServices.h"
#include "PreviewLogic.h"
#include "SettingsFile.h"

class QAction;
class QMenu;

namespace talvoro {

class PictureButton;

// The surface the player draws into: a native child window. Qt paints it black while nothing is
// open and leaves it to the player while a file is.
class VideoPanel : public QWidget {
    Q_OBJECT
public:
    explicit VideoPanel(QWidget* parent = nullptr);
    void SetPlayerOwnsPicture(bool isOwned);
    // The X11 window id on the xcb platform; 0 elsewhere (the player opens a window of its own).
    TWindowHandle NativeHandle();

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A track bar that reports the mouse going down and up anywhere on it, and jumps to the click.
class SeekBar : public QSlider {
    Q_OBJECT
public:
    explicit SeekBar(QWidget* parent = nullptr);

signals:
    void mouseDown();
    void mouseUp();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class PreviewPanel : public QGroupBox {
    Q_OBJECT
public:
    PreviewPanel(PlatformServices services, SettingsFile& settings, QWidget* parent = nullptr);
    ~PreviewPanel() override;

    TMediaPlayer& MediaPlayer2() { return player_; }
    const std::string& PreviewFile() const { return previewFile_; }
    void SetPreviewFile(const std::string& file) { previewFile_ = file; }
    int64_t PreviewDuration() const { return previewDuration_; }
    std::string_view SeekState() const { return seekState_; }
    PreviewState State() const;

    // A row was selected: the bar back to 0 and its source remembered; opened when `isListBusy`
    // is false (rows being rearranged never reopen the preview).
    void SelectRow(const std::string& sourceFile, bool isListBusy);
    // Opens PreviewFile() paused into the panel. Failures go to the log, never to a message box.
    void Button31Click();
    // Nothing open any more (a click beside the rows, remove, clear, closing the window).
    void ClosePreview();
    // Detaches every player notification for good (closing the main window).
    void DetachPlayerEvents();

    void Image3Click();
    void Image4Click();
    void Image5Click(bool hasSelectedRow);
    void Image14Click();
    void suiTrackBar1MouseDown();
    void suiTrackBar1MouseUp();

    void Image24Click();
    void Image26MouseDown(Qt::MouseButton button, QPoint globalPosition);
    void N6Click();
    void N7Click();
    // Reads the picture type from the settings (replacing anything unknown) and ticks its item.
    void Button55Click();
    void SetPictureType(PictureType type); // BMP1Click, JPEG1Click, GIF1Click, PNG1Click

    QMenu* SnapshotMenu() const { return suiPopupMenu4_; }
    // The picture's height; its width follows with the designed aspect, and the seek bar with it.
    // Never below the designed size.
    void SetPictureHeight(int height);
    // The picture's designed size: the least it shows at.
    static QSize DesignedPictureSize();
    // "停止" acts only with a row selected; the main window tells which.
    void SetRowSelectionQuery(std::function<bool()> hasSelectedRow) {
        hasSelectedRow_ = std::move(hasSelectedRow);
    }

signals:
    // A line for the main window's hidden log.
    void logLine(const QString& line);
    void statusMessage(const QString& text);
    // "播放" and "暂停" hand the keyboard focus back to the list.
    void listFocusRequested();

private:
    void MediaPlayer2FileOpen(int64_t duration);
    void ShowSoundPicture();
    void TickPictureType(PictureType type);
    void ReportError(const QString& text);

    PlatformServices services_;
    SettingsFile& settings_;
    TMediaPlayer player_;
    ClickSound clickSound_;

    std::function<bool()> hasSelectedRow_;
    std::string previewFile_;
    int64_t previewDuration_ = 0;
    std::string_view seekState_ = kSeekStateUp;

    VideoPanel* Panel2_ = nullptr;
    SeekBar* suiTrackBar1_ = nullptr;
    PictureButton* Image3_ = nullptr;
    PictureButton* Image4_ = nullptr;
    PictureButton* Image5_ = nullptr;
    PictureButton* Image14_ = nullptr;
    PictureButton* Image24_ = nullptr;
    PictureButton* Image26_ = nullptr;
    QMenu* suiPopupMenu4_ = nullptr;
    QAction* pictureTypeActions_[4] = {};
};

} // namespace talvoro
