#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop finds there: the app,
# a desktop entry that is valid and names that app and its icon, and the icon in every hicolor
# size as a drawn PNG of that size.
# Usage: tools/desktop-files/install_test.sh <build folder>
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/qs-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
entries=("$prefix"/share/applications/*.desktop)
((${#entries[@]} == 1)) && [[ -f ${entries[0]} ]] || fail "expected one desktop entry, found: ${entries[*]}"
entry=${entries[0]}
desktop-file-validate "$entry" || fail "desktop-file-validate refused $entry"

key() { sed -n "s/^$1=//p" "$entry"; }
[[ $(key Name) == QuillsafeDrive && $(key Comment) == "Quillsafe Client" ]] || fail "name or comment: $(cat "$entry")"
program=$(key Exec)
[[ -x $prefix/bin/$program ]] || fail "Exec=$program is not an installed program"
icon=$(key Icon)

for size in 16 24 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png
  [[ -f $png ]] || fail "no $size px icon named $icon"
  [[ $(identify -format '%m %w %h' "$png") == "PNG $size $size" ]] || fail "$png is not a $size px PNG"
  # Drawn, not blank: the shield covers roughly two thirds of the square.
  coverage=$(convert "$png" -alpha extract -format '%[fx:mean]' info:)
  awk -v c="$coverage" 'BEGIN { exit !(c > 0.5 && c < 0.8) }' || fail "$png covers $coverage of its square"
done
echo "install test: $program, its entry and ${icon}.png in 7 sizes under $prefix"
