#!/usr/bin/env bash
# Fuzzes every program for the given time (seconds, default 600), all targets
# side by side.  Needs clang with libFuzzer.  Corpora grow in
# build-fuzz/corpus/PROGRAM; inputs that crash, hang or trip a sanitizer land
# in build-fuzz/findings/PROGRAM (copy them to tests/fuzz/regressions/PROGRAM
# once fixed, so the test suite replays them).
#   scripts/fuzz.sh [SECONDS] [PROGRAM...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
programs=("$@")
# Every program has a folder of regression inputs, even an empty one.
if [[ ${#programs[@]} -eq 0 ]]; then
    for dir in tests/fuzz/regressions/*/; do programs+=("$(basename "$dir")"); done
fi
command -v clang++ >/dev/null || { echo "fuzzing needs clang++ (e.g. apt-get install clang)" >&2; exit 1; }
jobs=$(nproc 2>/dev/null || echo 2)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DDECODERS_FUZZ=ON -DDECODERS_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(txgen)
for prog in "${programs[@]}"; do targets+=("fuzz_$prog"); done
cmake --build build-fuzz -j "$jobs" --target "${targets[@]}" >/dev/null
tests/fuzz/make_seeds.sh build-fuzz/bin/txgen build-fuzz/seeds
pids=()
for prog in "${programs[@]}"; do
    mkdir -p "build-fuzz/corpus/$prog" "build-fuzz/findings/$prog"
    build-fuzz/bin/fuzz_"$prog" -max_total_time="$seconds" -max_len=120000 -timeout=20 -rss_limit_mb=1024 \
        -artifact_prefix="build-fuzz/findings/$prog/" -print_final_stats=1 \
        "build-fuzz/corpus/$prog" "build-fuzz/seeds/$prog" >"build-fuzz/fuzz-$prog.log" 2>&1 &
    pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
    prog=${programs[$i]}
    if wait "${pids[$i]}"; then result=clean; else result=FINDING; status=1; fi
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "build-fuzz/fuzz-$prog.log" | grep -o '[0-9]*$' || echo '?')
    rate=$(grep -o 'exec/s: [0-9]*' "build-fuzz/fuzz-$prog.log" | tail -1 | grep -o '[0-9]*$' || echo '?')
    echo "$prog: $result, $runs inputs in ${seconds}s (${rate} exec/s), log build-fuzz/fuzz-$prog.log"
done
exit $status
