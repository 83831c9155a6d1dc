#!/bin/sh
# fresh-check.sh ?-c CPUS? ?-r? ?-d DIST? ?-t TCL? ?-m TARGETS? ?CHECKOUT? --
#
#	Checks that the README's two commands work on a machine that has
#	nothing: a minimal Debian tree (DIST bookworm, the default, or trixie;
#	debootstrap minbase, plus git and
#	make) gets a clone of the committed HEAD of CHECKOUT (by default the
#	checkout that holds this script), then `make demo`
#	and `make test` run inside it under chroot, as root, and the time each
#	took is printed. Every package beyond the minimal tree is installed by
#	the commands themselves (tools/deps.sh), so a package missing from
#	tools/packages.txt shows up as a failure here.
#
#	The debootstrap result is kept as a tarball per DIST and reused; every run
#	unpacks it into a new tree, so the clone, the package installs and the
#	builds are always fresh. -r makes the tarball again.
#
#	-t TCL runs them as `make demo TCL=9.0` and so on (Tcl 9.0 needs
#	trixie); -m "test" runs only the targets named.
#
#	-c CPUS runs the commands under `taskset -c CPUS` (0,1 measures a
#	2-CPU machine; nproc, and with it make's -j, follows the mask).
#
#	FRESH_DIR (default $TMPDIR/tensor-fresh or /tmp/tensor-fresh) holds
#	the tarball and the tree; FRESH_MIRROR overrides the Debian mirror,
#	which is otherwise read from this machine's apt sources.
set -eu

cpus=""
rebase=0
suite=bookworm
tcl=""
targets="demo test"
while getopts c:rd:t:m: opt; do
    case $opt in
    c) cpus=$OPTARG ;;
    r) rebase=1 ;;
    d) suite=$OPTARG ;;
    t) tcl=$OPTARG ;;
    m) targets=$OPTARG ;;
    *) echo "usage: $0 ?-c CPUS? ?-r? ?-d DIST? ?-t TCL? ?-m TARGETS? ?CHECKOUT?" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
case $suite in
bookworm | trixie) ;;
*) echo "fresh-check: DIST must be bookworm or trixie, not \"$suite\"" >&2; exit 2 ;;
esac
case $suite/$tcl in
*/ | */8.6 | trixie/9.0) ;;
bookworm/9.0) echo "fresh-check: Debian 12 (bookworm) has no Tcl 9.0; use DIST=trixie" >&2; exit 2 ;;
*) echo "fresh-check: TCL must be 8.6 or 9.0, not \"$tcl\"" >&2; exit 2 ;;
esac

src=$(cd "${1:-$(dirname "$0")/..}" && pwd)
dir=${FRESH_DIR:-${TMPDIR:-/tmp}/tensor-fresh}
base="$dir/base-$suite.tar"
root="$dir/root"

if [ "$(id -u)" -ne 0 ]; then
    echo "fresh-check: debootstrap, mount and chroot need root; run it as root (e.g. sudo make fresh-check)" >&2
    exit 1
fi
for tool in debootstrap chroot git mount taskset; do
    command -v $tool >/dev/null 2>&1 || {
        echo "fresh-check: $tool not found (apt-get install debootstrap util-linux git)" >&2
        exit 1
    }
done

# The first Debian mirror that this machine's apt sources list for the
# suite, in either the one-line or the deb822 format.
mirror() {
    { cat /etc/apt/sources.list 2>/dev/null
      for f in /etc/apt/sources.list.d/*.list; do [ -f "$f" ] && cat "$f"; done
    } | awk -v s="$suite" '
        $1 == "deb" { i = 2
                      if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                      if ($(i + 1) == s) { print $i; exit } }'
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk -v s="$suite" '
            BEGIN { RS = "" }
            { uri = ""; ok = 0; on = 1; n = split($0, line, "\n")
              for (j = 1; j <= n; j++) {
                  if (line[j] ~ /^#/) continue
                  if (line[j] ~ /^URIs:/) { split(line[j], w, /[ \t]+/); uri = w[2] }
                  if (line[j] ~ /^Suites:/) { m = split(line[j], w, /[ \t]+/)
                      for (k = 2; k <= m; k++) if (w[k] == s) ok = 1 }
                  if (line[j] ~ /^Enabled:[ \t]*no/) on = 0
              }
              if (ok && on && uri != "") { print uri; exit } }' "$f"
    done
}

mounted() {
    awk -v r="$root" '$5 == r || index($5, r "/") == 1 { found = 1 } END { exit !found }' \
        /proc/self/mountinfo
}

cleanup() {
    for m in dev/shm dev/pts dev sys proc; do
        if awk -v p="$root/$m" '$5 == p { found = 1 } END { exit !found }' /proc/self/mountinfo; then
            umount "$root/$m" || umount -l "$root/$m"
        fi
    done
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

mkdir -p "$dir"
if mounted; then
    echo "fresh-check: something is still mounted under $root; unmount it first" >&2
    exit 1
fi

if [ $rebase -eq 1 ] || [ ! -f "$base" ]; then
    # A machine of the other release lists no mirror for this one; the
    # main Debian mirror serves both.
    url=${FRESH_MIRROR:-$(mirror | head -n 1)}
    url=${url:-http://deb.debian.org/debian}
    [ -n "$url" ] || {
        echo "fresh-check: no Debian $suite mirror in /etc/apt/sources*; set FRESH_MIRROR" >&2
        exit 1
    }
    echo "fresh-check: making the minimal $suite tree from $url"
    rm -rf --one-file-system "$dir/base.tmp"
    debootstrap --variant=minbase --include=git,make $suite "$dir/base.tmp" "$url" \
        >"$dir/debootstrap.log" 2>&1 || {
        echo "fresh-check: debootstrap failed; see $dir/debootstrap.log" >&2
        exit 1
    }
    tar -C "$dir/base.tmp" --numeric-owner -cf "$base.tmp" .
    mv "$base.tmp" "$base"
    rm -rf --one-file-system "$dir/base.tmp"
fi

rm -rf --one-file-system "$root"
mkdir -p "$root"
tar -C "$root" --numeric-owner -xf "$base"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

commit=$(git -C "$src" rev-parse HEAD)
git clone -q --no-checkout "$src" "$root/src"
git -C "$root/src" checkout -q --detach "$commit"

mount -t proc proc "$root/proc"
mount --bind /sys "$root/sys"
mount --bind /dev "$root/dev"
mount --make-private "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount -t tmpfs -o mode=1777 shm "$root/dev/shm"

run() {
    set -- chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        sh -c "cd /src && $*"
    if [ -n "$cpus" ]; then
        set -- taskset -c "$cpus" "$@"
    fi
    "$@"
}

# Seconds as 3m07s.
took() {
    printf '%dm%02ds' $(($1 / 60)) $(($1 % 60))
}

report=""
for target in $targets; do
    target="$target${tcl:+ TCL=$tcl}"
    echo "fresh-check: make $target"
    start=$(date +%s)
    if ! run make $target; then
        echo "fresh-check: make $target failed from nothing after $(took $(($(date +%s) - start))) (commit $commit)" >&2
        exit 1
    fi
    report="$report  make $target: $(took $(($(date +%s) - start)))
"
done

echo "fresh-check: commit $commit, Debian $suite minbase${tcl:+, Tcl $tcl}, CPUs $(run nproc)${cpus:+ (taskset -c $cpus)}"
printf '%s' "$report"
