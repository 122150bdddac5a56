"""The SOAP side of a simulated host: HTTPS, HTTP/1.1 keep-alive.

POST <path> (default /sdk/jexService) must carry "Content-Type: text/xml;
charset=utf-8" and a SOAPAction of the form "urn:<ns>/<version>" in double
quotes (or ""); anything else gets 400. The method is the local name of the
first element in the envelope's Body. The answer comes from, in order:

  1. the host's fault plan, step "soap:<method>";
  2. jexOperations.answer (the tool's operations, answered statefully);
  3. the SETUP's canned answers (host "soap": {"answers": {method: action}});
  4. a SOAP fault without detail ("no answer for <method>").

GET <path>/service answers the service-state document
<service><instanceId>ID</instanceId></service>; its fault step is
"soap:service". Every request is recorded (soap-requests.jsonl and the exact
body bytes under soap/ in the host's folder) and counted as the event
"soap:request:<method>" ("soap:request:service" for the GET).

An action is "close" (end the connection without an answer), "silence" (answer
nothing, hold the connection until the client goes) or a dict:

  status       the HTTP status (200; 500 with "fault")
  content      the text inside the response element <methodResponse
               xmlns="urn:<ns>">, the answer of a status-200 call
  fault        {"type": "InvalidLogin", "content": "...", "faultstring": "..."}:
               a SOAP fault whose detail holds <typeFault xsi:type="type">
  body         the exact body (overrides content and fault)
  malformed    true: a body that is not XML
  headers      [[name, value], ...] added to the answer
  delayMs      wait this long before answering
  then         "close": end the connection after the answer
  instanceId   (service) the id to answer; "changing": a new one each time
  times        apply the fault this many times, then forget it

Hostile shapes of an answer (any of them streams the body as it is made;
dripMs, chunkBytes, padBytes and endlessTrailer alone frame the answer the
request would have got):

  dripMs       the body one byte (with chunkBytes, one chunk) every this many ms
  chunkBytes   the chunked transfer coding, this many bytes a chunk
  huge         {"kind": K, "bytes": N}: one value of N bytes ("x"), made as it
               is sent: "text" (a returnval), "faultstring" (a status-500
               fault), "comment", "pi" or "attribute" (on the response
               element); "content" follows it inside the response element.
               "elements": N bytes of empty elements ("<a/>") in the detail
               of a status-500 fault (N rounded down to whole elements);
               "doctype", "defaults", "attributes" (hostileXml): a type
               declaration, or attributes of the response element, with
               "fault": true of a status-500 fault's detail.
               A status-200 answer whose returnval holds one dynamic
               property whose value (an Any of an array type) has N bytes
               of empty items: "references" (managed-object references),
               "strings", "objects" (data objects) or "anyArrays" (Any
               items, each an empty string array); "content" follows the
               property inside the returnval. "prefixes": the same
               property's value nests "depth" (100) Any arrays whose
               elements declare "declarations" (100) prefixes each, and
               the innermost holds N bytes of empty string items that
               declare as many (each start tag a few KiB at most).
               "tinyElements", "booleans": the same property's value is
               an array of N bytes of items that each build one byte.
               "typeName": T in such a huge value: its last item names no
               type in T bytes. "typeName" as the kind: the returnval's
               xsi:type names no type in N bytes; "cdata": a returnval
               text of N bytes in CDATA sections of "piece" (1024) bytes;
               "ignoredTag": "attributes" attributes of "attributeBytes"
               bytes on the response element, then a returnval of
               "strings" empty strings; "commentAttributes" (hostileXml):
               a comment of N bytes ahead of a start tag of "attributes"
               empty attributes
  padBytes     N bytes of comments ahead of the answer's root element
  endless      true: a body that never ends, at full speed: the response
               element's start, then comments of 64 KiB (read until the
               connection closes, or chunked with chunkBytes)
  endlessTrailer  true: chunked (chunks of 64 KiB unless chunkBytes says),
               and after the last chunk a trailer line that never ends, at
               full speed: "X-Filler: " and then "x" until the client goes

For the service-state GET, huge and endless answers are service-state
documents: "text" is the instance id's text, "comment", "pi" and
"attribute" come ahead of the id, "elements" after it, the hostileXml kinds
declare the service element or load its start tag; an endless one is the
service element's start, then the comments.

Events of a streamed body: "soap:drip" per drip, "soap:chunk" per chunk
(counted a piece at a time: one line with "times" for many),
"soap:MiB" per MiB sent, "soap:abandoned" when the client closed the
connection before the body's end.

Per host (SETUP "soap"): "port" (0: a free one), "path", "instanceId",
"answers". Fault step "soap.tls": "wrongCertificate" serves the host's other
certificate.
"""

