#!/bin/sh
# usage: include_order_launcher.sh ROOT BINARY COMMAND...
# Runs COMMAND, a compile of one object (the build's compiler launcher),
# with -H, and keeps what the compiler opened as it compiled the object,
# with the build's own definitions and system headers: in OBJECT.includes
# beside the object, the line "# SOURCE", then one line "INCLUDER INCLUDED"
# for each file of ROOT (outside BINARY) that a file of ROOT included. Every
# other line that the compiler writes on standard error passes through; its
# end report of headers without include guards is left out. A command that
# is not a compile to an object runs as it is.
root=$1 binary=$2
shift 2
object= source= previous=
for arg; do
  case $previous in
    -o) object=$arg ;;
    -c) source=$arg ;;
  esac
  previous=$arg
done
if [ -z "$object" ] || [ -z "$source" ]; then
  exec "$@"
fi
errors=$(mktemp) || exit 1
"$@" -H 2>"$errors"
status=$?
awk -v root="$root/" -v binary="$binary/" -v here="$(pwd)" -v source="$source" -v list="$object.includes.new" '
  function mine(path) {
    return index(path, root) == 1 && index(path, binary) != 1
  }
  # The path from /, without "." and "..": the compiler (or ccache) may name
  # a file from the current folder.
  function whole(path,    parts, count, i, kept, n, out) {
    if (substr(path, 1, 1) != "/") path = here "/" path
    count = split(path, parts, "/")
    n = 0
    for (i = 1; i <= count; ++i) {
      if (parts[i] == "" || parts[i] == ".") continue
      if (parts[i] == "..") { if (n > 0) --n; continue }
      kept[++n] = parts[i]
    }
    out = ""
    for (i = 1; i <= n; ++i) out = out "/" kept[i]
    return out
  }
  BEGIN { open[0] = whole(source); print "# " open[0] > list }
  /^Multiple include guards may be useful for:$/ { guards = 1; next }
  guards && /^[^ :]+$/ { next }
  match($0, /^\.+ /) {
    level = RLENGTH - 1
    path = whole(substr($0, RLENGTH + 1))
    open[level] = path
    if (mine(open[level - 1]) && mine(path))
      print substr(open[level - 1], length(root) + 1) " " substr(path, length(root) + 1) > list
    next
  }
  { print > "/dev/stderr" }
' "$errors"
rm -f "$errors"
if [ "$status" -eq 0 ]; then
  mv "$object.includes.new" "$object.includes"
else
  rm -f "$object.includes.new"
fi
exit "$status"
