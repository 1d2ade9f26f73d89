# Where a run script takes the system's programs from: a build folder, or an
# install prefix that `cmake --install` filled (bin/ and lib/). Sourced after
# options.bash.
#
#   take_programs_folder FOLDER FILE...
# sets programs_folder to FOLDER made absolute, and installed to 0 for a
# build folder (it holds CMakeCache.txt) or 1 for an install prefix that
# holds every FILE (bin/PROGRAM, lib/LIBRARY.so). Any other FOLDER refuses
# the script's command line with what is wrong and the usage (status 2),
# before any work.
#
#   check_install_prefix SETTING FOLDER FILE...
# ends the script with status 2 unless FOLDER, the value of the setting
# SETTING, is an install prefix that holds every FILE.

# The FILEs ($2...) that folder $1 lacks, separated by blanks.
missing_files() {
  local folder=$1 file missing=()
  shift
  for file in "$@"; do
    [ -e "$folder/$file" ] || missing+=("$file")
  done
  echo "${missing[*]}"
}

take_programs_folder() {
  local folder=$1 name missing
  shift
  name=$(basename "$0")
  [ -d "$folder" ] || refuse_arguments "$name: no such folder: $folder (BUILD is a build folder or an install prefix)"
  programs_folder=$(cd "$folder" && pwd)
  installed=0
  [ -e "$programs_folder/CMakeCache.txt" ] && return
  missing=$(missing_files "$programs_folder" "$@")
  [ -z "$missing" ] ||
    refuse_arguments "$name: $folder is neither a build folder (it has no CMakeCache.txt) nor an install prefix (it lacks $missing)"
  installed=1
}

check_install_prefix() {
  local setting=$1 folder=$2 missing
  shift 2
  if [ ! -d "$folder" ]; then
    echo "$(basename "$0"): $setting=$folder: no such folder; set it to the prefix that cmake --install filled, or unset it to build" >&2
    exit 2
  fi
  missing=$(missing_files "$folder" "$@")
  if [ -n "$missing" ]; then
    echo "$(basename "$0"): $setting=$folder is not an install prefix of the system: it lacks $missing; run cmake --install BUILD --prefix $folder, or unset $setting to build" >&2
    exit 2
  fi
}
