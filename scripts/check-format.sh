#!/bin/sh
# Checks that every tracked C and C++ file is formatted as .clang-format says
# (clang-format 14, Debian's clang-format-14). With --fix, formats them.
#
#   scripts/check-format.sh [--fix]
set -eu

repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
tool=$(command -v clang-format-14 || command -v clang-format || true)
[ -n "$tool" ] || { echo "check-format: clang-format-14 is not installed (apt-get install clang-format-14)" >&2; exit 1; }

# The tracked files; a copy of the tree without git history: every source
# file outside the build trees.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    files=$(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
else
    files=$(find . -path ./build -prune -o -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print | sed 's|^\./||' | sort)
fi
if [ "${1:-}" = --fix ]; then
    # shellcheck disable=SC2086
    printf '%s\n' $files | xargs "$tool" -i
    exit 0
fi
bad=""
for f in $files; do
    "$tool" --dry-run -Werror "$f" >/dev/null 2>&1 || bad="$bad $f"
done
if [ -n "$bad" ]; then
    echo "check-format: these files are not formatted:" >&2
    for f in $bad; do echo "  $f" >&2; done
    echo "fix them with: scripts/check-format.sh --fix" >&2
    exit 1
fi
echo "check-format: all $(printf '%s\n' $files | wc -l) files formatted"
