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
have_fftw() {
    any_exists /usr/include/fftw3.h /usr/local/include/fftw3.h \
        && any_exists /usr/lib/*/libfftw3f.so /usr/lib/libfftw3f.so /usr/local/lib/libfftw3f.so /usr/lib/*/libfftw3f.a
}
have_liquid() { any_exists /usr/include/liquid/liquid.h /usr/local/include/liquid/liquid.h; }
# The DSP libraries come from Debian's packages: where they are missing and
# the packages can be installed without asking (root, or sudo without a
# password), they are installed here.
debian_packages=()
have_fftw || debian_packages+=(libfftw3-dev)
have_liquid || debian_packages+=(libliquid-dev)
if [ ${#debian_packages[@]} -gt 0 ] && command -v apt-get >/dev/null 2>&1; then
    as_root=()
    if [ "$(id -u)" != 0 ]; then
        if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then as_root=(sudo -n); else as_root=(false); fi
    fi
    if [ "${as_root[0]:-}" != false ]; then
        echo "installing ${debian_packages[*]}" >&2
        { "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${debian_packages[@]}" \
            || { "${as_root[@]}" apt-get update -q && "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
                apt-get install -y -q "${debian_packages[@]}"; }; } >/dev/null 2>&1 \
            || echo "could not install ${debian_packages[*]}" >&2
    fi
fi
if ! have_fftw; then
    echo "missing prerequisite: FFTW, single precision (the band's channelizer), e.g. apt-get install libfftw3-dev" >&2
    missing=1
fi
if ! have_liquid; then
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