import base64
import http.server
import itertools
import json
import os
import socketserver
import threading
import time
import uuid
import xml.etree.ElementTree as ElementTree

import hostileXml
import jexOperations

ENVELOPE_START = ('<?xml version="1.0" encoding="UTF-8"?>\n'
                  '<soapenv:Envelope xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/"'
                  ' xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"'
                  ' xmlns:xsd="http://www.w3.org/2001/XMLSchema"'
                  ' xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">\n<soapenv:Body>\n')
ENVELOPE_END = '\n</soapenv:Body>\n</soapenv:Envelope>'
CONTENT_TYPE = "text/xml; charset=utf-8"
MAX_BODY = 16 * 1024 * 1024
PIECE = 64 * 1024
MIB = 1024 * 1024
STREAMED = ("dripMs", "chunkBytes", "huge", "endless", "endlessTrailer", "padBytes")


def escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def local_name(tag):
    return tag.rsplit("}", 1)[-1]


def namespace_of(tag):
    return tag[1:].split("}", 1)[0] if tag.startswith("{") else ""


def response_body(method, namespace, content):
    return (ENVELOPE_START + '<%sResponse xmlns="%s">%s</%sResponse>'
            % (method, escape(namespace), content, method) + ENVELOPE_END)


def fault_body(fault, namespace):
    kind = fault.get("type")
    detail = ""
    if kind:
        detail = ('<detail><%sFault xmlns="%s" xsi:type="%s">%s</%sFault></detail>'
                  % (kind, escape(namespace), kind, fault.get("content", ""), kind))
    return (ENVELOPE_START + "<soapenv:Fault><faultcode>ServerFaultCode</faultcode>"
            "<faultstring>%s</faultstring>%s</soapenv:Fault>"
            % (escape(fault.get("faultstring", "")), detail) + ENVELOPE_END)


