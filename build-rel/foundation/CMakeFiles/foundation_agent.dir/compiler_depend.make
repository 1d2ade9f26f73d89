# Empty compiler generated dependencies file for foundation_agent.
# This may be replaced when dependencies are built.
