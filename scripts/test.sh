#!/bin/sh
# Builds and tests VYN2VLAN: a plain build, an AddressSanitizer and
# UndefinedBehaviorSanitizer build, (with clang) the fuzz targets for a
# bounded time, and the product targets' Release build. Installs the missing
# Debian packages of scripts/packages.txt first (all of them: the VM tests
# and the package test need theirs too). Warnings are errors in every build.
# Any failure fails the run.
#
#   scripts/test.sh            everything
#   VYN_BUILD_ROOT=dir         where the build trees go (default: ./build)
set -eu

repo=$(cd "$(dirname "$0")/.." && pwd)
root=${VYN_BUILD_ROOT:-$repo/build}
jobs=$(nproc 2>/dev/null || echo 2)

say() { printf '== %s\n' "$*"; }

generator=""
command -v ninja >/dev/null 2>&1 && generator="-G Ninja"

configure() { # dir, cmake options...
    dir=$1
    shift
    # shellcheck disable=SC2086
    cmake -S "$repo" -B "$dir" $generator -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYN_WERROR=ON "$@" >"$dir.configure.log" 2>&1 ||
        { cat "$dir.configure.log" >&2; return 1; }
}

run_suite() { # name, cmake options...
    name=$1
    shift
    dir=$root/$name
    mkdir -p "$root"
    say "$name: configure"
    configure "$dir" "$@"
    say "$name: build"
    cmake --build "$dir" -j "$jobs"
    say "$name: test"
    (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)
}

"$repo/scripts/install-packages.sh"

say "format: check"
"$repo/scripts/check-format.sh"

run_suite plain
# use_tls=0: this toolchain's leak checker misreads the dynamic TLS of
# dlopen'ed modules at exit (a garbage DTLS range, then a crash in its
# tracer); leaks are still found from every other root, and what the loader
# keeps only in TLS is suppressed (lsan-suppressions.txt). The runtime's own
# suppression summary would land on the programs' standard error.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
LSAN_OPTIONS=${LSAN_OPTIONS:-use_tls=0:print_suppressions=0:suppressions=$repo/scripts/lsan-suppressions.txt} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    run_suite sanitize -DVYN_SANITIZE=ON -DVYN_BENCH=OFF
export ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS

if command -v clang++ >/dev/null 2>&1; then
    dir=$root/fuzz
    mkdir -p "$root"
    say "fuzz: configure"
    configure "$dir" -DVYN_FUZZ=ON -DVYN_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
    # Build only what the fuzz tests run: a fuzz test is named after its
    # target; when one is not, the whole tree is built.
    tests=$(cd "$dir" && ctest -L fuzz -N 2>/dev/null | sed -n 's/^ *Test *#[0-9]*: *\([^ ]*\).*/\1/p')
    if [ -n "$tests" ]; then
        say "fuzz: build"
        known=$(cmake --build "$dir" --target help 2>/dev/null || true)
        [ -n "$generator" ] && known=$(ninja -C "$dir" -t targets all 2>/dev/null | sed 's/:.*//')
        all=""
        for t in $tests; do
            printf '%s\n' "$known" | grep -qx -e "$t" -e "\.\.\. $t" || all=yes
        done
        if [ -n "$all" ]; then
            cmake --build "$dir" -j "$jobs"
        else
            # shellcheck disable=SC2086
            cmake --build "$dir" -j "$jobs" --target $tests
        fi
        say "fuzz: run"
        (cd "$dir" && ctest -L fuzz --output-on-failure -j "$jobs")
    else
        say "fuzz: no fuzz targets registered"
    fi
else
    say "fuzz: clang not installed, skipped"
fi
# A packager's build: the Release configuration of the product targets,
# warnings as errors (about a minute on 2 cores, seconds with ccache).
say "release: configure"
configure "$root/release" -DCMAKE_BUILD_TYPE=Release -DVYN_TESTS=OFF -DVYN_BENCH=OFF
say "release: build"
cmake --build "$root/release" -j "$jobs"
say "all tests passed"
