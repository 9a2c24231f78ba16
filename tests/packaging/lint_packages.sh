#!/usr/bin/env bash
# tests/packaging/lint_packages.sh [PACKAGE_DIR]: the checks that Debian's
# own packagers make, on the packages of tools/package.sh: lintian finds no
# error or warning in any of them; the desktop entry, the AppStream metainfo
# and the service unit are valid, the unit's documentation is installed and
# systemd-analyze security rates its exposure 1.5 at most; every installed
# manual page names every switch that its program's --help lists.
# PACKAGE_DIR defaults to out/normal/packages. Prints "N passed, N failed";
# exits 0 only when every check passed.
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
packages=$(cd "${1:-$repo/out/normal/packages}" && pwd)
work=$(mktemp -d)
root="$work/root"
trap 'rm -rf "$work"' EXIT

. "$repo/tests/packaging/check_steps.sh"

shopt -s nullglob
debs=("$packages"/*.deb "$packages"/*.ddeb)
check "there are five packages" test ${#debs[@]} -eq 5
mkdir -p "$root"
for deb in "$packages"/*.deb; do dpkg-deb -x "$deb" "$root"; done

check "lintian finds no error or warning" lintian --fail-on error,warning "${debs[@]}"

check "the desktop entry is valid" desktop-file-validate "$root/usr/share/applications/quorvil-client.desktop"
metainfo=("$root"/usr/share/metainfo/*.metainfo.xml)
check "the AppStream metainfo is valid" appstreamcli validate --no-net "${metainfo[@]}"
check "the metainfo launches the installed desktop entry" sh -c \
  "grep -o '<launchable type=\"desktop-id\">[^<]*' '${metainfo[0]}' | sed 's/.*>//' | xargs -I{} test -f '$root/usr/share/applications/{}'"

# The unit as it would run, its paths moved into the scratch root.
unit="$root/usr/lib/systemd/system/quorvil-server.service"
sed "s|/usr/bin/QuorvilServer|$root/usr/bin/QuorvilServer|; s|/etc/default/|$root/etc/default/|" "$unit" \
  >"$work/quorvil-server.service"
check "systemd-analyze verifies the unit" systemd-analyze verify --man=no "$work/quorvil-server.service"
documentation() {  # every page the unit's Documentation= names is installed
  local entry
  for entry in $(sed -n 's/^Documentation=//p' "$unit"); do
    case "$entry" in
      man:*) entry=${entry#man:}; test -f "$root/usr/share/man/man${entry//[^0-9]/}/${entry%%(*}.${entry//[^0-9]/}.gz" ;;
      file://*) test -f "$root${entry#file://}" ;;
      *) false ;;
    esac || { echo "not installed: $entry"; return 1; }
  done
}
check "the unit's documentation is installed" documentation
check "systemd-analyze security rates the unit 1.5 at most" sh -c \
  "systemd-analyze security --offline=true --threshold=15 '$work/quorvil-server.service' | tail -n 1"
sed -n 's/.*Overall exposure level for [^:]*: /exposure: /p' <(systemd-analyze security --offline=true "$work/quorvil-server.service" 2>/dev/null)

# The manual pages against --help, the launcher's through the launcher.
for page in QuorvilServer QuorvilClient quorvil-client; do
  gzip -dc "$root/usr/share/man/man1/$page.1.gz" >"$work/$page.1"
  mkdir -p "$work/home-$page"
  check "the manual page of $page names every switch of its --help" \
    env HOME="$work/home-$page" XDG_DATA_HOME="$work/home-$page" QT_QPA_PLATFORM=offscreen \
    python3 "$repo/tests/packaging/man_pages_test.py" "$work/$page.1" "$root/usr/bin/$page"
done

report
