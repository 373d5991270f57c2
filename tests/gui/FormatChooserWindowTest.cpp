/*
 * Qt Test suite for the format chooser window together with the options dialog it opens, both
 * built on fake platform services so every message box is recorded instead of shown. Each test
 * slot builds a fresh ChooserFixture and drives it with clicks, key presses and tab changes. The
 * tests check the window's texts and object names, that each page's entries match
 * ProfileCatalogue, how the selection writes settings.profileIndex, and the modal round trip from
 * Run through the options dialog and back. WhenShown callbacks act inside the modal loops, and a
 * ModalGuard must not fire.
 */
#include <memory>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "ConversionSettings.h"
#include "DialogTestSupport.h"
#include "FakePlatformServices.h"
#include "FormatChooser.h"
#include "OptionsDialog.h"
#include "ProfileCatalogue.h"

namespace talvoro::testing {
namespace {

// A chooser with its options dialog, as the main window makes them.
struct ChooserFixture {
    // Declaration order matters: services and settings are built before the two windows that take
    // them, and options before chooser, which holds a reference to it.
    FakePlatformServices services;
    ConversionSettings settings;
    // Counts calls to the options dialog's duration reader, which returns the fixed 95'000'000;
    // the tests expect one read per showing of the options dialog and none when it never opens.
    int durationReads = 0;
    TForm8 options{settings, services.Services(),
                   [this](const TInputOptions&) -> std::optional<std::int64_t> {
                       ++durationReads;
                       return 95'000'000;
                   },
                   [] { return std::string("skin7"); }};
    TForm7 chooser{settings, options, services.Services(), [] { return std::string("skin2"); }};

    // inputPath is set before BeginAdd, which receives it with "/out"; the output paths checked
    // later, such as "/out/movie.avi", come from these two values.
    ChooserFixture() {
        settings.inputPath = "/videos/movie.avi";
        options.BeginAdd("/out", settings.inputPath, true);
    }
    QListWidget* List(const char* name) { return chooser.findChild<QListWidget*>(name); }
    QPushButton* Button(const char* name) { return chooser.findChild<QPushButton*>(name); }
    // Takes the first QTabWidget child; the chooser has only one, which holds the format pages.
    QTabWidget* Pages() { return chooser.findChild<QTabWidget*>(); }
};

// A point of the list's viewport that holds no entry.
QPoint EmptySpot(QListWidget& list) {
    // Lays the items out first, so itemAt gives real positions even when the window has not been
    // shown.
    list.doItemsLayout();
    const QSize size = list.viewport()->size();
    // Probes from the bottom-right corner, starting 2 pixels in and stepping 4 pixels, because
    // empty space is most likely after the last entry; returns (-1, -1) when every probe hits an
    // entry, and the caller checks for this.
    for (int y = size.height() - 2; y > 0; y -= 4) {
        for (int x = size.width() - 2; x > 0; x -= 4) {
            if (list.itemAt(QPoint(x, y)) == nullptr) {
                return {x, y};
            }
        }
    }
    return {-1, -1};
}

} // namespace

class FormatChooserWindowTest : public QObject {
    Q_OBJECT

private slots:
    void textsAndNamesAreTheWindowsOwn() {
        ChooserFixture f;
        QCOMPARE(f.chooser.windowTitle(), QStringLiteral("选择转换格式"));
        QVERIFY(f.chooser.findChild<QLabel*>()->text() ==
                QStringLiteral("请选择您要转换的影片格式："));
        struct Page {
            const char* caption;
            const char* listName;
            int base;
            int count;
            const char* first;
            const char* last;
        };
        // base is the catalogue index of a page's first entry, so entry i must show
        // ProfileCatalogue::Find(base + i)->caption; for example, entry 3 of the phone page is
        // index 103.
        const Page pages[] = {
            {"智能手机视频格式", "suiListView4", 300, 20, "智能手机视频格式",
             "网络机顶盒AVI视频格式"},
            {"手机3GP视频音频格式", "suiListView2", 100, 20, "3GP手机视频格式",
             "手机AMR_NB音频格式"},
            {"更多电脑常用视频格式", "suiListView1", 1, 24, "电脑上使用的AVI/MPEG视频",
             "Motion Jpeg(MJpeg)视频格式"},
            {"更多音频格式", "suiListView3", 200, 10, "MP3音频格式", "AMR（手机）音频格式"},
            {"新一代高效视频格式", "suiListView5", 400, 7, "H.265/HEVC手机平板视频(MP4)",
             "Opus音频格式"},
        };
        QTabWidget* tabs = f.Pages();
        QCOMPARE(tabs->count(), static_cast<int>(std::size(pages)));
        for (int page = 0; page < tabs->count(); ++page) {
            const Page& expected = pages[page];
            QCOMPARE(tabs->tabText(page), QString::fromUtf8(expected.caption));
            auto* list = qobject_cast<QListWidget*>(tabs->widget(page));
            QVERIFY(list != nullptr);
            QCOMPARE(list->objectName(), QString::fromLatin1(expected.listName));
            QCOMPARE(list->viewMode(), QListView::IconMode);
            QCOMPARE(list->iconSize(), QSize(60, 60));
            QCOMPARE(list->count(), expected.count);
            QCOMPARE(list->item(0)->text(), QString::fromUtf8(expected.first));
            QCOMPARE(list->item(expected.count - 1)->text(), QString::fromUtf8(expected.last));
            for (int entry = 0; entry < expected.count; ++entry) {
                QCOMPARE(list->item(entry)->text(),
                         Q(ProfileCatalogue::Find(expected.base + entry)->caption));
                QVERIFY(!list->item(entry)->icon().pixmap(60, 60).isNull());
            }
        }
        QCOMPARE(f.Button("suiButton1")->text(), QStringLiteral("下一步"));
        QCOMPARE(f.Button("suiButton2")->text(), QStringLiteral("取消"));
        // Every button, list and tab widget must carry an accessible name; the object name is
        // printed on failure.
        for (auto* control : f.chooser.findChildren<QWidget*>()) {
            if (qobject_cast<QAbstractButton*>(control) || qobject_cast<QListWidget*>(control) ||
                qobject_cast<QTabWidget*>(control)) {
                QVERIFY2(!control->accessibleName().isEmpty(), qPrintable(control->objectName()));
            }
        }
    }

