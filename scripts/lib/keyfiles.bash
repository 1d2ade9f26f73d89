# The agents' key files under /tmp and their System V objects; sourced.
#
# A key file's name says the kind of its object (PREFIX.sem... a semaphore
# set, PREFIX.shm... a segment), its identity forms the object's key, and it
# holds the id of the process that made it. Keys are short (ftok keeps 16
# bits of the inode), and processes that share the IPC namespace but not
# /tmp make their keys from the same inodes: the key of a key file may also
# be that of an object of anyone's. Sets and segments have keys of their
# own, so only an object of the kind that the file names can be its object;
# and one made before the file, or before the caller's processes started,
# is another's, which kept the file's maker from making its own.

# The key of key file $1 (ftok's formula with the key-file id 0x52).
key_of() {
  local inode device
  read -r inode device < <(stat -c '%i %d' "$1" 2>/dev/null) || return 1
  printf '0x%08x\n' $(((inode & 0xffff) | ((device & 0xff) << 16) | (0x52 << 24)))
}

# The kind of object of key file $1 as ipcs names it: s or m.
kind_of() {
  case ${1##*/} in
    *.sem.*) echo s ;;
    *.shm | *.shm.*) echo m ;;
    *) return 1 ;;
  esac
}

# The id of the process that made key file $1: the first word of its text
# "PID START BOOT".
maker_of() { { head -c 64 "$1" 2>/dev/null || true; } | awk 'NR == 1 && $1 ~ /^[0-9]+$/ { print $1 }'; }

# The ids of the objects of kind $1 (s or m) with key $2 that were made at
# second $3 (since the epoch) or later.
ids_of() {
  local table=shm changed=14
  [ "$1" = m ] || { table=sem changed=10; }
  awk -v k="$(($2))" -v since="$3" -v c="$changed" 'NR > 1 && $1 == k && $c >= since { print $2 }' \
    "/proc/sysvipc/$table"
}

# The objects ("kind id") under the key files listed on standard input that
# one of the processes $1 (pids separated by blanks) made, each of the kind
# that its file names, made at second $2 or later.
objects_of_files() {
  local makers=" $1 " since=$2 file kind pid key id
  while read -r file; do
    [ -n "$file" ] || continue
    kind=$(kind_of "$file") || continue
    pid=$(maker_of "$file")
    [ -n "$pid" ] && [[ $makers == *" $pid "* ]] || continue
    key=$(key_of "$file") || continue
    for id in $(ids_of "$kind" "$key" "$since"); do echo "$kind $id"; done
  done
}

# Those of the objects ("kind id") listed on standard input that exist.
objects_present() {
  local kind id
  while read -r kind id; do
    [ -n "$id" ] || continue
    ipcs -"$kind" | awk -v id="$id" -v e="$kind $id" '$2 == id { print e }'
  done
}

# Those of the objects ("kind id") given as arguments that exist.
objects_left() { printf '%s\n' "$@" | objects_present; }

# Removes those of the objects ("kind id") given as arguments that exist.
remove_objects() {
  local kind id
  while read -r kind id; do
    ipcrm -"$kind" "$id" 2>/dev/null || true
  done < <(objects_left "$@")
}
