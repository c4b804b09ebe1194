;; Small programs run both by `wasm-interp --run-all-exports` and through the runtime, whose
;; keldo_atender calls program N (the method's first byte minus '0') through a table and replies
;; with its i64 result as eight little-endian bytes.
(module
  (type $programa (func (result i64)))
  (memory (export "memory") 1)
  (table 8 funcref)
  (elem (i32.const 0) $p0 $p1 $p2 $p3 $p4 $p5 $p6 $p7)
  (data (i32.const 100) "\01\02\03\04\05\06\07\08")

  ;; Sum of squares below 1000, in a loop.
  (func $p0 (export "p0") (type $programa)
    (local $i i64) (local $s i64)
    (loop $l
      (local.set $s (i64.add (local.get $s) (i64.mul (local.get $i) (local.get $i))))
      (local.set $i (i64.add (local.get $i) (i64.const 1)))
      (br_if $l (i64.lt_u (local.get $i) (i64.const 1000))))
    (local.get $s))
  ;; Recursive Fibonacci of 20.
  (func $fib (param $n i64) (result i64)
    (if (result i64) (i64.lt_u (local.get $n) (i64.const 2))
      (then (local.get $n))
      (else (i64.add (call $fib (i64.sub (local.get $n) (i64.const 1)))
                     (call $fib (i64.sub (local.get $n) (i64.const 2)))))))
  (func $p1 (export "p1") (type $programa) (call $fib (i64.const 20)))
  ;; Memory: an unaligned load of data, a store and a read back, the memory's size.
  (func $p2 (export "p2") (type $programa)
    (i64.store offset=3 (i32.const 200) (i64.load (i32.const 101)))
    (i64.add (i64.load (i32.const 203)) (i64.extend_i32_u (memory.size))))
  ;; Division by zero traps.
  (func $p3 (export "p3") (type $programa)
    (i64.div_s (i64.const 7) (i64.sub (i64.const 3) (i64.const 3))))
  ;; A load past the end of the memory traps.
  (func $p4 (export "p4") (type $programa) (i64.load (i32.const 65533)))
  ;; Signed overflow wraps; signed division of the minimum by -1 traps.
  (func $p5 (export "p5") (type $programa)
    (i64.div_s (i64.add (i64.const 0x7fffffffffffffff) (i64.const 1)) (i64.const -1)))
  ;; An indirect call through an empty-typed mismatch: program 0's slot called as (param i32).
  (func $p6 (export "p6") (type $programa)
    (call_indirect (param i32) (result i64) (i32.const 5) (i32.const 0)))
  ;; Float to integer, bit counts and rotations.
  (func $p7 (export "p7") (type $programa)
    (i64.add (i64.add (i64.trunc_f64_s (f64.mul (f64.const -2.75) (f64.const 3)))
                      (i64.popcnt (i64.const 0xf0f0)))
             (i64.rotl (i64.const 0x8000000000000001) (i64.const 4))))

  (func (export "keldo_alloc") (param i32) (result i32) (i32.const 1024))
  (func (export "keldo_atender") (param $p i32) (param $n i32) (result i64)
    (i32.store16 (i32.const 512) (i32.const 0x01C8))
    (i32.store8 (i32.const 514) (i32.const 0))
    (i32.store8 (i32.const 515) (i32.const 8))
    (i64.store (i32.const 516)
      (call_indirect (type $programa) (i32.sub (i32.load8_u offset=1 (local.get $p)) (i32.const 48))))
    (i64.const 0x2000000000C)))
