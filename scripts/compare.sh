#!/bin/sh
# Whole-process comparisons of vyncim, median of several runs each, printed
# as ratios:
#   - `vyncim enum Ruva_VLAN -o json` against `ip -d -j link show` over as
#     many links in a network namespace that this script makes and removes;
#   - the same, and each of the six setting classes, against a lower bound:
#     a small C program (scripts/compare_lower_bound.c) that reads the same
#     state file and prints the same bytes (checked);
#   - one `vyncim get` at each size against the same get at the first size;
#   - with --memory, vyncim's peak memory (max RSS) per class and format.
#
#   scripts/compare.sh [--vyncim PATH] [--registry FILE] [--sizes "100 1000 4094"]
#                      [--runs 5] [--no-ip] [--memory]
#
# The state backend is used with a state file this script writes: VLANs
# spread over as many parents as it takes (4094 numbers each), all settings
# at their defaults. `ip` needs root; without it (or with --no-ip) that row
# is left out. Links are 802.1Q VLANs on dummy parents where the kernel has
# them, else macvlan links, else veth pairs (both ends counted).
# VYN_COMPARE_KEEP=DIR works in DIR and leaves its files there.
set -eu

repo=$(cd "$(dirname "$0")/.." && pwd)
vyncim=$repo/build/plain/bin/vyncim
registry=""
sizes="100 1000 4094"
runs=5
use_ip=1
memory=0
while [ $# -gt 0 ]; do
    case $1 in
    --vyncim) vyncim=$2; shift ;;
    --registry) registry=$2; shift ;;
    --sizes) sizes=$2; shift ;;
    --runs) runs=$2; shift ;;
    --no-ip) use_ip=0 ;;
    --memory) memory=1 ;;
    *) echo "usage: $0 [--vyncim PATH] [--registry FILE] [--sizes \"N ...\"] [--runs N] [--no-ip] [--memory]" >&2
       exit 64 ;;
    esac
    shift
done
[ -x "$vyncim" ] || { echo "$0: no vyncim at $vyncim" >&2; exit 1; }
[ -n "$registry" ] || registry=$(dirname "$(dirname "$vyncim")")/registry.reg
[ -f "$registry" ] || { echo "$0: no registry file $registry" >&2; exit 1; }

