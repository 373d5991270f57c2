/*
 * Builds the main window (toolbar with drop-down menus, preview group, conversion list with its
 * buttons, output and collision choices) and turns control events into calls on controller_. The
 * controller reports back through the listener methods near the end (rows, selection, buttons,
 * log, failures, batch end), and these feed the list model, the view and the preview. Adding files
 * goes through BeginAdd, then the format chooser TForm7 and, through it, the options dialog
 * TForm8, before rows are added. On first show a start-up lock runs before any queued file is
 * added. Closing shuts the controller down once and stores size, place and column widths for the
 * next start.
 */
#include "MainWindow.h"

#include <filesystem>
#include <utility>

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "AboutWindow.h"
#include "AddFiles.h"
#include "AppInfo.h"
#include "ConversionListModel.h"
#include "FormatChooser.h"
#include "HelpPage.h"
#include "MainWindowTexts.h"
#include "MediaInfoDialog.h"
#include "MediaSummary.h"
#include "OptionsDialog.h"
#include "PasswordWindow.h"
#include "PreviewPanel.h"
#include "ProgressBarDelegate.h"
#include "Resources.h"
#include "RowFilesMenu.h"
#include "Skins.h"
#include "UpdateWindow.h"

namespace talvoro {

namespace texts = main_window_texts;

namespace {

// The length is passed explicitly, so a view that is not null-terminated converts correctly.
QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The reverse of Q: the text as a UTF-8 std::string, which is the form the controller and settings
// take.
std::string U(const QString& text) {
    return text.toUtf8().toStdString();
}

// A theme icon when the desktop has one, else the style's own picture.
// A theme icon when the desktop's theme draws it at about the button's size (themes that only
// have a small one would show a speck), else the style's own picture.
QIcon ThemeIcon(const QWidget& widget, const char* themeName, QStyle::StandardPixmap fallback,
                int size) {
    const QString name = QString::fromLatin1(themeName);
    if (QIcon::hasThemeIcon(name)) {
        const QIcon icon = QIcon::fromTheme(name);
        const QSize drawn = icon.actualSize(QSize(size, size));
        // Accepts the icon when it is drawn at least two thirds of the requested width. For a
        // 32-pixel button, 22 passes (66 ≥ 64) but 21 fails (63 < 64), so a theme offering only 16
        // pixels falls back to the style.
        if (drawn.width() * 3 >= size * 2) {
            return icon;
        }
    }
    return widget.style()->standardIcon(fallback);
}

// A toolbar button whose caption keeps its designed spaces (text() returns it as written) but is
// drawn without them: the spaces centred the caption in the old toolkit's narrow font and would
// only get the caption elided here.
class ToolbarButton final : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    // Only the painted copy of the text is trimmed. text() still returns the caption with its
    // spaces, and BindActionKeys trims it again itself when it builds tooltips.
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        option.text = option.text.trimmed();
        painter.drawComplexControl(QStyle::CC_ToolButton, option);
    }
};

} // namespace

// windowState_ reads and writes under the config folder of the settings file. The engine and
// settings_ are handed to the controller by reference at construction.
TForm1::TForm1(PlatformServices services, SettingsFile settingsFile, QWidget* parent)
    : QMainWindow(parent), services_(services), settingsFile_(std::move(settingsFile)),
      windowState_(settingsFile_.Folders().ConfigDir()), LogRouter_(std::make_unique<TLogRouter>()),
      controller_(ConvertEngine1_, settings_) {
    EnsureResources();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(Q(texts::kProductName));
    resize(texts::kClientWidth, texts::kClientHeight);
    setAccessibleName(Q(texts::kProductName));

    // The window is the controller's listener; the destructor clears this so no notification
    // reaches a window being torn down.
    controller_.SetListener(this);
    BuildToolbar();
    auto* central = new QWidget(this);
    auto* centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(4, 2, 4, 2);
    auto* upper = new QHBoxLayout;
    upper->addWidget(BuildPreviewGroup());
    upper->addWidget(BuildListGroup(), 1);
    centralLayout->addLayout(upper, 1);
    centralLayout->addWidget(BuildBottomGroup());
    BuildHiddenControls(central);
    setCentralWidget(central);
    BindActionKeys();
    statusBar()->setObjectName(QStringLiteral("StatusBar1"));
    statusBar()->setSizeGripEnabled(true);

    // The skin is applied after the widgets exist, so the controls built above take it too.
    ApplySkin(*this, settingsFile_.ReadString(kSkinSection, kSkinKey));
    // Start-up values of the window's choices; the output folder from the settings file.
    suiComboBox1_->setCurrentIndex(static_cast<int>(AfterBatchAction::OpenOutputFolder));
    suiComboBox2_->setCurrentIndex(static_cast<int>(tpNormal));
    suiComboBox3_->setCurrentIndex(0);
    suiComboBox4_->setCurrentIndex(static_cast<int>(CollisionChoice::GenerateNewName));
    // Must come before ApplyChoices, which copies the edit's text into the controller's output
    // folder and would otherwise overwrite it with an empty text.
    ReadOutputFolder();
    ApplyChoices();
    // Sets the starting enabled state of the buttons from the controller's current state; later
    // changes arrive through the same method as notifications.
    ButtonsChanged(controller_.Buttons());

    LogRouter_->SetLogLevel(llInfo);
    LogRouter_->SetOnLog(
        [this](const void*, uint32_t threadId, TLogLevel level, const std::string& message) {
            // Every log line from the router goes into the controller's log along with its thread
            // and level.
            controller_.AppendLogRouterLine(threadId, level, message);
        });
    // OnTerminate of a threaded batch comes from an engine thread: queue it on this window.
    controller_.AttachEngineEvents([this](std::function<void()> call) {
        // The call runs later on this window's thread, not on the engine thread that raised it.
        QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
    });

    // Runs after all widgets are built: the minimum it sets uses the full layout's size hint, and
    // it resizes the list header's sections.
    RestoreWindowState();

    // The other windows, in start-up order; each wears the stored skin whenever it is shown.
    const SkinSource skin = SkinFromSettings(settingsFile_);
    aboutWindow_ = new AboutWindow(skin, this);
    Form8_ = new TForm8(settings_, services_, ReadDurationWithEngine, skin, this);
    // Takes the options dialog by reference, so TForm8 has to be made first.
    Form7_ = new TForm7(settings_, *Form8_, services_, skin, this);
    // Made after the window's own controls: the designer names repeat from window to window, and
    // a look-up by name in this window finds its own control first.
    Form6_ = new TForm6(services_, settingsFile_.Folders(), this);
    Form9_ = std::make_unique<TForm9>(services_, skin, this);
}

