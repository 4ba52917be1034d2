#!/usr/bin/env bash
# Builds the Debian package mervox-service_<version>_amd64.deb for a Linux
# desktop: the service and its icon in /opt/mervox/MervoxService with the
# installation layout of layout-install.sh (links to Debian's toolchains),
# a launcher in /opt/mervox/bin, a menu entry and an autostart entry; and
# mervox-service-browser-policy_<version>_all.deb (browser_policy_package).
#
# Usage: package-deb.sh OUT_DIR [BUILD_DIR]
# With BUILD_DIR its MervoxService is packaged; without, a Release build is
# made in build-deb. The package's version is the build's (the header CMake
# made from VERSION or MERVOX_VERSION, which the program reports too);
# MERVOX_VERSION, when set, must agree with it. Needs only dpkg-deb (and
# dpkg-shlibdeps for the library dependencies).
set -euo pipefail

if (($# < 1 || $# > 2)); then
  echo "usage: $0 OUT_DIR [BUILD_DIR]" >&2
  exit 2
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
package=mervox-service
arch=$(dpkg --print-architecture)

if (($# == 2)); then
  build=$(cd "$2" && pwd)
else
  build=$top/build-deb
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMERVOX_BUILD_TESTS=OFF \
    -DMERVOX_VERSION="${MERVOX_VERSION:-}" >/dev/null
  cmake --build "$build" -j "$(bash "$here/build-jobs.sh")" --target MervoxService
fi
header=$build/version/mervox_version.h
version=$(sed -n 's/^#define MERVOX_VERSION_TEXT "\(.*\)"$/\1/p' "$header" 2>/dev/null)
[ -n "$version" ] || { echo "$build has no version header ($header): configure it with this tree's CMake" >&2; exit 1; }
if [ -n "${MERVOX_VERSION:-}" ] && [ "$MERVOX_VERSION" != "$version" ]; then
  echo "$build is built as version $version, not $MERVOX_VERSION: configure it with -DMERVOX_VERSION=$MERVOX_VERSION" >&2
  exit 1
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
chmod 755 "$stage"
opt=$stage/opt/mervox
svc=$opt/MervoxService

bash "$here/layout-install.sh" "$opt" "$build" >/dev/null
strip --strip-unneeded "$svc/MervoxService"
[ ! -f "$svc/MervoxTray.so" ] || strip --strip-unneeded "$svc/MervoxTray.so"
for icon in icon.ico icon.png; do
  [ -f "$top/resources/$icon" ] && install -m 644 "$top/resources/$icon" "$svc/$icon"
done
install -D -m 755 "$top/packaging/mervox-service" "$opt/bin/mervox-service"

# The menu entry and the autostart entry (a configuration file, so that a
# local change survives upgrades). Without an image they name none.
desktop() {
  install -D -m 644 "$top/packaging/$1" "$stage/$2"
  [ -f "$svc/icon.png" ] || sed -i '/^Icon=/d' "$stage/$2"
}
desktop mervox-service.desktop usr/share/applications/mervox-service.desktop
desktop mervox-service-autostart.desktop etc/xdg/autostart/mervox-service.desktop

doc=$stage/usr/share/doc/$package
install -D -m 644 "$top/packaging/README.Debian" "$doc/README.Debian"
install -D -m 644 "$top/packaging/copyright" "$doc/copyright"
{
  echo "$package ($version) unstable; urgency=medium"
  echo
  echo "  * Release $version."
  echo
  echo " -- Mervox <service@mervox.com>  $(date -R -d @"${SOURCE_DATE_EPOCH:-$(git -C "$top" log -1 --format=%ct 2>/dev/null || date +%s)}")"
} | gzip -9n >"$doc/changelog.gz"
install -D -m 644 "$top/packaging/lintian-overrides" "$stage/usr/share/lintian/overrides/$package"

# Libraries, as dpkg-shlibdeps finds them; it wants a control file to read.
shlib_dir=$(mktemp -d)
mkdir "$shlib_dir/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" >"$shlib_dir/debian/control"
shlibs=$(cd "$shlib_dir" && dpkg-shlibdeps -O "$svc/MervoxService" $([ -f "$svc/MervoxTray.so" ] && echo "$svc/MervoxTray.so") 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
rm -rf "$shlib_dir"
# The toolchains that the installation links to.
tools="arduino-builder, arduino-core-avr, avrdude, python3, python3-uflash, firmware-microbit-micropython"

mkdir -p "$stage/DEBIAN"
cat >"$stage/DEBIAN/control" <<EOF
Package: $package
Version: $version
Architecture: $arch
Maintainer: Mervox <service@mervox.com>
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Depends: ${shlibs:+$shlibs, }$tools
Section: devel
Priority: optional
Homepage: https://www.mervox.com
Description: local service that links the Mervox coding platform to the desk
 Mervox Service sits in the notification area and answers HTTP and
 WebSocket on 127.0.0.1:20190, so that the pages of the Mervox coding
 platform can reach serial ports, the Arduino toolchain, a micro:bit and
 the Wi-Fi robot. It starts with the desktop session.
EOF
echo /etc/xdg/autostart/mervox-service.desktop >"$stage/DEBIAN/conffiles"
(cd "$stage" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) \
  >"$stage/DEBIAN/md5sums"
chmod 644 "$stage/DEBIAN/control" "$stage/DEBIAN/conffiles" "$stage/DEBIAN/md5sums"

deb=$out/${package}_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "$deb"

# The browsers' local-network policies for the build's allowed origins
# (packaging/browser_policy.py says how they are written), in a package of
# their own that an admin chooses: a managed file of ours for Chromium and
# for Google Chrome, and our entries merged into Firefox's one
# policies.json. postinst makes them and prerm takes them back (they are no
# conffiles, which a removal would leave in force). An origin that the
# policies cannot express fails the build.
browser_policy_package() {
  local name=mervox-service-browser-policy origins pstage share
  origins=$(sed -n 's/^MERVOX_ALLOWED_ORIGINS:[A-Z]*=//p' "$build/CMakeCache.txt")
  [ -n "$origins" ] || { echo "$build/CMakeCache.txt names no MERVOX_ALLOWED_ORIGINS" >&2; return 1; }
  pstage=$(mktemp -d)
  chmod 755 "$pstage"
  share=$pstage/usr/share/$name
  install -d -m 755 "$share" "$pstage/usr/share/doc/$name" "$pstage/DEBIAN"
  python3 "$top/packaging/browser_policy.py" chromium-json "$origins" >"$share/managed.json"
  chmod 644 "$share/managed.json"
  printf '%s\n' "$origins" >"$share/allowed-origins"
  install -m 644 "$top/packaging/browser_policy.py" "$share/browser_policy.py"
  install -m 644 "$top/packaging/copyright" "$pstage/usr/share/doc/$name/copyright"
  {
    echo "$name ($version) unstable; urgency=medium"
    echo
    echo "  * Release $version."
    echo
    echo " -- Mervox <service@mervox.com>  $(date -R -d @"${SOURCE_DATE_EPOCH:-$(git -C "$top" log -1 --format=%ct 2>/dev/null || date +%s)}")"
  } | gzip -9n >"$pstage/usr/share/doc/$name/changelog.gz"
  sed "s/@NAME@/$name/g" "$top/packaging/browser-policy.postinst" >"$pstage/DEBIAN/postinst"
  sed "s/@NAME@/$name/g" "$top/packaging/browser-policy.prerm" >"$pstage/DEBIAN/prerm"
  chmod 755 "$pstage/DEBIAN/postinst" "$pstage/DEBIAN/prerm"
  cat >"$pstage/DEBIAN/control" <<EOF
Package: $name
Version: $version
Architecture: all
Maintainer: Mervox <service@mervox.com>
Installed-Size: $(du -sk --exclude=DEBIAN "$pstage" | cut -f1)
Depends: python3
Recommends: $package
Section: web
Priority: optional
Homepage: https://www.mervox.com
Description: lets the Mervox platform's pages reach Mervox Service
 Browsers ask before a page on the internet may reach a service on this
 machine. This package sets, for every user of the machine, the policies
 of Chromium and Google Chrome (LocalNetworkAccessAllowedForUrls,
 LoopbackNetworkAllowedForUrls) and of Firefox (LocalNetworkAccess,
 SkipDomains) that let the pages of the Mervox platform reach Mervox
 Service on 127.0.0.1 without that question. Removing it takes them back.
EOF
  (cd "$pstage" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) \
    >"$pstage/DEBIAN/md5sums"
  chmod 644 "$pstage/DEBIAN/control" "$pstage/DEBIAN/md5sums"
  local policy_deb=$out/${name}_${version}_all.deb
  dpkg-deb --root-owner-group -Zxz --build "$pstage" "$policy_deb" >/dev/null
  rm -rf "$pstage"
  echo "$policy_deb"
}
browser_policy_package
