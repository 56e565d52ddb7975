;; block, loop, if with and without else, br, br_if, br_table, return and
;; unreachable; a multi-value block, an if with parameters, a loop with a
;; result; code after an unconditional exit is skipped.
(module
  (func $count (export "count") (param $n i32) (result i32) (local $i i32) (local $acc i32)
    (block $done
      (loop $top
        (br_if $done (i32.ge_s (local.get $i) (local.get $n)))
        (local.set $acc (i32.add (local.get $acc) (local.get $i)))
        (local.set $i (i32.add (local.get $i) (i32.const 1)))
        (br $top)))
    (local.get $acc))
  (func (export "pick") (param i32) (result i32)
    (block $b2 (block $b1 (block $b0
      (br_table $b0 $b1 $b2 (local.get 0)))
      (return (i32.const 10)))
      (return (i32.const 11)))
    (i32.const 12))
  (func (export "early") (param i32) (result i32)
    (if (local.get 0) (then (return (i32.const 1)) (drop (i32.const 99))))
    (if (result i32) (i32.eqz (local.get 0)) (then (i32.const 2)) (else (unreachable) (i32.const 3))))
  (func (export "pair") (param i32) (result i32 i32)
    (block (result i32 i32) (local.get 0) (i32.const 1) (br_if 0 (local.get 0)) (drop) (drop) (i32.const 5) (i32.const 6)))
  (func (export "withparam") (param i32) (result i32)
    (local.get 0)
    (if (param i32) (result i32) (local.get 0) (then (i32.const 1) (i32.add)))
    (i32.add (loop (result i32) (i32.const 7))))
)
