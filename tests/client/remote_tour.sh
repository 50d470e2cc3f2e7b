#!/bin/sh
# The README's vyncim tour run against vyncimd instead of the provider in
# process: every command, its output and its exit status must be what the
# README shows, byte for byte.
#   tests/client/remote_tour.sh BUILD_DIR
set -eu
build=$1
repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$repo/tests/client/server.sh"
start_server "$build" tour

# The tour calls "vyncim": here, the remote one.
mkdir "$work/bin"
cat >"$work/bin/vyncim" <<SH
#!/bin/sh
exec "$build/bin/vyncim" --url http://127.0.0.1:$tour_port -u admin "\$@"
SH
chmod +x "$work/bin/vyncim"
VYNCIM_PASSWORD=adminpw sh "$repo/scripts/tour.sh" --check --vyncim "$work/bin/vyncim" \
    --registry "$build/registry.reg"
