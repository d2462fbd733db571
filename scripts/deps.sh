#!/bin/sh
# Installs the Debian packages of the given lists that are missing (with sudo
# when not run as root):
#   scripts/deps.sh        what building and running need (scripts/packages.txt)
#   scripts/deps.sh --dev  that and the developer tools (scripts/packages-dev.txt)
set -eu
cd "$(dirname "$0")/.."
lists=scripts/packages.txt
[ "${1:-}" = "--dev" ] && lists="$lists scripts/packages-dev.txt"
# shellcheck disable=SC2086
pkgs=$(cat $lists | grep -v '^#' | tr '\n' ' ')
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
[ -n "$missing" ] || exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo apt-get update -q
# shellcheck disable=SC2086
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing
