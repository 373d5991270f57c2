// What the format chooser window does without its widgets: its four pages and their lists, the
// rule that turns a list selection into ConversionSettings::profileIndex, and chooserResult, which
// tells the add operation whether to go on. The window forwards its list, page and button events
// here and draws what this says. User-interface thread only.
#pragma once

#include "ConversionSettings.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvoro {

inline constexpr std::string_view kChooserCaption = "选择转换格式";
inline constexpr std::string_view kChooserPrompt = "请选择您要转换的影片格式：";
inline constexpr std::string_view kChooserNextButton = "下一步";
inline constexpr std::string_view kChooserCancelButton = "取消";
// Shown (caption "提示", information icon) when a click in a list leaves nothing selected.
inline constexpr std::string_view kChooseTypeMessage =
    "请选择一个要转换的类型,然后点击“下一步”按钮！";
inline constexpr std::string_view kChooseTypeMessageCaption = "提示";

// chooserResult values: go on with the add, or end it.
inline constexpr std::string_view kChooserShown = "1";
inline constexpr std::string_view kChooserCancelled = "2";

// The sheet's four pages and the page of today's formats.
inline constexpr int kChooserPageCount = 5;

// A page of the chooser, in the order the window shows them.
struct ChooserPage {
    std::string_view caption;
    // The list control on the page.
    std::string_view listName;
    // profileIndex of the page's first entry.
    std::int32_t base = 0;
};

enum class ChooserListAction {
    GoNext,             // act as "下一步"
    ShowChooseTypeHint, // show kChooseTypeMessage
};

class FormatChooserLogic {
public:
    // No entry selected in a list.
    static constexpr int kNoEntry = -1;

    // Builds the lists as the window does when it is created: the first entries of the video
    // pages are selected one after the other, the audio page starts without a selection, so
    // profileIndex ends at 300, the first entry of the first page.
    explicit FormatChooserLogic(ConversionSettings& settings);

    // Pages in display order: bases 300, 100, 1, 200, 400.
    static std::span<const ChooserPage> Pages();
    // The profile captions a page lists, in index order.
    static std::vector<std::string_view> PageCaptions(int page);
    static int EntryCount(int page);

    int ActivePage() const { return activePage_; }
    // The selected entry of a page's list, counted from 0, or kNoEntry.
    int SelectedEntry(int page) const;

    // Any selection change of a list, by the user or the program; kNoEntry when the list lost
    // its selection. profileIndex := the page's base + entry (base - 1 for no entry).
    void SelectEntry(int page, int entry);
    // The user switched pages: the page's list selects its first entry.
    void ActivatePage(int page);

    // After a click in a list: whether the hint must be shown because nothing is selected.
    bool ClickNeedsHint(int page) const;
    // A double click acts as "下一步" when an entry is selected.
    ChooserListAction DoubleClick(int page) const;
    // "下一步": the options dialog opens only for a profile; with nothing selected on the active
    // page (or an index that names no profile) the hint is shown instead of an empty dialog.
    ChooserListAction Next() const;

    // Every time the window is shown.
    void Shown();
    // "取消".
    void Cancel();
    // The window's close box: counts as "取消", so that closing the chooser never adds a file
    // with settings nobody confirmed.
    void CloseBox();

    const std::string& chooserResult() const { return chooserResult_; }
    // The add operation goes on unless the chooser was cancelled.
    bool ShouldContinueAdd() const { return chooserResult_ != kChooserCancelled; }

private:
    ConversionSettings& settings_;
    std::array<int, kChooserPageCount> selectedEntries_;
    int activePage_ = 0;
    std::string chooserResult_{kChooserShown};
};

} // namespace talvoro
