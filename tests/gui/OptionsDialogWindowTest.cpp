/*
 * Exercises the conversion-options dialog TForm8 as a user would. DialogFixture owns fake platform
 * services and the ConversionSettings the dialog reads and writes. It also supplies two callbacks:
 * one returns a duration for a file and records the file's name, the other returns a skin name.
 * OpenFor resets the settings, sets a profile index and input, then calls BeginAdd, Open and show
 * in that order; most tests start there. Tests then pick list entries with PickEntry, tick boxes,
 * type into the six time fields and click buttons. They check the widgets, the settings written
 * back, and the message boxes and desktop openings the fakes recorded.
 */
#include <optional>

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "AddFiles.h"
#include "ConversionSettings.h"
#include "ConvertEngine.h"
#include "DialogTestSupport.h"
#include "FakePlatformServices.h"
#include "MediaFixtures.h"
#include "OptionsDialog.h"

namespace talvoro::testing {
namespace {

struct DialogFixture {
    FakePlatformServices services;
    ConversionSettings settings;
    // The duration returned for any file the dialog asks about, in microseconds. 95,000,000 is 95
    // seconds, which the clip tests expect as 00:01:35 in the stop fields and as the limit for the
    // stop time.
    std::optional<std::int64_t> durationUs = 95'000'000;
    // Each file whose duration the dialog asked for, in order.
    std::vector<std::string> readFiles;
    std::string skin = "skin10";
    // The dialog is declared after the members its lambdas use through this, so those members are
    // built first. The lambdas read durationUs and skin at call time, so a test can change them
    // between openings.
    TForm8 dialog{settings, services.Services(),
                  [this](const TInputOptions& options) {
                      readFiles.push_back(options.FileName);
                      return durationUs;
                  },
                  [this] { return skin; }};

    // An add of one file (or of several) with `profileIndex` chosen, up to the dialog's showing.
    void OpenFor(std::int32_t profileIndex, bool isSingleFile = true,
                 const std::string& input = "/videos/movie.avi") {
        // Reset comes first so that values from an earlier opening or confirm do not carry over.
        // BeginAdd gets "/out" as the output folder, from which output paths such as
        // "/out/movie.avi" are formed.
        settings.Reset();
        settings.profileIndex = profileIndex;
        settings.inputPath = input;
        dialog.BeginAdd("/out", input, isSingleFile);
        dialog.Open();
        dialog.show();
    }
    QComboBox* List(const char* name) { return dialog.findChild<QComboBox*>(name); }
    QCheckBox* Box(const char* name) { return dialog.findChild<QCheckBox*>(name); }
    QLineEdit* Edit(const char* name) { return dialog.findChild<QLineEdit*>(name); }
    QPushButton* Button(const char* name) { return dialog.findChild<QPushButton*>(name); }
    // Collects all item texts of a list in order, so whole lists can be compared.
    QStringList Entries(const char* name) {
        QStringList entries;
        for (int i = 0; i < List(name)->count(); ++i) {
            entries << List(name)->itemText(i);
        }
        return entries;
    }
    // Both times come as "hh:mm:ss". Joined and split on ':', they give six parts, which fill
    // suiEdit2 to suiEdit7 with the start fields first. For example, "00:00:10" and "00:01:00"
    // give 00, 00, 10, 00, 01, 00. Each field is cleared with select-all and Backspace, then typed
    // key by key, so the dialog's digit filter sees real key presses.
    void SetTimes(const char* start, const char* stop) {
        const char* fields[] = {"suiEdit2", "suiEdit3", "suiEdit4",
                                "suiEdit5", "suiEdit6", "suiEdit7"};
        const QStringList parts =
            (QString::fromLatin1(start) + ':' + QString::fromLatin1(stop)).split(':');
        for (int i = 0; i < 6; ++i) {
            QLineEdit* field = Edit(fields[i]);
            field->selectAll();
            QTest::keyClick(field, Qt::Key_Backspace);
            QTest::keyClicks(field, parts[i]);
        }
    }
};

// A click on the box itself (its caption may be far narrower than the stretched control).
void ClickBox(QCheckBox& box) {
    // An x of 6 keeps the click at the left edge, where the indicator is, whatever the control's
    // width.
    QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(6, box.height() / 2));
}

// The label a control carries in the window: its buddy label, or its own caption.
QString LabelOf(QWidget& dialog, QWidget* control) {
    // A buddy label takes precedence over a button's own text. A control with neither yields an
    // empty string, which then fails against the expected caption.
    for (auto* label : dialog.findChildren<QLabel*>()) {
        if (label->buddy() == control) {
            return label->text();
        }
    }
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        return button->text();
    }
    return {};
}

} // namespace

