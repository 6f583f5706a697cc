#!/usr/bin/env bash
# Installs the Quarnel packages on a fresh Debian 12 and checks them the way
# users meet them: first quarnel-cli alone, as on a compute node, where no Qt
# library may come with it; then quarnel, the window, with the desktop's
# association of BMP images with it. Runs inside the root made by
# ../shared/tools/fresh-debian, started by test-package.sh, which copies the
# packages, this script and a reference result into /home/user.
#   usage: check-fresh-install.sh VERSION SUITE_FILE REFERENCE_RESULT
set -euo pipefail
version=$1 suite_file=$2 reference=$3
export DEBIAN_FRONTEND=noninteractive
step() { printf '\n== %s\n' "$*"; }
die() { echo "FAIL: $*" >&2; exit 1; }

# Without recommended packages: the computed dependencies alone must be
# enough to run both programs.
step "apt-get install ./quarnel-cli_*.deb (alone)"
apt-get update -qq
apt-get install -y --no-install-recommends /home/user/quarnel-cli_*.deb
[[ $(dpkg-query -W -f='${Status}' quarnel-cli) == "install ok installed" ]] || die "quarnel-cli is not installed"
dpkg-query -W quarnel >/dev/null 2>&1 && die "installing quarnel-cli installed quarnel as well"
qt_packages=$(dpkg -l | grep -i qt || true)
[[ -z $qt_packages ]] || die "Qt packages came with quarnel-cli:"$'\n'"$qt_packages"
echo "dpkg -l | grep -i qt: nothing"
qt_libraries=$(ldd /usr/bin/quarnel-cli | grep -i qt || true)
[[ -z $qt_libraries ]] || die "quarnel-cli loads Qt libraries:"$'\n'"$qt_libraries"
echo "ldd /usr/bin/quarnel-cli:"
ldd /usr/bin/quarnel-cli | sed 's/^/ /'
for file in copyright changelog.Debian.gz; do
  [[ -f /usr/share/doc/quarnel-cli/$file ]] || die "no /usr/share/doc/quarnel-cli/$file"
done

step "quarnel-cli --version"
[[ $(command -v quarnel-cli) == /usr/bin/quarnel-cli ]] || die "quarnel-cli is not /usr/bin/quarnel-cli"
shown=$(quarnel-cli --version)
echo "$shown"
[[ $shown == "quarnel-cli $version" ]] || die "expected 'quarnel-cli $version'"

step "quarnel-cli sobel $suite_file"
work=$(mktemp -d)
quarnel-cli sobel "$suite_file" "$work/sobel.bmp"
cmp "$work/sobel.bmp" "$reference" || die "the result differs from the build's own result"
echo "result equals the result of the build machine ($(stat -c %s "$work/sobel.bmp") bytes)"
status=0
quarnel-cli gray "$work/no-such-file.bmp" "$work/gray.bmp" 2>/dev/null || status=$?
[[ $status == 1 ]] || die "a missing input ended with $status, expected 1"
status=0
quarnel-cli sharpen "$suite_file" "$work/x.bmp" 2>/dev/null || status=$?
[[ $status == 2 ]] || die "an unknown command ended with $status, expected 2"
echo "exit codes: 1 for a failed file, 2 for wrong usage"

step "apt-get install ./quarnel_*.deb"
apt-get install -y --no-install-recommends /home/user/quarnel_*.deb
echo "Qt packages now installed:"
dpkg-query -W -f='  ${Package} ${Version}\n' 'libqt6*'

step "quarnel --version (no display)"
[[ $(command -v quarnel) == /usr/bin/quarnel ]] || die "quarnel is not /usr/bin/quarnel"
shown=$(env -u DISPLAY -u WAYLAND_DISPLAY quarnel --version)
echo "$shown"
[[ $shown == "quarnel $version" ]] || die "expected 'quarnel $version'"

# The window starts and keeps running: as a desktop starts it without an
# argument, and as a file manager starts it with a .bmp file.
cp "$suite_file" "$work/picture.bmp"
cd "$work"
for argument in "" picture.bmp; do
  step "QT_QPA_PLATFORM=offscreen quarnel $argument"
  QT_QPA_PLATFORM=offscreen quarnel ${argument:+"$argument"} >"$work/quarnel.log" 2>&1 &
  pid=$!
  sleep 2
  if ! kill -0 "$pid" 2>/dev/null; then
    status=0
    wait "$pid" || status=$?
    cat "$work/quarnel.log"
    die "quarnel $argument ended by itself within 2 s (exit $status)"
  fi
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
  echo "quarnel $argument was running after 2 s and was closed"
  [[ -s $work/quarnel.log ]] && { echo "its output:"; sed 's/^/  /' "$work/quarnel.log"; }