    // Showing the window selects row 0 of page 0 (index 300), and switching tabs selects the first
    // entry of the new page, for example 200 on the audio page.
    void selectionRuleFollowsListsAndPages() {
        ChooserFixture f;
        f.chooser.show();
        QCOMPARE(f.settings.profileIndex, 300);
        QCOMPARE(f.Pages()->currentIndex(), 0);
        QCOMPARE(f.List("suiListView4")->currentRow(), 0);
        QVERIFY(f.List("suiListView3")->selectedItems().isEmpty());

        // The user clicks the audio tab: its first entry.
        f.Pages()->setCurrentIndex(3);
        QCOMPARE(f.settings.profileIndex, 200);
        QCOMPARE(f.List("suiListView3")->selectedItems().value(0)->text(),
                 QStringLiteral("MP3音频格式"));
        f.Pages()->setCurrentIndex(0);
        QCOMPARE(f.settings.profileIndex, 300);

        // The fourth entry of the phone page, picked with the mouse.
        f.Pages()->setCurrentIndex(1);
        QListWidget* phones = f.List("suiListView2");
        phones->doItemsLayout();
        const QRect fourth = phones->visualItemRect(phones->item(3));
        QTest::mouseClick(phones->viewport(), Qt::LeftButton, {}, fourth.center());
        // The fourth entry of the phone page is 100 + 3 = 103, and picking it raises no message.
        QCOMPARE(f.settings.profileIndex, 103);
        QVERIFY(f.services.messageBoxes.shown.empty());
    }

    void clickOnEmptySpaceClearsTheSelectionAndAsksForAType() {
        ChooserFixture f;
        f.chooser.show();
        f.Pages()->setCurrentIndex(3);
        QListWidget* audio = f.List("suiListView3");
        const QPoint empty = EmptySpot(*audio);
        QVERIFY(empty.x() >= 0);
        QTest::mouseClick(audio->viewport(), Qt::LeftButton, {}, empty);
        QVERIFY(audio->selectedItems().isEmpty());
        // With nothing selected, the index becomes the page's base minus one: 200 - 1 = 199 on the
        // audio page.
        QCOMPARE(f.settings.profileIndex, 199);
        QCOMPARE(f.services.messageBoxes.shown.size(), std::size_t{1});
        QCOMPARE(f.services.messageBoxes.shown[0].caption, QStringLiteral("提示"));
        QCOMPARE(f.services.messageBoxes.shown[0].text,
                 QStringLiteral("请选择一个要转换的类型,然后点击“下一步”按钮！"));
        QCOMPARE(f.services.messageBoxes.shown[0].icon, MessageBoxIcon::Information);
    }

    void nextWithoutSelectionShowsTheMessageInsteadOfTheOptions() {
        ChooserFixture f;
        f.chooser.show();
        f.Pages()->setCurrentIndex(1);
        f.List("suiListView2")->clearSelection();
        // The same rule holds on the phone page: 100 - 1 = 99.
        QCOMPARE(f.settings.profileIndex, 99);
        // "Next" without a selection only shows the message. The chooser stays visible, the
        // options dialog never opens, and the duration is never read.
        QTest::mouseClick(f.Button("suiButton1"), Qt::LeftButton);
        QCOMPARE(f.services.messageBoxes.shown.size(), std::size_t{1});
        QCOMPARE(f.services.messageBoxes.shown[0].text,
                 QStringLiteral("请选择一个要转换的类型,然后点击“下一步”按钮！"));
        QVERIFY(f.chooser.isVisible());
        QVERIFY(!f.options.isVisible());
        QCOMPARE(f.durationReads, 0);
    }

