// talvoro-cli probe [--json] FILE
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "Commands.h"
#include "LibraryBinder.h"
#include "MediaProbe.h"
#include "ProbeJson.h"
#include "UnicodeProtocol.h"

namespace talvoro::cli {

namespace {

// The report's lines end in CR LF for the windows; a terminal and the text tools want LF.
std::string WithUnixLineEnds(const std::string& report) {
    // Drops each CR that directly precedes an LF and keeps every other byte: a CR LF b CR becomes
    // a LF b CR.
    std::string text;
    text.reserve(report.size());
    for (std::size_t position = 0; position < report.size(); ++position) {
        if (report[position] == '\r' && position + 1 < report.size() &&
            report[position + 1] == '\n') {
            continue;
        }
        text += report[position];
    }
    return text;
}

} // namespace

// Reads options until "--", takes every other argument as a file, then loads the engine libraries,
// opens the one file with a probe and writes its text or JSON report to standard output.
int RunProbe(CommandArgs args) {
    bool isJson = false;
    bool isOptionsEnd = false;
    std::vector<std::string> files;
    for (const std::string& argument : args) {
        if (!isOptionsEnd && argument == "--json") {
            isJson = true;
        } else if (!isOptionsEnd && argument == "--") {
            isOptionsEnd = true;
        } else if (!isOptionsEnd && (argument == "--help" || argument == "-h")) {
            std::fputs("Usage: talvoro-cli probe [--json] FILE\n"
                       "\n"
                       "Prints the media probe's report of FILE: container, duration, bit rate,\n"
                       "streams and tags. --json prints the same data as one JSON object (its\n"
                       "fields are listed in talvoro-cli(1)). Put \"--\" before a FILE whose name\n"
                       "begins with \"-\".\n",
                       stdout);
            return kExitSuccess;
        } else if (!isOptionsEnd && argument.size() > 1 && argument.front() == '-') {
            PrintError("probe has no option \"" + argument + "\" (see talvoro-cli probe --help)");
            return kExitUsage;
        } else {
            files.push_back(AsLocalFileName(argument));
        }
    }
    // No file, two files, or a name that AsLocalFileName turned into an empty string are all usage
    // errors.
    if (files.size() != 1 || files[0].empty()) {
        PrintError("probe needs exactly one file: talvoro-cli probe [--json] FILE");
        return kExitUsage;
    }
    // The engine libraries must be bound before TMediaProbe is created; failing that, the binder's
    // message is printed and the command fails.
    if (!LibraryBinder().LoadLibrarySet(EngineLibrarySet)) {
        PrintError(LibraryBinder().LastErrMsg());
        return kExitFailure;
    }
    // Exceptions from the probe or from building the report become an error message and
    // kExitFailure.
    try {
        TMediaProbe probe;
        if (!probe.LoadFile(files[0])) {
            PrintError(probe.LastErrMsg());
            return kExitFailure;
        }
        const std::string report =
            isJson ? ProbeReportJson(probe) : WithUnixLineEnds(probe.GetReport());
        // A failed write or flush is reported and fails the command, rather than exiting 0 with a
        // cut report.
        if (std::fwrite(report.data(), 1, report.size(), stdout) != report.size() ||
            std::fflush(stdout) != 0) {
            PrintError("cannot write the report to standard output");
            return kExitFailure;
        }
    } catch (const std::exception& error) {
        PrintError(error.what());
        return kExitFailure;
    }
    return kExitSuccess;
}

} // namespace talvoro::cli
