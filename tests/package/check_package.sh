#!/usr/bin/env bash
# Installs the Debian package on this machine with apt-get, checks the installed
# program, desktop entry, metainfo, manual page and icons, and removes it again.
# Exit 77 (skipped) when not root, when the package has not been built
# (scripts/package) or when it is already installed (it is left alone then).
#   check_package.sh <deb> <version>
set -euo pipefail
deb=$1 version=$2
name=dorva4-test

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { printf 'FAILED: %s\n' "$*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
[ -f "$deb" ] || skip "no package at $deb; build it with scripts/package"
if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed"; then
  skip "$name is already installed here; this test installs and removes it"
fi

export DEBIAN_FRONTEND=noninteractive
apt_get() { apt-get -o DPkg::Lock::Timeout=300 -y -q "$@"; }
remove() { apt_get purge "$name" >/dev/null 2>&1 || true; }
trap remove EXIT

# apt-get wants a path with a slash to take the argument as a file.
apt_get install --no-install-recommends "$(realpath "$deb")"

program=/usr/bin/DORVA4_Test
[ -x "$program" ] || fail "$program not installed"
for file in /usr/share/applications/DORVA4_Test.desktop /usr/share/man/man1/DORVA4_Test.1.gz \
    /usr/share/doc/$name/copyright /usr/share/doc/$name/changelog.gz /usr/share/$name/site-schema.sql \
    /usr/share/icons/hicolor/{16x16,32x32,48x48,64x64,128x128}/apps/DORVA4_Test.png; do
  [ -f "$file" ] || fail "$file not installed"
done
metainfo=$(dpkg -L "$name" | grep '^/usr/share/metainfo/.*\.metainfo\.xml$') || fail "no AppStream metainfo"

# The installed program prints without a display (as over ssh, or here in CI).
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --version)
[ "$out" = "DORVA4_Test $version" ] || fail "--version printed '$out'"
help=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --help)
for setting in DORVA4_PORT_DIR DORVA4_ENTRY_CODE DORVA4_LOG_DIR; do
  grep -q "^  $setting " <<<"$help" || fail "--help does not list $setting: $help"
done

# Qt SQL's drivers are plugins: the package names them itself.
depends=$(dpkg-deb -f "$deb" Depends) recommends=$(dpkg-deb -f "$deb" Recommends)
grep -q 'libqt6sql6-sqlite' <<<"$depends" || fail "Depends lacks libqt6sql6-sqlite: $depends"
grep -q 'libqt6sql6-psql' <<<"$recommends" || fail "Recommends lacks libqt6sql6-psql: $recommends"
# libpq is loaded when a site database is set, not by every start.
grep -q 'libpq5' <<<"$recommends" || fail "Recommends lacks libpq5: $recommends"
! grep -q 'libpq' <<<"$depends" || fail "Depends names libpq, which only a site database needs: $depends"
# The installed program opens its unit store (the SQLite driver is there): an empty
# file is an empty database, which it gives its tables.
store=$(mktemp -d)
: >"$store/units.sqlite"
DORVA4_LOG_DIR=$store env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --history SN1 --json >/dev/null 2>&1 ||
  { rm -rf "$store"; fail "--history does not read an empty unit store"; }
rm -rf "$store"

desktop-file-validate /usr/share/applications/DORVA4_Test.desktop || fail "desktop entry does not validate"
appstreamcli validate --no-net "$metainfo" || fail "metainfo does not validate"
# The manual page formats without a warning.
warnings=$(zcat /usr/share/man/man1/DORVA4_Test.1.gz | groff -man -Tutf8 -ww -z 2>&1)
[ -z "$warnings" ] || fail "manual page: $warnings"

remove
trap - EXIT
[ ! -e "$program" ] || fail "$program is still there after removing the package"
! dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed" || fail "$name still installed"
echo "package installed, checked and removed: $deb"
