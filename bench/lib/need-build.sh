# Sourced by the benchmarks that start the built program: exports TAVRIN_BIN and
# KX_WWW_DIST for the build folder ($BUILD, default build) and stops when it is not built.
#   need_build <name of the calling script>
need_build() {
  local build="${BUILD:-build}"
  export TAVRIN_BIN="${TAVRIN_BIN:-$PWD/$build/tavrin-lite}"
  export KX_WWW_DIST="${KX_WWW_DIST:-$PWD/$build/www/dist}"
  if [ ! -x "$TAVRIN_BIN" ] || [ ! -f "$KX_WWW_DIST/noble.js" ]; then
    echo "$1: $build is not built (run make build)" >&2
    exit 1
  fi
}
