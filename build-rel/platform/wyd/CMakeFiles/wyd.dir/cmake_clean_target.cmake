file(REMOVE_RECURSE
  "libwyd.a"
)
