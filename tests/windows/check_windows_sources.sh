#!/usr/bin/env bash
# Keeps the Windows build honest without a Windows machine: compiles every source of
# the tool as a Windows program (mingw-w64, _WIN32 and Q_OS_WIN defined), against
# the host's Qt headers, syntax only. Catches code that only compiles on Linux and
# broken Windows-only branches (system menu, COM probe).
set -euo pipefail
src=$1
cxx=$(command -v x86_64-w64-mingw32-g++-posix || command -v x86_64-w64-mingw32-g++ || true)
if [ -z "$cxx" ]; then
  echo "mingw-w64 g++ not installed (package g++-mingw-w64-x86-64-posix)" >&2
  exit 1
fi
qt=$(dirname "$(find /usr/include -maxdepth 3 -type d -name QtCore -path '*qt6*' | head -n 1)")
flags=(-std=c++20 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -fPIC
       # Qt's headers declare their exports dllimport; the host build was not made
       # for Windows, so the attributes disagree in places that do not matter here.
       -Wno-attributes
       -I"$src/testing" -I"$src/link" -I"$src/record/line" -I"$src/record/unit" -I"$src/record/store" -I"$src/ui" -I"$src/station" -I"$src/app"
       -I"$qt" -I"$qt/QtCore" -I"$qt/QtGui" -I"$qt/QtWidgets" -I"$qt/QtSql"
       -I/usr/include/postgresql)   # libpq-fe.h (the site database), the host's: portable
status=0
count=0
# One compiler per core: on a loaded machine the sources one after the other take minutes.
check() {
  "$cxx" "${flags[@]}" "$1" || { echo "FAILED for Windows: ${1#"$src"/}" >&2; return 1; }
}
pids=()
for f in "$src"/testing/*.cpp "$src"/link/*.cpp "$src"/record/*/*.cpp "$src"/ui/*.cpp "$src"/station/*.cpp "$src"/app/*.cpp; do
  case $f in *_unix.cpp | *_linux.cpp) continue ;; esac   # the build picks these on Unix only
  count=$((count + 1))
  check "$f" &
  pids+=($!)
  if ((${#pids[@]} >= $(nproc))); then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
echo "$count sources checked for Windows"
exit $status
