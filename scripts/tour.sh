#!/bin/sh
# Runs the tour of vyncim that README.md shows, on a fresh demonstration
# inventory, and compares its output with the README (--check) or writes
# it into the README (--update).
#
#   scripts/tour.sh --check|--update [--vyncim PATH] [--registry FILE] [--readme FILE]
#
# The tour is the block between "<!-- tour:begin -->" and "<!-- tour:end -->":
# each line "$ command" is run with sh, and the lines after it up to the
# next command are its output (standard output and standard error; a
# failure ends with "(exit status N)"). The registry file (default: the
# build tree's) gives the modules; the tour gets its own state file, the
# computer name is fixed and VLAN keys are shown as stand-ins, so that the
# output is the same on every machine and every run.
set -eu

repo=$(cd "$(dirname "$0")/.." && pwd)
mode=""
vyncim=$repo/build/plain/bin/vyncim
registry=""
readme=$repo/README.md
while [ $# -gt 0 ]; do
    case $1 in
    --check | --update) mode=$1 ;;
    --vyncim) vyncim=$2; shift ;;
    --registry) registry=$2; shift ;;
    --readme) readme=$2; shift ;;
    *) echo "usage: $0 --check|--update [--vyncim PATH] [--registry FILE] [--readme FILE]" >&2; exit 64 ;;
    esac
    shift
done
[ -n "$mode" ] || { echo "usage: $0 --check|--update ..." >&2; exit 64; }
[ -x "$vyncim" ] || { echo "$0: no vyncim at $vyncim" >&2; exit 1; }
[ -n "$registry" ] || registry=$(dirname "$(dirname "$vyncim")")/registry.reg
[ -f "$registry" ] || { echo "$0: no registry file $registry" >&2; exit 1; }
grep -q '^<!-- tour:begin -->$' "$readme" || { echo "$0: $readme has no tour block" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vyn-tour.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# The build's registry with this run's own state file, tracing off.
sed -e "s|^\"StateFile\"=.*|\"StateFile\"=\"$work/vlans.json\"|" \
    -e "s|^\"TRACE\"=.*|\"TRACE\"=dword:00000000|" \
    -e "/^\[HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\ZUBARO\\\\Network_Services\\\\VYN2\]/,/^\[/s|^\"InstalledDir\"=.*|\"InstalledDir\"=\"$work\"|" \
    "$registry" >"$work/registry.reg"

# The commands, in order.
awk '/^<!-- tour:begin -->$/ { on = 1; next } /^<!-- tour:end -->$/ { on = 0 }
     on && /^\$ / { print substr($0, 3) }' "$readme" >"$work/commands"

# VLAN keys are random: the tour shows the first one it meets as
# {00000000-0000-4000-8000-000000000001}, the next as ...002, and so on (the
# same length, so tables keep their layout), and a command naming such a
# stand-in runs with the real key.
guid='{[0-9A-F]\{8\}-[0-9A-F]\{4\}-[0-9A-F]\{4\}-[0-9A-F]\{4\}-[0-9A-F]\{12\}}'
: >"$work/keys"
stand_in() { printf '{00000000-0000-4000-8000-%012d}' "$1"; }
# sed arguments that turn each stand-in into its key (real) or back (stand-in).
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
to_real() { # text on stdin
    # shellcheck disable=SC2046
    sed -e '' $(key_sed real)
}
to_stand_in() { # file
    grep -o "$guid" "$1" | while read -r real; do
        case $real in {00000000-0000-4000-8000-*}) continue ;; esac
        grep -qxF "$real" "$work/keys" || echo "$real" >>"$work/keys"
    done
    # shellcheck disable=SC2046
    sed -e '' $(key_sed stand-in) "$1"
}

bin=$(dirname "$vyncim")
{
    echo '```console'
    while IFS= read -r cmd; do
        printf '$ %s\n' "$cmd"
        real_cmd=$(printf '%s\n' "$cmd" | to_real)
        status=0
        env PATH="$bin:$PATH" VYN_REGISTRY="$work/registry.reg" VYN_COMPUTERNAME=vyn-demo LC_ALL=C.UTF-8 \
            sh -c "$real_cmd" </dev/null >"$work/out" 2>&1 || status=$?
        to_stand_in "$work/out"
        [ "$status" -eq 0 ] || printf '(exit status %s)\n' "$status"
    done <"$work/commands"
    echo '```'
} >"$work/tour"

# The README with the block replaced.
awk -v tour="$work/tour" '
    /^<!-- tour:begin -->$/ { print; while ((getline line < tour) > 0) print line; skip = 1; next }
    /^<!-- tour:end -->$/ { skip = 0 }
    !skip { print }' "$readme" >"$work/readme"

if [ "$mode" = --update ]; then
    cat "$work/readme" >"$readme"
    echo "tour written into $readme"
elif diff -u "$readme" "$work/readme"; then
    echo "tour: README matches ($(wc -l <"$work/commands") commands)"
else
    echo "tour: README.md differs from the tour's real output; run scripts/tour.sh --update" >&2
    exit 1
fi
