# Reads a delimited report file with Python's csv module and prints each record on one line:
# every field as "=" and its bytes in hex, the fields separated by blanks.
# Arguments: the file and the delimiter.
import csv
import sys

with open(sys.argv[1], newline="", encoding="latin-1") as f:
    for row in csv.reader(f, delimiter=sys.argv[2]):
        print(" ".join("=" + field.encode("latin-1").hex() for field in row))
