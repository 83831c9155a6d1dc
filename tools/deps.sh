#!/bin/sh
# deps.sh GROUP... --
#
#	Makes sure the Debian packages of the named groups of
#	tools/packages.txt are installed, installing the missing ones with
#	apt-get as root or through password-less sudo. Where it cannot, it
#	prints the command that would and fails, so no build starts on a
#	machine that is only half set up. Silent when nothing is missing.
#	A name the package sources do not offer and sources out of reach
#	are told apart, each with its own advice.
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
# Once each: the list merges as a union of lines, so a package two areas
# need can be listed twice.
wanted=$(printf '%s\n' $wanted | awk '!seen[$0]++')

# The packages of $wanted that dpkg does not have fully installed:
# half-installed or unpacked ones count as missing and are installed again.
unready() {
    if ! command -v dpkg-query >/dev/null 2>&1; then
        echo "$wanted"
        return
    fi
    for pkg in $wanted; do
        case $(dpkg-query -W -f='${db:Status-Abbrev}' "$pkg" 2>/dev/null) in
        ii*) ;;
        *) printf ' %s' "$pkg" ;;
        esac
    done
}
missing=$(unready)
[ -n "$missing" ] || exit 0
missing=${missing# }

# The packages of $missing that the package sources do not offer at all
# (apt-cache policy shows no candidate): no network fault, but a name the
# release lacks or calls otherwise, or a component that is not enabled.
# Says so and fails when there are any.
reportAbsent() {
    absent=""
    for pkg in $missing; do
        case $(apt-cache policy "$pkg" 2>/dev/null | awk '$1 == "Candidate:" { print $2 }') in
        ""|"(none)") absent="$absent $pkg" ;;
        esac
    done
    [ -n "$absent" ] || return 0
    release=$(. /etc/os-release 2>/dev/null && echo "$PRETTY_NAME")
    echo "No such package in this machine's package sources:$absent" >&2
    echo "(apt-cache policy shows no candidate${release:+ on $release})." >&2
    echo "The name may differ on this release, or its component (main) is not enabled in" >&2
    echo "/etc/apt/sources.list; find the release's name with apt-cache search, and correct" >&2
    echo "$list if the name is wrong there." >&2
    return 1
}
# Whether package lists are cached: without them no name can be judged.
haveLists() {
    apt-cache policy 2>/dev/null | grep -q ' Packages$'
}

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
    # The cached lists can already tell a wrong name, before the user
    # becomes root to find it out.
    if haveLists && ! reportAbsent; then
        exit 1
    fi
    echo "Missing packages: $missing" >&2
    echo "Install them as root, then run make again:" >&2
    echo "    sudo sh -c '$cmd'" >&2
    exit 1
fi

echo "Installing missing Debian packages: $missing"
# Through env, since sudo resets the environment.
apt="$sudo env DEBIAN_FRONTEND=noninteractive apt-get"
updated=yes
$apt update -q || updated=no

# Without any package list (never updated, and the update failed just now)
# nothing can be told about the names: the sources are out of reach.
if [ $updated = no ] && ! haveLists; then
    echo "Could not reach the package sources (apt-get update failed) and no package lists are cached." >&2
    echo "Check the network (a proxy?) and the sources in /etc/apt/sources.list, then run as root:" >&2
    echo "    $cmd" >&2
    exit 1
fi

if ! reportAbsent; then
    [ $updated = no ] &&
        echo "apt-get update failed just now, so the lists may be old: check the network first." >&2
    exit 1
fi

if ! $apt install -y -q $missing; then
    echo "Could not install: $missing" >&2
    if [ $updated = no ]; then
        echo "apt-get update failed as well: check the network (a proxy?) and the package sources," >&2
    else
        echo "The packages exist but could not be fetched or set up: check the network and the mirror," >&2
    fi
    echo "then run as root:" >&2
    echo "    $cmd" >&2
    exit 1
fi
left=$(unready)
if [ -n "$left" ]; then
    echo "Still not fully installed:$left" >&2
    echo "Repair the package database, then run make again:" >&2
    echo "    dpkg --configure -a && $cmd" >&2
    exit 1
fi
