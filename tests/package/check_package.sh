#!/usr/bin/env bash
# The Debian package end to end: builds it from this build tree with tools/package, checks its
# file list, lintian and the desktop entry, unpacks it and runs the unpacked host offscreen,
# without LD_LIBRARY_PATH, on a fresh demo database; then builds a module against the unpacked
# header and pkg-config file and has the unpacked host load and open it.
#   check_package.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/suite-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
section() { echo; echo "== $*"; }

section "package"
deb=$("$src/tools/package" "$build" 2>"$work/package.log" | tail -n 1) || {
    cat "$work/package.log" >&2
    echo "FAIL: tools/package" >&2
    exit 1
}
name=$(dpkg-deb -f "$deb" Package)
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
echo "$deb"
dpkg-deb -f "$deb" Package Version Architecture Depends Recommends
[[ $(basename "$deb") == "${name}_${version}_${arch}.deb" ]] || fail "package file name $(basename "$deb")"
[[ $(dpkg-deb -f "$deb" Depends) == *libqt6widgets6* ]] || fail "Depends not computed from the binaries"
[[ $(dpkg-deb -f "$deb" Recommends) == *qt6-translations-l10n* ]] || fail "qt6-translations-l10n not recommended"
[[ $(dpkg-deb -f "$deb" Depends) == *libsodium* ]] || fail "libsodium not among the dependencies"

section "contents"
lib=usr/lib/$multiarch
doc=usr/share/doc/$name
expected=(
    usr/bin/suite-host
    "$lib/libsuiteruntime.so" "$lib/libsuiteruntime.so.${version%%.*}" "$lib/libsuiteruntime.so.$version"
    "$lib/suite/modules/libSysMonitor.so"
    "$lib/pkgconfig/suite-module.pc"
    usr/include/suite/SuiteModule.h usr/include/suite/SuiteStrings.h
    usr/share/applications/suite-host.desktop
    usr/share/man/man1/suite-host.1.gz
    "$doc/README.md" "$doc/copyright" "$doc/changelog.gz"
    "usr/share/$name/postgres-schema.sql" "usr/share/$name/sqlserver-host-passwords.sql"
)
for size in 16 24 32 48 64 128 256; do
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/suite-host.png")
done
dpkg-deb -c "$deb" >"$work/contents"
cat "$work/contents"
# Every file above and nothing else (no build products, no test programs, no build files).
awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' "$work/contents" | sort >"$work/files"
printf '%s\n' "${expected[@]}" | sort >"$work/expected"
diff -u "$work/expected" "$work/files" || fail "the package's files differ from the list (- missing, + extra)"
awk '$2 != "root/root" { print }' "$work/contents" | grep . && fail "files not owned by root"
awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" { print }' "$work/contents" | grep . && fail "folder modes"