class OptionsDialogWindowTest : public QObject {
    Q_OBJECT

private slots:
    // For each designer-named control, checks the caption beside it and that it has an accessible
    // name. It then checks the unit labels of the time fields, the filter caption and the three
    // group titles, sorted so their order does not matter. Finally it checks that the source field
    // is read-only and the encoder list is not editable.
    void everyControlHasItsLabelAndDesignerName() {
        DialogFixture f;
        QCOMPARE(f.dialog.windowTitle(), QStringLiteral("选项设置"));
        struct Control {
            const char* name;
            const char* label;
        };
        const Control controls[] = {
            {"suiEdit1", "视频源："},
            {"suiComboBox1", "视频编码器："},
            {"suiComboBox2", "视频比特率："},
            {"suiComboBox3", "视频分辨率："},
            {"suiComboBox4", "视频帧率："},
            {"suiCheckBox2", "视频图像水平翻转"},
            {"suiCheckBox3", "视频图像垂直翻转"},
            {"suiCheckBox4", "视频显示底片效果"},
            {"suiComboBox5", "音频编码器："},
            {"suiComboBox6", "音频比特率："},
            {"suiComboBox7", "音频采样率："},
            {"suiComboBox10", "声道设置："},
            {"suiComboBox8", "视频缩放模式："},
            {"suiComboBox9", "音量调节："},
            {"suiCheckBox1", "允许截取视频"},
            {"suiEdit2", "转换起始时间："},
            {"suiEdit5", "转换停止时间："},
            {"suiButton3", "预览视频"},
            {"suiButton1", "确定"},
            {"suiButton2", "取消"},
        };
        for (const Control& control : controls) {
            auto* widget = f.dialog.findChild<QWidget*>(QString::fromLatin1(control.name));
            QVERIFY2(widget != nullptr, control.name);
            QCOMPARE(LabelOf(f.dialog, widget), QString::fromUtf8(control.label));
            QVERIFY2(!widget->accessibleName().isEmpty(), control.name);
        }
        // The units beside the six time fields, and the rows' and groups' captions.
        const char* units[] = {"时", "分", "秒", "时", "分", "秒"};
        for (int i = 0; i < 6; ++i) {
            const QString field = QStringLiteral("suiEdit%1").arg(i + 2);
            auto* unit = f.dialog.findChild<QLabel*>(QStringLiteral("Unit_") + field);
            QVERIFY(unit != nullptr);
            QCOMPARE(unit->text(), QString::fromUtf8(units[i]));
            QVERIFY(!f.Edit(qPrintable(field))->accessibleName().isEmpty());
        }
        QStringList labels;
        for (auto* label : f.dialog.findChildren<QLabel*>()) {
            labels << label->text();
        }
        QVERIFY(labels.contains(QStringLiteral("视频滤镜：")));
        QStringList groups;
        for (auto* group : f.dialog.findChildren<QGroupBox*>()) {
            groups << group->title();
        }
        groups.sort();
        QStringList expectedGroups{QStringLiteral("视频编码详细设置"),
                                   QStringLiteral("音频编码详细设置"),
                                   QStringLiteral("分割截取视频")};
        expectedGroups.sort();
        QCOMPARE(groups, expectedGroups);
        QVERIFY(f.Edit("suiEdit1")->isReadOnly());
        QVERIFY(!f.List("suiComboBox1")->isEditable());
    }

