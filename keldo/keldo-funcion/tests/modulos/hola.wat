;; The smallest function: 200, text/plain, "hola\n", whatever the request.
(module
  (memory (export "memory") 1)
  (data (i32.const 0) "\c8\01\01\0ccontent-type\0atext/plain\05hola\n")
  (func (export "keldo_alloc") (param i32) (result i32) (i32.const 1024))
  (func (export "keldo_atender") (param i32 i32) (result i64) (i64.const 33)))
