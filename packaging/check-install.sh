#!/usr/bin/env bash
# Installs a build into temporary prefixes, one per package (install
# component), and checks what a user and the desktop will find there: exactly
# the expected files in each package and none outside them, a batch tool and
# a window that report the packaged version, a valid desktop entry that opens
# .bmp files, icons of the sizes their folders name, and manual pages that
# compress and render cleanly.
# Run by CTest as packaging_install.
#   usage: check-install.sh BUILD_DIR PACKAGE_VERSION window|no-window ICON_SIZES
#   (PACKAGE_VERSION like 0.1.0-1, ICON_SIZES like 16,32,48)
set -euo pipefail
build=$1 package_version=$2 window=$3 icon_sizes=$4
version=${package_version%-*}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The files of each package, by its install component. Each package has its
# own copyright and changelog (Debian policy) and its own lintian overrides.
package_files() { # PACKAGE
  printf '%s\n' "share/doc/$1/copyright" "share/doc/$1/changelog.Debian.gz" "share/lintian/overrides/$1"
}
declare -A expected
expected[cli]=$(package_files quarnel-cli; printf '%s\n' bin/quarnel-cli share/man/man1/quarnel-cli.1.gz)
components=(cli)
if [[ $window == window ]]; then
  components+=(window)
  expected[window]=$(package_files quarnel
    printf '%s\n' bin/quarnel \
                  share/man/man1/quarnel.1.gz \
                  share/applications/quarnel.desktop \
                  share/icons/hicolor/scalable/apps/quarnel.svg
    for size in ${icon_sizes//,/ }; do
      echo "share/icons/hicolor/${size}x${size}/apps/quarnel.png"
    done)
fi

# Exactly the expected files in each package: a missing one breaks the
# desktop or the manual, an unexpected one would be shipped without anyone
# deciding to, and a Qt program in quarnel-cli would bring Qt to compute nodes.
for component in "${components[@]}"; do
  cmake --install "$build" --component "$component" --prefix "$work/$component" >/dev/null
  diff -u <(sort <<<"${expected[$component]}") <(cd "$work/$component" && find . -type f -printf '%P\n' | sort) \
    || fail "the files of the $component component differ from the expected list (- expected, + installed)"
done
# The whole install is the packages together: a file installed without a
# component would be in no package.
cmake --install "$build" --prefix "$work/all" >/dev/null
diff -u <(for component in "${components[@]}"; do echo "${expected[$component]}"; done | sort) \
        <(cd "$work/all" && find . -type f -printf '%P\n' | sort) \
  || fail "the whole install differs from the packages' files together (- packages, + installed)"
prefix=$work/all

# The batch tool is what compute nodes install: it must load no Qt library.
if command -v ldd >/dev/null && qt=$(ldd "$work/cli/bin/quarnel-cli" | grep -i 'libqt'); then
  fail "quarnel-cli loads Qt libraries:"$'\n'"$qt"
fi

for program in quarnel-cli quarnel; do
  [[ ! -e $prefix/bin/$program || -x $prefix/bin/$program ]] || fail "bin/$program is not executable"
done
if [[ -x $prefix/bin/quarnel-cli ]]; then
  shown=$("$prefix/bin/quarnel-cli" --version) || fail "quarnel-cli --version failed"
  [[ $shown == "quarnel-cli $version" ]] || fail "quarnel-cli --version printed '$shown', expected 'quarnel-cli $version'"
fi
# The window answers --version without a display.
if [[ -x $prefix/bin/quarnel ]]; then
  shown=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/quarnel" --version) || fail "quarnel --version failed"
  [[ $shown == "quarnel $version" ]] || fail "quarnel --version printed '$shown', expected 'quarnel $version'"
fi

for gz in "$prefix"/share/man/man1/*.gz "$prefix"/share/doc/*/*.gz; do
  [[ -e $gz ]] || continue
  gzip -t "$gz" || fail "${gz#"$prefix"/} is not a valid gzip file"
done
for changelog in "$prefix"/share/doc/*/changelog.Debian.gz; do
  [[ -e $changelog ]] || continue
  newest=$(gzip -dc "$changelog" | head -n 1)
  [[ $newest == "quarnel ($package_version) "* ]] \
    || fail "the newest entry of ${changelog#"$prefix"/} is '$newest', expected one for $package_version (packaging/changelog)"
done

# The manual pages render without warnings, checked the way lintian does.
if command -v man >/dev/null; then
  for page in "$prefix"/share/man/man1/*.1.gz; do
    [[ -e $page ]] || continue
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fail "${page#"$prefix"/} renders with warnings:"$'\n'"$warnings"
  done
else
  echo "man is not installed: manual pages not rendered"
fi

if [[ $window == window ]]; then
  # A file manager starts the window with the chosen .bmp file.
  entry=$prefix/share/applications/quarnel.desktop
  grep -qx 'Exec=quarnel %f' "$entry" || fail "the desktop entry does not start 'quarnel %f'"
  grep -qx 'MimeType=image/bmp;image/x-bmp;image/x-ms-bmp;' "$entry" \
    || fail "the desktop entry does not name the BMP types (MimeType=image/bmp;image/x-bmp;image/x-ms-bmp;)"
  if command -v desktop-file-validate >/dev/null; then
    if ! report=$(desktop-file-validate "$prefix/share/applications/quarnel.desktop" 2>&1) || [[ -n $report ]]; then
      fail "desktop-file-validate: $report"
    fi
  else
    echo "desktop-file-validate is not installed (package desktop-file-utils): desktop entry not validated"
  fi
  if command -v file >/dev/null; then
    for size in ${icon_sizes//,/ }; do
      icon=$prefix/share/icons/hicolor/${size}x${size}/apps/quarnel.png
      [[ -e $icon ]] || continue
      [[ $(file -b "$icon") == "PNG image data, $size x $size,"* ]] \
        || fail "${icon#"$prefix"/} is not a $size x $size PNG: $(file -b "$icon")"
    done
  fi
fi

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installed files, version $version, desktop entry, icons and manual pages are as expected"
