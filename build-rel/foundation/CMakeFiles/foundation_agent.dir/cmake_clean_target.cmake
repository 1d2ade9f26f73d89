file(REMOVE_RECURSE
  "libfoundation_agent.a"
)
