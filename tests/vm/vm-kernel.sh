#!/bin/bash
# Puts a Debian kernel and the network modules the VM tests need into a cache
# folder, without installing a kernel on this machine:
#   CACHE/vmlinuz, CACHE/modules/<name>.ko, CACHE/modules.order, CACHE/version
# Sources, first that works: $VYN_VM_KERNEL_DEB (a linux-image .deb), the
# package linux-image-amd64 depends on (apt-get download), the kernel this
# machine has installed under /boot and /lib/modules.
set -euo pipefail

cache=${1:?usage: vm-kernel.sh CACHE-DIR}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

# Load order: each module after the ones it needs.
modules=(llc stp garp mrp 8021q tls bonding dummy veth bridge)

# A cache made for another list of modules is made again.
have() { [[ -s $cache/vmlinuz && -s $cache/modules.order && $(cat "$cache/modules.wanted" 2>/dev/null) == "${modules[*]}" ]]; }

exec 9>"$cache/.lock"
flock 9
if have; then exit 0; fi

work=$(mktemp -d "$cache/.fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT

root=""
deb=${VYN_VM_KERNEL_DEB:-}
if [[ -z $deb ]] && command -v apt-get >/dev/null; then
    kernel_pkg() {
        apt-cache depends linux-image-amd64 2>/dev/null |
            awk '/Depends: linux-image-[0-9]/ { print $2; exit }'
    }
    pkg=$(kernel_pkg)
    if [[ -z $pkg && $(id -u) == 0 ]]; then
        # No package lists yet (a fresh machine): fetch them once.
        DEBIAN_FRONTEND=noninteractive apt-get update -qq </dev/null >&2 || true
        pkg=$(kernel_pkg)
    fi
    if [[ -n $pkg ]]; then
        # apt's sandbox user may not write here; download as ourselves.
        if (cd "$work" && apt-get -q -o APT::Sandbox::User=root download "$pkg" >&2); then
            deb=$(ls "$work"/*.deb 2>/dev/null | head -n1)
        fi
    fi
fi
if [[ -n $deb ]]; then
    dpkg-deb -x "$deb" "$work/root"
    root=$work/root
elif ls /boot/vmlinuz-* >/dev/null 2>&1; then
    root=/
else
    echo "vm-kernel: no kernel: set VYN_VM_KERNEL_DEB, or let apt-get download linux-image-amd64" >&2
    exit 1
fi

vmlinuz=$(ls "$root"/boot/vmlinuz-* | sort -V | tail -n1)
version=${vmlinuz##*/vmlinuz-}
moddir=$root/lib/modules/$version
[[ -d $moddir ]] || { echo "vm-kernel: no modules for $version" >&2; exit 1; }

mkdir -p "$work/out/modules"
cp "$vmlinuz" "$work/out/vmlinuz"
: >"$work/out/modules.order"
for m in "${modules[@]}"; do
    f=$(find "$moddir/kernel" -name "$m.ko" -o -name "$m.ko.xz" -o -name "$m.ko.zst" | head -n1)
    if [[ -z $f ]]; then
        # Built into this kernel, or absent: the VM tests will say which.
        continue
    fi
    case $f in
        *.xz) xz -dc "$f" >"$work/out/modules/$m.ko" ;;
        *.zst) zstd -qdc "$f" >"$work/out/modules/$m.ko" ;;
        *) cp "$f" "$work/out/modules/$m.ko" ;;
    esac
    echo "$m" >>"$work/out/modules.order"
done
echo "$version" >"$work/out/version"
echo "${modules[*]}" >"$work/out/modules.wanted"

rm -rf "$cache/modules"
cp -r "$work/out/." "$cache/"
echo "vm-kernel: $version in $cache" >&2
