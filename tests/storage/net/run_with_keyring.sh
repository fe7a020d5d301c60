#!/bin/sh
# Runs a test program inside a private D-Bus session with an unlocked gnome-keyring whose files
# live in a temporary home, removed afterwards. Without the tools the test runs alone and skips.
set -u
if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
    exec "$@"
fi
home=$(mktemp -d) || exit 1
trap 'rm -rf "$home"' EXIT INT TERM
mkdir -m 700 "$home/runtime"
HOME=$home XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/runtime QM_TEST_SECRET_SERVICE=1 \
    timeout -k 5 60 dbus-run-session -- sh -c '
        printf test | timeout 20 gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
        exec "$@"' sh "$@"
