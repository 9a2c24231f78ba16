#!/usr/bin/env bash
# tests/packaging/package_test.sh [PACKAGE_DIR]: unpacks the three Debian
# packages into a scratch root, checks their files and the service unit, and
# runs the unpacked server and the client, started by its launcher with no
# display, against each other on 127.0.0.1: the client must list the game
# that its package installed, and register with the server.
# PACKAGE_DIR defaults to out/normal/packages (tools/package.sh). Prints
# "N passed, N failed"; exits 0 only when every check passed.
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
packages=$(cd "${1:-$repo/out/normal/packages}" && pwd)
work=$(mktemp -d)
root="$work/root"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

. "$repo/tests/packaging/check_steps.sh"

wait_for() {  # wait_for FILE TEXT: up to 30 s
  for _ in $(seq 300); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

mkdir -p "$root"
for name in quorvil-server quorvil-client quorvil-dev; do
  deb=$(ls "$packages"/${name}_*.deb 2>/dev/null | head -n 1)
  check "$name is built" test -n "$deb"
  [ -n "$deb" ] && dpkg-deb -x "$deb" "$root"
done

check "the client package depends on Qt, found from its binaries" \
  sh -c "dpkg-deb -f '$(ls "$packages"/quorvil-client_*.deb)' Depends | grep -q libqt6widgets6"
for file in usr/bin/QuorvilServer usr/bin/QuorvilClient usr/bin/quorvil-client usr/lib/quorvil/games/FourInARow.so \
  usr/lib/systemd/system/quorvil-server.service etc/default/quorvil-server \
  usr/share/applications/quorvil-client.desktop usr/share/icons/hicolor/scalable/apps/quorvil-client.svg \
  usr/include/quorvil/QuorvilGameModule.h usr/share/cmake/Quorvil/QuorvilConfig.cmake \
  usr/share/cmake/Quorvil/QuorvilGameModule.cmake usr/share/doc/quorvil-dev/game-modules.md usr/share/doc/quorvil-client/user-guide.md; do
  check "installs /$file" test -e "$root/$file"
done
unit="$root/usr/lib/systemd/system/quorvil-server.service"
for line in "ExecStart=/usr/bin/QuorvilServer /P630 \$QUORVIL_SERVER_OPTIONS" "DynamicUser=yes" \
  "AmbientCapabilities=CAP_NET_BIND_SERVICE" "CapabilityBoundingSet=CAP_NET_BIND_SERVICE" "NoNewPrivileges=yes" \
  "ProtectSystem=strict" "PrivateTmp=yes" "Restart=on-failure" "KillSignal=SIGTERM" "StandardOutput=journal" \
  "EnvironmentFile=-/etc/default/quorvil-server"; do
  check "the unit says $line" grep -qxF -- "$line" "$unit"
done
# A module built against the installed kit alone.
mkdir -p "$work/module"
cat >"$work/module/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(KitModule C)
find_package(Quorvil REQUIRED)
quorvil_add_game_module(KitGame SOURCES game.c)
CMAKE
cat >"$work/module/game.c" <<'C'
#include "QuorvilGameModule.h"
#include <string.h>
QUORVIL_GAME_EXPORT int32_t GetGameInfo(int32_t size, GameInfo* info) {
  if (size != (int32_t)sizeof *info) return 0;
  memset(info, 0, sizeof *info);
  strcpy(info->GameName, "Kit game");
  return 1;
}
C
check "a module builds against the installed kit" sh -c \
  "cmake -S '$work/module' -B '$work/module/build' -DCMAKE_PREFIX_PATH='$root/usr' >/dev/null && cmake --build '$work/module/build' >/dev/null && test -f '$work/module/build/KitGame.so'"

# The unpacked server and the launcher-started client on 127.0.0.1.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$root/usr/bin/QuorvilServer" "/P$port" /DEBUG </dev/null >"$work/server.log" 2>&1 &
pids+=($!)
check "the server starts" wait_for "$work/server.log" "Console>"
data="$work/data"
mkdir -p "$data/Quorvil" "$work/runtime" "$work/config"
chmod 700 "$work/runtime"
printf 'Packaged\r\n127.0.0.1:%s\r\n' "$port" >"$data/Quorvil/Settings.cli"
: >"$data/Quorvil/Mine.so"  # a file of the user's own, beside the games
(XDG_DATA_HOME="$data" XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen \
  exec "$root/usr/bin/quorvil-client" </dev/null >"$work/client.log" 2>&1) &
client=$!
pids+=($client)
check "the launcher links the installed game into the user's folder" \
  sh -c "sleep 0.5; test \"\$(readlink '$data/Quorvil/FourInARow.so')\" = '$root/usr/lib/quorvil/games/FourInARow.so'"
check "the client lists the installed game" wait_for "$work/client.log" " GameListItemSelected"
check "the client registers with the server" wait_for "$work/server.log" "Packaged"
kill -TERM "$client"
wait "$client"
check "the client ends with exit code 0" test $? -eq 0
check "the user's own file is left alone" test -f "$data/Quorvil/Mine.so" -a ! -L "$data/Quorvil/Mine.so"
check "the client keeps its settings in the user's folder" grep -q "Packaged" "$data/Quorvil/Settings.cli"

# A user's own file named like a game is never replaced.
rm "$data/Quorvil/FourInARow.so"
echo mine >"$data/Quorvil/FourInARow.so"
(XDG_DATA_HOME="$data" XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen \
  exec "$root/usr/bin/quorvil-client" </dev/null >"$work/client2.log" 2>&1) &
client=$!
pids+=($client)
wait_for "$work/client2.log" "Waiting for shutdown"
kill -TERM "$client"
wait "$client"
check "a user's own file named like a game is kept" grep -qx mine "$data/Quorvil/FourInARow.so"

report
