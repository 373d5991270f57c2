/*
 * Builds and runs the options dialog as a thin view over OptionsDialogLogic. The constructor lays
 * out the source row, the video, audio and clip groups and the buttons once, and connects each
 * control's user signal to a logic call. After a list pick, the clip box, BeginAdd, Open or a
 * confirm, ShowState redraws every control from the logic's state with signals blocked, so the
 * redraw never feeds back into the logic. Filter toggles and time-field edits only forward to the
 * logic, with no redraw. Run is Open followed by the modal loop, and key presses in the time
 * fields pass through eventFilter first.
 */
#include "OptionsDialog.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace talvoro {

namespace texts = options_dialog_texts;

namespace {

// Uses the view's explicit size, so a view that is not null-terminated still converts correctly.
QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Wide enough for the longest entry ("480*272  (PSP 3.03或更高固件版本适用)") without the
// dialog changing size from one profile to the next.
constexpr int kListWidthInCharacters = 22;
// Fixed pixel width of each clip time field.
constexpr int kTimeFieldWidth = 40;
// Hours of a long input need three digits; more is never a real time.
constexpr int kTimeFieldMaxLength = 6;

// Names the label "Label_" plus the buddy's object name, so the buddy's name must be set before
// this call; makeList and the time-field loop both do that first. The buddy link makes the label's
// mnemonic focus the control.
QLabel* BuddyLabel(std::string_view text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(Q(text), parent);
    label->setObjectName(QStringLiteral("Label_") + buddy->objectName());
    label->setBuddy(buddy);
    return label;
}

// Control characters (Tab, Ctrl+C, Ctrl+V ...) are editing and navigation, not typed text: they
// pass, and the validator keeps pasted text to digits.
bool IsTypedCharacter(const QString& text) {
    // Codes below 0x20 and 0x7f (DEL) are control characters. An empty text, as for a lone Shift
    // or an arrow key, also counts as not typed.
    return !text.isEmpty() && text.front().unicode() >= 0x20 && text.front().unicode() != 0x7f;
}

} // namespace

TForm8::TForm8(ConversionSettings& settings, PlatformServices services,
               OptionsDialogLogic::DurationReader readDuration, SkinSource skin, QWidget* parent)
    : QDialog(parent), services_(services), readDuration_(std::move(readDuration)),
      skin_(std::move(skin)), logic_(settings) {
    setObjectName(QStringLiteral("Form8"));
    setWindowTitle(Q(kOptionsDialogCaption));
    setAccessibleName(windowTitle());
    setModal(true);
    BuildControls();
    // ShowState dereferences every control pointer, so it must come after BuildControls.
    ShowState();
}

