#!/bin/bash
# The Debian packages as an administrator meets them: made from the build's
# programs, checked by lintian, installed with dpkg (and apt-get install -f),
# run from /usr/bin, the service checked by systemd-analyze, an account made
# by root for the service's user, then purged without a trace.
#
# It installs packages and a system user, so it runs only as root and when
# GF_PACKAGE_TEST=1 (scripts/test sets it); otherwise it is skipped (77).
set -euo pipefail
BUILD=${1:?usage: install-test.sh BUILD_DIR}

if [ "$(id -u)" != 0 ] || [ "${GF_PACKAGE_TEST:-}" != 1 ]; then
  echo "skipped: installs packages; runs as root with GF_PACKAGE_TEST=1 (make test sets it)"
  exit 77
fi
for p in glimmerfold glimmerfold-pro; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    echo "skipped: $p is installed on this machine; not replacing it (dpkg --purge $p to let this run)"
    exit 77
  fi
done

work=$(mktemp -d)
installed=""
cleanup() {
  if [ -n "$installed" ]; then dpkg --purge glimmerfold glimmerfold-pro >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

echo "== packages"
cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail cpack; }
free=$(ls "$work"/glimmerfold_*.deb)
pro=$(ls "$work"/glimmerfold-pro_*.deb)
for deb in "$free" "$pro"; do
  printf '%s: %s bytes\n' "$(basename "$deb")" "$(stat -c %s "$deb")"
  dpkg-deb --field "$deb" Package Version Depends Recommends
done
dpkg-deb --field "$free" Depends | grep -q 'libc6' || fail "no dependencies read from the linked libraries"
dpkg-deb --field "$pro" Depends | grep -q 'libsodium23' || fail "glimmerfold-pro does not depend on libsodium"

echo "== lintian"
# Errors fail; warnings are shown.
lintian --fail-on error --display-info "$free" "$pro" || fail "lintian reports errors"

echo "== install"
installed=yes
if ! dpkg -i "$free" "$pro"; then
  DEBIAN_FRONTEND=noninteractive apt-get install -f -y --no-install-recommends
fi
for p in glimmerfold glimmerfold-pro; do
  dpkg-query -W -f='${Status}\n' "$p" | grep -q "install ok installed" || fail "$p is not installed"
done
/usr/bin/glimmerfold -version | grep -Eq '^glimmerfold Free v[0-9.]+ \([0-9a-f]+\)$' || fail "glimmerfold -version"
/usr/bin/glimmerfold-pro -version | grep -Eq '^glimmerfold Pro v[0-9.]+ \([0-9a-f]+\)$' || fail "glimmerfold-pro -version"
/usr/bin/glimmerfold -version
/usr/bin/glimmerfold-pro -version

echo "== service"
systemd-analyze verify /lib/systemd/system/glimmerfold-pro.service || fail "systemd-analyze verify"
getent passwd glimmerfold-pro >/dev/null || fail "no system user glimmerfold-pro"
[ "$(stat -c '%U %a' /var/lib/glimmerfold-pro)" = "glimmerfold-pro 700" ] || fail "state folder: $(stat -c '%U %a' /var/lib/glimmerfold-pro)"
dpkg-query -W -f='${Conffiles}\n' glimmerfold-pro | grep -q /etc/glimmerfold-pro/glimmerfold-pro.conf ||
  fail "the configuration is not a conffile"
# Without permitted servers the server refuses to start, naming the key.
if out=$(runuser -u glimmerfold-pro -- /usr/bin/glimmerfold-pro serve 2>&1); then fail "serve started unconfigured"; fi
echo "$out" | grep -q "vsphere-servers is required" || fail "serve without vsphere-servers: $out"
# Root adds an account; the file stays the service user's, who can read it.
echo "a-long-password" | /usr/bin/glimmerfold-pro user add alice
[ "$(stat -c '%U %a' /var/lib/glimmerfold-pro/accounts)" = "glimmerfold-pro 600" ] ||
  fail "accounts file: $(stat -c '%U %a' /var/lib/glimmerfold-pro/accounts)"
runuser -u glimmerfold-pro -- /usr/bin/glimmerfold-pro user list | grep -q '^alice ' || fail "the service user cannot read the accounts"

echo "== remove"
dpkg --purge glimmerfold glimmerfold-pro
installed=""
for f in /usr/bin/glimmerfold /usr/bin/glimmerfold-pro /etc/glimmerfold-pro /var/lib/glimmerfold-pro \
         /lib/systemd/system/glimmerfold-pro.service /usr/share/applications/glimmerfold.desktop; do
  [ ! -e "$f" ] || fail "$f is left after purging"
done
for p in glimmerfold glimmerfold-pro; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then fail "$p is still installed"; fi
done
echo "packages: 1 passed, 0 failed"
