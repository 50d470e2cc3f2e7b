#!/bin/sh
# vyncim against vyncimd on loopback: each verb in each format gives the
# same output and exit status as in process on the same state; and the
# failures of a remote request (refused connection, wrong password, a user
# who may not change, an unsafe password file, an operation the server
# lacks) are reported with their own status.
#   tests/client/client_test.sh BUILD_DIR
set -eu
build=$1
repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$repo/tests/client/server.sh"
start_server "$build" one
vyncim=$build/bin/vyncim
url=http://127.0.0.1:$one_port
export VYN_COMPUTERNAME=vyn-demo LC_ALL=C.UTF-8

local_run() { VYN_REGISTRY=$work/one/registry.reg "$vyncim" "$@" </dev/null; }
remote_run() { VYNCIM_PASSWORD=adminpw "$vyncim" --url "$url" -u admin "$@" </dev/null; }

# A state with VLANs on two parents, made through the server.
remote_run invoke 'Ruva_802dot1QVLANService.Name="eth0"' CreateVLAN VLANNumber=10 Name=Office >/dev/null
remote_run invoke 'Ruva_802dot1QVLANService.Name="team0"' CreateMultipleVLANs VLANNumbers=20,30-31 >/dev/null
key=$(local_run query "SELECT Name FROM Ruva_VLAN WHERE VLANNumber = 10" -o json |
    grep -o '{[0-9A-F-]*}' | head -n 1)
[ -n "$key" ] || { echo "FAIL: no VLAN 10 in process after creating it remotely" >&2; exit 1; }

# Same command, both ways: stdout, stderr and exit status compared (with
# "status", stderr's first line only: the rest is the server's own text;
# with "exit", not stderr: the server's status is coarser than the host's).
same() {
    whole=true
    messages=true
    [ "$1" != status ] || { whole=false; shift; }
    [ "$1" != exit ] || { messages=false; shift; }
    expect=$1
    shift
    s1=0
    local_run "$@" >"$work/l.out" 2>"$work/l.err" || s1=$?
    s2=0
    remote_run "$@" >"$work/r.out" 2>"$work/r.err" || s2=$?
    row="vyncim $*"
    [ "$s1" = "$expect" ] || fail "$row: exit status $s1 in process, $expect expected"
    [ "$s2" = "$s1" ] || fail "$row: exit status $s2 remote, $s1 in process"
    [ -s "$work/l.out" ] || [ "$expect" != 0 ] || fail "$row: no output"
    cmp -s "$work/l.out" "$work/r.out" || { fail "$row: output differs"; diff "$work/l.out" "$work/r.out" >&2 || true; }
    if ! $whole; then
        sed -i 1q "$work/l.err"
        sed -i 1q "$work/r.err"
    fi
    $messages || return 0
    cmp -s "$work/l.err" "$work/r.err" || { fail "$row: messages differ"; diff "$work/l.err" "$work/r.err" >&2 || true; }
}

vlan="Ruva_VLAN.Name=\"$key\""
for format in table list mof json; do
    same 0 -o $format enum Ruva_802dot1QVLANService
    same 0 -o $format enum Ruva_VLAN --where "VLANNumber >= 20"
    same 0 -o $format enum Ruva_VLAN --keys-only --short-keys
    same 0 -o $format enum Ruva_VlanToVlanSettingAssoc
    same 0 -o $format get "$vlan"
    same 0 -o $format query "SELECT VLANNumber, VLANName, Parent FROM Ruva_VLAN WHERE VLANNumber < 31"
    same 0 -o $format query "SELECT * FROM Ruva_VlanSettingInt WHERE ParentId = '$key'"
    same 0 -o $format invoke "$vlan" ValidateUpdate VLANName=Lab VLANNumber=1 --short-keys
    same 0 -o $format classes
    same 0 -o $format class Ruva_VLAN
    same 6 -o $format get 'Ruva_VLAN.Name="{00000000-0000-4000-8000-000000000009}"'
    same 0 -o $format names Ruva_VLAN
    same 0 -o $format names Ruva_VLAN --short-keys
    same 0 -o $format enum Ruva_VLAN --property VLANNumber --pl VLANName
    same 0 -o $format get Ruva_802dot1QVLANService -k Name=eth0 -k CreationClassName=Ruva_802dot1QVLANService \
        -k SystemCreationClassName=Win32_ComputerSystem -k SystemName=vyn-demo --property Name
    same 0 -o $format assoc "$vlan"
    same 0 -o $format assoc "$vlan" --result-class Ruva_802dot1QVLANService --property Name
    same 0 -o $format assoc Ruva_802dot1QVLANService -k Name=team0 --assoc-class Ruva_VLANFor
    same 0 -o $format assoc-names Ruva_802dot1QVLANService -k Name=team0 --role Dependent
    same 0 -o $format assoc-names "$vlan" --result-role Dependent
    same 0 -o $format refs "$vlan" --result-class Ruva_VlanToVlanSettingAssoc
    same 0 -o $format ref-names "$vlan"
    same 0 -o $format ref-names "$vlan" --short-keys --role Element
    same status 5 -o $format enum Ruva_NoSuchClass
