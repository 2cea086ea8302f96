#!/usr/bin/python3
# Reference arithmetic for tests: reads one Python expression per line (Decimal, ROUND_HALF_UP,
# ROUND_DOWN and localcontext in scope) and prints str() of its value on one line. The context
# has 200 digits of precision, so exact results stay exact unless an expression rounds them.
import sys
from decimal import Decimal, getcontext, localcontext, ROUND_HALF_UP, ROUND_DOWN, ROUND_FLOOR

getcontext().prec = 200
getcontext().Emax = 999999
getcontext().Emin = -999999
scope = {"Decimal": Decimal, "localcontext": localcontext, "ROUND_HALF_UP": ROUND_HALF_UP,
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
