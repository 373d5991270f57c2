// The list's context menu and "当前文件完成后停止" in the main window on the offscreen platform,
// with real conversions of generated fixtures; the file manager and the player are fakes.
// With TALVORO_SCREENSHOT_DIR set, the screen with the open menu is saved there as a PNG (run on
// the xcb platform under a virtual X server to look at it).
#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QScreen>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

#include "AddFiles.h"
#include "DesktopBatchServices.h"
#include "GuiTestSupport.h"
#include "OptionsDialogLogic.h"
#include "QtMainThreadDispatcher.h"
#include "RowFiles.h"
#include "RowFilesMenu.h"

using namespace talvoro;
using namespace talvoro::testing;

namespace {

// Two minutes for a batch of real conversions to end.
constexpr int kBatchTimeoutMs = 120000;

// Records each path it is asked to show instead of opening a file manager.
class FakeRevealer final : public FileRevealer {
public:
    QStringList shown;
    void ShowItem(const QString& path) override { shown << path; }
};

// Records each played path; with isBroken set, Play fails and fills in an error text, like a
// player that cannot start.
class FakePlayer final : public OutputPlayer {
public:
    QStringList played;
    bool isBroken = false;
    bool Play(const QString& path, QString& error) override {
        if (isBroken) {
            error = QStringLiteral("no player here");
            return false;
        }
        played << path;
        return true;
    }
};

// Adds files with a profile's defaults as the several-files add does after its dialogs.
void AddWithProfile(WindowFixture& fixture, const std::vector<std::string>& files,
                    int profileIndex) {
    // The options dialog logic runs with the chosen profile and the first file as input, and it
    // must confirm with no message before the files are added.
    BatchController& controller = fixture.window->Controller();
    QVERIFY(BeginAdd(controller));
    ConversionSettings& settings = fixture.window->Settings();
    settings.profileIndex = profileIndex;
    settings.inputPath = files.front();
    OptionsDialogLogic dialog(settings);
    dialog.ResetClipBox(false);
    dialog.Open(controller.Choices().outputFolder, files.front(), ReadDurationWithEngine);
    QVERIFY(dialog.Confirm().message.empty());
    // AddSeveralFiles receives the files last first, yet the tests below expect row 0 to hold the
    // first file and row 1 the second.
    const std::vector<std::string> walk(files.rbegin(), files.rend());
    const AddResult result = AddSeveralFiles(controller, walk, [](const UserMessage& message) {
        QFAIL(qPrintable(QStringLiteral("unexpected message: ") + Q(message.text)));
    });
    // Every file must give exactly one row.
    QCOMPARE(result.AddedRowCount(), files.size());
}

// The texts of the menu's entries in their order, separators left out.
QStringList ActionTexts(const QMenu& menu) {
    QStringList texts;
    for (const QAction* action : menu.actions()) {
        if (!action->isSeparator()) {
            texts << action->text();
        }
    }
    return texts;
}

// Finds an entry by its object name, or null when the menu has none with that name.
QAction* ActionNamed(const QMenu& menu, const char* name) {
    return menu.findChild<QAction*>(QString::fromLatin1(name));
}

} // namespace

class RowFilesMenuTest : public QObject {
    Q_OBJECT
private slots:
    // One dispatcher serves the whole test case, because the conversions call back on the UI
    // thread.
    void initTestCase() { dispatcher_ = std::make_unique<ScopedQtMainThreadDispatcher>(); }
    void cleanupTestCase() { dispatcher_.reset(); }

