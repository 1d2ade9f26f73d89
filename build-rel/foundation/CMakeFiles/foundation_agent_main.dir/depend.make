# Empty dependencies file for foundation_agent_main.
# This may be replaced when dependencies are built.
