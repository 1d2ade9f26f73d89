file(REMOVE_RECURSE
  "libfoundation_core.a"
)
