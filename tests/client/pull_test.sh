#!/bin/sh
# vyncim --url enumerates through the pull operations where the server has
# them, and through the classic ones where it answers that it has not
# (CIM_ERR_NOT_SUPPORTED, or the CIMError header unsupported-operation):
# the same output either way. A pull enumeration stopped early is closed;
# 30,000 pulled instances take no more memory than 3,000.
#   tests/client/pull_test.sh BUILD_DIR [sanitized]
# A sanitized build holds freed memory back for its checks: there, memory
# is not compared.
set -eu
build=$1
sanitized=${2:-}
repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$repo/tests/client/server.sh"
export LC_ALL=C.UTF-8
vyncim=$build/bin/vyncim
# The operations a fake was asked, one a line, without the class list.
asked() { grep -v '^EnumerateClasses$' "$work/$1.log" | uniq -c | sed 's/^ *//' | tr '\n' ' '; }

start_fake pull pull
start_fake classic classic
start_fake refusing refusing
# One verb against the three: the same output, through the operations expected.
row() { # opening, its pull, the classic operation, vyncim's arguments...
    open=$1 pull=$2 classic=$3
    shift 3
    for fake in pull classic refusing; do
        : >"$work/$fake.log"
        eval "port=\$${fake}_port"
        s=0
        "$vyncim" --url "http://127.0.0.1:$port" "$@" >"$work/$fake.out" 2>"$work/$fake.err" </dev/null || s=$?
        [ "$s" = 0 ] || fail "$fake: vyncim $*: exit status $s"
        [ ! -s "$work/$fake.err" ] || fail "$fake: vyncim $*: messages: $(cat "$work/$fake.err")"
    done
    [ "$(grep -c t0 "$work/pull.out")" -ge 2500 ] || fail "vyncim $*: not every instance: $(grep -c t0 "$work/pull.out")"
    cmp -s "$work/pull.out" "$work/classic.out" || fail "vyncim $*: the pulled output is not the classic one"
    cmp -s "$work/pull.out" "$work/refusing.out" || fail "vyncim $*: the output differs after the header"
    [ "$(asked pull)" = "1 $open 9 $pull " ] || fail "vyncim $*: pulled with $(asked pull)"
    [ "$(asked classic)" = "1 $open 1 $classic " ] || fail "vyncim $*: classic server asked $(asked classic)"
    [ "$(asked refusing)" = "1 $open 1 $classic " ] || fail "vyncim $*: refusing server asked $(asked refusing)"
}
row OpenEnumerateInstances PullInstancesWithPath EnumerateInstances enum Lab_Thing -o list
row OpenEnumerateInstancePaths PullInstancePaths EnumerateInstanceNames names Lab_Thing
row OpenQueryInstances PullInstances ExecQuery query "SELECT * FROM Lab_Thing" -o json
stop_all
servers=""

# An instance that does not decode, in the seventh batch of forty: the
# enumeration is closed, and the failure reported. The batches read ahead
# (at most five) were asked for, no more.
start_fake broken pull 10000 1500
s=0
"$vyncim" --url "http://127.0.0.1:$broken_port" enum Lab_Thing >"$work/out" 2>"$work/err" </dev/null || s=$?
[ "$s" = 12 ] || fail "a bad instance: exit status $s, 12 expected"
grep -q "does not decode: class Lab_Thing has no property Colour" "$work/err" || fail "a bad instance: $(cat "$work/err")"
asked broken | grep -Eq '^1 OpenEnumerateInstances (6|7|8|9|10) PullInstancesWithPath 1 CloseEnumeration ctx0 $' ||
    fail "a bad instance: asked $(asked broken)"
[ "$(grep -c '^t0' "$work/out")" = 1500 ] || fail "a bad instance: $(grep -c '^t0' "$work/out") rows before it"

# A batch too large to keep whole (one instance of 65 MiB in the third) is
# read as it comes, after the batches before it: the same output as the
# classic answer.
start_fake hugepull pull 1500 -1 700
start_fake hugeclassic classic 1500 -1 700
"$vyncim" --url "http://127.0.0.1:$hugepull_port" enum Lab_Thing -o list >"$work/huge.pull" </dev/null ||
    fail "a huge batch: exit status $?"
"$vyncim" --url "http://127.0.0.1:$hugeclassic_port" enum Lab_Thing -o list >"$work/huge.classic" </dev/null ||
    fail "a huge answer: exit status $?"
cmp -s "$work/huge.pull" "$work/huge.classic" || fail "a huge batch: the pulled output is not the classic one"
[ "$(grep -c '^__PATH' "$work/huge.pull")" = 1500 ] || fail "a huge batch: $(grep -c '^__PATH' "$work/huge.pull") of 1500"
rm -f "$work/huge.pull" "$work/huge.classic"

# Flat memory: ten times the instances, about the same peak.
start_fake small pull 3000
start_fake large pull 30000
small_kb=$(peak_kb "$work/small.out" "$vyncim" --url "http://127.0.0.1:$small_port" enum Lab_Thing -o list)
large_kb=$(peak_kb "$work/large.out" "$vyncim" --url "http://127.0.0.1:$large_port" enum Lab_Thing -o list)
echo "pull: 3000 instances in $small_kb kB, 30000 in $large_kb kB"
[ "$(grep -c '^__PATH' "$work/large.out")" = 30000 ] || fail "only $(grep -c '^__PATH' "$work/large.out") of 30000"
[ "$(asked large)" = "1 OpenEnumerateInstances 119 PullInstancesWithPath " ] || fail "30000: asked $(asked large)"
[ "$sanitized" = sanitized ] || [ "$large_kb" -lt $((small_kb + 4096)) ] || fail "memory grows with the answer"

finish
echo "pull: all agree"
