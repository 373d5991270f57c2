/*
 * Builds the media information dialog: three groups of value labels for file, video and audio
 * facts, an OK button and a hidden details button. SetSummary only stores a MediaSummary. Each
 * show applies the current skin, fills every label from MediaInfoTextsOf(summary_) through
 * Button2Click, then sizes and centres the dialog. A summary must therefore be set before the
 * dialog is shown to appear in it. The hidden button would show the summary's full report in an
 * information box.
 */
#include "MediaInfoDialog.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "WindowPlacement.h"

namespace talvoro {
namespace {

// The designed size is applied once when the dialog is built and again on every show, after the
// labels are filled.
constexpr QSize kDesignedSize(650, 455);

// Adds a caption and value row to `form` and returns the value label, so the constructor can keep
// it and fill it later. Once added to the form, both labels belong to the group that owns the
// layout.
QLabel* AddRow(QFormLayout& form, const char* caption, const char* valueName) {
    auto* label = new QLabel(QString::fromUtf8(caption));
    auto* value = new QLabel;
    // The values come from the file (its name, its tags): shown as text, never as markup.
    value->setTextFormat(Qt::PlainText);
    value->setObjectName(QString::fromUtf8(valueName));
    // No accessible name of its own: assistive technology reads the value as the label's name
    // and the caption through the buddy relation. Selectable by keyboard, so each value can be
    // reached with Tab.
    value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    value->setFocusPolicy(Qt::StrongFocus);
    label->setBuddy(value);
    form.addRow(label, value);
    return value;
}

// Returns the group and hands back its new form layout through `form`. Rows can only be added
// after this call has set that pointer.
QGroupBox* Group(const char* caption, QFormLayout*& form) {
    auto* group = new QGroupBox(QString::fromUtf8(caption));
    group->setAccessibleName(group->title());
    form = new QFormLayout(group);
    form->setLabelAlignment(Qt::AlignRight);
    form->setContentsMargins(10, 4, 10, 4);
    form->setVerticalSpacing(2);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    return group;
}

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// A cut that ends in the report's line break shows without an empty line under it.
QString LabelText(const std::string& text) {
    // Only the duration, size and bit rate values go through this. For example, "01:02:03\r\n"
    // shows as "01:02:03": trailing breaks are chopped one character at a time, in any mix of \r
    // and \n.
    QString shown = Text(text);
    while (shown.endsWith('\n') || shown.endsWith('\r')) {
        shown.chop(1);
    }
    return shown;
}

} // namespace

// `skin_` may be empty. It is checked on each show, not here, so a dialog without a skin source
// still builds and shows.
TForm9::TForm9(PlatformServices services, SkinSource skin, QWidget* parent)
    : QDialog(parent), services_(services), skin_(std::move(skin)) {
    setObjectName("Form9");
    setWindowTitle(QString::fromUtf8("视频信息提示"));
    setAccessibleName(windowTitle());
    setModal(true);

    QFormLayout* fileForm = nullptr;
    QGroupBox* fileGroup = Group("文件格式信息", fileForm);
    fileName_ = AddRow(*fileForm, "文件名：", "fileNameValue");
    formatName_ = AddRow(*fileForm, "文件格式：", "formatNameValue");
    duration_ = AddRow(*fileForm, "播放时长：", "durationValue");
    fileSize_ = AddRow(*fileForm, "文件大小：", "fileSizeValue");
    bitRate_ = AddRow(*fileForm, "比特率：", "bitRateValue");
    formatLongName_ = AddRow(*fileForm, "文件格式全名：", "formatLongNameValue");
    extension_ = AddRow(*fileForm, "文件扩展名：", "extensionValue");

    QFormLayout* videoForm = nullptr;
    QGroupBox* videoGroup = Group("视频格式信息", videoForm);
    resolution_ = AddRow(*videoForm, "视频分辨率：", "resolutionValue");
    frameRate_ = AddRow(*videoForm, "视频帧率：", "frameRateValue");
    videoBitRate_ = AddRow(*videoForm, "视频比特率：", "videoBitRateValue");
    videoStream_ = AddRow(*videoForm, "视频流信息：", "videoStreamValue");

    QFormLayout* audioForm = nullptr;
    QGroupBox* audioGroup = Group("音频格式信息", audioForm);
    sampleRate_ = AddRow(*audioForm, "音频采样率：", "sampleRateValue");
    channels_ = AddRow(*audioForm, "音频声道：", "channelsValue");
    audioBitRate_ = AddRow(*audioForm, "音频比特率：", "audioBitRateValue");
    audioStream_ = AddRow(*audioForm, "音频流信息：", "audioStreamValue");
    // The stream lines are the long ones: they wrap instead of widening the dialog.
    for (QLabel* streamText : {videoStream_, audioStream_}) {
        streamText->setWordWrap(true);
    }

    suiButton1_ = new QPushButton(QString::fromUtf8("确定"));
    suiButton1_->setObjectName("suiButton1");
    suiButton1_->setAccessibleName(suiButton1_->text());
    suiButton1_->setDefault(true);
    // OK only closes the dialog with accept. Nothing is saved, because the labels are display
    // only.
    connect(suiButton1_, &QPushButton::clicked, this, &QDialog::accept);

    // Part of the design but never offered: kept hidden.
    suiButton2_ = new QPushButton(QString::fromUtf8("显示详细信息"));
    suiButton2_->setObjectName("suiButton2");
    suiButton2_->setAccessibleName(suiButton2_->text());
    suiButton2_->hide();
    connect(suiButton2_, &QPushButton::clicked, this, &TForm9::suiButton2Click);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(suiButton2_);
    buttons->addStretch();
    buttons->addWidget(suiButton1_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(4);
    layout->addWidget(fileGroup);
    layout->addWidget(videoGroup);
    layout->addWidget(audioGroup);
    layout->addLayout(buttons);

    FitDesignedSize(*this, kDesignedSize);
}

// Only stores the summary. The labels keep their old texts until the next show calls Button2Click,
// so a summary set while the dialog is open is not shown until it is opened again.
void TForm9::SetSummary(MediaSummary summary) {
    summary_ = std::move(summary);
}

void TForm9::Button2Click() {
    // Sets all fifteen value labels on each call, so no value from an earlier file stays behind.
    const MediaInfoTexts texts = MediaInfoTextsOf(summary_);
    fileName_->setText(Text(texts.fileName));
    formatName_->setText(Text(texts.formatName));
    duration_->setText(LabelText(texts.duration));
    fileSize_->setText(LabelText(texts.fileSize));
    bitRate_->setText(LabelText(texts.bitRate));
    formatLongName_->setText(Text(texts.formatLongName));
    extension_->setText(Text(texts.extension));
    resolution_->setText(Text(texts.resolution));
    frameRate_->setText(Text(texts.frameRate));
    videoBitRate_->setText(Text(texts.videoBitRate));
    videoStream_->setText(Text(texts.videoStream));
    sampleRate_->setText(Text(texts.sampleRate));
    channels_->setText(Text(texts.channels));
    audioBitRate_->setText(Text(texts.audioBitRate));
    audioStream_->setText(Text(texts.audioStream));
}

void TForm9::showEvent(QShowEvent* event) {
    // The skin is fetched through `skin_()` on every show, so a skin chosen since the last show is
    // the one applied.
    if (skin_) {
        ApplySkin(*this, skin_());
    }
    // The texts are filled before sizing and centring, so both work on the dialog as it will
    // appear, with this file's values in place.
    Button2Click();
    FitDesignedSize(*this, kDesignedSize);
    CentreOnDesktop(*this);
    // Enter closes the dialog at once; Tab and Shift+Tab walk the values.
    suiButton1_->setFocus();
    QDialog::showEvent(event);
}

void TForm9::suiButton2Click() {
    // Shows the stored report text unchanged, including any line breaks that LabelText would have
    // cut.
    services_.messageBoxes.Information(this, windowTitle(), Text(summary_.report));
}

} // namespace talvoro
