#!/usr/bin/env python3
"""Self-test of the simulated host's SOAP side, with curl and python3's own
HTTPS client as the peers: the canned answers byte for byte, the
service-state document, the request checks, the records and the fault
plan."""

import hashlib
import http.client
import json
import os
import socket
import ssl
import subprocess
import sys
import time
import unittest
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from test_hostsim import HostsimCase  # noqa: E402

REQUEST = ('<?xml version="1.0" encoding="UTF-8"?>\n'
           '<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/">'
           '<soapenv:Body><Rename xmlns="urn:jex25"><_this type="Widget">w-1</_this>'
           '<name>n</name></Rename></soapenv:Body></soapenv:Envelope>')
SOAP_HEADERS = {"Content-Type": "text/xml; charset=utf-8", "SOAPAction": '"urn:jex25/2.5"'}


def golden(name):
    with open(os.path.join(HERE, "golden", name), "rb") as handle:
        return handle.read()


class TestSoapSide(HostsimCase):
    SETUP = {"hosts": [
        {"name": "soap", "soap": {"instanceId": "inst-1", "answers": {
            "Rename": {"content": "<returnval>renamed</returnval>"},
            "Hang": "silence"}}},
        {"name": "wrong", "faults": {"soap.tls": "wrongCertificate"}},
    ]}

    def setUp(self):
        self.ask({"op": "setFaults", "host": "soap", "faults": {}})
        self.host = self.hosts["soap"]

    def curl(self, arguments, path="/sdk/jexService"):
        url = "https://%s:%d%s" % (self.host["address"], self.host["soapPort"], path)
        done = subprocess.run(["curl", "-sk", "-o", "-", "-w", "\n%{http_code}"] + arguments
                              + [url], capture_output=True, check=False, timeout=60)
        body, _, status = done.stdout.rpartition(b"\n")
        return int(status or 0), body

    def post(self, body=REQUEST, headers=SOAP_HEADERS):
        arguments = ["--data-binary", body]
        for name, value in headers.items():
            arguments += ["-H", "%s: %s" % (name, value)]
        return self.curl(arguments)

    def connection(self):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        return http.client.HTTPSConnection(self.host["address"], self.host["soapPort"],
                                           context=context, timeout=60)

    def test_curl_gets_the_golden_answer(self):
        status, body = self.post()
        self.assertEqual(200, status)
        self.assertEqual(golden("rename-answer.xml"), body)

    def test_service_state_document(self):
        status, body = self.curl([], "/sdk/jexService/service")
        self.assertEqual(200, status)
        self.assertEqual(golden("service-state.xml"), body)
        self.ask({"op": "setFaults", "host": "soap",
                  "faults": {"soap:service": {"instanceId": "changing",
                                              "headers": [["Set-Cookie", "ping=1"]]}}})
        conn = self.connection()
        ids = []
        for _ in range(2):
            conn.request("GET", "/sdk/jexService/service")
            answer = conn.getresponse()
            self.assertEqual("ping=1", answer.getheader("Set-Cookie"))
            ids.append(answer.read())
        self.assertNotEqual(ids[0], ids[1])
        conn.close()

    def test_requests_are_checked_recorded_and_counted(self):
        before = self.count("soap", "soap:request:Rename")
        self.assertEqual(400, self.post(headers={"SOAPAction": '"urn:jex25/2.5"',
                                                 "Content-Type": "text/xml"})[0])
        self.assertEqual(400, self.post(headers={"Content-Type": "text/xml; charset=utf-8"})[0])
        self.assertEqual(400, self.post(headers={"Content-Type": "text/xml; charset=utf-8",
                                                 "SOAPAction": "urn:jex25/2.5"})[0])
        self.assertEqual(200, self.post()[0])
        self.assertEqual(before + 4, self.count("soap", "soap:request:Rename"))
        with open(os.path.join(self.host["folder"], "soap-requests.jsonl"),
                  encoding="utf-8") as handle:
            last = json.loads(handle.readlines()[-1])
        self.assertIn(["SOAPAction", '"urn:jex25/2.5"'], last["headers"])
        with open(os.path.join(self.host["folder"], last["bodyFile"]), "rb") as handle:
            self.assertEqual(REQUEST.encode(), handle.read())

    def test_keep_alive_and_the_fault_plan(self):
        self.ask({"op": "setFaults", "host": "soap", "faults": {
            "soap:Rename": {"fault": {"type": "InvalidLogin", "faultstring": "no"}, "times": 1}}})
        connections = self.count("soap", "soap:connection")
        conn = self.connection()
        answers = []
        for _ in range(3):
            conn.request("POST", "/sdk/jexService", REQUEST, SOAP_HEADERS)
            answer = conn.getresponse()
            answers.append((answer.status, answer.read()))
        conn.close()
        self.assertEqual(500, answers[0][0])
        self.assertEqual(golden("invalid-login-fault.xml"), answers[0][1])
        self.assertEqual([200, 200], [status for status, _ in answers[1:]])
        self.assertEqual(connections + 1, self.count("soap", "soap:connection"))

    def test_status_malformed_close_and_delay(self):
        for action, status in [({"status": 404}, 404), ({"malformed": True}, 200),
                               ({"delayMs": 200, "content": ""}, 200)]:
            self.ask({"op": "setFaults", "host": "soap", "faults": {"soap:Rename": action}})
            got, body = self.post()
            self.assertEqual(status, got, action)
            if action.get("malformed"):
                self.assertTrue(body.endswith(b"<unclosed"))
        self.ask({"op": "setFaults", "host": "soap", "faults": {"soap:Rename": "close"}})
        conn = self.connection()
        conn.request("POST", "/sdk/jexService", REQUEST, SOAP_HEADERS)
        with self.assertRaises((http.client.HTTPException, OSError)):
            conn.getresponse()
        conn.close()

    def test_silence_holds_until_the_client_goes(self):
        sock = socket.create_connection((self.host["address"], self.host["soapPort"]))
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        tls = context.wrap_socket(sock)
        body = REQUEST.replace("Rename", "Hang").encode()
        tls.sendall(b"POST /sdk/jexService HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml; "
                    b"charset=utf-8\r\nSOAPAction: \"\"\r\nContent-Length: %d\r\n\r\n%s"
                    % (len(body), body))
        tls.settimeout(0.5)
        with self.assertRaises(socket.timeout):
            tls.recv(1)
        tls.close()

    def test_dripped_and_chunked_answers_carry_the_same_body(self):
        whole = self.post()[1]
        # Framing alone, or with the answer's content given.
        content = {"content": "<returnval>renamed</returnval>"}
        for action, event in [({"dripMs": 1}, "soap:drip"), ({"chunkBytes": 1}, "soap:chunk"),
                              (dict(content, chunkBytes=7, dripMs=1), "soap:drip"),
                              (dict(content, chunkBytes=3), "soap:chunk")]:
            self.ask({"op": "setFaults", "host": "soap", "faults": {"soap:Rename": action}})
            before = self.count("soap", event)
            conn = self.connection()
            conn.request("POST", "/sdk/jexService", REQUEST, SOAP_HEADERS)
            answer = conn.getresponse()
            self.assertEqual(whole, answer.read(), action)
            conn.close()
            pieces = -(-len(whole) // action.get("chunkBytes", 1))
            self.assertEqual(before + pieces, self.count("soap", event), action)
            self.assertEqual("chunked" if "chunkBytes" in action else None,
                             answer.getheader("Transfer-Encoding"))

    def test_huge_values_are_made_as_they_are_sent(self):
        size = 1024 * 1024 + 5
        for kind, status in [("text", 200), ("faultstring", 500), ("comment", 200),
                             ("pi", 200), ("attribute", 200)]:
            self.ask({"op": "setFaults", "host": "soap", "faults": {"soap:Rename": {
                "huge": {"kind": kind, "bytes": size}, "content": "<returnval>r</returnval>",
                "chunkBytes": 65536 if kind == "pi" else 0}}})
            before = self.count("soap", "soap:MiB")
            conn = self.connection()
            conn.request("POST", "/sdk/jexService", REQUEST, SOAP_HEADERS)
            answer = conn.getresponse()
            body = answer.read()
            conn.close()
            self.assertEqual(status, answer.status, kind)
            self.assertEqual(before + 1, self.count("soap", "soap:MiB"), kind)
            self.assertIn(b"x" * size, body)
            self.assertNotIn(b"x" * (size + 1), body)
            root = ElementTree.fromstring(body)
            texts = "".join(root.itertext())
            self.assertEqual(kind in ("text", "faultstring"), "x" * size in texts, kind)

    def test_a_fault_of_empty_elements(self):
        count = 300 * 1000
        self.ask({"op": "setFaults", "host": "soap", "faults": {"soap:Rename": {
            "huge": {"kind": "elements", "bytes": 4 * count + 3}}}})
        conn = self.connection()
        conn.request("POST", "/sdk/jexService", REQUEST, SOAP_HEADERS)
        answer = conn.getresponse()
        body = answer.read()
        conn.close()
        self.assertEqual(500, answer.status)
        value = ElementTree.fromstring(body).find(".//detail")[0]
        self.assertEqual("InvalidLoginFault", value.tag.rsplit("}", 1)[-1])
        self.assertEqual(count, len(value))

    def test_declared_and_packed_answers(self):
        """A type declaration, or one loaded start tag, in a method's answer,
        a fault and a service-state document: well-formed, of N bytes more."""
        size = 256 * 1024
        for kind in ["doctype", "defaults", "attributes"]:
            for step, extra, status, tag in [
                    ("soap:Rename", {}, 200, "RenameResponse"),
                    ("soap:Rename", {"fault": True}, 500, "InvalidLoginFault"),
                    ("soap:service", {}, 200, "service")]:
                huge = dict({"kind": kind, "bytes": size}, **extra)
                self.ask({"op": "setFaults", "host": "soap", "faults": {step: {"huge": huge}}})
                if step == "soap:service":
                    got, body = self.curl([], "/sdk/jexService/service")
                else:
                    conn = self.connection()
                    conn.request("POST", "/sdk/jexService", REQUEST, SOAP_HEADERS)
                    answer = conn.getresponse()
                    got, body = answer.status, answer.read()
                    conn.close()
                self.assertEqual(status, got, (kind, step))
                self.assertGreater(len(body), size)
                # The defaults are the root's, the attributes the tag's.
                root = ElementTree.fromstring(body)
                element = next(e for e in root.iter() if e.tag.rsplit("}", 1)[-1] == tag)
                loaded = root if kind == "defaults" else element
                self.assertEqual(kind != "doctype", len(loaded.attrib) > size // 32)
                self.assertEqual(kind == "doctype", b"<!ATTLIST e999 a ID #IMPLIED>" in body)

    def test_a_dynamic_property_of_empty_items(self):
        """The value of the returnval's one dynamic property holds the
        items, the content after the property; the prefixes kind nests its
        declaring arrays around them."""
        xsi_type = "{http://www.w3.org/2001/XMLSchema-instance}type"
        for kind, value_type, item_type in [
                ("references", "ArrayOfManagedObjectReference", None),
                ("strings", "ArrayOfString", None), ("objects", "ArrayOfDynamicData", None),
                ("anyArrays", "ArrayOfAnyType", "ArrayOfString"),
                ("prefixes", "ArrayOfAnyType", "xsd:string"),
                ("tinyElements", "ArrayOfByte", None), ("booleans", "ArrayOfBoolean", None)]:
            self.ask({"op": "setFaults", "host": "soap", "faults": {"soap:Rename": {
                "huge": {"kind": kind, "bytes": 100000, "depth": 3, "declarations": 4},
                "content": "<after/>"}}})
            conn = self.connection()
            conn.request("POST", "/sdk/jexService", REQUEST, SOAP_HEADERS)
            answer = conn.getresponse()
            body = answer.read()
            conn.close()
            self.assertEqual(200, answer.status, kind)
            returnval = ElementTree.fromstring(body).find(".//{urn:jex25}returnval")
            self.assertEqual(["dynamicProperty", "after"],
                             [child.tag.rsplit("}", 1)[-1] for child in returnval], kind)
            value = returnval.find("{urn:jex25}dynamicProperty/{urn:jex25}val")
            self.assertEqual(value_type, value.get(xsi_type), kind)
            if kind == "prefixes":
                for _ in range(2):
                    self.assertEqual(1, len(value), kind)
                    value = value[0]
                    self.assertEqual("ArrayOfAnyType", value.get(xsi_type))
                self.assertIn(b' xmlns:l2_3="urn:l2_"', body)
                self.assertIn(b'<a xsi:type="xsd:string" xmlns:s0="urn:s"', body)
            self.assertGreater(len(value), 1000, kind)
            self.assertEqual({item_type}, {item.get(xsi_type) for item in value}, kind)
            self.assertEqual(0, sum(len(item) for item in value), kind)

    def answer_of(self, action):
        """Status and body of a Rename under the fault plan's action."""
        self.ask({"op": "setFaults", "host": "soap", "faults": {"soap:Rename": action}})
        conn = self.connection()
        conn.request("POST", "/sdk/jexService", REQUEST, SOAP_HEADERS)
        answer = conn.getresponse()
        body = answer.read()
        conn.close()
        return answer.status, body

    def test_answers_loaded_where_a_reader_keeps_what_it_reads(self):
        """A long type name on the returnval or on an array's last item, a
        text of CDATA sections, a start tag of long attributes ahead of an
        array of strings: each well-formed, of the sizes asked for, with the
        content after it."""
        xsi_type = "{http://www.w3.org/2001/XMLSchema-instance}type"
        size = 300 * 1000
        status, body = self.answer_of({"huge": {"kind": "typeName", "bytes": size},
                                       "content": "<after/>"})
        returnval = ElementTree.fromstring(body).find(".//{urn:jex25}returnval")
        self.assertEqual((200, "T" + "x" * (size - 1)), (status, returnval.get(xsi_type)))
        self.assertEqual(["after"], [child.tag.rsplit("}", 1)[-1] for child in returnval])

        status, body = self.answer_of({"huge": {"kind": "cdata", "bytes": 300 * 1024 + 5},
                                       "content": "<after/>"})
        returnval = ElementTree.fromstring(body).find(".//{urn:jex25}returnval")
        self.assertEqual("x" * (1012 * 300), returnval.text)
        self.assertEqual(299, body.count(b"]]><![CDATA["))

        status, body = self.answer_of({"huge": {"kind": "ignoredTag", "attributes": 30,
                                                "attributeBytes": 16000, "strings": 5000}})
        response = ElementTree.fromstring(body).find(".//{urn:jex25}RenameResponse")
        self.assertEqual({"a%d" % n: "x" * 16000 for n in range(30)}, response.attrib)
        value = response.find("{urn:jex25}returnval/{urn:jex25}dynamicProperty/{urn:jex25}val")
        self.assertEqual(("ArrayOfString", 5000), (value.get(xsi_type), len(value)))

        # The last item's type: the attribute its handler reads.
        for kind, attribute in [("references", "type"), ("objects", xsi_type)]:
            status, body = self.answer_of({"huge": {"kind": kind, "bytes": 40000,
                                                    "typeName": size}})
            value = ElementTree.fromstring(body).find(".//{urn:jex25}val")
            self.assertEqual(10000, len(value), kind)
            self.assertEqual("T" + "x" * (size - 1), value[-1].get(attribute), kind)
            self.assertEqual([{}], [dict(item.attrib) for item in value[-2:-1]], kind)

    def test_a_comment_ahead_of_a_tag_of_many_attributes(self):
        """In a method's answer, a fault's detail and a service-state
        document: the comment right ahead of the loaded start tag."""
        for step, extra, status, tag in [("soap:Rename", {}, 200, b"<RenameResponse"),
                                         ("soap:Rename", {"fault": True}, 500,
                                          b"<InvalidLoginFault"),
                                         ("soap:service", {}, 200, b"<service")]:
            huge = dict({"kind": "commentAttributes", "bytes": 200000, "attributes": 5000},
                        **extra)
            self.ask({"op": "setFaults", "host": "soap", "faults": {step: {"huge": huge}}})
            if step == "soap:service":
                got, body = self.curl([], "/sdk/jexService/service")
            else:
                got, body = self.answer_of({"huge": huge})
            self.assertEqual(status, got, step)
            self.assertIn(b"<!--" + b"x" * (200000 - 7) + b"-->" + tag, body)
            element = next(e for e in ElementTree.fromstring(body).iter()
                           if e.tag.rsplit("}", 1)[-1].encode() == tag[1:])
            attributes = {name: value for name, value in element.attrib.items()
                          if not name.startswith("{")}
            self.assertEqual({"a%d" % n: "" for n in range(5000)}, attributes, step)

    def test_comments_ahead_of_an_answer_in_one_byte_chunks(self):
        """The answer the request would have got, after the comments, each
        byte a chunk; the chunks are counted in a few event lines, not one a
        chunk."""
        whole = self.post()[1]
        lines = self.event_lines("soap:chunk")
        before = self.count("soap", "soap:chunk")
        status, body = self.answer_of({"chunkBytes": 1, "padBytes": 200000})
        self.assertEqual(200, status)
        at = whole.index(b"?>") + 2
        comments = [b"<!--" + b"x" * (size - 7) + b"-->" for size in [65536] * 3 + [3392]]
        self.assertEqual(whole[:at] + b"".join(comments) + whole[at:], body)
        self.assertEqual(before + len(body), self.count("soap", "soap:chunk"))
        self.assertLess(self.event_lines("soap:chunk") - lines, 20)
        # A canned answer's too, whole.
        status, body = self.answer_of({"content": "<returnval>r</returnval>", "padBytes": 100})
        self.assertIn(b"?><!--" + b"x" * 93 + b"-->\n<soapenv:Envelope", body)
        self.assertEqual("r", ElementTree.fromstring(body).find(".//{urn:jex25}returnval").text)

    def event_lines(self, event):
        with open(os.path.join(self.host["folder"], "events.jsonl"), encoding="utf-8") as handle:
            return sum(json.loads(line)["event"] == event for line in handle)

    def test_an_endless_body_goes_on_until_the_client_goes(self):
        for action in [{"endless": True}, {"endless": True, "chunkBytes": 65536}]:
            self.ask({"op": "setFaults", "host": "soap", "faults": {"soap:Rename": action}})
            before = self.count("soap", "soap:MiB")
            conn = self.connection()
            conn.request("POST", "/sdk/jexService", REQUEST, SOAP_HEADERS)
            answer = conn.getresponse()
            self.assertEqual(200, answer.status)
            first = answer.read(256 * 1024)
            self.assertIn(b"<RenameResponse", first)
            self.assertIn(b"x--><!--x", first)
            got = len(first)
            while got < 3 * 1024 * 1024:
                got += len(answer.read(65536))
            conn.close()
            self.assertGreaterEqual(self.count("soap", "soap:MiB") - before, 3)
            # The host noticed and ended its side: a new call is answered.
            self.ask({"op": "setFaults", "host": "soap", "faults": {}})
            self.assertEqual(200, self.post()[0])

    def test_hostile_service_state_documents(self):
        """Huge and endless answers of the GET are service-state documents;
        a client that goes before the end is noted."""
        size = 1024 * 1024 + 5
        for kind in ["text", "comment", "pi", "attribute"]:
            self.ask({"op": "setFaults", "host": "soap", "faults": {"soap:service": {
                "huge": {"kind": kind, "bytes": size}, "chunkBytes": 65536 if kind == "pi" else 0}}})
            status, body = self.curl([], "/sdk/jexService/service")
            self.assertEqual(200, status, kind)
            root = ElementTree.fromstring(body)
            self.assertEqual("service", root.tag)
            self.assertIn(b"x" * size, body)
            self.assertNotIn(b"x" * (size + 1), body)
            text = root.find("instanceId").text
            self.assertEqual("x" * size if kind == "text" else "inst-1", text, kind)
        self.ask({"op": "setFaults", "host": "soap", "faults": {"soap:service": {
            "huge": {"kind": "elements", "bytes": size}}}})
        status, body = self.curl([], "/sdk/jexService/service")
        root = ElementTree.fromstring(body)
        self.assertEqual(["instanceId"] + ["a"] * (size // 4), [child.tag for child in root])
        self.ask({"op": "setFaults", "host": "soap",
                  "faults": {"soap:service": {"endless": True}}})
        abandoned = self.count("soap", "soap:abandoned")
        conn = self.connection()
        conn.request("GET", "/sdk/jexService/service")
        answer = conn.getresponse()
        first = answer.read(256 * 1024)
        self.assertTrue(first.startswith(b'<?xml version="1.0" encoding="UTF-8"?>\n<service><!--'))
        answer.close()
        conn.close()
        self.assertGreaterEqual(self.count("soap", "soap:abandoned", abandoned + 1), abandoned + 1)
        # Dripped, the document is the one the GET would have got.
        self.ask({"op": "setFaults", "host": "soap", "faults": {"soap:service": {"dripMs": 1}}})
        self.assertEqual(golden("service-state.xml"), self.curl([], "/sdk/jexService/service")[1])

    def test_an_endless_trailer_follows_the_whole_body(self):
        whole = self.post()[1]
        self.ask({"op": "setFaults", "host": "soap",
                  "faults": {"soap:Rename": {"endlessTrailer": True, "chunkBytes": 100}}})
        conn = self.connection()
        conn.request("POST", "/sdk/jexService", REQUEST, SOAP_HEADERS)
        answer = conn.getresponse()
        self.assertEqual("chunked", answer.getheader("Transfer-Encoding"))
        # The chunks carry the whole answer; python3's client then refuses
        # the trailer line past its own line limit (64 KiB).
        self.assertEqual(whole, answer.read(len(whole)))
        with self.assertRaises(http.client.LineTooLong):
            answer.read()
        conn.close()
        self.ask({"op": "setFaults", "host": "soap", "faults": {}})
        self.assertEqual(200, self.post()[0])

    def test_wrong_certificate(self):
        host = self.hosts["wrong"]
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        with socket.create_connection((host["address"], host["soapPort"])) as sock:
            with context.wrap_socket(sock) as tls:
                der = tls.getpeercert(binary_form=True)
        digest = hashlib.sha1(der).hexdigest().upper()
        self.assertEqual(host["wrongThumbprint"],
                         ":".join(digest[i:i + 2] for i in range(0, 40, 2)))


if __name__ == "__main__":
    unittest.main()
