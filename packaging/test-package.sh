#!/usr/bin/env bash
# The package test: builds the Debian package, checks it with lintian and
# desktop-file-validate, then installs it on a fresh Debian 12 (made by
# ../shared/tools/fresh-debian) and there runs the batch tool, starts the
# window on the offscreen platform (with and without a .bmp file to open) and
# closes it, looks for the desktop entry, the icons and the manual pages, and
# asks xdg-mime which program opens BMP images.
#   usage (as root, needs network access to a Debian mirror): packaging/test-package.sh
# The package is left in build-pkg/; the fresh root's log in /var/tmp/fresh-pkg.log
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
rm -f "$build"/quarnel_*.deb
(cd "$build" && cpack -G DEB)
deb=$(echo "$build"/quarnel_*.deb)
version=$(dpkg-deb -f "$deb" Version)
dpkg-deb -f "$deb" Package Version Depends

echo "== desktop-file-validate packaging/quarnel.desktop"
desktop-file-validate packaging/quarnel.desktop
echo "== lintian $deb"
lintian --fail-on error,warning "$deb"

# The result the fresh install must reproduce byte for byte.
reference=$build/rgb24-sobel-reference.bmp
"$build/src/cli/quarnel-cli" sobel "$shared/testdata/$suite_file" "$reference"

FRESH_RUN=${FRESH_RUN:-/var/tmp/fresh-pkg} FRESH_FILES="$deb packaging/check-fresh-install.sh $reference" \
  "$shared/tools/fresh-debian" \
  "bash ../check-fresh-install.sh ${version%-*} ../shared/testdata/$suite_file ../$(basename "$reference")"
