#!/usr/bin/env python3
"""The page renderer's own checks: a report page renders and shows its host
names; a blank page and a missing name are reported."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RENDER = os.path.join(HERE, "renderReport.py")


class RenderReportTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="render-report.")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def render(self, *pages):
        return subprocess.run([sys.executable, RENDER, os.path.join(self.folder, "out")]
                              + list(pages), capture_output=True, text=True, check=False)

    def test_pages_blank_pages_and_missing_names(self):
        summary = os.path.join(HERE, "golden", "summary.html")
        host = os.path.join(HERE, "golden", "host-101.html")
        blank = os.path.join(self.folder, "blank.html")
        with open(blank, "w", encoding="utf-8") as handle:
            handle.write("<html><body></body></html>\n")
        done = self.render(summary + "=host-a.example.com|<script>alert(1)</script>",
                           host + "=host-a.example.com")
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)
        for stem in ("summary", "host-101"):
            self.assertTrue(os.path.getsize(os.path.join(self.folder, "out", stem + ".png")) > 0)
        done = self.render(blank, summary + "=host-z.example.com")
        self.assertEqual(1, done.returncode, done.stdout + done.stderr)
        self.assertIn("blank.png looks blank", done.stdout)
        self.assertIn("'host-z.example.com' is not in the rendered page", done.stdout)


if __name__ == "__main__":
    unittest.main()
