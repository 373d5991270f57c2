/*
 * Tests the preview panel against the real player, with SDL's offscreen video and dummy audio
 * drivers. Each test opens the h264_aac.mp4 fixture through SelectRow, clicks the panel's picture
 * buttons by object name and checks the player state, seek bar, mute picture, snapshot files, log
 * lines and status lines. init gives every test a fresh temporary home folder and SettingsFile,
 * while the dispatcher made in initTestCase lasts for the whole run. Player changes are
 * asynchronous, so they are awaited with QTRY_* checks of up to 10 s. Message boxes and folder
 * openings are recorded by the fakes rather than shown.
 */
#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QSlider>
#include <QtTest>

#include <filesystem>
#include <fstream>

#include "FakePlatformServices.h"
#include "MediaFixtures.h"
#include "PictureButton.h"
#include "PreviewPanel.h"
#include "QtMainThreadDispatcher.h"
#include "TestEnvironment.h"

namespace talvoro {

namespace fs = std::filesystem;

// The panel with the real player on SDL's offscreen video and dummy audio drivers.
class PreviewPanelTest : public QObject {
    Q_OBJECT
private slots:
    // The SDL variables are set before any panel, and so any player, is created.
    void initTestCase();
    void init();
    void cleanup();

    void selectingARowOpensItPausedAndSetsTheBar();
    void playPauseAndTheSeekBarEndPlaying();
    void stopReopensOnlyWithARowSelected();
    void soundButtonTogglesMuteAndPicture();
    void listBusyDoesNotOpen();
    void fileThePlayerCannotOpenGoesToTheLog();
    void snapshotsAreNumberedInTheChosenType();
    void snapshotFolderThatCannotBeMadeIsReported();
    void controlsCarryTheirNamesAndHints();

private:
    void OpenFixture(PreviewPanel& panel);
    // Unlike a plain findChild, a missing name stops the whole run with that name printed, instead
    // of crashing later on a null pointer.
    template <typename T> T* Child(QWidget& parent, const char* name) {
        T* child = parent.findChild<T*>(QString::fromLatin1(name));
        if (child == nullptr) {
            qFatal("no child %s", name);
        }
        return child;
    }

