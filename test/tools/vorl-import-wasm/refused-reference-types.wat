;; EXIT: 1
;; STDERR: reference types (a reference value type) is not supported
(module (func (param externref)))
