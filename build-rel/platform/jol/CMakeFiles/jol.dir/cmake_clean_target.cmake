file(REMOVE_RECURSE
  "libjol.a"
)
