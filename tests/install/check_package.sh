#!/usr/bin/env bash
# The install tree and the Debian package hold exactly the programs and
# txgen, each with its manual page.
#   check_package.sh BUILD_DIR VERSION PROGRAM...
set -euo pipefail
build=$1 version=$2
shift 2
programs=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_package: $*" >&2; exit 1; }

# The files expected below a prefix, sorted.
expected() {
    for p in "${programs[@]}" txgen; do echo "$1bin/$p"; done
    for p in "${programs[@]}" txgen; do echo "$1share/man/man1/$p.1.gz"; done
    echo "$1share/doc/telemetry-decoders/copyright"
    echo "$1share/doc/telemetry-decoders/changelog.gz"
}

# cmake --install: the files, programs that run, pages that are pages.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
(cd "$work/prefix" && find . -type f | sed 's|^\./||' | sort) >"$work/installed"
expected "" | sort >"$work/want"
diff -u "$work/want" "$work/installed" || fail "cmake --install put other files than these"
for p in "${programs[@]}"; do
    [ -x "$work/prefix/bin/$p" ] || fail "bin/$p is not executable"
    [ "$("$work/prefix/bin/$p" --version)" = "$p $version" ] || fail "installed $p --version is not '$p $version'"
    gzip -dc "$work/prefix/share/man/man1/$p.1.gz" | head -1 | grep -q "^\.TH $p 1 " ||
        fail "share/man/man1/$p.1.gz is no manual page of $p"
done
"$work/prefix/bin/txgen" --help >/dev/null || fail "installed txgen --help fails"
[ "$("$work/prefix/bin/txgen" --version)" = "txgen $version" ] || fail "installed txgen --version is not 'txgen $version'"
doc=$work/prefix/share/doc/telemetry-decoders
grep -q '^License: Expat$' "$doc/copyright" || fail "the copyright file names no licence"
gzip -dc "$doc/changelog.gz" | head -1 | grep -q "^telemetry-decoders ($version) " ||
    fail "the changelog's first entry is not version $version"
gzip -dc "$work/prefix/share/man/man1/txgen.1.gz" | grep -q -- '--bpdec16' || fail "txgen.1.gz lacks the options of txgen bp"

# cpack -G DEB: the package's contents list and its control fields.
command -v dpkg-deb >/dev/null || fail "dpkg-deb is needed to check the package (apt-get install dpkg)"
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null) ||
    fail "cpack -G DEB failed"
debs=("$work"/package/*.deb)
[ "${#debs[@]}" = 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb"
deb=${debs[0]}
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sed 's|^\./||' | sort >"$work/packaged"
expected "usr/" | sort >"$work/want-deb"
diff -u "$work/want-deb" "$work/packaged" || fail "the package holds other files than these"
[ "$(dpkg-deb -f "$deb" Package)" = telemetry-decoders ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "the package does not depend on the C library"
# The programs in the package are stripped.
dpkg-deb -x "$deb" "$work/unpacked"
command -v readelf >/dev/null || fail "readelf is needed to check the package (apt-get install binutils)"
for p in "${programs[@]}" txgen; do
    ! readelf -S "$work/unpacked/usr/bin/$p" | grep -q '\.symtab' || fail "usr/bin/$p is not stripped"
done

echo "package $(basename "$deb"): ${#programs[@]} programs and txgen, stripped, each with its manual page; copyright and changelog"
