#!/usr/bin/env bash
# Speed and memory of the band path: 2.048 MS/s cu8 bands from the test
# transmitter with 1, 4 and 8 transmitters of different formats (noise, a
# DC offset and an IQ imbalance as from a dongle), each sending for the
# whole band.  On one core (taskset), the median of RUNS runs (default 3):
#   channelizer  bench's band_channels: the carrier finder and the channels
#   alldec       alldec --iq cu8 2048000: the whole path, every decoder on
#                every channel (when this alldec takes --iq)
# as CPU seconds, times real time, and the peak resident memory.
#   bench/band.sh [SECONDS]        (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
runs=${RUNS:-3}
jobs=$(nproc 2>/dev/null || echo 2)
jobs=$((jobs > 4 ? 4 : jobs))

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DDECODERS_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j "$jobs" >/dev/null
bin=build-bench/bin
data=build-bench/data
mkdir -p "$data"

# Frames for the band's length (seconds per frame of each format's default
# rendering).
count() { awk -v s="$seconds" -v d="$1" 'BEGIN { printf "%d", s / d + 1 }'; }
source_of() {   # source_of INDEX: the txgen source arguments of transmitter INDEX
    case $(($1 % 4)) in
    0) echo "tone --fixes $(count 0.53)" ;;
    1) echo "bp --frames $(count 0.44)" ;;
    2) echo "dual --frames $(count 0.25)" ;;
    3) echo "subf --frames $(count 0.225)" ;;
    esac
}
make_band() {   # make_band N: N transmitters 180 kHz apart, levels 0 to -9 dB
    local n=$1 file=$data/band$1-${seconds}s.cu8 args=()
    if [[ ! -s $file ]]; then
        for ((i = 0; i < n; i++)); do
            # shellcheck disable=SC2207
            args+=(--tx "$((-700000 + 180000 * i)):-$((i % 4 * 3))" $(source_of "$i"))
        done
        "$bin/txgen" band --seconds "$seconds" --cn0 75 --dc 0.01,-0.01 --iq-gain 0.3 --iq-phase 1 -o "$file" "${args[@]}"
    fi
    echo "$file"
}

median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
measure() {   # measure COMMAND...: "CPU_SECONDS PEAK_MB", medians
    local cpu=() mem=()
    for ((r = 0; r < runs; r++)); do
        local line
        /usr/bin/time -f '%U %S %M' -o "$data/time.txt" taskset -c 0 "$@" >/dev/null 2>&1
        line=$(tail -1 "$data/time.txt")
        cpu+=("$(awk '{ print $1 + $2 }' <<<"$line")")
        mem+=("$(awk '{ print $3 / 1024 }' <<<"$line")")
    done
    echo "$(printf '%s\n' "${cpu[@]}" | median) $(printf '%s\n' "${mem[@]}" | median)"
}

has_iq=0
if "$bin/alldec" --iq cu8 2048000 /dev/null >/dev/null 2>&1; then has_iq=1; fi

printf '%-13s %-12s %9s %8s %8s\n' transmitters part "CPU s" "x real" "peak MB"
for n in 1 4 8; do
    file=$(make_band "$n")
    read -r cpu mem < <(measure "$bin/band_channels" cu8 2048000 --quiet "$file")
    printf '%-13s %-12s %9.2f %8.1f %8.1f\n' "$n" channelizer "$cpu" "$(awk -v s="$seconds" -v c="$cpu" 'BEGIN { print s / c }')" "$mem"
    if [[ $has_iq == 1 ]]; then
        read -r cpu mem < <(measure "$bin/alldec" --iq cu8 2048000 "$file")
        printf '%-13s %-12s %9.2f %8.1f %8.1f\n' "$n" alldec "$cpu" "$(awk -v s="$seconds" -v c="$cpu" 'BEGIN { print s / c }')" "$mem"
    fi
done
[[ $has_iq == 1 ]] || echo "(this alldec takes no --iq: the whole path is not measured)"
echo "band: $seconds s at 2.048 MS/s cu8 ($(nproc) cores here; every figure on one)"
