/*
 * Builds the preview group: a native black panel that the media player draws into, a seek bar,
 * picture buttons, and a snapshot menu whose picture-type items mirror the settings file.
 * Selecting a row lets Button31Click open the file into the panel's window handle. Pressing the
 * bar toggles pause, and releasing it seeks to the bar's fraction of the duration and resumes. A
 * snapshot copies the current frame under its lock and hands it to TakeSnapshot. Settings errors
 * raised as exceptions reach the user through the error message box.
 */
#include "PreviewPanel.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

#include <chrono>
#include <filesystem>

#include "MainThread.h"
#include "PictureButton.h"
#include "Snapshot.h"

namespace talvoro {
namespace {

// The designed picture size is 313 by 190. The seek bar starts with one step per pixel of that
// width.
constexpr int kPanelWidth = 313;
constexpr int kPanelHeight = 190;
constexpr int kSeekBarHeight = 20;
constexpr int kSeekBarTickFrequency = 5;

// A string_view need not end in a null, so its size is passed explicitly.
QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// One hint string becomes the tooltip, status tip, accessible name and "talvoroHint" property.
// Both pictures are drawn at the button's fixed size.
PictureButton* MakeButton(QWidget* parent, const char* objectName, const char* hint,
                          const char* picture, QSize size) {
    auto* button = new PictureButton(parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setFixedSize(size);
    const QString text = QString::fromUtf8(hint);
    button->setToolTip(text);
    button->setStatusTip(text);
    button->setAccessibleName(text);
    button->setProperty("talvoroHint", text);
    button->SetPictures(PreviewButtonPicture(picture, size, false),
                        PreviewButtonPicture(picture, size, true));
    return button;
}

} // namespace

VideoPanel::VideoPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Panel2"));
    setAccessibleName(QStringLiteral("预览画面"));
    // A window of its own for the player to draw into.
    setAttribute(Qt::WA_NativeWindow);
    // Keeps the parents non-native while this widget gets a window of its own.
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    // paintEvent fills the whole rectangle, so Qt need not erase it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedSize(kPanelWidth, kPanelHeight);
}

void VideoPanel::SetPlayerOwnsPicture(bool isOwned) {
    // While the player draws, Qt must not paint black over its picture on every expose.
    setUpdatesEnabled(!isOwned);
    // When the picture is handed back, a repaint covers the player's last frame with black.
    if (!isOwned) {
        update();
    }
}

TWindowHandle VideoPanel::NativeHandle() {
    // winId is an X11 window id only on xcb; on other platforms 0 is returned and the player uses
    // its own window.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return 0;
    }
    return static_cast<TWindowHandle>(winId());
}

void VideoPanel::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Qt::black);
}

SeekBar::SeekBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setObjectName(QStringLiteral("suiTrackBar1"));
    setAccessibleName(QStringLiteral("播放位置"));
    setFixedSize(kPanelWidth, kSeekBarHeight);
    // One step per pixel. MediaPlayer2FileOpen resets the maximum to the bar's current width,
    // which SetPictureHeight may have widened.
    setRange(0, kPanelWidth);
    setTickInterval(kSeekBarTickFrequency);
    setTickPosition(QSlider::NoTicks);
}

void SeekBar::mousePressEvent(QMouseEvent* event) {
    // mouseDown is emitted before the value moves, so the handler toggles pause at the press
    // itself.
    emit mouseDown();
    if (event->button() == Qt::LeftButton && maximum() > minimum()) {
        // The bar jumps to where it was pressed, then follows the drag.
        const double fraction = std::clamp(event->position().x() / std::max(1, width()), 0.0, 1.0);
        setValue(minimum() + static_cast<int>(fraction * (maximum() - minimum()) + 0.5));
    }
    QSlider::mousePressEvent(event);
}

void SeekBar::mouseReleaseEvent(QMouseEvent* event) {
    // The base class runs first, so the value is final when mouseUp makes the handler read it.
    QSlider::mouseReleaseEvent(event);
    emit mouseUp();
}

