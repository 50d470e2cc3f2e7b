# Sourced by the client tests: starts vyncimd on a free loopback port with
# its own registry, state and password files in $work.
#   start_server BUILD_DIR NAME   sets NAME_port and NAME_pid
#   stop_server NAME
#   start_fake NAME MODE [COUNT [BAD]]   (below)
# The users: admin (password adminpw) may change, reader (readerpw) may read.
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
    VYN_COMPUTERNAME=vyn-demo "$build/bin/vyncimd" --registry "$dir/registry.reg" --port-file "$dir/port" \
        2>"$dir/server.log" &
    eval "${name}_pid=$!"
    servers="${servers:-} $!"
    i=0
    while [ ! -s "$dir/port" ]; do
        i=$((i + 1))
        [ $i -lt 200 ] || { cat "$dir/server.log" >&2; echo "$0: the server did not start" >&2; exit 1; }
        sleep 0.05
    done
    eval "${name}_port=$(sed -n 1p "$dir/port")"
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
    python3 "$repo/tests/client/fake_server.py" "$work/$name.port" "$1" "$work/$name.log" ${2:+"$2"} ${3:+"$3"} &
    eval "${name}_pid=$!"
    servers="${servers:-} $!"
    i=0
    while [ ! -s "$work/$name.port" ]; do
        i=$((i + 1))
        [ $i -lt 200 ] || { echo "$0: the fake server $name did not start" >&2; exit 1; }
        sleep 0.05
    done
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
