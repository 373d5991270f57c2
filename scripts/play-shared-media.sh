#!/usr/bin/env bash
# Plays every file of the shared media folder that has sound or picture with talvoro-cli play on
# SDL's offscreen video and dummy audio drivers, starting a few seconds before the end (so long
# files finish quickly), each under a time cap, and reports how each ended.
# Usage: scripts/play-shared-media.sh [BUILD_DIR] [MEDIA_DIR]
set -u
build=${1:-build}
media=${2:-$(dirname "$0")/../../shared/media}
cli="$build/cli/talvoro-cli"
manifest="$media/MANIFEST.tsv"
if [ ! -f "$manifest" ]; then
    echo "no shared media at $media; nothing to play"
    exit 0
fi
export SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-offscreen}
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
failures=0
# A file of our own: a fixed name under /tmp could be another user's file or a link to one.
output=$(mktemp "${TMPDIR:-/tmp}/play-sweep.XXXXXX") || exit 1
trap 'rm -f "$output"' EXIT
while IFS=$'\t' read -r file _ _ _ _ _ video audio duration _; do
    [ "$file" = "file" ] && continue
    if [ "$video" = "none" ] && [ "$audio" = "none" ]; then
        echo "skip   $file (no sound, no picture)"
        continue
    fi
    start=$(awk -v d="$duration" 'BEGIN { s = d - 3; if (s < 0 || d == "") s = 0; printf "%.3f", s }')
    began=$(date +%s.%N)
    timeout -k 5 90 "$cli" play "$media/$file" --start "$start" >"$output" 2>&1
    status=$?
    took=$(awk -v a="$began" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
    if [ $status -eq 0 ]; then
        echo "ok     $file (${took} s from ${start} s)"
    else
        failures=$((failures + 1))
        echo "FAILED $file: exit $status after ${took} s: $(head -c 300 "$output" | tr '\n' ' ')"
    fi
done <"$manifest"
echo "failures: $failures"
[ $failures -eq 0 ]
