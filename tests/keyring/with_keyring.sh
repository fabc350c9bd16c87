#!/usr/bin/env bash
# Runs a test binary against a real Secret Service: a private D-Bus session
# (dbus-run-session) with GNOME Keyring's secrets component in it, its login
# keyring made in a private home and unlocked with a test password. Needs
# no session of its own, only the display the tests use. A missing or
# failing keyring fails the test; it never skips.
#   with_keyring.sh BINARY [ARGS...]
set -euo pipefail

if [ "${1:-}" != --inside ]; then
  for tool in dbus-run-session dbus-send gnome-keyring-daemon secret-tool; do
    command -v "$tool" >/dev/null || { echo "with_keyring.sh: $tool is not installed" >&2; exit 1; }
  done
  home=$(mktemp -d "${TMPDIR:-/tmp}/zelbrin-keyring-XXXXXX")
  trap 'rm -rf "$home"' EXIT
  mkdir -m 700 "$home/run" "$home/data" "$home/config"
  rc=0
  env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run" \
    NO_AT_BRIDGE=1 ZELBRIN_TEST_PRIVATE_SESSION=1 dbus-run-session -- "$0" --inside "$@" || rc=$?
  exit "$rc"
fi
shift

# The daemon forks once it is set up and leaves with the session bus.
printf '%s' zelbrin-keyring-test | gnome-keyring-daemon --unlock --daemonize --components=secrets >/dev/null
owned=no
for _ in $(seq 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
    owned=yes
    break
  fi
  sleep 0.1
done
if [ "$owned" != yes ]; then
  echo "with_keyring.sh: gnome-keyring-daemon did not come up on the session bus" >&2
  exit 1
fi
# The login keyring exists and is unlocked once an item goes in and out.
if ! printf probe | timeout 10 secret-tool store --label=probe zelbrin-test probe ||
   [ "$(timeout 10 secret-tool lookup zelbrin-test probe)" != probe ]; then
  echo "with_keyring.sh: the keyring does not store items" >&2
  exit 1
fi
timeout 10 secret-tool clear zelbrin-test probe
"$@"
