#!/usr/bin/env bash
# docs_commands_test.sh SOURCE BUILD SCRATCH: runs each `scripts/run [PROGRAM] [ARGS]` line of
# the code blocks of SOURCE/README.md and SOURCE/docs/*.md as BUILD's PROGRAM with ARGS (and,
# for wiroterm, the pty link scripts/run adds), from SCRATCH, where `apps` leads to the
# source's and a code block that starts with "# NAME" is the file NAME. Without a terminal
# (standard input is not one, no display server) a program stops after its set-up, so each
# command must get that far: no status 2, no message about a key or a value. `--help` must
# end with 0.
set -euo pipefail
src=$1
build=$2
scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch"
ln -s "$src/apps" "$scratch/apps"
cd "$scratch"

docs=("$src/README.md" "$src"/docs/*.md)

# The files the documentation shows as code blocks headed "# NAME".
awk '
  /^```/ { inside = !inside; file = ""; next }
  inside && file == "" && /^# [A-Za-z0-9_.-]+$/ && !seen[$2]++ { file = $2; next }
  inside && file != "" { print > file }
' "${docs[@]}"

commands=$(awk '/^```/ { inside = !inside; next } inside && /^scripts\/run( |$)/' "${docs[@]}")
[ -n "$commands" ] || { echo "no scripts/run commands found in the documentation" >&2; exit 1; }

failed=0
count=0
while IFS= read -r line; do
  command=${line%%#*}  # the comment after the command
  read -r -a words <<<"$command"
  program=wiroterm
  args=("${words[@]:1}")
  case "${args[0]:-}" in
    wiroterm | vumotest | padixview | bgidemo)
      program=${args[0]}
      args=("${args[@]:1}")
      ;;
  esac
  # The pty link scripts/run adds where the arguments leave COM1 alone.
  extra=()
  if [ "$program" = wiroterm ] && ! printf '%s\n' "${args[@]}" | grep -qE '^(--config|com1=)'; then
    extra=(--set "com1=pty:$scratch/wiroterm-com1")
  fi
  count=$((count + 1))
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY "$build/apps/$program/$program" "${extra[@]}" "${args[@]}" \
    </dev/null >"$scratch/out" 2>"$scratch/err" || status=$?
  wrong=""
  if printf '%s\n' "${args[@]}" | grep -qx -- --help; then
    [ "$status" -eq 0 ] || wrong="status $status"
  elif [ "$status" -eq 2 ]; then
    wrong="status 2"
  elif grep -qE 'bad value|unknown key|unknown argument' "$scratch/err"; then
    wrong="a message about the configuration"
  fi
  if [ -n "$wrong" ]; then
    echo "FAIL ($wrong): $line" >&2
    sed 's/^/    /' "$scratch/err" >&2
    failed=1
  fi
done <<<"$commands"
# padixview without a stick says in one line how to try the demo stick, naming a file that is
# there, as the documentation says it does.
env -u DISPLAY -u WAYLAND_DISPLAY "$build/apps/padixview/padixview" --set joystick.a=none \
  </dev/null >/dev/null 2>"$scratch/err" || true
demo=$(sed -n 's/^padixview: no stick to show; try the demo stick with --set joystick.a=script:\([^ ]*\) (the picture goes .*)$/\1/p' "$scratch/err")
if [ -z "$demo" ] || [ ! -f "$demo" ]; then
  echo "FAIL: padixview without a stick names no demo stick that is there:" >&2
  sed 's/^/    /' "$scratch/err" >&2
  failed=1
fi
echo "$count commands of the documentation run"
exit $failed
