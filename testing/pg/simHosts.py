#!/usr/bin/env python3
"""SQL rows for simulated hosts (testing/hostsim) in a management database.

Usage: simHosts.py HOSTSIM_DIR RUI_CRT [ROWS.json] > rows.sql

Reads HOSTSIM_DIR/hosts.json and writes one QOR_ENTITY and one QOR_HOST row
per host (in the cluster "Cluster A", id 3, of schema/hosts.sql): its name,
address, SOAP and authd ports, the SHA-1 thumbprint of its certificate
(openssl x509 -fingerprint -sha1), its user, and its password in the stored
"*" form: RSA PKCS#1 v1.5 under RUI_CRT's public key (openssl pkeyutl
-encrypt), the block's bytes reversed, base64.

ROWS.json (optional) maps a host's name to what its row holds instead:
  "id"          the row's id (default 100, 101, ... in the table's order)
  "dnsName"     the DNS name (default the host's name); null for NULL
  "thumbprint"  the expected thumbprint (default the certificate's); null
                for NULL; "wrong" for the thumbprint of the host's other
                certificate
  "password"    the plain password to store (default the host's)
  "stored"      the stored form itself, written as it is
  "user", "soapPort", "authdPort", "address"   as their names say; null
                for NULL
  "skip": true  no row for that host
"""

import base64
import json
import os
import subprocess
import sys

ABSENT = object()


def quote(value):
    """An SQL literal: NULL, a number, or a text with quotes doubled."""
    if value is None:
        return "NULL"
    if isinstance(value, bool):
        raise ValueError("no booleans in host rows")
    if isinstance(value, int):
        return str(value)
    return "'" + str(value).replace("'", "''") + "'"


def thumbprint(cert_path):
    """"AB:CD:..." as openssl x509 -fingerprint -sha1 prints it."""
    output = subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-sha1",
                             "-in", cert_path], check=True, capture_output=True,
                            text=True).stdout.strip()
    return output.partition("=")[2].upper()


def stored_password(plain, certificate):
    """The "*" form of a plain password under the certificate's key."""
    if plain == "":
        return ""
    encrypted = subprocess.run(["openssl", "pkeyutl", "-encrypt", "-certin", "-inkey",
                                certificate, "-pkeyopt", "rsa_padding_mode:pkcs1"],
                               input=plain.encode("utf-8"), check=True,
                               capture_output=True).stdout
    return "*" + base64.b64encode(encrypted[::-1]).decode("ascii")


def rows(hosts, certificate, overrides):
    lines = []
    for index, host in enumerate(hosts):
        own = overrides.get(host["name"], {})
        if own.get("skip"):
            continue
        ident = int(own.get("id", 100 + index))
        cert = os.path.join(host["folder"], "authd-cert.pem")
        printed = own.get("thumbprint", ABSENT)
        if printed is ABSENT:
            printed = thumbprint(cert)
        elif printed == "wrong":
            printed = thumbprint(os.path.join(host["folder"], "wrong-cert.pem"))
        stored = own.get("stored", ABSENT)
        if stored is ABSENT:
            stored = stored_password(own.get("password", host["password"]), certificate)
        values = [
            ident, own.get("dnsName", host["name"]), own.get("address", host["address"]),
            own.get("user", host["user"]), stored, printed, "Tamsic Host 7.0.3 simulated",
            own.get("soapPort", host.get("soapPort")), own.get("authdPort", host["authdPort"]),
        ]
        lines.append("INSERT INTO QOR_ENTITY (ID, NAME, TYPE_ID, PARENT_ID) VALUES (%d, %s, 4, 3);"
                     % (ident, quote(host["name"])))
        lines.append("INSERT INTO QOR_HOST (ID, DNS_NAME, IP_ADDRESS, USER_NAME, PASSWORD, "
                     "EXPECTED_SSL_THUMBPRINT, PRODUCT_FULLNAME, SOAP_PORT, AUTHD_PORT) VALUES "
                     "(%s);" % ", ".join(quote(value) for value in values))
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) not in (3, 4):
        sys.stderr.write(__doc__)
        return 2
    with open(os.path.join(argv[1], "hosts.json"), encoding="utf-8") as handle:
        hosts = json.load(handle)
    overrides = {}
    if len(argv) == 4:
        with open(argv[3], encoding="utf-8") as handle:
            overrides = json.load(handle)
    sys.stdout.write(rows(hosts, argv[2], overrides))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
