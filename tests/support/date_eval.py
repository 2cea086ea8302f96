#!/usr/bin/python3
# Reference dates for tests (the date checks of typed input): reads one Python expression per line
# (datetime, date, timedelta and ymd_or_error in scope) and prints str() of its value on one line,
# or "ERROR <name>" when it fails.
import sys
from datetime import date, datetime, timedelta


def ymd_or_error(text, fmt):
    """The typed text read with the strptime format: "YYYYMMDD dayNumber" (day 1 is 1 January
    1800), or ERROR when it is no date."""
    d = datetime.strptime(text, fmt).date()
    return d.strftime("%Y%m%d") + " " + str((d - date(1799, 12, 31)).days)


scope = {"date": date, "datetime": datetime, "timedelta": timedelta, "ymd_or_error": ymd_or_error}
for line in sys.stdin:
    line = line.strip()
    if not line:
        continue
    try:
        print(str(eval(line, scope)))
    except Exception as e:  # one answer per line, whatever happens
        print("ERROR " + type(e).__name__)
    sys.stdout.flush()
