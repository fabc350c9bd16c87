#!/usr/bin/env bash
# Set-up and build for a Debian 12 machine (run as root).
#   scripts/dev.sh run   install what is missing, build, start the program
#   scripts/dev.sh test  install what is missing, build, run every test
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-}"

packages=(build-essential cmake pkg-config libsqlite3-dev libcrypto++-dev libgtest-dev libgmock-dev
          libbenchmark-dev libwxgtk3.2-dev adwaita-icon-theme hicolor-icon-theme shared-mime-info
          desktop-file-utils xdg-utils)
if [ "$mode" = test ]; then
  packages+=(xvfb xauth clang-14 libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc)
build() {  # build DIR [cmake options...]
  local dir="$1"; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

case "$mode" in
  run)
    build build
    exec ./build/app/zelbrin "${@:2}"
    ;;
  test)
    build build
    cd build
    if [ -z "${DISPLAY:-}" ]; then
      xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j "$jobs"
    else
      ctest --output-on-failure -j "$jobs"
    fi
    ;;
  *)
    echo "usage: scripts/dev.sh run|test" >&2
    exit 2
    ;;
esac
