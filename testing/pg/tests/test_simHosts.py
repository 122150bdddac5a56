#!/usr/bin/env python3
"""The host rows of simulated hosts: thumbprints as the hostsim computes
them, stored passwords that the server key opens, SQL quoting and the
per-host overrides."""

import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "hostsim"))

import simHosts  # noqa: E402
from hostState import make_certificate_commands, make_certificates, thumbprint_of  # noqa: E402


def openssl(*args, data=None):
    return subprocess.run(["openssl"] + list(args), input=data, check=True,
                          capture_output=True).stdout


class SimHostsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="sim-hosts.")
        cls.key = os.path.join(cls.folder, "rui.key")
        cls.crt = os.path.join(cls.folder, "rui.crt")
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                "/CN=rows", "-keyout", cls.key, "-out", cls.crt)
        cls.hosts = []
        jobs = []
        for index, name in enumerate(["esx-a", "esx-b", "esx-c'quote"]):
            folder = os.path.join(cls.folder, "h%d" % index)
            os.makedirs(folder)
            address = "127.0.0.%d" % (20 + index)
            jobs += [make_certificate_commands(folder, stem, "h%d" % index, address)
                     for stem in ("authd", "wrong")]
            cls.hosts.append({"name": name, "address": address, "authdPort": 4000 + index,
                              "user": "root", "password": "pa ss'%d" % index,
                              "folder": folder})
        cls.hosts[1]["soapPort"] = 8443
        make_certificates(jobs)
        with open(os.path.join(cls.folder, "hosts.json"), "w", encoding="utf-8") as handle:
            json.dump(cls.hosts, handle)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def run_rows(self, overrides=None):
        args = [sys.executable, os.path.join(HERE, "..", "simHosts.py"), self.folder, self.crt]
        if overrides is not None:
            path = os.path.join(self.folder, "rows.json")
            with open(path, "w", encoding="utf-8") as handle:
                json.dump(overrides, handle)
            args.append(path)
        return subprocess.run(args, check=True, capture_output=True, text=True).stdout

    def decrypt(self, stored):
        block = base64.b64decode(stored[1:])[::-1]
        return openssl("pkeyutl", "-decrypt", "-inkey", self.key, "-pkeyopt",
                       "rsa_padding_mode:pkcs1", data=block).decode("utf-8")

    def test_rows_of_every_host(self):
        sql = self.run_rows().splitlines()
        self.assertEqual(6, len(sql))
        self.assertEqual("INSERT INTO QOR_ENTITY (ID, NAME, TYPE_ID, PARENT_ID) VALUES "
                         "(102, 'esx-c''quote', 4, 3);", sql[4])
        for index, host in enumerate(self.hosts):
            row = sql[2 * index + 1]
            printed = thumbprint_of(os.path.join(host["folder"], "authd-cert.pem"))
            self.assertIn("'%s'" % printed, row)
            self.assertIn(", %d);" % host["authdPort"], row)
        self.assertIn(", NULL, 4000);", sql[1])
        self.assertIn(", 8443, 4001);", sql[3])

    def test_stored_passwords_open_with_the_server_key(self):
        for plain in ["secret", "pa ss'0", "ünï", "x" * 245]:
            stored = simHosts.stored_password(plain, self.crt)
            self.assertEqual(345, len(stored))
            self.assertEqual(plain, self.decrypt(stored))
        self.assertEqual("", simHosts.stored_password("", self.crt))
        # Randomised padding: never the same text twice.
        self.assertNotEqual(simHosts.stored_password("a", self.crt),
                            simHosts.stored_password("a", self.crt))

    def test_overrides(self):
        sql = self.run_rows({
            "esx-a": {"id": 7, "dnsName": None, "thumbprint": None, "password": "other",
                      "soapPort": 70000},
            "esx-b": {"thumbprint": "wrong", "stored": "*not base64", "user": None},
            "esx-c'quote": {"skip": True},
        }).splitlines()
        self.assertEqual(4, len(sql))
        self.assertIn("(7, NULL, '127.0.0.20', 'root', '*", sql[1])
        self.assertIn("', NULL, 'Tamsic Host 7.0.3 simulated', 70000, 4000);", sql[1])
        stored = sql[1].split("'root', '")[1].split("'")[0]
        self.assertEqual("other", self.decrypt(stored))
        wrong = thumbprint_of(os.path.join(self.hosts[1]["folder"], "wrong-cert.pem"))
        self.assertIn("NULL, '*not base64', '%s'" % wrong, sql[3])


if __name__ == "__main__":
    unittest.main()