    // Through Qt's accessibility interfaces, as a screen reader asks: every list and field is
    // labelled by a caption, a list reads as its choice, and Tab goes down the dialog.
    void assistiveTechnologyFindsEveryFieldByItsCaption() {
        DialogFixture f;
        f.OpenFor(300);
        QVERIFY(QTest::qWaitForWindowExposed(&f.dialog));
        int checked = 0;
        // Covers every visible combo box and line edit. A field whose parent is a combo box is
        // skipped, since it is the box's own edit part.
        for (QWidget* field : f.dialog.findChildren<QWidget*>()) {
            const bool isField = qobject_cast<QComboBox*>(field) != nullptr ||
                                 qobject_cast<QLineEdit*>(field) != nullptr;
            if (!isField || !field->isVisible() || field->parentWidget() == nullptr ||
                qobject_cast<QComboBox*>(field->parentWidget()) != nullptr) {
                continue;
            }
            QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(field);
            QVERIFY2(reader != nullptr, qPrintable(field->objectName()));
            QStringList captions;
            for (const auto& [label, relation] : reader->relations(QAccessible::Label)) {
                if (label->role() == QAccessible::StaticText) {
                    captions << label->text(QAccessible::Name);
                }
            }
            QVERIFY2(!captions.isEmpty(), qPrintable(field->objectName()));
            if (auto* list = qobject_cast<QComboBox*>(field)) {
                // A combo box must report its current text as its accessible value.
                QCOMPARE(reader->text(QAccessible::Value), list->currentText());
            }
            ++checked;
        }
        // At least twelve fields must have been checked, so the loop cannot pass by finding
        // nothing.
        QVERIFY(checked >= 12);
        // The video lists come before the audio lists in Tab order, as on the screen.
        QStringList order;
        // Follows the focus chain from suiComboBox1, collecting only combo boxes. It stops before
        // returning to the start or after 200 names. The last video list, suiComboBox4, must come
        // before the first audio list, suiComboBox5.
        for (QWidget* widget = f.List("suiComboBox1"); widget != nullptr && order.size() < 200;
             widget = widget->nextInFocusChain()) {
            if (widget->objectName().startsWith(QStringLiteral("suiComboBox"))) {
                order << widget->objectName();
            }
            if (widget->nextInFocusChain() == f.List("suiComboBox1")) {
                break;
            }
        }
        QVERIFY2(order.indexOf(QStringLiteral("suiComboBox4")) <
                     order.indexOf(QStringLiteral("suiComboBox5")),
                 qPrintable(order.join(u' ')));
    }

