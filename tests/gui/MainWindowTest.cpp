// The main window on the offscreen platform: its texts against the designed ones, the hints in
// the status bar, and the batch controller driven through its buttons with real conversions of
// generated fixtures. Dialogs, message boxes and power-off are the fakes.
#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QEnterEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTableView>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QToolTip>
#include <QtTest>

#include <fstream>

#include "AddFiles.h"
#include "GuiTestSupport.h"
#include "LogRouter.h"
#include "MediaFixtures.h"
#include "MediaInfoDialog.h"
#include "MediaProbe.h"
#include "OptionsDialogLogic.h"
#include "PreviewPanel.h"
#include "QtMainThreadDispatcher.h"
#include "Skins.h"

using namespace talvoro;
using namespace talvoro::testing;

namespace {

// Upper bound for waits on real conversions and on a long source's first progress; QTRY macros
// spin the event loop until it runs out.
constexpr int kBatchTimeoutMs = 120000;

// What the buttons the batch switches show, in one line for comparisons.
QString ButtonLine(const WindowFixture& fixture) {
    QString line;
    // A fixed order makes a whole button state read as one text, such as "btnAdd=1 btnRemove=0 …".
    // The expected lines in the tests below depend on this order, and trimmed drops the space
    // after the last entry.
    for (const char* name : {"btnAdd", "btnRemove", "btnClear", "btnStart", "btnPause", "btnStop",
                             "Button10", "Button11", "btnListRemove", "btnListClear"}) {
        line += QString::fromLatin1(name) + u'=' +
                (fixture.Find(QString::fromLatin1(name))->isEnabled() ? u'1' : u'0') + u' ';
    }
    return line.trimmed();
}

// A failed check returns from this helper only and marks the test failed. A disabled button is
// refused rather than clicked, since click() on it would do nothing and hide a wrong button state.
void Click(const WindowFixture& fixture, const char* name) {
    QAbstractButton* button = fixture.Find(QString::fromLatin1(name));
    QVERIFY2(button != nullptr, name);
    QVERIFY2(button->isEnabled(), name);
    button->click();
}

void SelectRow(const WindowFixture& fixture, int row) {
    auto* view = fixture.Find<QTableView>(QStringLiteral("AdvListView1"));
    // Goes through the view's selection model, so the controller sees the same change a user's
    // click would make, as the later SelectedRow checks expect.
    view->selectRow(row);
}

// Adds files with a profile's defaults as the window's several-files add does after its dialogs.
void AddWithProfile(WindowFixture& fixture, const std::vector<std::string>& files,
                    int profileIndex) {
    // Runs the add without the chooser and options windows. BeginAdd must accept, the profile and
    // first input go into the window's settings, and OptionsDialogLogic is opened and confirmed on
    // them as the options window would be. The clip box is reset for a single file only, and
    // Confirm must return no message.
    BatchController& controller = fixture.window->Controller();
    QVERIFY(BeginAdd(controller));
    ConversionSettings& settings = fixture.window->Settings();
    settings.profileIndex = profileIndex;
    settings.inputPath = files.front();
    OptionsDialogLogic dialog(settings);
    dialog.ResetClipBox(files.size() == 1);
    dialog.Open(controller.Choices().outputFolder, files.front(), ReadDurationWithEngine);
    QVERIFY(dialog.Confirm().message.empty());
    // The walk goes from the last file to the first.
    const std::vector<std::string> walk(files.rbegin(), files.rend());
    // Reversing the files makes the rows come out in the given order, which the row checks below
    // rely on (compare addSeveralFilesWithOneChooser, where a dialog's list comes out reversed).
    // Any message the add would show fails the test; QFAIL inside the lambda returns from the
    // lambda only.
    const AddResult result = AddSeveralFiles(controller, walk, [](const UserMessage& message) {
        QFAIL(qPrintable(QStringLiteral("unexpected message: ") + Q(message.text)));
    });
    // Exactly one row must be added per file.
    QCOMPARE(result.AddedRowCount(), files.size());
}

// A source long enough that a pause or a stop reaches it under way.
std::string LongSource(const WindowFixture& fixture, const std::string& copyName) {
    // Generated once and kept, since making a 40-second source takes time. Each test then works on
    // its own copy, overwritten if the name is reused.
    const std::filesystem::path cached = FixtureDir() / "gui" / "long_mpeg4_mp3_40s.avi";
    if (!std::filesystem::exists(cached)) {
        std::filesystem::create_directories(cached.parent_path());
        FixtureSpec spec;
        spec.container = "avi";
        spec.videoEncoder = "mpeg4";
        spec.audioEncoder = "libmp3lame";
        spec.durationSeconds = 40.0;
        MakeFixture(spec, cached);
    }
    const std::filesystem::path copy = fixture.folder.path() / "sources" / copyName;
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(cached, copy, std::filesystem::copy_options::overwrite_existing);
    return copy.string();
}

// Starts a batch of one long file and waits for its first progress.
void StartLongBatch(WindowFixture& fixture) {
    // Profile 100, as in the other batch tests. A small progress interval brings the first report
    // soon after the start. Waiting for "转换中..." means pause, stop or close act on a task already
    // under way.
    AddWithProfile(fixture, {LongSource(fixture, "long.avi")}, 100);
    fixture.window->ConvertEngine1().SetProgressInterval(100);
    Click(fixture, "btnStart");
    QTRY_COMPARE_WITH_TIMEOUT(fixture.Cell(0, ListColumn::Status), QStringLiteral("转换中..."),
                              kBatchTimeoutMs);
}

QAccessibleInterface* Accessible(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
}

// Whether every one of the seven columns lies inside the list's viewport, none under the scroll
// bar: checked on the cells of `row` as assistive technology places them on the screen.
void VerifyColumnsInView(const WindowFixture& fixture, int row) {
    auto* view = fixture.Find<QTableView>(QStringLiteral("AdvListView1"));
    // Both checks are needed: the header's total length must fit the viewport, and a horizontal
    // scroll bar, if shown, must have no range left.
    QVERIFY(view->horizontalHeader()->length() <= view->viewport()->width());
    QVERIFY(!view->horizontalScrollBar()->isVisible() ||
            view->horizontalScrollBar()->maximum() == 0);
    // Scrolls the row into view first so its cells have on-screen rectangles. Accessible
    // rectangles are in global coordinates, hence the viewport is mapped to global below.
    view->scrollTo(view->model()->index(row, 0));
    QAccessibleTableInterface* table = Accessible(view)->tableInterface();
    QVERIFY(table != nullptr);
    const QRect viewport(view->viewport()->mapToGlobal(QPoint(0, 0)), view->viewport()->size());
    for (int column = 0; column < 7; ++column) {
        QAccessibleInterface* cell = table->cellAt(row, column);
        QVERIFY(cell != nullptr);
        // A cell must lie wholly inside the viewport and have its offscreen flag clear; the column
        // number is the failure text.
        QVERIFY2(viewport.contains(cell->rect()), qPrintable(QString::number(column)));
        QVERIFY2(!cell->state().offscreen, qPrintable(QString::number(column)));
    }
    // Wide enough to show something of a name.
    QVERIFY(view->horizontalHeader()->sectionSize(static_cast<int>(ListColumn::SourceFile)) >= 60);
}

// The window's state files live in its settings folder.
std::filesystem::path WindowIni(const WindowFixture& fixture) {
    return fixture.folder.path() / "config" / "window.ini";
}

bool BatchIsOver(const WindowFixture& fixture) {
    // The state the batch tests wait for after a finished, failed or stopped batch alike.
    return fixture.window->Controller().State() == BatchState::RowsListed;
}

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    // One dispatcher for the whole run, made before any window and dropped after the last, so
    // every window of every test is built with it in place.
    void initTestCase() { dispatcher_ = std::make_unique<ScopedQtMainThreadDispatcher>(); }
    void cleanupTestCase() { dispatcher_.reset(); }

