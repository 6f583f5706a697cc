#!/usr/bin/env bash
# Makes the Debian package from a build into a temporary folder and checks it
# with lintian: no errors or warnings, and dependencies computed from the
# binaries. Run by CTest as packaging_deb; skipped (exit 77) when lintian or
# dpkg-shlibdeps is not installed.
#   usage: check-package.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
for tool in lintian dpkg-shlibdeps; do
  command -v $tool >/dev/null || { echo "$tool is not installed: package not checked"; exit 77; }
done

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; exit 1; }
deb=$(echo "$out"/quarnel_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
[[ $depends == *libc6* ]] || { echo "FAIL: the dependencies were not computed from the binaries" >&2; exit 1; }
if dpkg-deb -c "$deb" | grep -q '\./usr/bin/quarnel$'; then
  [[ $depends == *libqt6widgets6* ]] || { echo "FAIL: the window is packaged but Qt Widgets is not a dependency" >&2; exit 1; }
fi

status=0
report=$(lintian --fail-on error,warning "$deb" 2>&1) || status=$?
grep -v '^running with root privileges' <<<"$report" || true
((status == 0)) || { echo "FAIL: lintian reports errors or warnings" >&2; exit 1; }
echo "lintian: no errors or warnings"