    void fillShowsTheProfilesListsAndDefaults() {
        struct Case {
            std::int32_t profile;
            const char* list;
            int count;
            const char* current;
        };
        // Each case opens a profile and checks one list's entry count and preselected entry. The
        // fixture is reused, so each OpenFor must rebuild the lists from the profile alone.
        const Case cases[] = {
            {100, "suiComboBox3", 4, "176*144"},
            {100, "suiComboBox5", 2, "AAC音频编码器"},
            {100, "suiComboBox6", 6, "12"},
            {100, "suiComboBox7", 1, "8000"},
            {100, "suiComboBox10", 1, "单声道"},
            {15, "suiComboBox5", 1, "自动音频编码器"},
            {15, "suiComboBox6", 1, "自动音频比特率"},
            {15, "suiComboBox3", 16, "保持原分辨率"},
            {15, "suiComboBox4", 12, "保持原帧速率"},
            {315, "suiComboBox3", 13, "4096*3112"},
            {315, "suiComboBox8", 2, "宽屏视频16:9模式"},
            {19, "suiComboBox1", 2, "PAL_DVD视频压缩器"},
            {1, "suiComboBox9", 28, "音量保持不变"},
            {1, "suiComboBox8", 2, "普通视频4:3模式"},
            {200, "suiComboBox1", 1, "该格式无视频"},
        };
        DialogFixture f;
        for (const Case& c : cases) {
            f.OpenFor(c.profile);
            QComboBox* list = f.List(c.list);
            QCOMPARE(list->count(), c.count);
            QCOMPARE(list->currentText(), QString::fromUtf8(c.current));
        }
        // The source field shows the input path given to BeginAdd.
        QCOMPARE(f.Edit("suiEdit1")->text(), QStringLiteral("/videos/movie.avi"));

        // An audio-only profile: the video lists and filters are off, the audio lists on.
        f.OpenFor(205);
        for (const char* video :
             {"suiComboBox1", "suiComboBox2", "suiComboBox3", "suiComboBox4", "suiComboBox8"}) {
            QVERIFY2(!f.List(video)->isEnabled(), video);
        }
        for (const char* filter : {"suiCheckBox2", "suiCheckBox3", "suiCheckBox4"}) {
            QVERIFY2(!f.Box(filter)->isEnabled(), filter);
        }
        QVERIFY(f.List("suiComboBox5")->isEnabled());
        // Opening an audio-only profile already writes the output path, with the profile's
        // extension in place of the input's.
        QCOMPARE(f.settings.outputPath, std::string("/out/movie.ogg"));

        // The next video profile switches them back on.
        f.OpenFor(13);
        QVERIFY(f.List("suiComboBox1")->isEnabled());
        QVERIFY(f.Box("suiCheckBox2")->isEnabled());

        // An index that names no profile: empty lists, output fields as they were.
        f.settings.outputPath = "/kept/path.avi";
        f.settings.profileIndex = 199;
        f.dialog.Open();
        for (int slot = 1; slot <= 10; ++slot) {
            QCOMPARE(f.List(qPrintable(QStringLiteral("suiComboBox%1").arg(slot)))->count(), 0);
        }
        QCOMPARE(f.settings.outputPath, std::string("/kept/path.avi"));
    }

    // For profiles 2 and 102, choices are tied together: picking a video encoder refills the
    // bit-rate list with that encoder's entries and default, and picking an audio encoder resets
    // the bit rate, sample rate and channel entries. Profile 16 has no such tie, so its bit-rate
    // list is unchanged.
    void dependentListsFollowTheUsersCodecPick() {
        DialogFixture f;
        f.OpenFor(2);
        QVERIFY(PickEntry(*f.List("suiComboBox1"), QStringLiteral("Mjpeg 视频压缩器")));
        QCOMPARE(f.List("suiComboBox2")->count(), 15);
        QCOMPARE(f.List("suiComboBox2")->currentText(), QStringLiteral("3000 kbps(高质量)"));
        QVERIFY(PickEntry(*f.List("suiComboBox1"), QStringLiteral("Divx 视频压缩器")));
        QCOMPARE(f.List("suiComboBox2")->count(), 8);
        QCOMPARE(f.List("suiComboBox2")->currentText(), QStringLiteral("528 kbps(中等质量)"));

        f.OpenFor(102);
        QVERIFY(PickEntry(*f.List("suiComboBox5"), QStringLiteral("AMR音频编码器")));
        QCOMPARE(f.List("suiComboBox6")->currentText(), QStringLiteral("7.4"));
        QCOMPARE(f.List("suiComboBox7")->currentText(), QStringLiteral("8000"));
        QCOMPARE(f.Entries("suiComboBox10"), QStringList{QStringLiteral("单声道")});
        QVERIFY(PickEntry(*f.List("suiComboBox5"), QStringLiteral("AAC音频编码器")));
        QCOMPARE(f.List("suiComboBox6")->currentText(), QStringLiteral("64"));
        QCOMPARE(f.List("suiComboBox7")->currentText(), QStringLiteral("44100"));
        QCOMPARE(f.List("suiComboBox10")->count(), 2);

        // A profile without such rules changes nothing else.
        f.OpenFor(16);
        const QStringList bitrates = f.Entries("suiComboBox2");
        QVERIFY(PickEntry(*f.List("suiComboBox1"), QStringLiteral("XviD 视频压缩器2")));
        QCOMPARE(f.Entries("suiComboBox2"), bitrates);
    }

