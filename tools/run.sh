#!/usr/bin/env bash
# tools/run.sh [port]: installs what is missing, builds, and starts the local
# system: a lobby server on the port (default 16630, which needs no root), and,
# when a display is available, a client in out/run/client whose Settings.cli
# points at that server, with the games that ship with Quorvil. The server's
# console stays in this terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
port="${1:-16630}"
tools/install-deps.sh
tools/build.sh normal

client="out/normal/client/QuorvilClient"
if [ -x "$client" ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  mkdir -p out/run/client
  # Keep the player's name from an earlier run; point the client at this server.
  name="Player"
  [ -f out/run/client/Settings.cli ] && name="$(head -n 1 out/run/client/Settings.cli | tr -d '\r')"
  printf '%s\r\nlocalhost:%s\r\n' "${name:-Player}" "$port" > out/run/client/Settings.cli
  # The shipped games, fresh from this build.
  for module in out/normal/games/*/*.so; do
    [ -f "$module" ] && cp -f "$module" out/run/client/
  done
  (sleep 1; cd out/run/client && exec "../../../$client") &
  client_pid=$!
  trap 'kill "$client_pid" 2>/dev/null || true' EXIT
fi
out/normal/server/QuorvilServer "/P$port"
