#!/bin/sh
# vyncim with --url repeated: three servers, one of them stopped, and a
# fourth that takes the connection but never answers. The answering ones
# print what each prints alone, with the host in front; the others are
# reported on standard error; the exit status is the worst.
#   tests/client/many_test.sh BUILD_DIR
set -eu
build=$1
repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$repo/tests/client/server.sh"
start_server "$build" a
start_server "$build" b
start_server "$build" c
stop_server c
export VYN_COMPUTERNAME=vyn-demo VYNCIM_PASSWORD=adminpw LC_ALL=C.UTF-8
vyncim=$build/bin/vyncim
a=127.0.0.1:$a_port
b=127.0.0.1:$b_port
c=127.0.0.1:$c_port
"$vyncim" --url "http://$b" -u admin invoke 'Ruva_802dot1QVLANService.Name="eth0"' CreateVLAN VLANNumber=7 Name=B \
    >/dev/null </dev/null

# The expected text from each server alone: table rows get the host in a
# column as wide as the longest host, lists a heading.
with_host() { # format, host, file
    awk -v host="$2" -v width=${#a} -v format="$1" '
        BEGIN { if (width < length("Host")) width = length("Host")
                if (format != "table") print "== " host " ==" }
        format != "table" { print; next }
        /^$/ { print; n = 0; next }
        { cell = n == 0 ? "Host" : n == 1 ? sprintf("%" width "s", "") : host
          if (n == 1) gsub(/ /, "-", cell)
          printf "%-" width "s  %s\n", cell, $0; n++ }' "$3"
}
row() { # format, arguments...
    format=$1
    shift
    : >"$work/expected"
    for h in "$a" "$b"; do
        "$vyncim" --url "http://$h" -u admin -o "$format" "$@" >"$work/one" </dev/null
        with_host "$format" "$h" "$work/one" >>"$work/expected"
    done
    s=0
    "$vyncim" --url "http://$a" --url "http://$b" --url "http://$c" -u admin -o "$format" "$@" \
        >"$work/out" 2>"$work/err" </dev/null || s=$?
    [ "$s" = 1 ] || fail "$*: exit status $s, 1 expected"
    cmp -s "$work/expected" "$work/out" || { fail "$*: output"; diff "$work/expected" "$work/out" >&2 || true; }
    grep -q "^$c: .*cannot reach" "$work/err" || { fail "$*: the stopped server is not reported"; cat "$work/err" >&2; }
    if grep -v "^$c: " "$work/err" | grep -q .; then fail "$*: messages from the others"; fi
}
row table enum Ruva_VLAN
row list enum Ruva_802dot1QVLANService
row mof query "SELECT Name, VLANNumber FROM Ruva_VLAN"
row list names Ruva_VLAN

# JSON: one array, each object with __HOST first and otherwise as alone.
"$vyncim" --url "http://$a" --url "http://$b" -u admin -o json enum Ruva_VLAN >"$work/out" </dev/null ||
    fail "json: exit status $?"
"$vyncim" --url "http://$a" -u admin -o json enum Ruva_VLAN >"$work/a.json" </dev/null
"$vyncim" --url "http://$b" -u admin -o json enum Ruva_VLAN >"$work/b.json" </dev/null
python3 - "$work/out" "$a" "$work/a.json" "$b" "$work/b.json" <<'PY' || fail "json: not each server's objects with __HOST"
import json, sys
got = json.load(open(sys.argv[1]))
want = []
for host, file in zip(sys.argv[2::2], sys.argv[3::2]):
    want += [dict([("__HOST", host)] + list(o.items())) for o in json.load(open(file))]
assert [list(o) for o in got] == [list(o) for o in want] and got == want, (got, want)
PY

# Named connections, repeated: the same, under the connections' names.
export XDG_CONFIG_HOME="$work/config"
"$vyncim" connection add ma --url "http://$a" -u admin
"$vyncim" connection add mb --url "http://$b" -u admin
: >"$work/expected"
for h in ma mb; do
    "$vyncim" --connection $h -o list enum Ruva_VLAN >"$work/one" </dev/null
    with_host list $h "$work/one" >>"$work/expected"
done
"$vyncim" --connection ma --connection mb -o list enum Ruva_VLAN >"$work/out" </dev/null ||
    fail "connections: exit status $?"
cmp -s "$work/expected" "$work/out" || { fail "connections: output"; diff "$work/expected" "$work/out" >&2 || true; }
unset XDG_CONFIG_HOME

# A server that never answers is cut off at the timeout; the others print.
start_fake silent silent
quiet=127.0.0.1:$silent_port
s=0
"$vyncim" --url "http://$quiet" --url "http://$a" -u admin --timeout 1 names Ruva_802dot1QVLANService >"$work/out" 2>"$work/err" \
    </dev/null || s=$?
[ "$s" = 1 ] || fail "silent: exit status $s"
grep -q "^$quiet: .*imed out" "$work/err" || { fail "silent: no timeout reported"; cat "$work/err" >&2; }
grep -q "^== $a ==" "$work/out" && grep -q '^Ruva_802dot1QVLANService\.' "$work/out" || fail "silent: the other server's answer is missing"

finish
echo "many: all rows agree"
