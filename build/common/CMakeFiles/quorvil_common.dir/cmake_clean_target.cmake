file(REMOVE_RECURSE
  "libquorvil_common.a"
)
