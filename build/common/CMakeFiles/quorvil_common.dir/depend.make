# Empty dependencies file for quorvil_common.
# This may be replaced when dependencies are built.