    void windowTextsAreTheDesignedOnes() {
        WindowFixture fixture;
        TForm1& window = *fixture.window;
        QCOMPARE(window.windowTitle(), QStringLiteral("Talvoro"));
        QCOMPARE(window.size(), QSize(851, 588));

        struct ButtonCase {
            const char* name;
            const char* caption;
        };
        // Captions are compared exactly, padding included: the add button's caption carries its
        // spaces.
        const ButtonCase buttons[] = {
            {"btnAdd", "       添加      "},
            {"btnRemove", "移除"},
            {"btnClear", "清空"},
            {"btnStart", "转换"},
            {"btnPause", "暂停"},
            {"btnStop", "停止"},
            {"btnSkin", "皮肤"},
            {"btnHelp", "帮助"},
            {"Button10", "上移"},
            {"Button11", "下移"},
            {"btnListRemove", "移除"},
            {"btnListClear", "清空"},
            {"btnInfo", "信息"},
            {"suiButton3", "浏览..."},
            {"Button20", "打开"},
        };
        for (const ButtonCase& button : buttons) {
            QAbstractButton* found = fixture.Find(QString::fromLatin1(button.name));
            QVERIFY2(found != nullptr, button.name);
            QCOMPARE(found->text(), QString::fromUtf8(button.caption));
            QVERIFY2(!found->accessibleName().isEmpty(), button.name);
        }
        // Only the two menu buttons with pictures have their size checked.
        for (auto [name, size] : {std::pair{"btnAdd", QSize(70, 76)}, {"btnHelp", QSize(70, 76)}}) {
            QCOMPARE(fixture.Find(QString::fromLatin1(name))->size(), size);
        }

        struct MenuCase {
            const char* button;
            QStringList items; // "-" for a separator
        };
        const MenuCase menus[] = {
            {"btnAdd", {"添加一个视频文件", "添加多个视频文件"}},
            {"btnHelp",
             {"帮助系统?", "网上升级...", "-", "软件网站", "作者联系信箱", "-", "关于软件"}},
            {"btnSkin",
             {"微软MSN皮肤", "冬天的色彩皮肤", "WMP10皮肤", "WinXP标准皮肤", "Protein样式皮肤",
              "RealOne风格皮肤", "深蓝色皮肤", "蓝色玻璃皮肤", "Vista风格皮肤", "Mac苹果皮肤",
              "深绿色皮肤", "桔红色皮肤", "绿色玻璃皮肤", "时尚蓝色blue皮肤", "时尚的Cyan皮肤",
              "运动黑色皮肤", "XP绿色皮肤"}},
        };
        for (const MenuCase& menu : menus) {
            QMenu* popup = fixture.Find<QToolButton>(QString::fromLatin1(menu.button))->menu();
            QVERIFY2(popup != nullptr, menu.button);
            QStringList shown;
            for (QAction* action : popup->actions()) {
                shown << (action->isSeparator() ? QStringLiteral("-") : action->text());
            }
            QCOMPARE(shown, menu.items);
        }
        // F1 is bound to the help entry N3, which helpMenuOpensPagesAndAbout shows opening a local
        // HTML page.
        QCOMPARE(window.findChild<QAction*>(QStringLiteral("N3"))->shortcut(),
                 QKeySequence(Qt::Key_F1));

        struct ListCase {
            const char* name;
            QStringList items;
            int startItem;
        };
        const ListCase lists[] = {
            {"suiComboBox1", {"无任何操作", "直接关闭计算机", "打开文件夹查看转换的文件"}, 2},
            {"suiComboBox2", {"闲置时进行", "CPU占用最低", "CPU占用一般", "正常转换"}, 3},
            {"suiComboBox3",
             {"1个文件", "2个文件", "3个文件", "4个文件", "5个文件", "6个文件", "7个文件",
              "8个文件", "9个文件", "10个文件"},
             0},
            {"suiComboBox4", {"自动生成相应的新文件名", "直接覆盖该文件"}, 0},
        };
        for (const ListCase& list : lists) {
            auto* combo = fixture.Find<QComboBox>(QString::fromLatin1(list.name));
            QVERIFY2(combo != nullptr, list.name);
            QStringList items;
            for (int i = 0; i < combo->count(); ++i) {
                items << combo->itemText(i);
            }
            QCOMPARE(items, list.items);
            // The start item is what a fresh settings file gives. For suiComboBox1 it is item 2,
            // opening the output folder after the batch, which batchConvertsThreeFilesToFinished
            // relies on.
            QCOMPARE(combo->currentIndex(), list.startItem);
        }
        // The CPU and parallel-file choices and the log exist but are hidden; their captions are
        // still looked for among the labels below.
        QVERIFY(fixture.Find<QComboBox>(QStringLiteral("suiComboBox2"))->isHidden());
        QVERIFY(fixture.Find<QComboBox>(QStringLiteral("suiComboBox3"))->isHidden());
        QVERIFY(fixture.Find<QPlainTextEdit>(QStringLiteral("mmoLog"))->isHidden());

        QStringList labels;
        // Every label's text is gathered, so each designed caption is found wherever it sits in
        // the window.
        for (QLabel* label : window.findChildren<QLabel*>()) {
            labels << label->text();
        }
        for (const char* label :
             {"输出文件存放目录：", "如果输出文件存在：", "全部文件转换完毕后：",
              "CPU占用率修改项目：", "同时进行转换的文件个数："}) {
            QVERIFY2(labels.contains(QString::fromUtf8(label)), label);
        }

        auto* view = fixture.Find<QTableView>(QStringLiteral("AdvListView1"));
        const std::pair<const char*, int> columns[] = {
            {"序号", 40},     {"视频源文件", 120}, {"源格式", 60}, {"目标格式", 60},
            {"当前时间", 80}, {"转换进度", 150},   {"状态", 64}};
        // Seven columns, in ListColumn's order, as the static_casts to int throughout the tests
        // assume.
        QCOMPARE(view->model()->columnCount(), 7);
        for (int column = 0; column < 7; ++column) {
            QCOMPARE(view->model()->headerData(column, Qt::Horizontal).toString(),
                     QString::fromUtf8(columns[column].first));
            // The file column takes what the others leave (columnsFitAndTheWindowGrows).
            if (column != static_cast<int>(ListColumn::SourceFile)) {
                QCOMPARE(view->horizontalHeader()->sectionSize(column), columns[column].second);
            }
        }
        // A row height of 20, which columnsFitAndTheWindowGrows uses to work out how many rows
        // overflow the list.
        QCOMPARE(view->verticalHeader()->defaultSectionSize(), 20);

        // The preview group's frame.
        QCOMPARE(fixture.Find<QWidget>(QStringLiteral("Panel2"))->size(), QSize(313, 190));
        // The slider takes the preview frame's width; it still does after the window grows.
        QCOMPARE(fixture.Find<QSlider>(QStringLiteral("suiTrackBar1"))->size(), QSize(313, 20));
        const std::pair<const char*, const char*> pictures[] = {
            {"Image3", "播放"},       {"Image4", "暂停"},      {"Image5", "停止"},
            {"Image14", "声音/静音"}, {"Image24", "捕捉快照"}, {"Image26", "快照设置"}};
        for (auto [name, hint] : pictures) {
            QAbstractButton* button = fixture.Find(QString::fromLatin1(name));
            QVERIFY2(button != nullptr, name);
            QCOMPARE(button->toolTip(), QString::fromUtf8(hint));
            QCOMPARE(button->accessibleName(), QString::fromUtf8(hint));
        }

        // Screen readers and automation find every control of the window by its name.
        for (QWidget* control : window.findChildren<QWidget*>()) {
            // Only these control kinds need a name; labels and containers are left out.
            const bool isControl = qobject_cast<QAbstractButton*>(control) != nullptr ||
                                   qobject_cast<QComboBox*>(control) != nullptr ||
                                   qobject_cast<QLineEdit*>(control) != nullptr ||
                                   qobject_cast<QSlider*>(control) != nullptr ||
                                   qobject_cast<QTableView*>(control) != nullptr;
            // Qt's own helpers ("qt_...") are the toolkit's business.
            if (isControl && control->window() == &window && !control->objectName().isEmpty() &&
                !control->objectName().startsWith(QStringLiteral("qt_"))) {
                // Only controls of the main window itself count, not those of another top-level
                // window, and ones without an object name are skipped.
                QVERIFY2(!control->accessibleName().isEmpty(), qPrintable(control->objectName()));
            }
        }

        // The output folder: the default one, made and stored on the first start.
        QCOMPARE(fixture.Find<QLineEdit>(QStringLiteral("suiEdit1"))->text(),
                 QString::fromStdString(fixture.OutputFolder().string()));
        // Building the window made videos/Talvoro under the temporary home, the path OutputFolder
        // builds.
        QVERIFY(std::filesystem::is_directory(fixture.OutputFolder()));
    }

