#!/usr/bin/env bash
# Decoding speed and memory of the five programs on long transmitter
# recordings, against two baselines measured in the same run:
#   readonly   a plain read of the file through a 64 KiB buffer
#   signcount  reading 16-bit samples through a 64 KiB buffer and counting
#              sign changes (the least any zero-crossing decoder must do)
# Every figure is the median of RUNS runs (default 5).  The decoders' output
# is also compared with a build that takes the straightforward sample path
# (one buffered read per sample byte, the plain FFT), which must match byte
# for byte.
#   bench/run.sh [MINUTES]        (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-10}
runs=${RUNS:-5}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DDECODERS_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j "$jobs" >/dev/null
cmake -S . -B build-bench-ref -DCMAKE_BUILD_TYPE=Release -DDECODERS_BUILD_TESTS=OFF -DDECODERS_STRAIGHTFORWARD=ON >/dev/null
cmake --build build-bench-ref -j "$jobs" >/dev/null
bin=build-bench/bin
ref=build-bench-ref/bin
data=build-bench/data
mkdir -p "$data"

# Frames back to back for the requested length (frame durations per format).
frames_for() { awk -v m="$minutes" -v d="$1" 'BEGIN { printf "%d", m * 60 / d + 1 }'; }
make_file() {   # make_file NAME FORMAT COUNT-OPTION SECONDS-PER-COUNT [txgen options]
    local name=$1 format=$2 count_option=$3 duration=$4
    shift 4
    if [[ ! -s $data/$name.wav ]]; then
        "$bin/txgen" "$format" "$count_option" "$(frames_for "$duration")" "$@" -o "$data/$name.wav"
    fi
}
# tone: a fix is five transmissions of 24 + 84 symbols at 2400/s, back to
# back (no idle gap); bp: one 102-byte burst and a short pause; dual: 600
# symbols at 2400/s; subf: 560 symbols at 2500/s.
make_file tone48 tone --fixes 0.225 --gap 0
make_file bp48 bp --frames 0.25 --pause 60
make_file dual48 dual --frames 0.25
make_file subf48 subf --frames 0.224
make_file subf44s subf --frames 0.224 --rate 44100 --channels 2
make_file bp44s bp --frames 0.25 --pause 60 --rate 44100 --channels 2
make_file bp16_48 bp --frames 0.25 --pause 60 --bpdec16
# Every format in turn, a fifth of the length each, for alldec.
if [[ ! -s $data/mixed48.wav ]]; then
    fifth=$((minutes * 60 * 48000 * 2 / 5))
    {
        head -c 44 "$data/tone48.wav"
        for f in tone48 bp48 bp16_48 dual48 subf48; do
            dd if="$data/$f.wav" iflag=skip_bytes,count_bytes skip=44 count="$fifth" status=none
        done
    } >"$data/mixed48.wav"
fi

now() { date +%s.%N; }
median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
time_median() {
    local t=()
    for ((i = 0; i < runs; i++)); do
        local s e
        s=$(now)
        "$@" >/dev/null 2>&1
        e=$(now)
        t+=("$(awk -v s="$s" -v e="$e" 'BEGIN { print e - s }')")
    done
    printf '%s\n' "${t[@]}" | median
}
peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

