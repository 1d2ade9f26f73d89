# Empty dependencies file for fep.
# This may be replaced when dependencies are built.
