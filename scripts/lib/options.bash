# What every script answers before it does any work; sourced at its top,
# after the script's usage function when it has one:
#   answer_help_or_version "$@"
# -h or --help prints the script's usage (its usage function, else the
# comment at its head) and --version the project's version as the programs
# print it; either ends the script with status 0.

# The project's version with two digits a part ("03.01.00"), from the
# project's CMakeLists.txt.
zeb_version() {
  local top major minor patch
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  read -r major minor patch < <(sed -n \
    's/^project(zeb VERSION \([0-9]*\)\.\([0-9]*\)\.\([0-9]*\).*/\1 \2 \3/p' "$top/CMakeLists.txt")
  printf '%02d.%02d.%02d\n' "$((10#$major))" "$((10#$minor))" "$((10#$patch))"
}

# The comment at the head of the script $1, below its first line, without
# the comment marks.
head_comment() {
  sed -n '2,/^[^#]/p' "$1" | sed -e '/^[^#]/d' -e 's/^# \{0,1\}//'
}

answer_help_or_version() {
  case "${1:-}" in
    -h | --help)
      if declare -F usage >/dev/null; then usage; else head_comment "$0"; fi
      exit 0
      ;;
    --version)
      echo "$(basename "$0") $(zeb_version)"
      exit 0
      ;;
  esac
}
