# The home folder of a run script that makes one ($home, under TMPDIR) and
# removes it at its end: a failed run keeps it, since the files that its
# FAILED line names are there, and says where on that line. Sourced.
#
#   fail TEXT...   prints "SCRIPT: FAILED: TEXT" (and the home folder kept)
#                  on standard error and ends the script with status 1
#   end_home STATUS
#                  in the clean-up: removes the home folder after a run that
#                  passed (status 0) unless ZEB_RUN_KEEP=1; otherwise says
#                  where it is kept, when no FAILED line said it

home_told=0

fail() {
  local line
  line="$(basename "$0"): FAILED: $*"
  if [ -n "${home:-}" ] && [ -d "$home" ]; then
    line="$line; the run's home folder $home is kept"
    home_told=1
  fi
  printf '%s\n' "$line" >&2
  exit 1
}

end_home() {
  local status=$1
  [ -n "${home:-}" ] && [ -d "$home" ] || return 0
  if [ "$status" -eq 0 ] && [ "${ZEB_RUN_KEEP:-0}" != 1 ]; then
    rm -rf "$home"
  elif [ "$status" -eq 0 ]; then
    echo "$(basename "$0"): home folder kept: $home"
  elif [ "$home_told" = 0 ]; then
    echo "$(basename "$0"): home folder kept: $home" >&2
  fi
}
