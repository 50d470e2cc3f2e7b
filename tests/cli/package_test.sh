#!/bin/sh
# Builds the Debian package of a build tree and checks it: its files and
# conffile, the paths its registry file names, and that the programs it
# ships run (from an unpacked copy, so nothing is installed on this machine).
#
#   tests/cli/package_test.sh BUILD_DIR
set -eu
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vyn-package.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
fail() { echo "package: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/out/vyn2vlan_*.deb) || fail "no package made"

dpkg-deb -I "$deb" conffiles | grep -qx /etc/vyn2/registry.reg || fail "the registry file is not a conffile"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "no dependencies computed"
dpkg-deb -c "$deb" | awk '{ print $6 }' >"$work/files"
for f in ./usr/bin/vyncim ./etc/vyn2/registry.reg ./usr/share/vyn2/VYN2VLAN.mof ./var/lib/vyn2/ ./var/log/vyn2/; do
    grep -qx "$f" "$work/files" || fail "missing $f"
done
for m in libVyn2InstUtility.so libVYN2VLAN.so libVlanCore.so; do
    grep -q "^\./usr/lib/.*vyn2/$m\$" "$work/files" || fail "missing $m"
done

dpkg-deb -x "$deb" "$work/root"
reg=$work/root/etc/vyn2/registry.reg
# Every path the registry names is in the package (the agent's without its extension).
for p in $(sed -n 's/^"\(InstalledDir\|Schema\|StateFile\)"="\(.*\)"$/\2/p' "$reg"); do
    case $p in
    */VlanCore) p=$(dirname "$p")/libVlanCore.so ;;
    */vlans.json) p=$(dirname "$p") ;;
    esac
    [ -e "$work/root$p" ] || fail "the registry names $p, which the package does not hold"
done

# The unpacked programs, with the registry pointed into the unpacked tree.
sed -e "s|=\"/usr/|=\"$work/root/usr/|" -e "s|=\"/var/|=\"$work/root/var/|" "$reg" >"$work/registry.reg"
vyncim="$work/root/usr/bin/vyncim --registry $work/registry.reg"
$vyncim invoke 'Ruva_802dot1QVLANService.Name="eth0"' CreateVLAN VLANNumber=10 Name=Packaged >/dev/null ||
    fail "CreateVLAN failed"
$vyncim query "SELECT VLANName FROM Ruva_VLAN WHERE VLANNumber = 10" -o json | grep -q '"VLANName": "Packaged"' ||
    fail "the new VLAN is not listed"
[ -f "$work/root/var/lib/vyn2/vlans.db" ] || fail "the state database is not where the registry says"
echo "package: $(basename "$deb") builds, holds its files and runs"
