file(REMOVE_RECURSE
  "libdirlib.a"
)
