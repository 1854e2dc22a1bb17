#!/bin/sh
# A layer compiles against the headers below it and fails on one above.
#   layers_compiler_test.sh COMPILER "-I...;-I..." (the devices layer's include folders)
set -u
compiler=$1
# CMake hands the folders over as one list.
old_ifs=$IFS
IFS=';'
set -- $2
IFS=$old_ifs
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '#include "core/SL.h"\n#include "devices/MPCDevice.h"\n' > "$work/below.cpp"
printf '#include "ui/MainWindow.h"\n' > "$work/above.cpp"
"$compiler" -std=c++20 -fsyntax-only -fPIC "$@" "$work/below.cpp" || { echo "FAIL: the layers below do not compile"; exit 1; }
if "$compiler" -std=c++20 -fsyntax-only -fPIC "$@" "$work/above.cpp" 2> "$work/error"; then
    echo "FAIL: devices includes the window's header"
    exit 1
fi
grep -q "ui/MainWindow.h" "$work/error" || { cat "$work/error"; echo "FAIL: not refused for the include"; exit 1; }
echo "refused: $(head -1 "$work/error")"
