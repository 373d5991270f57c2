#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build folder for a set time, two at a time, niced.
# Usage: scripts/fuzz.sh BUILD_DIR SECONDS [TARGET...]
# Each target's corpus grows in BUILD_DIR/fuzz/corpus/NAME (seeded from tests/fuzz/seeds/NAME;
# the probe's from small files of our fixture generator), its log is BUILD_DIR/fuzz/NAME.log and
# a finding is written to BUILD_DIR/fuzz/artifacts/. Exits 1 when any target found something.
set -uo pipefail

build_dir=${1:?build folder}
seconds=${2:?seconds}
shift 2
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(options_text ini_file probe unicode_name confirm_mapping)
fi
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work="$build_dir/fuzz"
mkdir -p "$work/artifacts"

seed_probe() {
    local corpus=$1 maker="$build_dir/tests/talvoro-make-fixture"
    [ -x "$maker" ] || return 0
    local specs=(
        "mp4 --video libx264 --audio aac"
        "avi --video mpeg4 --audio libmp3lame"
        "mkv --video libx264 --audio libvorbis"
        "mpg --video mpeg2video --audio mp2"
        "flv --video flv --audio libmp3lame"
        "ts --video mpeg2video --audio ac3"
        "ogg --video libtheora --audio libvorbis"
        "wav --video none --audio pcm_s16le"
        "mp3 --video none --audio libmp3lame"
    )
    for spec in "${specs[@]}"; do
        local ext=${spec%% *}
        [ -s "$corpus/seed.$ext" ] && continue
        # shellcheck disable=SC2086
        "$maker" --out "$corpus/seed.$ext" --force --size 64x48 --rate 25 --duration 0.4 \
            --sample-rate 44100 --channels 1 ${spec#* } >/dev/null 2>&1 ||
            echo "fuzz: could not make the probe seed .$ext" >&2
    done
}

run_one() {
    local name=$1 binary="$build_dir/tests/fuzz/fuzz_$1" corpus="$work/corpus/$1" max_len=4096
    mkdir -p "$corpus"
    if [ -d "$source_dir/tests/fuzz/seeds/$name" ]; then
        cp -n "$source_dir/tests/fuzz/seeds/$name"/* "$corpus"/ 2>/dev/null || true
    fi
    if [ "$name" = probe ]; then
        seed_probe "$corpus"
        max_len=65536
    fi
    nice -n 15 "$binary" "$corpus" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
        -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$work/artifacts/$name-" \
        >"$work/$name.log" 2>&1
    local status=$?
    echo "fuzz_$name: exit $status; $(grep -E '^#[0-9]+.*(DONE|pulse|NEW)' "$work/$name.log" | tail -1)"
    return $status
}

failed=0
pids=()
for name in "${targets[@]}"; do
    run_one "$name" &
    pids+=($!)
    if [ ${#pids[@]} -ge 2 ]; then
        wait "${pids[0]}" || failed=1
        pids=("${pids[@]:1}")
    fi
done
for pid in "${pids[@]}"; do
    wait "$pid" || failed=1
done
exit $failed
