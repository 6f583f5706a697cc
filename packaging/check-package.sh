#!/usr/bin/env bash
# Makes the Debian packages from a build into a temporary folder and checks
# them: each has no lintian errors or warnings and dependencies computed from
# its own binary; quarnel-cli names no Qt library; quarnel (when the window is
# built) names Qt Widgets and quarnel-cli of exactly its own version; no file
# is in both. Run by CTest as packaging_deb; skipped (exit 77) when lintian or
# dpkg-shlibdeps is not installed.
#   usage: check-package.sh BUILD_DIR PACKAGE_VERSION   (PACKAGE_VERSION like 0.1.0-1)
set -euo pipefail
build=$(cd "$1" && pwd) version=$2
for tool in lintian dpkg-shlibdeps; do
  command -v $tool >/dev/null || { echo "$tool is not installed: package not checked"; exit 77; }
done

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; exit 1; }

window=no
[[ -x $build/src/app/quarnel ]] && window=yes
packages=(quarnel-cli)
[[ $window == yes ]] && packages+=(quarnel)
# Debian's default file names, and no package beyond these.
arch=$(dpkg --print-architecture)
expected_debs=()
for package in "${packages[@]}"; do
  expected_debs+=("${package}_${version}_${arch}.deb")
done
diff -u <(printf '%s\n' "${expected_debs[@]}" | sort) <(cd "$out" && ls -- *.deb | sort) \
  || fail "the package files differ from the expected ones (- expected, + made)"

for package in "${packages[@]}"; do
  deb=$(echo "$out/${package}"_*.deb)
  [[ -f $deb ]] || continue
  echo "== $package: $(basename "$deb")"
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "$package: the version is not $version"
  [[ $depends == *libc6* ]] || fail "$package: the dependencies were not computed from its binary"
  case $package in
    quarnel-cli)
      [[ ${depends,,} != *qt* ]] || fail "quarnel-cli depends on Qt"
      ;;
    quarnel)
      [[ $depends == *libqt6widgets6* ]] || fail "quarnel: the window is packaged but Qt Widgets is not a dependency"
      [[ ", $depends," == *", quarnel-cli (= $version),"* ]] \
        || fail "quarnel does not depend on quarnel-cli (= $version)"
      ;;
  esac
  status=0
  report=$(lintian --fail-on error,warning "$deb" 2>&1) || status=$?
  grep -v '^running with root privileges' <<<"$report" || true
  if ((status == 0)); then
    echo "lintian: no errors or warnings"
  else
    fail "$package: lintian reports errors or warnings"
  fi
done

# dpkg refuses to install a package whose files another package holds.
if [[ $window == yes ]]; then
  both=$(comm -12 <(dpkg-deb --fsys-tarfile "$out"/quarnel-cli_*.deb | tar -t | grep -v '/$' | sort) \
                  <(dpkg-deb --fsys-tarfile "$out"/quarnel_*.deb | tar -t | grep -v '/$' | sort))
  [[ -z $both ]] || fail "files in both packages:"$'\n'"$both"
fi

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "packages ${packages[*]}: as expected"
