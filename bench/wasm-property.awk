# Whether printed IR has a property (awk -v prop=NAME -f wasm-property.awk FILE
# prints "yes" or "no"); SSA names restart in every function.
#   div-call    an i32 wasm.div_s whose result a fn.call takes
#   mul-call    a num.mul whose result a fn.call takes
#   switch      a ctl.switch (a wasm br_table)
#   load-cmp    a wasm.load whose result (maybe extended) a num.cmp takes
#   load-store  a wasm.load from a computed address (not a constant or an
#               argument) whose result a wasm.store takes
function operands(line,    lp, rp) {
  lp = index(line, "("); rp = index(line, ")")
  if (!lp || rp < lp) return ""
  return substr(line, lp + 1, rp - lp - 1)
}
function takes(line, set,    list, n, i) {
  n = split(operands(line), list, ", ")
  for (i = 1; i <= n; i++) if (list[i] in set) return 1
  return 0
}
/fn\.def/ { split("", div); split("", computed); split("", load); split("", loaded); split("", mul) }
prop == "switch" && /ctl\.switch/ { found = 1; exit }
$2 == "=" && index($3, "wasm.div_s(") == 1 && $NF == "i32" { div[$1] = 1 }
$2 == "=" && index($3, "wasm.load(") == 1 && takes($0, computed) { load[$1] = 1 }
$2 == "=" && index($3, "wasm.load(") == 1 { loaded[$1] = 1 }
$2 == "=" && index($3, "num.mul(") == 1 { mul[$1] = 1 }
prop == "mul-call" && /fn\.call\(/ && takes($0, mul) { found = 1; exit }
$2 == "=" && (index($3, "num.zext(") == 1 || index($3, "num.sext(") == 1) && takes($0, loaded) { loaded[$1] = 1 }
prop == "load-cmp" && $2 == "=" && index($3, "num.cmp(") == 1 && takes($0, loaded) { found = 1; exit }
$2 == "=" && index($3, "num.const") != 1 { computed[$1] = 1 }
prop == "div-call" && /fn\.call\(/ && takes($0, div) { found = 1; exit }
prop == "load-store" && /wasm\.store\(/ && takes($0, load) { found = 1; exit }
END { print (found ? "yes" : "no") }
