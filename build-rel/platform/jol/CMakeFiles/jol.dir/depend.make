# Empty dependencies file for jol.
# This may be replaced when dependencies are built.
