#!/usr/bin/env python3
"""The tool's six API operations on a simulated host and the stand-in agent,
driven in this process over a real host state (python3 standard library
only): the stateful road, the session rules, faults, the agent's modes and
time limit, and what never reaches the host's events."""

import hashlib
import os
import shutil
import sys
import tempfile
import threading
import unittest
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import jexOperations  # noqa: E402
from hostState import HostConfig, HostState, make_certificates  # noqa: E402

ENVELOPE_NS = "http://schemas.xmlsoap.org/soap/envelope/"
AGENT = os.path.join(HERE, "sondrelAgent.py")


def request(method, target, **parameters):
    """A request envelope as the tool's SOAP client writes it."""
    inner = "".join("<%s>%s</%s>" % (name, value, name) for name, value in parameters.items())
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<soapenv:Envelope xmlns:soapenv="%s"'
            ' xmlns:xsd="http://www.w3.org/2001/XMLSchema"'
            ' xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><soapenv:Body>'
            '<%s xmlns="urn:jex25"><_this type="%s">%s</_this>%s</%s>'
            '</soapenv:Body></soapenv:Envelope>'
            % (ENVELOPE_NS, method, target[0], target[1], inner, method)).encode()


class Answer:
    def __init__(self, result):
        self.status, self.headers, self.body = result
        self.text = self.body.decode("utf-8")
        root = ElementTree.fromstring(self.body)
        body = root.find("{%s}Body" % ENVELOPE_NS)
        self.element = body[0]
        self.header_element = root.find("{%s}Header" % ENVELOPE_NS)

    def header(self, name):
        return [value for key, value in self.headers if key.lower() == name.lower()]

    def fault_type(self):
        detail = self.element.find("detail")
        return detail[0].tag.rpartition("}")[2] if detail is not None else None


class JexOperationsCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="jex-operations.")
        cls.config = HostConfig({"name": "esx-jex", "findings": [3, 7], "agentTimeLimit": 2},
                                0, cls.folder)
        os.makedirs(cls.config.folder)
        cls.config.prepare_folder()
        make_certificates(cls.config.certificate_jobs())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def setUp(self):
        # A fresh host (sessions, upgrade folder) on the same files.
        self.host = HostState(self.config, None)
        self.cookie = None

    def call(self, method, target, **parameters):
        headers = {"Content-Type": "text/xml; charset=utf-8"}
        if self.cookie is not None:
            headers["Cookie"] = self.cookie
        result = jexOperations.answer(self.host, method, request(method, target, **parameters),
                                      headers)
        self.assertIsNotNone(result, method)
        answer = Answer(result)
        # Never a Header, never xsi:nil, the response element unprefixed.
        self.assertIsNone(answer.header_element)
        self.assertNotIn("nil", answer.text)
        if answer.status == 200:
            self.assertIn("<%sResponse xmlns=\"urn:jex25\">" % method, answer.text)
        return answer

    def log_in(self):
        answer = self.call("Login", jexOperations.SESSION_MANAGER, userName="root",
                           password="secret")
        self.assertEqual(200, answer.status)
        cookie = answer.header("Set-Cookie")[0]
        # The client sends it back as its cookie store writes it.
        self.cookie = cookie.split(";")[0] + "; $Path=/"
        return cookie

    def prepare(self, findings_mode=None, signature=None):
        """Logs in, prepares the upgrade folder and puts the agent there as
        the tool's Kopi puts would; the folder on this side."""
        self.log_in()
        answer = self.call("PrepareToUpgrade", jexOperations.AGENT_MANAGER)
        self.assertEqual(200, answer.status)
        remote = answer.element[0].text
        folder = os.path.join(self.config.root, remote.lstrip("/"))
        shutil.copy(AGENT, os.path.join(folder, "upgrade"))
        with open(os.path.join(folder, "upgrade.sig"), "w", encoding="ascii") as handle:
            handle.write(signature if signature is not None
                         else open(os.path.join(HERE, "sondrelAgent.sig")).read())
        self.host.set_faults({"agent": findings_mode} if findings_mode else {})
        return remote

    def result_lines(self):
        path = os.path.join(self.config.root, "tmp", "tamsic-sondrel-results.txt")
        if not os.path.exists(path):
            return None
        with open(path, "rb") as handle:
            return handle.read().split(b"\n")

    def test_the_check_road(self):
        content = self.call("RetrieveServiceContent", jexOperations.SERVICE_INSTANCE)
        self.assertEqual(200, content.status)
        manager = content.element.find("{urn:jex25}returnval/{urn:jex25}sessionManager")
        self.assertEqual(("SessionManager", "SessionManager"), (manager.get("type"), manager.text))

        cookie = self.log_in()
        self.assertIn("HttpOnly", cookie)
        internal = self.call("RetrieveInternalContent", jexOperations.SERVICE_INSTANCE)
        refs = {child.tag.rpartition("}")[2]: (child.get("type"), child.text)
                for child in internal.element.find("{urn:jex25}returnval")}
        self.assertEqual({"agentManager": jexOperations.AGENT_MANAGER,
                          "kopiService": jexOperations.KOPI_SERVICE}, refs)

        ticket = self.call("KopiSystemManagement", jexOperations.KOPI_SERVICE)
        session_id = ticket.element.find("{urn:jex25}returnval/{urn:jex25}sessionId").text
        # authd's side takes the ticket's session once.
        self.assertTrue(self.host.consume_session(session_id))
        self.assertFalse(self.host.consume_session(session_id))

        remote = self.prepare()
        self.assertTrue(remote.startswith("/"))
        self.assertTrue(os.path.isdir(os.path.join(self.config.root, remote.lstrip("/"))))
        done = self.call("Upgrade", jexOperations.AGENT_MANAGER)
        self.assertEqual(200, done.status)
        self.assertEqual(0, len(done.element))
        self.assertEqual([b"E3", b"E7", b""], self.result_lines())

    def test_sessions_and_targets(self):
        cases = [
            ("a wrong password", "Login", jexOperations.SESSION_MANAGER,
             {"userName": "root", "password": "wrong"}, "SecurityErrorFault"),
            ("a wrong user", "Login", jexOperations.SESSION_MANAGER,
             {"userName": "admin", "password": "secret"}, "SecurityErrorFault"),
            ("no session", "RetrieveInternalContent", jexOperations.SERVICE_INSTANCE, {},
             "SecurityErrorFault"),
            ("no session", "KopiSystemManagement", jexOperations.KOPI_SERVICE, {},
             "SecurityErrorFault"),
            ("no session", "PrepareToUpgrade", jexOperations.AGENT_MANAGER, {},
             "SecurityErrorFault"),
            ("no session", "Upgrade", jexOperations.AGENT_MANAGER, {}, "SecurityErrorFault"),
            ("another object", "Login", ("SessionManager", "Other"), {},
             "ManagedObjectNotFoundFault"),
        ]
        for name, method, target, parameters, fault in cases:
            answer = self.call(method, target, **parameters)
            self.assertEqual((500, fault), (answer.status, answer.fault_type()), name)
            self.assertEqual([], answer.header("Set-Cookie"), name)
        # A cookie the host never issued is no session.
        self.cookie = 'jex_session="0123"'
        self.assertEqual(500, self.call("PrepareToUpgrade", jexOperations.AGENT_MANAGER).status)
        self.assertEqual(0, self.host.count("jex:login"))
        self.assertEqual(2, self.host.count("jex:loginRefused"))

    def test_other_methods_and_bad_bodies(self):
        self.assertIsNone(jexOperations.answer(self.host, "CurrentTime", b"<x/>", {}))
        answer = Answer(jexOperations.answer(self.host, "Login", b"not xml", {}))
        self.assertEqual((500, "SystemErrorFault"), (answer.status, answer.fault_type()))

    def test_agent_modes(self):
        cases = [
            ("findings", None, 200, [b"E3", b"E7", b""]),
            ("no result file", "noResult", 200, None),
            ("garbage lines among the findings", "garbage", 200,
             [b"not a finding", b"W5", b"", b"E3", b"E7", b"\x1b[31mred\x1b[0m",
              b"#E9 commented out", b"\xff\xfe bytes that are no UTF-8", b""]),
            ("a failing agent", "fail", 500, None),
            ("an agent past its time limit", "hang", 500, None),
        ]
        for name, mode, status, lines in cases:
            self.setUp()
            self.prepare(mode)
            answer = self.call("Upgrade", jexOperations.AGENT_MANAGER)
            self.assertEqual(status, answer.status, name)
            self.assertEqual(lines, self.result_lines(), name)
        self.assertIn("did not finish in time", answer.text)

    def test_a_range_of_findings(self):
        """The codes of findingRange follow the findings, one line each."""
        saved = self.config.finding_range
        self.config.finding_range = (100, 3)
        try:
            self.prepare()
            self.assertEqual(200, self.call("Upgrade", jexOperations.AGENT_MANAGER).status)
            self.assertEqual([b"E3", b"E7", b"E100", b"E101", b"E102", b""], self.result_lines())
        finally:
            self.config.finding_range = saved

    def test_agents_running_at_once(self):
        """An agent counts from its start to its end, one stopped at the time
        limit too: an agent started while another hangs makes two at once;
        a reset starts the peak over."""
        saved = jexOperations.AGENTS
        jexOperations.AGENTS = agents = jexOperations.RunningAgents()
        try:
            hanging = HostState(self.config, None)
            hanging.set_faults({"agent": "hang"})
            failures = []

            def hang():
                try:
                    jexOperations.run_agent(hanging, self.config.root, AGENT)
                except jexOperations.Fault as fault:
                    failures.append(fault.text)

            slow = threading.Thread(target=hang)
            slow.start()
            self.assertEqual(1, agents.wait_running(1, 60)["running"])
            jexOperations.run_agent(self.host, self.config.root, AGENT)
            self.assertEqual({"running": 1, "peak": 2}, agents.snapshot())
            slow.join()
            self.assertEqual({"running": 0, "peak": 2}, agents.snapshot(reset=True))
            self.assertEqual({"running": 0, "peak": 0}, agents.snapshot())
            self.assertEqual(["The agent did not finish in time"], failures)
        finally:
            jexOperations.AGENTS = saved

    def test_an_agent_held_until_the_host_counts_events(self):
        """With agentUntil the check ends once the host has counted that many
        more of the event than at the agent's start, and not before: without
        them it runs into the time limit (2 s here)."""
        saved = self.config.agent_until, jexOperations.AGENTS
        self.config.agent_until = {"event": "soap:request:service", "more": 2}
        jexOperations.AGENTS = agents = jexOperations.RunningAgents()
        try:
            self.host.record("soap:request:service")
            failures = []

            def run():
                try:
                    jexOperations.run_agent(self.host, self.config.root, AGENT)
                except jexOperations.Fault as fault:
                    failures.append(fault.text)

            held = threading.Thread(target=run)
            held.start()
            # Counted from the agent's start on: the events come after it.
            self.assertEqual(1, agents.wait_running(1, 60)["running"])
            self.host.record("soap:request:service")
            self.host.record("soap:request:service")
            held.join()
            self.assertEqual([], failures)
            self.assertEqual(1, self.host.count("jex:agent"))
            run()
            self.assertEqual(["The agent did not finish in time"], failures)
            self.assertEqual(1, self.host.count("jex:agentTimedOut"))
        finally:
            self.config.agent_until, jexOperations.AGENTS = saved

    def test_signature_and_order(self):
        self.log_in()
        answer = self.call("Upgrade", jexOperations.AGENT_MANAGER)
        self.assertIn("No upgrade was prepared", answer.text)
        self.prepare(signature="0" * 64)
        before = self.host.count("jex:agent")
        answer = self.call("Upgrade", jexOperations.AGENT_MANAGER)
        self.assertEqual((500, "SystemErrorFault"), (answer.status, answer.fault_type()))
        self.assertIn("signature does not match", answer.text)
        self.assertEqual(before, self.host.count("jex:agent"))

    def test_no_secret_in_the_events(self):
        cookie = self.log_in().split(";")[0].split("=", 1)[1].strip('"')
        ticket = self.call("KopiSystemManagement", jexOperations.KOPI_SERVICE)
        session_id = ticket.element.find("{urn:jex25}returnval/{urn:jex25}sessionId").text
        self.call("Login", jexOperations.SESSION_MANAGER, userName="root", password="wrong")
        with open(os.path.join(self.config.folder, "events.jsonl"), encoding="utf-8") as handle:
            events = handle.read()
        for secret in ("secret", "wrong", cookie, session_id):
            self.assertNotIn(secret, events)

    def test_the_signature_file_signs_the_agent(self):
        with open(AGENT, "rb") as handle:
            digest = hashlib.sha256(handle.read()).hexdigest()
        with open(os.path.join(HERE, "sondrelAgent.sig"), encoding="ascii") as handle:
            self.assertEqual(digest, handle.read().strip())


if __name__ == "__main__":
    unittest.main()
