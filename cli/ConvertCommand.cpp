// talvoro-cli convert -p INDEX [--set "LABEL=ENTRY"]... [--clip START-STOP] [-o FOLDER] [-j N]
//                     FILE...
//
// The main window's add and batch without windows: the settings reset, the format chooser's
// profile, the options dialog opened with the profile's defaults and then set by its label texts,
// its confirm mapping, the task assembly of each file and a batch of N files at once.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "AddFiles.h"
#include "BatchController.h"
#include "BatchRun.h"
#include "Commands.h"
#include "ConversionSettings.h"
#include "ConvertEngine.h"
#include "OptionsDialogLogic.h"
#include "ProfileCatalogue.h"
#include "SettingsFile.h"
#include "TaskAssembly.h"
#include "UnicodeProtocol.h"

namespace talvoro::cli {

namespace {

// The head ends at "Labels:", and PrintHelp prints the option slots' labels, the image filters and
// the clip labels after it before kConvertHelpTail closes the help.
constexpr const char* kConvertHelpHead =
    "Usage: talvoro-cli convert -p INDEX [--set \"LABEL=ENTRY\"]... [--clip START-STOP]\n"
    "                           [-o FOLDER] [-j N] FILE...\n"
    "\n"
    "Converts the files as the main window does when they are added and converted: the\n"
    "profile's defaults from the options dialog, changed by your entries, one output per file.\n"
    "\n"
    "  -p, --profile INDEX   the output profile (talvoro-cli profiles lists them)\n"
    "  --set \"LABEL=ENTRY\"   pick an entry of the options dialog by its label text, as shown\n"
    "                        in the dialog; applied in the order given (picking a codec may\n"
    "                        refill later lists). Labels:\n";

// Printed after the generated label lines, so its first lines continue the --set description at
// the same indent.
constexpr const char* kConvertHelpTail =
    "                        The full-width colon ending a label may also be typed as \":\"\n"
    "                        or left out. An unknown label or entry is refused with the\n"
    "                        valid ones listed.\n"
    "  --clip START-STOP     convert only from START to STOP, both hh:mm:ss (one FILE only);\n"
    "                        the same as --set \"允许截取视频=1\" --set \"转换起始时间：=START\"\n"
    "                        --set \"转换停止时间：=STOP\"\n"
    "  -o, --output-folder FOLDER\n"
    "                        where the outputs go (created when missing); default: the output\n"
    "                        folder of the settings file, as in the main window\n"
    "  -j, --jobs N          convert N files at the same time (default 1)\n"
    "  --labels              print every label --set takes, one a line, and exit\n"
    "\n"
    "Outputs are named after the input with the profile's extension; an existing file is never\n"
    "written over: the name gets \"(New_1)\", \"(New_2)\" ... instead.\n"
    "A progress line per file; Ctrl-C stops the batch.\n"
    "Exit status: 0 only when every file converted; 1 when a file failed; 2 for a wrong\n"
    "command line (unknown profile, label or entry).\n"
    "\n"
    "Example:\n"
    "  talvoro-cli convert -p 300 --set \"视频分辨率：=320*240\" --set \"音量调节：=音量增加1倍\" "
    "\\\n"
    "      -o ~/out -j 2 a.mp4 b.mkv\n";

// Appended by DialogLabel to a label typed with an ASCII colon or with none.
constexpr std::string_view kFullWidthColon = "：";

// One --set value, split at its first '=': "A=B=C" gives the label "A" and the entry "B=C", so an
// entry may hold '=' but a label cannot.
struct LabelSetting {
    std::string label;
    std::string entry;
};

// The parsed command line. profileIndex stays empty until -p is seen, and an empty outputFolder
// means the settings file's folder. Repeated -p, --clip, -o or -j keep the last value, while each
// --set is kept in order.
struct ConvertRequest {
    std::optional<int> profileIndex;
    std::vector<LabelSetting> settings;
    std::optional<std::pair<std::string, std::string>> clip;
    std::string outputFolder;
    int jobCount = 1;
    std::vector<std::string> files;
    bool isLabelList = false;
};

void PrintHelp() {
    std::fputs(kConvertHelpHead, stdout);
    std::string labels;
    for (std::size_t slot = 0; slot < kOptionSlotCount; ++slot) {
        // A new indented row starts at every fourth slot and the others are joined by two spaces;
        // for slots 0 to 5 this gives "0  1  2  3" on one row and "4  5" on the next. substr(1)
        // drops the newline in front of the first row.
        labels += (slot % 4 == 0 ? "\n                          " : "  ") +
                  std::string(OptionSlotLabel(static_cast<OptionSlot>(slot)));
    }
    std::printf("%s\n", labels.substr(1).c_str());
    std::string boxes = "                          ";
    // All image filter labels go on one row, followed by "(1 or 0)" because each one is a check
    // box.
    for (const ImageFilterInfo& filter : ImageFilters()) {
        boxes += std::string(filter.label) + "  ";
    }
    std::printf("%s(1 or 0)\n", boxes.c_str());
    std::printf("                          %s (1 or 0)  %s  %s (hh:mm:ss)\n",
                std::string(kClipCheckBoxLabel).c_str(), std::string(kClipStartLabel).c_str(),
                std::string(kClipStopLabel).c_str());
    std::fputs(kConvertHelpTail, stdout);
}

// Every label --set accepts, one a line (the shell completion reads them).
void PrintLabels() {
    // The same three groups, in the same order, as the help's label list.
    for (std::size_t slot = 0; slot < kOptionSlotCount; ++slot) {
        std::printf("%s\n", std::string(OptionSlotLabel(static_cast<OptionSlot>(slot))).c_str());
    }
    for (const ImageFilterInfo& filter : ImageFilters()) {
        std::printf("%s\n", std::string(filter.label).c_str());
    }
    for (const std::string_view label : {kClipCheckBoxLabel, kClipStartLabel, kClipStopLabel}) {
        std::printf("%s\n", std::string(label).c_str());
    }
}

// "1-24, 100-119, 200-209, 300-319".
std::string ValidProfileIndices() {
    std::string text;
    // Each page gives its first and last index: base 100 with 20 profiles prints "100-119".
    for (const CataloguePage& page : ProfileCatalogue::Pages()) {
        text += (text.empty() ? "" : ", ") + std::to_string(page.base) + "-" +
                std::to_string(page.base + page.profileCount - 1);
    }
    return text;
}

// Returns false only after printing why, which RunConvert turns into the usage status. --help and
// --labels return true at once, so later arguments are not checked and the profile and file checks
// are skipped. For that reason RunConvert must test isHelp and isLabelList before it reads
// profileIndex.
bool ParseArguments(CommandArgs args, ConvertRequest& request, bool& isHelp) {
    bool isOptionsEnd = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& argument = args[i];
        // A lone "-" or any word without a leading dash is a file, and after "--" every argument
        // is one.
        if (isOptionsEnd || argument.size() < 2 || argument.front() != '-') {
            request.files.push_back(AsLocalFileName(argument));
            continue;
        }
        if (argument == "--") {
            isOptionsEnd = true;
            continue;
        }
        if (argument == "--help" || argument == "-h") {
            isHelp = true;
            return true;
        }
        if (argument == "--labels") {
            request.isLabelList = true;
            return true;
        }
        // The value is always the next argument, even when it starts with a dash, so "-o -j" takes
        // "-j" as the folder.
        const bool takesValue = argument == "-p" || argument == "--profile" ||
                                argument == "--set" || argument == "--clip" || argument == "-o" ||
                                argument == "--output-folder" || argument == "-j" ||
                                argument == "--jobs";
        if (!takesValue) {
            PrintError("convert has no option \"" + argument +
                       "\" (see talvoro-cli convert --help)");
            return false;
        }
        if (i + 1 >= args.size()) {
            PrintError(argument + " needs a value (see talvoro-cli convert --help)");
            return false;
        }
        const std::string& value = args[++i];
        if (argument == "-p" || argument == "--profile") {
            int index = 0;
            if (!ParseWholeNumber(value, index)) {
                PrintError("the profile index must be a whole number, not \"" + value +
                           "\"; valid indices: " + ValidProfileIndices());
                return false;
            }
            request.profileIndex = index;
        } else if (argument == "--set") {
            // Split at the first '=', as LabelSetting describes. Whether the label and entry are
            // valid is checked only later, by the dialog, in FillSettings.
            const auto equals = value.find('=');
            if (equals == std::string::npos) {
                PrintError("--set takes \"LABEL=ENTRY\", not \"" + value + "\"");
                return false;
            }
            request.settings.push_back({value.substr(0, equals), value.substr(equals + 1)});
        } else if (argument == "--clip") {
            // Split at the first dash, so "00:01:00-00:02:00" gives "00:01:00" and "00:02:00". The
            // times are not checked here; the dialog checks them when they are set.
            const auto dash = value.find('-');
            if (dash == std::string::npos) {
                PrintError("--clip takes START-STOP, both hh:mm:ss, not \"" + value + "\"");
                return false;
            }
            request.clip.emplace(value.substr(0, dash), value.substr(dash + 1));
        } else if (argument == "-o" || argument == "--output-folder") {
            request.outputFolder = AsLocalFileName(value);
        } else if (!ParseWholeNumber(value, request.jobCount) || request.jobCount < 1) {
            PrintError(argument + " takes a number of files from 1 up, not \"" + value + "\"");
            return false;
        }
    }
    // Checked after the loop, so -p may come after the files.
    if (!request.profileIndex) {
        PrintError("convert needs a profile: -p INDEX; valid indices: " + ValidProfileIndices());
        return false;
    }
    if (request.files.empty()) {
        PrintError("convert needs at least one file to convert");
        return false;
    }
    return true;
}

// The dialog's labels end in a full-width colon; one typed with an ASCII colon, or without one,
// means the same label.
std::string DialogLabel(const std::string& typed) {
    // A label the dialog knows exactly is kept as typed. Otherwise one trailing ASCII ':' is
    // dropped and the full-width colon added, so "X:" and "X" both become "X：" when that label
    // exists. An unknown label is returned unchanged, and SetByLabel then refuses it.
    if (FindOptionSlotByLabel(typed) || typed == kClipStartLabel || typed == kClipStopLabel) {
        return typed;
    }
    std::string bare = typed;
    if (!bare.empty() && bare.back() == ':') {
        bare.pop_back();
    }
    const std::string withColon = bare + std::string(kFullWidthColon);
    if (FindOptionSlotByLabel(withColon) || withColon == kClipStartLabel ||
        withColon == kClipStopLabel) {
        return withColon;
    }
    return typed;
}

// The dialog's steps for the request; false after printing why the dialog would not close.
bool FillSettings(const ConvertRequest& request, const std::string& outputFolder,
                  ConversionSettings& settings) {
    settings.profileIndex = *request.profileIndex;
    settings.inputPath = request.files.front();
    OptionsDialogLogic dialog(settings);
    // One file may be clipped; the several-files add disables the clip box.
    dialog.ResetClipBox(request.files.size() == 1);
    // Opening fills the profile's defaults for the first file. The entries below change those
    // defaults, so they must come after Open.
    dialog.Open(outputFolder, request.files.front(), ReadDurationWithEngine);

    // The clip entries go after the user's --set entries, so they override any earlier --set of
    // the same labels.
    std::vector<LabelSetting> entries = request.settings;
    if (request.clip) {
        entries.push_back({std::string(kClipCheckBoxLabel), "1"});
        entries.push_back({std::string(kClipStartLabel), request.clip->first});
        entries.push_back({std::string(kClipStopLabel), request.clip->second});
    }
    for (const LabelSetting& entry : entries) {
        const std::string label = DialogLabel(entry.label);
        const DialogInputResult result = dialog.SetByLabel(label, entry.entry);
        // The first refused entry ends the fill, and the entries after it are never applied.
        if (!result.ok()) {
            const bool isClipLabel =
                label == kClipCheckBoxLabel || label == kClipStartLabel || label == kClipStopLabel;
            PrintError(result.message +
                       (isClipLabel && request.files.size() > 1 ? " (a clip takes one file)" : ""));
            return false;
        }
    }
    // The dialog's closing check. A refusal is printed and counted as a command-line fault by
    // RunConvert.
    const ConfirmResult confirmed = dialog.Confirm();
    if (!confirmed.accepted) {
        PrintError(std::string(confirmed.message));
        return false;
    }
    return true;
}

// -o wins. Otherwise the settings file's folder is used, and folderError keeps its error text for
// the case where that folder later cannot be made.
std::string OutputFolderOf(const ConvertRequest& request, std::string& folderError) {
    if (!request.outputFolder.empty()) {
        return request.outputFolder;
    }
    SettingsFile settingsFile(UserFolders::FromEnvironment());
    OutputFolderChoice choice = settingsFile.ReadOutputFolder();
    folderError = choice.errorText;
    return choice.folder;
}

} // namespace

