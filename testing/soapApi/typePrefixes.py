#!/usr/bin/env python3
"""Prints every xsi:type value of the XML files whose prefix is not declared
where the value stands, one per line after the file's name, and exits with
1 when there is any (2 when a file is not well-formed). A reader that resolves xsi:type as a
qualified name needs the declaration; XML parsers do not check attribute
values, so this does."""
import sys
import xml.sax
import xml.sax.handler

XSI = "http://www.w3.org/2001/XMLSchema-instance"


class Checker(xml.sax.handler.ContentHandler):
    def __init__(self):
        super().__init__()
        self.scopes = {}
        self.problems = []

    def startPrefixMapping(self, prefix, uri):
        self.scopes.setdefault(prefix, []).append(uri)

    def endPrefixMapping(self, prefix):
        self.scopes[prefix].pop()

    def startElementNS(self, name, qname, attrs):
        value = attrs.get((XSI, "type"))
        if value is None or ":" not in value:
            return
        prefix = value.split(":", 1)[0]
        if not self.scopes.get(prefix):
            self.problems.append(f"{name[1]}: xsi:type=\"{value}\"")


def main():
    status = 0
    for path in sys.argv[1:]:
        parser = xml.sax.make_parser()
        parser.setFeature(xml.sax.handler.feature_namespaces, True)
        checker = Checker()
        parser.setContentHandler(checker)
        try:
            parser.parse(path)
        except xml.sax.SAXParseException as e:
            print(f"{path}: not well-formed: {e}")
            status = 2
            continue
        for problem in checker.problems:
            print(f"{path}: {problem}")
            status = max(status, 1)
    return status


if __name__ == "__main__":
    sys.exit(main())
