#!/usr/bin/env bash
# Every tracked C++ file as .clang-format lays it out; the generated Unicode tables are left as
# generated.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root"
mapfile -t files < <(git ls-files '*.cpp' '*.h')
clang-format --version
clang-format --dry-run --Werror "${files[@]}"
echo "format: ${#files[@]} files as .clang-format lays them out"
