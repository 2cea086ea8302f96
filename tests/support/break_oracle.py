#!/usr/bin/env python3
"""Expected control breaks of an update cycle over a file of customers.

Reads lines "<key> <balance>" (keys of 8 characters: region, city, number) in any order and
prints, in the order the cycle closes them, for every closed level its printed total
("repPutTotal 2 <total>") and its ControlBreakAft report ("B<level> <count>"): level 1 breaks on
key characters 2 to 4, level 2 on character 1; a region change closes level 1 and then level 2,
a city change level 1 only, the end of data every level, lowest first. <count> is the number of
records since the last break; totals roll up from level 1 into level 2, and level 2's into the
grand total. Totals are printed as the balance field's edit mask of ten digits and two decimals
shows them, without its leading blanks: two decimals, no integer digit below 1 ("13.75",
"10.00", ".50", ".00").
"""
import sys
from decimal import Decimal


def text(d):
    s = '%.2f' % d
    return s[1:] if s.startswith('0.') else s


def main():
    rows = []
    with open(sys.argv[1]) as f:
        for line in f:
            key, balance = line.split()
            rows.append((key, Decimal(balance)))
    rows.sort()
    levels = [lambda k: k[1:4], lambda k: k[0:1]]
    out = []
    totals = [Decimal(0), Decimal(0)]
    grand = Decimal(0)
    count = 0
    kept = None

    def close(upto):
        nonlocal grand
        for level in range(1, upto + 1):
            out.append('repPutTotal 2 ' + text(totals[level - 1]))
            if level < len(levels):
                totals[level] += totals[level - 1]
            else:
                grand += totals[level - 1]
            totals[level - 1] = Decimal(0)
            out.append('B%d %d' % (level, count))

    for key, balance in rows:
        if kept is not None:
            broke = 0
            for level in range(len(levels), 0, -1):
                if levels[level - 1](key) != levels[level - 1](kept):
                    broke = level
                    break
            if broke:
                close(broke)
                count = 0
        kept = key
        count += 1
        totals[0] += balance
    close(len(levels))
    print('\n'.join(out))
    print('grand ' + text(grand))


if __name__ == '__main__':
    main()
