"""The ".kv" store file that keldo's functions keep and the panel reads, for test stand-ins and
benchmarks: the record count, then each key and value as length-prefixed byte strings (count
and lengths as base-128 varints), keys in byte order. Text keys and values are UTF-8."""
import os


def varint(n):
    b = bytearray()
    while n >= 0x80:
        b.append(n & 0x7F | 0x80)
        n >>= 7
    return bytes(b + bytes([n]))


def _bytes(x):
    return x.encode() if isinstance(x, str) else bytes(x)


def cifrar(registros):
    """The file's bytes for a mapping of keys to values (str or bytes)."""
    pares = sorted((_bytes(k), _bytes(v)) for k, v in registros.items())
    datos = bytearray(varint(len(pares)))
    for k, v in pares:
        datos += varint(len(k)) + k + varint(len(v)) + v
    return bytes(datos)


def escribir(ruta, registros):
    """Writes the store whole beside `ruta` and renames it into place, as the runtime does."""
    with open(ruta + ".tmp", "wb") as f:
        f.write(cifrar(registros))
    os.replace(ruta + ".tmp", ruta)


def _leer_varint(d, i):
    n = s = 0
    while True:
        x = d[i]
        i += 1
        n |= (x & 0x7F) << s
        s += 7
        if not x & 0x80:
            return n, i


def leer(ruta):
    """The records of the store at `ruta` as bytes to bytes; none when it does not exist."""
    try:
        d = open(ruta, "rb").read()
    except FileNotFoundError:
        return {}
    n, i = _leer_varint(d, 0)
    r = {}
    for _ in range(n):
        lk, i = _leer_varint(d, i)
        k, i = d[i:i + lk], i + lk
        lv, i = _leer_varint(d, i)
        r[k], i = d[i:i + lv], i + lv
    return r
