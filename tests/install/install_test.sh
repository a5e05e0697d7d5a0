#!/usr/bin/env bash
# Checks of Spotlumen as a user or a packager gets it: the tree that `cmake --install` writes under
# a DESTDIR, its desktop entries, metainfo, manual page and icon checked with the Debian tools, the
# installed program's command line, the installed program drawing its panel in its own typeface,
# and the Debian package. Run by ctest (label "install"), one step per test:
#
#   install_test.sh STEP BUILD-DIR WORK-DIR
#
# STEP is one of: install (the fixture: writes WORK-DIR/root and WORK-DIR/autostart), layout,
# validate, command-line, typeface, package. A step prints what is wrong and exits 1.
set -uo pipefail

step=$1
build=$(cd "$2" && pwd)
work=$3
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
prefix=$(cache CMAKE_INSTALL_PREFIX)
app_id=$(cache SPOTLUMEN_APP_ID)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
root=$work/root
autostart_root=$work/autostart
if [ "$prefix" = /usr ]; then autostart_dir=/etc/xdg/autostart; else autostart_dir=$prefix/etc/xdg/autostart; fi
typeface=(IBMPlexSansThai-Regular.woff IBMPlexSansThai-Medium.woff IBMPlexSansThai-SemiBold.woff
  IBMPlexSansThai-Bold.woff)

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
finish() {
  [ "$failures" -eq 0 ] && echo "$step: passed" && exit 0
  echo "$step: $failures failures" >&2
  exit 1
}

# The KWin effect's files, where the build has the effect: its plugin in KWin's own folder and its
# package's documents.
kwin_plugin_dir=$(cache SPOTLUMEN_KWIN_PLUGIN_DIR)
kwin_files() {
  [ -n "$kwin_plugin_dir" ] || return 0
  printf '%s\n' "$kwin_plugin_dir/spotlumen.so" "$prefix/share/doc/spotlumen-kwin-effect/copyright" \
    "$prefix/share/doc/spotlumen-kwin-effect/changelog.gz"
}

# Every file of the program's own package, relative to the DESTDIR.
program_files() {
  local share=$prefix/share f
  printf '%s\n' "$prefix/bin/spotlumen" \
    "$share/applications/$app_id.desktop" \
    "$share/metainfo/$app_id.metainfo.xml" \
    "$share/icons/hicolor/scalable/apps/$app_id.svg" \
    "$share/man/man1/spotlumen.1.gz" \
    "$share/doc/spotlumen/LICENSE" "$share/doc/spotlumen/copyright" "$share/doc/spotlumen/changelog.gz" \
    "$share/spotlumen/fonts/LICENSE.txt"
  for f in "${typeface[@]}"; do echo "$share/spotlumen/fonts/$f"; done
}

# The GNOME Shell extension's files, where the build has the extension: the variant it installs,
# and its package's documents.
gnome_variant=$(cache SPOTLUMEN_GNOME_INSTALLED_VARIANT)
gnome_uuid=$(cache SPOTLUMEN_GNOME_UUID)
gnome_files() {
  [ -n "$gnome_variant" ] || return 0
  local made=$build/agents/gnome/install/$gnome_variant/$gnome_uuid
  (cd "$made" && find . -type f -printf "$prefix/share/gnome-shell/extensions/$gnome_uuid/%P\n")
  printf '%s\n' "$prefix/share/doc/spotlumen-gnome-extension/copyright" \
    "$prefix/share/doc/spotlumen-gnome-extension/changelog.gz"
}

# Every file the install writes.
expected_files() {
  program_files
  kwin_files
  gnome_files
}

step_install() {
  rm -rf "$root" "$autostart_root"
  DESTDIR=$root cmake --install "$build" >"$work/install.log" 2>&1 || {
    cat "$work/install.log" >&2
    fail "cmake --install failed"
  }
  DESTDIR=$autostart_root cmake --install "$build" --component autostart >>"$work/install.log" 2>&1 ||
    fail "cmake --install --component autostart failed"
}

step_layout() {
  local listed
  listed=$(cd "$root" && find . -type f -printf '/%P\n' | sort)
  if [ "$listed" != "$(expected_files | sort)" ]; then
    fail "the installed files differ from the expected layout:"
    diff <(expected_files | sort) <(echo "$listed") >&2
  fi
  [ -x "$root$prefix/bin/spotlumen" ] || fail "bin/spotlumen is not executable"
  local f
  for f in "${typeface[@]}"; do
    cmp -s "$root$prefix/share/spotlumen/fonts/$f" "$build/fonts/$f" || fail "the installed $f is not the build's"
  done
  grep -q "SIL OPEN FONT LICENSE Version 1.1" "$root$prefix/share/spotlumen/fonts/LICENSE.txt" ||
    fail "the typeface's licence is not the OFL"
  grep -q "GNU GENERAL PUBLIC LICENSE" "$root$prefix/share/doc/spotlumen/LICENSE" || fail "no GPL in the licence file"
  # The autostart entry: only when asked for, and then the desktop entry itself.
  listed=$(cd "$autostart_root" && find . -type f -printf '/%P\n')
  [ "$listed" = "$autostart_dir/$app_id.desktop" ] || fail "the autostart component installs '$listed'"
  cmp -s "$autostart_root$autostart_dir/$app_id.desktop" "$root$prefix/share/applications/$app_id.desktop" ||
    fail "the autostart entry is not the desktop entry"
}

