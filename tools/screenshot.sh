#!/bin/bash
# Takes pictures of QuorvilClient's main window under Xvfb with Qt's xcb
# platform: at its first size and at a large one, with the games that the
# build made in its folder, and in a lobby of a real server with three other
# clients (without a display). Needs the packages xvfb and xauth. Run it in a
# network namespace of loopback alone (unshare -n) to keep the clients'
# addresses at 127.0.0.1. Usage: tools/screenshot.sh [BUILD_DIR] [OUTPUT_DIR]
#   BUILD_DIR defaults to out/normal (tools/build.sh), OUTPUT_DIR to docs/screenshots.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/out/normal}" && pwd)
out=$(mkdir -p "${2:-$repo/docs/screenshots}" && cd "${2:-$repo/docs/screenshots}" && pwd)
client="$build/client/QuorvilClient"
grab="$build/tools/QuorvilGrabScreen"
[[ -x $client && -x $grab ]] || cmake --build "$build" --target QuorvilClient QuorvilGrabScreen

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1600x1200x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X${display#:} ]] && break; sleep 0.1; done

# shot NAME [QT ARGUMENTS...]: starts a fresh client, waits until it is up,
# takes the picture, and closes the client as Ctrl+C would. With GAMES=1 the
# client's folder holds the games the build made.
shot() {
  local name=$1
  shift
  local dir="$work/$name"
  mkdir -p "$dir/config" "$dir/runtime"
  chmod 700 "$dir/runtime"
  [[ -n ${SETTINGS:-} ]] && printf '%s' "$SETTINGS" >"$dir/Settings.cli"
  if [[ ${GAMES:-0} == 1 ]]; then
    for module in "$build"/games/*/*.so; do [[ -f $module ]] && cp "$module" "$dir/"; done
  fi
  (cd "$dir" && DISPLAY=$display QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$dir/config" \
     XDG_RUNTIME_DIR="$dir/runtime" exec "$client" "$@" >"$dir/out.txt" 2>&1) &
  local pid=$!
  for _ in $(seq 100); do grep -q "Waiting for shutdown" "$dir/out.txt" && break; sleep 0.1; done
  for _ in $(seq 100); do [[ -z ${WAIT_FOR:-} ]] || grep -q "$WAIT_FOR" "$dir/out.txt" && break; sleep 0.1; done
  sleep 1  # let the window paint
  DISPLAY=$display QT_QPA_PLATFORM=xcb "$grab" "$out/$name.png"
  kill -INT "$pid"
  wait "$pid"
  echo "$out/$name.png"
}

shot main-window-first-size
shot main-window-large -geometry 1280x960+0+0
GAMES=1 shot main-window-games

# The lobby: a server, three players without a display, and the pictured one.
server="$build/server/QuorvilServer"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$server" "/P$port" </dev/null >"$work/server.txt" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q "Console>" "$work/server.txt" && break; sleep 0.1; done
for player in Anna Bruno Cleo; do
  mkdir -p "$work/$player/config" "$work/$player/runtime"
  chmod 700 "$work/$player/runtime"
  printf '%s\r\n127.0.0.1:%s\r\n' "$player" "$port" >"$work/$player/Settings.cli"
  (cd "$work/$player" && QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/$player/config" \
     XDG_RUNTIME_DIR="$work/$player/runtime" exec "$client" >"$work/$player/out.txt" 2>&1) &
  pids+=($!)
done
GAMES=1 SETTINGS="Dana"$'\r\n'"127.0.0.1:$port"$'\r\n' WAIT_FOR="Cleo" shot lobby

# The Four in a Row board, mid-game and won, as its module test plays it.
board_test="$build/games/FourInARow/tests/FourInARowModuleTest"
[[ -x $board_test ]] || cmake --build "$build" --target FourInARowModuleTest
mkdir -p "$work/board/config" "$work/board/runtime"
chmod 700 "$work/board/runtime"
DISPLAY=$display QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/board/config" XDG_RUNTIME_DIR="$work/board/runtime" \
  QUORVIL_BOARD_PICTURES="$out" "$board_test" --gtest_filter='*PlayAGameWithKeysAndMouse' >"$work/board/out.txt" 2>&1 ||
  { cat "$work/board/out.txt"; exit 1; }
echo "$out/board-mid-game.png"
echo "$out/board-won.png"
