;; WAT2WASM: --enable-exceptions
;; EXIT: 1
;; STDERR: exception handling (tag section) is not supported
(module (tag $e (param i32)) (func (throw $e (i32.const 0))))
