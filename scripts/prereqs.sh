# Checks the build prerequisites; sourced by the other scripts.
missing=0
need() {
    if ! command -v "$1" >/dev/null 2>&1; then
        echo "missing prerequisite: $1 ($2)" >&2
        missing=1
    fi
}
need cmake "CMake 3.16 or later, e.g. apt-get install cmake"
need c++ "a C++17 compiler, e.g. apt-get install g++"
need make "GNU make, e.g. apt-get install make"
any_exists() {
    for f in "$@"; do [ -e "$f" ] && return 0; done
    return 1
}
if ! any_exists /usr/include/fftw3.h /usr/local/include/fftw3.h \
    || ! any_exists /usr/lib/*/libfftw3f.so /usr/lib/libfftw3f.so /usr/local/lib/libfftw3f.so /usr/lib/*/libfftw3f.a; then
    echo "missing prerequisite: FFTW, single precision (the band's channelizer), e.g. apt-get install libfftw3-dev" >&2
    missing=1
fi
if ! any_exists /usr/include/liquid/liquid.h /usr/local/include/liquid/liquid.h; then
    echo "note: liquid-dsp is not installed; bench/band_filterbank, which measures the channelizer against it, is not built (apt-get install libliquid-dev)" >&2
fi
if [ "${1:-}" = tests ]; then
    if ! any_exists /usr/lib/*/cmake/GTest/GTestConfig.cmake /usr/lib/cmake/GTest/GTestConfig.cmake \
        /usr/local/lib/cmake/GTest/GTestConfig.cmake /usr/local/lib/*/cmake/GTest/GTestConfig.cmake \
        || ! any_exists /usr/include/gtest/gtest.h /usr/local/include/gtest/gtest.h; then
        echo "missing prerequisite: GoogleTest (headers and CMake package), e.g. apt-get install libgtest-dev" >&2
        missing=1
    fi
fi
if [ "$missing" != 0 ]; then
    echo "install the prerequisites above and run again" >&2
    exit 1
fi
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
