#!/usr/bin/env python3
"""A second opinion on a written report: do its links lead where they say?

Usage: checkReport.py DIR

Reads DIR/Tamsic-Sondrel-Results.html and follows every relative link: the
target (percent-decoded) must be a file directly in DIR, and a fragment must
name an anchor (<a name=...> or an id) of that page. Every host page in DIR
must be linked from the summary, and every host page's anchors must be
reachable from some mark of the summary. Links with a scheme (support URLs)
are skipped. Prints one line per problem and exits 1 when there is any.
"""
import html.parser
import os
import sys
import urllib.parse

SUMMARY = "Tamsic-Sondrel-Results.html"


class Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.hrefs = []
        self.anchors = set()

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "a" and "href" in attrs:
            self.hrefs.append(attrs["href"])
        if tag == "a" and "name" in attrs:
            self.anchors.add(attrs["name"])
        if "id" in attrs:
            self.anchors.add(attrs["id"])


def parse(path):
    links = Links()
    with open(path, encoding="utf-8", errors="replace") as f:
        links.feed(f.read())
    return links


def main():
    directory = sys.argv[1]
    problems = []
    summary = parse(os.path.join(directory, SUMMARY))
    linked_pages = set()
    linked_anchors = {}
    for href in summary.hrefs:
        parts = urllib.parse.urlsplit(href)
        if parts.scheme or parts.netloc:
            continue
        name = urllib.parse.unquote(parts.path)
        if "/" in name or name in ("", ".", ".."):
            problems.append("link leaves the directory: %r" % href)
            continue
        target = os.path.join(directory, name)
        if not os.path.isfile(target):
            problems.append("link to a missing page: %r" % href)
            continue
        linked_pages.add(name)
        if parts.fragment:
            linked_anchors.setdefault(name, set()).add(parts.fragment)
            if parts.fragment not in parse(target).anchors:
                problems.append("link to a missing anchor: %r" % href)
    for name in sorted(os.listdir(directory)):
        if name.endswith("-sondrel-results.html") and name not in linked_pages:
            problems.append("page not linked from the summary: %r" % name)
    for name in sorted(linked_pages):
        numbered = {a for a in parse(os.path.join(directory, name)).anchors if a.isdigit()}
        missing = numbered - linked_anchors.get(name, set())
        for anchor in sorted(missing):
            problems.append("anchor %r of %r has no mark in the summary" % (anchor, name))
    for line in problems:
        print(line)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
