#!/usr/bin/env python3
"""Python's own HTTP, URL, cookie and date code as a peer for the HTTP
layer's tests. Every text crosses as hexadecimal, so any byte survives.

  httpPeer.py serve   serves on a loopback port (printed first) until its
                      standard input closes:
                        /case/N   answers with header case N of CASES
                        /view/N   what http.client reads from /case/N
                        any other path: what http.server read of the request
  httpPeer.py ask     answers one question a line from standard input
  httpPeer.py conn [--proxy REPLY] [--split N] [--unix PATH] [--quiet]
                   [--tls CERT KEY [--tls-version 1.2|1.3]]
                      a raw peer of the connection pool's tests on a
                      loopback port (or a UNIX socket at PATH), printed as
                      "PORT n" (0 for a UNIX socket). It prints "ACCEPT i"
                      for the i-th connection (from 1), "DATA i HEX" for
                      what it reads and "EOF i" when the client closes, and
                      echoes what it reads. Commands on standard input:
                      "close i" closes connection i, "stop" ends the peer.
                      With --proxy it is a CONNECT proxy: it reads the
                      request header, prints "CONNECT i HEX" (and a line
                      "REQUEST-END i") and answers
                      with REPLY (hexadecimal; "-" for no answer at all), N
                      bytes per write with a pause between; after an answer
                      with status 200 it relays to the request's target.
                      With --tls every connection is TLS (the echo and
                      HTTP peers); a failed handshake prints "TLSFAIL i".
                      With --http it is an HTTP/1.1 keep-alive server: for
                      each request it prints "REQUEST i METHOD PATH",
                      "COOKIE i HEX" and "HOST i HEX" (the Cookie and Host
                      fields, "-" when absent) and answers by the path
                      (see http_answer).
                      With --quiet it prints only "PORT n": a test that
                      reads nothing else would otherwise fill the pipe of
                      standard output, and the peer would stall on a print.
"""
import email.utils
import http.client
import http.cookies
import http.server
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse


def h(data):
    """The hex form of a text; "-" for an empty one."""
    if isinstance(data, str):
        data = data.encode('latin-1')
    return data.hex() or '-'


def unh(text):
    return '' if text == '-' else bytes.fromhex(text).decode('latin-1')


def cookie_lines(cookie):
    lines = []
    for morsel in cookie.values():
        lines.append('cookie %s %s %s' % (h(morsel.key), h(morsel.value), h(morsel['path'])))
    return lines


def set_cookies():
    jar = http.cookies.SimpleCookie()
    jar['sid'] = 'abc123'
    jar['sid']['path'] = '/sdk'
    jar['sid']['expires'] = 'Wed, 01 Jan 2031 00:00:00 GMT'
    jar['sid']['max-age'] = 600
    jar['sid']['domain'] = 'host.example'
    jar['sid']['httponly'] = True
    jar['sid']['secure'] = True
    jar['sid']['samesite'] = 'Strict'
    jar['lang'] = 'en us'  # quoted by python
    jar['lang']['path'] = '/'
    jar['plain'] = 'v'
    return [('Set-Cookie', m.OutputString()) for m in jar.values()]


# (status, [(name, value)], body) as http.server writes them.
CASES = [
    (200, [('Content-Type', 'text/xml; charset=utf-8'), ('Content-Length', '5')], b'hello'),
    (404, [('X-Dup', 'a'), ('x-dup', 'b'), ('Connection', 'close')], b''),
    (500, [('X-Folded', 'a\r\n  b'), ('Transfer-Encoding', 'identity')], b''),
    (200, set_cookies() + [('Content-Length', '0')], b''),
    (204, [('X-Empty', ''), ('X-Empty', 'b'), ('X-Spaces', '  padded  ')], b''),
    (415, [('Content-Length', '0'), ('Transfer-Encoding', 'chunked')], b''),
    (301, [('Location', 'http://x/y?a=1'), ('Content-Length', '0'),
           ('Connection', 'Close')], b''),
]


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def date_time_string(self, timestamp=None):
        # One date for every answer, so two reads of a case are equal.
        return 'Thu, 01 Jan 2026 00:00:00 GMT'

    def answer(self, lines):
        body = ('\n'.join(lines) + '\n').encode('ascii')
        self.send_response(200)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def serve(self):
        if self.path.startswith('/case/'):
            status, headers, body = CASES[int(self.path[6:])]
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(body)
        elif self.path.startswith('/view/'):
            conn = http.client.HTTPConnection('127.0.0.1', self.server.server_port)
            conn.request('GET', '/case/' + self.path[6:])
            resp = conn.getresponse()
            lines = ['status %d' % resp.status]
            for name in dict.fromkeys(k.lower() for k in resp.msg.keys()):
                values = resp.msg.get_all(name)
                lines.append('header %s %s' % (h(name), ' '.join(h(v) for v in values)))
            jar = http.cookies.SimpleCookie()
            for value in resp.msg.get_all('Set-Cookie') or []:
                jar.load(value)
            lines += cookie_lines(jar)
            conn.close()
            self.answer(lines)
        else:
            length = int(self.headers.get('Content-Length', '0'))
            lines = ['method ' + h(self.command), 'path ' + h(self.path),
                     'version ' + h(self.request_version)]
            for name, value in self.headers.items():
                lines.append('header %s %s' % (h(name), h(value)))
            lines.append('body ' + h(self.rfile.read(length)))
            if 'Cookie' in self.headers:
                lines += cookie_lines(http.cookies.SimpleCookie(self.headers['Cookie']))
            self.answer(lines)

    do_GET = do_POST = do_PUT = do_DELETE = serve


