;; The empty string is an export name like any other: the function it
;; exports stays public (named "_", as a symbol cannot be empty).
(module
  (global $g (mut i32) (i32.const 0))
  (func $f (export "") (global.set $g (i32.const 1)))
  (func $unused (global.set $g (i32.const 2))))
