#!/bin/sh
# vyncim --url https:// against vyncimd with a certificate made now: it
# works with that certificate as --ca-certificate (or with --insecure), and
# fails with 1 and a message naming the certificate when the client does
# not trust it (no --ca-certificate, another authority's, a file that is
# not a certificate), showing no password and no key; a --ca-certificate
# that does not exist is a usage error.
#   tests/client/tls_test.sh BUILD_DIR
set -eu
build=$1
repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$repo/tests/client/server.sh"
start_server "$build" one tls
export VYN_COMPUTERNAME=vyn-demo VYNCIM_PASSWORD=adminpw LC_ALL=C.UTF-8
vyncim=$build/bin/vyncim
https=https://127.0.0.1:$one_tls_port
# Another authority, that did not sign the server's certificate.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=other \
    -keyout "$work/other.key" -out "$work/other.crt" 2>/dev/null
printf 'not a certificate\n' >"$work/junk.crt"

"$vyncim" --url "http://127.0.0.1:$one_port" -u admin enum Ruva_802dot1QVLANService >"$work/plain" </dev/null
for trust in "--ca-certificate $work/one/server.crt" --insecure; do
    s=0
    "$vyncim" --url "$https" -u admin $trust enum Ruva_802dot1QVLANService >"$work/out" 2>"$work/err" </dev/null ||
        s=$?
    [ "$s" = 0 ] || fail "$trust: exit status $s: $(cat "$work/err")"
    cmp -s "$work/plain" "$work/out" || fail "$trust: not what plain HTTP gives"
done

untrusted() { # text the message must hold, vyncim's TLS options...
    text=$1
    shift
    expect_failure 1 "$text" "$vyncim" --url "$https" -u admin "$@" enum Ruva_VLAN
    grep -q "cannot reach $https" "$work/err" || fail "$*: the message does not name the server: $(cat "$work/err")"
    if grep -q 'PRIVATE KEY\|BEGIN' "$work/out" "$work/err"; then fail "$*: key or certificate text shown"; fi
}
untrusted "its TLS certificate is not trusted"
grep -q "give the authority that signed it with --ca-certificate FILE" "$work/err" || fail "no hint: $(cat "$work/err")"
untrusted "its TLS certificate is not trusted" --ca-certificate "$work/other.crt"
grep -q "checked against --ca-certificate $work/other.crt" "$work/err" || fail "no CA named: $(cat "$work/err")"
untrusted "the --ca-certificate file $work/junk.crt cannot be used" --ca-certificate "$work/junk.crt"
expect_failure 64 "File does not exist: $work/none.crt" "$vyncim" --url "$https" --ca-certificate "$work/none.crt" classes

finish
echo "tls: all rows agree"
