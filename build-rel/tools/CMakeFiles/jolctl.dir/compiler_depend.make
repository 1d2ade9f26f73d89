# Empty compiler generated dependencies file for jolctl.
# This may be replaced when dependencies are built.