void TForm8::BuildControls() {
    // Each list is stored at its slot's index, which is how ShowState's loop over slots finds it.
    // QComboBox::activated fires only on a user choice, not on the setCurrentIndex in ShowState,
    // so the pick reaches the logic once and then every control is redrawn from the resulting
    // state.
    const auto makeList = [this](OptionSlot slot) {
        auto* list = new QComboBox(this);
        list->setObjectName(Q(OptionSlotControlName(slot)));
        list->setAccessibleName(Q(OptionSlotLabel(slot)));
        list->setEditable(false);
        list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        list->setMinimumContentsLength(kListWidthInCharacters);
        const int index = static_cast<int>(slot);
        connect(list, &QComboBox::activated, this, [this, slot](int position) {
            logic_.SelectEntry(slot, position);
            ShowState();
        });
        lists_[static_cast<std::size_t>(index)] = list;
        return list;
    };
    // Each logical column takes two grid columns, label first: column 0 uses grid columns 0 and 1,
    // and column 1 uses grid columns 2 and 3.
    const auto addListRow = [&](QGridLayout* grid, int row, int column, OptionSlot slot) {
        QComboBox* list = makeList(slot);
        grid->addWidget(BuddyLabel(OptionSlotLabel(slot), list, this), row, column * 2);
        grid->addWidget(list, row, column * 2 + 1);
    };

    // Source row.
    suiEdit1_ = new QLineEdit(this);
    suiEdit1_->setObjectName(QStringLiteral("suiEdit1"));
    suiEdit1_->setAccessibleName(Q(texts::kSourceLabel));
    // The path is only ever drawn from the logic's state.
    suiEdit1_->setReadOnly(true);
    suiButton3_ = new QPushButton(Q(texts::kPreviewButton), this);
    suiButton3_->setObjectName(QStringLiteral("suiButton3"));
    auto* sourceRow = new QHBoxLayout;
    sourceRow->addWidget(BuddyLabel(texts::kSourceLabel, suiEdit1_, this));
    sourceRow->addWidget(suiEdit1_, 1);
    sourceRow->addWidget(suiButton3_);

    // Video group.
    auto* videoGroup = new QGroupBox(Q(texts::kVideoGroup), this);
    videoGroup->setObjectName(QStringLiteral("VideoGroup"));
    videoGroup->setAccessibleName(videoGroup->title());
    auto* videoGrid = new QGridLayout(videoGroup);
    addListRow(videoGrid, 0, 0, OptionSlot::VideoCodec);
    addListRow(videoGrid, 0, 1, OptionSlot::VideoBitrate);
    addListRow(videoGrid, 1, 0, OptionSlot::FrameSize);
    addListRow(videoGrid, 1, 1, OptionSlot::FrameRate);
    addListRow(videoGrid, 2, 0, OptionSlot::Aspect);
    auto* filterRow = new QHBoxLayout;
    // The index i is both the position in ImageFilters(), which gives the label and name, and the
    // ImageFilter value sent to the logic.
    for (std::size_t i = 0; i < kImageFilterCount; ++i) {
        const ImageFilterInfo& info = ImageFilters()[i];
        auto* box = new QCheckBox(Q(info.label), videoGroup);
        box->setObjectName(Q(info.controlName));
        box->setAccessibleName(box->text());
        // toggled also fires on programmatic setChecked, which is why ShowState blocks these
        // boxes' signals.
        connect(box, &QCheckBox::toggled, this,
                [this, i](bool ticked) { logic_.SetFilter(static_cast<ImageFilter>(i), ticked); });
        filters_[i] = box;
        filterRow->addWidget(box);
    }
    filterRow->addStretch(1);
    auto* filterLabel = new QLabel(Q(texts::kFilterRowLabel), videoGroup);
    filterLabel->setObjectName(QStringLiteral("Label_Filters"));
    videoGrid->addWidget(filterLabel, 3, 0);
    // The filter boxes span grid columns 1 to 3 of row 3, beside the label in column 0.
    videoGrid->addLayout(filterRow, 3, 1, 1, 3);

    // Audio group.
    auto* audioGroup = new QGroupBox(Q(texts::kAudioGroup), this);
    audioGroup->setObjectName(QStringLiteral("AudioGroup"));
    audioGroup->setAccessibleName(audioGroup->title());
    auto* audioGrid = new QGridLayout(audioGroup);
    addListRow(audioGrid, 0, 0, OptionSlot::AudioCodec);
    addListRow(audioGrid, 0, 1, OptionSlot::AudioBitrate);
    addListRow(audioGrid, 1, 0, OptionSlot::SampleRate);
    addListRow(audioGrid, 1, 1, OptionSlot::Channels);
    addListRow(audioGrid, 2, 0, OptionSlot::Volume);

    // Clip group.
    auto* clipGroup = new QGroupBox(Q(texts::kClipGroup), this);
    clipGroup->setObjectName(QStringLiteral("ClipGroup"));
    clipGroup->setAccessibleName(clipGroup->title());
    auto* clipGrid = new QGridLayout(clipGroup);
    suiCheckBox1_ = new QCheckBox(Q(kClipCheckBoxLabel), clipGroup);
    suiCheckBox1_->setObjectName(QStringLiteral("suiCheckBox1"));
    suiCheckBox1_->setAccessibleName(suiCheckBox1_->text());
    // Redraws after the change because whether the time fields are enabled comes from the state's
    // TimeFieldsEnabled.
    connect(suiCheckBox1_, &QCheckBox::toggled, this, [this](bool ticked) {
        logic_.SetClipTicked(ticked);
        ShowState();
    });
    clipGrid->addWidget(suiCheckBox1_, 0, 0, 1, 7);
    // One validator, owned by the dialog, serves every time field. "[0-9]*" also accepts empty
    // text, so a field can be cleared.
    auto* digits =
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
    for (std::size_t i = 0; i < kTimeFieldCount; ++i) {
        const TimeFieldInfo& info = TimeFields()[i];
        auto* field = new QLineEdit(clipGroup);
        field->setObjectName(Q(info.controlName));
        field->setAccessibleName(Q(info.groupLabel) + Q(info.unitLabel));
        field->setFixedWidth(kTimeFieldWidth);
        field->setMaxLength(kTimeFieldMaxLength);
        field->setAlignment(Qt::AlignRight);
        field->setValidator(digits);
        field->installEventFilter(this);
        // textEdited fires only for user edits, not for the setText in ShowState, so the logic
        // gets what was typed and nothing is echoed back.
        connect(field, &QLineEdit::textEdited, this, [this, i](const QString& text) {
            logic_.SetTimeField(static_cast<TimeField>(i), text.toStdString());
        });
        timeFields_[i] = field;
        // Three fields per row under the clip box in row 0. Fields go in grid columns 1, 3 and 5
        // with their units just right of them. For example, i = 4 gives row 2, column 3, unit in
        // column 4. Only the first field of a row gets the group label in column 0.
        const int row = 1 + static_cast<int>(i / 3);
        const int column = 1 + static_cast<int>(i % 3) * 2;
        if (i % 3 == 0) {
            clipGrid->addWidget(BuddyLabel(info.groupLabel, field, clipGroup), row, 0);
        }
        clipGrid->addWidget(field, row, column);
        auto* unit = new QLabel(Q(info.unitLabel), clipGroup);
        unit->setObjectName(QStringLiteral("Unit_") + field->objectName());
        // The minutes and seconds fields have no other caption for assistive technology.
        unit->setBuddy(field);
        clipGrid->addWidget(unit, row, column + 1);
    }
    // Column 7 takes any extra width, so the fields stay packed to the left.
    clipGrid->setColumnStretch(7, 1);

    // Buttons. None is a default button: Enter in a time field must not confirm by surprise.
    suiButton1_ = new QPushButton(Q(texts::kConfirmButton), this);
    suiButton1_->setObjectName(QStringLiteral("suiButton1"));
    suiButton2_ = new QPushButton(Q(texts::kCancelButton), this);
    suiButton2_->setObjectName(QStringLiteral("suiButton2"));
    // The preview button, created with the source row, gets the same treatment as the two bottom
    // buttons.
    for (QPushButton* button : {suiButton1_, suiButton2_, suiButton3_}) {
        button->setAutoDefault(false);
        button->setAccessibleName(button->text());
    }
    connect(suiButton1_, &QPushButton::clicked, this, &TForm8::suiButton1Click);
    connect(suiButton2_, &QPushButton::clicked, this, &TForm8::suiButton2Click);
    connect(suiButton3_, &QPushButton::clicked, this, &TForm8::suiButton3Click);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(suiButton1_);
    buttonRow->addWidget(suiButton2_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(sourceRow);
    layout->addWidget(videoGroup);
    layout->addWidget(audioGroup);
    layout->addWidget(clipGroup);
    layout->addLayout(buttonRow);
    // Fixes the dialog to its layout's size hint; the lists' minimum contents length keeps that
    // size the same across profiles.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// The folder and file are kept for the next Open, which hands them to the logic.
void TForm8::BeginAdd(const std::string& outputFolder, const std::string& durationFile,
                      bool isSingleFile) {
    outputFolder_ = outputFolder;
    durationFile_ = durationFile;
    logic_.ResetClipBox(isSingleFile);
    ShowState();
}

int TForm8::Run() {
    Open();
    return exec();
}

// The skin is applied again on every opening, so a skin changed since the last showing is worn.
void TForm8::Open() {
    if (skin_) {
        ApplySkin(*this, skin_());
    }
    logic_.Open(outputFolder_, durationFile_, readDuration_);
    ShowState();
}

void TForm8::ShowState() {
    const OptionsDialogState& state = logic_.State();
    suiEdit1_->setText(QString::fromStdString(state.sourcePath));
    for (std::size_t slot = 0; slot < kOptionSlotCount; ++slot) {
        const DialogList& shown = state.lists[slot];
        QComboBox* list = lists_[slot];
        const QSignalBlocker blocker(list);
        // A list is cleared and refilled only when the logic holds a different entries array
        // (another start pointer or size). Otherwise only its selection and enabled state are set.
        // On the first redraw the stored spans are empty, so every list with entries gets filled.
        if (shownEntries_[slot].data() != shown.entries.data() ||
            shownEntries_[slot].size() != shown.entries.size()) {
            list->clear();
            for (const std::string_view entry : shown.entries) {
                list->addItem(Q(entry));
            }
            shownEntries_[slot] = shown.entries;
        }
        list->setCurrentIndex(shown.selected);
        list->setEnabled(shown.enabled);
    }
    for (std::size_t i = 0; i < kImageFilterCount; ++i) {
        const QSignalBlocker blocker(filters_[i]);
        filters_[i]->setChecked(state.filterTicked[i]);
        filters_[i]->setEnabled(state.filtersEnabled);
    }
    {
        const QSignalBlocker blocker(suiCheckBox1_);
        suiCheckBox1_->setChecked(state.clipTicked);
        suiCheckBox1_->setEnabled(state.clipBoxEnabled);
    }
    for (std::size_t i = 0; i < kTimeFieldCount; ++i) {
        QLineEdit* field = timeFields_[i];
        const QString text = QString::fromStdString(state.timeFields[i]);
        // Setting the text only when it differs leaves the cursor and undo history of a field
        // being edited alone.
        if (field->text() != text) {
            field->setText(text);
        }
        field->setEnabled(state.TimeFieldsEnabled());
    }
}

// The redraw runs before the refusal check, so the fields show the logic's values whether or not
// the dialog closes. On refusal the dialog stays open behind the message.
void TForm8::suiButton1Click() {
    const ConfirmResult result = logic_.Confirm();
    // Confirm writes "00" into empty time fields; show them as the logic now holds them.
    ShowState();
    if (!result.accepted) {
        services_.messageBoxes.Information(this, Q(kDialogMessageCaption), Q(result.message));
        return;
    }
    accept();
}

void TForm8::suiButton2Click() {
    reject();
}

// With no source path the button does nothing.
void TForm8::suiButton3Click() {
    const std::string& source = logic_.State().sourcePath;
    if (!source.empty()) {
        services_.desktopOpener.OpenPath(QString::fromStdString(source));
    }
}

// Only key presses aimed at one of the time fields are examined. A typed character the logic
// refuses is swallowed by returning true, after the message is shown. Every other event goes on to
// QDialog.
bool TForm8::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto isTimeField = std::find(timeFields_.begin(), timeFields_.end(), watched);
        if (isTimeField != timeFields_.end()) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const QString text = key->text();
            // IsTypedCharacter has already excluded empty text, so value(0) reads the first real
            // code point.
            if (IsTypedCharacter(text) &&
                !OptionsDialogLogic::AcceptsTimeFieldKey(text.toUcs4().value(0))) {
                ShowDigitsOnlyMessage();
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Shared by every refused key in any time field.
void TForm8::ShowDigitsOnlyMessage() {
    services_.messageBoxes.Information(this, Q(kDialogMessageCaption), Q(kDigitsOnlyMessage));
}

} // namespace talvoro
