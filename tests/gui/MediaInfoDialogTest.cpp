/*
 * Drives the media-information dialog TForm9 through a real shown window. Each test builds the
 * dialog over fake platform services and feeds it a MediaSummary, either gathered from a media
 * file generated into folder_ or filled in by hand. It then finds child widgets by object name and
 * checks their texts, accessibility data, focus order or geometry. Value reads a named value
 * label, or returns a "<no name>" marker so a missing label fails the comparison with readable
 * output. Message boxes the dialog raises are recorded by fakes_, not shown.
 */
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "FakePlatformServices.h"
#include "MediaFixtures.h"
#include "MediaInfoDialog.h"
#include "TestEnvironment.h"

namespace talvoro {

class MediaInfoDialogTest : public QObject {
    Q_OBJECT
private slots:
    void showsTheSummaryInItsLabels_data();
    void showsTheSummaryInItsLabels();
    void detailsButtonIsHiddenAndShowsTheReport();
    void texts();
    void assistiveTechnologyReadsTheValues();
    void largeFontCutsNoText();

private:
    QString Value(TForm9& dialog, const char* name) {
        auto* label = dialog.findChild<QLabel*>(name);
        return label != nullptr ? label->text() : QString("<no %1>").arg(name);
    }
    // QtTest runs every slot on this one object, so the folder is shared by all tests; FullSummary
    // relies on that to generate its file once and reuse it.
    testing::ScopedTempDir folder_;
    // Records the message boxes the dialog asks for; the details test counts the boxes recorded
    // here.
    testing::FakePlatformServices fakes_;
};

// Each row gives the generated file's name, its channel count, whether it has a video stream, and
// the channel caption the dialog is expected to show for that count. The markup row checks that a
// file name is shown as plain text.
void MediaInfoDialogTest::showsTheSummaryInItsLabels_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("hasVideo");
    QTest::addColumn<QString>("channelsText");
    QTest::newRow("video with 5.1 sound") << "surround.mkv" << 6 << true << "6声道";
    QTest::newRow("audio only") << "tune.m4a" << 2 << false << "立体声";
    // A name is text: markup in it is shown as the characters it is made of.
    QTest::newRow("name holding markup") << "<img src=x><b>bold.mkv" << 2 << true << "立体声";
}

void MediaInfoDialogTest::showsTheSummaryInItsLabels() {
    QFETCH(QString, file);
    QFETCH(int, channels);
    QFETCH(bool, hasVideo);
    QFETCH(QString, channelsText);
    // The fixture is shaped by the row: a video row gets a matroska container with mpeg4 video and
    // ac3 sound, and an audio-only row gets an m4a with aac and no video encoder. Both last one
    // second at 48000 Hz, which the duration and sample-rate checks below depend on.
    testing::FixtureSpec spec;
    spec.container = hasVideo ? "matroska" : "m4a";
    spec.videoEncoder = hasVideo ? "mpeg4" : "";
    spec.width = 176;
    spec.height = 144;
    spec.audioEncoder = hasVideo ? "ac3" : "aac";
    spec.channels = channels;
    spec.sampleRate = 48000;
    spec.durationSeconds = 1.0;
    // The row's name, markup included, becomes the file name inside the temporary folder.
    const auto path = folder_ / file.toStdString();
    testing::MakeFixture(spec, path);

    TForm9 dialog(fakes_.Services());
    dialog.SetSummary(GatherMediaSummary(path.string()));
    dialog.show();
    // Waiting for exposure lets layout run before size hints are read.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    QCOMPARE(Value(dialog, "fileNameValue"), file);
    // Drawn as its characters: as wide as the whole name, not as an image and a bold word.
    const auto* nameLabel = dialog.findChild<QLabel*>("fileNameValue");
    // A label that rendered rich text would turn the markup row into an image and one bold word,
    // narrower than the advance of the whole string; drawn as plain text, it is at least that
    // wide.
    QVERIFY(nameLabel->sizeHint().width() >= nameLabel->fontMetrics().horizontalAdvance(file));
    // section('.', -1) takes the text after the last dot, so "tune.m4a" gives "m4a" and the
    // expected extension is ".m4a".
    QCOMPARE(Value(dialog, "extensionValue"), "." + file.section('.', -1));
    // One second of media is expected as " 00:00:01", leading space included.
    QCOMPARE(Value(dialog, "durationValue"), QString(" 00:00:01"));
    // Without a video stream the dialog is expected to show "-1*-1" and a frame rate of "1.00".
    // With one, it shows the fixture's 176 by 144 size and 25.00.
    QCOMPARE(Value(dialog, "resolutionValue"), hasVideo ? QString("176*144") : QString("-1*-1"));
    QCOMPARE(Value(dialog, "frameRateValue"), hasVideo ? QString("25.00") : QString("1.00"));
    // The bit rate depends on the encoder, so only the unit suffix, with its two spaces, is
    // pinned.
    QVERIFY(Value(dialog, "videoBitRateValue").endsWith("  kbps"));
    if (hasVideo) {
        // On a mismatch, QVERIFY2 prints the actual stream text.
        QVERIFY2(Value(dialog, "videoStreamValue").startsWith("Video: mpeg4"),
                 qPrintable(Value(dialog, "videoStreamValue")));
    } else {
        QCOMPARE(Value(dialog, "videoStreamValue"), QString("无"));
    }
    QCOMPARE(Value(dialog, "sampleRateValue"), QString("48000"));
    QCOMPARE(Value(dialog, "channelsValue"), channelsText);
    QVERIFY(Value(dialog, "audioStreamValue").startsWith("Audio: "));
    QVERIFY(Value(dialog, "fileSizeValue").endsWith("KB"));
}

