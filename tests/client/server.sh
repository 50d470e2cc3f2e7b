# Sourced by the client tests: makes $work (removed at exit, with every
# server stopped) and starts vyncimd on a free loopback port with its own
# registry, state and password files there.
#   start_server BUILD_DIR NAME [tls]   sets NAME_port and NAME_pid; with
#       tls also NAME_tls_port, serving HTTPS with a certificate for
#       127.0.0.1 made now, $work/NAME/server.crt
#   stop_server NAME
#   start_fake NAME MODE [COUNT [BAD]]   (below)
#   fail TEXT, expect_failure STATUS TEXT COMMAND..., finish   (below)
# The users: admin (password adminpw) may change, reader (readerpw) may read.
work=$(mktemp -d "${TMPDIR:-/tmp}/vyncim-$(basename "$0" .sh).XXXXXX")
trap 'stop_all; rm -rf "$work"' EXIT INT TERM

start_server() {
    build=$1
    name=$2
    dir=$work/$name
    mkdir -p "$dir"
    sed -e "s|^\"StateFile\"=.*|\"StateFile\"=\"$dir/vlans.json\"|" \
        -e "s|^\"TRACE\"=.*|\"TRACE\"=dword:00000000|" \
        "$build/registry.reg" >"$dir/registry.reg"
    cat >>"$dir/registry.reg" <<REG

[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZUBARO\\Network_Services\\VYN2\\Server]
"Addresses"="127.0.0.1"
"HttpPort"=dword:00000000
"Authentication"="file"
"PasswordFile"="$dir/passwords"
"AuthFailureDelayMs"=dword:00000000
REG
    printf 'admin:%s:vyn2admin\nreader:%s:\n' "$(openssl passwd -6 adminpw)" "$(openssl passwd -6 readerpw)" \
        >"$dir/passwords"
    chmod 600 "$dir/passwords"
    if [ "${3:-}" = tls ]; then
        openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 \
            -addext subjectAltName=IP:127.0.0.1 -keyout "$dir/server.key" -out "$dir/server.crt" 2>/dev/null
        printf '"HttpsPort"=dword:00000000\n"CertificateFile"="%s"\n"KeyFile"="%s"\n' \
            "$dir/server.crt" "$dir/server.key" >>"$dir/registry.reg"
    fi
    VYN_COMPUTERNAME=vyn-demo "$build/bin/vyncimd" --registry "$dir/registry.reg" --port-file "$dir/port" \
        2>"$dir/server.log" &
    eval "${name}_pid=$!"
    servers="${servers:-} $!"
    wait_for "$dir/port" "$dir/server.log"
    eval "${name}_port=$(sed -n 1p "$dir/port")"
    eval "${name}_tls_port=$(sed -n 2p "$dir/port")"
}

# Waits (bounded) for a server to write its port file.
wait_for() { # port file, log to show when it does not come
    i=0
    while [ ! -s "$1" ]; do
        i=$((i + 1))
        [ $i -lt 200 ] || { cat "$2" >&2 2>/dev/null; echo "$0: the server did not start" >&2; exit 1; }
        sleep 0.05
    done
}

stop_server() {
    eval "p=\$${1}_pid"
    kill -TERM "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
}

stop_all() {
    for p in ${servers:-}; do
        kill -TERM "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
}

# A fake server of tests/client/fake_server.py on a free loopback port,
# logging the operations it is asked to $work/NAME.log.
#   start_fake NAME MODE [COUNT [BAD]]   sets NAME_port and NAME_pid
start_fake() {
    name=$1
    shift
    rm -f "$work/$name.port"
    python3 "$repo/tests/client/fake_server.py" "$work/$name.port" "$1" "$work/$name.log" ${2:+"$2"} ${3:+"$3"} ${4:+"$4"} &
    eval "${name}_pid=$!"
    servers="${servers:-} $!"
    wait_for "$work/$name.port" /dev/null
    eval "${name}_port=$(cat "$work/$name.port")"
}

# Peak memory (kB) of a command; its output goes to the file named first.
#   peak_kb OUT_FILE COMMAND...
peak_kb() {
    peak_out=$1
    shift
    /usr/bin/time -f %M -o "$work/peak" "$@" >"$peak_out" </dev/null
    cat "$work/peak"
}

# Failures are counted; finish ends the test with them.
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
finish() {
    [ "$failures" = 0 ] || { echo "$failures failures" >&2; exit 1; }
}

# A command that fails with that status, its message holding that text, and
# no password shown.
expect_failure() { # status, text, command...
    status=$1
    text=$2
    shift 2
    s=0
    "$@" >"$work/out" 2>"$work/err" </dev/null || s=$?
    [ "$s" = "$status" ] || fail "$*: exit status $s, $status expected"
    grep -qF "$text" "$work/err" || { fail "$*: no \"$text\" in the message"; cat "$work/err" >&2; }
    if grep -q 'wrongpw\|adminpw\|readerpw' "$work/out" "$work/err"; then fail "$*: a password is shown"; fi
}
