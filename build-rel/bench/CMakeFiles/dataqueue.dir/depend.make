# Empty dependencies file for dataqueue.
# This may be replaced when dependencies are built.
