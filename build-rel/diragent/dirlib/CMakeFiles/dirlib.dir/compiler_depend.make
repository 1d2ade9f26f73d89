# Empty compiler generated dependencies file for dirlib.
# This may be replaced when dependencies are built.