// A hand-built summary holding only a report is enough here. The details button suiButton2 stays
// hidden, yet a programmatic click still hands the report to the message-box service unchanged,
// CRLF included.
void MediaInfoDialogTest::detailsButtonIsHiddenAndShowsTheReport() {
    TForm9 dialog(fakes_.Services());
    MediaSummary summary;
    summary.report = "File Name: x\r\n";
    dialog.SetSummary(summary);
    dialog.show();
    auto* details = dialog.findChild<QPushButton*>("suiButton2");
    QVERIFY(details != nullptr);
    QVERIFY(!details->isVisible());
    details->click();
    QCOMPARE(fakes_.messageBoxes.shown.size(), size_t(1));
    QCOMPARE(fakes_.messageBoxes.shown.back().text, QString("File Name: x\r\n"));
    auto* ok = dialog.findChild<QPushButton*>("suiButton1");
    QVERIFY(ok != nullptr);
    // Clicking suiButton1 must close the dialog.
    ok->click();
    QVERIFY(!dialog.isVisible());
}

// Checks the fixed title and size of a dialog that never received a summary, and its captions.
// Because the lists are compared whole, the order of the captions is pinned as well.
void MediaInfoDialogTest::texts() {
    TForm9 dialog(fakes_.Services());
    QCOMPARE(dialog.windowTitle(), QString("视频信息提示"));
    QCOMPARE(dialog.size(), QSize(650, 455));
    QStringList captions;
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        // Value labels carry object names; the captions are the unnamed labels.
        if (label->objectName().isEmpty()) {
            captions << label->text();
        }
    }
    const QStringList expected = {"文件名：",   "文件格式：",     "播放时长：",   "文件大小：",
                                  "比特率：",   "文件格式全名：", "文件扩展名：", "视频分辨率：",
                                  "视频帧率：", "视频比特率：",   "视频流信息：", "音频采样率：",
                                  "音频声道：", "音频比特率：",   "音频流信息："};
    QCOMPARE(captions, expected);
}

namespace {

// The summary of a generated file with a value in every row; its stream lines wrap.
MediaSummary FullSummary(const testing::ScopedTempDir& folder) {
    // The name mixes non-Latin characters and spaces. The file is made only if absent, so later
    // tests reuse it.
    const auto path = folder / "海边的日落 final cut.mkv";
    if (!std::filesystem::exists(path)) {
        testing::FixtureSpec spec;
        spec.container = "matroska";
        spec.videoEncoder = "mpeg4";
        spec.width = 352;
        spec.height = 288;
        spec.audioEncoder = "ac3";
        spec.sampleRate = 48000;
        spec.durationSeconds = 1.0;
        testing::MakeFixture(spec, path);
    }
    return GatherMediaSummary(path.string());
}

QAccessibleInterface* Accessible(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
}

} // namespace

