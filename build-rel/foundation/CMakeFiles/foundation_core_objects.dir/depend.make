# Empty dependencies file for foundation_core_objects.
# This may be replaced when dependencies are built.
