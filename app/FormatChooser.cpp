/*
 * A modal dialog with one tab of icon lists per chooser page. Each choice goes to
 * FormatChooserLogic, which holds the active page and every page's selected entry, and
 * ShowSelections copies that state back to the widgets with their signals blocked so the copy is
 * not reported as a new choice. Next closes the dialog with kNextResult; Run then opens the
 * options dialog and shows the chooser again each time the options are not accepted, returning
 * what the logic decides. An event filter on each list's viewport clears the selection on clicks
 * in empty space and shows the hint for clicks that pick no type.
 */
#include "FormatChooser.h"

#include "WindowPlacement.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

#include "OptionsDialog.h"
#include "ProfileIcons.h"

namespace talvoro {
namespace {

QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Room for a 60×60 picture and three lines of a long caption beneath it; every entry gets the
// whole cell, so a long caption wraps instead of being cut to the first entry's one line.
constexpr QSize kGridSize(132, 124);
constexpr QSize kEntrySize(128, 120);
constexpr QSize kWindowSize(640, 490);

} // namespace

TForm7::TForm7(ConversionSettings& settings, TForm8& optionsDialog, PlatformServices services,
               SkinSource skin, QWidget* parent)
    : QDialog(parent), optionsDialog_(optionsDialog), services_(services), skin_(std::move(skin)),
      logic_(settings) {
    // Object names are what automation steps address, as in Form7/suiButton1.
    setObjectName(QStringLiteral("Form7"));
    setWindowTitle(Q(kChooserCaption));
    setAccessibleName(windowTitle());
    setModal(true);
    setFixedSize(kWindowSize);

    prompt_ = new QLabel(Q(kChooserPrompt), this);
    prompt_->setObjectName(QStringLiteral("PromptLabel"));

    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("suiPageControl1"));
    pages_->setAccessibleName(prompt_->text());
    prompt_->setBuddy(pages_);
    const auto pages = FormatChooserLogic::Pages();
    for (int page = 0; page < static_cast<int>(pages.size()); ++page) {
        // lists_ is filled in page order, so a list's slot equals its page number, as PageOfList
        // relies on.
        lists_[page] = BuildList(page);
        pages_->addTab(lists_[page], Q(pages[page].caption));
    }
    // Set before currentChanged is connected, so the starting page is not reported back to the
    // logic.
    pages_->setCurrentIndex(logic_.ActivePage());
    connect(pages_, &QTabWidget::currentChanged, this, [this](int page) {
        logic_.ActivatePage(page);
        ShowSelections();
    });

    suiButton1_ = new QPushButton(Q(kChooserNextButton), this);
    suiButton1_->setObjectName(QStringLiteral("suiButton1"));
    suiButton2_ = new QPushButton(Q(kChooserCancelButton), this);
    suiButton2_->setObjectName(QStringLiteral("suiButton2"));
    for (QPushButton* button : {suiButton1_, suiButton2_}) {
        button->setAccessibleName(button->text());
    }
    // The default button makes Enter act as Next.
    suiButton1_->setDefault(true);
    connect(suiButton1_, &QPushButton::clicked, this, &TForm7::suiButton1Click);
    connect(suiButton2_, &QPushButton::clicked, this, &TForm7::suiButton2Click);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(suiButton1_);
    buttons->addWidget(suiButton2_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt_);
    layout->addWidget(pages_, 1);
    layout->addLayout(buttons);

    ShowSelections();
}

