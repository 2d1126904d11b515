#!/usr/bin/env bash
# Seed corpora for the fuzz targets, made by the test transmitter: short valid
# recordings of every format, 8 and 16 bit, mono and stereo.  The first byte
# of every seed selects the target's options (see fuzz_driver.cpp).
#   make_seeds.sh TXGEN OUT_DIR
set -euo pipefail
txgen=$1
out=$2
mkdir -p "$out"
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
seed() {   # seed PROGRAM NAME SELECTOR TXGEN-ARGS...
    local prog=$1 name=$2 select=$3
    shift 3
    mkdir -p "$out/$prog"
    "$txgen" "$@" -o "$tmp"
    { printf "\\x$select"; cat "$tmp"; } >"$out/$prog/$name"
}
for wav in "--bits 16" "--bits 8 --channels 2" "--bits 8 --rate 8000" "--bits 16 --channels 2 --rate 44100"; do
    tag=$(echo "$wav" | tr -d ' -')
    # shellcheck disable=SC2086
    {
        seed tonedec "fix-$tag" 00 tone --fixes 1 --gap 8 --lead 8 $wav
        seed tonedec "raw-$tag" 01 tone --fixes 1 --gap 8 --lead 8 --bad-checksum 2 $wav
        seed tonedec "robust-$tag" 20 tone --fixes 1 --gap 8 --lead 8 --noise 0.2 $wav
        seed tonedec "robust-raw-json-$tag" 31 tone --fixes 1 --gap 8 --lead 8 --dc 0.3 $wav
        seed bpdec "plain-$tag" 00 bp --frames 1 --pause 40 $wav
        seed bpdec "raw-colour-$tag" 03 bp --frames 1 --pause 40 $wav
        seed bpdec16 "plain-$tag" 00 bp --bpdec16 --frames 1 --pause 40 $wav
        seed bpdec16 "colour-$tag" 02 bp --bpdec16 --frames 1 --pause 40 $wav
        seed dualdec "r1-$tag" 01 dual --frames 3 $wav
        seed dualdec "r2-$tag" 02 dual --reading 2 --frames 3 $wav
        seed dualdec "raw-res-$tag" 0c dual --frames 3 --smooth $wav
        seed dualdec "json-$tag" 21 dual --frames 3 $wav
        seed dualdec "auto-$tag" 40 dual --reading 2 --frames 5 $wav
        seed dualdec "auto-json-$tag" 60 dual --frames 5 $wav
        seed bpdec "json-$tag" 40 bp --frames 1 --pause 40 $wav
        seed subfdec "json-verbose-$tag" 21 subf --frames 3 $wav
        seed tonedec "json-$tag" 10 tone --fixes 1 --gap 8 --lead 8 $wav
        seed subfdec "verbose-$tag" 01 subf --frames 3 $wav
        seed subfdec "RAW-$tag" 04 subf --frames 3 $wav
        seed alldec "tone-$tag" 00 tone --fixes 1 --gap 8 --lead 8 $wav
        seed alldec "dual2-json-$tag" 08 dual --reading 2 --frames 5 $wav
        seed alldec "bp16-raw-$tag" 01 bp --bpdec16 --frames 1 --pause 40 $wav
        seed alldec "subf-json-raw-$tag" 09 subf --frames 3 $wav
        seed alldec "robust-tone-json-$tag" 18 tone --fixes 1 --gap 8 --lead 8 --noise 0.2 $wav
        seed alldec "robust-bp-$tag" 10 bp --frames 1 --pause 40 $wav
        seed alldec "robust-dual-raw-$tag" 11 dual --frames 3 $wav
        seed alldec "robust-subf-json-$tag" 18 subf --frames 3 $wav
        # The opt-in receiver (--robust), with and without JSON.
        seed bpdec "robust-json-$tag" c0 bp --frames 1 --pause 40 $wav
        seed bpdec16 "robust-raw-$tag" 81 bp --bpdec16 --frames 1 --pause 40 $wav
        seed dualdec "robust-json-$tag" a1 dual --frames 3 $wav
        seed dualdec "robust-auto-$tag" c0 dual --reading 2 --frames 5 $wav
        seed dualdec "robust-raw-$tag" 84 dual --frames 3 $wav
        seed subfdec "robust-json-verbose-$tag" 61 subf --frames 3 $wav
        seed subfdec "robust-RAW-$tag" 44 subf --frames 3 $wav
    }
done
