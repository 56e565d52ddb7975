;; WAT2WASM: --enable-memory64
;; EXIT: 1
;; STDERR: memory64 is not supported
(module (memory i64 1))
