#!/usr/bin/env bash
# Builds the Debian package quillon_<version>_<arch>.deb into build/package and prints
# its path as the last line. Install it with: sudo apt install ./build/package/quillon_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
quillon_install "${quillon_packages_base[@]}" "${quillon_packages_package[@]}"

# QUILLON_PACKAGE_BUILD names a build folder configured before (the test run's plain
# build, say): its programs are packed instead of building them a second time. The
# binaries are stripped in the package either way.
if [ -n "${QUILLON_PACKAGE_BUILD:-}" ]; then
  build=$QUILLON_PACKAGE_BUILD
  [ -f "$build/CMakeCache.txt" ] || { echo "package: $build is not a configured build folder" >&2; exit 1; }
  echo "== bringing quillon, quillon-sim and the manual pages up to date in $build"
  cmake --build "$build" -j "$(nproc)" --target quillon quillon-sim quillon_man
else
  build=build/package
  echo "== configuring the release build in $build"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLON_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr
  echo "== building quillon, quillon-sim and the manual pages"
  cmake --build "$build" -j "$(nproc)"
fi
echo "== packing"
rm -f "$build"/quillon_*.deb
(cd "$build" && cpack -G DEB)
deb=$(ls "$build"/quillon_*.deb)
echo "== package: $deb"
echo "$deb"
