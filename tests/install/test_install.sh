#!/usr/bin/env bash
# Installs the build into a temporary root and builds and unpacks the Debian
# package, then checks each tree: every file where this platform expects it,
# the programs run and find their shipped files, the desktop entry
# validates, the MIME package parses, the manual pages render.
#   test_install.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# check_tree ROOT PREFIX: the installed tree below ROOT, installed for PREFIX.
check_tree() {
  local root=$1 prefix=$2 top=$1$2 f size kind name
  echo "== $prefix in ${root#"$tmp"/}"
  for f in bin/zelbrin bin/zelbrin-cli share/zelbrin/help.html share/zelbrin/zelbrin.conf share/zelbrin/zelbrin.svg \
           share/applications/zelbrin.desktop share/mime/packages/zelbrin.xml \
           share/icons/hicolor/scalable/apps/zelbrin.svg \
           share/icons/hicolor/scalable/mimetypes/application-x-zelbrin-safe.svg \
           share/man/man1/zelbrin.1 share/man/man1/zelbrin-cli.1 share/bash-completion/completions/zelbrin-cli; do
    [ -f "$top/$f" ] || fail "$prefix/$f is missing"
  done
  for size in 16 22 24 32 48 64 128 256; do
    for kind in apps/zelbrin mimetypes/application-x-zelbrin-safe; do
      f=$top/share/icons/hicolor/${size}x${size}/$kind.png
      # A PNG of that size: the signature, then the IHDR width and height.
      [ "$(od -An -tx1 -j16 -N8 "$f" 2>/dev/null | tr -d ' \n')" = "$(printf '%08x%08x' "$size" "$size")" ] ||
        fail "$f is not a ${size}x${size} PNG"
    done
  done
  [ -z "$(find "$top/bin" -name '*.html' -o -name '*.conf')" ] || fail "data files in bin/"
  [ -x "$top/bin/zelbrin" ] && [ -x "$top/bin/zelbrin-cli" ] || fail "the programs are not executable"

  # The programs run as installed (no display, no LD_LIBRARY_PATH).
  local version
  version=$(env -u DISPLAY -u WAYLAND_DISPLAY "$top/bin/zelbrin" --version) || fail "zelbrin --version failed"
  [[ $version == "zelbrin "[0-9]*.[0-9]*.[0-9]*.[0-9]* ]] || fail "zelbrin --version said: $version"
  version=$("$top/bin/zelbrin-cli" --version) || fail "zelbrin-cli --version failed"
  [[ $version == "zelbrin-cli "[0-9]* ]] || fail "zelbrin-cli --version said: $version"
  # The help page is found under share/zelbrin, relative to the program.
  env -u DISPLAY "$top/bin/zelbrin" --help | grep -qxF "Help page: $top/share/zelbrin/help.html" ||
    fail "zelbrin does not find its installed help page"
  # A safe made and checked by the installed tool.
  ZELBRIN_PASSWORD=pw "$top/bin/zelbrin-cli" create "$tmp/s.zbn" && ZELBRIN_PASSWORD=pw "$top/bin/zelbrin-cli" check \
    "$tmp/s.zbn" >/dev/null || fail "the installed zelbrin-cli cannot create and check a safe"
  rm -f "$tmp/s.zbn"

  local entry=$top/share/applications/zelbrin.desktop
  desktop-file-validate "$entry" || fail "the desktop entry does not validate"
  grep -qx 'MimeType=application/x-zelbrin-safe;' "$entry" || fail "the desktop entry has no MimeType"
  xmllint --noout "$top/share/mime/packages/zelbrin.xml" || fail "the MIME package does not parse"
  grep -q '<glob pattern="\*.zbn"/>' "$top/share/mime/packages/zelbrin.xml" || fail "the MIME package has no *.zbn"

  # The manual pages render without a warning and hold the programs' help.
  for name in zelbrin zelbrin-cli; do
    local page=$top/share/man/man1/$name.1 text warnings
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=100 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) || fail "man -l $name.1"
    [ -z "$warnings" ] || fail "man -l $name.1 warns: $warnings"
    text=$(LC_ALL=C.UTF-8 MANWIDTH=100 man -E UTF-8 -l "$page" 2>/dev/null | col -bx)
    while IFS= read -r line; do
      [ -z "$line" ] || [[ $line == "Help page: "* ]] || grep -qF -- "$line" <<<"$text" ||
        fail "$name.1 lacks the help line: $line"
    done < <(env -u DISPLAY "$top/bin/$name" --help)
  done
  for name in $("$top/bin/zelbrin-cli" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z]*\) .*/\1/p'); do
    grep -qF -- "$("$top/bin/zelbrin-cli" "$name" --help | head -n 1)" <<<"$text" ||
      fail "zelbrin-cli.1 lacks the help of $name"
  done

  # The completion offers every command of the tool.
  local offered
  offered=$(bash -c '_init_completion() { cur=""; prev=zelbrin-cli; words=(zelbrin-cli ""); cword=1; }
                     source "$1" && _zelbrin_cli && printf "%s\n" "${COMPREPLY[@]}"' _ \
              "$top/share/bash-completion/completions/zelbrin-cli")
  for name in $("$top/bin/zelbrin-cli" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z]*\) .*/\1/p'); do
    grep -qx "$name" <<<"$offered" || fail "the completion does not offer $name"
  done
}

DESTDIR=$tmp/root cmake --install "$build" --prefix /usr/local >/dev/null
check_tree "$tmp/root" /usr/local

# The package, from the same build (its own install into the folder given).
(cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/package" >/dev/null)
deb=$(find "$tmp/package" -maxdepth 1 -name 'zelbrin_*_amd64.deb')
[ -n "$deb" ] || { echo "FAIL: no zelbrin_<version>_amd64.deb" >&2; exit 1; }
echo "== $(basename "$deb")"
dpkg-deb -f "$deb" Depends | grep -q 'libwxgtk3.2' || fail "the package's dependencies were not computed"
dpkg-deb -x "$deb" "$tmp/deb"
check_tree "$tmp/deb" /usr
[ -z "$(dpkg-deb -c "$deb" | grep -v -e ' \./$' -e ' \./usr/')" ] || fail "the package installs outside /usr"

[ "$failures" -eq 0 ]
