#!/bin/sh
# usage: include_list.sh COMPILER ROOT LIST FILE...
# Lists into LIST, for each FILE, the line "# FILE" and then the files that
# the compiler opens for it, as its -H prints them: one a line, behind a dot
# for each level of inclusion, with what it could not follow as its errors.
#
# Each FILE is read as C++, on its own, with includes taken from ROOT. The
# system's folders are left out (-nostdinc): none is on the map, and the
# list comes quicker (an #if on a macro that only a system header defines
# reads it as undefined). A header that is not found is passed over (-MG), as
# the build's own or the system's. A file that the compiler cannot read is
# listed all the same, with the error, for the check to name.
compiler=$1 root=$2 list=$3
shift 3
mkdir -p "${list%/*}"
for file; do
  echo "# $file"
  "$compiler" -x c++ -nostdinc -I"$root" -w -H -M -MG -MF /dev/null "$file" 2>&1 || true
done >"$list"
