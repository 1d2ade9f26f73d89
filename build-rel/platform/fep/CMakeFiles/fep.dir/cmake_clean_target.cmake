file(REMOVE_RECURSE
  "libfep.a"
)