done
same exit 7 create Ruva_VLAN -k Name=lab VLANNumber=12
same 4 create Ruva_VLAN -k Name=lab Nothing=1
same 4 get Ruva_VLAN -k VLANNumber=10
same 5 get Ruva_Nothing -k Name=eth0
same 15 query "SELECT * FROM Ruva_VLAN WHERE VLANNumber = = 10"
same status 3 -n root/other enum Ruva_VLAN
same 4 invoke 'Ruva_802dot1QVLANService.Name="eth0"' CreateVLAN VLANNumber=5000 Name=Big

# Changes made remotely are there in process.
remote_run set "$vlan" VLANName=Lab VLANNumber=11 >/dev/null || fail "set: exit status $?"
local_run get "$vlan" -o json | grep -q '"VLANNumber": 11' || fail "set: the change is not in the state"
remote_run delete "$vlan" || fail "delete: exit status $?"
s=0
local_run get "$vlan" >/dev/null 2>&1 || s=$?
[ "$s" = 6 ] || fail "delete: the VLAN is still there (get: $s)"

# Failures of the connection itself.
VYNCIM_PASSWORD=wrongpw expect_failure 2 "refused the user name or password" \
    "$vyncim" --url "$url" -u admin enum Ruva_VLAN
VYNCIM_PASSWORD=readerpw expect_failure 2 "may read but not change" \
    "$vyncim" --url "$url" -u reader delete 'Ruva_VLAN.Name="{00000000-0000-4000-8000-000000000009}"'
printf 'adminpw\n' >"$work/pw"
chmod 644 "$work/pw"
expect_failure 4 "make it mode 0600" "$vyncim" --url "$url" -u admin --password-file "$work/pw" classes
chmod 600 "$work/pw"
s=0
"$vyncim" --url "$url" -u admin --password-file "$work/pw" classes >/dev/null 2>&1 || s=$?
[ "$s" = 0 ] || fail "--password-file: exit status $s"
# Named connections: kept without the password, used, overridden by --url,
# refused when others may read the file.
export XDG_CONFIG_HOME="$work/config"
"$vyncim" connection add one --url "$url" -u admin --password-file "$work/pw" || fail "connection add: $?"
"$vyncim" connection add other --url http://127.0.0.1:1 -n root/elsewhere || fail "connection add: $?"
[ "$("$vyncim" connection list)" = "$(printf 'one\t%s\tadmin\t-\nother\thttp://127.0.0.1:1\t-\troot/elsewhere' "$url")" ] ||
    fail "connection list: $("$vyncim" connection list)"
[ "$(stat -c %a "$work/config/vyn2/connections")" = 600 ] || fail "the connections file is not mode 0600"
if grep -q adminpw "$work/config/vyn2/connections"; then fail "the connections file holds the password"; fi
remote_run enum Ruva_VLAN >"$work/expected"
"$vyncim" --connection one enum Ruva_VLAN >"$work/out" </dev/null || fail "--connection one: exit status $?"
cmp -s "$work/expected" "$work/out" || fail "--connection one: not what --url gives"
"$vyncim" --connection other --url "$url" -u admin --password-file "$work/pw" -n root/vyn2 enum Ruva_VLAN \
    >"$work/out" </dev/null || fail "--connection other --url: exit status $?"
cmp -s "$work/expected" "$work/out" || fail "--url does not win over the connection's"
expect_failure 4 "no connection nowhere" "$vyncim" --connection nowhere classes
"$vyncim" connection remove other || fail "connection remove: $?"
[ "$("$vyncim" connection list | cut -f1)" = one ] || fail "connection remove: $("$vyncim" connection list)"
chmod 640 "$work/config/vyn2/connections"
expect_failure 1 "must be yours, mode 0600" "$vyncim" --connection one classes
unset XDG_CONFIG_HOME

expect_failure 64 "neither http:// nor https://" "$vyncim" --url "ftp://127.0.0.1:$one_port" classes

stop_server one
expect_failure 1 "cannot reach $url" "$vyncim" --url "$url" enum Ruva_VLAN

start_fake lacking lacking
lacking=http://127.0.0.1:$lacking_port
expect_failure 7 "does not support EnumerateInstances" "$vyncim" --url "$lacking" enum Lab_Thing
expect_failure 7 "does not support DeleteInstance" "$vyncim" --url "$lacking" delete 'Lab_Thing.Name="a"'

finish
echo "client: all rows agree"
