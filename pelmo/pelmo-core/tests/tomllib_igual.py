#!/usr/bin/env python3
"""Reads each N.md entry file of a folder with Python's tomllib and compares its front matter
and body with N.json (values tagged by kind). Prints the differences; exit 1 when any."""
import datetime
import json
import math
import pathlib
import sys
import tomllib


def etiquetar(v):
    if isinstance(v, bool) or isinstance(v, str) or isinstance(v, int):
        return v
    if isinstance(v, float):
        return {"$float": v}
    if isinstance(v, datetime.datetime):
        off = v.utcoffset()
        return {"$dt": [v.year, v.month, v.day, v.hour, v.minute, v.second, v.microsecond,
                        None if off is None else int(off.total_seconds() // 60)]}
    if isinstance(v, datetime.date):
        return {"$dt": [v.year, v.month, v.day, None, None, None, None, None]}
    if isinstance(v, datetime.time):
        return {"$dt": [None, None, None, v.hour, v.minute, v.second, v.microsecond, None]}
    if isinstance(v, list):
        return [etiquetar(e) for e in v]
    return {k: etiquetar(e) for k, e in v.items()}


def igual(a, b):
    if isinstance(a, dict) and "$float" in a and isinstance(b, dict) and "$float" in b:
        x, y = float(a["$float"]), float(b["$float"])
        return (math.isnan(x) and math.isnan(y)) or x == y
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(igual(a[k], b[k]) for k in a)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(igual(x, y) for x, y in zip(a, b))
    return type(a) is type(b) and a == b


def main(carpeta):
    fallos = 0
    for md in sorted(pathlib.Path(carpeta).glob("*.md")):
        texto = md.read_text(encoding="utf-8")
        assert texto.startswith("+++\n"), md
        fin = texto.index("\n+++\n", 3) if not texto.startswith("+++\n+++\n") else 3
        cabecera = texto[4:fin + 1] if fin > 3 else ""
        cuerpo = texto[fin + 5:] if fin > 3 else texto[8:]
        esperado = json.loads(md.with_suffix(".json").read_text(encoding="utf-8"))
        leido = etiquetar(tomllib.loads(cabecera))
        if not igual(leido, esperado["cabecera"]) or cuerpo != esperado["cuerpo"]:
            fallos += 1
            print(f"{md.name}: read {leido!r} / {cuerpo!r}\n  expected {esperado!r}")
    return 1 if fallos else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
