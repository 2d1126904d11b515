#!/usr/bin/env bash
# Builds the decoders and the test transmitter, renders a recording of each
# format and decodes it.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/prereqs.sh
cmake -S . -B build -DDECODERS_BUILD_TESTS=OFF >/dev/null
cmake --build build -j "$jobs" >/dev/null
demo=build/demo
mkdir -p "$demo"
run() {
    local format=$1 prog=$2
    shift 2
    build/bin/txgen "$format" -o "$demo/$format.wav"
    echo "== $prog $* $demo/$format.wav"
    build/bin/"$prog" "$@" "$demo/$format.wav"
}
run tone tonedec
run bp bpdec
run dual dualdec -1
run subf subfdec -v
# Every decoder at once on all four recordings one after the other (the
# samples of each behind the first one's header).
{ cat "$demo/tone.wav"; for f in bp dual subf; do tail -c +45 "$demo/$f.wav"; done; } >"$demo/all.wav"
echo "== alldec $demo/all.wav"
build/bin/alldec "$demo/all.wav"
