#!/bin/sh
# vyncim --url reads a long answer as it streams: more than 30,000
# instances take no more memory than a tenth of them (each instance kept
# would add tens of megabytes).
#   tests/client/stream_test.sh BUILD_DIR [sanitized]
# A sanitized build holds freed memory back for its checks: there, only the
# instances are counted.
set -eu
build=$1
sanitized=${2:-}
repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$repo/tests/client/server.sh"
start_server "$build" big
export VYN_COMPUTERNAME=vyn-demo VYNCIM_PASSWORD=adminpw
remote() { "$build/bin/vyncim" --url "http://127.0.0.1:$big_port" -u admin "$@" </dev/null; }

# Peak memory (kB) of one enumeration, and the instances it printed.
peak() {
    kb=$(peak_kb "$work/out" "$build/bin/vyncim" --url "http://127.0.0.1:$big_port" -u admin enum Ruva_VlanSetting -o list)
    echo "$kb $(grep -c '^__PATH' "$work/out")"
}
remote invoke 'Ruva_802dot1QVLANService.Name="eth0"' CreateMultipleVLANs VLANNumbers=1-300 >/dev/null
set -- $(peak)
small_kb=$1 small_n=$2
remote invoke 'Ruva_802dot1QVLANService.Name="eth1"' CreateMultipleVLANs VLANNumbers=1-3200 >/dev/null
set -- $(peak)
large_kb=$1 large_n=$2
echo "stream: $small_n instances in $small_kb kB, $large_n in $large_kb kB"
[ "$large_n" -ge 30000 ] || { echo "FAIL: only $large_n instances" >&2; exit 1; }
[ "$sanitized" = sanitized ] || [ "$large_kb" -lt $((small_kb + 8192)) ] || { echo "FAIL: memory grows with the answer" >&2; exit 1; }
