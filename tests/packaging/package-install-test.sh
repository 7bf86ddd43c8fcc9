#!/usr/bin/env bash
# Makes the .deb from a build folder with CPack, checks its layout, unpacks it into a scratch root with
# dpkg -x and runs the companion from there against the sample libraries it carries.
# Usage: package-install-test.sh CPACK BUILD_DIR WITH_WIZARD(ON|OFF)
set -euo pipefail
cpack=$1 build=$2 wizard=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Whatever the programs keep (runtime files, the update history, relay-area files, port locks) stays
# in the scratch folder, never in the operator's.
mkdir -p "$work/state" "$work/lock"
export XDG_RUNTIME_DIR=$work XDG_STATE_HOME=$work/state HR5CPU_LOCK_DIR=$work/lock
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single .deb in $work/out"
deb=${debs[0]}

listing=$(dpkg -c "$deb" | awk '{ if ($1 ~ /^l/) print $6, "->", $8; else print $6 }')
echo "$listing"
has() { grep -qxF -- "$1" <<<"$listing" || fail "the package lacks $1"; }
lacks() { ! grep -qE -- "$1" <<<"$listing" || fail "the package must not hold $1"; }
d=./opt/hr5cpu
for p in hr5cpu-vup hr5cpu-sim; do
  has "$d/$p"
  has "./usr/bin/$p -> ../../opt/hr5cpu/$p"
done
for l in Hr5Cpu_V4_en.dll Hr5Cpu_V4_ja.dll HR5Cpu_V4_VupDeu.dll; do
  has "$d/$l"
  has "$d/samples/$l"  # a copy: a library is never read through a link
done
has "$d/samples/Hr5Cpu_R460.dll"
has "$d/samples/README"
lacks "^$d/Hr5Cpu_R460\.dll"  # sample firmware is never where real firmware is looked for
has "./usr/lib/udev/rules.d/70-hr5cpu.rules"
has "./usr/share/man/man1/hr5cpu-vup.1.gz"
has "./usr/share/man/man1/hr5cpu-sim.1.gz"
if [ "$wizard" = ON ]; then
  has "$d/Hr5Cpu_RizedovIdAvez"
  has "./usr/bin/Hr5Cpu_RizedovIdAvez -> ../../opt/hr5cpu/Hr5Cpu_RizedovIdAvez"
  has "./usr/share/applications/hr5cpu-wizard.desktop"
  has "./usr/share/icons/hicolor/scalable/apps/hr5cpu-wizard.svg"
else
  lacks "Hr5Cpu_RizedovIdAvez|\.desktop$"
fi

control=$(dpkg -f "$deb")
echo "$control"
grep -q '^Package: hr5cpu$' <<<"$control" || fail "package name"
grep -qE '^Depends: .*libudev1' <<<"$control" || fail "Depends lacks libudev1"
# Asked of dpkg-deb itself: a pipe into grep -q would break under pipefail whenever grep ends first.
dpkg-deb --info "$deb" postinst >/dev/null || fail "no postinst"

root=$work/root
dpkg -x "$deb" "$root"
vup=$root/usr/bin/hr5cpu-vup

# Each program answers --version with the package's version.
version=$(dpkg -f "$deb" Version)
programs=(hr5cpu-vup hr5cpu-sim)
[ "$wizard" = ON ] && programs+=(Hr5Cpu_RizedovIdAvez)
for p in "${programs[@]}"; do
  out=$("$root/usr/bin/$p" --version </dev/null) || fail "$p --version"
  [ "$out" = "$p $version" ] || fail "$p --version says '$out', the package is $version"
done
if [ "$wizard" = ON ]; then
  desktop-file-validate "$root/usr/share/applications/hr5cpu-wizard.desktop" ||
    fail "the installed desktop entry does not validate"
fi

help=$("$vup" --help) || fail "hr5cpu-vup --help"
grep -q 'Exit status:' <<<"$help" || fail "--help without exit status"
"$root/usr/bin/hr5cpu-sim" --help >/dev/null || fail "hr5cpu-sim --help"

# The samples folder is a whole library folder: four good images.
out=$("$vup" --lib-dir "$root/opt/hr5cpu/samples" inspect) || fail "inspect of the samples: $out"
echo "$out"
grep -qxF "library: $root/opt/hr5cpu/samples/Hr5Cpu_R460.dll" <<<"$out" || fail "library path"
[ "$(grep -cE $'^810[4678]\t[0-9]+\tok\t[0-9a-f]{64}$' <<<"$out")" -eq 4 ] || fail "four good images"
sum=$(sha256sum "$root/opt/hr5cpu/samples/Hr5Cpu_R460.dll" | cut -d' ' -f1)
grep -qxF "library_sha256: $sum" <<<"$out" || fail "the library's fingerprint"

# Beside the program there is no firmware until the operator puts it there.
status=0
out=$("$vup" inspect) || status=$?
[ $status -eq 1 ] || fail "inspect beside the program: exit status $status"
grep -q 'cannot be read' <<<"$out" || fail "inspect beside the program: $out"
grep -qx '== hr5cpu-vup' <<<"$out" || fail "a message without caption is captioned with the program's name: $out"

json=$("$vup" --json --lib-dir "$root/opt/hr5cpu/samples" inspect) || fail "inspect --json"
grep -q '^{"ok":true,' <<<"$json" || fail "inspect --json: $json"
grep -qF "\"library_sha256\":\"$sum\"" <<<"$json" || fail "inspect --json fingerprint: $json"

# The samples folder serves the language library too (update stops at the missing unit).
status=0
out=$("$vup" --lib-dir "$root/opt/hr5cpu/samples" update --port "$work/no-such-port" 2>&1) ||
  status=$?
[ $status -eq 1 ] || fail "update with the samples folder: exit status $status: $out"
grep -q 'cannot be opened' <<<"$out" || fail "update with the samples folder: $out"
echo "package test passed: $(basename "$deb")"
