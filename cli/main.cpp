// talvoro-cli: the headless front end on the same engine and profile logic as the windows.
#include <cstdio>
#include <cstring>
#include <string>

namespace {

void PrintUsage(std::FILE* out) {
    std::fputs("talvoro-cli — Talvoro's command-line front end\n"
               "\n"
               "Commands:\n"
               "  --help    this overview\n"
               "\n"
               "The commands profiles, probe, transcode and convert arrive with the engine.\n",
               out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        PrintUsage(stdout);
        return 0;
    }
    std::fprintf(stderr, "talvoro-cli: unknown command \"%s\"\n\n", argv[1]);
    PrintUsage(stderr);
    return 2;
}
