# Empty compiler generated dependencies file for foundation_core.
# This may be replaced when dependencies are built.
