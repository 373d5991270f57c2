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

private:
    QString Value(TForm9& dialog, const char* name) {
        auto* label = dialog.findChild<QLabel*>(name);
        return label != nullptr ? label->text() : QString("<no %1>").arg(name);
    }
    testing::ScopedTempDir folder_;
    testing::FakePlatformServices fakes_;
};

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
    testing::FixtureSpec spec;
    spec.container = hasVideo ? "matroska" : "m4a";
    spec.videoEncoder = hasVideo ? "mpeg4" : "";
    spec.width = 176;
    spec.height = 144;
    spec.audioEncoder = hasVideo ? "ac3" : "aac";
    spec.channels = channels;
    spec.sampleRate = 48000;
    spec.durationSeconds = 1.0;
    const auto path = folder_ / file.toStdString();
    testing::MakeFixture(spec, path);

    TForm9 dialog(fakes_.Services());
    dialog.SetSummary(GatherMediaSummary(path.string()));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    QCOMPARE(Value(dialog, "fileNameValue"), file);
    // Drawn as its characters: as wide as the whole name, not as an image and a bold word.
    const auto* nameLabel = dialog.findChild<QLabel*>("fileNameValue");
    QVERIFY(nameLabel->sizeHint().width() >= nameLabel->fontMetrics().horizontalAdvance(file));
    QCOMPARE(Value(dialog, "extensionValue"), "." + file.section('.', -1));
    QCOMPARE(Value(dialog, "durationValue"), QString(" 00:00:01"));
    QCOMPARE(Value(dialog, "resolutionValue"), hasVideo ? QString("176*144") : QString("-1*-1"));
    QCOMPARE(Value(dialog, "frameRateValue"), hasVideo ? QString("25.00") : QString("1.00"));
    QVERIFY(Value(dialog, "videoBitRateValue").endsWith("  kbps"));
    if (hasVideo) {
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
    ok->click();
    QVERIFY(!dialog.isVisible());
}

void MediaInfoDialogTest::texts() {
    TForm9 dialog(fakes_.Services());
    QCOMPARE(dialog.windowTitle(), QString("视频信息提示"));
    QCOMPARE(dialog.size(), QSize(650, 455));
    QStringList captions;
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->objectName().isEmpty()) {
            captions << label->text();
        }
    }
    const QStringList expected = {"文件名：",     "文件格式：",   "播放时长：",   "文件大小：",
                                  "比特率：",     "文件格式全名：", "文件扩展名：", "视频分辨率：",
                                  "视频帧率：",   "视频比特率：", "视频流信息：", "音频采样率：",
                                  "音频声道：",   "音频比特率：", "音频流信息："};
    QCOMPARE(captions, expected);
}

} // namespace talvoro

QTEST_MAIN(talvoro::MediaInfoDialogTest)
#include "MediaInfoDialogTest.moc"
