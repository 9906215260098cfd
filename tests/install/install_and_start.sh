#!/usr/bin/env bash
# install_and_start.sh BUILD_DIR CMAKE: installs the build into a fresh prefix, checks the
# installed tree, starts the installed program offscreen with its own home and runtime folders,
# and asks it from a second instance whether its main window is up (the second instance exits at
# once only when the first one raised its window). The first one is then ended.
set -euo pipefail
build=$1
cmake=${2:-cmake}
work=$(mktemp -d /tmp/orla-install.XXXXXX)
first=
cleanup() {
  if [ -n "$first" ] && kill -0 "$first" 2>/dev/null; then kill -TERM "$first" 2>/dev/null || true; wait "$first" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "install_and_start: $*" >&2; exit 1; }

prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" > "$work/install.log" || { cat "$work/install.log"; fail "cmake --install failed"; }

# The installed tree.
libdir=$(cd "$prefix" && ls -d lib*/OrlaMica 2>/dev/null | head -1)
[ -n "$libdir" ] || fail "no program folder under $prefix/lib*"
program=$prefix/$libdir/OrlaMica
[ -x "$program" ] || fail "no program at $program"
[ -L "$prefix/bin/OrlaMica" ] && [ "$(readlink -f "$prefix/bin/OrlaMica")" = "$(readlink -f "$program")" ] ||
  fail "bin/OrlaMica does not lead to the program"
for lib in Mosavel Arbolin Journex Retrova Alertix Glimp Warble Mortem OrlaThreads OrlaIcons; do
  [ -f "$prefix/$libdir/lib$lib.so" ] || fail "lib$lib.so is not beside the program"
done
for file in OrlaMica Mosavel Arbolin Journex Retrova Alertix; do
  [ -f "$prefix/$libdir/language/$file.xml" ] || fail "language/$file.xml is not beside the program"
done
# Nothing found through the build folder: the run paths name the program's own folder only.
for f in "$program" "$prefix/$libdir"/lib*.so; do
  runpath=$(readelf -d "$f" | sed -n 's/.*R\(UN\)\?PATH.*\[\(.*\)\]/\2/p')
  case "$runpath" in *"$build"*) fail "$(basename "$f") still looks in $runpath" ;; esac
done
entry=$prefix/share/applications/OrlaMica.desktop
[ -f "$entry" ] || fail "no desktop entry"
grep -qx "Type=Application" "$entry" || fail "desktop entry: no Type"
grep -qx "Icon=OrlaMica" "$entry" || fail "desktop entry: no Icon"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ "$(readlink -f "$exec_line")" = "$(readlink -f "$program")" ] || fail "desktop entry runs '$exec_line'"
icon=$prefix/share/icons/hicolor/scalable/apps/OrlaMica.svg
[ -f "$icon" ] || fail "no program icon in the hicolor folder"
grep -q "<svg" "$icon" && ! grep -q "currentColor" "$icon" || fail "the program icon has no colours of its own"

# The installed program, from the desktop entry's command, with nothing of the build around.
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config
export XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset LD_LIBRARY_PATH QT_PLUGIN_PATH
cd "$work"
"$exec_line" > "$work/first.log" 2>&1 &
first=$!
# The first instance holds its lock once it runs; then a second one asks it for its window.
for _ in $(seq 1200); do
  [ -e "$XDG_RUNTIME_DIR/OrlaMica.lock" ] && break
  kill -0 "$first" 2>/dev/null || { cat "$work/first.log"; fail "the installed program ended at start"; }
  sleep 0.1
done
[ -e "$XDG_RUNTIME_DIR/OrlaMica.lock" ] || fail "the installed program never took its lock"
set +e
timeout 120 "$exec_line" > "$work/second.log" 2>&1
second=$?
set -e
[ "$second" -eq 0 ] || { cat "$work/first.log" "$work/second.log"; fail "the second instance answered $second, not: the first one's window is up"; }
kill -0 "$first" 2>/dev/null || { cat "$work/first.log"; fail "the first instance ended"; }
[ -d "$XDG_DATA_HOME/OrlaMica" ] || fail "the program made no data folder"
echo "install_and_start: installed in $prefix, started from its desktop entry, window up"
