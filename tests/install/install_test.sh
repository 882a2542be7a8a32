#!/usr/bin/env bash
# install_test.sh BUILD SCRATCH: installs BUILD into SCRATCH/prefix and checks what a user of
# the installed programs sees; makes the Debian package into SCRATCH/package. Fails with the
# first thing that is wrong.
set -euo pipefail
build=$1
scratch=$2
prefix=$scratch/prefix
rm -rf "$scratch"
mkdir -p "$scratch/elsewhere"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >"$scratch/install.log"

for program in wiroterm vumotest padixview bgidemo; do
  binary=$prefix/bin/$program
  [ -x "$binary" ] || fail "$binary is not installed"
  (cd "$scratch/elsewhere" && "$binary" --help >"$scratch/$program.help" 2>"$scratch/$program.err") ||
    fail "$program --help ended with status $?"
  [ -s "$scratch/$program.err" ] && fail "$program --help wrote to standard error: $(cat "$scratch/$program.err")"
  grep -q "^usage: $program " "$scratch/$program.help" || fail "$program --help has no usage line"
  long=$(awk 'length($0) > 80' "$scratch/$program.help")
  [ -z "$long" ] || fail "$program --help has lines over 80 columns: $long"
  # A configuration error says what is wrong, and nothing about a serial port.
  if (cd "$scratch/elsewhere" && "$binary" --set no.such.key=1 >/dev/null 2>"$scratch/$program.bad"); then
    fail "$program took an unknown key"
  fi
  grep -q 'unknown key "no.such.key"' "$scratch/$program.bad" || fail "$program: $(cat "$scratch/$program.bad")"
  grep -q COM1 "$scratch/$program.bad" && fail "$program: a configuration error mentions COM1"
done

# The three programs' own lines come first: what the program is, and how to leave it.
head -n 1 "$scratch/wiroterm.help" | grep -q '^wiroterm: ' || fail "wiroterm --help starts otherwise"
grep -q '^  Alt+X ' "$scratch/wiroterm.help" || fail "wiroterm --help does not say Alt+X leaves"
for program in vumotest padixview; do
  head -n 1 "$scratch/$program.help" | grep -q "^$program: " || fail "$program --help starts otherwise"
  grep -q '^  Esc ' "$scratch/$program.help" || fail "$program --help does not say Esc leaves"
done

for program in wiroterm vumotest padixview; do
  page=$prefix/share/man/man1/$program.1
  [ -f "$page" ] || fail "$page is not installed"
  MANWIDTH=80 man -l "$page" >"$scratch/$program.man" 2>"$scratch/$program.man.err" ||
    fail "man -l $page: $(cat "$scratch/$program.man.err")"
  [ -s "$scratch/$program.man.err" ] && fail "man -l $page warns: $(cat "$scratch/$program.man.err")"
  for section in NAME SYNOPSIS DESCRIPTION KEYS FILES 'MACHINE KEYS'; do
    grep -q "^$section\$" "$scratch/$program.man" || fail "$program(1) has no $section section"
  done
  grep -q 'joystick.a.range' "$scratch/$program.man" || fail "$program(1) lacks the machine keys"
done

demo=$prefix/share/pcsim/padixview/demo_stick.txt
[ -f "$demo" ] || fail "the demo stick is not installed at $demo"
# Without a stick the installed padixview names the installed demo stick.
(cd "$scratch/elsewhere" && DISPLAY= WAYLAND_DISPLAY= "$prefix/bin/padixview" --set joystick.a=none \
  </dev/null >/dev/null 2>"$scratch/padixview.run") || true
grep -qF -- "--set joystick.a=script:$demo " "$scratch/padixview.run" ||
  fail "padixview does not name its installed demo stick: $(cat "$scratch/padixview.run")"

# The Debian package: the same files, the libraries it needs named.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/package" >"$scratch/cpack.log" ||
  fail "cpack: $(cat "$scratch/cpack.log")"
deb=$(ls "$scratch"/package/*.deb)
dpkg-deb -f "$deb" Depends | grep -q libncursesw6 || fail "the package does not depend on ncursesw"
dpkg-deb -c "$deb" >"$scratch/package.files"
for file in usr/bin/wiroterm usr/bin/vumotest usr/bin/padixview usr/bin/bgidemo \
  usr/share/man/man1/wiroterm.1 usr/share/pcsim/padixview/demo_stick.txt; do
  grep -q " \./$file\$" "$scratch/package.files" || fail "the package lacks $file"
done
echo "installed, run, rendered and packaged"
