#!/bin/bash
# make install into a temporary prefix, then both installed programs on the installed sample
# tree: the batch checks and merges it (also under the Polish locale, built here when the
# machine has none), the window starts on it with its options in the user's configuration.
# Usage: InstallTest.sh BUILD_DIRECTORY
set -euo pipefail
build=$1
root=$(mktemp -d "${TMPDIR:-/tmp}/trasolit-install.XXXXXX")
trap 'rm -rf "$root"' EXIT
prefix=$root/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/trasolit bin/trasolit-batch share/trasolit/Instrukcja.pdf \
            share/trasolit/Historia_zmian.pdf share/applications/trasolit.desktop \
            share/icons/hicolor/256x256/apps/trasolit.png; do
    [[ -s $prefix/$file ]] || fail "$file not installed"
done
for dir in polska_uklady Dane_testowe; do
    [[ -d $prefix/share/trasolit/$dir ]] || fail "share/trasolit/$dir not installed"
done
[[ ! -e $prefix/bin/polska_uklady ]] || fail "the catalogue is beside the installed program"
grep -qx 'Exec=trasolit' "$prefix/share/applications/trasolit.desktop" || fail "desktop entry"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$prefix/share/applications/trasolit.desktop"
fi

# The installed programs are found by name, as after make install with bin/ on PATH.
export PATH=$prefix/bin:$PATH HOME=$root/home
unset XDG_CONFIG_HOME
mkdir -p "$HOME"
sample=$prefix/share/trasolit/Dane_testowe

[[ $(trasolit-batch --version) == "trasolit-batch v.102 :: 20101222" ]] || fail "--version"
help=$(trasolit-batch --help)
grep -qF -- "--options ~/.config/trasolit/options.ini" <<<"$help" || fail "help: installed options"
grep -qF -- "--options build/release/src/app/options.ini" <<<"$help" || fail "help: build options"

trasolit-batch check "$sample" "$root/wyniki" --quiet >"$root/check.txt" ||
    fail "check: status $? $(cat "$root/check.txt")"
ls "$root"/wyniki/Dane_testowe_*/raport_prjs.html >/dev/null || fail "no raport_prjs.html"
# The catalogue of the installation names the sample tree's systems.
grep -q "PUWG 1992" "$root"/wyniki/Dane_testowe_*/raport_prjs.html || fail "catalogue not read"

# The batch under the Polish locale (with its own short date and time) names the run directory
# dd.MM.yyyy_HH-mm-ss, as the window does.
polish=pl_PL.UTF-8
if ! LC_ALL=$polish locale 2>&1 | grep -q "Cannot set"; then
    :
elif command -v localedef >/dev/null; then
    mkdir -p "$root/locale"
    localedef -i pl_PL -f UTF-8 "$root/locale/$polish" 2>/dev/null || true
    export LOCPATH=$root/locale
fi
# glibc keeps a few bytes of a locale loaded from LOCPATH for the life of the process, which the
# leak checker of a sanitized build would report: not the program's, so not checked here.
LC_ALL=$polish ASAN_OPTIONS=detect_leaks=0 trasolit-batch merge "$sample" "$root/pl" --join \
    --quiet >"$root/merge.txt" ||
    fail "merge: status $? $(cat "$root/merge.txt")"
run=$(ls "$root/pl")
[[ $run =~ ^Dane_testowe_[0-9]{2}\.[0-9]{2}\.[0-9]{4}_[0-9]{2}-[0-9]{2}-[0-9]{2}$ ]] ||
    fail "run directory $run"
shp=$(find "$root/pl/$run" -name 'dzialki.shp' | head -1)
[[ -n $shp ]] || fail "no merged dzialki.shp"
if command -v ogrinfo >/dev/null; then
    ogrinfo -ro -so -al "$shp" | grep -q "Feature Count: [1-9]" || fail "ogrinfo: $shp"
fi

# The window, installed, starts on the installed sample tree and keeps its options in
# ~/.config/trasolit, not beside the program. It is left running for a few seconds.
status=0
QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 timeout -s TERM 5 trasolit \
    >"$root/window.txt" 2>&1 || status=$?
[[ $status == 124 ]] || fail "the window ended with $status: $(cat "$root/window.txt")"
options=$HOME/.config/trasolit/options.ini
[[ -f $options ]] || fail "no $options"
grep -qxF "MainDirectory=$sample" "$options" || fail "MainDirectory in $(cat "$options")"
[[ ! -e $prefix/bin/options.ini && ! -e $prefix/share/trasolit/options.ini ]] ||
    fail "options.ini inside the installation"
echo "installed and run from $prefix"