step_validate() {
  local entry out
  for entry in "$root$prefix/share/applications/$app_id.desktop" "$autostart_root$autostart_dir/$app_id.desktop"; do
    out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate rejects $entry"
    [ -z "$out" ] || fail "desktop-file-validate on $entry: $out"
  done
  grep -qx "Exec=spotlumen" "$root$prefix/share/applications/$app_id.desktop" || fail "the entry does not start spotlumen"
  grep -qx "Icon=$app_id" "$root$prefix/share/applications/$app_id.desktop" || fail "the entry names another icon"

  out=$(appstreamcli validate --no-net --explain "$root$prefix/share/metainfo/$app_id.metainfo.xml" 2>&1) ||
    fail "appstreamcli rejects the metainfo: $out"
  # The metainfo's launchable, its screenshots and the release agree with the tree and the build.
  local metainfo=$root$prefix/share/metainfo/$app_id.metainfo.xml shot
  grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" || fail "wrong launchable"
  grep -q "<release version=\"$version\"" "$metainfo" || fail "no release $version in the metainfo"
  grep -q '<content_rating type="oars-1.1"' "$metainfo" || fail "no OARS content rating"
  for shot in $(grep -o '[^/]*\.png</image>' "$metainfo" | sed 's/<.*//'); do
    [ -f "$source_dir/data/screenshots/$shot" ] || fail "the metainfo shows $shot, which data/screenshots lacks"
  done

  # The manual page: formatted without a warning, with the sections a user looks for.
  local page=$root$prefix/share/man/man1/spotlumen.1.gz text
  out=$(MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [ -z "$out" ] || fail "the manual page has formatting warnings: $out"
  text=$(MANWIDTH=200 man -E UTF-8 -l "$page" 2>/dev/null)
  for want in "^OPTIONS" "^KEYS" "^FILES" "^ENVIRONMENT" "^EXIT STATUS" "Alt\+1" "Alt\+2" "Alt\+3" "Esc" \
    "Spotlumen/Spotlumen.conf" "haloSize" "haloAutoOff" "zoomLevel" "SPOTLUMEN_FONTS" "spotlumen $version|Spotlumen $version"; do
    grep -Eq "$want" <<<"$text" || fail "the manual page lacks $want"
  done

  # The icon renders: the accent-coloured square with a white symbol on it, nothing outside it.
  if command -v rsvg-convert >/dev/null && command -v convert >/dev/null; then
    local png=$work/icon.png corner inside white
    rsvg-convert -w 128 -h 128 "$root$prefix/share/icons/hicolor/scalable/apps/$app_id.svg" -o "$png" ||
      fail "the icon does not render"
    corner=$(convert "$png" -format '%[fx:int(255*p{2,2}.a)]' info:)
    inside=$(convert "$png" -format '%[hex:p{14,64}]' info:)
    white=$(convert "$png" -alpha off -fuzz 5% -fill black +opaque white -fill white -opaque white \
      -format '%[fx:mean]' info:)
    [ "$corner" = 0 ] || fail "the icon's corner is not transparent (alpha $corner)"
    [[ "$inside" == ED2B36* ]] || fail "the icon's square is not the accent colour ($inside)"
    awk -v w="$white" 'BEGIN { exit !(w > 0.05 && w < 0.5) }' || fail "the icon's white symbol covers $white of it"
  else
    echo "validate: rsvg-convert or convert missing; the icon is not drawn"
  fi
}

# The installed program's command line, without a display: --help and --version answer and exit
# 0; anything else gets one line on stderr and exit 2, before any display is opened.
step_command_line() {
  local program=$root$prefix/bin/spotlumen out err status
  out=$(env -u DISPLAY "$program" --help 2>"$work/err") status=$?
  [ "$status" = 0 ] || fail "--help exits $status"
  grep -q "^Usage: spotlumen" <<<"$out" || fail "--help prints no usage: $out"
  grep -q "Alt+1" <<<"$out" || fail "--help names no hot key"
  out=$(env -u DISPLAY "$program" --version 2>"$work/err") status=$?
  [ "$status" = 0 ] || fail "--version exits $status"
  [ "$(head -n1 <<<"$out")" = "spotlumen $version" ] || fail "--version prints '$(head -n1 <<<"$out")'"
  local args
  while IFS= read -r args; do
    # shellcheck disable=SC2086  # each row is a whole command line
    out=$(env -u DISPLAY "$program" $args 2>"$work/err") status=$?
    err=$(cat "$work/err")
    [ "$status" = 2 ] || fail "'spotlumen $args' exits $status"
    [ -z "$out" ] || fail "'spotlumen $args' prints on stdout: $out"
    [ "$(wc -l <"$work/err")" = 1 ] || fail "'spotlumen $args' prints not one line on stderr: $err"
  done <<'ROWS'
--bogus
-display :0
-platform offscreen
--help=all
--help --version
extra
ROWS
}

# The control panel of a program run with a given typeface set-up, as a PNG of its window.
# panel_picture NAME PROGRAM USER-FONTS [ENV...]: leaves WORK-DIR/NAME.png, or fails. With
# USER-FONTS "yes" the user's own font folder ($XDG_DATA_HOME/fonts) holds the typeface. The
# program runs through $runner (a command that runs its arguments), when one is set.
runner=()
panel_picture() {
  local name=$1 program=$2 user_fonts=$3 pid icon panel geometry
  shift 3
  local home=$work/home-$name
  rm -rf "$home" && mkdir -p "$home/config" "$home/data/fonts" "$home/cache"
  [ "$user_fonts" = yes ] && cp "$build/fonts/"*.woff "$home/data/fonts/"
  desktop_launch "$name" env -u SPOTLUMEN_FONTS HOME="$home" XDG_CONFIG_HOME="$home/config" \
    XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" "$@" "${runner[@]}" "$program"
  pid=${DESKTOP_PIDS[-1]}
  if ! desktop_wait 30 "the tray icon of $name" desktop_tray_icon "$pid"; then
    fail "$name showed no tray icon"
    return 1
  fi
  icon=$(desktop_tray_icon "$pid") && read -r -a geometry <<<"$(desktop_window_geometry "$icon")"
  env "${DESKTOP_ENV[@]}" xdotool mousemove $((geometry[0] + geometry[2] / 2)) $((geometry[1] + geometry[3] / 2)) click 1
  if ! desktop_wait 10 "the panel of $name" desktop_window_of "$pid" 380 384; then
    fail "$name opened no panel"
    return 1
  fi
  panel=$(desktop_window_of "$pid" 380 384)
  desktop_wait 5 "the panel's drawing" desktop_pixel_near 19 31 ed2b36 40 "$panel" || true
  read -r -a geometry <<<"$(desktop_window_geometry "$panel")"
  desktop_screenshot "$work/$name.png" "${geometry[@]}" >/dev/null || fail "no picture of the panel of $name"
  kill -TERM "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}

# How many pixels two panel pictures differ in.
differing_pixels() { compare -metric AE "$1" "$2" null: 2>&1 | cut -d' ' -f1; }

# The installed program, given no SPOTLUMEN_FONTS, draws the panel's Thai text exactly as the build's
# program does with the typeface named outright; without the installed typeface it draws it
# otherwise, and with the typeface among the user's fonts alone it draws it the same again.
#
# A real install on this machine (make install) holds the typeface in the configured prefix's
# folder, where the program looks too: the tree without its typeface is then run with that folder
# hidden behind an empty one, in a mount namespace of its own.
desktop_dir=""
step_typeface() {
  # shellcheck source=tools/desktop.sh
  . "$source_dir/tools/desktop.sh"
  DESKTOP_READER=$build/spotlumen-screenshot
  local bare=$work/bare installed_fonts=$prefix/share/spotlumen/fonts hidden=no
  desktop_dir=$(mktemp -d "${TMPDIR:-/tmp}/spotlumen-install-XXXXXX")
  trap 'desktop_stop; rm -rf "$desktop_dir"' EXIT
  desktop_start "$desktop_dir" || {
    fail "no virtual desktop"
    finish
  }
  # The same tree without its typeface, and a user font folder holding it.
  rm -rf "$bare" && cp -a "$root" "$bare" && rm -rf "$bare$prefix/share/spotlumen/fonts"

  panel_picture reference "$build/spotlumen" no SPOTLUMEN_FONTS="$build/fonts" || finish
  panel_picture installed "$root$prefix/bin/spotlumen" no || finish
  if [ -d "$installed_fonts" ]; then
    mkdir -p "$desktop_dir/empty"
    local hide=(sh -c 'mount --bind "$0" "$1" && shift && exec "$@"' "$desktop_dir/empty" "$installed_fonts")
    if [ "$(id -u)" = 0 ] && unshare --mount "${hide[@]}" true 2>/dev/null; then
      runner=(unshare --mount "${hide[@]}") hidden=yes
    elif unshare --user --map-root-user --mount "${hide[@]}" true 2>/dev/null; then
      runner=(unshare --user --map-root-user --mount "${hide[@]}") hidden=yes
    fi
    echo "typeface: $installed_fonts exists on this machine;" \
      "$([ "$hidden" = yes ] && echo "hidden from" || echo "cannot be hidden from (no mount namespace):") the tree without its typeface"
  fi
  panel_picture bare "$bare$prefix/bin/spotlumen" no || finish
  panel_picture user-fonts "$bare$prefix/bin/spotlumen" yes || finish
  runner=()

  local d
  d=$(differing_pixels "$work/reference.png" "$work/installed.png")
  [ "$d" = 0 ] || fail "the installed program's panel differs from the reference in $d pixels"
  d=$(differing_pixels "$work/reference.png" "$work/bare.png")
  if [ -d "$installed_fonts" ] && [ "$hidden" = no ]; then
    # It finds the machine's own copy then, as it should.
    [ "$d" = 0 ] || fail "without its typeface, beside a real install, the panel differs from the reference in $d pixels"
  else
    [ "$d" != 0 ] || fail "without its typeface the panel looks the same: the comparison proves nothing"
  fi
  d=$(differing_pixels "$work/reference.png" "$work/user-fonts.png")
  [ "$d" = 0 ] || fail "with the typeface among the user's fonts the panel differs from the reference in $d pixels"
}

# agent_package NAME FILES: the package NAME that cpack made in $out holds just what FILES lists;
# it joins $deb for lintian, and is left in $agent. False when there is no such package.
agent_package() {
  local listing expected
  agent=$(ls "$out"/"$1"_*.deb 2>/dev/null | head -n1)
  if [ -z "$agent" ]; then
    fail "cpack made no $1 package"
    return 1
  fi
  listing=$(dpkg-deb -c "$agent" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort)
  expected=$("$2" | sed "s|^$prefix/|/usr/|" | sort)
  [ "$listing" = "$expected" ] || {
    fail "the package $1 holds other files:"
    diff <(echo "$expected") <(echo "$listing") >&2
  }
  deb="$deb $agent"
}

step_package() {
  local out=$work/package deb depends listing agent
  rm -rf "$out" && mkdir -p "$out"
  (cd "$build" && cpack -G DEB -B "$out" >"$work/cpack.log" 2>&1) || {
    cat "$work/cpack.log" >&2
    fail "cpack failed"
    finish
  }
  deb=$(ls "$out"/spotlumen_*.deb 2>/dev/null | head -n1)
  [ -n "$deb" ] || { fail "cpack made no .deb"; finish; }
  [ "$(dpkg-deb -f "$deb" Package)" = spotlumen ] || fail "the package is not called spotlumen"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
  [ "$(dpkg-deb -f "$deb" Section)" = x11 ] || fail "the package's section is $(dpkg-deb -f "$deb" Section)"
  [ -n "$(dpkg-deb -f "$deb" Description | sed -n 2p)" ] || fail "the package has no long description"
  depends=$(dpkg-deb -f "$deb" Depends)
  for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libxcb1 libxcb-xinput0 libfontconfig1; do
    tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | grep -qxF "$lib" ||
      fail "the package does not depend on $lib: $depends"
  done
  # Everything of the tree under /usr, the copyright file where Debian looks, no autostart entry.
  listing=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort)
  local expected
  expected=$(program_files | sed "s|^$prefix/|/usr/|" | sort)
  [ "$listing" = "$expected" ] || {
    fail "the package's files differ from the install tree:"
    diff <(echo "$expected") <(echo "$listing") >&2
  }
  # Each agent in a package of its own; the effect bound to the KWin it was built for.
  if [ -n "$kwin_plugin_dir" ] && agent_package spotlumen-kwin-effect kwin_files; then
    dpkg-deb -f "$agent" Depends | grep -q 'kwin-common (= ' || fail "the effect does not depend on its exact KWin"
  fi
  if [ -n "$gnome_variant" ]; then agent_package spotlumen-gnome-extension gnome_files; fi
  if command -v lintian >/dev/null; then
    # shellcheck disable=SC2086
    lintian --fail-on error $deb >"$work/lintian.log" 2>&1 || {
      cat "$work/lintian.log" >&2
      fail "lintian finds errors"
    }
    grep -E '^[EW]:' "$work/lintian.log" >&2
  fi
}

case $step in
  install) step_install ;;
  layout) step_layout ;;
  validate) step_validate ;;
  command-line) step_command_line ;;
  typeface) step_typeface ;;
  package) step_package ;;
  *)
    echo "install_test.sh: no step $step" >&2
    exit 2
    ;;
esac
finish