    // At the designed size, with rows and a vertical scroll bar, every column shows; a larger
    // window gives the list the width and the preview the height.
    void columnsFitAndTheWindowGrows() {
        WindowFixture fixture;
        TForm1& window = *fixture.window;
        window.show();
        // Shown and exposed, so layouts have run and the viewport sizes are real.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.size(), QSize(851, 588));
        QCOMPARE(window.minimumSize(), QSize(851, 588));
        // The designed size is also the least size; the window may grow in both directions.
        QVERIFY(window.maximumSize().width() > 851 && window.maximumSize().height() > 588);

        // More rows than the list shows: its vertical scroll bar takes width too.
        auto* view = fixture.Find<QTableView>(QStringLiteral("AdvListView1"));
        // Two rows more than the viewport holds, so the list must scroll: a 300-pixel viewport
        // holds 15 rows of 20 and gets 17.
        const int rowCount = view->viewport()->height() / 20 + 2;
        std::vector<std::string> files;
        for (int i = 0; i < rowCount; ++i) {
            // Long names make sure the file column cannot show a whole path, which the elision
            // check needs.
            files.push_back(
                fixture.Source("h264_aac.mp4", "clip " + std::to_string(i) +
                                                   " of the summer holiday by the sea.mp4"));
        }
        AddWithProfile(fixture, files, 100);
        // QTRY because the scroll bar and the column widths settle through layout events after the
        // add.
        QTRY_VERIFY(view->verticalScrollBar()->isVisible());
        QTRY_VERIFY(view->horizontalHeader()->length() <= view->viewport()->width());
        VerifyColumnsInView(fixture, 0);
        QCOMPARE(Accessible(view)->tableInterface()->cellAt(0, 6)->text(QAccessible::Name),
                 fixture.Cell(0, ListColumn::Status));

        // The file column elides in the middle; its tooltip holds the whole path.
        QCOMPARE(view->textElideMode(), Qt::ElideMiddle);
        const QModelIndex file = view->model()->index(0, static_cast<int>(ListColumn::SourceFile));
        const QRect cell = view->visualRect(file);
        // The path must be wider than its cell, or there would be nothing to elide and the tooltip
        // would prove nothing.
        QVERIFY(view->fontMetrics().horizontalAdvance(file.data().toString()) > cell.width());
        // A ToolTip event at the cell's centre, given in viewport and global coordinates, is what
        // the view turns into the tooltip for that index.
        QHelpEvent help(QEvent::ToolTip, cell.center(),
                        view->viewport()->mapToGlobal(cell.center()));
        QCoreApplication::sendEvent(view->viewport(), &help);
        // The tip is escaped markup (a name is never drawn as markup): compare what it shows.
        QTRY_COMPARE(QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText(),
                     QString::fromStdString(files.front()));
        QToolTip::hideText();

        const QSize picture = fixture.Find<QWidget>(QStringLiteral("Panel2"))->size();
        const int fileWidth =
            view->horizontalHeader()->sectionSize(static_cast<int>(ListColumn::SourceFile));
        window.resize(1200, 800);
        QTRY_VERIFY(fixture.Find<QWidget>(QStringLiteral("Panel2"))->height() > picture.height());
        const QSize grown = fixture.Find<QWidget>(QStringLiteral("Panel2"))->size();
        // The preview keeps its 313:190 shape within a pixel: the bound means the height is within
        // one of width·190/313, so a width of 626 allows heights 379 to 381.
        QVERIFY(std::abs(grown.width() * 190 - grown.height() * 313) <= 313);
        QCOMPARE(fixture.Find<QWidget>(QStringLiteral("suiTrackBar1"))->width(), grown.width());
        // The extra width goes to the file column, the only one without a fixed designed width.
        QTRY_VERIFY(view->horizontalHeader()->sectionSize(
                        static_cast<int>(ListColumn::SourceFile)) > fileWidth);
        VerifyColumnsInView(fixture, 0);

        // Back to the least size: the picture shrinks with it, the columns still fit.
        window.resize(851, 588);
        // Shrinking back restores the designed frame exactly, not just a smaller one.
        QTRY_COMPARE(fixture.Find<QWidget>(QStringLiteral("Panel2"))->size(), picture);
        QTRY_VERIFY(view->horizontalHeader()->length() <= view->viewport()->width());
        VerifyColumnsInView(fixture, 0);
    }

    void geometryAndColumnWidthsAreRestored() {
        WindowFixture fixture;
        // Read before the window goes away, since the later windows are built from these folders.
        const UserFolders folders = fixture.window->SystemIni().Folders();
        fixture.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(fixture.window.get()));
        // Larger than the least size, inside the (offscreen) screen.
        const QRect screen = fixture.window->screen()->availableGeometry();
        // A rectangle offset 40,30 from the screen's corner and 80,60 smaller than the screen, but
        // never below 851×588. It is a valid placement that differs from the default one.
        const QRect placed(screen.topLeft() + QPoint(40, 30),
                           QSize(851, 588).expandedTo(screen.size() - QSize(80, 60)));
        fixture.window->setGeometry(placed);
        // QTRY because the platform may apply the geometry after setGeometry returns.
        QTRY_COMPARE(fixture.window->geometry(), placed);
        auto* header = fixture.Find<QTableView>(QStringLiteral("AdvListView1"))->horizontalHeader();
        // Two widths are changed by hand and one is left alone; all three must come back, the
        // untouched one at its earlier width.
        header->resizeSection(static_cast<int>(ListColumn::Progress), 120);
        header->resizeSection(static_cast<int>(ListColumn::Status), 90);
        const int numberWidth = header->sectionSize(static_cast<int>(ListColumn::Number));
        // Closing writes window.ini, which the next window reads.
        fixture.window->close();
        QVERIFY(std::filesystem::exists(WindowIni(fixture)));
        // system.ini keeps only its own keys.
        QCOMPARE(fixture.window->SystemIni().ReadString("MainWindow", "Width"), "Error");
        // One window (and its log router) at a time.
        fixture.window.reset();
        {
            // Scoped so this window is destroyed before the next one is built.
            TForm1 again(fixture.fakes.Services(), SettingsFile(folders));
            QCOMPARE(again.geometry(), placed);
            auto* restored =
                again.findChild<QTableView*>(QStringLiteral("AdvListView1"))->horizontalHeader();
            QCOMPARE(restored->sectionSize(static_cast<int>(ListColumn::Progress)), 120);
            QCOMPARE(restored->sectionSize(static_cast<int>(ListColumn::Status)), 90);
            QCOMPARE(restored->sectionSize(static_cast<int>(ListColumn::Number)), numberWidth);
        }

