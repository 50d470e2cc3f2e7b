#!/bin/sh
# Sets VYN2VLAN up on a fresh Debian 12 machine and runs its main job:
# installs the Debian packages the build needs (the "[demo]" ones of
# scripts/packages.txt, where missing), builds everything, and on a
# fresh demonstration inventory creates a VLAN through "CreateVLAN" on a VLAN
# service, lists the VLANs and shows the new VLAN's settings.
#
#   scripts/demo.sh
#   VYN_BUILD_ROOT=dir   where the build goes (default: ./build; the build is
#                        dir/plain, the one scripts/test.sh uses too)
#
# The demo uses the build tree's own registry file (dir/plain/registry.reg),
# whose state database is dir/plain/var/vyn2/vlans.db; it starts that afresh
# each time, so the demo can be run again. Its last lines say how to try the
# machine's real VLANs (dir/plain/registry-linux.reg, which it writes). Nothing
# outside the build is touched but the package installation.
set -eu

repo=$(cd "$(dirname "$0")/.." && pwd)
root=${VYN_BUILD_ROOT:-$repo/build}
build=$root/plain
jobs=$(nproc 2>/dev/null || echo 2)

say() { printf '\n== %s\n' "$*"; }

"$repo/scripts/install-packages.sh" --demo

generator=""
command -v ninja >/dev/null 2>&1 && generator="-G Ninja"
say "building in $build"
mkdir -p "$root"
# shellcheck disable=SC2086
cmake -S "$repo" -B "$build" $generator -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYN_WERROR=ON \
    >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log" >&2; exit 1; }
cmake --build "$build" -j "$jobs"

vyncim=$build/bin/vyncim
unset VYN_REGISTRY
state=$(sed -n 's/^"StateFile"="\(.*\)"$/\1/p' "$build/registry.reg")
db=${state%.json}.db
rm -f "$state" "$db" "$db-wal" "$db-shm"
run() {
    printf '\n$ vyncim %s\n' "$*"
    "$vyncim" "$@"
}

say "The adapters and teams that can carry VLANs (one VLAN service each)"
run enum Ruva_802dot1QVLANService --short-keys
service=$("$vyncim" enum Ruva_802dot1QVLANService --short-keys -o list | sed -n 's/^__PATH *: //p' | head -n 1)

say "Create VLAN 10, \"Office\", on the first of them"
out=$(run invoke "$service" CreateVLAN VLANNumber=10 Name=Office)
printf '%s\n' "$out"
vlan=$(printf '%s\n' "$out" | sed -n 's/^VLANpath *: //p')

say "The VLANs"
run enum Ruva_VLAN

say "The new VLAN"
run get "$vlan"
key=$("$vyncim" get "$vlan" -o list | sed -n 's/^Name *: //p')

say "Its settings"
run enum Ruva_VlanSetting --where "ParentId = '$key'" -o list

# The same build on the machine's own links: the Linux backend, chosen by the
# registry file's one value "Backend".
linuxreg=$build/registry-linux.reg
sed 's/^"Backend"="state"$/"Backend"="linux"/' "$build/registry.reg" >"$linuxreg"
adapter=$("$vyncim" --registry "$linuxreg" enum Ruva_802dot1QVLANService -o list 2>/dev/null |
    sed -n 's/^Name *: //p' | head -n 1) || true
[ -n "$adapter" ] || adapter="<adapter>"

say "Done"
echo "The inventory stays in $state; go on with"
echo "  $vyncim --help"
echo
echo "To try the machine's real 802.1Q VLANs, use $linuxreg, the same file with"
echo "\"Backend\"=\"linux\" (listing needs no rights; changes need root and the 8021q kernel module):"
echo "  $vyncim --registry $linuxreg enum Ruva_802dot1QVLANService --short-keys"
echo "  sudo $vyncim --registry $linuxreg invoke 'Ruva_802dot1QVLANService.Name=\"$adapter\"' \\"
echo "      CreateVLAN VLANNumber=10 Name=$adapter.10"
echo "An installed package selects that backend itself (README.md, \"Installing\")."
