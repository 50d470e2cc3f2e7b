#!/bin/bash
# The VM rig writes only inside its own tree: it once copied a file over this
# machine's busybox through an applet link. Builds a root (no VM) with a copy
# of a host program that shares its name with a busybox applet, then checks
# that the host's files are as they were, the copy arrived, and no link in the
# root leads out of it.
#   rig-stays-inside-test.sh VM-RUN CACHE PROGRAM
set -euo pipefail
run=$1 cache=$2 program=$3
busybox=$(command -v busybox)
victim=""
for applet in $("$busybox" --list); do
    for d in /usr/bin /bin /usr/sbin /sbin; do
        f=$d/$applet
        if [[ $applet =~ ^[a-z][a-z0-9]*$ && -f $f && ! -L $f && $(realpath "$f") != "$(realpath "$busybox")" && $applet != ip ]]; then
            victim=$f
            break 2
        fi
    done
done
[[ -n $victim ]] || { echo "no host program named like an applet; nothing to check"; exit 0; }
before=$(sha256sum "$busybox" "$victim")
work=$(mktemp -d "${TMPDIR:-/tmp}/vyn-rig-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$run" --cache "$cache" --build-only "$work" --copy "$victim" -- "$program"
fail=0
[[ $(sha256sum "$busybox" "$victim") == "$before" ]] || { echo "FAIL: a host file changed"; fail=1; }
cmp -s "$victim" "$work/root$victim" || { echo "FAIL: $victim did not arrive in the root"; fail=1; }
root=$(cd "$work/root" && pwd -P)
while IFS= read -r -d '' l; do
    if [[ $(readlink "$l") == /* ]]; then
        echo "FAIL: absolute link ${l#"$root"} -> $(readlink "$l")"; fail=1
    elif [[ $(realpath -m "$l") != "$root"/* ]]; then
        echo "FAIL: ${l#"$root"} leads out of the root"; fail=1
    fi
done < <(find "$root" -type l -print0)
[[ $fail == 0 ]] && echo "rig stays inside its tree (checked with $victim)"
exit "$fail"
