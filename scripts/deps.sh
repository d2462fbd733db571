#!/bin/sh
# Installs the Debian packages of scripts/packages.txt that are missing
# (with sudo when not run as root).
set -eu
cd "$(dirname "$0")/.."
pkgs=$(grep -v '^#' scripts/packages.txt | tr '\n' ' ')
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
