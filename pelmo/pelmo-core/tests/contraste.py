#!/usr/bin/env python3
"""Recomputes the WCAG contrast ratios of fixtures/contraste.txt from the definition (sRGB
linearisation with the 0.03928 threshold, Rec. 709 weights) and compares them, to two
decimals, with the ratios the file states. Exit 1 on any difference."""
import pathlib
import sys


def linear(channel):
    s = channel / 255
    return s / 12.92 if s <= 0.03928 else ((s + 0.055) / 1.055) ** 2.4


def luminance(colour):
    r, g, b = (int(colour[i:i + 2], 16) for i in (1, 3, 5))
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b)


def ratio(a, b):
    la, lb = sorted((luminance(a), luminance(b)))
    return (lb + 0.05) / (la + 0.05)


def main():
    path = pathlib.Path(sys.argv[1])
    failures = 0
    cases = 0
    for line in path.read_text().splitlines():
        if not line.strip() or line.startswith("# "):
            continue
        fg, bg, expected = line.split()
        cases += 1
        got = f"{ratio(fg, bg):.2f}"
        if got != expected:
            print(f"{fg} on {bg}: computed {got}, file says {expected}")
            failures += 1
    # The luminance the resolution compares the accent against.
    if repr(luminance("#111111")) != "0.005605391624202723":
        print(f"luminance of #111111: {luminance('#111111')!r}")
        failures += 1
    print(f"{cases} ratios, {failures} differences")
    return 1 if failures or cases == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
