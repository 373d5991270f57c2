#include "FormatChooser.h"

#include "ProfileCatalogue.h"

#include <stdexcept>

namespace talvoro {
namespace {

constexpr ChooserPage kPages[] = {
    {"智能手机视频格式", "suiListView4", 300},   {"手机3GP视频音频格式", "suiListView2", 100},
    {"更多电脑常用视频格式", "suiListView1", 1}, {"更多音频格式", "suiListView3", 200},
    {"新一代高效视频格式", "suiListView5", 400},
};
constexpr int kPageCount = static_cast<int>(std::size(kPages));
static_assert(kPageCount == kChooserPageCount);

// The window fills its lists in the order of their component numbers (suiListView1 ... 4) and
// selects the first entry of every list but the audio one; the last of these selections, on the
// first page, decides the starting profileIndex. The list of today's formats comes before that
// last one, so the chooser still opens on the first smartphone profile.
struct ListBuildStep {
    int page;
    bool selectsFirstEntry;
};
constexpr ListBuildStep kBuildOrder[] = {{2, true}, {1, true}, {3, false}, {4, true}, {0, true}};

const CataloguePage& CataloguePageOf(int page) {
    if (page < 0 || page >= kPageCount) {
        throw std::out_of_range("No such chooser page");
    }
    const CataloguePage* found = ProfileCatalogue::FindPage(kPages[page].base);
    if (found == nullptr) {
        throw std::logic_error("Chooser page without catalogue page");
    }
    return *found;
}

} // namespace

FormatChooserLogic::FormatChooserLogic(ConversionSettings& settings) : settings_(settings) {
    selectedEntries_.fill(kNoEntry);
    for (const ListBuildStep& step : kBuildOrder) {
        if (step.selectsFirstEntry) {
            SelectEntry(step.page, 0);
        }
    }
}

std::span<const ChooserPage> FormatChooserLogic::Pages() {
    return kPages;
}

std::vector<std::string_view> FormatChooserLogic::PageCaptions(int page) {
    return ProfileCatalogue::PageCaptions(CataloguePageOf(page));
}

int FormatChooserLogic::EntryCount(int page) {
    return CataloguePageOf(page).profileCount;
}

int FormatChooserLogic::SelectedEntry(int page) const {
    CataloguePageOf(page);
    return selectedEntries_[page];
}

void FormatChooserLogic::SelectEntry(int page, int entry) {
    if (entry < kNoEntry || entry >= EntryCount(page)) {
        throw std::out_of_range("No such chooser entry");
    }
    selectedEntries_[page] = entry;
    settings_.profileIndex = kPages[page].base + entry;
}

void FormatChooserLogic::ActivatePage(int page) {
    CataloguePageOf(page);
    activePage_ = page;
    SelectEntry(page, 0);
}

bool FormatChooserLogic::ClickNeedsHint(int page) const {
    return SelectedEntry(page) == kNoEntry;
}

ChooserListAction FormatChooserLogic::DoubleClick(int page) const {
    return ClickNeedsHint(page) ? ChooserListAction::ShowChooseTypeHint : ChooserListAction::GoNext;
}

ChooserListAction FormatChooserLogic::Next() const {
    if (ClickNeedsHint(activePage_) || ProfileCatalogue::Find(settings_.profileIndex) == nullptr) {
        return ChooserListAction::ShowChooseTypeHint;
    }
    return ChooserListAction::GoNext;
}

void FormatChooserLogic::Shown() {
    chooserResult_ = std::string(kChooserShown);
}

void FormatChooserLogic::Cancel() {
    chooserResult_ = std::string(kChooserCancelled);
}

void FormatChooserLogic::CloseBox() {
    Cancel();
}

} // namespace talvoro
