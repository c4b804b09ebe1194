;; Every host function, driven by a case letter: the first byte of the request's method. The
;; items a case works through come in the request body as [2-byte little-endian length][bytes].
;; The reply is 200 with no headers and a body of the i32 results, little-endian, in order.
(module
  (import "keldo" "registrar" (func $registrar (param i32 i32)))
  (import "keldo" "azar" (func $azar (param i32 i32) (result i32)))
  (import "keldo" "argon2id" (func $argon2id (param i32 i32 i32 i32 i32) (result i32)))
  (import "keldo" "reloj" (func $reloj (result i64)))
  (import "keldo" "leer_clave" (func $leer_clave (param i32 i32 i32 i32) (result i32)))
  (import "keldo" "escribir_clave" (func $escribir_clave (param i32 i32 i32 i32) (result i32)))
  (import "keldo" "cambiar_clave" (func $cambiar_clave (param i32 i32 i32 i32 i32 i32) (result i32)))
  (import "keldo" "leer_arbol" (func $leer_arbol (param i32 i32 i32 i32) (result i32)))
  (import "keldo" "pedir" (func $pedir (param i32 i32) (result i32)))
  (import "keldo" "tomar" (func $tomar (param i32 i32) (result i32)))
  (import "keldo" "secreto" (func $secreto (param i32 i32 i32 i32) (result i32)))
  (import "keldo" "embeber" (func $embeber (param i32 i32 i32 i32) (result i32)))
  (memory (export "memory") 2)
  (global $n (mut i32) (i32.const 0))
  (data (i32.const 16) "k1")
  (data (i32.const 32) "0123456789")
  (data (i32.const 48) "nueva")
  (data (i32.const 64) "falta")
  (data (i32.const 80) "xyzw")
  (data (i32.const 96) "clave")
  (data (i32.const 112) "saltsalt")
  (data (i32.const 128) "linea")

  ;; Requests land at 4096; replies are built at 8192; host output goes to 12288; long keys and
  ;; texts use the second page.
  (func (export "keldo_alloc") (param i32) (result i32) (i32.const 4096))

  (func $poner (param $v i32)
    (i32.store (i32.add (i32.const 8196) (i32.mul (global.get $n) (i32.const 4))) (local.get $v))
    (global.set $n (i32.add (global.get $n) (i32.const 1))))

  ;; A LEB128 value at $p: returns the value; the byte after it goes to $fin.
  (global $fin (mut i32) (i32.const 0))
  (func $varint (param $p i32) (result i32)
    (local $v i32) (local $s i32) (local $b i32)
    (loop $sig
      (local.set $b (i32.load8_u (local.get $p)))
      (local.set $v (i32.or (local.get $v) (i32.shl (i32.and (local.get $b) (i32.const 127)) (local.get $s))))
      (local.set $s (i32.add (local.get $s) (i32.const 7)))
      (local.set $p (i32.add (local.get $p) (i32.const 1)))
      (br_if $sig (i32.and (local.get $b) (i32.const 128))))
    (global.set $fin (local.get $p))
    (local.get $v))
  ;; Skips a length-prefixed text at $p.
  (func $saltar (param $p i32) (result i32)
    (local $n i32)
    (local.set $n (call $varint (local.get $p)))
    (i32.add (global.get $fin) (local.get $n)))

  ;; Works the items of the body at $p (length $largo) with the host function of case $c.
  (func $items (param $c i32) (param $p i32) (param $largo i32)
    (local $fin i32) (local $n i32) (local $q i32)
    (local.set $fin (i32.add (local.get $p) (local.get $largo)))
    (block $hecho
      (loop $sig
        (br_if $hecho (i32.ge_u (local.get $p) (local.get $fin)))
        (local.set $n (i32.load16_u (local.get $p)))
        (local.set $q (i32.add (local.get $p) (i32.const 2)))
        (if (i32.eq (local.get $c) (i32.const 112)) ;; p
          (then (call $poner (call $pedir (local.get $q) (local.get $n)))))
        (if (i32.eq (local.get $c) (i32.const 97)) ;; a
          (then (call $poner (call $leer_arbol (local.get $q) (local.get $n) (i32.const 12288) (i32.const 0)))))
        (if (i32.eq (local.get $c) (i32.const 115)) ;; s
          (then (call $poner (call $secreto (local.get $q) (local.get $n) (i32.const 12288) (i32.const 0)))))
        (if (i32.eq (local.get $c) (i32.const 101)) ;; e
          (then (call $poner (call $embeber (local.get $q) (local.get $n) (i32.const 12288) (i32.const 0)))))
        (if (i32.eq (local.get $c) (i32.const 108)) ;; l
          (then (call $registrar (local.get $q) (local.get $n))))
        (local.set $p (i32.add (local.get $q) (local.get $n)))
        (br $sig))))

  (func (export "keldo_atender") (param $p i32) (param $largo i32) (result i64)
    (local $c i32) (local $q i32) (local $i i32)
    (local.set $c (i32.load8_u offset=1 (local.get $p)))
    ;; Past method, host, path, query and headers lies the body.
    (local.set $q (call $saltar (local.get $p)))
    (local.set $q (call $saltar (local.get $q)))
    (local.set $q (call $saltar (local.get $q)))
    (local.set $q (call $saltar (local.get $q)))
    (local.set $i (call $varint (local.get $q)))
    (local.set $q (global.get $fin))
    (block $cabeceras
      (loop $sig
        (br_if $cabeceras (i32.eqz (local.get $i)))
        (local.set $q (call $saltar (call $saltar (local.get $q))))
        (local.set $i (i32.sub (local.get $i) (i32.const 1)))
        (br $sig)))
    (local.set $i (call $varint (local.get $q)))
    (call $items (local.get $c) (global.get $fin) (local.get $i))

    (if (i32.eq (local.get $c) (i32.const 107)) ;; k: the store
      (then
        (call $poner (call $leer_clave (i32.const 16) (i32.const 2) (i32.const 12288) (i32.const 0)))
        (call $poner (call $escribir_clave (i32.const 16) (i32.const 2) (i32.const 32) (i32.const 10)))
        (call $poner (call $leer_clave (i32.const 16) (i32.const 2) (i32.const 12288) (i32.const 0)))
        (call $poner (i32.load8_u (i32.const 12288)))
        (call $poner (call $leer_clave (i32.const 16) (i32.const 2) (i32.const 12288) (i32.const 10)))
        (call $poner (i32.load8_u (i32.const 12297)))
        (call $poner (call $cambiar_clave (i32.const 48) (i32.const 5) (i32.const 0) (i32.const -1) (i32.const 80) (i32.const 1)))
        (call $poner (call $cambiar_clave (i32.const 48) (i32.const 5) (i32.const 0) (i32.const -1) (i32.const 81) (i32.const 1)))
        (call $poner (call $cambiar_clave (i32.const 64) (i32.const 5) (i32.const 82) (i32.const 1) (i32.const 83) (i32.const 1)))
        (call $poner (call $cambiar_clave (i32.const 48) (i32.const 5) (i32.const 80) (i32.const 1) (i32.const 81) (i32.const 1)))
        (call $poner (call $escribir_clave (i32.const 65536) (i32.const 1024) (i32.const 80) (i32.const 1)))
        (call $poner (call $escribir_clave (i32.const 65536) (i32.const 1025) (i32.const 80) (i32.const 1)))
        (call $poner (call $leer_clave (i32.const -1) (i32.const 2) (i32.const 12288) (i32.const 0)))))
    (if (i32.eq (local.get $c) (i32.const 99)) ;; c: a counter kept by compare-and-set
      (then
        (loop $otra
          (local.set $i (i32.lt_s (call $leer_clave (i32.const 96) (i32.const 5) (i32.const 12288) (i32.const 4))
                                  (i32.const 0)))
          (if (local.get $i) (then (i32.store (i32.const 12288) (i32.const 0))))
          (i32.store (i32.const 12292) (i32.add (i32.load (i32.const 12288)) (i32.const 1)))
          (br_if $otra (call $cambiar_clave (i32.const 96) (i32.const 5) (i32.const 12288)
                                            (select (i32.const -1) (i32.const 4) (local.get $i))
                                            (i32.const 12292) (i32.const 4))))))
    (if (i32.eq (local.get $c) (i32.const 104)) ;; h: Argon2id
      (then
        (call $poner (call $argon2id (i32.const 96) (i32.const 5) (i32.const 112) (i32.const 7) (i32.const 12288)))
        (call $poner (call $argon2id (i32.const 96) (i32.const 5) (i32.const 112) (i32.const 8) (i32.const 12288)))
        (call $poner (i32.load (i32.const 12288)))
        (call $poner (call $argon2id (i32.const 96) (i32.const 5) (i32.const 112) (i32.const 8) (i32.const 12320)))
        (call $poner (call $argon2id (i32.const 96) (i32.const 5) (i32.const 112) (i32.const 8) (i32.const 12352)))))
    (if (i32.eq (local.get $c) (i32.const 122)) ;; z: random bytes
      (then
        (call $poner (call $azar (i32.const 12288) (i32.const 4097)))
        (call $poner (call $azar (i32.const 12288) (i32.const 4096)))
        (call $poner (call $azar (i32.const 12288) (i32.const 0)))
        (call $poner (call $azar (i32.const -1) (i32.const 1)))
        (call $poner (call $azar (i32.const 131070) (i32.const 4)))))
    (if (i32.eq (local.get $c) (i32.const 116)) ;; t: the clock, in seconds
      (then (call $poner (i32.wrap_i64 (i64.div_u (call $reloj) (i64.const 1000))))))
    (if (i32.eq (local.get $c) (i32.const 112)) ;; p: then the pending reply's length
      (then (call $poner (call $tomar (i32.const 12288) (i32.const 0)))))
    (if (i32.eq (local.get $c) (i32.const 109)) ;; m: memory beyond 32 MiB, then one page more
      (then
        (call $poner (memory.grow (i32.const 600)))
        (call $poner (memory.grow (i32.const 1)))))

    (i32.store16 (i32.const 8192) (i32.const 0x01C8))
    (i32.store8 (i32.const 8194) (i32.const 0))
    (i32.store8 (i32.const 8195) (i32.mul (global.get $n) (i32.const 4)))
    (i64.or (i64.shl (i64.const 8192) (i64.const 32))
            (i64.extend_i32_u (i32.add (i32.const 4) (i32.mul (global.get $n) (i32.const 4)))))))
