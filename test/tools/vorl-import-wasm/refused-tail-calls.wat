;; WAT2WASM: --enable-tail-call
;; EXIT: 1
;; STDERR: tail calls is not supported
(module (func $f (return_call $f)))
