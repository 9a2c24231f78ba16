#!/usr/bin/env bash
# tools/run.sh [port]: installs what is missing, builds, and starts the local
# system: a lobby server on the port (default 16630, which needs no root), and,
# when a display is available, a client in out/run/client whose Settings.cli
# points at that server, with the games that ship with Quorvil. With
# QUORVIL_CLIENTS=2 a second client (out/run/client2, "Player 2") starts
# beside it, so that an invitation and a game can be tried on one machine.
# The server's console stays in this terminal; each client writes its
# progress to client.log in its own folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
port="${1:-16630}"
clients="${QUORVIL_CLIENTS:-1}"
tools/install-deps.sh
tools/build.sh normal

client="out/normal/client/QuorvilClient"
# Whatever this script started (the clients and the server) stops with it,
# also when the script itself is stopped (SIGTERM, Ctrl+C).
pids=()
trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; wait' EXIT
if [ -x "$client" ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  for number in $(seq 1 "$clients"); do
    folder="out/run/client"
    name="Player"
    if [ "$number" -gt 1 ]; then folder="out/run/client$number"; name="Player $number"; fi
    mkdir -p "$folder"
    # Keep the player's name from an earlier run; point the client at this server.
    [ -f "$folder/Settings.cli" ] && name="$(head -n 1 "$folder/Settings.cli" | tr -d '\r')"
    printf '%s\r\nlocalhost:%s\r\n' "${name:-Player}" "$port" > "$folder/Settings.cli"
    # The shipped games, fresh from this build.
    for module in out/normal/games/*/*.so; do
      [ -f "$module" ] && cp -f "$module" "$folder/"
    done
    # Its own log, so that its lines do not mix with the server's console.
    log="$folder/client.log"
    echo "Client \"${name:-Player}\" in $folder, its progress in $log"
    (sleep 1; cd "$folder" && exec "$root/$client" > client.log 2>&1) &
    pids+=($!)
  done
fi
# In the background, so that the trap above can stop it, with this
# terminal as its console all the same.
out/normal/server/QuorvilServer "/P$port" <&0 &
pids+=($!)
wait "$!"