work=${VYN_COMPARE_KEEP:-$(mktemp -d "${TMPDIR:-/tmp}/vyn-compare.XXXXXX")}
ns=vyncmp$$
ns_made=0
cleanup() {
    [ "$ns_made" = 0 ] || ip netns del "$ns" 2>/dev/null || true
    [ -n "${VYN_COMPARE_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

settings="Ruva_VlanSettingEnum Ruva_VlanSettingInt Ruva_VlanSettingSlider Ruva_VlanSettingString
Ruva_VlanSettingMultiString Ruva_VlanSettingMultiSelection"

cc -O2 -o "$work/lower_bound" "$repo/scripts/compare_lower_bound.c"

# The build's registry with this run's state file, tracing off.
sed -e "s|^\"StateFile\"=.*|\"StateFile\"=\"$work/vlans.json\"|" \
    -e "s|^\"TRACE\"=.*|\"TRACE\"=dword:00000000|" \
    -e "/^\[HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\ZUBARO\\\\Network_Services\\\\VYN2\]/,/^\[/s|^\"InstalledDir\"=.*|\"InstalledDir\"=\"$work\"|" \
    "$registry" >"$work/registry.reg"
export VYN_COMPUTERNAME=vyn-compare
v() { "$vyncim" --registry "$work/registry.reg" "$@"; }

# state_file COUNT [template]: writes the state file (a fresh store each time).
state_file() {
    rm -rf "$work/vlans.json" "$work"/vlans.json?* "$work"/vlans.db* 2>/dev/null || true
    awk -v count="$1" -v tpl="${2:-}" 'BEGIN {
        parents = int((count + 4093) / 4094); if (parents < 1) parents = 1
        print "{\n \"version\": 1,\n \"parents\": ["
        for (p = 0; p < parents; p++) {
            id = tpl ? "tplparent0" : "eth" p; name = tpl ? "Tpl Adapter Zero" : "Adapter #" (p + 1)
            printf "  {\"id\": \"%s\", \"name\": \"%s\", \"type\": 0, \"supportsVlans\": true, \"linkUp\": true}%s\n",
                id, name, p + 1 < parents ? "," : ""
        }
        print " ],\n \"vlans\": ["
        for (i = 0; i < count; i++) {
            n = tpl ? 4093 : i % 4094 + 1
            printf "  {\"key\": \"{00000000-0000-4000-8000-%s}\", \"parent\": \"%s\", \"number\": %d, \"name\": \"%s\", \"enabled\": true}%s\n",
                tpl ? "999999999999" : sprintf("%012d", i), tpl ? "tplparent0" : "eth" int(i / 4094), n,
                tpl ? "TplVlanName" : "VLAN" n, i + 1 < count ? "," : ""
        }
        print " ]\n}"
    }' >"$work/vlans.json"
}

# ms CMD...: the median wall time of $runs runs, in milliseconds.
ms() {
    i=0
    : >"$work/times"
    while [ $i -lt "$runs" ]; do
        t0=$(date +%s%N)
        "$@" >/dev/null 2>&1 || true
        t1=$(date +%s%N)
        echo $(((t1 - t0) / 1000)) >>"$work/times"
        i=$((i + 1))
    done
    sort -n "$work/times" | awk '{ a[NR] = $1 } END { printf "%.1f", a[int((NR + 1) / 2)] / 1000 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }
row() { printf '%-66s %10s %10s %8s  %s\n' "$@"; }

# One VLAN's output per class, made a template (see compare_lower_bound.c).
state_file 1 tpl
v enum Ruva_VLAN -o json >/dev/null 2>&1 || true # a store made on first use
for cls in Ruva_VLAN $settings; do
    v enum "$cls" -o json >"$work/one.json"
    sed -e '1d;$d' \
        -e 's/{00000000-0000-4000-8000-999999999999}/\o001K/g' \
        -e 's/TplVlanName/\o001M/g' -e 's/4093/\o001N/g' \
        -e 's/tplparent0/\o001I/g' -e 's/Tpl Adapter Zero/\o001P/g' \
        "$work/one.json" >"$work/tpl.$cls"
done

links_kind=""
make_links() { # count
    [ "$ns_made" = 0 ] || ip netns del "$ns"
    ip netns add "$ns"
    ns_made=1
    : >"$work/links"
    if ip -n "$ns" link add vyncmpd0 type dummy 2>/dev/null &&
        ip -n "$ns" link add link vyncmpd0 name vyncmpv1 type vlan id 1 2>/dev/null; then
        links_kind="802.1Q VLANs on dummy parents"
        ip -n "$ns" link del vyncmpv1
        awk -v count="$1" 'BEGIN { for (p = 1; p * 4094 < count; p++) print "link add vyncmpd" p " type dummy"
            for (i = 0; i < count; i++) printf "link add link vyncmpd%d name v%d type vlan id %d\n", int(i / 4094), i, i % 4094 + 1 }' >"$work/links"
    elif ip -n "$ns" link add vyncmpd0 type dummy 2>/dev/null &&
        ip -n "$ns" link add link vyncmpd0 name vyncmpm0 type macvlan 2>/dev/null; then
        links_kind="macvlan links on a dummy parent"
        ip -n "$ns" link del vyncmpm0
        awk -v count="$1" 'BEGIN { for (i = 0; i < count; i++) printf "link add link vyncmpd0 name m%d type macvlan\n", i }' >"$work/links"
    else
        links_kind="veth pairs (the kernel has neither 802.1Q nor macvlan links)"
        awk -v count="$1" 'BEGIN { for (i = 0; i < count / 2; i++) printf "link add a%d type veth peer name b%d\n", i, i }' >"$work/links"
    fi
    ip -n "$ns" -batch "$work/links"
}

if [ "$use_ip" = 1 ] && { [ "$(id -u)" != 0 ] || ! command -v ip >/dev/null; }; then
    echo "note: no root or no ip: the ip rows are left out" >&2
    use_ip=0
fi

echo "vyncim: $vyncim; median of $runs runs; times in ms"
row "what" "vyncim" "other" "ratio" ""
first_get=""
for n in $sizes; do
    state_file "$n"
    v enum Ruva_VLAN --keys-only -o json >/dev/null # a store made on first use
    v enum Ruva_VLAN -o json >"$work/v.json"
    "$work/lower_bound" "$work/vlans.json" "$work/tpl.Ruva_VLAN" >"$work/lb.json"
    same="same bytes"
    cmp -s "$work/v.json" "$work/lb.json" || same="OUTPUTS DIFFER"
    tv=$(ms v enum Ruva_VLAN -o json)
    tl=$(ms "$work/lower_bound" "$work/vlans.json" "$work/tpl.Ruva_VLAN")
    row "enum Ruva_VLAN -o json, $n VLANs / lower bound" "$tv" "$tl" "$(ratio "$tv" "$tl")" "$same"
    if [ "$use_ip" = 1 ]; then
        make_links "$n"
        count=$(ip -n "$ns" -o link show | wc -l)
        ti=$(ms ip -n "$ns" -d -j link show)
        row "enum Ruva_VLAN -o json, $n VLANs / ip -d -j link show" "$tv" "$ti" "$(ratio "$tv" "$ti")" \
            "$count links: $links_kind"
    fi
    path='Ruva_VLAN.Name="{00000000-0000-4000-8000-000000000000}"'
    v get "$path" -o json >/dev/null
    tg=$(ms v get "$path" -o json)
    [ -n "$first_get" ] || { first_get=$tg; first_n=$n; }
    row "get one VLAN, $n VLANs / the same at $first_n" "$tg" "$first_get" "$(ratio "$tg" "$first_get")" ""
    for cls in $settings; do
        v enum "$cls" -o json >"$work/v.json"
        "$work/lower_bound" "$work/vlans.json" "$work/tpl.$cls" >"$work/lb.json"
        same="same bytes"
        cmp -s "$work/v.json" "$work/lb.json" || same="OUTPUTS DIFFER"
        tv=$(ms v enum "$cls" -o json)
        tl=$(ms "$work/lower_bound" "$work/vlans.json" "$work/tpl.$cls")
        row "enum $cls -o json, $n VLANs / lower bound" "$tv" "$tl" "$(ratio "$tv" "$tl")" "$same"
    done
    if [ "$memory" = 1 ]; then
        for cls in Ruva_VLAN $settings; do
            for f in table list mof json; do
                /usr/bin/time -f %M -o "$work/rss" "$vyncim" --registry "$work/registry.reg" enum "$cls" -o $f \
                    >/dev/null 2>&1 || true
                printf '%-66s %10s\n' "peak memory (MiB), enum $cls -o $f, $n VLANs" \
                    "$(awk '{ printf "%.1f", $1 / 1024 }' "$work/rss")"
            done
        done
    fi
done
