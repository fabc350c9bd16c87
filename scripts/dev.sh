#!/usr/bin/env bash
# Set-up and build for a Debian 12 machine (run as root).
#   scripts/dev.sh run   install what is missing, build, start the program
#   scripts/dev.sh test  install what is missing, build, run every test
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-}"

packages=(build-essential cmake pkg-config libsqlite3-dev libcrypto++-dev libgtest-dev libgmock-dev
          libbenchmark-dev libwxgtk3.2-dev libgtk-3-dev adwaita-icon-theme hicolor-icon-theme shared-mime-info
          desktop-file-utils xdg-utils librsvg2-bin libsecret-1-dev)
if [ "$mode" = test ]; then
  # dpkg-dev and fakeroot build the Debian package, man-db renders the manual
  # pages, libxml2-utils checks the MIME package. The keyring tests run GNOME
  # Keyring in a private D-Bus session (dbus-run-session, dbus-send) and look
  # at its items with secret-tool.
  packages+=(xvfb xauth clang-14 libclang-rt-14-dev openbox xdotool libx11-dev dpkg-dev fakeroot man-db
             libxml2-utils gnome-keyring dbus-daemon dbus-bin libsecret-tools)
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
# The builds are the configure presets of CMakePresets.json: default (build/),
# asan (build-asan/) and fuzz (build-fuzz/).
build() {  # build PRESET
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

# Sanitizer build: the libraries and the non-GUI tests under ASan + UBSan.
sanitizer_tests() {
  build asan
  ctest --preset asan -j "$jobs"
}

# libFuzzer targets (clang): a short seeded run of each over its seed corpus.
# New inputs go to build-fuzz/corpus/<target>; the repository's seeds are only
# read. A crash stops the run and leaves its input in build-fuzz/artifacts/.
fuzz_seconds="${ZELBRIN_FUZZ_SECONDS:-60}"
fuzz_runs() {
  build fuzz
  local t
  for t in fuzz/corpus/*/; do
    t="$(basename "$t")"
    mkdir -p "build-fuzz/corpus/$t" build-fuzz/artifacts
    echo "fuzz_$t: ${fuzz_seconds} s"
    local log="build-fuzz/fuzz_$t.log" rc=0
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "build-fuzz/fuzz/fuzz_$t" -seed=1 -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$t-" \
      "build-fuzz/corpus/$t" "fuzz/corpus/$t" >"$log" 2>&1 || rc=$?
    grep -E '^stat::(number_of_executed_units|new_units_added)' "$log" || true
    if [ "$rc" -ne 0 ]; then
      tail -n 80 "$log"
      return 1
    fi
  done
}

case "$mode" in
  run)
    # Only the program and what it links: the tests, fuzz tools and
    # benchmarks are left for the test command.
    cmake --preset default >/dev/null
    cmake --build --preset default -j "$jobs" --target zelbrin
    exec ./build/app/zelbrin "${@:2}"
    ;;
  test)
    build default
    if [ -z "${DISPLAY:-}" ]; then
      # -noreset: by default the server resets whenever its last client leaves,
      # and a test starting during the reset cannot connect.
      xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --preset default -j "$jobs"
    else
      ctest --preset default -j "$jobs"
    fi
    sanitizer_tests
    fuzz_runs
    ;;
  *)
    echo "usage: scripts/dev.sh run|test" >&2
    exit 2
    ;;
esac
