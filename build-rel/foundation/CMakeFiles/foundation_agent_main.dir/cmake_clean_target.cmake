file(REMOVE_RECURSE
  "libfoundation_agent_main.a"
)
