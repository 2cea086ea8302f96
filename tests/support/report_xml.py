# Reads an XML report document with Python's ElementTree and prints each element on one line:
# its path from the root (tags joined by "/") and, after "=", its text with blanks trimmed.
# Argument: the file.
import sys
import xml.etree.ElementTree as ElementTree


def walk(element, path):
    here = path + "/" + element.tag if path else element.tag
    print(here + "=" + (element.text or "").strip())
    for child in element:
        walk(child, here)


walk(ElementTree.parse(sys.argv[1]).getroot(), "")