    std::unique_ptr<ScopedQtMainThreadDispatcher> dispatcher_;
    std::unique_ptr<testing::ScopedTempDir> home_;
    std::unique_ptr<SettingsFile> settings_;
    testing::FakePlatformServices fakes_;
    fs::path source_;
};

// The dispatcher is kept in a member so it stays in place across every test.
void PreviewPanelTest::initTestCase() {
    qputenv("SDL_VIDEODRIVER", "offscreen");
    qputenv("SDL_AUDIODRIVER", "dummy");
    dispatcher_ = std::make_unique<ScopedQtMainThreadDispatcher>();
    source_ = testing::Fixture("h264_aac.mp4");
}

// A new temporary home each time means default snapshot folders and settings start empty, so
// numbering like "_1.bmp" is predictable.
void PreviewPanelTest::init() {
    home_ = std::make_unique<testing::ScopedTempDir>();
    UserFolders folders;
    folders.home = home_->path();
    settings_ = std::make_unique<SettingsFile>(folders);
    fakes_.messageBoxes.shown.clear();
}

// Releasing the settings here means they are gone before the next init replaces home_ and so
// deletes the folder they were read from.
void PreviewPanelTest::cleanup() {
    settings_.reset();
}

// The false argument means the list is not busy; listBusyDoesNotOpen shows that true only records
// the file. The test waits for both the fixture's duration of 3'000'000 and the Paused state.
void PreviewPanelTest::OpenFixture(PreviewPanel& panel) {
    panel.SelectRow(source_.string(), false);
    QTRY_COMPARE_WITH_TIMEOUT(panel.PreviewDuration(), int64_t(3'000'000), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(panel.State(), PreviewState::Paused, 10000);
}

void PreviewPanelTest::selectingARowOpensItPausedAndSetsTheBar() {
    PreviewPanel panel(fakes_.Services(), *settings_);
    panel.show();
    auto* bar = Child<QSlider>(panel, "suiTrackBar1");
    // Moving the bar first shows that opening a file resets it to 0.
    bar->setValue(100);
    OpenFixture(panel);
    QCOMPARE(panel.PreviewFile(), source_.string());
    QCOMPARE(bar->value(), 0);
    // The bar's range follows its width in pixels.
    QCOMPARE(bar->maximum(), bar->width());
    // The first picture is on the screen while paused.
    QTRY_VERIFY_WITH_TIMEOUT(panel.MediaPlayer2().GetCurrentFrame()->Width() == 320, 10000);
}

void PreviewPanelTest::playPauseAndTheSeekBarEndPlaying() {
    PreviewPanel panel(fakes_.Services(), *settings_);
    panel.show();
    OpenFixture(panel);
    // Each play or pause click asks the list to take back focus, which gives the count of 2 below.
    QSignalSpy focus(&panel, &PreviewPanel::listFocusRequested);
    Child<PictureButton>(panel, "Image3")->click();
    QTRY_COMPARE(panel.State(), PreviewState::Playing);
    Child<PictureButton>(panel, "Image4")->click();
    QTRY_COMPARE(panel.State(), PreviewState::Paused);
    QCOMPARE(focus.count(), 2);

    // Dragged while paused: down toggles to playing, up seeks and leaves it playing.
    auto* bar = Child<QSlider>(panel, "suiTrackBar1");
    // The press and release handlers are called directly. "Down" and "UP" are the exact SeekState
    // strings expected.
    panel.suiTrackBar1MouseDown();
    QCOMPARE(panel.SeekState(), std::string_view("Down"));
    bar->setValue(bar->maximum() / 2);
    panel.suiTrackBar1MouseUp();
    QCOMPARE(panel.SeekState(), std::string_view("UP"));
    QTRY_COMPARE(panel.State(), PreviewState::Playing);
    int64_t shownAt = -1;
    // The comma expression fetches the frame's time and then tests it. Half the bar should land
    // near 1'500'000 of the 3'000'000 duration, and the 1'400'000 threshold leaves some slack.
    QTRY_VERIFY_WITH_TIMEOUT((panel.MediaPlayer2().GetCurrentFrame(&shownAt), shownAt >= 1'400'000),
                             10000);
}

void PreviewPanelTest::stopReopensOnlyWithARowSelected() {
    PreviewPanel panel(fakes_.Services(), *settings_);
    bool isRowSelected = false;
    panel.SetRowSelectionQuery([&] { return isRowSelected; });
    panel.show();
    OpenFixture(panel);
    Child<PictureButton>(panel, "Image3")->click();
    QTRY_COMPARE(panel.State(), PreviewState::Playing);
    // While no row is selected, Stop leaves playback running. With a row selected, it reopens the
    // file paused.
    Child<PictureButton>(panel, "Image5")->click();
    QCOMPARE(panel.State(), PreviewState::Playing);
    isRowSelected = true;
    Child<PictureButton>(panel, "Image5")->click();
    QTRY_COMPARE_WITH_TIMEOUT(panel.State(), PreviewState::Paused, 10000);
    // Closing takes effect at once, without waiting.
    panel.ClosePreview();
    QCOMPARE(panel.State(), PreviewState::NothingOpen);
}

void PreviewPanelTest::soundButtonTogglesMuteAndPicture() {
    PreviewPanel panel(fakes_.Services(), *settings_);
    auto* sound = Child<PictureButton>(panel, "Image14");
    // Grabbing renders the button even though the panel was never shown, so its picture can be
    // compared before and after.
    const QImage before = sound->grab().toImage();
    sound->click();
    QVERIFY(panel.MediaPlayer2().Mute());
    QVERIFY(sound->grab().toImage() != before);
    sound->click();
    QVERIFY(!panel.MediaPlayer2().Mute());
    QCOMPARE(sound->grab().toImage(), before);
}

void PreviewPanelTest::listBusyDoesNotOpen() {
    PreviewPanel panel(fakes_.Services(), *settings_);
    panel.SelectRow(source_.string(), true);
    QCOMPARE(panel.PreviewFile(), source_.string());
    // The short wait gives any asynchronous open a chance to show up before the state is checked.
    QTest::qWait(100);
    QCOMPARE(panel.State(), PreviewState::NothingOpen);
}

void PreviewPanelTest::fileThePlayerCannotOpenGoesToTheLog() {
    const fs::path broken = home_->path() / "broken.avi";
    std::ofstream(broken) << "not a video";
    PreviewPanel panel(fakes_.Services(), *settings_);
    QSignalSpy log(&panel, &PreviewPanel::logLine);
    panel.SelectRow(broken.string(), false);
    // The failure is reported as exactly one log line, before SelectRow returns and without any
    // message box.
    QCOMPARE(log.count(), 1);
    QVERIFY(!log.first().first().toString().isEmpty());
    QCOMPARE(panel.State(), PreviewState::NothingOpen);
    QVERIFY(fakes_.messageBoxes.shown.empty());
}

void PreviewPanelTest::snapshotsAreNumberedInTheChosenType() {
    PreviewPanel panel(fakes_.Services(), *settings_);
    panel.show();
    QSignalSpy status(&panel, &PreviewPanel::statusMessage);
    // Nothing shown yet: no file, no message.
    Child<PictureButton>(panel, "Image24")->click();
    QCOMPARE(status.count(), 0);

    OpenFixture(panel);
    QTRY_VERIFY_WITH_TIMEOUT(panel.MediaPlayer2().GetCurrentFrame()->Width() > 0, 10000);
    const fs::path folder = home_->path() / "Videos/Talvoro/快照";
    const std::string stem = source_.stem().string();
    Child<PictureButton>(panel, "Image24")->click();
    QVERIFY(fs::is_regular_file(folder / (stem + "_1.bmp")));
    QCOMPARE(status.count(), 1);
    QCOMPARE(status.last().first().toString(),
             QString("已经为您捕获视频快照，您可以点击“快照设置”按钮打开快照目录查看图片。"));

    // Switching type restarts the numbering for that extension, giving "_1.jpg" next to "_1.bmp",
    // and the choice is saved as "JPG".
    panel.findChild<QAction*>("JPEG1")->trigger();
    QVERIFY(panel.findChild<QAction*>("JPEG1")->isChecked());
    Child<PictureButton>(panel, "Image24")->click();
    QVERIFY(fs::is_regular_file(folder / (stem + "_1.jpg")));
    Child<PictureButton>(panel, "Image24")->click();
    QVERIFY(fs::is_regular_file(folder / (stem + "_2.jpg")));
    QCOMPARE(QString::fromStdString(settings_->ReadString(kSnapshotSection, kSnapshotPictureKey)),
             QString("JPG"));
    // "打开快照目录" opens that folder with the desktop's handler.
    fakes_.desktopOpener.opened.clear();
    panel.findChild<QAction*>("N6")->trigger();
    QCOMPARE(fakes_.desktopOpener.opened.size(), size_t(1));
    QCOMPARE(fakes_.desktopOpener.opened.front().toLocalFile(),
             QString::fromStdString(folder.string()));
}

void PreviewPanelTest::snapshotFolderThatCannotBeMadeIsReported() {
    // A regular file cannot hold a subfolder, so "a file/shots" cannot be created.
    const fs::path blocker = home_->path() / "a file";
    std::ofstream(blocker) << "x";
    settings_->WriteString(kSnapshotSection, kSnapshotFolderKey, (blocker / "shots").string());
    PreviewPanel panel(fakes_.Services(), *settings_);
    panel.show();
    OpenFixture(panel);
    QTRY_VERIFY_WITH_TIMEOUT(panel.MediaPlayer2().GetCurrentFrame()->Width() > 0, 10000);
    QSignalSpy status(&panel, &PreviewPanel::statusMessage);
    Child<PictureButton>(panel, "Image24")->click();
    // The failure appears as one non-empty message box instead of a status line.
    QCOMPARE(status.count(), 0);
    QCOMPARE(fakes_.messageBoxes.shown.size(), size_t(1));
    QVERIFY(!fakes_.messageBoxes.shown.front().text.isEmpty());
}

void PreviewPanelTest::controlsCarryTheirNamesAndHints() {
    PreviewPanel panel(fakes_.Services(), *settings_);
    const std::pair<const char*, const char*> buttons[] = {
        {"Image3", "播放"},       {"Image4", "暂停"},      {"Image5", "停止"},
        {"Image14", "声音/静音"}, {"Image24", "捕捉快照"}, {"Image26", "快照设置"},
    };
    // Each button's tooltip and accessible name are the same hint text.
    for (const auto& [name, hint] : buttons) {
        auto* button = Child<PictureButton>(panel, name);
        QCOMPARE(button->toolTip(), QString::fromUtf8(hint));
        QCOMPARE(button->accessibleName(), QString::fromUtf8(hint));
    }
    QStringList items;
    for (QAction* action : panel.SnapshotMenu()->actions()) {
        // Separators are listed as "-" so that the menu's order and divisions can be compared as
        // one list.
        items << (action->isSeparator() ? QString("-") : action->text());
    }
    QCOMPARE(items, (QStringList{"打开快照目录", "设置快照目录", "-", "快照保存类型"}));
    QStringList types;
    for (const char* name : {"BMP1", "JPEG1", "GIF1", "PNG1"}) {
        types << panel.findChild<QAction*>(name)->text();
    }
    QCOMPARE(types, (QStringList{"BMP图片", "JPG图片", "GIF图片", "PNG图片"}));
    // BMP is the type checked with fresh settings.
    QVERIFY(panel.findChild<QAction*>("BMP1")->isChecked());
}

} // namespace talvoro

// QTEST_MAIN creates the application and runs every slot of the namespaced class.
QTEST_MAIN(talvoro::PreviewPanelTest)
#include "PreviewPanelTest.moc"
