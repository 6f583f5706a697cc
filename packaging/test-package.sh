#!/usr/bin/env bash
# The package test: builds the Debian packages quarnel-cli and quarnel,
# checks them with lintian and desktop-file-validate, then installs them on a
# fresh Debian 12 (made by ../shared/tools/fresh-debian): quarnel-cli alone
# first, checked to bring no Qt library and to give the build's own result,
# then quarnel, whose window is started on the offscreen platform (with and
# without a .bmp file to open) and closed; it looks for the desktop entry, the
# icons and the manual pages, asks xdg-mime which program opens BMP images,
# and removes the packages again.
#   usage (as root, needs network access to a Debian mirror): packaging/test-package.sh
# The packages are left in build-pkg/; the fresh root's log in /var/tmp/fresh-pkg.log
# (FRESH_RUN=/other/place for another).
set -euo pipefail
cd "$(dirname "$0")/.."
[[ $(id -u) == 0 ]] || { echo "test-package.sh: needs root (the fresh Debian root is made with debootstrap and chroot)" >&2; exit 2; }
build=build-pkg
shared=$(cd .. && pwd)/shared
suite_file=bmpsuite/g/rgb24.bmp

# What building needs, and what packaging and checking need: dpkg-shlibdeps
# (dpkg-dev) with file, lintian and desktop-file-validate.
bash scripts/deps.sh run
missing=()
for pkg in dpkg-dev file lintian desktop-file-utils; do
  [[ $(dpkg-query -W -f='${Status}' $pkg 2>/dev/null) == "install ok installed" ]] || missing+=($pkg)
done
if ((${#missing[@]})); then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARNEL_BUILD_TESTS=OFF
cmake --build "$build" -j 2
[[ -x $build/src/app/quarnel ]] || { echo "test-package.sh: the window (src/app) did not build; the package needs it" >&2; exit 1; }
rm -f "$build"/quarnel_*.deb "$build"/quarnel-cli_*.deb
(cd "$build" && cpack -G DEB)
cli_deb=$(echo "$build"/quarnel-cli_*.deb)
deb=$(echo "$build"/quarnel_*.deb)
version=$(dpkg-deb -f "$deb" Version)
for package in "$cli_deb" "$deb"; do
  echo "== $(basename "$package")"
  dpkg-deb -f "$package" Package Version Depends
done
[[ $(dpkg-deb -f "$cli_deb" Depends) != *[Qq][Tt]* ]] || { echo "test-package.sh: quarnel-cli depends on Qt" >&2; exit 1; }

echo "== desktop-file-validate packaging/quarnel.desktop"
desktop-file-validate packaging/quarnel.desktop
for package in "$cli_deb" "$deb"; do
  echo "== lintian $package"
  lintian --fail-on error,warning "$package"
done

# The result the fresh install must reproduce byte for byte.
reference=$build/rgb24-sobel-reference.bmp
"$build/src/cli/quarnel-cli" sobel "$shared/testdata/$suite_file" "$reference"

FRESH_RUN=${FRESH_RUN:-/var/tmp/fresh-pkg} FRESH_FILES="$cli_deb $deb packaging/check-fresh-install.sh $reference" \
  "$shared/tools/fresh-debian" \
  "bash ../check-fresh-install.sh ${version%-*} ../shared/testdata/$suite_file ../$(basename "$reference")"