PreviewPanel::PreviewPanel(PlatformServices services, SettingsFile& settings, QWidget* parent)
    : QGroupBox(parent), services_(services), settings_(settings) {
    setObjectName(QStringLiteral("suiGroupBox1"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(2);

    Panel2_ = new VideoPanel(this);
    layout->addWidget(Panel2_);
    suiTrackBar1_ = new SeekBar(this);
    layout->addWidget(suiTrackBar1_);
    connect(suiTrackBar1_, &SeekBar::mouseDown, this, &PreviewPanel::suiTrackBar1MouseDown);
    connect(suiTrackBar1_, &SeekBar::mouseUp, this, &PreviewPanel::suiTrackBar1MouseUp);

    Image3_ = MakeButton(this, "Image3", "播放", "play", {25, 28});
    Image4_ = MakeButton(this, "Image4", "暂停", "pause", {25, 28});
    Image5_ = MakeButton(this, "Image5", "停止", "stop", {25, 28});
    Image14_ = MakeButton(this, "Image14", "声音/静音", "sound", {25, 25});
    Image24_ = MakeButton(this, "Image24", "捕捉快照", "camera", {25, 28});
    Image26_ = MakeButton(this, "Image26", "快照设置", "settings", {25, 28});
    connect(Image3_, &QAbstractButton::clicked, this, &PreviewPanel::Image3Click);
    connect(Image4_, &QAbstractButton::clicked, this, &PreviewPanel::Image4Click);
    connect(Image14_, &QAbstractButton::clicked, this, &PreviewPanel::Image14Click);
    connect(Image24_, &QAbstractButton::clicked, this, &PreviewPanel::Image24Click);
    // The menu opens on the press of either button, not on a click, so it uses mousePressed.
    connect(Image26_, &PictureButton::mousePressed, this, &PreviewPanel::Image26MouseDown);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(2);
    for (PictureButton* button : {Image3_, Image4_, Image5_, Image14_}) {
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    buttons->addWidget(Image24_);
    buttons->addWidget(Image26_);
    layout->addLayout(buttons);
    layout->addStretch(1);

    suiPopupMenu4_ = new QMenu(this);
    suiPopupMenu4_->setObjectName(QStringLiteral("suiPopupMenu4"));
    QAction* openFolder = suiPopupMenu4_->addAction(QStringLiteral("打开快照目录"));
    openFolder->setObjectName(QStringLiteral("N6"));
    connect(openFolder, &QAction::triggered, this, &PreviewPanel::N6Click);
    QAction* chooseFolder = suiPopupMenu4_->addAction(QStringLiteral("设置快照目录"));
    chooseFolder->setObjectName(QStringLiteral("N7"));
    connect(chooseFolder, &QAction::triggered, this, &PreviewPanel::N7Click);
    suiPopupMenu4_->addSeparator();
    QMenu* types = suiPopupMenu4_->addMenu(QStringLiteral("快照保存类型"));
    types->setObjectName(QStringLiteral("N8"));
    auto* typeGroup = new QActionGroup(this);
    typeGroup->setExclusive(true);
    const char* typeNames[] = {"BMP1", "JPEG1", "GIF1", "PNG1"};
    const PictureType order[] = {PictureType::BMP, PictureType::JPG, PictureType::GIF,
                                 PictureType::PNG};
    // pictureTypeActions_ is indexed by the type's integer value, so items land by type, not by
    // menu position.
    for (int i = 0; i < 4; ++i) {
        const PictureType type = order[i];
        QAction* item = types->addAction(Q(PictureTypeInfo(type).menuText));
        item->setObjectName(QString::fromLatin1(typeNames[i]));
        item->setCheckable(true);
        item->setActionGroup(typeGroup);
        connect(item, &QAction::triggered, this, [this, type] { SetPictureType(type); });
        pictureTypeActions_[static_cast<int>(type)] = item;
    }
    // BMP is ticked until Button55Click reads the stored type.
    pictureTypeActions_[static_cast<int>(PictureType::BMP)]->setChecked(true);
    // The settings button looks pressed while its menu is open.
    connect(suiPopupMenu4_, &QMenu::aboutToHide, this, [this] { Image26_->SetHeld(false); });
    // Without a query installed, the stop button acts as if no row were selected.
    connect(Image5_, &QAbstractButton::clicked, this,
            [this] { Image5Click(hasSelectedRow_ && hasSelectedRow_()); });
}

PreviewPanel::~PreviewPanel() {
    // Notifications come off before stopping, so the open handler capturing this is no longer
    // installed while the player shuts down.
    DetachPlayerEvents();
    player_.Stop(true);
}

PreviewState PreviewPanel::State() const {
    if (!player_.IsOpen()) {
        return PreviewState::NothingOpen;
    }
    // Any open state other than psPause counts as Playing.
    return player_.State() == psPause ? PreviewState::Paused : PreviewState::Playing;
}

QSize PreviewPanel::DesignedPictureSize() {
    return {kPanelWidth, kPanelHeight};
}

void PreviewPanel::SetPictureHeight(int height) {
    // Example: height 380 gives width 380 * 313 / 190 = 626. Heights below 190 are raised to 190,
    // giving 313. Integer division truncates.
    const int pictureHeight = std::max(height, kPanelHeight);
    const int pictureWidth = pictureHeight * kPanelWidth / kPanelHeight;
    // An unchanged size returns early and causes no relayout.
    if (Panel2_->size() == QSize(pictureWidth, pictureHeight)) {
        return;
    }
    // The player follows its host window's size on its own.
    Panel2_->setFixedSize(pictureWidth, pictureHeight);
    suiTrackBar1_->setFixedWidth(pictureWidth);
}

void PreviewPanel::SelectRow(const std::string& sourceFile, bool isListBusy) {
    // The bar is reset even when the list is busy and nothing is reopened.
    suiTrackBar1_->setValue(0);
    previewFile_ = sourceFile;
    if (!isListBusy) {
        Button31Click();
    }
}

void PreviewPanel::Button31Click() {
    // Each open installs only the file-open handler. The other notifications are cleared again,
    // since DetachPlayerEvents may have run.
    player_.SetOnPosition(nullptr);
    player_.SetOnState(nullptr);
    player_.SetOnHook(nullptr);
    player_.SetOnFileOpen([this](TCustomPlayer*, int64_t duration, int, int, int&, int&) {
        MediaPlayer2FileOpen(duration);
    });
    if (!player_.LibrariesLoaded()) {
        // The libraries are loaded on first use from the LibAV folder beside the executable. If
        // loading fails, the method returns without logging.
        const std::string folder =
            (std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "LibAV")
                .string();
        if (!player_.LoadLibraries(folder)) {
            return;
        }
    }
    // A running preview is paused, and events are pumped in 10 ms slices for about 50 ms before
    // the next open.
    if (player_.IsOpen() && player_.State() != psPause) {
        player_.Pause();
        // Let the player settle on its paused picture before it is closed.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        while (std::chrono::steady_clock::now() < until) {
            WaitForPendingMessages(std::chrono::milliseconds(10));
        }
    }
    // Qt stops painting before the player takes the window. On failure, the panel returns to black
    // and the player's error goes to the log.
    Panel2_->SetPlayerOwnsPicture(true);
    if (!player_.Open(previewFile_, Panel2_->NativeHandle(), true)) {
        Panel2_->SetPlayerOwnsPicture(false);
        emit logLine(QString::fromStdString(player_.LastErrMsg()));
    }
}

void PreviewPanel::ClosePreview() {
    player_.Stop(true);
    Panel2_->SetPlayerOwnsPicture(false);
}

void PreviewPanel::DetachPlayerEvents() {
    player_.SetOnPosition(nullptr);
    player_.SetOnState(nullptr);
    player_.SetOnHook(nullptr);
    player_.SetOnFileOpen(nullptr);
}

// Stores the duration that suiTrackBar1MouseUp maps bar positions against, and resets the bar to
// one step per pixel at its current width, starting from 0.
void PreviewPanel::MediaPlayer2FileOpen(int64_t duration) {
    previewDuration_ = duration;
    suiTrackBar1_->setTickInterval(kSeekBarTickFrequency);
    suiTrackBar1_->setMaximum(suiTrackBar1_->width());
    suiTrackBar1_->setValue(0);
}

void PreviewPanel::Image3Click() {
    // This only resumes a paused preview. The focus request follows either way.
    if (player_.IsOpen() && player_.State() == psPause) {
        player_.Resume();
    }
    emit listFocusRequested();
}

void PreviewPanel::Image4Click() {
    // This only pauses a preview that is not already paused.
    if (player_.IsOpen() && player_.State() != psPause) {
        player_.Pause();
    }
    emit listFocusRequested();
}

void PreviewPanel::Image5Click(bool hasSelectedRow) {
    if (!hasSelectedRow) {
        return;
    }
    // Stopping and reopening brings the preview back to its start.
    player_.Stop(true);
    Button31Click();
}

void PreviewPanel::Image14Click() {
    player_.SetMute(!player_.Mute());
    ShowSoundPicture();
}

void PreviewPanel::ShowSoundPicture() {
    // Redraws both pictures for the new mute state at the button's current size.
    const char* picture = player_.Mute() ? "mute" : "sound";
    const QSize size = Image14_->size();
    Image14_->SetPictures(PreviewButtonPicture(picture, size, false),
                          PreviewButtonPicture(picture, size, true));
}

void PreviewPanel::suiTrackBar1MouseDown() {
    // TogglePause pauses a playing preview and resumes a paused one while the bar is held.
    seekState_ = kSeekStateDown;
    if (player_.IsOpen()) {
        player_.TogglePause();
    }
}

void PreviewPanel::suiTrackBar1MouseUp() {
    seekState_ = kSeekStateUp;
    if (!player_.IsOpen()) {
        return;
    }
    // The player is paused whatever the press left it in, then seeks to the position
    // SeekBarTargetUs derives from value, maximum and duration. It always resumes afterwards, so a
    // released bar plays.
    if (player_.State() != psPause) {
        player_.Pause();
    }
    player_.Seek(
        0, false,
        SeekBarTargetUs(previewDuration_, suiTrackBar1_->value(), suiTrackBar1_->maximum()));
    player_.Resume();
}

void PreviewPanel::Image24Click() {
    // A copy, so the player may replace its picture while the file is written.
    TBitmap picture;
    // Without a frame, the picture stays empty and TakeSnapshot receives it as it is.
    if (TBitmap* shown = player_.GetCurrentFrame(); shown != nullptr) {
        auto lock = shown->Lock();
        picture.SetSize(shown->Width(), shown->Height());
        std::copy_n(shown->Bits(), shown->SizeInBytes(), picture.Bits());
    }
    try {
        const SnapshotResult result = TakeSnapshot(settings_, picture, previewFile_);
        // The item is ticked with the type the snapshot used, even when no picture was taken.
        TickPictureType(result.type);
        if (!result.isTaken) {
            return;
        }
        // Only a taken snapshot plays the click and shows the status text.
        clickSound_.Play(ClickSoundFile());
        emit statusMessage(Q(kSnapshotTakenText));
    } catch (const std::exception& error) {
        ReportError(QString::fromUtf8(error.what()));
    }
}

void PreviewPanel::Image26MouseDown(Qt::MouseButton button, QPoint globalPosition) {
    // The stored type is re-read before the menu can show, so its tick matches the settings.
    Button55Click();
    if (button == Qt::LeftButton || button == Qt::RightButton) {
        // The button stays highlighted until the menu's aboutToHide releases it.
        Image26_->SetHeld(true);
        suiPopupMenu4_->popup(globalPosition);
    }
}

void PreviewPanel::N6Click() {
    try {
        const std::filesystem::path folder = settings_.ReadSnapshotFolder();
        services_.desktopOpener.OpenPath(QString::fromStdString(folder.string()));
    } catch (const std::exception& error) {
        ReportError(QString::fromUtf8(error.what()));
    }
}

void PreviewPanel::N7Click() {
    // The dialog starts at the raw stored folder string. An empty answer means a cancel and leaves
    // the settings unchanged.
    const QString folder = services_.fileDialogs.ChooseFolder(
        this, Q(kSnapshotFolderCaption),
        QString::fromStdString(settings_.ReadString(kSnapshotSection, kSnapshotFolderKey)));
    if (!folder.isEmpty()) {
        settings_.WriteSnapshotFolder(folder.toStdString());
    }
}

void PreviewPanel::Button55Click() {
    TickPictureType(settings_.ReadPictureType());
}

void PreviewPanel::SetPictureType(PictureType type) {
    try {
        // A failed write is reported, and the item is ticked anyway.
        settings_.WritePictureType(type);
    } catch (const std::exception& error) {
        ReportError(QString::fromUtf8(error.what()));
    }
    TickPictureType(type);
}

void PreviewPanel::TickPictureType(PictureType type) {
    pictureTypeActions_[static_cast<int>(type)]->setChecked(true);
}

void PreviewPanel::ReportError(const QString& text) {
    services_.messageBoxes.Error(this, QStringLiteral("错误"), text);
}

} // namespace talvoro
