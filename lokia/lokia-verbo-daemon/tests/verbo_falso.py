#!/usr/bin/python3
"""A stand-in embedding daemon for tests: real frames, a deterministic model (hashed bag of
words, L2-normalised), and misbehaviour on demand.

verbo_falso.py SOCKET [--modo M] [--registro FILE] [--nombre N] [--dim D]
  modes: bien, cierra (closes at once), uno (closes at once on the first connection only),
  grande (announces 8388609 bytes), cero (a 0-byte reply), error (an Error reply), tag1,
  cuenta (one vector too few), cambia (the second vector of a batch from another model),
  corta (vectors one value short), mudo (never answers)
Prints "listo" once listening. Each request is logged to FILE as "<tag> <count of texts>".
"""
import argparse
import hashlib
import math
import os
import socket
import struct
import sys


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def leer_varint(b, i):
    n = s = 0
    while True:
        c = b[i]
        i += 1
        n |= (c & 0x7F) << s
        s += 7
        if c < 0x80:
            return n, i


def texto(t):
    d = t.encode()
    return varint(len(d)) + d


def leer_texto(b, i):
    n, i = leer_varint(b, i)
    return b[i:i + n].decode(), i + n


def modelo(nombre, dim):
    return texto(nombre) + varint(dim) + b"\x00"


def vector_de(t, dim):
    """The model: each word adds ±1 at a hashed position; the sum is L2-normalised."""
    v = [0.0] * dim
    for palabra in t.split():
        h = hashlib.blake2b(palabra.encode(), digest_size=8).digest()
        v[int.from_bytes(h[:4], "little") % dim] += 1.0 if h[4] & 1 else -1.0
    norma = math.sqrt(sum(x * x for x in v)) or 1.0
    return [x / norma for x in v]


def vector(nombre, dim, valores):
    return modelo(nombre, dim) + varint(len(valores)) + b"".join(struct.pack("<f", x) for x in valores)


def recibir(c, n):
    datos = bytearray()
    while len(datos) < n:
        parte = c.recv(min(1 << 20, n - len(datos)))
        if not parte:
            return None
        datos += parte
    return bytes(datos)


def respuesta(o, tag, textos):
    if o.modo == "error":
        return b"\x04" + texto("sin memoria")
    if o.modo == "tag1":
        return b"\x01"
    if tag == 0:
        return b"\x00" + modelo(o.nombre, o.dim)
    if tag == 2:
        return b"\x02" + vector(o.nombre, o.dim, vector_de(textos[0], o.dim))
    vs = [vector(o.nombre, o.dim, vector_de(t, o.dim)) for t in textos]
    if o.modo == "cuenta":
        vs = vs[:-1]
    if o.modo == "cambia" and len(vs) > 1:
        vs[1] = vector("otro", o.dim, vector_de(textos[1], o.dim))
    if o.modo == "corta":
        vs = [vector(o.nombre, o.dim, vector_de(t, o.dim)[:-1]) for t in textos]
    return b"\x03" + varint(len(vs)) + b"".join(vs)


def main():
    a = argparse.ArgumentParser()
    a.add_argument("socket")
    a.add_argument("--modo", default="bien")
    a.add_argument("--registro")
    a.add_argument("--nombre", default="mini")
    a.add_argument("--dim", type=int, default=8)
    o = a.parse_args()
    if os.path.exists(o.socket):
        os.unlink(o.socket)
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(o.socket)
    s.listen(16)
    print("listo", flush=True)
    conexiones = 0
    while True:
        c, _ = s.accept()
        conexiones += 1
        with c:
            if o.modo == "cierra" or (o.modo == "uno" and conexiones == 1):
                continue
            cabeza = recibir(c, 4)
            if cabeza is None:
                continue
            carga = recibir(c, struct.unpack("<I", cabeza)[0])
            if not carga:
                continue
            tag, textos = carga[0], []
            if tag == 2:
                textos = [leer_texto(carga, 1)[0]]
            elif tag == 3:
                cuantos, i = leer_varint(carga, 1)
                for _ in range(cuantos):
                    t, i = leer_texto(carga, i)
                    textos.append(t)
            if o.registro:
                with open(o.registro, "a") as r:
                    r.write(f"{tag} {len(textos)}\n")
            if o.modo == "mudo":
                c.recv(1)
            elif o.modo == "grande":
                c.sendall(struct.pack("<I", 8388609))
            elif o.modo == "cero":
                c.sendall(struct.pack("<I", 0))
            else:
                r = respuesta(o, tag, textos)
                if o.modo == "mitad" and conexiones == 1:
                    r = r[:len(r) // 2]  # the length announces the whole reply
                    c.sendall(struct.pack("<I", len(r) * 2 + 1) + r)
                    continue
                c.sendall(struct.pack("<I", len(r)) + r)


if __name__ == "__main__":
    sys.exit(main())
