#!/usr/bin/env bash
# Builds the Debian package from the release build (scripts/test.sh makes it) and checks it:
# lintian, the files where the conventions put them, the desktop entry and the AppStream
# data as installed, then an install into a clean Debian 12 root where the programs run.
#   scripts/package.sh [BUILD]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
scripts/install-deps.sh
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DMX40D_WERROR=ON
fi
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/package/mx40d_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/package/mx40d_*.deb)
echo "package: $deb"

# Where the conventions put things.
listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
wanted=(./usr/bin/mx40d ./usr/lib/mx40d/mx40d ./usr/lib/udev/rules.d/70-mx40d.rules
    ./usr/share/applications/example.orvane.mx40d.desktop
    ./usr/share/metainfo/example.orvane.mx40d.metainfo.xml
    ./usr/share/icons/hicolor/scalable/apps/example.orvane.mx40d.svg
    ./usr/share/doc/mx40d/copyright ./usr/share/doc/mx40d/changelog.gz)
for program in mx40d-demo mx40d-report mx40d-verify mx40d-brand mx40d-archive; do
    wanted+=("./usr/bin/$program")
done
for page in mx40d mx40d-demo mx40d-report mx40d-verify mx40d-brand mx40d-archive; do
    wanted+=("./usr/share/man/man1/$page.1.gz")
done
for size in 16 24 32 48 64 128 256; do
    wanted+=("./usr/share/icons/hicolor/${size}x${size}/apps/example.orvane.mx40d.png")
done
for want in "${wanted[@]}"; do
    grep -qxF "$want" <<<"$listing" || { echo "package: $want is missing" >&2; exit 1; }
done
echo "package: every file where the conventions put it"

status=0
report=$(lintian --fail-on error,warning "$deb" 2>&1) || status=$?
grep -v 'running with root privileges' <<<"$report" || true
[ "$status" -eq 0 ] || { echo "package: lintian reports errors or warnings" >&2; exit 1; }
echo "package: lintian reports no error and no warning"

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
desktop-file-validate "$unpacked/usr/share/applications/example.orvane.mx40d.desktop"
appstreamcli validate --no-net "$unpacked/usr/share/metainfo/example.orvane.mx40d.metainfo.xml"
python3 tests/packaging/check_udev_rule.py "$unpacked/usr/lib/udev/rules.d/70-mx40d.rules"

scripts/clean-root.sh "$deb"