// If closeEvent never ran, the shutdown it would have done happens here: the log callback is
// cleared before the controller closes, so no log line reaches a controller that is shutting down.
TForm1::~TForm1() {
    if (!isClosed_) {
        LogRouter_->SetOnLog(nullptr);
        controller_.Close();
    }
    controller_.SetListener(nullptr);
    // The view lets go of the model before the window's children are destroyed.
    AdvListView1_->setModel(nullptr);
}

// Builds the toolbar buttons from kToolButtons in table order. pictures is read with the same
// index, so its entries follow the buttons' order, and the button pointers below are taken by
// fixed position in that order.
void TForm1::BuildToolbar() {
    auto* toolbar = new QToolBar(this);
    toolbar->setObjectName(QStringLiteral("ToolBar1"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolbar->setIconSize(QSize(texts::kToolButtonPictureSize, texts::kToolButtonPictureSize));
    addToolBar(Qt::TopToolBarArea, toolbar);

    struct Picture {
        const char* themeName;
        QStyle::StandardPixmap fallback;
    };
    const Picture pictures[] = {
        {"list-add", QStyle::SP_FileDialogNewFolder},
        {"list-remove", QStyle::SP_TrashIcon},
        {"edit-clear", QStyle::SP_DialogResetButton},
        {"media-playback-start", QStyle::SP_MediaPlay},
        {"media-playback-pause", QStyle::SP_MediaPause},
        {"media-playback-stop", QStyle::SP_MediaStop},
        {"preferences-desktop-theme", QStyle::SP_FileDialogContentsView},
        {"help-browser", QStyle::SP_DialogHelpButton},
    };
    QToolButton* buttons[texts::kToolButtons.size()] = {};
    for (std::size_t i = 0; i < texts::kToolButtons.size(); ++i) {
        const auto& text = texts::kToolButtons[i];
        // Separators go before the start button and before the skin button, grouping the buttons
        // into list editing, batch control, and skin and help.
        if (text.objectName == "btnStart" || text.objectName == "btnSkin") {
            toolbar->addSeparator();
        }
        auto* button = new ToolbarButton(toolbar);
        button->setObjectName(Q(text.objectName));
        button->setText(Q(text.caption));
        // The accessible name drops the caption's designed spaces, which screen readers would
        // otherwise announce.
        button->setAccessibleName(Q(text.caption).trimmed());
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIcon(ThemeIcon(*this, pictures[i].themeName, pictures[i].fallback,
                                  texts::kToolButtonPictureSize));
        button->setIconSize(QSize(texts::kToolButtonPictureSize, texts::kToolButtonPictureSize));
        button->setFixedSize(texts::kToolButtonWidth, texts::kToolButtonHeight);
        SetHint(button, Q(text.hint));
        toolbar->addWidget(button);
        buttons[i] = button;
    }
    // These positions follow kToolButtons: reordering that table changes which button each pointer
    // holds.
    btnAdd_ = buttons[0];
    btnRemove_ = buttons[1];
    btnClear_ = buttons[2];
    btnStart_ = buttons[3];
    btnPause_ = buttons[4];
    btnStop_ = buttons[5];
    QToolButton* btnSkin = buttons[6];
    QToolButton* btnHelp = buttons[7];

    // "添加": its menu.
    auto* addMenu = new QMenu(btnAdd_);
    addMenu->setObjectName(QStringLiteral("PopupMenu1"));
    for (const auto& item : texts::kAddMenu) {
        QAction* action = addMenu->addAction(Q(item.text));
        action->setObjectName(Q(item.objectName));
    }
    // The menu items are connected by position: the first opens one file through the single-file
    // path, the second opens several.
    connect(addMenu->actions()[0], &QAction::triggered, this, &TForm1::MenuItem15Click);
    connect(addMenu->actions()[1], &QAction::triggered, this, &TForm1::N2Click);
    btnAdd_->setMenu(addMenu);
    // With InstantPopup a click on the add button opens its menu at once; the button itself has no
    // click action.
    btnAdd_->setPopupMode(QToolButton::InstantPopup);

    // "皮肤": the skins in the settings file's menu order.
    auto* skinMenu = new QMenu(btnSkin);
    skinMenu->setObjectName(QStringLiteral("PopupMenu2"));
    const auto skins = SkinMenu();
    for (std::size_t i = 0; i < skins.size(); ++i) {
        const SkinEntry& skin = skins[i];
        QAction* action = skinMenu->addAction(Q(skin.menuText));
        // Object names come from kSkinMenuNames while it has entries; any further skin is named by
        // its stored value.
        action->setObjectName(i < texts::kSkinMenuNames.size() ? Q(texts::kSkinMenuNames[i])
                                                               : Q(skin.storedValue));
        connect(action, &QAction::triggered, this, [this, &skin] {
            // The skin is applied before it is saved, so if the write fails it still holds for
            // this session and the error is only shown.
            ApplySkin(*this, std::string(skin.storedValue));
            try {
                settingsFile_.WriteSkin(skin);
            } catch (const std::exception& error) {
                services_.messageBoxes.Error(this, Q(texts::kProductName),
                                             QString::fromUtf8(error.what()));
            }
        });
    }
    btnSkin->setMenu(skinMenu);
    btnSkin->setPopupMode(QToolButton::InstantPopup);

    // "帮助".
    auto* helpMenu = new QMenu(btnHelp);
    helpMenu->setObjectName(QStringLiteral("PopupMenu3"));
    for (const auto& item : texts::kHelpMenu) {
        // An entry with empty text becomes a separator in the help menu.
        if (item.text.empty()) {
            helpMenu->addSeparator();
            continue;
        }
        QAction* action = helpMenu->addAction(Q(item.text));
        action->setObjectName(Q(item.objectName));
        if (item.objectName == "N3") {
            action->setShortcut(QKeySequence(Qt::Key_F1));
            action->setShortcutContext(Qt::WindowShortcut);
            // The window holds it too, so F1 works while the menu is closed.
            addAction(action);
            connect(action, &QAction::triggered, this, &TForm1::N3Click);
        } else if (item.objectName == "N9") {
            connect(action, &QAction::triggered, this, &TForm1::N9Click);
        } else if (item.objectName == "N5") {
            connect(action, &QAction::triggered, this, &TForm1::N5Click);
        } else if (item.objectName == "N4") {
            connect(action, &QAction::triggered, this, &TForm1::N4Click);
        } else if (item.objectName == "N12") {
            connect(action, &QAction::triggered, this, &TForm1::N12Click);
        }
    }
    btnHelp->setMenu(helpMenu);
    btnHelp->setPopupMode(QToolButton::InstantPopup);

    connect(btnRemove_, &QToolButton::clicked, this, &TForm1::btnRemoveClick);
    connect(btnClear_, &QToolButton::clicked, this, &TForm1::btnClearClick);
    connect(btnStart_, &QToolButton::clicked, this, &TForm1::btnStartClick);
    connect(btnPause_, &QToolButton::clicked, this, &TForm1::btnPauseClick);
    connect(btnStop_, &QToolButton::clicked, this, &TForm1::btnStopClick);
    auto* stopMenu = new QMenu(btnStop_);
    stopMenu->setObjectName(QStringLiteral("PopupMenuStop"));
    stopMenu->setAccessibleName(btnStop_->accessibleName());
    stopAfterCurrent_ = stopMenu->addAction(Q(texts::kStopAfterCurrentItem));
    stopAfterCurrent_->setObjectName(QStringLiteral("StopAfterCurrent"));
    connect(stopAfterCurrent_, &QAction::triggered, this, &TForm1::StopAfterCurrentClick);
    btnStop_->setMenu(stopMenu);
    // MenuButtonPopup splits the button: its main part stops the batch, and its arrow opens the
    // single item that stops after the current file.
    btnStop_->setPopupMode(QToolButton::MenuButtonPopup);
}

// The preview asks the controller whether a row is selected, sends its log lines into the
// controller's log and its messages to the status bar, and can hand focus back to the list.
QWidget* TForm1::BuildPreviewGroup() {
    preview_ = new PreviewPanel(services_, settingsFile_, this);
    preview_->SetRowSelectionQuery([this] { return controller_.SelectedRow().has_value(); });
    connect(preview_, &PreviewPanel::logLine, this,
            [this](const QString& line) { controller_.AppendLog(U(line)); });
    connect(preview_, &PreviewPanel::statusMessage, this,
            [this](const QString& text) { statusBar()->showMessage(text); });
    connect(preview_, &PreviewPanel::listFocusRequested, this,
            [this] { AdvListView1_->setFocus(); });
    // Children that carry a hint property get the same status-bar hint handling as the toolbar
    // buttons.
    for (QWidget* child : preview_->findChildren<QWidget*>()) {
        const QVariant hint = child->property("talvoroHint");
        if (hint.isValid()) {
            SetHint(child, hint.toString());
        }
    }
    preview_->Button55Click();
    return preview_;
}

QWidget* TForm1::BuildListGroup() {
    auto* group = new QGroupBox(this);
    group->setObjectName(QStringLiteral("suiGroupBox2"));
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(6, 6, 6, 6);

    // The model reads rows from the controller; the notification methods below keep it in step
    // with inserts, removals and changes.
    model_ = new ConversionListModel(controller_, this);
    AdvListView1_ = new QTableView(group);
    AdvListView1_->setObjectName(QStringLiteral("AdvListView1"));
    AdvListView1_->setAccessibleName(QStringLiteral("转换列表"));
    AdvListView1_->setModel(model_);
    AdvListView1_->setShowGrid(true);
    AdvListView1_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // One row at most can be selected: ViewSelectionChanged takes only the first selected row.
    AdvListView1_->setSelectionMode(QAbstractItemView::SingleSelection);
    AdvListView1_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    AdvListView1_->setWordWrap(false);
    // Paths keep their folder's start and the file's name in view.
    AdvListView1_->setTextElideMode(Qt::ElideMiddle);
    AdvListView1_->verticalHeader()->hide();
    AdvListView1_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    AdvListView1_->verticalHeader()->setDefaultSectionSize(texts::kListRowHeight);
    QHeaderView* header = AdvListView1_->horizontalHeader();
    QFont headerFont(Q(texts::kListHeaderFont));
    headerFont.setPixelSize(texts::kListHeaderFontPixels);
    header->setFont(headerFont);
    header->setFixedHeight(texts::kListHeaderHeight);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    // Every column starts at its designed width. The file column is then switched to stretch, so
    // the width it takes is set by the space the others leave.
    for (const ListColumnInfo& column : ListColumns()) {
        header->resizeSection(static_cast<int>(column.column), column.width);
    }
    // The file column takes what the others leave, so that "转换进度" and "状态" stay in view at
    // any window width.
    header->setSectionResizeMode(static_cast<int>(ListColumn::SourceFile), QHeaderView::Stretch);
    // The delegate draws a bar in the progress column from the model's percent role.
    AdvListView1_->setItemDelegate(
        new ProgressBarDelegate(*AdvListView1_, static_cast<int>(ListColumn::Progress),
                                ConversionListModel::kProgressPercentRole));
    AdvListView1_->setAcceptDrops(true);
    AdvListView1_->setDropIndicatorShown(false);
    AdvListView1_->setDragDropMode(QAbstractItemView::DropOnly);
    // Drops may reach the view or its viewport, depending on who takes them first.
    AdvListView1_->viewport()->setAcceptDrops(true);
    // This window filters both objects for drags, drops and presses on empty space; see
    // eventFilter.
    AdvListView1_->viewport()->installEventFilter(this);
    AdvListView1_->installEventFilter(this);
    connect(AdvListView1_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TForm1::ViewSelectionChanged);
    layout->addWidget(AdvListView1_, 1);
    rowMenu_ = new RowFilesMenu(*AdvListView1_, controller_, services_, this);

    auto* buttons = new QHBoxLayout;
    // The list buttons are taken by position in kListButtons: up, down, remove, clear, then the
    // media-information button, which a double-click on a row also opens.
    QAbstractButton* created[texts::kListButtons.size()] = {};
    for (std::size_t i = 0; i < texts::kListButtons.size(); ++i) {
        const auto& text = texts::kListButtons[i];
        auto* button = new QPushButton(Q(text.caption), group);
        button->setObjectName(Q(text.objectName));
        button->setAccessibleName(Q(text.caption));
        buttons->addWidget(button);
        created[i] = button;
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    Button10_ = created[0];
    Button11_ = created[1];
    btnListRemove_ = created[2];
    btnListClear_ = created[3];
    connect(Button10_, &QAbstractButton::clicked, this, &TForm1::Button10Click);
    connect(Button11_, &QAbstractButton::clicked, this, &TForm1::Button11Click);
    connect(btnListRemove_, &QAbstractButton::clicked, this, &TForm1::btnRemoveClick);
    connect(btnListClear_, &QAbstractButton::clicked, this, &TForm1::btnClearClick);
    connect(created[4], &QAbstractButton::clicked, this, &TForm1::suiButton12Click);
    connect(AdvListView1_, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) {
                // A double-click on empty space gives an invalid index and opens nothing.
                if (index.isValid()) {
                    suiButton12Click();
                }
            });
    return group;
}

QWidget* TForm1::BuildBottomGroup() {
    auto* group = new QGroupBox(this);
    group->setObjectName(QStringLiteral("suiGroupBox3"));
    auto* grid = new QGridLayout(group);
    grid->setContentsMargins(6, 4, 6, 4);

    auto* folderLabel = new QLabel(Q(texts::kOutputFolderLabel), group);
    folderLabel->setObjectName(QStringLiteral("Label1"));
    suiEdit1_ = new QLineEdit(group);
    suiEdit1_->setObjectName(QStringLiteral("suiEdit1"));
    // The folder edit is read-only, so the browse button is the only way to change the output
    // folder.
    suiEdit1_->setReadOnly(true);
    suiEdit1_->setAccessibleName(Q(texts::kOutputFolderLabel));
    folderLabel->setBuddy(suiEdit1_);
    auto* browse = new QPushButton(Q(texts::kBrowseButton.caption), group);
    browse->setObjectName(Q(texts::kBrowseButton.objectName));
    browse->setAccessibleName(Q(texts::kBrowseButton.caption));
    suiButton3_ = browse;
    auto* open = new QPushButton(Q(texts::kOpenFolderButton.caption), group);
    open->setObjectName(Q(texts::kOpenFolderButton.objectName));
    open->setAccessibleName(Q(texts::kOpenFolderButton.caption));
    connect(browse, &QPushButton::clicked, this, &TForm1::suiButton3Click);
    connect(open, &QPushButton::clicked, this, &TForm1::Button20Click);

    auto* collisionLabel = new QLabel(Q(texts::kCollisionLabel), group);
    collisionLabel->setObjectName(QStringLiteral("Label2"));
    suiComboBox4_ = new QComboBox(group);
    suiComboBox4_->setObjectName(QStringLiteral("suiComboBox4"));
    // ApplyChoices casts the combo's index straight to CollisionChoice, so the order of these
    // texts must match the enum's values; the same holds for the after-batch combo below.
    for (std::string_view item : kCollisionChoiceTexts) {
        suiComboBox4_->addItem(Q(item));
    }
    suiComboBox4_->setAccessibleName(Q(texts::kCollisionLabel));
    collisionLabel->setBuddy(suiComboBox4_);

    auto* afterLabel = new QLabel(Q(texts::kAfterBatchLabel), group);
    afterLabel->setObjectName(QStringLiteral("Label3"));
    suiComboBox1_ = new QComboBox(group);
    suiComboBox1_->setObjectName(QStringLiteral("suiComboBox1"));
    for (std::string_view item : kAfterBatchTexts) {
        suiComboBox1_->addItem(Q(item));
    }
    suiComboBox1_->setAccessibleName(Q(texts::kAfterBatchLabel));
    afterLabel->setBuddy(suiComboBox1_);

    grid->addWidget(folderLabel, 0, 0);
    grid->addWidget(suiEdit1_, 0, 1, 1, 3);
    grid->addWidget(browse, 0, 4);
    grid->addWidget(open, 0, 5);
    grid->addWidget(collisionLabel, 1, 0);
    grid->addWidget(suiComboBox4_, 1, 1);
    grid->addWidget(afterLabel, 1, 2);
    grid->addWidget(suiComboBox1_, 1, 3, 1, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    for (QComboBox* choice : {suiComboBox1_, suiComboBox4_}) {
        // Each change of choice is copied into the controller at once.
        connect(choice, &QComboBox::currentIndexChanged, this, &TForm1::ApplyChoices);
    }
    return group;
}

// The hidden combos are still read by ApplyChoices and enabled or disabled by ButtonsChanged, so
// the controller gets their values as usual.
void TForm1::BuildHiddenControls(QWidget* parent) {
    // Two choices of the window that are not shown; they keep their start values.
    auto* cpuLabel = new QLabel(Q(texts::kCpuUseLabel), parent);
    cpuLabel->setObjectName(QStringLiteral("Label4"));
    suiComboBox2_ = new QComboBox(parent);
    suiComboBox2_->setObjectName(QStringLiteral("suiComboBox2"));
    for (std::string_view item : kCpuUseTexts) {
        suiComboBox2_->addItem(Q(item));
    }
    suiComboBox2_->setAccessibleName(Q(texts::kCpuUseLabel));
    auto* filesLabel = new QLabel(Q(texts::kFilesAtOnceLabel), parent);
    filesLabel->setObjectName(QStringLiteral("Label5"));
    suiComboBox3_ = new QComboBox(parent);
    suiComboBox3_->setObjectName(QStringLiteral("suiComboBox3"));
    // Item i stands for i + 1 files at once: ApplyChoices adds one to the index, so index 2 gives
    // 3.
    for (int item = 0; item < kFilesAtOnceItemCount; ++item) {
        suiComboBox3_->addItem(Q(FilesAtOnceText(item)));
    }
    suiComboBox3_->setAccessibleName(Q(texts::kFilesAtOnceLabel));
    for (QWidget* hidden :
         std::initializer_list<QWidget*>{cpuLabel, suiComboBox2_, filesLabel, suiComboBox3_}) {
        hidden->hide();
    }
    for (QComboBox* choice : {suiComboBox2_, suiComboBox3_}) {
        connect(choice, &QComboBox::currentIndexChanged, this, &TForm1::ApplyChoices);
    }

    // mmoLog: kept, never shown.
    mmoLog_ = new QPlainTextEdit(parent);
    mmoLog_->setObjectName(QStringLiteral("mmoLog"));
    mmoLog_->setReadOnly(true);
    mmoLog_->setAccessibleName(Q(texts::kLogAccessibleName));
    mmoLog_->hide();
}

// Hints show in two ways: as a tooltip, and through the property that this window's event filter
// reads to show the text in the status bar while the pointer is over the widget.
void TForm1::SetHint(QWidget* widget, const QString& hint) {
    widget->setToolTip(hint);
    widget->setProperty("talvoroHint", hint);
    widget->installEventFilter(this);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (AdvListView1_ != nullptr &&
        (watched == AdvListView1_ || watched == AdvListView1_->viewport())) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDropEvent*>(event);
            // A drag is taken only if it carries URLs and adding is currently allowed; otherwise
            // the view's own handling goes on.
            if (drag->mimeData()->hasUrls() && controller_.Buttons().add) {
                drag->acceptProposedAction();
                return true;
            }
            return false;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            QStringList files;
            // URLs that are not local files are dropped without a message.
            for (const QUrl& url : drop->mimeData()->urls()) {
                if (url.isLocalFile()) {
                    files << url.toLocalFile();
                }
            }
            // The drop is accepted even when no local file came with it; AddFiles ignores an empty
            // list.
            drop->acceptProposedAction();
            // After the drop has finished: the add shows modal windows.
            QTimer::singleShot(0, this, [this, files] { AddFiles(files); });
            return true;
        }
        case QEvent::MouseButtonPress: {
            const auto* press = static_cast<QMouseEvent*>(event);
            // A press on empty space clears the selection and closes the preview; returning false
            // lets the view handle the press as well.
            if (!AdvListView1_->indexAt(press->position().toPoint()).isValid()) {
                AdvListView1Click();
            }
            return false;
        }
        default:
            return false;
        }
    }
    // Any other widget given a hint through SetHint shows it in the status bar on Enter and clears
    // it on Leave.
    if (auto* widget = qobject_cast<QWidget*>(watched)) {
        const QVariant hint = widget->property("talvoroHint");
        if (hint.isValid()) {
            if (event->type() == QEvent::Enter) {
                statusBar()->showMessage(hint.toString());
            } else if (event->type() == QEvent::Leave) {
                statusBar()->clearMessage();
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::ReadOutputFolder() {
    const OutputFolderChoice choice = settingsFile_.ReadOutputFolder();
    suiEdit1_->setText(QString::fromStdString(choice.folder));
    controller_.Choices().outputFolder = choice.folder;
    // The error box is queued, so it appears once the event loop runs, not from inside the
    // constructor.
    if (!choice.errorText.empty()) {
        ShowLater(MessageBoxIcon::Error, Q(texts::kProductName),
                  QString::fromStdString(choice.errorText));
    }
}

// Copies every control's value into the controller's BatchChoices. std::max(0, ...) turns a combo
// with no current item (index -1) into its first item, so files at once is at least 1; index 1 of
// the files combo, for example, gives 2.
void TForm1::ApplyChoices() {
    BatchChoices& choices = controller_.Choices();
    choices.outputFolder = U(suiEdit1_->text());
    choices.collision = static_cast<CollisionChoice>(std::max(0, suiComboBox4_->currentIndex()));
    choices.afterBatch = static_cast<AfterBatchAction>(std::max(0, suiComboBox1_->currentIndex()));
    choices.priority = static_cast<TThreadPriority>(std::max(0, suiComboBox2_->currentIndex()));
    choices.filesAtOnce = std::max(0, suiComboBox3_->currentIndex()) + 1;
}

// Adding.

QStringList TForm1::NameFilters() const {
    QStringList filters;
    for (const OpenDialogFilter& filter : OpenDialogFilters()) {
        filters << QtNameFilter(Q(filter.label), Q(filter.patterns));
    }
    return filters;
}

// Warning and Error keep their icons; any other message icon is shown as information.
void TForm1::ShowUserMessage(const UserMessage& message) {
    const MessageBoxIcon icon = message.icon == MessageIcon::Warning ? MessageBoxIcon::Warning
                                : message.icon == MessageIcon::Error ? MessageBoxIcon::Error
                                                                     : MessageBoxIcon::Information;
    services_.messageBoxes.Show(this, icon, Q(message.caption), Q(message.text),
                                MessageButtons::Ok);
}

// TForm8 is prepared with the output folder and inputPath before the chooser runs, because the
// chooser's next step opens it. Returns whether the add goes on.
bool TForm1::ChooseFormat(bool isSingleFile) {
    Form8_->BeginAdd(controller_.Choices().outputFolder, settings_.inputPath, isSingleFile);
    return Form7_->Run();
}

void TForm1::MenuItem15Click() {
    // Nothing happens if adding is disabled or BeginAdd refuses.
    if (!controller_.Buttons().add || !BeginAdd(controller_)) {
        return;
    }
    const QString file = services_.fileDialogs.OpenFile(this, NameFilters());
    // A cancelled dialog, or a path that is not an existing regular file, ends the add.
    if (file.isEmpty() || !QFileInfo(file).isFile()) {
        return;
    }
    // Set before ChooseFormat, because TForm8's BeginAdd reads inputPath.
    settings_.inputPath = U(file);
    if (!ChooseFormat(true)) {
        return;
    }
    AddOneFile(controller_, U(file),
               [this](const UserMessage& message) { ShowUserMessage(message); });
}

void TForm1::N2Click() {
    if (!controller_.Buttons().add || !BeginAdd(controller_)) {
        return;
    }
    const QStringList files = services_.fileDialogs.OpenFiles(this, NameFilters());
    // Unlike the single-file path, the chosen files are not checked as regular files here.
    if (files.isEmpty()) {
        return;
    }
    std::vector<std::string> selected;
    for (const QString& file : files) {
        selected.push_back(U(file));
    }
    AddSeveral(selected);
}

void TForm1::AddFiles(const QStringList& files) {
    // While the start-up lock is still being asked, files are only kept; showEvent adds them once
    // the lock is passed, or clears them when it is refused.
    if (isLockPending_) {
        pendingFiles_ += files;
        return;
    }
    if (files.isEmpty() || !controller_.Buttons().add) {
        return;
    }
    // The walk adds from the last file to the first; given files keep their order in the list.
    std::vector<std::string> selected;
    // Given A, B, C, the vector holds C, B, A.
    for (auto file = files.crbegin(); file != files.crend(); ++file) {
        const QFileInfo info(*file);
        if (!info.isFile()) {
            // Each entry that is not a regular file gets its own box and is skipped; the rest are
            // still added.
            services_.messageBoxes.Information(
                this, QStringLiteral("提示"), QStringLiteral("无法识别的音频或视频文件！") + *file);
            continue;
        }
        selected.push_back(U(info.absoluteFilePath()));
    }
    if (selected.empty() || !BeginAdd(controller_)) {
        return;
    }
    AddSeveral(selected);
}

void TForm1::AddSeveral(const std::vector<std::string>& files) {
    // The options dialog names its output after inputPath; before the first add of a run that
    // is empty, and an output named only by its extension (".3gp") has, as a path, none at all.
    // So the dialog sees one of the files being added.
    settings_.inputPath = files.back();
    if (!ChooseFormat(false)) {
        return;
    }
    AddSeveralFiles(controller_, files,
                    [this](const UserMessage& message) { ShowUserMessage(message); });
}

// The batch.

void TForm1::btnStartClick() {
    // Refreshes the choices from the controls so Start reads their current values.
    ApplyChoices();
    const StartOutcome outcome = controller_.Start();
    if (!outcome.message.empty()) {
        // A start that cannot go ahead comes back with a message, which is shown as a warning.
        services_.messageBoxes.Warning(this, Q(texts::kProductName), Q(outcome.message));
    }
}

void TForm1::btnPauseClick() {
    controller_.Pause();
}

void TForm1::btnStopClick() {
    // The controller calls this only when it needs confirmation; it stops only on OK.
    controller_.Stop([this] {
        return services_.messageBoxes.Show(this, MessageBoxIcon::Information,
                                           Q(kStopQuestionCaption), Q(kStopQuestion),
                                           MessageButtons::OkCancel) == MessageAnswer::Ok;
    });
}

void TForm1::StopAfterCurrentClick() {
    controller_.StopAfterCurrent();
}

void TForm1::btnRemoveClick() {
    // Only the nothing-selected result is reported; other results are shown through the
    // controller's notifications.
    if (controller_.Remove() == ListEditResult::NothingSelected) {
        services_.messageBoxes.Information(this, Q(kSelectRowToRemoveCaption),
                                           Q(kSelectRowToRemoveMessage));
    }
}

void TForm1::btnClearClick() {
    controller_.Clear();
}

void TForm1::Button10Click() {
    controller_.MoveUp();
}

void TForm1::Button11Click() {
    controller_.MoveDown();
}

void TForm1::suiButton3Click() {
    const QString folder = services_.fileDialogs.ChooseFolder(
        this, Q(texts::kChooseOutputFolderCaption), suiEdit1_->text());
    if (folder.isEmpty()) {
        return;
    }
    // The folder is shown and used for this session before it is saved, so a failed write only
    // shows an error.
    suiEdit1_->setText(folder);
    ApplyChoices();
    try {
        settingsFile_.WriteOutputFolder(U(folder));
    } catch (const std::exception& error) {
        services_.messageBoxes.Error(this, Q(texts::kProductName), QString::fromUtf8(error.what()));
    }
}

void TForm1::Button20Click() {
    services_.desktopOpener.OpenPath(suiEdit1_->text());
}

void TForm1::N3Click() {
    OpenHelpPage(services_.desktopOpener);
}

void TForm1::N9Click() {
    services_.desktopOpener.Open(WebsiteUrl());
}

void TForm1::N5Click() {
    services_.desktopOpener.Open(SupportMailUrl());
}

void TForm1::N12Click() {
    Form6_->exec();
}

// Only the first show starts the lock. isLockPending_ is set before the queued check, so files
// that arrive before the answer gather in pendingFiles_.
void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (isShownOnce_) {
        return;
    }
    isShownOnce_ = true;
    isLockPending_ = true;
    // Asked once the window is on the screen; a refused or abandoned lock ends the program
    // before any file given to it is opened.
    QTimer::singleShot(0, this, [this] {
        if (!RunStartupLock(this, services_, PasswordLock::FromEnvironment(),
                            SkinFromSettings(settingsFile_))) {
            pendingFiles_.clear();
            close();
            // Closing alone would leave the event loop running if the lock ran before the loop
            // started its work; exit ends it with status 0.
            QCoreApplication::exit(0);
            return;
        }
        isLockPending_ = false;
        // exchange empties pendingFiles_ before AddFiles runs, and isLockPending_ is already
        // false, so the files are added rather than queued again.
        const QStringList files = std::exchange(pendingFiles_, {});
        if (!files.isEmpty()) {
            AddFiles(files);
        }
    });
}

void TForm1::N4Click() {
    aboutWindow_->exec();
}

// The shutdown runs once, guarded by isClosed_, which also tells the destructor to skip its own.
// The log callback goes first, player events are detached before the preview closes, and the
// window's state is saved last.
void TForm1::closeEvent(QCloseEvent* event) {
    if (!isClosed_) {
        isClosed_ = true;
        LogRouter_->SetOnLog(nullptr);
        preview_->DetachPlayerEvents();
        preview_->ClosePreview();
        controller_.Close();
        SaveWindowState();
    }
    event->accept();
}

// The controller's notifications.

void TForm1::RowsAboutToBeInserted(std::size_t first, std::size_t count) {
    model_->RowsAboutToBeInserted(first, count);
}

void TForm1::RowsInserted(std::size_t, std::size_t) {
    model_->RowsInserted();
}

void TForm1::RowsAboutToBeRemoved(std::size_t first, std::size_t count) {
    model_->RowsAboutToBeRemoved(first, count);
}

void TForm1::RowsRemoved(std::size_t, std::size_t) {
    model_->RowsRemoved();
}

void TForm1::RowChanged(std::size_t row, RowCells cells) {
    model_->RowChanged(row, cells);
}

// isApplyingSelection_ makes ViewSelectionChanged ignore the view's signal raised by this change,
// so the controller's own choice is not sent back to it. A row past the end clears the view's
// selection, and the preview call then returns without doing anything.
void TForm1::SelectionChanged(std::optional<std::size_t> row) {
    isApplyingSelection_ = true;
    if (row && *row < controller_.RowCount()) {
        const QModelIndex index = model_->index(static_cast<int>(*row), 0);
        AdvListView1_->selectionModel()->setCurrentIndex(
            index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        AdvListView1_->scrollTo(index);
        AdvListView1_->setFocus();
    } else {
        AdvListView1_->selectionModel()->clearSelection();
    }
    isApplyingSelection_ = false;
    if (row) {
        AdvListView1SelectItem(*row);
    } else {
        // Removing a row or clearing the list leaves nothing to preview.
        preview_->ClosePreview();
    }
}

// A selection made by the user in the view goes to the controller and the preview; an empty
// selection tells the controller no row is chosen.
void TForm1::ViewSelectionChanged() {
    if (isApplyingSelection_) {
        return;
    }
    const QModelIndexList rows = AdvListView1_->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        controller_.SelectRow(std::nullopt);
    } else {
        const auto row = static_cast<std::size_t>(rows.constFirst().row());
        controller_.SelectRow(row);
        AdvListView1SelectItem(row);
    }
}

void TForm1::AdvListView1SelectItem(std::size_t row) {
    if (row >= controller_.RowCount()) {
        return;
    }
    // The preview is told whether the list is busy as well as which file to show.
    preview_->SelectRow(controller_.Rows()[row].sourcePath, controller_.IsListBusy());
}

void TForm1::AdvListView1Click() {
    // Clearing the selection makes the view signal ViewSelectionChanged, which tells the
    // controller that no row is selected.
    AdvListView1_->selectionModel()->clearSelection();
    preview_->ClosePreview();
}

void TForm1::suiButton12Click() {
    const std::optional<std::size_t> row = controller_.SelectedRow();
    if (controller_.RowCount() == 0 || !row || *row >= controller_.RowCount()) {
        return;
    }
    const std::string& source = controller_.Rows()[*row].sourcePath;
    std::error_code error;
    // The error_code form never throws; a missing or non-regular source gets a message naming its
    // path.
    if (!std::filesystem::is_regular_file(source, error)) {
        services_.messageBoxes.Information(this, QStringLiteral("提示"),
                                           Q(kMediaInfoSourceMissing) +
                                               QString::fromStdString(source));
        return;
    }
    // The media summary is gathered each time before the window is shown.
    Form9_->SetSummary(GatherMediaSummary(source));
    Form9_->exec();
}

void TForm1::ButtonsChanged(const ButtonStates& buttons) {
    btnAdd_->setEnabled(buttons.add);
    btnRemove_->setEnabled(buttons.remove);
    btnClear_->setEnabled(buttons.clear);
    btnStart_->setEnabled(buttons.start);
    btnPause_->setEnabled(buttons.pause);
    btnStop_->setEnabled(buttons.stop);
    // Stop-after-current is not part of ButtonStates; the controller is asked for it directly.
    stopAfterCurrent_->setEnabled(controller_.CanStopAfterCurrent());
    Button10_->setEnabled(buttons.moveUp);
    Button11_->setEnabled(buttons.moveDown);
    btnListRemove_->setEnabled(buttons.listRemove);
    btnListClear_->setEnabled(buttons.listClear);
    suiButton3_->setEnabled(buttons.browse);
    suiComboBox4_->setEnabled(buttons.collisionChoice);
    suiComboBox2_->setEnabled(buttons.cpuChoice);
    suiComboBox3_->setEnabled(buttons.filesAtOnceChoice);
}

void TForm1::LogLineAppended(std::string_view line) {
    mmoLog_->appendPlainText(Q(line));
}

void TForm1::LogCleared() {
    mmoLog_->clear();
}

void TForm1::RowFailed(std::size_t, const std::string& message) {
    // Queued, so the controller's call returns before the modal box opens.
    ShowLater(MessageBoxIcon::Warning, Q(texts::kProductName), Q(message));
}

void TForm1::BatchEnded(const BatchSummary& summary) {
    switch (summary.afterBatch) {
    case AfterBatchAction::Nothing:
        break;
    case AfterBatchAction::PowerOff: {
        QString error;
        // A failed power-off only adds its error text to the log.
        if (!services_.powerOff.PowerOff(error)) {
            controller_.AppendLog(U(error));
        }
        break;
    }
    case AfterBatchAction::OpenOutputFolder:
        // Opens the folder currently in the edit, which is the one the batch was given through
        // ApplyChoices.
        services_.desktopOpener.OpenPath(suiEdit1_->text());
        break;
    }
}

void TForm1::ShowLater(MessageBoxIcon icon, const QString& caption, const QString& text) {
    // caption and text are captured by value, so the box can outlive the caller's strings.
    QTimer::singleShot(0, this, [this, icon, caption, text] {
        services_.messageBoxes.Show(this, icon, caption, text, MessageButtons::Ok);
    });
}

// Size and place.

void TForm1::RestoreWindowState() {
    // The designed size is the least the window shrinks to; a large system font or scale factor
    // may need more.
    designedMinimum_ =
        QSize(texts::kClientWidth, texts::kClientHeight).expandedTo(minimumSizeHint());
    setMinimumSize(designedMinimum_);

    QHeaderView* header = AdvListView1_->horizontalHeader();
    const ListColumnWidths widths = windowState_.ReadColumnWidths();
    for (std::size_t column = 0; column < widths.size(); ++column) {
        const int section = static_cast<int>(column);
        // Stored widths replace the designed ones, except for the stretching file column, whose
        // width is left to the layout. A column with no stored width keeps its designed width.
        if (widths[column] && header->sectionResizeMode(section) != QHeaderView::Stretch) {
            header->resizeSection(section, *widths[column]);
        }
    }

    const QScreen* screen = this->screen();
    const std::optional<WindowGeometry> stored = windowState_.ReadGeometry();
    QRect frame(QPoint(0, 0), designedMinimum_);
    bool isPlaced = false;
    if (stored) {
        frame = QRect(stored->left, stored->top, stored->width, stored->height);
        frame.setSize(frame.size().expandedTo(designedMinimum_));
        // A place on a screen that is no longer there (or has shrunk) is not taken: the window
        // would open out of reach.
        for (const QScreen* candidate : QGuiApplication::screens()) {
            // A screen is taken if its free area overlaps the stored frame by at least 100×50
            // pixels. A frame stored at x −1900 and 900 wide misses a screen starting at 0, so the
            // window is centred on its current screen instead.
            if (candidate->availableGeometry().intersected(frame).width() >= 100 &&
                candidate->availableGeometry().intersected(frame).height() >= 50) {
                isPlaced = true;
                screen = candidate;
                break;
            }
        }
    }
    if (screen != nullptr) {
        // The size is first limited to the screen, then raised back to the minimum, so the minimum
        // wins on a small screen. For a minimum of 800×600, a stored 1300×900 on a free area of
        // 1024×700 becomes 1024×700.
        frame.setSize(frame.size()
                          .boundedTo(screen->availableGeometry().size())
                          .expandedTo(designedMinimum_));
        if (!isPlaced) {
            frame.moveCenter(screen->availableGeometry().center());
        }
    }
    setGeometry(frame);
    if (stored && stored->isMaximized) {
        // Maximising after setGeometry keeps the stored frame as the normal geometry that
        // un-maximising returns to.
        setWindowState(windowState() | Qt::WindowMaximized);
    }
}

void TForm1::SaveWindowState() {
    // While maximised or full-screen the normal geometry is saved, so the next start restores the
    // un-maximised frame and maximises again from it.
    const QRect normal = isMaximized() || isFullScreen() ? normalGeometry() : geometry();
    std::array<int, kListColumnCount> widths{};
    for (std::size_t column = 0; column < widths.size(); ++column) {
        widths[column] = AdvListView1_->horizontalHeader()->sectionSize(static_cast<int>(column));
    }
    try {
        windowState_.WriteGeometry(
            {normal.x(), normal.y(), normal.width(), normal.height(), isMaximized()});
        windowState_.WriteColumnWidths(widths);
    } catch (const std::exception& error) {
        // Closing goes on; the next start opens at the designed size.
        controller_.AppendLog(error.what());
    }
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // Resizes that come before RestoreWindowState has set the minimum, or before the preview
    // exists, are ignored.
    if (designedMinimum_.isEmpty() || preview_ == nullptr) {
        return;
    }
    // The picture takes the extra height, but never more than half the extra width: the list
    // is what the window is widened for.
    const QSize designedPicture = PreviewPanel::DesignedPictureSize();
    const int extraWidth = std::max(0, width() - designedMinimum_.width());
    const int extraHeight = std::max(0, height() - designedMinimum_.height());
    // For a 320×240 designed picture, 200 extra pixels of width give 240 + 100 × 240 / 320 = 315.
    // With 150 extra pixels of height the other bound is 390, so the height becomes 315.
    const int heightByWidth = designedPicture.height() +
                              (extraWidth / 2) * designedPicture.height() / designedPicture.width();
    preview_->SetPictureHeight(std::min(designedPicture.height() + extraHeight, heightByWidth));
    // Once the layouts have given the list its new width.
    QMetaObject::invokeMethod(
        this, [this] { FitListColumns(); }, Qt::QueuedConnection);
}

void TForm1::FitListColumns() {
    // Each column's least width is its title width plus 12, the progress column at least 60 and
    // the file column at least 100. FitColumnWidths gets the current widths, these least widths
    // and the room available.
    constexpr int kLeastFileColumnWidth = 100;
    QHeaderView* header = AdvListView1_->horizontalHeader();
    std::array<int, kListColumnCount> widths{};
    std::array<int, kListColumnCount> minimums{};
    const QFontMetrics metrics(header->font());
    for (std::size_t column = 0; column < kListColumnCount; ++column) {
        const int section = static_cast<int>(column);
        widths[column] = header->sectionSize(section);
        // A title stays readable; the bar keeps room for its percentage.
        minimums[column] =
            metrics.horizontalAdvance(model_->headerData(section, Qt::Horizontal).toString()) + 12;
    }
    minimums[static_cast<std::size_t>(ListColumn::Progress)] =
        std::max(minimums[static_cast<std::size_t>(ListColumn::Progress)], 60);
    // Room for the vertical scroll bar whether it shows yet or not, so a growing list never
    // pushes "状态" out of view.
    const int available =
        AdvListView1_->maximumViewportSize().width() -
        AdvListView1_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, AdvListView1_);
    const auto fitted =
        FitColumnWidths(widths, minimums, available,
                        static_cast<std::size_t>(ListColumn::SourceFile), kLeastFileColumnWidth);
    for (std::size_t column = 0; column < kListColumnCount; ++column) {
        // Only sections whose width has changed are resized.
        if (fitted[column] != widths[column]) {
            header->resizeSection(static_cast<int>(column), fitted[column]);
        }
    }
}

// Keyboard.

void TForm1::BindActionKeys() {
    // Each entry's object name is looked up first as an action, then as a button. Names found as
    // neither are skipped.
    for (const texts::ActionKey& key : texts::kActionKeys) {
        const QKeySequence sequence(Q(key.keys));
        const QString name = Q(key.objectName);
        if (auto* action = findChild<QAction*>(name)) {
            // A menu's items: their keys work while the menu is closed too.
            action->setShortcut(sequence);
            action->setShortcutContext(Qt::WindowShortcut);
            addAction(action);
            continue;
        }
        auto* button = findChild<QAbstractButton*>(name);
        if (button == nullptr) {
            continue;
        }
        // The tooltip becomes the hint (or the trimmed caption) followed by the key in the
        // desktop's notation; a hint Start with key F5 gives "Start (F5)". The hint property that
        // feeds the status bar keeps the text without the key.
        button->setShortcut(sequence);
        const QString hint = button->property("talvoroHint").toString();
        const QString caption = hint.isEmpty() ? button->text().trimmed() : hint;
        button->setToolTip(caption + QStringLiteral(" (") +
                           sequence.toString(QKeySequence::NativeText) + u')');
        // Screen readers announce a menu button's key only from its description.
        button->setAccessibleDescription(button->toolTip());
    }

    // Tab walks the window as it reads: the toolbar from the left, the preview group, the list
    // and its buttons, then the bottom group row by row.
    QList<QWidget*> chain;
    for (const auto& button : texts::kToolButtons) {
        chain << findChild<QWidget*>(Q(button.objectName));
    }
    chain << findChild<QWidget*>(QStringLiteral("suiTrackBar1"));
    for (const auto& button : texts::kPictureButtons) {
        chain << findChild<QWidget*>(Q(button.objectName));
    }
    chain << AdvListView1_;
    for (const auto& button : texts::kListButtons) {
        chain << findChild<QWidget*>(Q(button.objectName));
    }
    chain << suiEdit1_ << suiButton3_ << findChild<QWidget*>(Q(texts::kOpenFolderButton.objectName))
          << suiComboBox4_ << suiComboBox1_;
    // Names that were not found drop out, so setTabOrder is never given a null widget.
    chain.removeAll(nullptr);
    for (QWidget* control : chain) {
        // A control that takes no focus would be skipped by Tab, so it is given TabFocus; one that
        // already takes focus keeps its policy.
        if (control->focusPolicy() == Qt::NoFocus) {
            control->setFocusPolicy(Qt::TabFocus);
        }
    }
    for (qsizetype i = 1; i < chain.size(); ++i) {
        // Each control is chained to the one before it, which gives the order of the list.
        setTabOrder(chain[i - 1], chain[i]);
    }
}

} // namespace talvoro
