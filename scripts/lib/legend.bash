# The note that the run scripts print under a table or list; sourced.

# Prints what the numbers of the table above are: the first line indented,
# the further lines indented under it.
legend() {
  printf '     %s\n' "$1"
  shift
  [ "$#" -eq 0 ] || printf '      %s\n' "$@"
}
