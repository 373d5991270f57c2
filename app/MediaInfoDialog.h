// TForm9, "视频信息提示": shows a media summary that the main window gathered. It only copies the
// summary into its labels; the cuts and texts come from the logic.
#pragma once

#include <QDialog>

#include "MediaSummary.h"
#include "PlatformServices.h"
#include "Skins.h"

class QLabel;
class QPushButton;

namespace talvoro {

class TForm9 : public QDialog {
    Q_OBJECT
public:
    // `skin` gives the stored skin, applied each time the dialog is shown; may be empty.
    explicit TForm9(PlatformServices services, SkinSource skin = {}, QWidget* parent = nullptr);

    // The summary shown the next time the dialog is shown.
    void SetSummary(MediaSummary summary);
    const MediaSummary& Summary() const { return summary_; }

    // Fills the labels from the summary (run on every show, after the skin).
    void Button2Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void suiButton2Click();

    PlatformServices services_;
    SkinSource skin_;
    MediaSummary summary_;

    QLabel* fileName_ = nullptr;
    QLabel* formatName_ = nullptr;
    QLabel* duration_ = nullptr;
    QLabel* fileSize_ = nullptr;
    QLabel* bitRate_ = nullptr;
    QLabel* formatLongName_ = nullptr;
    QLabel* extension_ = nullptr;
    QLabel* resolution_ = nullptr;
    QLabel* frameRate_ = nullptr;
    QLabel* videoBitRate_ = nullptr;
    QLabel* videoStream_ = nullptr;
    QLabel* sampleRate_ = nullptr;
    QLabel* channels_ = nullptr;
    QLabel* audioBitRate_ = nullptr;
    QLabel* audioStream_ = nullptr;
    QPushButton* suiButton1_ = nullptr;
    QPushButton* suiButton2_ = nullptr;
};

} // namespace talvoro