seconds_of_audio() {   # from the header: bytes / (rate * channels * width)
    python3 - "$1" <<'PY'
import struct, sys
b = open(sys.argv[1], 'rb').read(64)
ch, rate = struct.unpack_from('<HI', b, 22)
bits = struct.unpack_from('<H', b, 34)[0]
import os
print((os.path.getsize(sys.argv[1]) - 44) / (rate * ch * bits // 8))
PY
}

printf '%-16s %-8s %9s %9s %10s %9s %11s\n' program file seconds MB/s realtime peak_MB x_signcount
failures=0
row() {
    local prog=$1 file=$2
    shift 2
    local path=$data/$file.wav
    local mb audio sc t rss
    mb=$(awk -v b="$(stat -c %s "$path")" 'BEGIN { print b / 1e6 }')
    audio=$(seconds_of_audio "$path")
    sc=$(time_median "$bin/signcount" "$path")
    if [[ $prog == readonly || $prog == signcount ]]; then
        t=$(time_median "$bin/$prog" "$path")
        rss=$(peak_kb "$bin/$prog" "$path")
    else
        t=$(time_median "$bin/$prog" "$@" "$path")
        rss=$(peak_kb "$bin/$prog" "$@" "$path")
        if ! cmp -s <("$bin/$prog" "$@" "$path" 2>&1) <("$ref/$prog" "$@" "$path" 2>&1); then
            echo "OUTPUT DIFFERS from the straightforward build: $prog $* $file" >&2
            failures=$((failures + 1))
        fi
    fi
    local label=$prog
    [[ $# -gt 0 ]] && label="$prog $*"
    awk -v p="$label" -v f="$file" -v t="$t" -v mb="$mb" -v a="$audio" -v r="$rss" -v sc="$sc" \
        'BEGIN { printf "%-16s %-8s %9.4f %9.1f %10.0f %9.2f %11.2f\n", p, f, t, mb / t, a / t, r / 1024, sc / t }'
}
for f in tone48 bp48 dual48 subf48; do
    row readonly "$f"
    row signcount "$f"
done
row tonedec tone48
row bpdec bp48
row bpdec16 bp16_48
row dualdec dual48 -1
row dualdec dual48 -2
row dualdec dual48 -r
row subfdec subf48 -v
row subfdec subf44s -s -v
row bpdec bp44s -s
# The receivers built for weak real signals.
row tonedec tone48 --robust
row bpdec bp48 --robust
row bpdec16 bp16_48 --robust
row dualdec dual48 -1 --robust
row subfdec subf48 -v --robust
row alldec mixed48
row alldec mixed48 --literal

# alldec on one core against the five programs one after the other on the
# same recording, each with the receiver alldec gives it (dualdec choosing
# its reading as with --auto): CPU seconds (user + system), the median of
# RUNS runs, and their ratio; then alldec free to run on any core (CPU and
# wall seconds): it decodes in one thread, so more cores change nothing.
cpu_median() {
    local t=() f=$data/cpu-time.txt
    for ((i = 0; i < runs; i++)); do
        /usr/bin/time -o "$f" -f '%U %S' "$@" >/dev/null 2>&1
        t+=("$(awk '{ print $1 + $2 }' "$f")")
    done
    rm -f "$f"
    printf '%s\n' "${t[@]}" | median
}
echo
echo "alldec on one core against the five programs one after the other (CPU seconds, median of $runs):"
cpu=$(taskset -p -c "$$" 2>/dev/null | awk -F': ' '{ split($2, a, "[,-]"); print a[1] }')
cpu=${cpu:-0}
path=$data/mixed48.wav
printf '  %-10s %9s %9s %7s %13s %13s\n' receiver programs alldec ratio "any core cpu" "any core wall"
for receiver in robust literal; do
    if [[ $receiver == robust ]]; then extra=(--robust) all=(); else extra=() all=(--literal); fi
    sum=0
    for entry in tonedec bpdec bpdec16 "dualdec --auto" subfdec; do
        set -- $entry
        t=$(cpu_median taskset -c "$cpu" "$bin/$1" "${@:2}" "${extra[@]}" "$path")
        sum=$(awk -v a="$sum" -v b="$t" 'BEGIN { print a + b }')
    done
    a=$(cpu_median taskset -c "$cpu" "$bin/alldec" "${all[@]}" "$path")
    any=$(cpu_median "$bin/alldec" "${all[@]}" "$path")
    wall=$(time_median "$bin/alldec" "${all[@]}" "$path")
    awk -v r="$receiver" -v s="$sum" -v a="$a" -v c="$any" -v w="$wall" \
        'BEGIN { printf "  %-10s %9.3f %9.3f %7.3f %13.3f %13.3f\n", r, s, a, a / s, c, w }'
done

# Peak memory does not grow with the input: one minute against sixty minutes
# of the same audio (the stream is the one-minute file's samples repeated;
# the data size in the header is never consulted).
echo
echo "peak resident memory, 1 minute vs 60 minutes of audio:"
for entry in "tonedec tone48" "bpdec bp48" "bpdec16 bp48" "dualdec dual48 -1" "subfdec subf48 -v" "alldec mixed48"; do
    set -- $entry
    prog=$1 file=$2
    shift 2
    path=$data/$file.wav
    rate_bytes=$((48000 * 2))
    head -c $((44 + 60 * rate_bytes)) "$path" >"$data/one-minute.wav"
    one=$(/usr/bin/time -f %M "$bin/$prog" "$@" "$data/one-minute.wav" 2>&1 >/dev/null | tail -1)
    sixty=$( { /usr/bin/time -f %M "$bin/$prog" "$@" < <(cat "$data/one-minute.wav"; for ((i = 1; i < 60; i++)); do tail -c +45 "$data/one-minute.wav"; done) >/dev/null; } 2>&1 | tail -1)
    printf '  %-8s %-3s %8s KB %8s KB\n' "$prog" "${1:-}" "$one" "$sixty"
done
rm -f "$data/one-minute.wav"
if ((failures)); then
    echo "$failures output mismatches" >&2
    exit 1
fi
