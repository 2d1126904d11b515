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