    // The close box, Escape and the cancel button each make Run return false and set the result to
    // "2". While the chooser is shown, the result reads "1".
    void closeBoxAndCancelEndTheAdd() {
        ChooserFixture f;
        const ModalGuard guard;
        WhenShown(f.chooser, [&] { f.chooser.close(); });
        QVERIFY(!f.chooser.Run());
        QCOMPARE(f.chooser.chooserResult(), std::string("2"));

        WhenShown(f.chooser, [&] { QTest::keyClick(&f.chooser, Qt::Key_Escape); });
        QVERIFY(!f.chooser.Run());
        QCOMPARE(f.chooser.chooserResult(), std::string("2"));

        WhenShown(f.chooser, [&] {
            QCOMPARE(f.chooser.chooserResult(), std::string("1"));
            QTest::mouseClick(f.Button("suiButton2"), Qt::LeftButton);
        });
        QVERIFY(!f.chooser.Run());
        QCOMPARE(f.chooser.chooserResult(), std::string("2"));
        QVERIFY(!guard.HasFired());
        QCOMPARE(f.durationReads, 0);
    }

    void optionsCancelReturnsToTheChooserAndConfirmEndsIt() {
        ChooserFixture f;
        const ModalGuard guard;
        f.chooser.show();
        f.Pages()->setCurrentIndex(2);
        f.List("suiListView1")->setCurrentRow(20);
        f.chooser.hide();
        // Row 20 of the page whose base is 1 gives 1 + 20 = 21; the selection is made on the shown
        // window, which is then hidden so that Run can show it again.
        QCOMPARE(f.settings.profileIndex, 21);

        bool sawOptionsTwice = false;
        // Each callback arms the next window's callback before clicking, because that click opens
        // the next window's modal loop. suiButton2 on the options dialog goes back to the chooser,
        // and suiButton1 confirms.
        WhenShown(f.chooser, [&] {
            QTest::mouseClick(f.Button("suiButton1"), Qt::LeftButton);
            WhenShown(f.options, [&] {
                QVERIFY(!f.chooser.isVisible());
                QCOMPARE(f.options.findChild<QComboBox*>("suiComboBox1")->currentText(),
                         QStringLiteral("PAL_VCD视频压缩器"));
                QTest::mouseClick(f.options.findChild<QPushButton*>("suiButton2"), Qt::LeftButton);
                WhenShown(f.chooser, [&] {
                    // Back with its page and selection as they were.
                    QCOMPARE(f.Pages()->currentIndex(), 2);
                    QCOMPARE(f.List("suiListView1")->currentRow(), 20);
                    QTest::mouseClick(f.Button("suiButton1"), Qt::LeftButton);
                    WhenShown(f.options, [&] {
                        sawOptionsTwice = true;
                        QTest::mouseClick(f.options.findChild<QPushButton*>("suiButton1"),
                                          Qt::LeftButton);
                    });
                });
            });
        });
        QVERIFY(f.chooser.Run());
        QVERIFY(!guard.HasFired());
        QVERIFY(sawOptionsTwice);
        QCOMPARE(f.chooser.chooserResult(), std::string("1"));
        QVERIFY(!f.chooser.isVisible());
        QVERIFY(!f.options.isVisible());
        // The options dialog was shown twice, so the duration was read twice.
        QCOMPARE(f.durationReads, 2);
        QCOMPARE(f.settings.target, std::string("vcd"));
        QCOMPARE(f.settings.tvNorm, std::string("PAL"));
        QCOMPARE(f.settings.outputPath, std::string("/out/movie_PAL.mpg"));
        QCOMPARE(f.chooser.styleSheet().isEmpty(), false);
    }

    void doubleClickOnAnEntryActsAsNext() {
        ChooserFixture f;
        const ModalGuard guard;
        WhenShown(f.chooser, [&] {
            QListWidget* smartphones = f.List("suiListView4");
            smartphones->doItemsLayout();
            const QPoint second = smartphones->visualItemRect(smartphones->item(1)).center();
            QTest::mouseClick(smartphones->viewport(), Qt::LeftButton, {}, second);
            // The single click selects entry 1 first; the double click then acts as "Next", which
            // gives profile 301.
            QTest::mouseDClick(smartphones->viewport(), Qt::LeftButton, {}, second);
            WhenShown(f.options, [&] {
                QTest::mouseClick(f.options.findChild<QPushButton*>("suiButton1"), Qt::LeftButton);
            });
        });
        QVERIFY(f.chooser.Run());
        QVERIFY(!guard.HasFired());
        QCOMPARE(f.settings.profileIndex, 301);
        QCOMPARE(f.settings.outputPath, std::string("/out/movie.avi"));
    }
};

// Returns qExec's result, which is nonzero when any test slot fails.
int RunFormatChooserWindowTests(int argc, char** argv) {
    FormatChooserWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace talvoro::testing

#include "FormatChooserWindowTest.moc"
