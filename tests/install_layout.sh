#!/usr/bin/env bash
# Installs the build into a fresh folder and checks the program folder it makes: the programs,
# their data, the output folders, the desktop entry naming that folder, and an uninstall list
# that removes everything it installed.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "install_layout: $*" >&2; exit 1; }
for f in halvex Upgrade format.dat limits.dat Data/oldfilm.dat Uninstall.txt RizarHalvex.desktop; do
  [ -e "$prefix/$f" ] || fail "missing $f"
done
[ -d "$prefix/OutputVideo" ] && [ -d "$prefix/OutputPicture" ] || fail "missing output folders"
if [ -e "$build/bin/Tarnel_Pro" ]; then
  for f in Tarnel_Pro Uninstall Complete.wav Load.gif Data/art/Form1_ADD_video.png; do
    [ -e "$prefix/$f" ] || fail "missing $f"
  done
  grep -qx "Exec=\"$prefix/Tarnel_Pro\" %F" "$prefix/RizarHalvex.desktop" || fail "desktop entry does not name the folder"
  grep -qx "TryExec=$prefix/Tarnel_Pro" "$prefix/RizarHalvex.desktop" || fail "TryExec does not name the folder"
fi
[ -e "$build/bin/Data/libdvddec.so" ] && { [ -e "$prefix/Data/libdvddec.so" ] || fail "missing Data/libdvddec.so"; }
"$prefix/halvex" --help >/dev/null || fail "the installed halvex does not run"
# Every installed file is named by the uninstall list (directly or by its wildcard).
(cd "$prefix" && find . -type f | sed 's|^\./||') | while read -r f; do
  found=0
  while read -r entry; do
    case "$entry" in "<DIR>"*|"<SDIR>"*|"Halvex Uninstall") continue ;; esac
    # shellcheck disable=SC2254
    case "$f" in $entry) found=1; break ;; esac
  done < "$prefix/Uninstall.txt"
  [ $found = 1 ] || fail "$f is not in Uninstall.txt"
done
echo "install_layout: ok"
