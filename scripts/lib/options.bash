# What every script answers before it does any work; sourced at its top,
# after the script's usage function when it has one:
#   answer_help_or_version "$@"
# -h or --help prints the script's usage (its usage function, else the
# comment at its head) and --version the project's version as the programs
# print it; either ends the script with status 0. A script that takes
# arguments then checks them:
#   take_arguments MIN MAX "$@"
# refuses any other option, and fewer than MIN or more than MAX arguments,
# with the script's usage and status 2.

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

# The usage lines of the script: its usage function's first line, else the
# head comment's first paragraph.
usage_lines() {
  if declare -F usage >/dev/null; then
    usage | sed -n 1p
  else
    head_comment "$0" | sed '/^$/q' | sed '/^$/d'
  fi
}

take_arguments() {
  local min=$1 max=$2 name arg
  shift 2
  name=$(basename "$0")
  for arg in "$@"; do
    case $arg in
      -?*) refuse_arguments "$name: unknown option: $arg" ;;
    esac
  done
  [ "$#" -ge "$min" ] || refuse_arguments "$name: missing arguments"
  [ "$#" -le "$max" ] || refuse_arguments "$name: too many arguments: $*"
}

# Ends the script with status 2 after the line $1, the script's usage and
# where the whole help is.
refuse_arguments() {
  {
    echo "$1"
    usage_lines
    echo "(scripts/$(basename "$0") --help tells more)"
  } >&2
  exit 2
}
