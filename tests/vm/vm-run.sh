#!/bin/bash
# Runs one test program on a kernel with 802.1Q VLANs and reports its verdict.
#
#   vm-run.sh [options] -- PROGRAM [ARGS...]
#     --cache DIR      kernel cache (see vm-kernel.sh); default $VYN_VM_CACHE
#     --copy PATH      also put PATH (file or folder, with the libraries its
#                      ELF files need) into the VM, at the same path
#     --env NAME=VAL   set in the program's environment
#     --timeout SECS   bound for the whole VM run (default 240)
#     --memory MB      VM memory (default 1024)
#     --smp N          VM processors (default 1)
#     --without-module M  leave the kernel module M out (the VM only; also
#                      from VYN_VM_WITHOUT_MODULES, names separated by blanks)
#     --build-only DIR  make the VM's root in DIR and stop (no VM)
#     --carry DIR      a folder that outlives the VM: its regular files go in
#                      at the same path and, after the program, are read back
#                      from the console into DIR (a second boot carries them on)
#
# Where this machine's kernel has VLANs inside a network namespace, the program
# runs in a fresh one instead (VYN_VM_FORCE=1 insists on the VM). Otherwise a
# small initramfs is built: busybox, ip, the kernel's network modules, the
# program and everything copied, each file at its own path. Its /init runs the
# program and prints "VYN-VM-RESULT: PASS|FAIL ..." on the console; this script
# exits 0 only when that line says PASS.
#
# Everything is written below the script's own work folder, never through a
# symbolic link: links made in the root are relative, and each file is put in
# place of whatever stood at its path.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cache=${VYN_VM_CACHE:-}
timeout_s=240
memory=1024
smp=1
copies=()
envs=()
read -r -a without <<<"${VYN_VM_WITHOUT_MODULES:-}"
build_only=""
carry=""
while [[ $# -gt 0 ]]; do
    case $1 in
        --cache) cache=$2; shift 2 ;;
        --copy) copies+=("$2"); shift 2 ;;
        --env) envs+=("$2"); shift 2 ;;
        --timeout) timeout_s=$2; shift 2 ;;
        --memory) memory=$2; shift 2 ;;
        --smp) smp=$2; shift 2 ;;
        --without-module) without+=("$2"); shift 2 ;;
        --build-only) build_only=$2; shift 2 ;;
        --carry) carry=$(realpath "$2"); shift 2 ;;
        --) shift; break ;;
        *) echo "vm-run: unknown option $1" >&2; exit 2 ;;
    esac