    // Clipping is offered only for a single-file add. There, the start fields show zero and the
    // stop fields show the duration read through the callback for the add's file.
    void clipGroupIsOpenOnlyForOneFile() {
        DialogFixture f;
        f.OpenFor(1, true);
        QVERIFY(f.Box("suiCheckBox1")->isEnabled());
        QVERIFY(!f.Box("suiCheckBox1")->isChecked());
        QVERIFY(!f.Edit("suiEdit5")->isEnabled());
        // The duration of the add's file: 95 seconds.
        QCOMPARE(f.readFiles.back(), std::string("/videos/movie.avi"));
        // 95 seconds split into two-digit fields: 0 hours, 1 minute, 35 seconds.
        const char* expected[] = {"00", "00", "00", "00", "01", "35"};
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(f.Edit(qPrintable(QStringLiteral("suiEdit%1").arg(i + 2)))->text(),
                     QString::fromLatin1(expected[i]));
        }
        // Ticking the box enables all six time fields.
        ClickBox(*f.Box("suiCheckBox1"));
        QVERIFY(f.Box("suiCheckBox1")->isChecked());
        for (int field = 2; field <= 7; ++field) {
            QVERIFY(f.Edit(qPrintable(QStringLiteral("suiEdit%1").arg(field)))->isEnabled());
        }

