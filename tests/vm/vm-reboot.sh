#!/bin/bash
# Runs one test program in two boots of the VM rig, one after the other, with
# a folder carried from the first to the second (vm-run.sh --carry): what the
# first boot writes there is all the second one finds of it.
#
#   vm-reboot.sh [vm-run.sh options] -- PROGRAM [ARGS...]
#
# The program sees VYN_VM_BOOT (1, then 2) and VYN_VM_CARRY (the folder).
# Passes when both boots pass.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
opts=()
while [[ $# -gt 0 && $1 != -- ]]; do
    opts+=("$1")
    shift
done
[[ $# -ge 2 ]] || { echo "vm-reboot: usage: vm-reboot.sh [options] -- PROGRAM [ARGS...]" >&2; exit 2; }
shift

carry=$(mktemp -d "${TMPDIR:-/tmp}/vyn-carry.XXXXXX")
trap 'rm -rf "$carry"' EXIT
for boot in 1 2; do
    echo "vm-reboot: boot $boot"
    if ! "$here/vm-run.sh" "${opts[@]}" --carry "$carry" --env "VYN_VM_BOOT=$boot" \
        --env "VYN_VM_CARRY=$carry" -- "$@"; then
        echo "vm-reboot: boot $boot failed"
        exit 1
    fi
done
