// The engine's preview window in the Qt program: what it shows, how it is closed, and a running
// task's preview through the Qt dispatcher.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>

#include <QApplication>
#include <QRegularExpression>
#include <QtTest>

#include "../engine/HookTestMedia.h"
#include "ConvertEngine.h"
#include "PreviewWindow.h"
#include "QtMainThreadDispatcher.h"

using namespace talvoro;

namespace {

// The visible preview windows.
QList<PreviewWindow*> OpenPreviewWindows() {
    QList<PreviewWindow*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<PreviewWindow*>(widget); window && window->isVisible()) {
            windows.push_back(window);
        }
    }
    return windows;
}

} // namespace

class PreviewWindowTest : public QObject {
    Q_OBJECT
private slots:
    // Fills every pixel of a 40x30 bitmap with one colour, then checks the window's size, title,
    // flags and painted pixels only after the first picture has been shown.
    void showsThePictureWithItsTimeAsCaption() {
        TBitmap bitmap(40, 30);
        for (int y = 0; y < bitmap.Height(); ++y) {
            uint8_t* row = bitmap.ScanLine(y);
            for (int x = 0; x < bitmap.Width(); ++x) {
                // Three bytes per pixel, so pixel x starts at byte 3x; for x = 2 the bytes are
                // row[6], row[7] and row[8].
                row[x * 3] = 10;      // blue
                row[x * 3 + 1] = 20;  // green
                row[x * 3 + 2] = 200; // red
            }
        }
        PreviewWindowFactoryQt factory;
        // The factory hands back the surface interface, and the cast reaches the Qt widget behind
        // it; the empty callback means no close is watched in this test.
        std::unique_ptr<PreviewSurface> surface = factory.CreatePreviewWindow(40, 30, [] {});
        auto* window = dynamic_cast<PreviewWindow*>(surface.get());
        QVERIFY(window != nullptr);
        surface->ShowPicture(bitmap, "00:01:02.040");

        QVERIFY(window->isVisible());
        QCOMPARE(window->windowTitle(), QStringLiteral("00:01:02.040"));
        QCOMPARE(window->size(), QSize(40, 30));
        QVERIFY(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(window->windowType(), Qt::Tool);
        QVERIFY(!window->accessibleName().isEmpty());
        const QImage shown = window->grab().toImage();
        // Pixel (39, 29) is the last one of the 40x30 window, so the picture covers the whole
        // window; QColor takes red first, the reverse of the bitmap's byte order.
        QCOMPARE(QColor(shown.pixel(5, 5)), QColor(200, 20, 10));
        QCOMPARE(QColor(shown.pixel(39, 29)), QColor(200, 20, 10));
    }

    // The callback given to the factory is the close report, and a user close must call it exactly
    // once and leave the window hidden.
    void closingByTheUserIsReportedOnce() {
        int closedCount = 0;
        PreviewWindowFactoryQt factory;
        std::unique_ptr<PreviewSurface> surface =
            factory.CreatePreviewWindow(16, 16, [&closedCount] { ++closedCount; });
        surface->ShowPicture(TBitmap(16, 16), "00:00:00.000");
        auto* window = dynamic_cast<PreviewWindow*>(surface.get());
        // close() returns true only when the close event was accepted.
        QVERIFY(window->close());
        QCOMPARE(closedCount, 1);
        QVERIFY(!window->isVisible());
    }

    void aRunningTaskShowsItsPreviewUntilTheUserClosesIt() {
        // The dispatcher lets the engine's worker threads run their calls on this thread, and the
        // temporary folder receives the output file.
        ScopedQtMainThreadDispatcher dispatcher;
        ScopedPreviewWindows windows;
        testing::ScopedTempDir folder;
        TConvertEngine engine;
        QVERIFY(engine.LoadLibraries(""));
        engine.SetPreview(true);
        TInputOptions inputOptions;
        InitInputOptions(inputOptions);
        inputOptions.ExtOptions = "re=1"; // two seconds, so the user has time to close it
        // The first task added gets index 0, which the terminate handler and Task(0) below rely
        // on.
        QCOMPARE(engine.AddTask(testing::HookSource().string(), &inputOptions), 0);
        TOutputOptions outputOptions;
        InitOutputOptions(outputOptions);
        outputOptions.VideoCodec = "mpeg4";
        QVERIFY(engine.SetOutputFile(0, (folder / "out.avi").string(), &outputOptions));
        std::atomic<bool> isBatchEnded = false;
        std::atomic<bool> isFinished = false;
        // The handler gets TaskIndex 0 for the task and -1 at the end of the batch; the flags are
        // atomics so the polling below sees the handler's writes whatever thread runs it.
        engine.OnTerminate = [&](TCustomConvertEngine*, const TTerminateInfo& info) {
            if (info.TaskIndex == 0) {
                isFinished = info.Finished;
            }
            if (info.TaskIndex == -1) {
                isBatchEnded = true;
            }
        };
        engine.StartTask(1);

        // QTRY keeps processing events while it polls, which is what lets dispatched preview calls
        // run; the first window may take up to 20 seconds to appear.
        QTRY_COMPARE_WITH_TIMEOUT(OpenPreviewWindows().size(), 1, 20000);
        PreviewWindow* window = OpenPreviewWindows().front();
        // The window takes the source's frame size.
        QCOMPARE(window->size(), QSize(testing::kHookSourceWidth, testing::kHookSourceHeight));
        // The title must be a time under ten seconds with three millisecond digits, such as
        // "00:00:01.480"; the anchors turn contains() into a whole-title match.
        QTRY_VERIFY_WITH_TIMEOUT(window->windowTitle().contains(
                                     QRegularExpression(QStringLiteral("^00:00:0\\d\\.\\d{3}$"))),
                                 5000);
        QVERIFY(!window->Picture().isNull());
        // Closing turns off this task's preview, yet the conversion still runs to a finished end
        // with no preview window left open.
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(!engine.Task(0).is_preview(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(isBatchEnded.load(), 60000);
        QVERIFY(isFinished.load());
        QVERIFY(OpenPreviewWindows().isEmpty());
        QVERIFY2(engine.Preview(), "closing one window leaves the property for the other tasks");
    }
};

QTEST_MAIN(PreviewWindowTest)
#include "PreviewWindowTest.moc"
