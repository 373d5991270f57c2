// The options dialog TForm8 ("选项设置"): the chosen profile's ten lists, the image filters and
// the clip range. It only draws OptionsDialogLogic's state and forwards the user's actions to it;
// "确定" writes ConversionSettings through the logic. Created once by the main window and shown
// modally by the format chooser for each add. User-interface thread only.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include <QDialog>

#include "ConversionSettings.h"
#include "OptionsDialogLogic.h"
#include "PlatformServices.h"
#include "Skins.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

namespace talvoro {

// The window's own captions; the list, filter and clip labels come from OptionsDialogLogic.
namespace options_dialog_texts {
inline constexpr std::string_view kSourceLabel = "视频源：";
inline constexpr std::string_view kFilterRowLabel = "视频滤镜：";
inline constexpr std::string_view kVideoGroup = "视频编码详细设置";
inline constexpr std::string_view kAudioGroup = "音频编码详细设置";
inline constexpr std::string_view kClipGroup = "分割截取视频";
inline constexpr std::string_view kPreviewButton = "预览视频";
inline constexpr std::string_view kConfirmButton = "确定";
inline constexpr std::string_view kCancelButton = "取消";
} // namespace options_dialog_texts

class TForm8 : public QDialog {
    Q_OBJECT

public:
    TForm8(ConversionSettings& settings, PlatformServices services,
           OptionsDialogLogic::DurationReader readDuration, SkinSource skin,
           QWidget* parent = nullptr);

    // What an add tells the dialog before its chooser opens: the output folder, the file whose
    // duration the clip fields show, and whether a clip may be set (one file only). Unticks the
    // clip box.
    void BeginAdd(const std::string& outputFolder, const std::string& durationFile,
                  bool isSingleFile);

    // A showing: Open, then modal until "确定" (Accepted), "取消" or the close box (Rejected).
    int Run();
    // Skin, clear, fill, duration read, and the controls redrawn, without the modal loop.
    void Open();

    const OptionsDialogLogic& Logic() const { return logic_; }

    // "确定": confirm; closes the dialog unless the logic refused (its message is shown).
    void suiButton1Click();
    // "取消" (also the close box and Escape): back to the format chooser, settings untouched.
    void suiButton2Click();
    // "预览视频": the source with the desktop's default application.
    void suiButton3Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    // Draws the logic's state into the controls without feeding their signals back.
    void ShowState();
    void ShowDigitsOnlyMessage();

    PlatformServices services_;
    OptionsDialogLogic::DurationReader readDuration_;
    SkinSource skin_;
    OptionsDialogLogic logic_;
    std::string outputFolder_;
    std::string durationFile_;

    QLineEdit* suiEdit1_ = nullptr;
    std::array<QComboBox*, kOptionSlotCount> lists_{};
    // The entries each list shows now, so a redraw refills only lists that changed.
    std::array<std::span<const std::string_view>, kOptionSlotCount> shownEntries_{};
    std::array<QCheckBox*, kImageFilterCount> filters_{};
    QCheckBox* suiCheckBox1_ = nullptr;
    std::array<QLineEdit*, kTimeFieldCount> timeFields_{};
    QPushButton* suiButton1_ = nullptr;
    QPushButton* suiButton2_ = nullptr;
    QPushButton* suiButton3_ = nullptr;
};

} // namespace talvoro
