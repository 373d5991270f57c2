// Every caption, hint and menu text of the main window, in one place: the window builds its
// controls from these tables and the tests read them back against the texts they expect.
#pragma once

#include <array>
#include <string_view>

namespace talvoro::main_window_texts {

inline constexpr std::string_view kProductName = "Talvoro";

// Client area of the window.
inline constexpr int kClientWidth = 851;
inline constexpr int kClientHeight = 588;

// A toolbar button: designer name, caption (spaces included), hint.
struct ToolButtonText {
    std::string_view objectName;
    std::string_view caption;
    std::string_view hint;
};
// In toolbar order; a separator stands before "转换" and before "皮肤".
// The entry of "停止"'s menu that lets the running files finish.
inline constexpr std::string_view kStopAfterCurrentItem = "当前文件完成后停止";

inline constexpr std::array<ToolButtonText, 8> kToolButtons{{
    {"btnAdd", "       添加      ", "添加要转换的视频音频文件"},
    {"btnRemove", "移除", "从列表中删除选中的文件"},
    {"btnClear", "清空", "清空转换列表"},
    {"btnStart", "转换", "开始转换视频"},
    {"btnPause", "暂停", "暂停视频转换"},
    {"btnStop", "停止", "停止视频转换"},
    {"btnSkin", "皮肤", "更换软件外观皮肤"},
    {"btnHelp", "帮助", "软件帮助"},
}};
inline constexpr int kToolButtonWidth = 70;
inline constexpr int kToolButtonHeight = 76;
inline constexpr int kToolButtonPictureSize = 56;

// A menu item: designer name and text; an empty text is a separator.
struct MenuItemText {
    std::string_view objectName;
    std::string_view text;
};
inline constexpr std::array<MenuItemText, 2> kAddMenu{{
    {"MenuItem15", "添加一个视频文件"},
    {"N2", "添加多个视频文件"},
}};
inline constexpr std::array<MenuItemText, 7> kHelpMenu{{
    {"N3", "帮助系统?"},
    {"N12", "网上升级..."},
    {"", ""},
    {"N9", "软件网站"},
    {"N5", "作者联系信箱"},
    {"", ""},
    {"N4", "关于软件"},
}};
// The designer names of the "皮肤" menu's items, in menu order (their texts and stored values
// are the settings file's skin table).
inline constexpr std::array<std::string_view, 17> kSkinMenuNames{
    "MSNStyle1",  "N1111",      "MediaPlayer101", "MenuItem1",  "MenuItem2", "MenuItem3",
    "MenuItem4",  "MenuItem5",  "MenuItem6",      "MenuItem7",  "MenuItem8", "MenuItem9",
    "MenuItem10", "MenuItem11", "MenuItem12",     "MenuItem13", "MenuItem14"};

// A plain button: designer name and caption.
struct ButtonText {
    std::string_view objectName;
    std::string_view caption;
};
// The list buttons beside the conversion list.
inline constexpr std::array<ButtonText, 5> kListButtons{{
    {"Button10", "上移"},
    {"Button11", "下移"},
    {"btnListRemove", "移除"},
    {"btnListClear", "清空"},
    {"btnInfo", "信息"},
}};
inline constexpr ButtonText kBrowseButton{"suiButton3", "浏览..."};
inline constexpr ButtonText kOpenFolderButton{"Button20", "打开"};

// Labels of the bottom group and of the two hidden choices.
inline constexpr std::string_view kOutputFolderLabel = "输出文件存放目录：";
inline constexpr std::string_view kCollisionLabel = "如果输出文件存在：";
inline constexpr std::string_view kAfterBatchLabel = "全部文件转换完毕后：";
inline constexpr std::string_view kCpuUseLabel = "CPU占用率修改项目：";
inline constexpr std::string_view kFilesAtOnceLabel = "同时进行转换的文件个数：";

// The folder chooser of "浏览...".
inline constexpr std::string_view kChooseOutputFolderCaption = "选择输出文件存放目录";

// The preview group's picture buttons: designer name and hint.
struct PictureButtonText {
    std::string_view objectName;
    std::string_view hint;
    int width;
    int height;
};
inline constexpr std::array<PictureButtonText, 6> kPictureButtons{{
    {"Image3", "播放", 25, 28},
    {"Image4", "暂停", 25, 28},
    {"Image5", "停止", 25, 28},
    {"Image14", "声音/静音", 25, 25},
    {"Image24", "捕捉快照", 25, 28},
    {"Image26", "快照设置", 25, 28},
}};
inline constexpr int kPreviewWidth = 313;
inline constexpr int kPreviewHeight = 190;
inline constexpr int kSeekBarHeight = 20;

// The list's rows and header.
inline constexpr int kListRowHeight = 20;
inline constexpr int kListHeaderHeight = 15;
inline constexpr int kListHeaderFontPixels = 12;
inline constexpr std::string_view kListHeaderFont = "宋体";

// Keys of the toolbar and list actions, in Qt's portable notation; shown after the hint in the
// tooltip. A menu button's key opens its menu. "帮助系统?" keeps F1.
struct ActionKey {
    std::string_view objectName;
    std::string_view keys;
};
inline constexpr std::array<ActionKey, 14> kActionKeys{{
    {"btnAdd", "Alt+A"},
    {"MenuItem15", "Ctrl+O"},
    {"N2", "Ctrl+Shift+O"},
    {"btnRemove", "Del"},
    {"btnClear", "Ctrl+Del"},
    {"btnStart", "F5"},
    {"btnPause", "F6"},
    {"btnStop", "Shift+F5"},
    {"btnSkin", "Alt+S"},
    {"btnHelp", "Alt+H"},
    {"Button10", "Ctrl+Up"},
    {"Button11", "Ctrl+Down"},
    {"btnInfo", "Ctrl+I"},
    {"suiButton3", "Ctrl+B"},
}};

// The hidden log's name for assistive technology.
inline constexpr std::string_view kLogAccessibleName = "转换日志";

// The file dialogs' filter entries are the add logic's (OpenDialogFilters in TaskAssembly.h).

} // namespace talvoro::main_window_texts
