;; A memory exported under the empty name keeps its (empty) export.
(module (memory (export "") 1))
