#!/usr/bin/python3
# Reference arithmetic for tests (the value operations of the interpreter): reads one Python expression per line (Decimal, ROUND_HALF_UP,
# ROUND_DOWN and localcontext in scope) and prints str() of its value on one line. The context
# has 200 digits of precision, so exact results stay exact unless an expression rounds them.
import sys
from decimal import Context, Decimal, getcontext, localcontext, ROUND_HALF_UP, ROUND_DOWN, ROUND_FLOOR

getcontext().prec = 200
getcontext().Emax = 999999
getcontext().Emin = -999999


def rnd(x, m, mode=ROUND_HALF_UP):
    """x rounded to m significant digits."""
    return Context(prec=m, rounding=mode, Emax=999999, Emin=-999999).plus(Decimal(x))


def legacy_add(a, b, m):
    """a + b as the kernel adds: digits of either operand beyond position m + 1, counted from the
    larger exponent (digits before the point), are dropped first; the sum is rounded to m."""
    a, b = Decimal(a), Decimal(b)
    top = max(a.adjusted(), b.adjusted()) + 1
    quantum = Decimal(1).scaleb(top - m - 1)
    cut = lambda x: x.quantize(quantum, rounding=ROUND_DOWN)
    return rnd(cut(a) + cut(b), m)


scope = {"rnd": rnd, "legacy_add": legacy_add, "Decimal": Decimal, "localcontext": localcontext, "ROUND_HALF_UP": ROUND_HALF_UP,
         "ROUND_DOWN": ROUND_DOWN, "ROUND_FLOOR": ROUND_FLOOR}
for line in sys.stdin:
    line = line.strip()
    if not line:
        continue
    try:
        print(str(eval(line, scope)))
    except Exception as e:  # one answer per line, whatever happens
        print("ERROR " + type(e).__name__)
    sys.stdout.flush()
