// The commands of talvoro-cli. Each command is a function in a unit of its own, listed in the
// command table of main.cpp; it receives the arguments after its name.
#pragma once

#include <span>
#include <string>

namespace talvoro::cli {

// Exit statuses shared by every command.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1; // the command ran and failed (a file, a library)
inline constexpr int kExitUsage = 2;   // the command line itself is wrong

using CommandArgs = std::span<const std::string>;

// talvoro-cli profiles: the output profiles by page with index, extension and caption.
int RunProfiles(CommandArgs args);

// talvoro-cli probe [--json] FILE: the probe's report of FILE on standard output, as text or as
// one JSON object.
int RunProbe(CommandArgs args);

// talvoro-cli transcode --in TEXT --out TEXT INPUT OUTPUT: one engine task from options texts.
int RunTranscode(CommandArgs args);

// talvoro-cli convert -p INDEX [--set LABEL=ENTRY]... [-o FOLDER] [-j N] FILE...: the main
// window's add and batch by profile and dialog labels.
int RunConvert(CommandArgs args);

// talvoro-cli play FILE [--paused] [--start SECONDS] [--mute] [--volume 0-128]: the player in
// a window of its own.
int RunPlay(CommandArgs args);

// Prints "talvoro-cli: " + message on standard error.
void PrintError(const std::string& message);

// Why `name` cannot be an input ("NAME: No such file or directory", "NAME: not a regular
// file ..."), in the engine's words; empty for a regular file.
std::string InputFileProblem(const std::string& name);

} // namespace talvoro::cli
