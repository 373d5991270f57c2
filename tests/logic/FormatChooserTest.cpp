/*
 * Drives FormatChooserLogic over a ConversionSettings record that it writes into. Its five pages
 * map a list entry to a profile index as page base plus entry, and an empty selection yields base
 * minus one, which ProfileCatalogue does not find. Next, DoubleClick and the click hint refuse
 * such an index. The chooser writes the index straight into the settings it was built with, so
 * each test reads the result from that record. Cancel, CloseBox and Shown drive the chooserResult
 * and ShouldContinueAdd pair that ends or resumes an add.
 */
#include "FormatChooser.h"

#include "ProfileCatalogue.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace talvoro {
namespace {

// Page numbers in display order, matching the rows of the table in the first test.
constexpr int kSmartphonePage = 0;
constexpr int kPhonePage = 1;
constexpr int kComputerPage = 2;
constexpr int kAudioPage = 3;
constexpr int kTodaysFormatsPage = 4;

TEST(FormatChooserTest, PagesInDisplayOrderWithTheCataloguesEntries) {
    struct PageCase {
        const char* caption;
        const char* listName;
        int base;
        int entryCount;
    };
    const PageCase pages[] = {
        {"智能手机视频格式", "suiListView4", 300, 20},
        {"手机3GP视频音频格式", "suiListView2", 100, 20},
        {"更多电脑常用视频格式", "suiListView1", 1, 24},
        {"更多音频格式", "suiListView3", 200, 10},
        {"新一代高效视频格式", "suiListView5", 400, 7},
    };
    const auto shown = FormatChooserLogic::Pages();
    ASSERT_EQ(shown.size(), std::size(pages));
    for (int page = 0; page < static_cast<int>(std::size(pages)); ++page) {
        EXPECT_EQ(shown[page].caption, pages[page].caption);
        EXPECT_EQ(shown[page].listName, pages[page].listName);
        EXPECT_EQ(shown[page].base, pages[page].base);
        EXPECT_EQ(FormatChooserLogic::EntryCount(page), pages[page].entryCount);
        const auto captions = FormatChooserLogic::PageCaptions(page);
        ASSERT_EQ(captions.size(), static_cast<std::size_t>(pages[page].entryCount));
        // Each caption a page lists must equal the catalogue caption at base plus entry, so a page
        // and the catalogue cannot drift apart.
        for (int entry = 0; entry < pages[page].entryCount; ++entry) {
            EXPECT_EQ(captions[entry], ProfileCatalogue::Find(pages[page].base + entry)->caption);
        }
    }
}

TEST(FormatChooserTest, StartsOnTheFirstSmartphoneProfile) {
    ConversionSettings settings;
    // Construction overwrites any earlier index: the chooser opens on entry 0 of the smartphone
    // page, so 17 becomes 300.
    settings.profileIndex = 17;
    FormatChooserLogic chooser(settings);
    EXPECT_EQ(settings.profileIndex, 300);
    EXPECT_EQ(ProfileCatalogue::Find(settings.profileIndex)->caption, "智能手机视频格式");
    EXPECT_EQ(chooser.ActivePage(), kSmartphonePage);
    EXPECT_EQ(chooser.SelectedEntry(kSmartphonePage), 0);
    EXPECT_EQ(chooser.SelectedEntry(kPhonePage), 0);
    EXPECT_EQ(chooser.SelectedEntry(kComputerPage), 0);
    // Of the five pages, only the audio page starts with no selection; the other four start on
    // entry 0.
    EXPECT_EQ(chooser.SelectedEntry(kAudioPage), FormatChooserLogic::kNoEntry);
    EXPECT_EQ(chooser.SelectedEntry(kTodaysFormatsPage), 0);
    EXPECT_EQ(chooser.chooserResult(), "1");
    EXPECT_TRUE(chooser.ShouldContinueAdd());
}

TEST(FormatChooserTest, SelectionGivesBasePlusEntryAndBaseMinusOneForNone) {
    struct Case {
        int page;
        int entry;
        int expectedIndex;
    };
    // Worked: phone base 100 plus entry 3 gives 103. The computer base is 1, so its last entry 23
    // gives 24 and its empty selection gives 0.
    const Case cases[] = {
        {kPhonePage, 3, 103},
        {kComputerPage, 23, 24},
        {kAudioPage, 9, 209},
        {kSmartphonePage, 19, 319},
        {kSmartphonePage, FormatChooserLogic::kNoEntry, 299},
        {kPhonePage, FormatChooserLogic::kNoEntry, 99},
        {kComputerPage, FormatChooserLogic::kNoEntry, 0},
        {kTodaysFormatsPage, 6, 406},
        {kTodaysFormatsPage, FormatChooserLogic::kNoEntry, 399},
        {kAudioPage, FormatChooserLogic::kNoEntry, 199},
    };
    ConversionSettings settings;
    FormatChooserLogic chooser(settings);
    for (const Case& c : cases) {
        chooser.SelectEntry(c.page, c.entry);
        EXPECT_EQ(settings.profileIndex, c.expectedIndex) << c.page << " " << c.entry;
        EXPECT_EQ(chooser.SelectedEntry(c.page), c.entry);
        EXPECT_EQ(ProfileCatalogue::Find(settings.profileIndex) != nullptr,
                  c.entry != FormatChooserLogic::kNoEntry);
    }
    // An entry past the page's count, one below kNoEntry, or a page number equal to
    // kChooserPageCount throws, and the last good index, 199, stays in the settings.
    EXPECT_THROW(chooser.SelectEntry(kAudioPage, 10), std::out_of_range);
    EXPECT_THROW(chooser.SelectEntry(kAudioPage, -2), std::out_of_range);
    EXPECT_THROW(chooser.SelectEntry(kChooserPageCount, 0), std::out_of_range);
    EXPECT_EQ(settings.profileIndex, 199);
}

TEST(FormatChooserTest, ChangingPagesSelectsThePagesFirstProfile) {
    ConversionSettings settings;
    FormatChooserLogic chooser(settings);
    chooser.ActivatePage(kAudioPage);
    EXPECT_EQ(settings.profileIndex, 200);
    EXPECT_EQ(ProfileCatalogue::Find(200)->caption, "MP3音频格式");
    EXPECT_EQ(chooser.ActivePage(), kAudioPage);

    // Activating a page starts it from its first entry again, which discards the entry 5 chosen
    // here beforehand.
    chooser.SelectEntry(kSmartphonePage, 5);
    chooser.ActivatePage(kSmartphonePage);
    EXPECT_EQ(settings.profileIndex, 300);
    EXPECT_EQ(chooser.SelectedEntry(kSmartphonePage), 0);
}

TEST(FormatChooserTest, ClicksWithoutSelectionAskForAType) {
    ConversionSettings settings;
    FormatChooserLogic chooser(settings);
    EXPECT_FALSE(chooser.ClickNeedsHint(kSmartphonePage));
    EXPECT_EQ(chooser.DoubleClick(kSmartphonePage), ChooserListAction::GoNext);

    // With nothing selected on the phone page the index falls to 100 - 1 = 99, which names no
    // profile, so a click asks for a type instead of going on.
    chooser.SelectEntry(kPhonePage, FormatChooserLogic::kNoEntry);
    EXPECT_TRUE(chooser.ClickNeedsHint(kPhonePage));
    EXPECT_EQ(chooser.DoubleClick(kPhonePage), ChooserListAction::ShowChooseTypeHint);
    EXPECT_EQ(settings.profileIndex, 99);
    EXPECT_EQ(kChooseTypeMessage, "请选择一个要转换的类型,然后点击“下一步”按钮！");
}

TEST(FormatChooserTest, NextOpensTheOptionsOnlyForASelectedProfile) {
    struct Case {
        const char* what;
        int activePage;
        int entry; // selected on the active page after activating it
        ChooserListAction expected;
    };
    const Case cases[] = {
        {"first profile at once", kSmartphonePage, 0, ChooserListAction::GoNext},
        {"entry on the phone page", kPhonePage, 3, ChooserListAction::GoNext},
        {"empty space on the smartphone page", kSmartphonePage, FormatChooserLogic::kNoEntry,
         ChooserListAction::ShowChooseTypeHint},
        {"empty space on the audio page", kAudioPage, FormatChooserLogic::kNoEntry,
         ChooserListAction::ShowChooseTypeHint},
        {"last computer profile", kComputerPage, 23, ChooserListAction::GoNext},
        {"Opus on the page of today's formats", kTodaysFormatsPage, 6, ChooserListAction::GoNext},
    };
    for (const Case& c : cases) {
        ConversionSettings settings;
        FormatChooserLogic chooser(settings);
        chooser.ActivatePage(c.activePage);
        chooser.SelectEntry(c.activePage, c.entry);
        EXPECT_EQ(chooser.Next(), c.expected) << c.what;
    }

    // Another page's selection does not stand in for an empty active page.
    ConversionSettings settings;
    FormatChooserLogic chooser(settings);
    chooser.ActivatePage(kAudioPage);
    chooser.SelectEntry(kAudioPage, FormatChooserLogic::kNoEntry);
    chooser.SelectEntry(kPhonePage, 2);
    EXPECT_EQ(chooser.Next(), ChooserListAction::ShowChooseTypeHint);

    // An index written elsewhere that names no profile is refused as well.
    ConversionSettings stale;
    FormatChooserLogic fresh(stale);
    // Next judges the index as the settings hold it now, so 50, beyond the computer page's 1 to
    // 24, is refused although the chooser itself still has entry 0 selected.
    stale.profileIndex = 50;
    EXPECT_EQ(fresh.Next(), ChooserListAction::ShowChooseTypeHint);
}

TEST(FormatChooserTest, CancelAndCloseBoxEndTheAddAndShowingStartsAgain) {
    ConversionSettings settings;
    FormatChooserLogic chooser(settings);
    chooser.SelectEntry(kPhonePage, 3);

    // Cancel sets the result to "2" and stops the add; Shown puts back "1" and keeps the page
    // selections and the index they give.
    chooser.Cancel();
    EXPECT_EQ(chooser.chooserResult(), "2");
    EXPECT_FALSE(chooser.ShouldContinueAdd());

    // The next add opens where the user left off.
    chooser.Shown();
    EXPECT_EQ(chooser.chooserResult(), "1");
    EXPECT_TRUE(chooser.ShouldContinueAdd());
    EXPECT_EQ(chooser.SelectedEntry(kPhonePage), 3);
    EXPECT_EQ(settings.profileIndex, 103);

    chooser.CloseBox();
    EXPECT_FALSE(chooser.ShouldContinueAdd());
}

TEST(FormatChooserTest, SettingsResetKeepsTheChosenProfile) {
    ConversionSettings settings;
    FormatChooserLogic chooser(settings);
    chooser.SelectEntry(kComputerPage, 16);
    settings.Reset();
    // Reset keeps profileIndex, so computer entry 16 still gives 1 + 16 = 17 afterwards.
    EXPECT_EQ(settings.profileIndex, 17);
}

} // namespace
} // namespace talvoro
