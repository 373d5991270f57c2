// talvoro-cli probe FILE
#include <cstdio>
#include <exception>
#include <string>

#include "Commands.h"
#include "LibraryBinder.h"
#include "MediaProbe.h"

namespace talvoro::cli {

namespace {

// The report's lines end in CR LF for the windows; a terminal and the text tools want LF.
std::string WithUnixLineEnds(const std::string& report) {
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

int RunProbe(CommandArgs args) {
    if (args.size() != 1 || args[0].empty()) {
        PrintError("probe needs exactly one file: talvoro-cli probe FILE");
        return kExitUsage;
    }
    if (!LibraryBinder().LoadLibrarySet(EngineLibrarySet)) {
        PrintError(LibraryBinder().LastErrMsg());
        return kExitFailure;
    }
    try {
        TMediaProbe probe;
        if (!probe.LoadFile(args[0])) {
            PrintError(probe.LastErrMsg());
            return kExitFailure;
        }
        const std::string report = WithUnixLineEnds(probe.GetReport());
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
