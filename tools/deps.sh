#!/bin/sh
# deps.sh GROUP... --
#
#	Makes sure the Debian packages of the named groups of
#	tools/packages.txt are installed, installing the missing ones with
#	apt-get as root or through password-less sudo. Where it cannot, it
#	prints the command that would and fails, so no build starts on a
#	machine that is only half set up. Silent when nothing is missing.
set -u
here=$(dirname "$0")
list="$here/packages.txt"
[ $# -gt 0 ] || set -- build

wanted=""
for group in "$@"; do
    pkgs=$(awk -v g="$group" '$1 == g { print $2 }' "$list")
    [ -n "$pkgs" ] || { echo "deps.sh: no package group \"$group\" in $list" >&2; exit 2; }
    wanted="$wanted $pkgs"
done

# A package counts only when dpkg has it fully installed; half-installed
# or unpacked ones are installed again.
missing=""
if command -v dpkg-query >/dev/null 2>&1; then
    for pkg in $wanted; do
        status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$pkg" 2>/dev/null)
        case "$status" in
        ii*) ;;
        *) missing="$missing $pkg" ;;
        esac
    done
else
    missing="$wanted"
fi
[ -n "$missing" ] || exit 0
missing=${missing# }

cmd="apt-get update && apt-get install -y $missing"
if ! command -v apt-get >/dev/null 2>&1; then
    echo "Missing packages: $missing" >&2
    echo "This machine has no apt-get; install the equivalents of these Debian packages, then run make again." >&2
    exit 1
fi
if [ "$(id -u)" -eq 0 ]; then
    sudo=""
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    sudo="sudo -n"
else
    echo "Missing packages: $missing" >&2
    echo "Install them as root, then run make again:" >&2
    echo "    sudo sh -c '$cmd'" >&2
    exit 1
fi

echo "Installing missing Debian packages: $missing"
export DEBIAN_FRONTEND=noninteractive
if ! $sudo apt-get update -q || ! $sudo apt-get install -y -q $missing; then
    echo "Could not install: $missing" >&2
    echo "Check the network and the package sources, then run as root:" >&2
    echo "    $cmd" >&2
    exit 1
fi
