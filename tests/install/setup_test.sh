#!/usr/bin/env bash
# tools/setup.sh as users of every kind meet it, against stand-ins for sudo, apt-get and dpkg-query
# (nothing is installed): with nothing missing it says nothing; with packages missing it installs
# them through sudo where sudo may be used, and otherwise fails with one line that names them and
# the command that installs them (and one on SETUP=no), never with sudo's own words.
#
#   setup_test.sh SOURCE-DIR
set -uo pipefail

setup=$(cd "$1" && pwd)/tools/setup.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/spotlumen-setup-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# shellcheck disable=SC2016  # the stand-ins' own variables are written unexpanded
# A bin folder with the few real tools the script uses and stand-ins for the rest. SUDO is
# "none" (no sudo), "password" (asks for one, which this user does not have rights for) or
# "granted" (runs the command). MISSING lists the packages dpkg-query calls not installed.
stand_ins() {
  local bin=$work/bin-$1 tool
  rm -rf "$bin" && mkdir -p "$bin"
  for tool in bash env grep cat true; do ln -s "$(type -P "$tool")" "$bin/$tool"; done
  printf '#!/bin/sh\n[ "$1" = -u ] && echo 1000\n' >"$bin/id"
  printf '#!/bin/sh\nfor p in $MISSING; do [ "$p" = "$3" ] && exit 1; done\necho "install ok installed"\n' \
    >"$bin/dpkg-query"
  printf '#!/bin/sh\necho "$*" >>"%s/apt-get.log"\n[ -z "${APT_FAILS:-}" ]\n' "$work" >"$bin/apt-get"
  case $1 in
    password) printf '%s\n' '#!/bin/sh' 'echo "sudo: a password is required" >&2' \
      'echo "Sorry, user nobody may not run sudo." >&2' 'exit 1' >"$bin/sudo" ;;
    granted) printf '#!/bin/sh\n[ "$1" = -n ] && shift\nexec "$@"\n' >"$bin/sudo" ;;
  esac
  chmod +x "$bin"/*
  echo "$bin"
}

# run SUDO MISSING [TERMINAL]: runs the script; its status, stdout and stderr land in $work.
run() {
  local bin
  bin=$(stand_ins "$1")
  rm -f "$work/apt-get.log"
  if [ "${3:-}" = terminal ]; then
    # A terminal of its own, where sudo would ask for the password.
    env -i PATH="$bin" MISSING="$2" "$(command -v script)" -qec "bash '$setup' 2>'$work/err'" /dev/null </dev/null >"$work/out"
  else
    env -i PATH="$bin" MISSING="$2" APT_FAILS="${APT_FAILS:-}" bash "$setup" >"$work/out" 2>"$work/err" </dev/null
  fi
  echo $? >"$work/status"
}

# refused WHY: the script failed with its two lines, the first naming the missing packages (xvfb
# trayer, and npm, which the stand-in folder lacks), WHY and the command; nothing was installed.
refused() {
  local why=$1 first
  [ "$(cat "$work/status")" = 1 ] || fail "$why: exits $(cat "$work/status")"
  # Before asking for a password it says why; then the two lines.
  [ "$(grep -vc "^setup: installing .* needs sudo$" "$work/err")" = 2 ] ||
    fail "$why: not two lines on stderr: $(cat "$work/err")"
  first=$(tail -n2 "$work/err" | head -n1)
  grep -qF "missing Debian packages: xvfb trayer npm ($why)" <<<"$first" || fail "$why: the line says: $first"
  grep -qF "apt-get install --no-install-recommends xvfb trayer npm" <<<"$first" || fail "$why: no command: $first"
  grep -q "SETUP=no" "$work/err" || fail "$why: SETUP=no is not named"
  ! grep -q "^sudo:\|^Sorry" "$work/err" "$work/out" || fail "$why: sudo's own words are shown"
  [ ! -f "$work/apt-get.log" ] || grep -qv "^update" "$work/apt-get.log" ||
    [ -n "${APT_FAILS:-}" ] || fail "$why: apt-get ran: $(cat "$work/apt-get.log")"
}

bin=$(stand_ins granted) && ln -s "$(type -P true)" "$bin/npm"
if ! env -i PATH="$bin" MISSING="" bash "$setup" >"$work/out" 2>"$work/err" </dev/null ||
  [ -s "$work/out" ] || [ -s "$work/err" ]; then
  fail "nothing missing: $(cat "$work/out" "$work/err")"
fi
[ ! -f "$work/apt-get.log" ] || fail "nothing missing, yet apt-get ran"

run granted "xvfb trayer"
[ "$(cat "$work/status")" = 0 ] || fail "with sudo granted: exits $(cat "$work/status"): $(cat "$work/err")"
grep -qx "install -y -q --no-install-recommends xvfb trayer npm" "$work/apt-get.log" 2>/dev/null ||
  fail "with sudo granted, apt-get was not asked for the missing packages: $(cat "$work/apt-get.log" 2>&1)"

run none "xvfb trayer" && refused "there is no sudo"
grep -qF "run as root: apt-get install" "$work/err" || fail "without sudo, the command is not root's: $(cat "$work/err")"
run password "xvfb trayer" && refused "sudo needs a password and there is no terminal to ask on"
if command -v script >/dev/null; then
  run password "xvfb trayer" terminal && refused "this user may not use sudo"
fi
APT_FAILS=1 run granted "xvfb trayer" && APT_FAILS=1 refused "apt-get update failed"

[ "$failures" -eq 0 ] && echo "setup: passed" && exit 0
exit 1