section "unpacked tree"
root=$work/root
dpkg -x "$deb" "$root"
grep -rlF --binary-files=text -e "$src" -e "$build" "$root" && fail "build-machine paths in the files above"
while IFS= read -r -d '' file; do
    readelf -h "$file" >/dev/null 2>&1 || continue
    while read -r runpath; do
        case $runpath in
            '$ORIGIN'|'$ORIGIN/'*) ;;
            *) fail "${file#"$root"/}: run path $runpath" ;;
        esac
    done < <(readelf -d "$file" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\2/p' | tr ':' '\n')
done < <(find "$root" -type f -print0)
soname=$(readelf -d "$root/$lib/libsuiteruntime.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ $soname == "libsuiteruntime.so.${version%%.*}" ]] || fail "runtime SONAME \"$soname\""
shown=$(env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen "$root/usr/bin/suite-host" --version 2>/dev/null)
[[ $shown == "suite-host $version" ]] || fail "suite-host --version shows \"$shown\", the package is $version"
found=$(env -u LD_LIBRARY_PATH ldd "$root/usr/bin/suite-host" \
        | sed -n "s/^\tlibsuiteruntime\.so\.${version%%.*} => \(.*\) (0x.*/\1/p")
echo "the unpacked host links $found"
[[ -n $found && $(realpath "$found") == $(realpath "$root/$lib/libsuiteruntime.so.$version") ]] \
    || fail "the unpacked host does not find the unpacked runtime"

section "desktop entry"
entry=$root/usr/share/applications/suite-host.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate"
for line in 'Name=景区票务管理系统' 'Comment=Scenic-area .*' 'Comment\[zh_CN\]=景区.*' 'Categories=Office;' \
            'Exec=suite-host' 'Icon=suite-host'; do
    grep -qx -- "$line" "$entry" || fail "the desktop entry has no line $line"
done

section "manual page"
man=$root/usr/share/man/man1/suite-host.1.gz
for option in $(env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen "$root/usr/bin/suite-host" --help 2>/dev/null \
                | grep -oE -- '--[a-z][a-z-]*' | grep -vx -- --help-all | sort -u); do   # Qt's own
    zcat "$man" | grep -qF -- "${option//-/\\-}" || fail "the manual page lacks $option"
done
LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$man" | head -n 4

section "lintian"
lintian --fail-on error --display-info "$deb" 2>&1 | tee "$work/lintian.log" || fail "lintian reports errors"
# The hardening flags are on unless the tree was configured without them (SUITE_HARDENING=OFF).
if grep -qx 'SUITE_HARDENING:BOOL=OFF' "$build/CMakeCache.txt"; then
    echo "this build tree has no hardening flags (SUITE_HARDENING=OFF): their checks are left out"
else
grep -E 'hardening|relro|bindnow|fortify|stack-protector' "$work/lintian.log" && fail "lintian finds the binaries unhardened"
# (grep reads each listing to its end: with -q it would stop the pipe early, and pipefail
# would count that as a failure.)
for binary in usr/bin/suite-host "$lib/libsuiteruntime.so.$version" "$lib/suite/modules/libSysMonitor.so"; do
    readelf -d "$root/$binary" | grep 'BIND_NOW' >/dev/null || fail "$binary: not linked with -z now"
    readelf -lW "$root/$binary" | grep 'GNU_RELRO' >/dev/null || fail "$binary: no RELRO segment"
done
readelf -sW "$root/usr/bin/suite-host" | grep '__stack_chk_fail' >/dev/null || fail "suite-host: no stack protector"
readelf -sW "$root/$lib/libsuiteruntime.so.$version" | grep '_chk@' >/dev/null || fail "runtime: not fortified"
fi

# Runs the unpacked host offscreen, with a home and data folder of its own and no library path,
# on a screen with room for its whole window (the offscreen platform's own is 800 wide).
cat >"$work/screen.json" <<'JSON'
{"windowFrameMargins": false,
 "screens": [{"name": "check", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]}
JSON
run_host() {
    env -u LD_LIBRARY_PATH -u SUITE_DEMO_DB QT_QPA_PLATFORM="offscreen:configfile=$work/screen.json" HOME="$work/home" \
        XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" \
        XDG_STATE_HOME="$work/state" SUITE_SYSTEM_CONFIG_DIR="$work/etc" \
        timeout 120 "$root/usr/bin/suite-host" "$@"
}
mkdir -p "$work/run" && chmod 700 "$work/run"
png_size() { file -b "$1" | sed -n 's/^PNG image data, \([0-9]*\) x \([0-9]*\),.*/\1x\2/p'; }

section "command line without a display"
for args in --help --version --help-all; do
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LD_LIBRARY_PATH "$root/usr/bin/suite-host" $args >"$work/answer.txt" 2>&1 \
        || fail "suite-host $args without a display: $(cat "$work/answer.txt")"
done
grep -qF -- '--set-password' "$work/answer.txt" || fail "--version/--help-all: $(cat "$work/answer.txt")"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LD_LIBRARY_PATH "$root/usr/bin/suite-host" --no-such-option \
    >/dev/null 2>"$work/unknown.txt" || status=$?
[[ $status == 2 ]] && grep -qF "no-such-option" "$work/unknown.txt" || fail "an unknown option: exit $status, $(cat "$work/unknown.txt")"
# Read whole first: grep -q ending early would break the pipe under pipefail.
manual=$(zcat "$root/usr/share/man/man1/suite-host.1.gz")
description=$(dpkg-deb -f "$deb" Description)
for word in .xls .xlsx .csv 数据库连接设置; do
    grep -qF -- "$word" <<<"$manual" || fail "the manual page does not name $word"
    grep -qF -- "$word" <<<"$description" || fail "the package description does not name $word"
done

section "unpacked host: system monitor on a fresh demo database"
status=0
run_host --demo --user 0001 --open-module 系统监控 --module-page monitor \
    --screenshot "$work/monitor.png" 2>"$work/monitor.log" || status=$?
cat "$work/monitor.log"
[[ $status == 0 ]] || fail "suite-host exited with $status"
grep -qF "creating the demo database $work/data/sysmonitor/suite-demo.db" "$work/monitor.log" \
    || fail "the host did not create a fresh demo database"
grep -qF "shows no control" "$work/monitor.log" && fail "the monitor page did not open"
[[ $(png_size "$work/monitor.png") == 1280x768 ]] || fail "screenshot: $(file -b "$work/monitor.png")"
if [[ -n ${SUITE_PACKAGE_SCREENSHOT:-} ]]; then
    cp "$work/monitor.png" "$SUITE_PACKAGE_SCREENSHOT"
fi

status=0
mkdir -p "$work/no-modules"
run_host --demo --user 0001 --modules "$work/no-modules" --open-module 系统监控 \
    --screenshot "$work/none.png" 2>"$work/override.log" || status=$?
[[ $status == 3 ]] && grep -qF "no module named" "$work/override.log" \
    || fail "--modules does not replace the default folder (exit $status)"

section "a module built against the unpacked header and pkg-config file"
export PKG_CONFIG_PATH=$root/$lib/pkgconfig
pkg-config --modversion suite-module
[[ $(pkg-config --modversion suite-module) == "$version" ]] || fail "pkg-config version"
moduledir=$(pkg-config --variable=moduledir suite-module)
[[ $(realpath "$moduledir") == $(realpath "$root/$lib/suite/modules") ]] || fail "pkg-config moduledir $moduledir"
# shellcheck disable=SC2046 # the flags are words
cc -std=c11 -Wall -Wextra -Werror -fPIC -shared -Wl,--no-undefined -o "$moduledir/libSuiteProbe.so" \
    "$src/tests/package/probe_module.c" $(pkg-config --cflags --libs suite-module) \
    || fail "the module does not build against the unpacked package"
pkg-config --cflags --libs suite-module | grep -qF "$root" || fail "pkg-config flags outside the unpacked tree"

status=0
SUITE_PROBE_RECORD=$work/probe.txt run_host --demo --user 0001 --open-module 探针模块 \
    --screenshot "$work/probe.png" --screenshot-delay 200 2>"$work/probe.log" || status=$?
cat "$work/probe.log"
[[ $status == 0 ]] || fail "the host did not open the module built against the package (exit $status)"
record=$(cat "$work/probe.txt" 2>/dev/null || true)
echo "module saw: $record"
[[ $record == "user=0001 application=1 connection=1 panel=1" ]] || fail "the module was not opened as expected"

echo
if ((failures > 0)); then
    echo "package check: $failures failures" >&2
    exit 1
fi
echo "package check: passed"
