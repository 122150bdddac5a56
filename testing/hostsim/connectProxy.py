"""An HTTPS proxy that answers CONNECT requests with a tunnel to the named
host and port. Fault step proxy: "close", "silence", or {"reply": [status
line, header lines ...]} answered instead of the tunnel."""

import socket
import threading

from tlsRecords import ConnectionEnded


def _readline(sock):
    data = b""
    while not data.endswith(b"\n"):
        byte = sock.recv(1)
        if not byte or len(data) > 8192:
            raise ConnectionEnded()
        data += byte
    return data.rstrip(b"\r\n").decode("latin-1")


def _pump(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    for sock in (source, target):
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class Proxy:
    def __init__(self, record, fault):
        self.record = record
        self.fault = fault

    def serve(self, client):
        try:
            request = _readline(client)
            while _readline(client):
                pass
            word, _, rest = request.partition(" ")
            target = rest.split(" ")[0]
            self.record("proxy:request", request=request)
            action = self.fault()
            if action == "close":
                return
            if action == "silence":
                while client.recv(4096):
                    pass
                return
            if isinstance(action, dict):
                client.sendall("".join(l + "\r\n" for l in action.get("reply", [])).encode())
                return
            host, _, port = target.rpartition(":")
            if word != "CONNECT" or not port.isdigit():
                client.sendall(b"HTTP/1.1 400 Bad Request\r\n\r\n")
                return
            try:
                upstream = socket.create_connection((host, int(port)), timeout=10)
                upstream.settimeout(None)
            except OSError as failure:
                client.sendall(("HTTP/1.1 502 Bad Gateway (%s)\r\n\r\n" % failure.strerror)
                               .encode())
                return
            self.record("proxy:tunnel", target=target)
            client.sendall(b"HTTP/1.1 200 Connection established\r\n"
                           b"Proxy-Agent: hostsim\r\n\r\n")
            back = threading.Thread(target=_pump, args=(upstream, client), daemon=True)
            back.start()
            _pump(client, upstream)
            back.join()
            upstream.close()
        except (ConnectionEnded, OSError):
            pass
        finally:
            client.close()
