;; WAT2WASM: --enable-threads
;; EXIT: 1
;; STDERR: threads (shared memory) is not supported
(module (memory 1 1 shared))