done
[[ $# -ge 1 ]] || { echo "vm-run: no program given" >&2; exit 2; }
program=$(realpath "$1"); shift
[[ -x $program ]] || { echo "vm-run: $program is not executable" >&2; exit 2; }

# --- a kernel of our own with VLANs in a network namespace ---------------------
netns_has_vlans() {
    [[ $(id -u) == 0 ]] || return 1
    command -v unshare >/dev/null && command -v ip >/dev/null || return 1
    if command -v modprobe >/dev/null; then
        modprobe -q 8021q 2>/dev/null || true
        modprobe -q dummy 2>/dev/null || true
        modprobe -q bonding 2>/dev/null || true
    fi
    unshare -n sh -c 'ip link add vyn0 type dummy &&
                      ip link add link vyn0 name vyn0.2 type vlan id 2' >/dev/null 2>&1
}

if [[ -z $build_only && ${#without[@]} == 0 && ${VYN_VM_FORCE:-0} != 1 ]] && netns_has_vlans; then
    echo "vm-run: this kernel has 802.1Q in a network namespace; running there" >&2
    set +e
    env "${envs[@]}" unshare -n sh -c 'ip link set lo up; exec "$@"' sh "$program" "$@"
    rc=$?
    set -e
    if [[ $rc == 0 ]]; then echo "VYN-VM-RESULT: PASS (netns)"; else echo "VYN-VM-RESULT: FAIL rc=$rc (netns)"; fi
    exit "$rc"
fi

# --- the VM ------------------------------------------------------------------------
[[ -n $cache ]] || { echo "vm-run: no kernel cache (--cache or VYN_VM_CACHE)" >&2; exit 2; }
if [[ -z $build_only ]]; then
    qemu=$(command -v qemu-system-x86_64) || { echo "vm-run: qemu-system-x86_64 not found (package qemu-system-x86)" >&2; exit 1; }
fi
busybox=$(command -v busybox) || { echo "vm-run: busybox not found (package busybox-static)" >&2; exit 1; }
if ldd "$busybox" >/dev/null 2>&1; then
    echo "vm-run: $busybox is not static (package busybox-static)" >&2; exit 1
fi
"$here/vm-kernel.sh" "$cache"

if [[ -n $build_only ]]; then
    mkdir -p "$build_only"
    work=$(cd "$build_only" && pwd)
    [[ ! -e $work/root ]] || { echo "vm-run: $work/root exists already" >&2; exit 2; }
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/vyn-vm.XXXXXX")
    if [[ ${VYN_VM_KEEP:-0} == 1 ]]; then echo "vm-run: keeping $work" >&2; else trap 'rm -rf "$work"' EXIT; fi
fi
root=$work/root
mkdir -p "$root"/{usr/bin,usr/sbin,usr/lib,proc,sys,dev,tmp,run,vyn/mod,etc}
root=$(cd "$root" && pwd -P)

# The path in the root for a path of this machine, after checking that
# writing there stays inside the root (no link on the way leads out).
inside() {
    local dest=$root$1 real
    real=$(realpath -m "$dest")
    [[ $real == "$root"/* ]] || { echo "vm-run: $1 would be written outside the VM's root ($real)" >&2; exit 1; }
    printf '%s' "$dest"
}
# A symbolic link at a path in the root, in place of anything there; an
# absolute target becomes relative, so it resolves inside the root here too.
link_in_root() {
    local target=$1 path=$2 dest
    dest=$(inside "$path")
    if [[ $target == /* ]]; then
        # Relative to where the link really is in the root (its folder may
        # itself be reached through a link, as /bin is through usr/bin).
        target=$(realpath -m -s --relative-to="$(realpath -m "$(dirname "$dest")")" "$(realpath -m "$root$target")")
    fi
    rm -f "$dest"
    ln -s "$target" "$dest"
}
# The same merged or split /usr layout as here, so every path ldd names works.
for d in bin sbin lib lib32 lib64 libx32; do
    if [[ -L /$d ]]; then
        t=$(readlink "/$d"); [[ $t == /* ]] || t=/$t
        mkdir -p "$(inside "$t")"
        link_in_root "$t" "/$d"
    elif [[ -d /$d ]]; then mkdir -p "$root/$d"; fi
done

declare -A placed=()
# Puts a file at its own path in the root, once; symlinks are kept as links
# and followed, so loader names like libfoo.so.1 resolve inside the VM.
place() {
    local f=$1
    [[ -n ${placed[$f]:-} ]] && return 0
    placed[$f]=1
    mkdir -p "$(inside "$(dirname "$f")")"
    local dest
    dest=$(inside "$f")
    if [[ -L $f ]]; then
        local target
        target=$(readlink "$f")
        link_in_root "$target" "$f"
        [[ $target == /* ]] || target=$(dirname "$f")/$target
        place "$(realpath -s "$target")"
    else
        cp --remove-destination "$f" "$dest"
    fi
}
# A file and the shared libraries it loads.
place_elf() {
    local f=$1 lib
    place "$f"
    if file_is_dynamic "$f"; then
        while read -r lib; do
            [[ -n $lib ]] && place "$lib"
        done < <(ldd "$f" 2>/dev/null | awk '/=> \// { print $3 } /^[ \t]*\/[^ ]+ \(/ { print $1 }')
    fi
}
file_is_dynamic() {
    [[ -f $1 ]] && head -c 4 "$1" 2>/dev/null | grep -q $'\x7fELF' && ldd "$1" >/dev/null 2>&1
}

bindir=$(inside /bin)
cp --remove-destination "$busybox" "$bindir/busybox"
for applet in $("$busybox" --list); do
    [[ $applet == busybox || $applet == ip || $applet == sh ]] && continue
    ln -sfn busybox "$bindir/$applet" # replaces, never follows
done
# busybox's shell prefers its own applets to programs on PATH, so the shell
# (and popen) is this machine's /bin/sh, which finds the real ip.
hostsh=$(realpath /bin/sh)
place_elf "$hostsh"
[[ -e $root/bin/sh ]] || link_in_root "$hostsh" /bin/sh
# The real ip (json output, every link kind), not busybox's.
iproute=$(command -v ip)
place_elf "$(realpath "$iproute")"
[[ $(realpath "$iproute") == /usr/sbin/ip || -e $root/usr/sbin/ip ]] || link_in_root "$(realpath "$iproute")" /usr/sbin/ip
[[ -e $root/sbin/ip ]] || link_in_root /usr/sbin/ip /sbin/ip

place_elf "$program"
if [[ -n $carry ]]; then
    mkdir -p "$(inside "$carry")"
    copies+=("$carry")
    printf '%s\n' "$carry" >"$root/vyn/carry"
fi
for c in "${copies[@]}"; do
    c=$(realpath -s "$c")
    if [[ -d $c ]]; then
        # Static archives are for linking only; they stay out of the VM.
        while IFS= read -r -d '' f; do place_elf "$f"; done < <(find "$c" \( -type f -o -type l \) ! -name '*.a' -print0)
    elif [[ -e $c ]]; then
        place_elf "$c"
    fi
done

cp "$cache"/modules/*.ko "$root/vyn/mod/" 2>/dev/null || true
: >"$root/vyn/modules.order"
while read -r m; do
    skip=0
    for w in "${without[@]}"; do [[ $m == "$w" ]] && skip=1; done
    if [[ $skip == 0 ]]; then echo "$m" >>"$root/vyn/modules.order"; else rm -f "$root/vyn/mod/$m.ko"; fi
done <"$cache/modules.order"
echo "root:x:0:0:root:/:/bin/sh" >"$root/etc/passwd"
echo "root:x:0:" >"$root/etc/group"

# The command, each word single-quoted for the VM's shell.
quote() { local s=${1//\'/\'\\\'\'}; printf "'%s'" "$s"; }
{
    echo "cd $(quote "$PWD") 2>/dev/null || cd /tmp"
    for e in "${envs[@]}"; do echo "export $(quote "$e")"; done
    printf 'exec'
    for a in "$program" "$@"; do printf ' %s' "$(quote "$a")"; done
    echo
} >"$root/vyn/cmd"
mkdir -p "$(inside "$PWD")" 2>/dev/null || true

cat >"$root/init" <<'INIT'
#!/bin/sh
export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp TMPDIR=/tmp
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
# No bond0 or dummy0 of the modules' own: tests see only the links they make.
for m in $(cat /vyn/modules.order); do
    args=""
    case $m in
        bonding) args="max_bonds=0" ;;
        dummy) args="numdummies=0" ;;
    esac
    insmod /vyn/mod/$m.ko $args || echo "VYN-VM: insmod $m failed"
done
ip link set lo up
echo "VYN-VM: running"
{ sh /vyn/cmd; echo $? >/tmp/.vyn-rc; } 2>&1 | tee /tmp/.vyn-out
rc=$(cat /tmp/.vyn-rc)
# Counts from a GoogleTest summary, when the program is one.
total=$(sed -n 's/^\[==========\] \([0-9]*\) tests\{0,1\} from .* ran\..*/\1/p' /tmp/.vyn-out | tail -n1)
passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p' /tmp/.vyn-out | tail -n1)
counts=""
[ -n "$total" ] && counts=" ${passed:-0}/$total"
if [ "$rc" = 0 ]; then
    echo "VYN-VM-RESULT: PASS$counts"
else
    echo "VYN-VM-RESULT: FAIL$counts rc=$rc"
fi
# The carried folder's files, base64 between markers, for the host to read back.
if [ -s /vyn/carry ]; then
    dir=$(cat /vyn/carry)
    for f in "$dir"/*; do
        [ -f "$f" ] && [ ! -L "$f" ] || continue
        echo "VYN-VM-CARRY: ${f##*/}"
        base64 "$f"
        echo "VYN-VM-CARRY-END"
    done
fi
sync
poweroff -f
INIT
chmod +x "$root/init"

(cd "$root" && find . -print0 | cpio --null -o -H newc --quiet) >"$work/initrd.cpio"
if [[ -n $build_only ]]; then
    echo "vm-run: root and initramfs in $work" >&2
    exit 0
fi

# Software emulation by default: it boots in seconds, and nested KVM has been
# seen to hang before the kernel starts. VYN_VM_ACCEL=kvm asks for KVM.
accel="-accel ${VYN_VM_ACCEL:-tcg}"
log=$work/console.log
set +e
# shellcheck disable=SC2086
timeout --kill-after=10 "$timeout_s" "$qemu" $accel -m "$memory" -smp "$smp" -nographic -no-reboot \
    -nodefaults -serial stdio -monitor none -cpu max \
    -kernel "$cache/vmlinuz" -initrd "$work/initrd.cpio" \
    -append "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init" </dev/null 2>&1 | sed -u 's/\r$//' | tee "$log"
qrc=${PIPESTATUS[0]}
set -e
if [[ $qrc == 124 || $qrc == 137 ]]; then
    echo "vm-run: the VM did not finish within ${timeout_s}s" >&2
    exit 1
fi
# Files of the carried folder: a plain name each, written in place of whatever
# stood there (a rename, never through a link).
if [[ -n $carry ]]; then
    name="" data="" bin=""
    while IFS= read -r line; do
        if [[ -z $name && $line =~ ^VYN-VM-CARRY:\ ([A-Za-z0-9_][A-Za-z0-9._-]*)$ ]]; then
            name=${BASH_REMATCH[1]}
            data=$(mktemp "$carry/.in.XXXXXX") bin=$(mktemp "$carry/.bin.XXXXXX")
        elif [[ -n $name && $line == VYN-VM-CARRY-END ]]; then
            base64 -d "$data" >"$bin" && mv -f "$bin" "$carry/$name" ||
                echo "vm-run: the carried file $name did not come back whole" >&2
            rm -f "$data" "$bin"
            name=""
        elif [[ -n $name ]]; then
            printf '%s\n' "$line" >>"$data"
        fi
    done < <(tr -d '\0' <"$log")
    [[ -z $name ]] || { rm -f "$data" "$bin"; echo "vm-run: the carried file $name was cut off" >&2; }
fi
verdict=$(grep -a '^VYN-VM-RESULT: ' "$log" | tail -n1 || true)
if [[ -z $verdict ]]; then
    echo "vm-run: no verdict from the VM (qemu exit $qrc)" >&2
    exit 1
fi
[[ $verdict == "VYN-VM-RESULT: PASS"* ]]
