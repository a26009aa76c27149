#!/usr/bin/env bash
# Installs a Debian package into a clean Debian 12 root and runs its programs there, proving
# that the package declares everything it needs.
#   scripts/clean-root.sh PACKAGE.deb
# The clean root is made once with debootstrap (from the Debian mirror this machine's apt
# uses, or MX40D_DEBIAN_MIRROR) and kept as a tarball in MX40D_ROOT_CACHE (default
# /var/cache/mx40d-ci), beside the packages apt fetched for it; each run unpacks a fresh copy,
# so nothing one run installs reaches the next. The root's mounts live in a mount namespace
# of their own and go with it, whatever ends the run.
set -euo pipefail
deb="$(realpath "$1")"
cache="${MX40D_ROOT_CACHE:-/var/cache/mx40d-ci}"
tarball="$cache/bookworm-minbase-v2.tar"
[ "$(id -u)" -eq 0 ] || exec sudo -E "$0" "$@"

mkdir -p "$cache/archives"
exec 9>"$cache/.lock"
flock 9  # one run at a time makes or uses the cache

if [ ! -s "$tarball" ]; then
    mirror="${MX40D_DEBIAN_MIRROR:-$(apt-get indextargets --format '$(REPO_URI)' 'Origin: Debian' \
        'Codename: bookworm' 'Component: main' 'Created-By: Packages' 2>/dev/null | head -n 1)}"
    [ -n "$mirror" ] || {
        echo "clean-root: no Debian 12 mirror in this machine's apt sources; set MX40D_DEBIAN_MIRROR" >&2
        exit 1
    }
    staging=$(mktemp -d "$cache/root.XXXXXX")
    part=$(mktemp "$cache/tar.XXXXXX")
    trap 'rm -rf --one-file-system "$staging"; rm -f "$part"' EXIT
    echo "clean-root: making a Debian 12 root once (debootstrap, minbase) into $tarball"
    debootstrap --variant=minbase bookworm "$staging" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
        { tail -n 30 "$cache/debootstrap.log" >&2; exit 1; }
    chroot "$staging" apt-get clean
    tar -C "$staging" -cf "$part" .
    mv "$part" "$tarball"
    rm -rf --one-file-system "$staging"
    trap - EXIT
fi

root=$(mktemp -d /tmp/mx40d-clean-root.XXXXXX)
trap 'findmnt -R "$root" >/dev/null 2>&1 || rm -rf --one-file-system "$root"' EXIT
tar -C "$root" -xf "$tarball"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# This machine's apt settings (how it reaches its mirror).
apt-config dump | grep -E '^Acquire::(https?::Proxy|Check-Valid-Until|Check-Date)' \
    >"$root/etc/apt/apt.conf.d/99host" || true
cp "$deb" "$root/tmp/"
name=$(basename "$deb")

# Everything inside runs in a private mount namespace: proc, devpts, a tmpfs on /dev/shm
# and the shared package cache are gone when it ends.
unshare --mount --propagation private bash -euo pipefail -s "$root" "$cache" "$name" <<'INSIDE'
root=$1 cache=$2 name=$3
mount -t proc proc "$root/proc"
mount -t devpts -o newinstance devpts "$root/dev/pts"
mount -t tmpfs tmpfs "$root/dev/shm"
mount --bind "$cache/archives" "$root/var/cache/apt/archives"
in_root() {
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 http_proxy="${http_proxy:-}" \
        https_proxy="${https_proxy:-}" timeout 900 "$@"
}
in_root apt-get update -qq
# The package alone first: whatever it needs must come with it.
in_root apt-get install -y -qq --no-install-recommends "/tmp/$name" >"$root/tmp/install.log" 2>&1 ||
    { tail -n 40 "$root/tmp/install.log" >&2; exit 1; }
echo "clean-root: installed $name and its dependencies"
missing=$(in_root sh -c 'for b in /usr/bin/mx40d-* /usr/lib/mx40d/mx40d; do ldd "$b"; done' |
    grep 'not found' || true)
[ -z "$missing" ] || { echo "clean-root: libraries not found: $missing" >&2; exit 1; }
in_root mx40d-report --help >/dev/null
in_root mx40d --help >/dev/null
in_root sh -c 'QT_QPA_PLATFORM=offscreen mx40d-demo --folder /tmp/offscreen --quit-after 3 >/dev/null 2>&1'
echo "clean-root: every program finds its libraries; mx40d-report --help and mx40d --help run"
in_root apt-get install -y -qq --no-install-recommends xvfb xauth >"$root/tmp/xvfb.log" 2>&1 ||
    { tail -n 40 "$root/tmp/xvfb.log" >&2; exit 1; }
# Its own network namespace: the display it takes cannot meet one of this machine's.
unshare --net chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    LANG=C.UTF-8 timeout 300 sh -c \
    'cd /tmp && xvfb-run -a mx40d-demo --folder /tmp/demo --quit-after 10 --screenshot /tmp/demo.png'
[ -s "$root/tmp/demo.png" ] || { echo "clean-root: no screenshot" >&2; exit 1; }
echo "clean-root: mx40d-demo ran under xvfb-run and saved its screenshot"
INSIDE
