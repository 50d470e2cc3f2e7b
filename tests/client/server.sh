# Sourced by the client tests: starts vyncimd on a free loopback port with
# its own registry, state and password files in $work.
#   start_server BUILD_DIR NAME   sets NAME_port and NAME_pid
#   stop_server NAME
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
