#!/usr/bin/env python3
"""Python's own HTTP, URL, cookie and date code as a peer for the HTTP
layer's tests. Every text crosses as hexadecimal, so any byte survives.

  httpPeer.py serve   serves on a loopback port (printed first) until its
                      standard input closes:
                        /case/N   answers with header case N of CASES
                        /view/N   what http.client reads from /case/N
                        any other path: what http.server read of the request
  httpPeer.py ask     answers one question a line from standard input
  httpPeer.py conn [--proxy REPLY] [--split N] [--unix PATH]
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
                      With --tls every connection is TLS (the echo peer
                      only); a failed handshake prints "TLSFAIL i".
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


def report(text):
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


def echo(number, connection, context=None):
    if context is not None:
        try:
            connection = context.wrap_socket(connection, server_side=True)
        except (ssl.SSLError, OSError):
            report('TLSFAIL %d' % number)
            connection.close()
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


def conn():
    args = sys.argv[2:]
    reply = split = path = context = None
    is_proxy = False
    while args:
        option = args.pop(0)
        if option == '--proxy':
            is_proxy = True
            value = args.pop(0)
            reply = None if value == '-' else bytes.fromhex(value)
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
            work = (lambda n=number, c=connection: proxy(n, c, reply, split)) if is_proxy \
                else (lambda n=number, c=connection: echo(n, c, context))
            threading.Thread(target=work, daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    report('PORT %d' % port)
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