        // A stored place off every screen, or a size below the least: not taken as it is.
        WindowStateFile state(folders.ConfigDir());
        // A position far off every screen, with a size below the least one.
        state.WriteGeometry({-30000, -30000, 300, 200, false});
        TForm1 lost(fixture.fakes.Services(), SettingsFile(folders));
        // The size falls back to the least one and the window is placed on a screen.
        QCOMPARE(lost.size(), QSize(851, 588));
        QVERIFY(lost.screen()->availableGeometry().intersects(lost.geometry()));
    }

    // What a screen reader and UI automation see of the window: names, values, the captions
    // that label the fields, and key bindings.
    void accessibleNamesValuesAndRelations() {
        WindowFixture fixture;
        fixture.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(fixture.window.get()));
        struct Case {
            const char* objectName;
            QAccessible::Role role;
            const char* name;
            QString value;          // null: not checked
            const char* labelledBy; // nullptr: no caption
        };
        const QString folder = QString::fromStdString(fixture.OutputFolder().string());
        // Each case gives the role, the name, a value when checked, and the caption expected among
        // the Label relations. The edit is named by its caption, the two lists by their current
        // choice.
        const Case cases[] = {
            {"btnAdd", QAccessible::ButtonMenu, "添加", {}, nullptr},
            {"btnStart", QAccessible::Button, "转换", {}, nullptr},
            {"btnSkin", QAccessible::ButtonMenu, "皮肤", {}, nullptr},
            {"AdvListView1", QAccessible::Table, "转换列表", {}, nullptr},
            {"mmoLog", QAccessible::EditableText, "转换日志", {}, nullptr},
            {"Panel2", QAccessible::Client, "预览画面", {}, nullptr},
            {"suiTrackBar1", QAccessible::Slider, "播放位置", {}, nullptr},
            {"Image3", QAccessible::Button, "播放", {}, nullptr},
            {"Button10", QAccessible::Button, "上移", {}, nullptr},
            {"btnInfo", QAccessible::Button, "信息", {}, nullptr},
            {"suiEdit1", QAccessible::EditableText, "输出文件存放目录：", folder,
             "输出文件存放目录："},
            // A list reads as its choice, named by its caption.
            {"suiComboBox4", QAccessible::ComboBox, "自动生成相应的新文件名",
             QStringLiteral("自动生成相应的新文件名"), "如果输出文件存在："},
            {"suiComboBox1", QAccessible::ComboBox, "打开文件夹查看转换的文件",
             QStringLiteral("打开文件夹查看转换的文件"), "全部文件转换完毕后："},
        };
        for (const Case& c : cases) {
            QWidget* widget = fixture.Find<QWidget>(QString::fromLatin1(c.objectName));
            QVERIFY2(widget != nullptr, c.objectName);
            QAccessibleInterface* reader = Accessible(widget);
            QVERIFY2(reader != nullptr && reader->isValid(), c.objectName);
            QCOMPARE(reader->role(), c.role);
            QCOMPARE(reader->text(QAccessible::Name), QString::fromUtf8(c.name));
            // A value left as {} is null and not checked; an empty but non-null value would be.
            if (!c.value.isNull()) {
                QCOMPARE(reader->text(QAccessible::Value), c.value);
            }
            QStringList captions;
            for (const auto& [label, relation] : reader->relations(QAccessible::Label)) {
                // Only static-text partners count as captions, so any other label relation a
                // widget has does not break the comparison.
                if (label->role() == QAccessible::StaticText) {
                    captions << label->text(QAccessible::Name);
                }
            }
            QCOMPARE(captions, c.labelledBy == nullptr
                                   ? QStringList()
                                   : QStringList{QString::fromUtf8(c.labelledBy)});
        }

        // Key bindings, as assistive technology announces them with the button.
        const std::pair<const char*, QKeySequence> keys[] = {
            {"btnAdd", QKeySequence(Qt::ALT | Qt::Key_A)},
            {"btnRemove", QKeySequence(Qt::Key_Delete)},
            {"btnClear", QKeySequence(Qt::CTRL | Qt::Key_Delete)},
            {"btnStart", QKeySequence(Qt::Key_F5)},
            {"btnPause", QKeySequence(Qt::Key_F6)},
            {"btnStop", QKeySequence(Qt::SHIFT | Qt::Key_F5)},
            {"btnSkin", QKeySequence(Qt::ALT | Qt::Key_S)},
            {"btnHelp", QKeySequence(Qt::ALT | Qt::Key_H)},
            {"Button10", QKeySequence(Qt::CTRL | Qt::Key_Up)},
            {"Button11", QKeySequence(Qt::CTRL | Qt::Key_Down)},
            {"btnInfo", QKeySequence(Qt::CTRL | Qt::Key_I)},
        };
        for (auto [name, sequence] : keys) {
            QAccessibleInterface* reader = Accessible(fixture.Find(QString::fromLatin1(name)));
            QAccessibleActionInterface* actions = reader->actionInterface();
            QVERIFY2(actions != nullptr, name);
            QStringList bindings;
            for (const QString& action : actions->actionNames()) {
                bindings << actions->keyBindingsForAction(action);
            }
            // A menu button has no press action to bind, a disabled button no action at all;
            // the description names the key in any case.
            const QString key = sequence.toString(QKeySequence::NativeText);
            const bool hasPress = reader->role() != QAccessible::ButtonMenu &&
                                  fixture.Find(QString::fromLatin1(name))->isEnabled();
            QVERIFY2(!hasPress || bindings.contains(key), name);
            // NativeText gives the key as the platform shows it, such as "F5" for btnStart. The
            // description must contain it, and the tooltip must end with it in parentheses.
            QVERIFY2(reader->text(QAccessible::Description).contains(key), name);
            // The tooltip tells the sighted too.
            QVERIFY2(fixture.Find(QString::fromLatin1(name))
                         ->toolTip()
                         .endsWith(u'(' + sequence.toString(QKeySequence::NativeText) + u')'),
                     name);
        }
    }

    void tabFollowsTheVisualOrder() {
        WindowFixture fixture;
        fixture.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(fixture.window.get()));
        // Walks the focus chain once around from btnAdd. It keeps only visible, tab-focusable,
        // named widgets of the main window and leaves out Qt's "qt_" helpers.
        QStringList order;
        QWidget* start = fixture.Find<QWidget>(QStringLiteral("btnAdd"));
        QWidget* widget = start;
        do {
            if (widget->isVisible() && widget->window() == fixture.window.get() &&
                (widget->focusPolicy() & Qt::TabFocus) != 0 && !widget->objectName().isEmpty() &&
                !widget->objectName().startsWith(QStringLiteral("qt_"))) {
                order << widget->objectName();
            }
            // The walk stops back at btnAdd or after 100 entries, so a chain that never returns to
            // the start cannot loop forever.
            widget = widget->nextInFocusChain();
        } while (widget != start && order.size() < 100);
        const QStringList expected = {
            "btnAdd",       "btnRemove", "btnClear",   "btnStart",      "btnPause",
            "btnStop",      "btnSkin",   "btnHelp",    "suiTrackBar1",  "Image3",
            "Image4",       "Image5",    "Image14",    "Image24",       "Image26",
            "AdvListView1", "Button10",  "Button11",   "btnListRemove", "btnListClear",
            "btnInfo",      "suiEdit1",  "suiButton3", "Button20",      "suiComboBox4",
            "suiComboBox1"};
        // The expected order runs through the toolbar, the preview and its buttons, the list with
        // its buttons, the output-folder row and the two choice lists.
        QCOMPARE(order, expected);
    }

    // The keys act while the window is active, whatever control has the focus.
    void keysReachTheToolbarAndListActions() {
        WindowFixture fixture;
        TForm1& window = *fixture.window;
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto* view = fixture.Find<QTableView>(QStringLiteral("AdvListView1"));

        // Keys go to the list view, not the buttons, to show they act window-wide: Ctrl+O opens
        // the one-file dialog, Ctrl+Shift+O the several-files one, and F1 the help page. The fake
        // dialogs have no answers queued, so nothing is added.
        QTest::keyClick(view, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(fixture.fakes.fileDialogs.shownCount, 1);
        QTest::keyClick(view, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(fixture.fakes.fileDialogs.shownCount, 2);
        QTest::keyClick(view, Qt::Key_F1);
        QCOMPARE(fixture.fakes.desktopOpener.opened.size(), std::size_t(1));

        AddWithProfile(
            fixture,
            {fixture.Source("h264_aac.mp4", "a.mp4"), fixture.Source("mpeg4_mp3.avi", "b.avi")},
            100);
        // The first row's file name, so each step below reads as which file leads.
        const auto first = [&] {
            return QFileInfo(fixture.Cell(0, ListColumn::SourceFile)).fileName();
        };
        QCOMPARE(first(), QStringLiteral("a.mp4"));
        // A button's key clicks it as the mouse would, the press shown for a moment.
        SelectRow(fixture, 1);
        // With row 1 selected, Ctrl+Up moves b.avi to the top and Ctrl+Down moves it back.
        QTest::keyClick(view, Qt::Key_Up, Qt::ControlModifier);
        // QTRY because the key's click comes through the event loop after the press is shown.
        QTRY_COMPARE(first(), QStringLiteral("b.avi"));
        QTest::keyClick(view, Qt::Key_Down, Qt::ControlModifier);
        QTRY_COMPARE(first(), QStringLiteral("a.mp4"));
        SelectRow(fixture, 0);
        // Delete removes the selected row; Ctrl+Delete then clears the one left.
        QTest::keyClick(view, Qt::Key_Delete);
        QTRY_COMPARE(fixture.RowCount(), 1);
        QCOMPARE(first(), QStringLiteral("b.avi"));
        QTest::keyClick(view, Qt::Key_Delete, Qt::ControlModifier);
        QTRY_COMPARE(fixture.RowCount(), 0);
    }

    void fileDialogsGetTheFilterListInOrder() {
        WindowFixture fixture;
        // MenuItem15 opens the one-file dialog and N2 the several-files one; the filters checked
        // are those of the second.
        fixture.window->findChild<QAction*>(QStringLiteral("MenuItem15"))->trigger();
        fixture.window->findChild<QAction*>(QStringLiteral("N2"))->trigger();
        QCOMPARE(fixture.fakes.fileDialogs.shownCount, 2);
        const QStringList& filters = fixture.fakes.fileDialogs.lastNameFilters;
        const char* labels[] = {"所有支持的文件类型",
                                "所有的文件 (*.*)",
                                "AVI文件 (*.avi)",
                                "MPEG文件 (*.mpg;*.mpeg)",
                                "Windows Media文件 (*.wmv;*.asf;*.asx)",
                                "Dat文件 (*.dat)",
                                "DVD光盘VOB文件 (*.vob)",
                                "Real类型文件 (*.rm;*.rmvb)",
                                "MP4类型文件 (*.mp4;*.m4v)",
                                "手机3GP文件 (*.3gp;*.3gpp)",
                                "手机3GPP2文件 (*.3g2;*.3gp2)",
                                "Flash文件 (*.swf)",
                                "Quick Time文件 (*.mov;*.qt)",
                                "FLV类型文件 (*.flv)",
                                "Raw视频文件 (*.yuv)",
                                "Raw h261类型文件 (*.h261)",
                                "Raw h264类型文件 (*.h264)",
                                "MJPEG类型文件 (*.mjpeg)",
                                "MKV视频文件 (*.mkv)",
                                "DV视频文件 (*.dv;*.dif)"};
        QCOMPARE(filters.size(), qsizetype(std::size(labels)));
        for (qsizetype i = 0; i < filters.size(); ++i) {
            // Each filter starts with its label and then " (". A label that already holds
            // patterns, such as "AVI文件 (*.avi)", is therefore followed by a second list.
            QVERIFY2(filters[i].startsWith(QString::fromUtf8(labels[i]) + QStringLiteral(" (")),
                     qPrintable(filters[i]));
        }
        // Linux names are case-sensitive: both cases of the supported types are offered.
        for (const char* pattern : {"*.avi", "*.AVI", "*.rmvb", "*.RMVB", "*.qt", "*.QT"}) {
            // A pattern must be followed by a space or close the list, so "*.qt" is not found
            // inside a longer pattern.
            QVERIFY2(filters[0].contains(QString::fromLatin1(pattern) + u' ') ||
                         filters[0].endsWith(QString::fromLatin1(pattern) + u')'),
                     pattern);
        }
        // Both dialogs were cancelled: nothing was added.
        QCOMPARE(fixture.RowCount(), 0);
    }

    void hintsReachTheStatusBarOnHover() {
        WindowFixture fixture;
        const std::pair<const char*, const char*> hints[] = {
            {"btnAdd", "添加要转换的视频音频文件"},
            {"btnRemove", "从列表中删除选中的文件"},
            {"btnClear", "清空转换列表"},
            {"btnStart", "开始转换视频"},
            {"btnPause", "暂停视频转换"},
            {"btnStop", "停止视频转换"},
            {"btnSkin", "更换软件外观皮肤"},
            {"btnHelp", "软件帮助"},
            {"Image24", "捕捉快照"},
        };
        for (auto [name, hint] : hints) {
            QWidget* button = fixture.Find(QString::fromLatin1(name));
            // A synthetic enter and leave are enough: the hint appears on enter and is cleared on
            // leave, as the two checks show.
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QCoreApplication::sendEvent(button, &enter);
            QCOMPARE(fixture.window->statusBar()->currentMessage(), QString::fromUtf8(hint));
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(button, &leave);
            QVERIFY(fixture.window->statusBar()->currentMessage().isEmpty());
        }
    }

    void helpMenuOpensPagesAndAbout() {
        WindowFixture fixture;
        const auto trigger = [&fixture](const char* name) {
            fixture.window->findChild<QAction*>(QString::fromLatin1(name))->trigger();
        };
        std::vector<QUrl>& opened = fixture.fakes.desktopOpener.opened;
        // N3, the help system, opens a local HTML file that exists; N9 opens an https address and
        // N5 a mailto one.
        trigger("N3");
        QCOMPARE(opened.size(), std::size_t(1));
        QVERIFY2(opened[0].isLocalFile() && QFileInfo::exists(opened[0].toLocalFile()),
                 qPrintable(opened[0].toString()));
        QVERIFY(opened[0].toLocalFile().endsWith(QStringLiteral(".html")));
        trigger("N9");
        QCOMPARE(opened.back().scheme(), QStringLiteral("https"));
        trigger("N5");
        QCOMPARE(opened.back().scheme(), QStringLiteral("mailto"));
        // "网上升级..." shows the update window; closing it opens nothing.
        {
            // The driver is made before the trigger. The update window is modal, so trigger
            // returns only when it closes, and the script runs from that window's event loop
            // meanwhile.
            DialogDriver updateDriver(QStringLiteral("wait TForm6/suiButton1\n"
                                                     "click TForm6/suiButton2\n"));
            trigger("N12");
            QVERIFY2(updateDriver.IsDone(), qPrintable(updateDriver.Failure()));
        }
        // Still three: closing the update window with suiButton2 opened nothing.
        QCOMPARE(opened.size(), std::size_t(3));
        // The about box likewise needs its driver in place before N4 is triggered.
        DialogDriver driver(QStringLiteral("click AboutBox/OKButton\n"));
        trigger("N4");
        QVERIFY2(driver.IsDone(), qPrintable(driver.Failure()));
    }

    void skinMenuAppliesAndStoresTheSkin() {
        WindowFixture fixture;
        // Kept to show the skin changes the applied sheet, not only the stored setting.
        const QString designed = fixture.window->styleSheet();
        // "冬天的色彩皮肤", second in the menu, stores "skin18".
        fixture.window->findChild<QAction*>(QStringLiteral("N1111"))->trigger();
        QVERIFY(fixture.window->styleSheet() != designed);
        // The applied sheet is exactly SkinStyleSheet for that skin, and the same name is written
        // to system.ini.
        QCOMPARE(fixture.window->styleSheet(), SkinStyleSheet("skin18"));
        QCOMPARE(fixture.window->SystemIni().ReadString(kSkinSection, kSkinKey),
                 std::string("skin18"));
        // The next start (one log router per process: the first window goes first) wears it.
        SettingsFile settings = fixture.window->SystemIni();
        // The old window is destroyed first; the new one is built from a copy of its settings.
        fixture.window.reset();
        TForm1 again(fixture.fakes.Services(), settings);
        QCOMPARE(again.styleSheet(), SkinStyleSheet("skin18"));
    }

    void outputFolderIsChosenStoredAndOpened() {
        WindowFixture fixture;
        auto* edit = fixture.Find<QLineEdit>(QStringLiteral("suiEdit1"));
        // No folder answer is queued yet, so the first click's dialog is cancelled and the edit
        // keeps its text.
        const QString before = edit->text();
        Click(fixture, "suiButton3"); // cancelled
        QCOMPARE(edit->text(), before);

        const std::filesystem::path chosen = fixture.folder.path() / "elsewhere";
        std::filesystem::create_directories(chosen);
        // The next folder dialog returns this answer; the choice must reach the edit, the
        // controller and system.ini.
        fixture.fakes.fileDialogs.folderAnswers.push_back(QString::fromStdString(chosen.string()));
        Click(fixture, "suiButton3");
        QCOMPARE(edit->text(), QString::fromStdString(chosen.string()));
        QCOMPARE(fixture.window->Controller().Choices().outputFolder, chosen.string());
        QCOMPARE(fixture.window->SystemIni().ReadString(kOutPathSection, kOutPathKey),
                 chosen.string());

        // Button20 opens the chosen folder, not the default one.
        Click(fixture, "Button20");
        QCOMPARE(fixture.fakes.desktopOpener.opened.size(), std::size_t(1));
        QCOMPARE(fixture.fakes.desktopOpener.opened[0].toLocalFile(),
                 QString::fromStdString(chosen.string()));
    }

    void logRouterLinesReachTheHiddenLog() {
        WindowFixture fixture;
        // LogMessage with no sender still reaches this window's hidden log. The warning appears
        // with the current thread id in its prefix; the debug line is below the default level and
        // must not appear.
        LogMessage(nullptr, llWarning, "window log check");
        LogMessage(nullptr, llDebug, "below the default level");
        const QString log = fixture.Find<QPlainTextEdit>(QStringLiteral("mmoLog"))->toPlainText();
        QVERIFY2(log.contains(QStringLiteral("#%1.4: window log check").arg(CurrentThreadId())),
                 qPrintable(log));
        QVERIFY(!log.contains(QStringLiteral("below the default level")));
    }

    void batchConvertsThreeFilesToFinished() {
        WindowFixture fixture;
        const std::vector<std::string> files = {fixture.Source("h264_aac.mp4", "one.mp4"),
                                                fixture.Source("mpeg4_mp3.avi", "two.avi"),
                                                fixture.Source("h264_vorbis.mkv", "three.mkv")};
        // Profile 100 gives 3GP targets. Each row starts with its number, its path, the source's
        // own format, time 0, empty progress and "准备".
        AddWithProfile(fixture, files, 100);
        QCOMPARE(fixture.RowCount(), 3);
        const char* formats[] = {"MP4", "AVI", "MKV"};
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(fixture.Cell(row, ListColumn::Number), QString::number(row + 1));
            QCOMPARE(fixture.Cell(row, ListColumn::SourceFile), QString::fromStdString(files[row]));
            QCOMPARE(fixture.Cell(row, ListColumn::SourceFormat),
                     QString::fromLatin1(formats[row]));
            QCOMPARE(fixture.Cell(row, ListColumn::TargetFormat), QStringLiteral("3GP"));
            QCOMPARE(fixture.Cell(row, ListColumn::CurrentTime), QStringLiteral("0"));
            QCOMPARE(fixture.Cell(row, ListColumn::Progress), QString());
            QCOMPARE(fixture.Cell(row, ListColumn::Status), QStringLiteral("准备"));
        }
        // Before the start, everything is enabled except pause and stop.
        QCOMPARE(ButtonLine(fixture), QStringLiteral("btnAdd=1 btnRemove=1 btnClear=1 btnStart=1 "
                                                     "btnPause=0 btnStop=0 Button10=1 Button11=1 "
                                                     "btnListRemove=1 btnListClear=1"));
        QVERIFY(fixture.Find<QPlainTextEdit>(QStringLiteral("mmoLog"))
                    ->toPlainText()
                    .contains(QStringLiteral("装入成功.")));

        // During the batch only pause and stop can be used, and the folder browse button is off
        // too.
        Click(fixture, "btnStart");
        QCOMPARE(ButtonLine(fixture), QStringLiteral("btnAdd=0 btnRemove=0 btnClear=0 btnStart=0 "
                                                     "btnPause=1 btnStop=1 Button10=0 Button11=0 "
                                                     "btnListRemove=0 btnListClear=0"));
        QVERIFY(!fixture.Find<QWidget>(QStringLiteral("suiButton3"))->isEnabled());
        // Waits on the controller's state rather than on a row, since all three rows must end
        // first.
        QTRY_VERIFY_WITH_TIMEOUT(BatchIsOver(fixture), kBatchTimeoutMs);

        for (int row = 0; row < 3; ++row) {
            QCOMPARE(fixture.Cell(row, ListColumn::Status), QStringLiteral("完成"));
            QCOMPARE(fixture.Cell(row, ListColumn::Progress), QStringLiteral("100"));
            // Each output is probed for one video and one audio stream, so the rows' "完成" matches
            // a real file.
            const std::string output = fixture.window->Controller().BatchOutputOf(row);
            TMediaProbe probe;
            QVERIFY2(probe.LoadFile(output), output.c_str());
            QCOMPARE(probe.VideoStreamCount(), 1);
            QCOMPARE(probe.AudioStreamCount(), 1);
        }
        QCOMPARE(ButtonLine(fixture), QStringLiteral("btnAdd=1 btnRemove=1 btnClear=1 btnStart=1 "
                                                     "btnPause=0 btnStop=0 Button10=1 Button11=1 "
                                                     "btnListRemove=1 btnListClear=1"));
        // The after-batch action at its start value: the output folder opened, nothing else.
        QCOMPARE(fixture.fakes.desktopOpener.opened.size(), std::size_t(1));
        QCOMPARE(fixture.fakes.desktopOpener.opened[0].toLocalFile(),
                 QString::fromStdString(fixture.OutputFolder().string()));
        // The power-off fake is untouched, and a clean batch showed no message box.
        QCOMPARE(fixture.fakes.powerOff.requestCount, 0);
        QVERIFY(fixture.fakes.messageBoxes.shown.empty());
    }

    void pauseAndResume() {
        WindowFixture fixture;
        StartLongBatch(fixture);
        // Pause marks the row "暂停" and leaves start, which resumes, and stop enabled; everything
        // else stays off.
        Click(fixture, "btnPause");
        QCOMPARE(fixture.Cell(0, ListColumn::Status), QStringLiteral("暂停"));
        QCOMPARE(ButtonLine(fixture), QStringLiteral("btnAdd=0 btnRemove=0 btnClear=0 btnStart=1 "
                                                     "btnPause=0 btnStop=1 Button10=0 Button11=0 "
                                                     "btnListRemove=0 btnListClear=0"));
        // Paused workers send no progress once a report already on its way has arrived (the
        // pause is taken at the worker's next safe point).
        QTest::qWait(300);
        // Sampled after the 300 ms settle and compared 400 ms later: an unchanged time shows no
        // progress while paused.
        const QString pausedAt = fixture.Cell(0, ListColumn::CurrentTime);
        QTest::qWait(400);
        QCOMPARE(fixture.Cell(0, ListColumn::CurrentTime), pausedAt);

        // Start resumes the same task, back in the converting button state, and it runs to the
        // end.
        Click(fixture, "btnStart");
        QCOMPARE(ButtonLine(fixture), QStringLiteral("btnAdd=0 btnRemove=0 btnClear=0 btnStart=0 "
                                                     "btnPause=1 btnStop=1 Button10=0 Button11=0 "
                                                     "btnListRemove=0 btnListClear=0"));
        QTRY_VERIFY_WITH_TIMEOUT(BatchIsOver(fixture), kBatchTimeoutMs);
        QCOMPARE(fixture.Cell(0, ListColumn::Status), QStringLiteral("完成"));
        QCOMPARE(fixture.Cell(0, ListColumn::Progress), QStringLiteral("100"));
    }

    void stopAsksAndOnlyOkStops() {
        WindowFixture fixture;
        // After the batch: power off, so a stopped batch is seen to run its action too.
        fixture.Find<QComboBox>(QStringLiteral("suiComboBox1"))->setCurrentIndex(1);
        // Index 1 of suiComboBox1 is power-off. A stopped batch must still request it once, and it
        // opens no folder.
        StartLongBatch(fixture);
        FakeMessageBoxes& boxes = fixture.fakes.messageBoxes;

        // Each click uses the next queued answer. Cancel comes first and must leave the batch
        // converting, with stop still enabled.
        boxes.answers.push_back(MessageAnswer::Cancel);
        Click(fixture, "btnStop");
        QCOMPARE(boxes.shown.size(), std::size_t(1));
        QCOMPARE(boxes.shown[0].caption, QStringLiteral("提示信息"));
        QCOMPARE(boxes.shown[0].text, QStringLiteral("您确实要终止目前的转换工作吗？"));
        QCOMPARE(boxes.shown[0].icon, MessageBoxIcon::Information);
        QCOMPARE(boxes.shown[0].buttons, MessageButtons::OkCancel);
        QCOMPARE(fixture.window->Controller().State(), BatchState::Converting);
        QVERIFY(fixture.Find(QStringLiteral("btnStop"))->isEnabled());

        // OK stops: stop turns off at once, and the row ends "停止" with the idle button state.
        boxes.answers.push_back(MessageAnswer::Ok);
        Click(fixture, "btnStop");
        QCOMPARE(boxes.shown.size(), std::size_t(2));
        // StopTasks has waited for the task: only the batch's final event is still to come.
        QVERIFY(!fixture.Find(QStringLiteral("btnStop"))->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(BatchIsOver(fixture), kBatchTimeoutMs);
        QCOMPARE(fixture.Cell(0, ListColumn::Status), QStringLiteral("停止"));
        QCOMPARE(ButtonLine(fixture), QStringLiteral("btnAdd=1 btnRemove=1 btnClear=1 btnStart=1 "
                                                     "btnPause=0 btnStop=0 Button10=1 Button11=1 "
                                                     "btnListRemove=1 btnListClear=1"));
        QCOMPARE(fixture.fakes.powerOff.requestCount, 1);
        QVERIFY(fixture.fakes.desktopOpener.opened.empty());
    }

    void failingTaskShowsFailed_data() {
        QTest::addColumn<QString>("fault");
        QTest::newRow("source replaced by garbage") << QStringLiteral("garbage source");
        QTest::newRow("output name taken by a folder") << QStringLiteral("folder output");
    }

    void failingTaskShowsFailed() {
        QFETCH(QString, fault);
        WindowFixture fixture;
        // The bad source is added first, so it is row 0, the row kept selected.
        const std::string bad = fixture.Source("h264_aac.mp4", "bad.mp4");
        const std::string good = fixture.Source("mpeg4_mp3.avi", "good.avi");
        if (fault == QStringLiteral("folder output")) {
            // Overwrite keeps the planned name, and a folder stands where the file would go.
            fixture.Find<QComboBox>(QStringLiteral("suiComboBox4"))->setCurrentIndex(1);
        }
        AddWithProfile(fixture, {bad, good}, 100);
        if (fault == QStringLiteral("garbage source")) {
            // Overwritten with 4096 bytes of "x" after the add, so the add succeeds and only the
            // conversion fails.
            std::ofstream(bad, std::ios::trunc) << std::string(4096, 'x');
        } else {
            // The add's output set-up already made the file; a folder takes its place.
            std::filesystem::remove(fixture.OutputFolder() / "bad.3gp");
            std::filesystem::create_directories(fixture.OutputFolder() / "bad.3gp");
        }
        // No after-batch action, so nothing is opened and the only message box is the failure's.
        fixture.Find<QComboBox>(QStringLiteral("suiComboBox1"))->setCurrentIndex(0);
        // The failing row stays selected to the end: a normal end must not mark it finished.
        SelectRow(fixture, 0);
        Click(fixture, "btnStart");
        QTRY_VERIFY_WITH_TIMEOUT(BatchIsOver(fixture), kBatchTimeoutMs);
        // The selection survives the batch. The failed row keeps "失败" and the other row finishes.
        QCOMPARE(fixture.window->Controller().SelectedRow(), std::optional<std::size_t>(0));
        QCOMPARE(fixture.Cell(0, ListColumn::Status), QStringLiteral("失败"));
        QCOMPARE(fixture.Cell(1, ListColumn::Status), QStringLiteral("完成"));
        // The failure's message box comes after the handler that reported it.
        QTRY_COMPARE(fixture.fakes.messageBoxes.shown.size(), std::size_t(1));
        const FakeMessageBoxes::Shown& shown = fixture.fakes.messageBoxes.shown[0];
        // The box carries the program's title and a warning icon; its text is whatever the failure
        // reported and is only checked as non-empty.
        QCOMPARE(shown.caption, QStringLiteral("Talvoro"));
        QCOMPARE(shown.icon, MessageBoxIcon::Warning);
        QVERIFY(!shown.text.isEmpty());
    }

    void removeMoveAndClearFollowTheButtonTable() {
        WindowFixture fixture;
        AddWithProfile(fixture,
                       {fixture.Source("h264_aac.mp4", "a.mp4"),
                        fixture.Source("mpeg4_mp3.avi", "b.avi"),
                        fixture.Source("h264_vorbis.mkv", "c.mkv")},
                       100);
        // Each row reads as name:number, so a move shows both the new order and the renumbering,
        // such as "a.mp4:1 c.mkv:2 b.avi:3".
        const auto sources = [&fixture] {
            QStringList names;
            for (int row = 0; row < fixture.RowCount(); ++row) {
                names << QFileInfo(fixture.Cell(row, ListColumn::SourceFile)).fileName() + u':' +
                             fixture.Cell(row, ListColumn::Number);
            }
            return names.join(u' ');
        };
        // The add selected its last row: "下移" there changes nothing, "上移" moves it.
        Click(fixture, "Button11");
        QCOMPARE(sources(), QStringLiteral("a.mp4:1 b.avi:2 c.mkv:3"));
        Click(fixture, "Button10");
        QCOMPARE(sources(), QStringLiteral("a.mp4:1 c.mkv:2 b.avi:3"));
        // Two more moves up take c.mkv to the top.
        Click(fixture, "Button10");
        Click(fixture, "Button10");
        QCOMPARE(sources(), QStringLiteral("c.mkv:1 a.mp4:2 b.avi:3"));
        // The controller's jobs follow the moves too: slot 0 now holds c.mkv's input.
        const std::vector<std::string> jobs = [&] {
            std::vector<std::string> files;
            for (std::size_t row = 0; row < 3; ++row) {
                files.push_back(
                    fixture.window->Controller().Jobs().Slot(row).inputOptions.FileName);
            }
            return files;
        }();
        // Compared by file name, since the job stores the full path.
        QCOMPARE(QFileInfo(QString::fromStdString(jobs[0])).fileName(), QStringLiteral("c.mkv"));

        // Remove without a selection only says so.
        fixture.Find<QTableView>(QStringLiteral("AdvListView1"))->clearSelection();
        // btnListRemove with nothing selected shows a prompt and removes nothing.
        Click(fixture, "btnListRemove");
        QCOMPARE(fixture.fakes.messageBoxes.shown.size(), std::size_t(1));
        QCOMPARE(fixture.fakes.messageBoxes.shown[0].text,
                 QStringLiteral("请先选择您需要删除的项目！"));
        QCOMPARE(fixture.fakes.messageBoxes.shown[0].caption, QStringLiteral("提示"));
        QCOMPARE(fixture.RowCount(), 3);

        SelectRow(fixture, 1);
        // After a removal nothing is selected, so both remove buttons turn off while clear, start
        // and the move buttons stay on.
        Click(fixture, "btnRemove");
        QCOMPARE(sources(), QStringLiteral("c.mkv:1 b.avi:2"));
        QCOMPARE(ButtonLine(fixture), QStringLiteral("btnAdd=1 btnRemove=0 btnClear=1 btnStart=1 "
                                                     "btnPause=0 btnStop=0 Button10=1 Button11=1 "
                                                     "btnListRemove=0 btnListClear=1"));
        // btnListRemove and btnRemove each remove the selected row, and each needs a fresh
        // selection.
        SelectRow(fixture, 0);
        QVERIFY(fixture.Find(QStringLiteral("btnRemove"))->isEnabled());
        Click(fixture, "btnListRemove");
        SelectRow(fixture, 0);
        Click(fixture, "btnRemove");
        QCOMPARE(fixture.RowCount(), 0);
        // With an empty list, only the add button is enabled.
        const QString emptyList = QStringLiteral("btnAdd=1 btnRemove=0 btnClear=0 btnStart=0 "
                                                 "btnPause=0 btnStop=0 Button10=0 Button11=0 "
                                                 "btnListRemove=0 btnListClear=0");
        QCOMPARE(ButtonLine(fixture), emptyList);

        AddWithProfile(fixture, {fixture.Source("h264_aac.mp4", "d.mp4")}, 100);
        QCOMPARE(fixture.RowCount(), 1);
        // Clear empties the list in one step, back to the same button state.
        Click(fixture, "btnClear");
        QCOMPARE(fixture.RowCount(), 0);
        QCOMPARE(ButtonLine(fixture), emptyList);
    }

    void closingDuringABatchStopsAndWaits() {
        WindowFixture fixture;
        StartLongBatch(fixture);
        // Returns only when the worker has ended; its calls to this thread are served meanwhile.
        QVERIFY(fixture.window->close());
        // The task has ended: its output no longer grows, and no event changes the row.
        const std::filesystem::path output = fixture.window->Controller().BatchOutputOf(0);
        // The output's size and the row's status, sampled at close, must not change over the next
        // 300 ms.
        const auto sizeAtClose = std::filesystem::file_size(output);
        const QString statusAtClose = fixture.Cell(0, ListColumn::Status);
        QTest::qWait(300);
        QCOMPARE(std::filesystem::file_size(output), sizeAtClose);
        QCOMPARE(fixture.Cell(0, ListColumn::Status), statusAtClose);
        fixture.window.reset();
    }

    void addOneFileThroughChooserAndOptions() {
        WindowFixture fixture;
        const std::string source = fixture.Source("h264_aac.mp4", "clip.mp4");
        // The fake file dialog hands back this path. The script then picks page 1 of Form7,
        // confirms it, and confirms Form8's options.
        fixture.fakes.fileDialogs.openFileAnswers.push_back(QString::fromStdString(source));
        DialogDriver driver(QStringLiteral("select Form7/suiPageControl1 1\n"
                                           "click Form7/suiButton1\n"
                                           "click Form8/suiButton1\n"));
        fixture.window->findChild<QAction*>(QStringLiteral("MenuItem15"))->trigger();
        QVERIFY2(driver.IsDone(), qPrintable(driver.Failure()));
        // Page 1 sets profile 100, the same profile AddWithProfile uses, with a 3GP target.
        QCOMPARE(fixture.window->Settings().profileIndex, 100);

        QCOMPARE(fixture.RowCount(), 1);
        // All seven cells of the new row: number, path, source format, target format, time 0,
        // empty progress, "准备".
        const QStringList expected = {QStringLiteral("1"),   QString::fromStdString(source),
                                      QStringLiteral("MP4"), QStringLiteral("3GP"),
                                      QStringLiteral("0"),   QString(),
                                      QStringLiteral("准备")};
        for (int column = 0; column < 7; ++column) {
            QCOMPARE(fixture.Cell(0, static_cast<ListColumn>(column)), expected[column]);
        }
        // The one added row is selected and the log records the load; no message box was shown.
        QCOMPARE(fixture.window->Controller().SelectedRow(), std::optional<std::size_t>(0));
        QVERIFY(fixture.Find<QPlainTextEdit>(QStringLiteral("mmoLog"))
                    ->toPlainText()
                    .contains(QStringLiteral("装入成功.")));
        QVERIFY(fixture.fakes.messageBoxes.shown.empty());
    }

    void addSeveralFilesWithOneChooser() {
        WindowFixture fixture;
        const QStringList files = {
            QString::fromStdString(fixture.Source("h264_aac.mp4", "a.mp4")),
            QString::fromStdString(fixture.Source("h264_vorbis.mkv", "b.mkv"))};
        // The several-files dialog returns both paths at once.
        fixture.fakes.fileDialogs.openFilesAnswers.push_back(files);
        DialogDriver driver(QStringLiteral("select Form7/suiPageControl1 1\n"
                                           "click Form7/suiButton1\n"
                                           "click Form8/suiButton1\n"));
        fixture.window->findChild<QAction*>(QStringLiteral("N2"))->trigger();
        QVERIFY2(driver.IsDone(), qPrintable(driver.Failure()));
        // The dialog's files are walked from the last to the first; the last row is selected.
        QCOMPARE(fixture.RowCount(), 2);
        // Row 0 holds the dialog's second file, because the walk from last to first lists them
        // reversed. The last row, holding the first file, is the one selected.
        QCOMPARE(fixture.Cell(0, ListColumn::SourceFile), files[1]);
        QCOMPARE(fixture.Cell(1, ListColumn::SourceFile), files[0]);
        QCOMPARE(fixture.Cell(0, ListColumn::SourceFormat), QStringLiteral("MKV"));
        for (int row = 0; row < 2; ++row) {
            QCOMPARE(fixture.Cell(row, ListColumn::Number), QString::number(row + 1));
            QCOMPARE(fixture.Cell(row, ListColumn::TargetFormat), QStringLiteral("3GP"));
            QCOMPARE(fixture.Cell(row, ListColumn::Status), QStringLiteral("准备"));
        }
        QCOMPARE(fixture.window->Controller().SelectedRow(), std::optional<std::size_t>(1));
    }

    void filesDroppedOnTheListAreAddedInTheirOrder() {
        WindowFixture fixture;
        const QString first = QString::fromStdString(fixture.Source("h264_aac.mp4", "first.mp4"));
        const QString second =
            QString::fromStdString(fixture.Source("mpeg4_mp3.avi", "second.avi"));
        // A drop opens no file dialog; the script confirms the chooser on its start page and then
        // the options.
        DialogDriver driver(QStringLiteral("click Form7/suiButton1\nclick Form8/suiButton1\n"));
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
        QWidget* viewport = fixture.Find<QTableView>(QStringLiteral("AdvListView1"))->viewport();
        // As a desktop drag does: enter (which makes the list the drop's target), then drop.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &enter);
        // The enter must be accepted, or the viewport would not take the drop.
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &drop);
        // Up to 30 s while the add runs through the dialogs. Unlike a dialog's list, the dropped
        // files keep their order.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.RowCount(), 2, 30000);
        QVERIFY2(driver.IsDone(), qPrintable(driver.Failure()));
        QCOMPARE(fixture.Cell(0, ListColumn::SourceFile), first);
        QCOMPARE(fixture.Cell(1, ListColumn::SourceFile), second);
        // The chooser's first profile at start: "智能手机视频格式", an AVI.
        QCOMPARE(fixture.Cell(0, ListColumn::TargetFormat), QStringLiteral("AVI"));
    }

    void cancelledDialogsAddNothing_data() {
        QTest::addColumn<QString>("script");
        QTest::newRow("chooser cancelled") << QStringLiteral("click Form7/suiButton2\n");
        // Cancelling the options window goes back to the chooser, which is then cancelled too.
        QTest::newRow("options cancelled, then chooser")
            << QStringLiteral("click Form7/suiButton1\nclick Form8/suiButton2\n"
                              "click Form7/suiButton2\n");
    }

    void cancelledDialogsAddNothing() {
        QFETCH(QString, script);
        WindowFixture fixture;
        fixture.fakes.fileDialogs.openFileAnswers.push_back(
            QString::fromStdString(fixture.Source("h264_aac.mp4", "clip.mp4")));
        DialogDriver driver(script);
        // MenuItem15 opens the one-file dialog, whose queued answer is the copy. In both data
        // rows, the list must stay empty and start disabled.
        fixture.window->findChild<QAction*>(QStringLiteral("MenuItem15"))->trigger();
        QVERIFY2(driver.IsDone(), qPrintable(driver.Failure()));
        QCOMPARE(fixture.RowCount(), 0);
        QVERIFY(!fixture.Find(QStringLiteral("btnStart"))->isEnabled());
    }

    void unrecognisedFileIsReportedAndNotListed() {
        WindowFixture fixture;
        const std::filesystem::path bad = fixture.folder.path() / "not a video.mp4";
        // 2048 bytes of "x" under a video name, which the probe cannot recognise.
        std::ofstream(bad) << std::string(2048, 'x');
        fixture.fakes.fileDialogs.openFileAnswers.push_back(QString::fromStdString(bad.string()));
        DialogDriver driver(QStringLiteral("click Form7/suiButton1\nclick Form8/suiButton1\n"));
        fixture.window->findChild<QAction*>(QStringLiteral("MenuItem15"))->trigger();
        QVERIFY2(driver.IsDone(), qPrintable(driver.Failure()));
        QCOMPARE(fixture.RowCount(), 0);
        QCOMPARE(fixture.fakes.messageBoxes.shown.size(), std::size_t(1));
        // The text is the prompt followed directly by the path, with no separator.
        QCOMPARE(fixture.fakes.messageBoxes.shown[0].text,
                 QStringLiteral("无法识别的音频或视频文件！") +
                     QString::fromStdString(bad.string()));
        QCOMPARE(fixture.fakes.messageBoxes.shown[0].caption, QStringLiteral("提示"));
        QVERIFY(fixture.Find<QPlainTextEdit>(QStringLiteral("mmoLog"))
                    ->toPlainText()
                    .contains(QStringLiteral("***文件打开失败 ")));
    }

    // The preview follows the list: an add selects its row and opens it paused, selecting
    // another row previews that one, a click beside the rows and a remove close it, and a move
    // never reopens it.
    void previewFollowsTheList() {
        WindowFixture fixture;
        fixture.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(fixture.window.get()));
        PreviewPanel& preview = fixture.window->Preview();
        const std::string first = fixture.Source("h264_aac.mp4", "first.mp4");
        const std::string second = fixture.Source("video_only.mp4", "second.mp4");
        AddWithProfile(fixture, {first, second}, 100);
        // An add previews the last added row, here the second file, and leaves it paused.
        QCOMPARE(preview.PreviewFile(), second);
        QTRY_COMPARE_WITH_TIMEOUT(preview.State(), PreviewState::Paused, 10000);

        SelectRow(fixture, 0);
        QCOMPARE(preview.PreviewFile(), first);
        // The duration PreviewDuration reports once the first source is open.
        QTRY_COMPARE_WITH_TIMEOUT(preview.PreviewDuration(), int64_t(3'000'000), 10000);

        // A move selects the moved row while the list is busy: no reopen.
        preview.ClosePreview();
        // Closed first, then moved: the move selects the moved row, and the preview must stay
        // closed.
        Click(fixture, "Button11");
        QCOMPARE(preview.State(), PreviewState::NothingOpen);

        SelectRow(fixture, 0);
        QTRY_COMPARE_WITH_TIMEOUT(preview.State(), PreviewState::Paused, 10000);
        auto* view = fixture.Find<QTableView>(QStringLiteral("AdvListView1"));
        // Three pixels above the viewport's bottom, below the two rows; the check confirms no row
        // is there, so the click lands beside the rows.
        const QPoint belowRows(10, view->viewport()->height() - 3);
        QVERIFY(!view->indexAt(belowRows).isValid());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, belowRows);
        QCOMPARE(preview.State(), PreviewState::NothingOpen);

        SelectRow(fixture, 1);
        QTRY_COMPARE_WITH_TIMEOUT(preview.State(), PreviewState::Paused, 10000);
        // Removing the previewed row closes the preview and leaves one row.
        Click(fixture, "btnRemove");
        QCOMPARE(preview.State(), PreviewState::NothingOpen);
        QCOMPARE(fixture.RowCount(), 1);
    }

    void infoShowsTheSelectedSourcesSummary() {
        WindowFixture fixture;
        const std::string source = fixture.Source("h264_aac.mp4", "trip.mp4");
        AddWithProfile(fixture, {source}, 100);
        TForm9& dialog = fixture.window->Form9();
        QString resolution;
        // Queued before the click. The info window is modal, so this runs inside its event loop,
        // reads the resolution label and closes with suiButton1.
        QTimer::singleShot(0, &dialog, [&] {
            resolution = dialog.findChild<QLabel*>(QStringLiteral("resolutionValue"))->text();
            dialog.findChild<QAbstractButton*>(QStringLiteral("suiButton1"))->click();
        });
        Click(fixture, "btnInfo");
        // The fixture's picture size as the dialog shows it; the summary names the probed source.
        QCOMPARE(resolution, QStringLiteral("320*240"));
        QCOMPARE(QString::fromStdString(dialog.Summary().probedName),
                 QString::fromStdString(source));

        // A source gone since it was added: a message instead of silence, no dialog.
        std::filesystem::remove(source);
        // Queued in case the dialog opens anyway, so the test cannot hang; a message box is
        // expected instead.
        QTimer::singleShot(0, &dialog, [&] { dialog.reject(); });
        Click(fixture, "btnInfo");
        QCOMPARE(fixture.fakes.messageBoxes.shown.size(), std::size_t(1));
        QCOMPARE(fixture.fakes.messageBoxes.shown[0].text,
                 QStringLiteral("源文件不存在或已被移动：") + QString::fromStdString(source));
    }

private:
    std::unique_ptr<ScopedQtMainThreadDispatcher> dispatcher_;
};

// QTEST_MAIN makes the application object the windows need and runs each private slot as a test,
// each _data slot feeding the slot of the same name.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
