;; Imports (a function, a global, a memory, a table), exports, globals read
;; and written, an element segment, call and call_indirect, a start
;; function, and an export name that an import also has.
(module
  (type $unary (func (param i32) (result i32)))
  (import "env" "log" (func $log (param i32)))
  (import "env" "base" (global $base i32))
  (import "env" "memory" (memory 1))
  (import "env" "table" (table 2 funcref))
  (global $counter (export "counter") (mut i32) (i32.const 0))
  (global $hidden (mut i64) (i64.const -1))
  (global $copy i32 (global.get $base))
  (elem (global.get $base) $twice $log2)
  (func $twice (param i32) (result i32) (i32.mul (local.get 0) (i32.const 2)))
  (func $log2 (export "log") (param i32) (result i32) (call $log (local.get 0)) (local.get 0))
  (func $init
    (global.set $counter (i32.add (global.get $counter) (global.get $copy)))
    (global.set $hidden (i64.const 0)))
  (func (export "dispatch") (param i32 i32) (result i32)
    (call_indirect (type $unary) (local.get 1) (local.get 0)))
  (func $unused (result i32) (i32.const 0))
  (start $init)
)
