#!/usr/bin/env bash
# `tavro-lite toggle|invoke|events` is what key bindings run: it must work where the desktop
# stack cannot load (no display) and must not link it, or every call pays for starting it.
#   client_without_desktop.sh PATH-TO-tavro-lite
set -euo pipefail
bin=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

linked=$(ldd "$bin")
for library in libgtk libgdk libwebkit2gtk libjavascriptcore libX11 libportaudio libwhisper; do
  if grep -q "$library" <<<"$linked"; then fail "the client links $library"; fi
done

runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
status=0
out=$(env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$runtime" "$bin" invoke get_state 2>&1) || status=$?
[ "$status" = 1 ] || fail "without a running app: status $status, wanted 1 ($out)"
[ "$out" = "Tavro Lite is not running" ] || fail "without a running app it said: $out"

status=0
out=$(env -u DISPLAY XDG_RUNTIME_DIR="$runtime" "$bin" invoke 2>&1) || status=$?
[ "$status" = 2 ] || fail "a usage error gave status $status, wanted 2"
grep -q "usage: tavro-lite toggle" <<<"$out" || fail "a usage error said: $out"
echo "ok"
