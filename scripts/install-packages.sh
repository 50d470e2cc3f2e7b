#!/bin/sh
# Installs the Debian packages of scripts/packages.txt that are missing:
#
#   scripts/install-packages.sh          all of them
#   scripts/install-packages.sh --demo   only those the demo needs
#
# Runs apt-get as root, or through sudo. apt's and dpkg's output goes to a
# log that is shown only when the installation fails.
set -eu

list=$(dirname "$0")/packages.txt
want=all
case ${1:-} in
--demo) want=demo ;;
"") ;;
*) echo "usage: $0 [--demo]" >&2; exit 2 ;;
esac

# The list's packages, without comments, those of "[test]" left out for the demo.
packages=$(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$list" | awk -v want="$want" '
    $0 == "[demo]" { section = "demo"; next }
    $0 == "[test]" { section = "test"; next }
    /^\[/ { print "unknown section " $0 > "/dev/stderr"; exit 1 }
    $0 != "" && (want == "all" || section == "demo") { print }')

missing=""
for p in $packages; do
    dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 ||
        { echo "missing packages:$missing (run as root, or install sudo, to install them)" >&2; exit 1; }
    sudo=sudo
fi
log=$(mktemp "${TMPDIR:-/tmp}/vyn-packages.XXXXXX.log")
echo "== installing:$missing"
# shellcheck disable=SC2086
if $sudo env DEBIAN_FRONTEND=noninteractive apt-get update </dev/null >"$log" 2>&1 &&
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing \
        </dev/null >>"$log" 2>&1; then
    rm -f "$log"
else
    cat "$log" >&2
    echo "package installation failed (the log above is kept in $log)" >&2
    exit 1
fi