// What a screen reader asks for: each value's name is the value, its caption reaches it as the
// labelling relation, and Tab walks the values top to bottom before "确定".
void MediaInfoDialogTest::assistiveTechnologyReadsTheValues() {
    TForm9 dialog(fakes_.Services());
    dialog.SetSummary(FullSummary(folder_));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // Pairs each value label with the caption expected to label it, in on-screen reading order.
    // The same array later gives the expected Tab order.
    const std::pair<const char*, const char*> rows[] = {
        {"fileNameValue", "文件名："},        {"formatNameValue", "文件格式："},
        {"durationValue", "播放时长："},      {"fileSizeValue", "文件大小："},
        {"bitRateValue", "比特率："},         {"formatLongNameValue", "文件格式全名："},
        {"extensionValue", "文件扩展名："},   {"resolutionValue", "视频分辨率："},
        {"frameRateValue", "视频帧率："},     {"videoBitRateValue", "视频比特率："},
        {"videoStreamValue", "视频流信息："}, {"sampleRateValue", "音频采样率："},
        {"channelsValue", "音频声道："},      {"audioBitRateValue", "音频比特率："},
        {"audioStreamValue", "音频流信息："},
    };
    for (auto [valueName, caption] : rows) {
        QLabel* value = dialog.findChild<QLabel*>(valueName);
        QVERIFY2(value != nullptr, valueName);
        QAccessibleInterface* reader = Accessible(value);
        QVERIFY2(reader != nullptr && reader->isValid(), valueName);
        const QString name = reader->text(QAccessible::Name);
        QVERIFY2(!name.isEmpty(), valueName);
        // The accessible name must be the value itself, not the caption that labels it.
        QVERIFY2(name != QString::fromUtf8(caption), valueName);
        QCOMPARE(name, value->text());
        QVERIFY2(!reader->state().invisible, valueName);

        // The caption labels the value (beside the group's title, which labels the whole group).
        QAccessibleInterface* captionReader = nullptr;
        // A value can carry several Label relations, such as its group's title. Exactly one
        // StaticText among them is taken as the caption, and a second one fails the test.
        for (const auto& [label, relation] : reader->relations(QAccessible::Label)) {
            if (label->role() == QAccessible::StaticText) {
                QVERIFY2(captionReader == nullptr, valueName);
                captionReader = label;
            }
        }
        QVERIFY2(captionReader != nullptr, valueName);
        QCOMPARE(captionReader->text(QAccessible::Name), QString::fromUtf8(caption));
        // And the other way round: the caption says what it labels.
        const auto labelled = captionReader->relations(QAccessible::Labelled);
        // The caption must label exactly one object, and that object must be this value label.
        QCOMPARE(labelled.size(), 1);
        QCOMPARE(labelled.first().first->object(), value);
    }
    // The values that matter most, read as the eye reads them.
    QCOMPARE(Accessible(dialog.findChild<QLabel*>("resolutionValue"))->text(QAccessible::Name),
             QStringLiteral("352*288"));
    QCOMPARE(Accessible(dialog.findChild<QLabel*>("sampleRateValue"))->text(QAccessible::Name),
             QStringLiteral("48000"));

    // Tab order: the values in reading order, then "确定".
    QStringList order;
    // The walk starts at the first value and follows nextInFocusChain, keeping widgets that are
    // visible, take Tab focus and belong to this dialog. It stops on returning to the start or
    // after 40 names, so a chain that never closes cannot loop forever.
    QWidget* start = dialog.findChild<QLabel*>("fileNameValue");
    QWidget* widget = start;
    do {
        if (widget->isVisible() && (widget->focusPolicy() & Qt::TabFocus) != 0 &&
            widget->window() == &dialog) {
            order << widget->objectName();
        }
        widget = widget->nextInFocusChain();
    } while (widget != start && order.size() < 40);
    QStringList expected;
    for (auto [valueName, caption] : rows) {
        expected << QString::fromLatin1(valueName);
    }
    // The OK button ends the expected order. The hidden details button is dropped by the
    // visibility check.
    expected << QStringLiteral("suiButton1");
    QCOMPARE(order, expected);
}

// A large system font: the dialog grows so that no caption or value is cut.
void MediaInfoDialogTest::largeFontCutsNoText() {
    // The application font is saved so it can be set back for later slots. The dialog lives in its
    // own scope, so it is destroyed before the font is restored.
    const QFont saved = QApplication::font();
    QFont large = saved;
    // At 22 pixels the content is expected to outgrow the designed 650 by 455 size.
    large.setPixelSize(22);
    QApplication::setFont(large);
    {
        TForm9 dialog(fakes_.Services());
        dialog.SetSummary(FullSummary(folder_));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Growing in either direction is enough.
        QVERIFY(dialog.width() > 650 || dialog.height() > 455);
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            // Hidden labels and empty labels have nothing to cut and are skipped.
            if (!label->isVisible() || label->text().isEmpty()) {
                continue;
            }
            const QRect shown = label->contentsRect();
            const QString what = label->objectName() + u' ' + label->text();
            // A wrapping label needs the height it asks for at its current width. A single-line
            // label needs its text's advance and one line's height to fit inside its contents
            // rectangle.
            if (label->wordWrap()) {
                QVERIFY2(label->heightForWidth(label->width()) <= label->height(),
                         qPrintable(what));
            } else {
                QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= shown.width(),
                         qPrintable(what));
                QVERIFY2(label->fontMetrics().height() <= shown.height(), qPrintable(what));
            }
            // Inside the dialog, not under its edge.
            const QRect inDialog(label->mapTo(&dialog, QPoint(0, 0)), label->size());
            QVERIFY2(dialog.rect().contains(inDialog), qPrintable(what));
        }
    }
    QApplication::setFont(saved);
}

} // namespace talvoro

// QTEST_MAIN creates the application object the widgets need and runs every private slot.
QTEST_MAIN(talvoro::MediaInfoDialogTest)
#include "MediaInfoDialogTest.moc"