    void menuShowsARowsFilesAndPlaysAFinishedOutput() {
        WindowFixture fixture;
        FakeRevealer revealer;
        FakePlayer player;
        // The fakes record what the menu asks to show or play.
        fixture.window->RowMenu().SetServices(revealer, player);
        fixture.window->show();
        const std::string one = fixture.Source("h264_aac.mp4", "one.mp4");
        const std::string two = fixture.Source("mpeg4_mp3.avi", "two.avi");
        AddWithProfile(fixture, {one, two}, 100);
        auto* view = fixture.Find<QTableView>(QStringLiteral("AdvListView1"));
        // The centre of a row's cell in column 1, in viewport coordinates, used as the place the
        // menu opens.
        const auto rowCentre = [view](int row) {
            return view->visualRect(view->model()->index(row, 1)).center();
        };

        // Away from the rows there is no menu.
        QVERIFY(fixture.window->RowMenu().PopupAt(QPoint(5, view->viewport()->height() - 3)) ==
                nullptr);

        // Not converted yet: no output to show, so its folder opens; nothing to play. (Whether
        // an add already claims the output's name is the add's business: the name is freed.)
        QFile::remove(QString::fromStdString(fixture.window->Controller().OutputPathOf(1)));
        // Opening the menu on a row also selects that row.
        QMenu* menu = fixture.window->RowMenu().PopupAt(rowCentre(1));
        QVERIFY(menu != nullptr);
        QCOMPARE(fixture.window->Controller().SelectedRow(), std::optional<std::size_t>(1));
        // Before a conversion there is no play entry.
        QCOMPARE(ActionTexts(*menu),
                 (QStringList{Q(kShowOutputFolderItem), Q(kShowSourceFolderItem)}));
        // With no output file yet, the output folder is opened through the desktop opener instead
        // of an item being shown.
        ActionNamed(*menu, "ShowOutputFolder")->trigger();
        QVERIFY(revealer.shown.isEmpty());
        QCOMPARE(fixture.fakes.desktopOpener.opened.size(), std::size_t{1});
        QCOMPARE(fixture.fakes.desktopOpener.opened.back().toLocalFile(),
                 QString::fromStdString(fixture.OutputFolder().string()));
        // The source file exists, so the item itself is shown; row 1's source is the second file.
        ActionNamed(*menu, "ShowSourceFolder")->trigger();
        QCOMPARE(revealer.shown, QStringList{QString::fromStdString(two)});
        menu->close();

        fixture.window->findChild<QComboBox*>(QStringLiteral("suiComboBox1"))->setCurrentIndex(0);
        fixture.Find(QStringLiteral("btnStart"))->click();
        // The batch has ended once the controller is back in RowsListed.
        QTRY_VERIFY_WITH_TIMEOUT(fixture.window->Controller().State() == BatchState::RowsListed,
                                 kBatchTimeoutMs);
        QCOMPARE(fixture.Cell(0, ListColumn::Status), QStringLiteral("完成"));

        menu = fixture.window->RowMenu().PopupAt(rowCentre(0));
        QVERIFY(menu != nullptr);
        QCOMPARE(ActionTexts(*menu), (QStringList{Q(kShowOutputFolderItem),
                                                  Q(kShowSourceFolderItem), Q(kPlayOutputItem)}));
        // Once the output exists, every entry of the menu is enabled.
        for (const QAction* action : menu->actions()) {
            QVERIFY(action->isSeparator() || action->isEnabled());
        }
        // The screenshot is taken only when the variable is set; the 300 ms wait lets the menu
        // paint first.
        if (const QByteArray folder = qgetenv("TALVORO_SCREENSHOT_DIR"); !folder.isEmpty()) {
            QTest::qWait(300);
            menu->screen()->grabWindow(0).save(QString::fromLocal8Bit(folder) +
                                               QStringLiteral("/row-menu.png"));
        }
        const QString output = QString::fromStdString(fixture.window->Controller().OutputPathOf(0));
        QVERIFY(QFileInfo(output).isFile());
        // With an existing output, the output entry shows the file itself.
        ActionNamed(*menu, "ShowOutputFolder")->trigger();
        QCOMPARE(revealer.shown.back(), output);
        ActionNamed(*menu, "PlayOutput")->trigger();
        QCOMPARE(player.played, QStringList{output});

        // A player that cannot start is reported, not ignored.
        player.isBroken = true;
        // The error text from Play is shown in exactly one message box.
        ActionNamed(*menu, "PlayOutput")->trigger();
        QCOMPARE(fixture.fakes.messageBoxes.shown.size(), std::size_t{1});
        QCOMPARE(fixture.fakes.messageBoxes.shown.back().text, QStringLiteral("no player here"));

        // An output removed since: the entry is there but cannot play.
        menu->close();
        // The menu is built again from the files as they are now, so the play entry is still
        // listed but disabled.
        QVERIFY(QFile::remove(output));
        menu = fixture.window->RowMenu().PopupAt(rowCentre(0));
        QVERIFY(!ActionNamed(*menu, "PlayOutput")->isEnabled());
        menu->close();
    }

    // With three files queued, the entry under the stop button is disabled until a run starts and
    // disabled again once used, while the stop button itself stays enabled.
    void stopAfterCurrentLetsTheRunningFileFinish() {
        WindowFixture fixture;
        fixture.window->show();
        AddWithProfile(fixture,
                       {fixture.Source("h264_aac.mp4", "one.mp4"),
                        fixture.Source("mpeg4_mp3.avi", "two.avi"),
                        fixture.Source("h264_aac.mp4", "three.mp4")},
                       100);
        fixture.window->findChild<QComboBox*>(QStringLiteral("suiComboBox1"))->setCurrentIndex(0);
        auto* stop = fixture.Find<QToolButton>(QStringLiteral("btnStop"));
        QVERIFY(stop->menu() != nullptr);
        QAction* afterCurrent =
            stop->menu()->findChild<QAction*>(QStringLiteral("StopAfterCurrent"));
        QVERIFY(afterCurrent != nullptr);
        QCOMPARE(afterCurrent->text(), QStringLiteral("当前文件完成后停止"));
        QVERIFY(!afterCurrent->isEnabled());

        fixture.Find(QStringLiteral("btnStart"))->click();
        QVERIFY(afterCurrent->isEnabled());
        afterCurrent->trigger();
        QVERIFY(!afterCurrent->isEnabled());
        QVERIFY(stop->isEnabled());
        // Only the first file gets converted; the other two keep their ready status and no message
        // box appears.
        QTRY_VERIFY_WITH_TIMEOUT(fixture.window->Controller().State() == BatchState::RowsListed,
                                 kBatchTimeoutMs);
        QCOMPARE(fixture.Cell(0, ListColumn::Status), QStringLiteral("完成"));
        QCOMPARE(fixture.Cell(1, ListColumn::Status), QStringLiteral("准备"));
        QCOMPARE(fixture.Cell(2, ListColumn::Status), QStringLiteral("准备"));
        QVERIFY(fixture.fakes.messageBoxes.shown.empty());
        QVERIFY(!afterCurrent->isEnabled());
    }

private:
    std::unique_ptr<ScopedQtMainThreadDispatcher> dispatcher_;
};

QTEST_MAIN(RowFilesMenuTest)
#include "RowFilesMenuTest.moc"
