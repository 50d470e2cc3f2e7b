#!/bin/sh
# Builds the Debian package of a build tree and checks it: its files, their
# modes when made under umask 000 (cmake --install's too), its conffile and
# the backend its registry file selects, the paths that file names, that the
# programs it ships run (from an unpacked copy, so nothing is installed on
# this machine), and, as root, that an upgrade keeps an administrator's
# registry file (in a dpkg root of its own).
#
#   tests/cli/package_test.sh BUILD_DIR
set -eu
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vyn-package.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
fail() { echo "package: $*" >&2; exit 1; }

# No installed file or directory may be writable by group or others; $1 lists
# "mode path" lines.
check_modes() { # listing, what
    awk '$1 !~ /^l/ && (substr($1, 6, 1) == "w" || substr($1, 9, 1) == "w") { print; bad = 1 }
         END { exit bad }' "$1" >&2 || fail "$2: group- or world-writable under umask 000 (above)"
}

(umask 000 && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out") >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/out/vyn2vlan_*.deb) || fail "no package made"

dpkg-deb -I "$deb" conffiles | grep -qx /etc/vyn2/registry.reg || fail "the registry file is not a conffile"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "no dependencies computed"
dpkg-deb -f "$deb" Description | grep -q "machine's real IEEE 802.1Q VLANs" ||
    fail "the description does not say what the package manages"
dpkg-deb -c "$deb" | awk '{ print $1, $6 }' >"$work/listing"
check_modes "$work/listing" "the package"
for entry in "-rwxr-xr-x ./usr/bin/vyncim" "-rw-r--r-- ./etc/vyn2/registry.reg" "drwxr-xr-x ./etc/vyn2/" \
    "-rw-r--r-- ./usr/share/vyn2/VYN2VLAN.mof" "drwxr-xr-x ./var/lib/vyn2/" "drwxr-xr-x ./var/log/vyn2/"; do
    grep -qx -- "$entry" "$work/listing" || fail "no $entry"
done
grep -q '^drwxr-xr-x \./usr/lib/\(.*/\)\?vyn2/$' "$work/listing" || fail "no drwxr-xr-x module directory"
for m in libVyn2InstUtility.so libVYN2VLAN.so libVlanCore.so libVlanCoreLinux.so libvyncim_remote.so; do
    grep -q "^-rwxr-xr-x \./usr/lib/.*vyn2/$m\$" "$work/listing" || fail "missing $m"
done

dpkg-deb -x "$deb" "$work/root"
reg=$work/root/etc/vyn2/registry.reg
grep -qx '"Backend"="linux"' "$reg" || fail "the installed registry file does not select the Linux backend"
# Every path the registry names is in the package (the agent's without its extension).
for p in $(sed -n 's/^"\(InstalledDir\|Schema\|StateFile\)"="\(.*\)"$/\2/p' "$reg"); do
    case $p in
    */VlanCore) p=$(dirname "$p")/libVlanCore.so ;;
    */vlans.json) p=$(dirname "$p") ;;
    esac
    [ -e "$work/root$p" ] || fail "the registry names $p, which the package does not hold"
done

# The unpacked programs, with the registry pointed into the unpacked tree:
# as installed, they read the machine's own links; with the one value
# switched to the state backend, they change the demonstration inventory.
sed -e "s|=\"/usr/|=\"$work/root/usr/|" -e "s|=\"/var/|=\"$work/root/var/|" "$reg" >"$work/linux.reg"
"$work/root/usr/bin/vyncim" --registry "$work/linux.reg" enum Ruva_802dot1QVLANService >/dev/null ||
    fail "the Linux backend cannot list this machine's adapters"
# The remote client, a module of its own, is found beside the host library:
# a closed port is a connection failure, not a missing module.
"$work/root/usr/bin/vyncim" --url http://127.0.0.1:1 enum Ruva_VLAN >/dev/null 2>"$work/remote.err" &&
    fail "vyncim --url reached a closed port"
grep -q "cannot reach http://127.0.0.1:1" "$work/remote.err" ||
    { cat "$work/remote.err" >&2; fail "the unpacked vyncim cannot load its remote client"; }
sed 's/^"Backend"="linux"$/"Backend"="state"/' "$work/linux.reg" >"$work/state.reg"
vyncim="$work/root/usr/bin/vyncim --registry $work/state.reg"
$vyncim invoke 'Ruva_802dot1QVLANService.Name="eth0"' CreateVLAN VLANNumber=10 Name=Packaged >/dev/null ||
    fail "CreateVLAN failed"
$vyncim query "SELECT VLANName FROM Ruva_VLAN WHERE VLANNumber = 10" -o json | grep -q '"VLANName": "Packaged"' ||
    fail "the new VLAN is not listed"
[ -f "$work/root/var/lib/vyn2/vlans.db" ] || fail "the state database is not where the registry says"

# cmake --install makes the same files, with the same modes.
mkdir -m 755 "$work/inst"
(umask 000 && DESTDIR=$work/inst cmake --install "$build" --prefix /usr) >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "cmake --install failed"; }
(cd "$work/inst" && find . -mindepth 1 -printf '%M %p\n') >"$work/installed"
check_modes "$work/installed" "cmake --install"
grep -qx '"Backend"="linux"' "$work/inst/etc/vyn2/registry.reg" ||
    fail "cmake --install's registry file does not select the Linux backend"

# Upgrading from a package whose registry file selected the state backend: an
# unchanged file becomes the new one, an administrator's changed file is kept
# (the new one beside it). dpkg needs root for its own database and files.
if [ "$(id -u)" -ne 0 ]; then
    echo "package: upgrade not tried (needs root)"
else
    dpkg-deb -R "$deb" "$work/old"
    sed -i 's/^"Backend"="linux"$/"Backend"="state"/' "$work/old/etc/vyn2/registry.reg"
    sed -i 's/^Version: .*/Version: 0.0.1/' "$work/old/DEBIAN/control"
    dpkg-deb -b "$work/old" "$work/old.deb" >/dev/null
    for edit in no yes; do
        r=$work/dpkg-$edit
        mkdir -p "$r/var/lib/dpkg/info" "$r/var/lib/dpkg/updates"
        : >"$r/var/lib/dpkg/status"
        # Its dependencies are this machine's; the maintainer scripts run here
        # (ldconfig; nothing is purged).
        dpkg="dpkg --root=$r --force-depends --force-script-chrootless"
        $dpkg -i "$work/old.deb" >"$r.log" 2>&1 </dev/null || { cat "$r.log" >&2; fail "old package not installed"; }
        [ $edit = yes ] && sed -i 's/^"TRACE"=.*/"TRACE"=dword:00000002/' "$r/etc/vyn2/registry.reg"
        $dpkg --force-confold -i "$deb" >>"$r.log" 2>&1 </dev/null || { cat "$r.log" >&2; fail "upgrade failed"; }
        if [ $edit = yes ]; then
            grep -qx '"TRACE"=dword:00000002' "$r/etc/vyn2/registry.reg" &&
                grep -qx '"Backend"="state"' "$r/etc/vyn2/registry.reg" ||
                fail "the upgrade lost the administrator's registry file"
            grep -qx '"Backend"="linux"' "$r/etc/vyn2/registry.reg.dpkg-dist" ||
                fail "the upgrade did not leave its own registry file beside the administrator's"
        else
            grep -qx '"Backend"="linux"' "$r/etc/vyn2/registry.reg" ||
                fail "the upgrade kept the old, unchanged registry file"
        fi
    done
fi
echo "package: $(basename "$deb") builds, holds its files with their modes, runs and upgrades"
