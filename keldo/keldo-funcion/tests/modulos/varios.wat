;; What a server test needs of a misbehaving module, chosen by the first letter of the method:
;; A replies 42, B replies 1000, L writes the key "antes" and loops forever, F points its reply
;; outside the memory, M grows the memory past 32 MiB and then by one page (both results in
;; the body, as text digits), anything else replies 200 "varios".
(module
  (import "keldo" "escribir_clave" (func $escribir_clave (param i32 i32 i32 i32) (result i32)))
  (memory (export "memory") 1)
  (data (i32.const 0) "antes1")
  (data (i32.const 16) "\c8\01\00\07varios\n")
  (func (export "keldo_alloc") (param i32) (result i32) (i32.const 1024))
  ;; The reply at 512: status $s (two LEB128 bytes), no headers, body "±d d\n": the sign and last
  ;; digit of $a, then the last digit of $b.
  (func $responder (param $s i32) (param $a i32) (param $b i32) (result i64)
    (i32.store8 (i32.const 512) (i32.or (i32.and (local.get $s) (i32.const 127)) (i32.const 128)))
    (i32.store8 (i32.const 513) (i32.shr_u (local.get $s) (i32.const 7)))
    (i32.store8 (i32.const 514) (i32.const 0))
    (i32.store8 (i32.const 515) (i32.const 5))
    (i32.store8 (i32.const 516) (select (i32.const 45) (i32.const 43) (i32.lt_s (local.get $a) (i32.const 0))))
    (i32.store8 (i32.const 517) (i32.add (i32.const 48) (i32.rem_u (select (i32.const 1) (local.get $a) (i32.lt_s (local.get $a) (i32.const 0))) (i32.const 10))))
    (i32.store8 (i32.const 518) (i32.const 32))
    (i32.store8 (i32.const 519) (i32.add (i32.const 48) (i32.rem_u (local.get $b) (i32.const 10))))
    (i32.store8 (i32.const 520) (i32.const 10))
    (i64.or (i64.shl (i64.const 512) (i64.const 32)) (i64.const 9)))
  (func (export "keldo_atender") (param $p i32) (param $largo i32) (result i64)
    (local $c i32)
    (local.set $c (i32.load8_u offset=1 (local.get $p)))
    (if (i32.eq (local.get $c) (i32.const 65)) (then (return (call $responder (i32.const 42) (i32.const 0) (i32.const 0)))))
    (if (i32.eq (local.get $c) (i32.const 66)) (then (return (call $responder (i32.const 1000) (i32.const 0) (i32.const 0)))))
    (if (i32.eq (local.get $c) (i32.const 76))
      (then
        (drop (call $escribir_clave (i32.const 0) (i32.const 5) (i32.const 5) (i32.const 1)))
        (loop $siempre (br $siempre))))
    (if (i32.eq (local.get $c) (i32.const 70)) (then (return (i64.const 0xFFFF000000000010))))
    (if (i32.eq (local.get $c) (i32.const 77))
      (then (return (call $responder (i32.const 200) (memory.grow (i32.const 600)) (memory.grow (i32.const 1))))))
    (i64.or (i64.shl (i64.const 16) (i64.const 32)) (i64.const 11))))