def filler(count, unit=b"x"):
    """count bytes of unit repeated (whole units), in pieces of about PIECE."""
    piece = unit * (PIECE // len(unit))
    count -= count % len(unit)
    while count > 0:
        yield piece[:min(count, len(piece))]
        count -= len(piece)


EMPTY_ELEMENT = b"<a/>"

# The kinds of a dynamic property's value of empty items: its xsi:type and
# one item.
PROPERTY_ITEMS = {
    "references": ("ArrayOfManagedObjectReference", EMPTY_ELEMENT),
    "strings": ("ArrayOfString", EMPTY_ELEMENT),
    "objects": ("ArrayOfDynamicData", EMPTY_ELEMENT),
    "anyArrays": ("ArrayOfAnyType", b'<a xsi:type="ArrayOfString"/>'),
    "prefixes": ("ArrayOfAnyType", None),
    # One byte built for each: an empty byte item reads as 0.
    "tinyElements": ("ArrayOfByte", EMPTY_ELEMENT),
    "booleans": ("ArrayOfBoolean", b"<a>1</a>"),
}


def declarations(name, count):
    """count declarations of the prefixes name0, name1, ..."""
    return "".join(' xmlns:%s%d="urn:%s"' % (name, i, name) for i in range(count))


def huge_pieces(prefix, kind, size, suffix, unit=None, last=()):
    """(pieces, length) of a huge value of a kind between prefix and suffix
    (last: pieces of its last item, which take the place of one unit)."""
    if unit is None:
        unit = EMPTY_ELEMENT if kind == "elements" else b"x"
    size -= size % len(unit)
    if last:
        size = max(0, size - len(unit))
    last = list(last)
    tail = sum(len(piece) for piece in last)
    return (itertools.chain([prefix], filler(size, unit), last, [suffix]),
            len(prefix) + size + tail + len(suffix))


def filled(count, unit=b"x"):
    """count bytes of unit repeated, in pieces (filler, keeping a short rest)."""
    whole = count - count % len(unit)
    return itertools.chain(filler(whole, unit), [unit[:count - whole]] if count > whole else [])


def long_type_item(kind, size):
    """Pieces of an item whose type names no type in size bytes ("T" and
    x's): the type attribute a reference's handler reads, else xsi:type."""
    attribute = "type" if kind == "references" else "xsi:type"
    return [('<a %s="T' % attribute).encode()] + list(filled(size - 1)) + [b'"/>']


def cdata_sections(size, piece):
    """size bytes of CDATA sections of piece bytes each (whole ones)."""
    inner = b"<![CDATA[" + b"x" * (piece - 12) + b"]]>"
    group = inner * max(1, PIECE // piece)
    count = size // piece
    while count > 0:
        take = min(count, len(group) // piece)
        yield group[:take * piece]
        count -= take


def dynamic_property(huge):
    """(start, unit, end) of a dynamic property whose value holds the huge
    value's items."""
    kind = huge["kind"]
    xsi_type, unit = PROPERTY_ITEMS[kind]
    start = '<dynamicProperty><name>p</name><val xsi:type="%s">' % xsi_type
    end = "</val></dynamicProperty>"
    if kind == "prefixes":
        depth, count = int(huge.get("depth", 100)), int(huge.get("declarations", 100))
        start = start[:-1] + declarations("v", count) + ">"
        for level in range(1, depth):
            start += '<a xsi:type="ArrayOfAnyType"%s>' % declarations("l%d_" % level, count)
        end = "</a>" * (depth - 1) + end
        unit = ('<a xsi:type="xsd:string"%s/>' % declarations("s", count)).encode()
    return start, unit, end


def endless_comments():
    comment = b"<!--" + b"x" * (PIECE - 7) + b"-->"
    while True:
        yield comment


def chunked(piece, size):
    """(bytes, count): piece in the chunked coding, size bytes a chunk. Small
    chunks are framed by strided copies, so a body of millions of one-byte
    chunks goes out at the speed of the connection."""
    if not piece:
        return b"", 0
    whole = len(piece) // size
    rest = piece[whole * size:]
    tail = b"%x\r\n%s\r\n" % (len(rest), rest) if rest else b""
    if size > 64 or whole == 0:
        framed = b"".join(b"%x\r\n%s\r\n" % (size, piece[at:at + size])
                          for at in range(0, whole * size, size))
        return framed + tail, whole + bool(rest)
    head = b"%x\r\n" % size
    frame = len(head) + size + 2
    out = bytearray(whole * frame)
    for at, byte in enumerate(head):
        out[at::frame] = bytes([byte]) * whole
    for at in range(size):
        out[len(head) + at::frame] = piece[at:whole * size:size]
    out[frame - 2::frame] = b"\r" * whole
    out[frame - 1::frame] = b"\n" * whole
    return bytes(out) + tail, whole + bool(rest)


def padded(body, size):
    """(pieces, length) of body with size bytes of comments (64 KiB each,
    the last shorter) ahead of its root element, made as they are sent."""
    if size < 7:
        return [body], len(body)
    at = body.index(b"?>") + 2 if body.startswith(b"<?xml") else 0
    count, rest = divmod(size, PIECE)
    comment = b"<!--" + b"x" * (PIECE - 7) + b"-->"
    comments = itertools.chain(itertools.repeat(comment, count),
                               [b"<!--" + b"x" * (rest - 7) + b"-->"] if rest >= 7 else [])
    length = len(body) + count * PIECE + (rest if rest >= 7 else 0)
    return itertools.chain([body[:at]], comments, [body[at:]]), length


def split(piece, size):
    if size <= 0 or size >= len(piece):
        yield piece
        return
    for at in range(0, len(piece), size):
        yield piece[at:at + size]


class SoapHost:
    """The SOAP state of one host: settings, instance id, request records."""

    def __init__(self, host, settings):
        self.host = host
        self.path = settings.get("path", "/sdk/jexService")
        self.answers = dict(settings.get("answers", {}))
        self.instance_id = settings.get("instanceId") or str(uuid.uuid4())
        self.folder = os.path.join(host.config.folder, "soap")
        os.makedirs(self.folder, exist_ok=True)
        self._lock = threading.Lock()
        self._index = 0
        self._fault_uses = {}
        self._changes = 0

    def action(self, step):
        """The fault plan's action for step, counting down its "times"."""
        action = self.host.fault(step)
        if isinstance(action, dict) and "times" in action:
            # Counted per plan: every plan set holds new action objects,
            # kept here so their ids are never reused.
            with self._lock:
                _, used = self._fault_uses.get(id(action), (action, 0))
                if used >= int(action["times"]):
                    return None
                self._fault_uses[id(action)] = (action, used + 1)
        return action

    def record(self, verb, path, operation, headers, body):
        with self._lock:
            self._index += 1
            index = self._index
            name = "%06d.body" % index
            with open(os.path.join(self.folder, name), "wb") as handle:
                handle.write(body)
            entry = {"index": index, "verb": verb, "path": path, "operation": operation,
                     "headers": [[k, v] for k, v in headers.items()], "bodyFile": "soap/" + name}
            with open(os.path.join(self.host.config.folder, "soap-requests.jsonl"), "a",
                      encoding="utf-8") as handle:
                handle.write(json.dumps(entry, sort_keys=True) + "\n")
        self.host.record("soap:request:" + operation)

    def next_instance_id(self, action):
        wanted = action.get("instanceId") if isinstance(action, dict) else None
        if wanted == "changing":
            with self._lock:
                self._changes += 1
                return "%s-%d" % (self.instance_id, self._changes)
        return wanted or self.instance_id


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def version_string(self):
        return "hostsim"

    def log_message(self, *_):
        pass

    # The fields of every answer.
    def answer(self, status, body, headers=(), reason=None):
        if isinstance(body, str):
            body = body.encode("utf-8")
        framing, self.framing = getattr(self, "framing", None), None
        if framing is not None:
            return self.streamed(framing, list(headers), (status, body))
        self.send_response(status, reason)
        self.send_header("Content-Type", CONTENT_TYPE)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def hold(self):
        """Answer nothing; keep the connection until the client goes."""
        self.close_connection = True
        try:
            while self.connection.recv(4096):
                pass
        except OSError:
            pass

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length < 0 or length > MAX_BODY:
            raise ValueError("bad length")
        return self.rfile.read(length) if length else b""

    def act(self, action, default, fault=True):
        """Runs an action (of the fault plan, or a canned answer when fault
        is false), or default() when there is none."""
        if action is None or not (action in ("close", "silence") or isinstance(action, dict)):
            return default()
        if fault:
            self.soap.host.record("fault:" + self.step)
        if action == "close":
            self.close_connection = True
            return None
        if action == "silence":
            return self.hold()
        if action.get("delayMs"):
            time.sleep(int(action["delayMs"]) / 1000.0)
        answers = ("status", "content", "fault", "body", "malformed", "huge", "endless")
        if action.get("then") == "silence" and not any(k in action for k in answers):
            return self.hold()
        if any(k in action for k in STREAMED) and not any(k in action for k in answers):
            # Only the framing: the answer it would have got, dripped or chunked.
            self.framing = action
            return default()
        return self.canned(action)

    def canned(self, action):
        headers = [tuple(pair) for pair in action.get("headers", [])]
        if any(key in action for key in STREAMED):
            return self.streamed(action, headers)
        if "body" in action:
            body, status = action["body"], 200
        elif action.get("malformed"):
            body, status = ENVELOPE_START + "<unclosed", 200
        elif "fault" in action:
            body, status = fault_body(action["fault"], self.namespace), 500
        elif "content" in action:
            body, status = response_body(self.operation, self.namespace, action["content"]), 200
        elif self.operation == "service":
            body, status = self.service_document(action), 200
        else:
            body, status = b"", 200
        status = int(action.get("status", status))
        self.answer(status, body, headers)
        if action.get("then") == "close":
            self.close_connection = True
        return None

    def hostile_body(self, action):
        """(status, pieces, length or None) of a huge or endless answer."""
        if self.operation == "service":
            return self.hostile_service_document(action)
        open_tag = '<%sResponse xmlns="%s"' % (self.operation, escape(self.namespace))
        close = "</%sResponse>" % self.operation + ENVELOPE_END
        if action.get("endless"):
            start = (ENVELOPE_START + open_tag + ">").encode()
            return int(action.get("status", 200)), itertools.chain([start], endless_comments()), None
        huge = action["huge"]
        kind, size = huge.get("kind", "text"), int(huge.get("bytes", 0))
        content = action.get("content", "")
        status = 200
        if kind in hostileXml.KINDS:
            return self.declared_body(action, kind, size, content)
        if kind in ("typeName", "cdata", "ignoredTag"):
            return (int(action.get("status", status)),) + self.loaded_answer(
                huge, open_tag, content, close)
        if kind == "faultstring":
            prefix = "<soapenv:Fault><faultcode>ServerFaultCode</faultcode><faultstring>"
            suffix = "</faultstring></soapenv:Fault>" + ENVELOPE_END
            status = 500
        elif kind == "elements":
            prefix = ('<soapenv:Fault><faultcode>ServerFaultCode</faultcode>'
                      '<faultstring>f</faultstring><detail><InvalidLoginFault xmlns="%s"'
                      ' xsi:type="InvalidLogin">' % escape(self.namespace))
            suffix = "</InvalidLoginFault></detail></soapenv:Fault>" + ENVELOPE_END
            status = 500
        elif kind in PROPERTY_ITEMS:
            start, unit, end = dynamic_property(huge)
            prefix = open_tag + "><returnval>" + start
            suffix = end + content + "</returnval>" + close
            prefix, suffix = (ENVELOPE_START + prefix).encode(), suffix.encode()
            last = long_type_item(kind, int(huge["typeName"])) if huge.get("typeName") else ()
            return (int(action.get("status", status)),) + huge_pieces(prefix, kind, size, suffix,
                                                                       unit, last)
        else:
            prefix, suffix = {
                "text": (open_tag + "><returnval>", "</returnval>" + content + close),
                "comment": (open_tag + "><!--", "-->" + content + close),
                "pi": (open_tag + "><?filler ", "?>" + content + close),
                "attribute": (open_tag + ' filler="', '">' + content + close),
            }[kind]
        prefix, suffix = (ENVELOPE_START + prefix).encode(), suffix.encode()
        return (int(action.get("status", status)),) + huge_pieces(prefix, kind, size, suffix)

    @staticmethod
    def loaded_answer(huge, open_tag, content, close):
        """(pieces, length) of a status-200 answer whose returnval carries a
        type name of N bytes (typeName) or a text of N bytes in CDATA
        sections (cdata), or whose response element's start tag holds
        "attributes" attributes of "attributeBytes" bytes each, ahead of a
        returnval of one property of "strings" empty strings (ignoredTag)."""
        kind, size = huge["kind"], int(huge.get("bytes", 0))
        head = (ENVELOPE_START + open_tag).encode()
        if kind == "typeName":
            size = max(size, 1)
            start = head + b'><returnval xsi:type="T'
            end = ('">' + content + "</returnval>" + close).encode()
            body, length = filled(size - 1), size - 1
        elif kind == "cdata":
            piece = int(huge.get("piece", 1024))
            start, end = head + b"><returnval>", ("</returnval>" + content + close).encode()
            body, length = cdata_sections(size, piece), size - size % piece
        else:
            count, each = int(huge["attributes"]), int(huge["attributeBytes"])
            strings = int(huge.get("strings", 0))
            names = [(' a%d="' % n).encode() for n in range(count)]
            value = b"x" * each + b'"'
            item_start, unit, item_end = dynamic_property({"kind": "strings"})
            tag_end = ("><returnval>" + item_start).encode()
            start, end = head, (item_end + content + "</returnval>" + close).encode()
            body = itertools.chain((name + value for name in names), [tag_end],
                                   filler(strings * len(unit), unit))
            length = (sum(len(name) for name in names) + count * len(value) + len(tag_end)
                      + strings * len(unit))
        return itertools.chain([start], body, [end]), len(start) + length + len(end)

    def declared_body(self, action, kind, size, content):
        """A method's answer, or with "fault" in huge a status-500 fault, that
        declares or packs into a start tag (the response element, the fault's
        detail) what costs a reader memory (hostileXml)."""
        if action["huge"].get("fault"):
            document = fault_body({"type": "InvalidLogin", "faultstring": "f"}, self.namespace)
            tag = document.index("<InvalidLoginFault")
            status = 500
        else:
            document = response_body(self.operation, self.namespace, content)
            tag = document.index("<%sResponse" % self.operation)
            status = 200
        return (int(action.get("status", status)),) + hostileXml.pieces(
            kind, size, document, document.index(">", tag),
            int(action["huge"].get("attributes", 0)))

    def hostile_service_document(self, action):
        """The service-state document's forms of a huge or endless answer:
        the value is the instance id's text, or a comment, processing
        instruction or attribute of the service element ahead of the id."""
        start = '<?xml version="1.0" encoding="UTF-8"?>\n<service'
        status = int(action.get("status", 200))
        if action.get("endless"):
            return status, itertools.chain([(start + ">").encode()], endless_comments()), None
        huge = action["huge"]
        kind, size = huge.get("kind", "text"), int(huge["bytes"])
        if kind in hostileXml.KINDS:
            document = self.service_document(action)
            tag_end = document.index(">", document.index("<service"))
            return (status,) + hostileXml.pieces(kind, size, document, tag_end,
                                                 int(huge.get("attributes", 0)))
        id_element = "<instanceId>%s</instanceId>" % escape(self.soap.next_instance_id(action))
        prefix, suffix = {
            "text": (start + "><instanceId>", "</instanceId></service>"),
            "comment": (start + "><!--", "-->" + id_element + "</service>"),
            "pi": (start + "><?filler ", "?>" + id_element + "</service>"),
            "attribute": (start + ' filler="', '">' + id_element + "</service>"),
            "elements": (start + ">" + id_element, "</service>"),
        }[kind]
        return (status,) + huge_pieces(prefix.encode(), kind, size, suffix.encode())

    def streamed(self, action, headers, prepared=None):
        """Sends an answer as it is made: dripped, chunked, huge or endless
        (prepared: the status and body of the answer otherwise given)."""
        headers = headers + [tuple(pair) for pair in action.get("headers", [])
                             if prepared is not None]
        if prepared is not None:
            status, body = prepared
            pieces, length = padded(body, int(action.get("padBytes", 0)))
        elif "huge" in action or action.get("endless"):
            status, pieces, length = self.hostile_body(action)
        else:
            if "body" in action:
                body, status = action["body"], 200
            elif "fault" in action:
                body, status = fault_body(action["fault"], self.namespace), 500
            else:
                body = response_body(self.operation, self.namespace, action.get("content", ""))
                status = 200
            body = body.encode("utf-8") if isinstance(body, str) else body
            status = int(action.get("status", status))
            pieces, length = padded(body, int(action.get("padBytes", 0)))
        trailer = bool(action.get("endlessTrailer"))
        chunk = int(action.get("chunkBytes", PIECE if trailer else 0))
        drip = action.get("dripMs")
        self.send_response(status)
        self.send_header("Content-Type", CONTENT_TYPE)
        if chunk:
            self.send_header("Transfer-Encoding", "chunked")
        elif length is not None:
            self.send_header("Content-Length", str(length))
        else:
            self.send_header("Connection", "close")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.flush()
        host, sent, mib = self.soap.host, 0, 0

        def count_sent(size):
            nonlocal sent, mib
            sent += size
            while sent >= (mib + 1) * MIB:
                mib += 1
                host.record("soap:MiB")

        try:
            for piece in pieces:
                if not drip:
                    if chunk:
                        framed, chunks = chunked(piece, chunk)
                        self.wfile.write(framed)
                        host.record_many("soap:chunk", chunks)
                    else:
                        self.wfile.write(piece)
                    count_sent(len(piece))
                    continue
                for part in split(piece, chunk or 1):
                    time.sleep(int(drip) / 1000.0)
                    if chunk:
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                        host.record("soap:chunk")
                    else:
                        self.wfile.write(part)
                    host.record("soap:drip")
                    count_sent(len(part))
            if chunk and trailer:
                # The last chunk, then one trailer line without an end.
                self.wfile.write(b"0\r\nX-Filler: ")
                for part in itertools.repeat(b"x" * PIECE):
                    self.wfile.write(part)
                    count_sent(len(part))
            elif chunk:
                self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except OSError:
            # The client gave up.
            host.record("soap:abandoned")
            self.close_connection = True
            return None
        if length is None and not chunk or action.get("then") == "close":
            self.close_connection = True
        return None

    def service_document(self, action):
        return ('<?xml version="1.0" encoding="UTF-8"?>\n<service><instanceId>%s</instanceId>'
                '</service>' % escape(self.soap.next_instance_id(action)))

    def do_GET(self):
        self.soap = self.server.soap
        self.operation = "service"
        self.namespace = ""
        self.step = "soap:service"
        self.soap.record("GET", self.path, "service", self.headers, b"")
        if self.path != self.soap.path.rstrip("/") + "/service":
            return self.answer(404, b"", reason="Not Found")
        action = self.soap.action(self.step)
        return self.act(action, lambda: self.answer(200, self.service_document(action)))

    def do_POST(self):
        self.soap = self.server.soap
        try:
            body = self.read_body()
        except ValueError:
            self.close_connection = True
            return self.answer(400, b"")
        self.operation, self.namespace = self.method_of(body)
        self.step = "soap:" + self.operation
        self.soap.record("POST", self.path, self.operation, self.headers, body)
        if self.path != self.soap.path:
            return self.answer(404, b"", reason="Not Found")
        action_text = self.headers.get("SOAPAction", None)
        if (self.headers.get("Content-Type") != CONTENT_TYPE or action_text is None
                or not (action_text == '""' or (action_text.startswith('"urn:')
                                                and action_text.endswith('"')
                                                and "/" in action_text))):
            self.soap.host.record("soap:badRequest")
            return self.answer(400, b"")
        return self.act(self.soap.action(self.step), lambda: self.default_answer(body))

    def default_answer(self, body):
        handled = jexOperations.answer(self.soap.host, self.operation, body, self.headers)
        if handled is not None:
            status, headers, answer = handled
            return self.answer(status, answer, headers)
        canned = self.soap.answers.get(self.operation)
        if canned is not None:
            return self.act(canned, lambda: None, fault=False)
        return self.answer(500, fault_body({"faultstring": "no answer for " + self.operation},
                                           self.namespace))

    @staticmethod
    def method_of(body):
        """The method element's local name and namespace ("?" when none)."""
        try:
            root = ElementTree.fromstring(body)
        except ElementTree.ParseError:
            return "?", ""
        for child in root:
            if local_name(child.tag) == "Body":
                for element in child:
                    return local_name(element.tag), namespace_of(element.tag)
        return "?", ""


class SoapServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, address, soap):
        self.soap = soap
        http.server.HTTPServer.__init__(self, address, Handler)

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, with the
        # certificate the fault plan asks for.
        host = self.soap.host
        wrong = host.fault("soap.tls") == "wrongCertificate"
        context = host.wrong_context if wrong else host.authd_context
        host.record("soap:connection")
        try:
            request.settimeout(120)
            tls = context.wrap_socket(request, server_side=True)
        except (OSError, ValueError):
            return
        try:
            Handler(tls, client_address, self)
        except OSError:
            pass
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        pass


def side(host, table):
    settings = dict(getattr(host.config, "entry", {}).get("soap", {}))
    soap = SoapHost(host, settings)
    server = SoapServer((host.config.address, int(settings.get("port", 0))), soap)
    table["soapPort"] = server.server_address[1]
    table["soapPath"] = soap.path
    table["instanceId"] = soap.instance_id
    threading.Thread(target=server.serve_forever, daemon=True).start()
    host.soap_server = server
