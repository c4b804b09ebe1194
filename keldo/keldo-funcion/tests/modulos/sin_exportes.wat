;; A module that keeps its allocator to itself.
(module
  (memory (export "memory") 1)
  (func (export "keldo_atender") (param i32 i32) (result i64) (i64.const 0)))
