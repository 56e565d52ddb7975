;; EXIT: 1
;; STDERR: SIMD (v128) is not supported
(module (func (param v128)))
