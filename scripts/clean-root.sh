#!/usr/bin/env bash
# Installs a Debian package into a clean Debian 12 root and runs its programs there, proving
# that the package declares everything it needs.
#   scripts/clean-root.sh PACKAGE.deb
# The clean root is made once with debootstrap (from the mirror this machine's apt uses) and
# kept as a tarball in MX40D_ROOT_CACHE (default /var/cache/mx40d-ci); each run unpacks a
# fresh copy, so nothing one run installs reaches the next.
set -euo pipefail
deb="$(realpath "$1")"
cache="${MX40D_ROOT_CACHE:-/var/cache/mx40d-ci}"
tarball="$cache/bookworm-minbase.tar"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# The mirror of this machine's own apt sources (one-line or deb822 form).
mirror() {
    local uri
    uri=$(grep -hE '^\s*deb\s' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        grep -v security | awk '{print ($2 ~ /^\[/) ? $3 : $2}' | head -n 1 || true)
    if [ -z "$uri" ]; then
        uri=$(grep -hE '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v security |
            awk '{print $2}' | head -n 1 || true)
    fi
    echo "$uri"
}

if [ ! -s "$tarball" ]; then
    url=$(mirror)
    [ -n "$url" ] || { echo "clean-root: no Debian mirror in this machine's apt sources" >&2; exit 1; }
    $sudo mkdir -p "$cache"
    staging=$($sudo mktemp -d "$cache/root.XXXXXX")
    echo "clean-root: making a Debian 12 root once (debootstrap, minbase) into $tarball"
    $sudo debootstrap --variant=minbase bookworm "$staging" "$url" >"$cache/debootstrap.log" 2>&1 ||
        { tail -n 30 "$cache/debootstrap.log" >&2; $sudo rm -rf "$staging"; exit 1; }
    $sudo tar -C "$staging" -cf "$tarball.part" .
    $sudo mv "$tarball.part" "$tarball"
    $sudo rm -rf "$staging"
fi

root=$($sudo mktemp -d /tmp/mx40d-clean-root.XXXXXX)
cleanup() {
    for m in dev/pts dev proc sys; do $sudo umount -l "$root/$m" 2>/dev/null || true; done
    $sudo rm -rf "$root"
}
trap cleanup EXIT
$sudo tar -C "$root" -xf "$tarball"
# The same apt settings as this machine (its mirror access), and name resolution.
$sudo cp /etc/resolv.conf "$root/etc/resolv.conf"
for f in /etc/apt/apt.conf.d/99*; do [ -f "$f" ] && $sudo cp "$f" "$root/etc/apt/apt.conf.d/"; done
for m in proc sys dev dev/pts; do $sudo mount --bind "/$m" "$root/$m"; done
$sudo cp "$deb" "$root/tmp/"
in_root() { $sudo chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 "$@"; }
in_root apt-get update -qq
in_root apt-get install -y -qq --no-install-recommends "/tmp/$(basename "$deb")" xvfb xauth \
    >"$root/tmp/install.log" 2>&1 || { tail -n 40 "$root/tmp/install.log" >&2; exit 1; }
echo "clean-root: installed $(basename "$deb") and its dependencies"
in_root mx40d-report --help >/dev/null
echo "clean-root: mx40d-report --help runs"
in_root sh -c 'cd /tmp && xvfb-run -a mx40d-demo --folder /tmp/demo --quit-after 10 --screenshot /tmp/demo.png'
[ -s "$root/tmp/demo.png" ] || { echo "clean-root: no screenshot" >&2; exit 1; }
echo "clean-root: mx40d-demo ran under xvfb-run and saved its screenshot"
