#!/usr/bin/env bash
# The Windows installer under wine: a silent install puts the listed files into Program Files\HR5CPU
# with a Start menu entry and an uninstall entry; the silent uninstall leaves nothing of them.
#   installer-test.sh <setup.exe> <wine-run>   (HR5_WINE_BUILD names the build tree and its prefix)
set -u
setup=$1 run=$2
prefix=$HR5_WINE_BUILD/wine/prefix
dir="$prefix/drive_c/Program Files/HR5CPU"
menu="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/HR5 CPU firmware update.lnk"
fail=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fail=1; else echo "ok: $1"; fi; }
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\HR5CPU'

rm -rf "$dir"
"$run" "$setup" /S
files=(Hr5Cpu_RizedovIdAvez.exe hr5cpu-vup.exe Hr5Cpu_V4_en.dll Hr5Cpu_V4_ja.dll HR5Cpu_V4_VupDeu.dll
       README.md Uninstall.exe samples/Hr5Cpu_R460.dll samples/Hr5Cpu_V4_en.dll samples/Hr5Cpu_V4_ja.dll
       samples/HR5Cpu_V4_VupDeu.dll samples/README.txt)
for f in "${files[@]}"; do check "installed $f" '[ -f "$dir/$f" ]'; done
check "no firmware library beside the programs" '[ ! -e "$dir/Hr5Cpu_R460.dll" ]'
check "nothing else installed" '[ "$(cd "$dir" && find . -type f | wc -l)" -eq ${#files[@]} ]'
check "Start menu entry" '[ -f "$menu" ]'
check "uninstall entry" '"$run" reg query "$uninstall_key" /reg:64 2>/dev/null | grep -q DisplayName'
# The companion runs from there on the sample folder.
check "the installed companion reads the samples" \
  '"$run" "C:\\Program Files\\HR5CPU\\hr5cpu-vup.exe" --lib-dir "C:\\Program Files\\HR5CPU\\samples" inspect >/dev/null'

# The uninstaller copies itself away and runs from there; wait (with a guard) until it is done.
"$run" "C:\\Program Files\\HR5CPU\\Uninstall.exe" /S
for _ in $(seq 600); do [ -e "$dir" ] || [ -e "$menu" ] || break; sleep 0.1; done
check "folder removed" '[ ! -e "$dir" ]'
check "Start menu entry removed" '[ ! -e "$menu" ]'
check "uninstall entry removed" '! "$run" reg query "$uninstall_key" /reg:64 >/dev/null 2>&1'
exit $fail
