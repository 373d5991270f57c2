#!/usr/bin/env bash
# Installs the build into a staging folder (DESTDIR) and runs the staged programs from there, with
# no data folder named by the environment and no display: they must find their own help page and
# click sound, answer --version and --help, list profiles and convert a file; the staged desktop
# entry, AppStream metadata and manual pages must pass their validators, and the bash completion
# must complete a command and a profile index from the staged program.
# Usage: staged_install_test.sh SOURCE_FOLDER BUILD_FOLDER MAKE_FIXTURE_PROGRAM
set -uo pipefail

source_folder=$1
build=$2
make_fixture=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/talvoro-staged.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=$work/stage
failures=0
passed=0

pass() { passed=$((passed + 1)); echo "ok: $*"; }
fail() { failures=$((failures + 1)); echo "FAIL: $*"; }
expect() { # DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}

if ! DESTDIR=$stage cmake --install "$build" --prefix /usr --strip >"$work/install.log" 2>&1; then
    cat "$work/install.log"
    echo "FAIL: cmake --install into $stage"
    exit 1
fi
bin=$stage/usr/bin
share=$stage/usr/share

# Nothing may lead the staged programs back to the build tree or to a display.
unset TALVORO_DATA_DIR DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM XDG_DATA_DIRS
export TALVORO_CONFIG_DIR=$work/config
export XDG_VIDEOS_DIR=$work/videos
export HOME=$work/home
mkdir -p "$HOME"

for file in bin/talvoro bin/talvoro-cli share/applications/talvoro.desktop \
    share/icons/hicolor/scalable/apps/talvoro.svg share/icons/hicolor/48x48/apps/talvoro.png \
    share/icons/hicolor/256x256/apps/talvoro.png share/metainfo/org.example.talvoro.metainfo.xml \
    share/man/man1/talvoro.1.gz share/man/man1/talvoro-cli.1.gz \
    share/bash-completion/completions/talvoro-cli share/talvoro/help/index.html \
    share/talvoro/sounds/cam.wav share/doc/talvoro/copyright share/doc/talvoro/changelog.gz; do
    expect "installed /usr/$file" test -f "$stage/usr/$file"
done
for size in 16 22 24 32 48 64 128 256; do
    expect "icon ${size}x${size} is a ${size} x ${size} PNG" \
        grep -q "PNG image data, $size x $size" <(file "$share/icons/hicolor/${size}x${size}/apps/talvoro.png")
done

# No path of the build machine may be in the installed programs: they would find its files.
for program in talvoro talvoro-cli; do
    for folder in "$build" "$source_folder"; do
        expect "$program holds no path of $folder" \
            bash -c '! grep -qF -- "$1" "$2"' _ "$(realpath "$folder")" "$bin/$program"
    done
done

version=$("$bin/talvoro-cli" --version | head -n 1)
expect "talvoro-cli --version exits 0 and names itself ($version)" \
    bash -c '[[ $1 =~ ^talvoro-cli\ [0-9]+\.[0-9]+\.[0-9]+$ ]]' _ "$version"
number=${version#talvoro-cli }
gui_version=$("$bin/talvoro" --version 2>"$work/gui.err" | head -n 1)
expect "talvoro --version answers without a display" test "$gui_version" = "talvoro $number"
expect "talvoro --version writes nothing to standard error" test ! -s "$work/gui.err"
expect "metainfo's newest release is $number" \
    grep -q "<release version=\"$number\"" "$share/metainfo/org.example.talvoro.metainfo.xml"
expect "changelog's newest entry is $number" \
    bash -c 'zcat "$1" | head -n 1 | grep -qF "talvoro ($2)"' _ "$share/doc/talvoro/changelog.gz" "$number"

help_text=$("$bin/talvoro" --help)
expect "talvoro --help exits 0 without a display" test $? -eq 0
expect "the staged talvoro finds the staged help page" \
    grep -qxF "  help page    $share/talvoro/help/index.html" <<<"$help_text"
expect "the staged talvoro finds the staged click sound" \
    grep -qxF "  click sound  $share/talvoro/sounds/cam.wav" <<<"$help_text"

indices=$("$bin/talvoro-cli" profiles --indices)
expect "profiles --indices lists at least the 74 profiles" test "$(wc -l <<<"$indices")" -ge 74
expect "profiles shows profile 300" grep -qE '^ +300 ' <("$bin/talvoro-cli" profiles)

# A short conversion by the staged program.
if "$make_fixture" --quiet --video mpeg4 --audio mp2 --duration 1 --out "$work/clip.avi" \
    >"$work/fixture.log" 2>&1; then
    mkdir -p "$work/out"
    expect "staged convert -p 300 of a fixture exits 0" \
        "$bin/talvoro-cli" convert -p 300 -o "$work/out" "$work/clip.avi"
    output=$(find "$work/out" -type f -name 'clip*' | head -n 1)
    expect "the conversion wrote an output ($output)" test -s "$output"
    expect "the staged probe reads the output with a video stream" \
        bash -c '"$1" probe --json "$2" | grep -q "\"type\": \"video\""' _ "$bin/talvoro-cli" "$output"
    if command -v parallel >/dev/null; then
        cp "$work/clip.avi" "$work/clip2.avi"
        expect "two conversions under GNU parallel (local sshlogin)" \
            parallel --will-cite --jobs 2 --sshlogin : "$bin/talvoro-cli" convert -p 300 \
            -o "$work/parallel" {} ::: "$work/clip.avi" "$work/clip2.avi"
        expect "GNU parallel left two outputs" \
            test "$(find "$work/parallel" -type f | wc -l)" -eq 2
    fi
else
    cat "$work/fixture.log"
    fail "making the fixture clip.avi"
fi

expect "desktop-file-validate accepts the staged entry" \
    desktop-file-validate "$share/applications/talvoro.desktop"
expect "appstreamcli validate --no-net accepts the staged metainfo" \
    appstreamcli validate --no-net "$share/metainfo/org.example.talvoro.metainfo.xml"
for page in talvoro talvoro-cli; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l \
        "$share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    expect "man $page renders without warnings${warnings:+: $warnings}" test -z "$warnings"
done

# The completion, loaded in bash as bash-completion loads it, with the staged program first on PATH.
complete_words() { # WORD... (the last one is being completed)
    PATH="$bin:$PATH" bash -c '
        source /usr/share/bash-completion/bash_completion
        source "$1"
        shift
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        COMP_LINE="$*"
        COMP_POINT=${#COMP_LINE}
        _talvoro_cli talvoro-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
        printf "%s\n" "${COMPREPLY[@]}"' _ "$share/bash-completion/completions/talvoro-cli" "$@"
}
if [ -f /usr/share/bash-completion/bash_completion ]; then
    expect "completion: talvoro-cli con<Tab> gives convert" \
        test "$(complete_words talvoro-cli con)" = convert
    expect "completion: convert -p 30<Tab> gives the indices 300..309" \
        test "$(complete_words talvoro-cli convert -p 30 | tr '\n' ' ')" = \
        "300 301 302 303 304 305 306 307 308 309 "
    expect "completion: convert --set 视频分<Tab> gives the label and its =" \
        test "$(complete_words talvoro-cli convert --set 视频分)" = "视频分辨率：="
    expect "completion: probe --j<Tab> gives --json" \
        test "$(complete_words talvoro-cli probe --j)" = --json
else
    fail "bash-completion is not installed (scripts/install-deps.sh installs it)"
fi

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