QListWidget* TForm7::BuildList(int page) {
    auto* list = new QListWidget(this);
    const ChooserPage& info = FormatChooserLogic::Pages()[page];
    list->setObjectName(Q(info.listName));
    list->setAccessibleName(Q(info.caption));
    list->setViewMode(QListView::IconMode);
    list->setIconSize(QSize(kProfileIconSize, kProfileIconSize));
    list->setGridSize(kGridSize);
    list->setMovement(QListView::Static);
    list->setResizeMode(QListView::Adjust);
    list->setWrapping(true);
    list->setWordWrap(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // The chosen profile stays marked while the buttons have the focus.
    QPalette palette = list->palette();
    for (const auto role : {QPalette::Highlight, QPalette::HighlightedText}) {
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    }
    list->setPalette(palette);

    // One icon is made per device kind and shared by its entries: a page of eight phone profiles
    // loads a single icon. Profiles without a kind use the computer's.
    std::array<QIcon, 8> kindIcons;
    std::array<bool, 8> hasKindIcon{};
    const auto captions = FormatChooserLogic::PageCaptions(page);
    for (std::size_t entry = 0; entry < captions.size(); ++entry) {
        // Entry n of a page is profile base + n: base 10, entry 2 gives profile 12.
        const std::int32_t profileIndex = info.base + static_cast<std::int32_t>(entry);
        const DeviceKind kind = ProfileDeviceKind(profileIndex).value_or(DeviceKind::Computer);
        const auto k = static_cast<std::size_t>(kind);
        if (!hasKindIcon[k]) {
            kindIcons[k] = DeviceKindIcon(kind).icon;
            hasKindIcon[k] = true;
        }
        auto* item = new QListWidgetItem(kindIcons[k], Q(captions[entry]), list);
        item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
        item->setSizeHint(kEntrySize);
        item->setToolTip(item->text());
    }

    connect(list, &QListWidget::itemSelectionChanged, this, [this, page, list] {
        const auto selected = list->selectedItems();
        // An empty selection is passed as kNoEntry, so the logic hears of deselection too.
        logic_.SelectEntry(page, selected.isEmpty() ? FormatChooserLogic::kNoEntry
                                                    : list->row(selected.front()));
    });
    connect(list, &QListWidget::itemDoubleClicked, this, [this, page] {
        // The logic decides whether a double click advances; if so it acts as Next, hint included.
        if (logic_.DoubleClick(page) == ChooserListAction::GoNext) {
            suiButton1Click();
        }
    });
    // Mouse presses and releases reach the viewport, not the list widget, so the filter sits
    // there.
    list->viewport()->installEventFilter(this);
    return list;
}

bool TForm7::Run() {
    for (;;) {
        // Anything but Next ends the loop, as does accepting the options; refusing the options
        // shows the chooser again.
        if (exec() != kNextResult) {
            break;
        }
        if (optionsDialog_.Run() == QDialog::Accepted) {
            break;
        }
    }
    if (QWidget* owner = parentWidget()) {
        owner->update();
    }
    // The logic has seen every Next and Cancel, so it alone decides whether adding goes on.
    return logic_.ShouldContinueAdd();
}

void TForm7::suiButton1Click() {
    // Next with no type chosen shows the hint and leaves the dialog open.
    if (logic_.Next() == ChooserListAction::ShowChooseTypeHint) {
        ShowChooseTypeMessage();
        return;
    }
    done(kNextResult);
}

void TForm7::suiButton2Click() {
    reject();
}

void TForm7::reject() {
    // The Cancel button, Escape and the close box all come here, so the logic hears of every
    // cancel.
    logic_.Cancel();
    QDialog::reject();
}

void TForm7::showEvent(QShowEvent* event) {
    // Runs on every showing, and exec runs again each time the options are refused, so skin and
    // size are set anew each time.
    logic_.Shown();
    if (skin_) {
        ApplySkin(*this, skin_());
    }
    FitDesignedSize(*this, kWindowSize);
    QDialog::showEvent(event);
}

bool TForm7::eventFilter(QObject* watched, QEvent* event) {
    const int page = PageOfList(watched);
    if (page >= 0 && (event->type() == QEvent::MouseButtonPress ||
                      event->type() == QEvent::MouseButtonRelease)) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        QListWidget* list = lists_[page];
        if (mouse->button() == Qt::LeftButton) {
            if (event->type() == QEvent::MouseButtonPress &&
                list->itemAt(mouse->position().toPoint()) == nullptr) {
                // A click on empty space drops the selection, whatever the style's habit.
                list->clearSelection();
            } else if (event->type() == QEvent::MouseButtonRelease && logic_.ClickNeedsHint(page)) {
                ShowChooseTypeMessage();
            }
        }
    }
    // The event still goes on to the list; the filter never swallows a click.
    return QDialog::eventFilter(watched, event);
}

int TForm7::PageOfList(const QObject* listOrViewport) const {
    for (std::size_t page = 0; page < lists_.size(); ++page) {
        // The filter is installed on viewports, so either object maps to its page; anything else
        // gives -1.
        if (lists_[page] != nullptr &&
            (lists_[page] == listOrViewport || lists_[page]->viewport() == listOrViewport)) {
            return static_cast<int>(page);
        }
    }
    return -1;
}

void TForm7::ShowSelections() {
    for (std::size_t page = 0; page < lists_.size(); ++page) {
        QListWidget* list = lists_[page];
        // Without the blocker, clearSelection and setCurrentRow would fire itemSelectionChanged
        // and feed the copied state back into the logic.
        const QSignalBlocker blocker(list);
        const int entry = logic_.SelectedEntry(static_cast<int>(page));
        if (entry == FormatChooserLogic::kNoEntry) {
            list->clearSelection();
        } else {
            // scrollToItem brings the selected entry into view even on a page not yet opened.
            list->setCurrentRow(entry, QItemSelectionModel::ClearAndSelect);
            list->scrollToItem(list->item(entry));
        }
    }
    // Changed only when it differs, and blocked, so currentChanged does not call ActivatePage
    // again.
    if (pages_->currentIndex() != logic_.ActivePage()) {
        const QSignalBlocker blocker(pages_);
        pages_->setCurrentIndex(logic_.ActivePage());
    }
}

void TForm7::ShowChooseTypeMessage() {
    services_.messageBoxes.Information(this, Q(kChooseTypeMessageCaption), Q(kChooseTypeMessage));
}

} // namespace talvoro
