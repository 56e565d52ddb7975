# The real WebAssembly modules the benchmarks import (sourced, not run):
# from Debian packages (.ci/run installs them) and npm's sql.js ($npm, the
# folder npm installed into, e.g. build/npm). wasm_module NAME prints its
# path; a missing file is the caller's to skip.
wasm_modules="hntrie osc jsxgraph olm sqljs"
wasm_module() {
  local ublock="/usr/share/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}/uBlock0@raymondhill.net"
  case $1 in
    hntrie) echo "$ublock/js/wasm/hntrie.wasm" ;;
    osc) echo /usr/share/faust/webaudio/osc.wasm ;;
    jsxgraph) echo /usr/share/jsxgraph/examples/wasm/cpp.wasm ;;
    olm) echo /usr/share/javascript/olm/olm.wasm ;;
    sqljs) echo "$npm/node_modules/sql.js/dist/sql-wasm.wasm" ;;
  esac
}