        // The several-files add: the box is unticked and closed.
        f.OpenFor(1, false);
        QVERIFY(!f.Box("suiCheckBox1")->isEnabled());
        QVERIFY(!f.Box("suiCheckBox1")->isChecked());
        QVERIFY(!f.Edit("suiEdit2")->isEnabled());
    }

    void durationOfARealFileFillsTheStopFields() {
        FakePlatformServices services;
        ConversionSettings settings;
        // Here the engine reads durations from real files, and the skin argument is left empty.
        TForm8 dialog(settings, services.Services(), ReadDurationWithEngine, {});
        const auto fieldTexts = [&dialog] {
            QStringList texts;
            for (int field = 2; field <= 7; ++field) {
                texts
                    << dialog.findChild<QLineEdit*>(QStringLiteral("suiEdit%1").arg(field))->text();
            }
            return texts;
        };
        // The add loads the media libraries before its dialogs open.
        TConvertEngine binder;
        // The libraries must be loaded before Open asks the engine for a duration. If loading
        // fails, the engine's error text is printed.
        QVERIFY2(binder.LoadLibraries(""), binder.LastErrMsg().c_str());
        const std::string source = Fixture("mpeg4_mp3.avi").string();
        settings.profileIndex = 1;
        settings.inputPath = source;
        dialog.BeginAdd("/out", source, true);
        dialog.Open();
        // The fixture's duration shows as 00:00:03 in the stop fields.
        QCOMPARE(fieldTexts(), (QStringList{"00", "00", "00", "00", "00", "03"}));

        // A file the engine cannot open leaves the stop fields empty.
        settings.inputPath = "/nonexistent/missing.avi";
        dialog.BeginAdd("/out", settings.inputPath, true);
        dialog.Open();
        // When no duration can be read, the start fields still show zeros and the stop fields are
        // cleared.
        QCOMPARE(fieldTexts(), (QStringList{"00", "00", "00", "", "", ""}));
    }

    void confirmWritesTheSettings() {
        DialogFixture f;
        f.OpenFor(1);
        QVERIFY(PickEntry(*f.List("suiComboBox1"), QStringLiteral("XviD 视频压缩器1")));
        QVERIFY(PickEntry(*f.List("suiComboBox3"), QStringLiteral("320*240")));
        QVERIFY(PickEntry(*f.List("suiComboBox9"), QStringLiteral("音量增加1倍")));
        QVERIFY(PickEntry(*f.List("suiComboBox10"), QStringLiteral("单声道")));
        QTest::mouseClick(f.Box("suiCheckBox2"), Qt::LeftButton);
        QTest::mouseClick(f.Box("suiCheckBox4"), Qt::LeftButton);
        // OK accepts the dialog, hides it, shows no message and writes every choice into the
        // settings.
        QTest::mouseClick(f.Button("suiButton1"), Qt::LeftButton);

        QCOMPARE(f.dialog.result(), int(QDialog::Accepted));
        QVERIFY(!f.dialog.isVisible());
        QVERIFY(f.services.messageBoxes.shown.empty());
        const ConversionSettings& s = f.settings;
        // The chosen encoder entry maps to a codec name plus a separate tag. Bit rates are stored
        // in bits per second, e.g. 528000 and 128000.
        QCOMPARE(s.videoCodec, std::string("mpeg4"));
        QCOMPARE(s.videoTag, std::string("XVID"));
        QCOMPARE(s.videoBitrate, 528000);
        QCOMPARE(s.frameSize, std::string("320*240"));
        QCOMPARE(s.frameRate, std::string("25.00"));
        QCOMPARE(s.aspectRatio, std::string("4:3"));
        // The two ticked filter boxes give the comma-joined "hflip,negate".
        QCOMPARE(s.videoFilters, std::string("hflip,negate"));
        QCOMPARE(s.audioCodec, std::string("libmp3lame"));
        QCOMPARE(s.audioBitrate, 128000);
        QCOMPARE(s.audioSampleRate, std::string("44100"));
        QCOMPARE(s.audioChannels, std::string("1"));
        QCOMPARE(s.audioVolume, std::string("512"));
        QCOMPARE(s.audioOnly, false);
        QCOMPARE(s.outputPath, std::string("/out/movie.avi"));
        QCOMPARE(s.outputExtension, std::string(".avi"));
        // With the clip box unticked, the clip mode is "NoSelect" and the start is 0.
        QCOMPARE(s.clipMode, std::string("NoSelect"));
        QCOMPARE(s.clipStart, std::int64_t{0});

        // An audio-only profile.
        f.OpenFor(116);
        QTest::mouseClick(f.Button("suiButton1"), Qt::LeftButton);
        QCOMPARE(f.settings.audioOnly, true);
        QCOMPARE(f.settings.videoCodec, std::string());
        QCOMPARE(f.settings.videoBitrate, -1000);
        QCOMPARE(f.settings.outputPath, std::string("/out/movie.mp3"));
    }

    void clipErrorsKeepTheDialogOpenWithTheirMessages() {
        DialogFixture f;
        f.OpenFor(1);
        ClickBox(*f.Box("suiCheckBox1"));
        struct Case {
            const char* start;
            const char* stop;
            const char* message; // nullptr: accepted
        };
        // The stop limit is the 95-second duration, so 00:01:36 is one second too long. Equal or
        // reversed times give the other message. Each refusal adds one information box with the
        // caption shown and keeps the dialog open; only the last case closes it.
        const Case cases[] = {
            {"00:00:10", "00:01:36", "截取时间设置错误，不允许停止时间大于时间长度！"},
            {"00:00:20", "00:00:20", "截取时间设置错误，不允许起始时间大于等于停止时间！"},
            {"00:01:00", "00:00:30", "截取时间设置错误，不允许起始时间大于等于停止时间！"},
            {"00:00:10", "00:01:00", nullptr},
        };
        std::size_t messages = 0;
        for (const Case& c : cases) {
            f.SetTimes(c.start, c.stop);
            QTest::mouseClick(f.Button("suiButton1"), Qt::LeftButton);
            if (c.message != nullptr) {
                ++messages;
                QCOMPARE(f.services.messageBoxes.shown.size(), messages);
                QCOMPARE(f.services.messageBoxes.shown.back().caption, QStringLiteral("提示"));
                QCOMPARE(f.services.messageBoxes.shown.back().text, QString::fromUtf8(c.message));
                QCOMPARE(f.services.messageBoxes.shown.back().icon, MessageBoxIcon::Information);
                QVERIFY(f.dialog.isVisible());
            } else {
                QCOMPARE(f.services.messageBoxes.shown.size(), messages);
                QVERIFY(!f.dialog.isVisible());
            }
        }
        // The accepted clip is stored in milliseconds: the start at 10 s is 10000, and the length
        // from 10 s to 60 s is 50000.
        QCOMPARE(f.settings.clipMode, std::string("Select"));
        QCOMPARE(f.settings.clipStart, std::int64_t{10000});
        QCOMPARE(f.settings.clipDuration, std::int64_t{50000});
    }

    void timeFieldsTakeOnlyDigits() {
        DialogFixture f;
        f.OpenFor(1);
        ClickBox(*f.Box("suiCheckBox1"));
        // Typing "4a" keeps the 4, drops the letter and raises one message.
        QLineEdit* seconds = f.Edit("suiEdit4");
        seconds->selectAll();
        QTest::keyClick(seconds, Qt::Key_Backspace);
        QTest::keyClicks(seconds, QStringLiteral("4a"));
        QCOMPARE(seconds->text(), QStringLiteral("4"));
        QCOMPARE(f.services.messageBoxes.shown.size(), std::size_t{1});
        QCOMPARE(f.services.messageBoxes.shown[0].text,
                 QStringLiteral("对不起，这里只能输入数字！"));
        QCOMPARE(f.services.messageBoxes.shown[0].caption, QStringLiteral("提示"));
        // Full-width digits are not digits here either; navigation keys pass silently.
        QKeyEvent fullWidthFive(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier,
                                QStringLiteral("５"));
        QApplication::sendEvent(seconds, &fullWidthFive);
        QTest::keyClick(seconds, Qt::Key_Left);
        QTest::keyClick(seconds, Qt::Key_Tab);
        QCOMPARE(f.services.messageBoxes.shown.size(), std::size_t{2});
        QCOMPARE(seconds->text(), QStringLiteral("4"));
    }

    void previewOpensTheSourceAndCancelKeepsTheSettings() {
        DialogFixture f;
        f.OpenFor(1);
        // Preview hands the source path to the desktop opener as a local-file URL.
        QTest::mouseClick(f.Button("suiButton3"), Qt::LeftButton);
        QCOMPARE(f.services.desktopOpener.opened.size(), std::size_t{1});
        QCOMPARE(f.services.desktopOpener.opened[0],
                 QUrl::fromLocalFile(QStringLiteral("/videos/movie.avi")));

        // A copy taken before the change lets the cancel check compare the codec. The output path
        // stays the one Open wrote.
        const ConversionSettings before = f.settings;
        QVERIFY(PickEntry(*f.List("suiComboBox1"), QStringLiteral("H264/AVC高清视频压缩器")));
        QTest::mouseClick(f.Button("suiButton2"), Qt::LeftButton);
        QCOMPARE(f.dialog.result(), int(QDialog::Rejected));
        QVERIFY(!f.dialog.isVisible());
        QCOMPARE(f.settings.videoCodec, before.videoCodec);
        QCOMPARE(f.settings.outputPath, std::string("/out/movie.avi"));

        // The close box is a cancel too.
        f.OpenFor(1);
        f.dialog.close();
        QCOMPARE(f.dialog.result(), int(QDialog::Rejected));
        QCOMPARE(f.settings.videoCodec, before.videoCodec);
    }

    // Each showing applies the stylesheet for the skin the callback returns at that moment, so
    // changing f.skin between openings must change the sheet.
    void showingWearsTheStoredSkin() {
        DialogFixture f;
        f.OpenFor(1);
        const QString deepGreen = f.dialog.styleSheet();
        QVERIFY(!deepGreen.isEmpty());
        f.skin = "skin11";
        f.OpenFor(1);
        QVERIFY(!f.dialog.styleSheet().isEmpty());
        QVERIFY(f.dialog.styleSheet() != deepGreen);
    }
};

// Runs every slot through QTest::qExec for a runner that hosts these tests. It returns qExec's
// result, which is zero when all slots pass.
int RunOptionsDialogWindowTests(int argc, char** argv) {
    OptionsDialogWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace talvoro::testing

#include "OptionsDialogWindowTest.moc"
