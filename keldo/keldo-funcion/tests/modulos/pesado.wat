;; Bulk work that costs one instruction each, chosen by the first letter of the method: R grows
;; the memory to 32 MiB and fills and copies all of it in an endless loop, T grows its table to
;; a million elements and fills it in an endless loop, G grows the table by ten million elements
;; and then by a thousand (both results in the body, as for varios.wat).
(module
  (memory (export "memory") 1)
  (table $t 0 funcref)
  (func (export "keldo_alloc") (param i32) (result i32) (i32.const 1024))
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
    (if (i32.eq (local.get $c) (i32.const 82))
      (then
        (drop (memory.grow (i32.const 511)))
        (loop $siempre
          (memory.fill (i32.const 0) (i32.const 7) (i32.const 33554432))
          (memory.copy (i32.const 0) (i32.const 16777216) (i32.const 16777216))
          (br $siempre))))
    (if (i32.eq (local.get $c) (i32.const 84))
      (then
        (drop (table.grow $t (ref.null func) (i32.const 1000000)))
        (loop $siempre
          (table.fill $t (i32.const 0) (ref.null func) (table.size $t))
          (br $siempre))))
    (if (i32.eq (local.get $c) (i32.const 71))
      (then (return (call $responder (i32.const 200)
                                     (table.grow $t (ref.null func) (i32.const 10000000))
                                     (table.grow $t (ref.null func) (i32.const 1000))))))
    (i64.const 0)))
