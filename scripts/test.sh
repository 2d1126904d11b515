#!/usr/bin/env bash
# Builds everything and runs the whole test suite three times: in the
# release build; in the reference build, which takes the straightforward
# paths (one stdio call per input byte, no in-place scanning, the
# step-by-step FFT), so the same expected outputs prove that both paths give
# the same bytes; and in a build under AddressSanitizer and
# UndefinedBehaviorSanitizer (which also replays the fuzz seeds and
# regression inputs through every program).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/prereqs.sh tests
cmake -S . -B build -DDECODERS_BUILD_TESTS=ON -DDECODERS_REQUIRE_TESTS=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
cmake -S . -B build-reference -DDECODERS_BUILD_TESTS=ON -DDECODERS_REQUIRE_TESTS=ON -DDECODERS_STRAIGHTFORWARD=ON >/dev/null
cmake --build build-reference -j "$jobs"
ctest --test-dir build-reference --output-on-failure -j "$jobs"
cmake -S . -B build-sanitize -DDECODERS_BUILD_TESTS=ON -DDECODERS_REQUIRE_TESTS=ON -DDECODERS_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
