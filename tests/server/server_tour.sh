#!/bin/sh
# Runs the tour of vyncimd that README.md shows ("Managing from another
# machine"): a server on a free loopback port with its own registry, state
# and password files, and the stock client's commands against it. Compares
# the output with the README (--check) or writes it in (--update).
#
#   tests/server/server_tour.sh --check|--update BUILD_DIR [README]
#
# The tour is the block between "<!-- server-tour:begin -->" and
# "<!-- server-tour:end -->": each "$ command" line runs with sh, with
# localhost:5988 pointing at the test's server; the lines after it are its
# output. VLAN keys show as stand-ins, as in the vyncim tour.
set -eu
mode=$1
build=$2
repo=$(cd "$(dirname "$0")/../.." && pwd)
readme=${3:-$repo/README.md}
grep -q '^<!-- server-tour:begin -->$' "$readme" || { echo "$0: $readme has no server tour" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vyncimd-tour.XXXXXX")
pid=""
cleanup() {
    [ -z "$pid" ] || { kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; }
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The build's registry with this run's state file and a Server key.
sed -e "s|^\"StateFile\"=.*|\"StateFile\"=\"$work/vlans.json\"|" \
    -e "s|^\"TRACE\"=.*|\"TRACE\"=dword:00000000|" \
    -e "/^\[HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\ZUBARO\\\\Network_Services\\\\VYN2\]/,/^\[/s|^\"InstalledDir\"=.*|\"InstalledDir\"=\"$work\"|" \
    "$build/registry.reg" >"$work/registry.reg"
cat >>"$work/registry.reg" <<REG

[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZUBARO\\Network_Services\\VYN2\\Server]
"Addresses"="127.0.0.1"
"HttpPort"=dword:00000000
"Authentication"="file"
"PasswordFile"="$work/passwords"
"AuthFailureDelayMs"=dword:00000000
REG
hash=$(openssl passwd -6 adminpw)
rhash=$(openssl passwd -6 readerpw)
printf 'admin:%s:vyn2admin\nreader:%s:\n' "$hash" "$rhash" >"$work/passwords"
chmod 600 "$work/passwords"

VYN_COMPUTERNAME=vyn-demo "$build/bin/vyncimd" --registry "$work/registry.reg" --port-file "$work/port" \
    2>"$work/server.log" &
pid=$!
i=0
while [ ! -s "$work/port" ]; do
    i=$((i + 1))
    [ $i -lt 200 ] || { cat "$work/server.log" >&2; echo "$0: the server did not start" >&2; exit 1; }
    sleep 0.05
done
port=$(sed -n 1p "$work/port")

awk '/^<!-- server-tour:begin -->$/ { on = 1; next } /^<!-- server-tour:end -->$/ { on = 0 }
     on && /^\$ / { print substr($0, 3) }' "$readme" >"$work/commands"

guid='{[0-9A-F]\{8\}-[0-9A-F]\{4\}-[0-9A-F]\{4\}-[0-9A-F]\{4\}-[0-9A-F]\{12\}}'
: >"$work/keys"
stand_in() { printf '{00000000-0000-4000-8000-%012d}' "$1"; }
key_sed() {
    n=0
    while read -r real; do
        n=$((n + 1))
        if [ "$1" = real ]; then
            printf ' -e s/%s/%s/g' "$(stand_in $n)" "$real"
        else
            printf ' -e s/%s/%s/g' "$real" "$(stand_in $n)"
        fi
    done <"$work/keys"
}
{
    echo '```console'
    while IFS= read -r cmd; do
        printf '$ %s\n' "$cmd"
        # shellcheck disable=SC2046
        real=$(printf '%s\n' "$cmd" | sed -e "s/localhost:5988/127.0.0.1:$port/g" $(key_sed real))
        status=0
        env PATH="$build/bin:$PATH" VYN_REGISTRY="$work/registry.reg" VYN_COMPUTERNAME=vyn-demo LC_ALL=C.UTF-8 \
            sh -c "$real" </dev/null >"$work/out" 2>&1 || status=$?
        grep -o "$guid" "$work/out" | while read -r k; do
            case $k in {00000000-0000-4000-8000-*}) continue ;; esac
            grep -qxF "$k" "$work/keys" || echo "$k" >>"$work/keys"
        done
        # shellcheck disable=SC2046
        sed -e "s/127.0.0.1:$port/localhost:5988/g" $(key_sed stand-in) "$work/out"
        [ "$status" -eq 0 ] || printf '(exit status %s)\n' "$status"
    done <"$work/commands"
    echo '```'
} >"$work/tour"

awk -v tour="$work/tour" '
    /^<!-- server-tour:begin -->$/ { print; while ((getline line < tour) > 0) print line; skip = 1; next }
    /^<!-- server-tour:end -->$/ { skip = 0 }
    !skip { print }' "$readme" >"$work/readme"

if [ "$mode" = --update ]; then
    cat "$work/readme" >"$readme"
    echo "server tour written into $readme"
elif diff -u "$readme" "$work/readme"; then
    echo "server tour: README matches ($(wc -l <"$work/commands") commands)"
else
    echo "server tour: README.md differs from the real output; run tests/server/server_tour.sh --update $build" >&2
    exit 1
fi
