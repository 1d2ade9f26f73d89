# Empty dependencies file for wyd.
# This may be replaced when dependencies are built.
