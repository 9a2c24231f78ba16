#!/usr/bin/env bash
# tests/packaging/install_test.sh [PACKAGE_DIR]: installs the three packages
# with apt into a fresh minimal Debian 12 root that mmdebstrap makes from
# deb.debian.org, so that their declared dependencies alone bring in Qt, and
# tries the installed programs there, on a network of loopback alone:
#  1. the installed QuorvilServer and two clients, started with no display
#     through the launcher quorvil-client, meet: a scripted player sees both
#     register with their direct addresses and reaches one of them there;
#  2. then, unless QUORVIL_INSTALL_TEST=short, the window tests' own tools
#     are installed on top, and two installed clients, started through the
#     launcher, play Four in a Row to a win and again in real windows under
#     Xvfb (the game case of tests/client/invite_window_test.py).
# Needs root (mmdebstrap, chroot, namespaces) and apt's way to
# deb.debian.org; nothing else leaves the loopback network. Prints what
# each step took, "N passed, N failed", and exits 0 only when every check
# passed. PACKAGE_DIR defaults to out/normal/packages (tools/package.sh).
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
mirror=http://deb.debian.org/debian

if [ "${1:-}" = --inside ]; then
  # In a network and mount namespace of our own: the root's /proc and /dev,
  # then the steps below, each run in the root.
  root=$2 step=$3
  ip link set lo up
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  exec chroot "$root" /bin/bash "/tmp/$step"
fi

packages=$(cd "${1:-$repo/out/normal/packages}" && pwd)
work=$(mktemp -d)
root="$work/root"
trap 'rm -rf "$work"' EXIT

. "$repo/tests/packaging/check_steps.sh"
timed() {  # timed LABEL COMMAND...: runs it and prints how long it took
  local label=$1 started=$SECONDS
  shift
  "$@"
  local code=$?
  echo "time: $label: $((SECONDS - started)) s"
  return $code
}
inside() {  # inside STEP: runs the step's script in the root, on loopback alone
  unshare --net --mount --propagation private "$0" --inside "$root" "$1"
}

timed "a minimal Debian 12 root" check "mmdebstrap makes a minimal Debian 12 root" \
  mmdebstrap --variant=apt --quiet bookworm "$root" "$mirror"
[ -x "$root/usr/bin/apt-get" ] || { report; exit 1; }
cp "$packages"/quorvil-server_*.deb "$packages"/quorvil-client_*.deb "$packages"/quorvil-dev_*.deb "$root/tmp/"
timed "installing the packages" check "apt installs the three packages and what they depend on" \
  chroot "$root" /bin/sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    --no-install-recommends /tmp/quorvil-server_*.deb /tmp/quorvil-client_*.deb /tmp/quorvil-dev_*.deb'
check "Qt came in as a dependency" chroot "$root" dpkg-query -W libqt6widgets6

# 1. The server and two clients with no display, through the launcher.
cat >"$root/tmp/meet.sh" <<'STEP'
set -u
QuorvilServer /P16630 </dev/null >/tmp/server.log 2>&1 &
server=$!
for _ in $(seq 300); do grep -q "Console>" /tmp/server.log && break; sleep 0.1; done
clients=()
for player in Anna Bob; do
  mkdir -p "/tmp/$player/Quorvil"
  printf '%s\r\n127.0.0.1:16630\r\n' "$player" >"/tmp/$player/Quorvil/Settings.cli"
  HOME="/tmp/$player" XDG_DATA_HOME="/tmp/$player" QT_QPA_PLATFORM=offscreen quorvil-client </dev/null \
    >"/tmp/$player.log" 2>&1 &
  clients+=($!)
done
# The scripted player's view of the lobby, then a ping of Anna's direct port.
exec 3<>/dev/tcp/127.0.0.1/16630
printf 'SET NAME "Script"\r\n' >&3
seen=""
for _ in $(seq 300); do
  printf 'GET CLIENTINFO ALL\r\n' >&3
  seen=$(timeout 0.2 cat <&3)$seen
  echo "$seen" | grep -q '"Anna" [0-9-]* [1-9]' && echo "$seen" | grep -q '"Bob" [0-9-]* [1-9]' && break
done
exec 3>&-
echo "$seen" | grep -q '"Bob" [0-9-]* [1-9]' || { echo "the lobby never showed both: $seen"; exit 1; }
# The port as the listening socket has it, in network order.
port=$(echo "$seen" | sed -n 's/.*"Anna" [0-9-]* \([0-9]*\).*/\1/p' | tail -n 1)
port=$(((port & 255) << 8 | port >> 8))
echo "Anna's direct port: $port"
exec 4<>"/dev/tcp/127.0.0.1/$port" || exit 1
read -r -t 10 greeting <&4 || greeting=""
printf 'DISCONNECT\r\n' >&4
exec 4>&-
echo "Anna's greeting: $greeting"
[ "$greeting" = $'DIRECT-CLIENT CONNECTION READY.\r' ] || exit 1
grep -q " GameListItemSelected" /tmp/Anna.log || { echo "Anna lists no game"; cat /tmp/Anna.log; exit 1; }
test -L /tmp/Anna/Quorvil/FourInARow.so || { echo "the launcher linked no game"; exit 1; }
kill -TERM "${clients[@]}"
for client in "${clients[@]}"; do wait "$client" || { echo "a client ended with $?"; exit 1; }; done
kill -TERM "$server"
wait "$server" || { echo "the server ended with $?"; exit 1; }
STEP
timed "the lobby with no display" check "the installed server and two launcher-started clients meet" inside meet.sh

# 2. A game in real windows, with the window test's tools on top.
if [ "${QUORVIL_INSTALL_TEST:-}" != short ]; then
  timed "installing the window test's tools" check "apt installs the window test's tools" \
    chroot "$root" /bin/sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      xvfb xauth xdotool at-spi2-core python3-pyatspi dbus'
  mkdir -p "$root/tmp/tests/client" "$root/tmp/tests/support"
  cp "$repo"/tests/client/window_support.py "$repo"/tests/client/invite_window_test.py "$root/tmp/tests/client/"
  cp "$repo"/tests/support/loopback_namespace.py "$root/tmp/tests/support/"
  cat >"$root/tmp/launched-client" <<'CLIENT'
#!/bin/sh
# The launcher, with the folder the window test made for the player as the
# player's Quorvil folder.
mkdir -p .data && ln -sfn "$PWD" .data/Quorvil
XDG_DATA_HOME="$PWD/.data" exec quorvil-client "$@"
CLIENT
  chmod +x "$root/tmp/launched-client"
  cat >"$root/tmp/play.sh" <<'STEP'
export QUORVIL_INVITE_TEST_NAMESPACE=1 QUORVIL_WINDOW_CASES="Anna wins" HOME=/tmp XDG_RUNTIME_DIR=/tmp
python3 /tmp/tests/client/invite_window_test.py /usr/bin/QuorvilServer /tmp/launched-client \
  /usr/lib/quorvil/games/FourInARow.so | tee /tmp/play.log
grep -q "^1 passed, 0 failed" /tmp/play.log  # the game case, and it alone
STEP
  timed "the game in windows" check "two installed clients play Four in a Row to a win, through the launcher" \
    inside play.sh
fi

report