done

step "files where the system looks for them"
desktop=/usr/share/applications/quarnel.desktop
[[ -f $desktop ]] || die "no $desktop"
grep -qx 'Exec=quarnel %f' "$desktop" || die "$desktop does not start 'quarnel %f'"
grep -qx 'Icon=quarnel' "$desktop" || die "$desktop does not name the icon quarnel"
icons=(/usr/share/icons/hicolor/*/apps/quarnel.*)
[[ -f /usr/share/icons/hicolor/48x48/apps/quarnel.png && -f /usr/share/icons/hicolor/scalable/apps/quarnel.svg ]] \
  || die "the hicolor theme has no 48x48 or scalable quarnel icon"
for page in quarnel-cli quarnel; do
  gzip -t /usr/share/man/man1/$page.1.gz || die "no valid /usr/share/man/man1/$page.1.gz"
done
zgrep -q '^\.SH EXIT STATUS' /usr/share/man/man1/quarnel-cli.1.gz || die "the manual page has no exit status section"
for file in copyright changelog.Debian.gz; do
  [[ -f /usr/share/doc/quarnel/$file ]] || die "no /usr/share/doc/quarnel/$file"
done
printf '  %s\n' "$desktop" "${icons[@]}" /usr/share/man/man1/quarnel-cli.1.gz /usr/share/man/man1/quarnel.1.gz \
  /usr/share/doc/quarnel/copyright /usr/share/doc/quarnel/changelog.Debian.gz \
  /usr/share/doc/quarnel-cli/copyright /usr/share/doc/quarnel-cli/changelog.Debian.gz

# The tools a desktop system has: man finds the pages by name, the desktop
# database takes the entry (desktop-file-utils builds it when installed and
# each time a package adds an entry), and xdg-mime, which file managers and
# xdg-open ask, names Quarnel as the program for BMP images, no other
# program on this system claiming them.
step "man -w, desktop-file-validate, xdg-mime query default"
apt-get install -y -qq --no-install-recommends man-db desktop-file-utils shared-mime-info xdg-utils >/dev/null
for page in quarnel-cli quarnel; do
  found=$(man -w $page) || die "man does not find $page"
  echo "man -w $page: $found"
done
man quarnel-cli 2>/dev/null | grep -q 'EXIT STATUS' || die "man quarnel-cli does not show the page"
desktop-file-validate "$desktop" || die "desktop-file-validate rejects $desktop"
echo "desktop-file-validate $desktop: no output"
claims=$(grep -l '^MimeType=.*image/bmp;' /usr/share/applications/*.desktop)
[[ $claims == "$desktop" ]] || die "other entries claim image/bmp as well: $claims"
grep -q '^image/bmp=.*quarnel.desktop' /usr/share/applications/mimeinfo.cache \
  || die "the desktop database (mimeinfo.cache) does not list quarnel.desktop for image/bmp"
for type in image/bmp image/x-bmp image/x-ms-bmp; do
  default=$(xdg-mime query default $type)
  echo "xdg-mime query default $type: $default"
  [[ $default == quarnel.desktop ]] || die "xdg-mime names '$default' for $type, expected quarnel.desktop"
done

# Removing: the window goes alone and leaves the batch tool working; then
# the batch tool goes too.
step "apt-get remove quarnel, then quarnel-cli"
apt-get remove -y -qq quarnel >/dev/null
[[ ! -e /usr/bin/quarnel && ! -e $desktop ]] || die "apt-get remove quarnel left the window or its desktop entry"
quarnel-cli --version >/dev/null || die "quarnel-cli stopped working when quarnel was removed"
echo "quarnel removed; quarnel-cli still installed and working"
apt-get remove -y -qq quarnel-cli >/dev/null
[[ ! -e /usr/bin/quarnel-cli ]] || die "apt-get remove quarnel-cli left /usr/bin/quarnel-cli"
echo "quarnel-cli removed"

step "all checks passed"