// The steps are: parse, then help or labels, then the profile and the inputs; only after these
// checks is an engine built. Each early exit returns kExitUsage for the command line and
// kExitFailure for files or libraries.
int RunConvert(CommandArgs args) {
    ConvertRequest request;
    bool isHelp = false;
    if (!ParseArguments(args, request, isHelp)) {
        return kExitUsage;
    }
    if (isHelp) {
        PrintHelp();
        return kExitSuccess;
    }
    if (request.isLabelList) {
        PrintLabels();
        return kExitSuccess;
    }
    // profileIndex is set here, because ParseArguments returned true without help or labels.
    if (ProfileCatalogue::Find(*request.profileIndex) == nullptr) {
        PrintError("no profile has the index " + std::to_string(*request.profileIndex) +
                   "; valid indices: " + ValidProfileIndices() + " (talvoro-cli profiles)");
        return kExitUsage;
    }
    // Like the open dialogs, which take existing files only.
    for (const std::string& file : request.files) {
        // The first input with a problem stops the whole command before any file is added.
        if (const std::string problem = InputFileProblem(file); !problem.empty()) {
            PrintError(problem);
            return kExitFailure;
        }
    }

    // Built outside the try so that the catch can still print, and so it outlives the engine's
    // work and clears the live block at the end.
    Console console;
    try {
        TConvertEngine engine;
        ConversionSettings settings;
        // list holds the engine and settings by reference. Declared after them, it is destroyed
        // before them.
        BatchController list(engine, settings);
        // The add's first step: settings reset, media libraries loaded.
        if (!BeginAdd(list)) {
            console.PrintError(engine.LastErrMsg());
            return kExitFailure;
        }
        // Lives to the end of the try block, which covers the dialog, the adds and the batch. It
        // is destroyed before list and engine.
        LibraryErrorsToConsole libraryErrors(console);

        std::string folderError;
        const std::string outputFolder = OutputFolderOf(request, folderError);
        if (!FillSettings(request, outputFolder, settings)) {
            return kExitUsage;
        }
        // Before the adds: each output file is opened when its task gets it.
        std::string createError;
        if (!EnsureOutputFolder(outputFolder, createError)) {
            // The settings file's complaint explains an unusable default folder better than the
            // creation error does.
            console.PrintError(folderError.empty() ? createError : folderError);
            return kExitFailure;
        }
        BatchChoices& choices = list.Choices();
        choices.outputFolder = outputFolder;
        // Never written over: an existing output gets a "(New_N)" name.
        choices.collision = CollisionChoice::GenerateNewName;
        choices.afterBatch = AfterBatchAction::Nothing;
        // Each row's task uses the choices made here, so they must be set before the adds.
        choices.filesAtOnce = request.jobCount;

        const MessageSink showMessage = [&console](const UserMessage& message) {
            console.PrintError(message.text);
        };
        // The several-files add walks the dialog's list from its end: given reversed, the rows
        // follow the command line.
        const AddResult added =
            request.files.size() == 1
                ? AddOneFile(list, request.files.front(), showMessage)
                : AddSeveralFiles(list, {request.files.rbegin(), request.files.rend()},
                                  showMessage);
        // A file missing from the outcome, or one that failed, makes the exit status 1 even if the
        // others convert. ListFull failures are counted but not printed here.
        bool isEveryFileAdded = added.files.size() == request.files.size();
        for (const FileAddOutcome& file : added.files) {
            if (file.failure == AddFailure::None) {
                continue;
            }
            isEveryFileAdded = false;
            if (file.failure != AddFailure::ListFull) {
                console.PrintError(file.failureText);
            }
        }
        // No row means there is nothing to run; the reasons were already printed by the adds.
        if (list.RowCount() == 0) {
            return kExitFailure;
        }
        const BatchResult result = RunListBatch(list, console);
        // The count line appears only for several files. Given 3 files with 2 converted, it prints
        // "2 of 3 files converted".
        if (request.files.size() > 1) {
            console.Print(std::to_string(result.finishedCount) + " of " +
                          std::to_string(request.files.size()) + " files converted");
        }
        // 0 needs both every file added and every row finished; one stopped or failed row gives 1.
        return isEveryFileAdded && result.AllFinished() ? kExitSuccess : kExitFailure;
    } catch (const std::exception& error) {
        console.PrintError(error.what());
        return kExitFailure;
    }
}

} // namespace talvoro::cli