def serve():
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_port, flush=True)
    sys.stdin.read()  # the test closes it when it is done
    server.shutdown()


def ask():
    for line in sys.stdin:
        op, *args = line.split()
        args = [unh(a) for a in args]
        if op == 'urlsplit':
            parts = urllib.parse.urlsplit(args[0])
            port = parts.port
            out = [parts.scheme, parts.netloc, parts.path, parts.query, parts.fragment,
                   parts.hostname or '', '' if port is None else str(port)]
        elif op == 'unquote':
            out = [urllib.parse.unquote_to_bytes(args[0])]
        elif op == 'unquote_plus':
            out = [urllib.parse.unquote_to_bytes(args[0].replace('+', ' '))]
        elif op == 'formatdate':
            out = [email.utils.formatdate(int(args[0]), usegmt=True)]
        else:
            raise SystemExit('unknown question ' + op)
        print(' '.join(h(o) for o in out), flush=True)


OUT = threading.Lock()
QUIET = False


def report(text):
    if QUIET:
        return
    with OUT:
        print(text, flush=True)


def relay(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    for s in (source, sink):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def proxy(number, connection, reply, split):
    head = b''
    while b'\r\n\r\n' not in head:
        data = connection.recv(4096)
        if not data:
            report('EOF %d' % number)
            return
        head += data
    report('CONNECT %d %s\nREQUEST-END %d' % (number, h(head), number))
    if reply is None:
        while connection.recv(4096):
            pass
        report('EOF %d' % number)
        return
    step = split or len(reply) or 1
    for at in range(0, len(reply), step):
        connection.sendall(reply[at:at + step])
        if split:
            time.sleep(0.002)
    if not reply.startswith(b'HTTP/1.1 200') and not reply.startswith(b'HTTP/1.0 200'):
        connection.close()
        return
    target = head.split(b' ')[1].decode('latin-1')
    host, _, port = target.rpartition(':')
    upstream = socket.create_connection((host, int(port)))
    threading.Thread(target=relay, args=(upstream, connection), daemon=True).start()
    relay(connection, upstream)


def tls_server(number, connection, context):
    """The connection, wrapped in TLS when there is a context; None (and
    "TLSFAIL i" printed) when the handshake fails."""
    if context is None:
        return connection
    try:
        return context.wrap_socket(connection, server_side=True)
    except (ssl.SSLError, OSError):
        report('TLSFAIL %d' % number)
        connection.close()
        return None


def echo(number, connection, context=None):
    connection = tls_server(number, connection, context)
    if connection is None:
        return
    while True:
        try:
            data = connection.recv(65536)
        except OSError:
            data = b''
        if not data:
            report('EOF %d' % number)
            return
        report('DATA %d %s' % (number, h(data)))
        try:
            connection.sendall(data)
        except OSError:
            pass


def body_bytes(n):
    return bytes((i * 7 + 3) % 251 for i in range(n))


def http_answer(path, body):
    """(bytes to send, close after, write one byte at a time) for a path:
    /sized/N /chunked/N (chunks of up to 16 KiB, with an extension)
    /trailer/N (chunked with a trailer field) /until-close/N /status/CODE
    (no body, no length) /server-error (500, Connection: close)
    /close/LETTERS (Connection: LETTERS) /cookie/NAME=VALUE /echo (the
    request body) /bytewise/N (sized, one byte per write) /silent (no
    answer) /hang-up (a close at once) /cut-sized/N and /cut-chunked/N (half
    the body, then a close) /raw/HEX (the bytes, then a close)."""
    parts = path.split('/')
    kind = parts[1] if len(parts) > 1 else ''
    arg = parts[2] if len(parts) > 2 else '0'
    ok = b'HTTP/1.1 200 OK\r\n'
    if kind in ('sized', 'bytewise'):
        data = body_bytes(int(arg))
        return ok + b'Content-Length: %d\r\n\r\n' % len(data) + data, False, kind == 'bytewise'
    if kind in ('chunked', 'trailer'):
        data = body_bytes(int(arg))
        out = ok + b'Transfer-Encoding: chunked\r\n\r\n'
        for at in range(0, len(data), 16384):
            piece = data[at:at + 16384]
            out += b'%x;n=v\r\n' % len(piece) + piece + b'\r\n'
        out += b'0\r\n' + (b'X-Sum: 1\r\n' if kind == 'trailer' else b'') + b'\r\n'
        return out, False, False
    if kind == 'until-close':
        return ok + b'\r\n' + body_bytes(int(arg)), True, False
    if kind == 'status':
        return b'HTTP/1.1 %s X\r\n\r\n' % arg.encode(), False, False
    if kind == 'server-error':
        return (b'HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n'
                b'Content-Length: 4\r\n\r\nfail'), False, False
    if kind == 'close':
        return ok + b'Connection: ' + arg.encode() + b'\r\nContent-Length: 2\r\n\r\nok', False, False
    if kind == 'cookie':
        return (ok + b'Set-Cookie: ' + urllib.parse.unquote(arg).encode() +
                b'\r\nContent-Length: 2\r\n\r\nok'), False, False
    if kind == 'echo':
        return ok + b'Content-Length: %d\r\n\r\n' % len(body) + body, False, False
    if kind in ('cut-sized', 'cut-chunked'):
        data = body_bytes(int(arg))
        if kind == 'cut-sized':
            head = ok + b'Content-Length: %d\r\n\r\n' % len(data)
        else:
            head = ok + b'Transfer-Encoding: chunked\r\n\r\n%x\r\n' % len(data)
        return head + data[:len(data) // 2], True, False
    if kind == 'raw':
        return bytes.fromhex(arg), True, False
    return b'HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n', False, False


def http_serve(number, connection, context=None):
    connection = tls_server(number, connection, context)
    if connection is None:
        return
    pending = b''
    try:
        while True:
            while b'\r\n\r\n' not in pending:
                data = connection.recv(65536)
                if not data:
                    report('EOF %d' % number)
                    return
                pending += data
            head, _, pending = pending.partition(b'\r\n\r\n')
            lines = head.decode('latin-1').split('\r\n')
            method, path = lines[0].split(' ')[:2]
            fields = {}
            for line in lines[1:]:
                name, _, value = line.partition(':')
                fields[name.strip().lower()] = value.strip()
            length = int(fields.get('content-length', '0'))
            while len(pending) < length:
                data = connection.recv(65536)
                if not data:
                    report('EOF %d' % number)
                    return
                pending += data
            body, pending = pending[:length], pending[length:]
            report('REQUEST %d %s %s' % (number, method, path))
            report('COOKIE %d %s' % (number, h(fields.get('cookie', '').encode('latin-1'))))
            report('HOST %d %s' % (number, h(fields.get('host', '').encode('latin-1'))))
            if path == '/silent':
                while connection.recv(65536):
                    pass
                report('EOF %d' % number)
                return
            if path == '/hang-up':
                connection.close()
                return
            answer, close, bytewise = http_answer(path, body)
            if bytewise:
                for at in range(len(answer)):
                    connection.sendall(answer[at:at + 1])
            else:
                connection.sendall(answer)
            if close:
                connection.close()
                return
    except OSError:
        report('EOF %d' % number)


def conn():
    global QUIET
    args = sys.argv[2:]
    reply = split = path = context = None
    is_proxy = False
    is_http = False
    while args:
        option = args.pop(0)
        if option == '--proxy':
            is_proxy = True
            value = args.pop(0)
            reply = None if value == '-' else bytes.fromhex(value)
        elif option == '--http':
            is_http = True
        elif option == '--quiet':
            QUIET = True
        elif option == '--split':
            split = int(args.pop(0))
        elif option == '--unix':
            path = args.pop(0)
        elif option == '--tls':
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(args.pop(0), args.pop(0))
        elif option == '--tls-version':
            version = {'1.2': ssl.TLSVersion.TLSv1_2, '1.3': ssl.TLSVersion.TLSv1_3}[args.pop(0)]
            context.minimum_version = version
            context.maximum_version = version
    if path:
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(path)
        port = 0
    else:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(('127.0.0.1', 0))
        port = listener.getsockname()[1]
    listener.listen(64)
    connections = {}

    def accept():
        number = 0
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            number += 1
            connections[number] = connection
            report('ACCEPT %d' % number)
            if is_proxy:
                work = lambda n=number, c=connection: proxy(n, c, reply, split)
            elif is_http:
                work = lambda n=number, c=connection: http_serve(n, c, context)
            else:
                work = lambda n=number, c=connection: echo(n, c, context)
            threading.Thread(target=work, daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    with OUT:
        print('PORT %d' % port, flush=True)
    for line in sys.stdin:
        words = line.split()
        if words and words[0] == 'close':
            connection = connections.get(int(words[1]))
            if connection is not None:
                try:
                    connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                connection.close()
        elif words and words[0] == 'stop':
            break
    if path:
        os.unlink(path)


if __name__ == '__main__':
    {'serve': serve, 'ask': ask, 'conn': conn}[sys.argv[1]]()
