#!/usr/bin/env python3
"""Independent oracle for the kernel's decimal number conversions.

Reads one request per line on stdin and writes one answer per line on stdout. Numbers travel in
the canonical form "Z" (zero) or "[-]<digits>E<exponent>", where the value is
0.<digits> x 10^exponent, the digits carry no trailing zero and the first digit is not 0.

Requests:
  ston CAP COMMA TEXT    TEXT read as a decimal ("," as the point when COMMA is 1), cut (not
                         rounded) to CAP significant digits; "ERR" when the exponent falls
                         outside -127..127
  float CANON            the double nearest to the value, as float.hex()
  fmt W P HEX            "%*.*f" % (W, P, value of HEX), or "%f" when W and P are 0; in brackets
  move CAP CANON         the value rounded half up to CAP significant digits
  round PLACES CANON     the value rounded half up to PLACES decimal places
"""
import decimal
import sys

CTX = decimal.Context(prec=1000, Emax=100000, Emin=-100000, traps=[decimal.InvalidOperation])


def from_canon(text):
    if text == "Z":
        return decimal.Decimal(0)
    sign = "-" if text.startswith("-") else ""
    digits, exp = text.lstrip("-").split("E")
    return CTX.create_decimal(f"{sign}0.{digits}e{exp}")


def canon(d):
    if d.is_zero():
        return "Z"
    sign, digits, _ = d.as_tuple()
    text = "".join(map(str, digits)).rstrip("0")
    return ("-" if sign else "") + text + "E" + str(d.adjusted() + 1)


def round_digits(d, places, rounding):
    """Rounds d to `places` significant digits."""
    if d.is_zero():
        return d
    quantum = decimal.Decimal(1).scaleb(d.adjusted() + 1 - places)
    return d.quantize(quantum, rounding=rounding, context=CTX)


def answer(words):
    op = words[0]
    if op == "ston":
        cap, comma, text = int(words[1]), words[2] == "1", " ".join(words[3:])
        if comma:
            text = text.replace(",", ".")
        d = CTX.create_decimal(text.strip())
        if d.is_zero():
            return "Z"
        if not -127 <= d.adjusted() + 1 <= 127:
            return "ERR"
        return canon(round_digits(d, cap, decimal.ROUND_DOWN))
    if op == "float":
        return float(from_canon(words[1])).hex()
    if op == "fmt":
        w, p, value = int(words[1]), int(words[2]), float.fromhex(words[3])
        return "[" + ("%f" % value if w == 0 and p == 0 else "%*.*f" % (w, p, value)) + "]"
    if op == "move":
        return canon(round_digits(from_canon(words[2]), int(words[1]), decimal.ROUND_HALF_UP))
    if op == "round":
        places, d = int(words[1]), from_canon(words[2])
        quantum = decimal.Decimal(1).scaleb(-places)
        return canon(d.quantize(quantum, rounding=decimal.ROUND_HALF_UP, context=CTX))
    return "UNKNOWN " + op


def main():
    out = []
    for line in sys.stdin:
        line = line.rstrip("\n")
        if line:
            out.append(answer(line.split(" ")))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
