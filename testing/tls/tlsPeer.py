#!/usr/bin/env python3
"""TLS peers for the TLS stream tests, standard library only.

    tlsPeer.py server MODE [--cert C --key K] [--tls 1.2|1.3] [--ca CA]
    tlsPeer.py client PORT [--cert C --key K] [--send TEXT]
    tlsPeer.py random PORT N

server: listens on a free loopback port, prints "PORT <n>" and serves one
connection, then prints "DONE" and exits:

    echo      TLS: sends back everything it reads, until the client closes
              (with --ca the client must present a certificate the CA signed)
    reset     TLS: reads one byte after the handshake, then resets the
              connection (SO_LINGER 0)
    garbage   plain TCP: reads the client's hello, answers with 300 random
              bytes and closes
    cut       plain TCP: reads the client's hello, answers with the first
              half of a handshake record and closes

client: connects to PORT with TLS (the server is not checked), presenting
the certificate when one is given; sends TEXT (default "hello from
python\\n"), prints "GOT <bytes read until the server closes>", then "DONE".

random: connects to PORT, sends N random bytes, reads until the server
closes, then prints "DONE".
"""
import argparse
import os
import socket
import ssl
import struct
import sys


def report(text):
    print(text, flush=True)


def server_context(args):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    if args.tls == "1.2":
        context.maximum_version = ssl.TLSVersion.TLSv1_2
    elif args.tls == "1.3":
        context.minimum_version = ssl.TLSVersion.TLSv1_3
    if args.ca:
        context.verify_mode = ssl.CERT_REQUIRED
        context.load_verify_locations(args.ca)
    return context


def serve(args):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    report("PORT %d" % listener.getsockname()[1])
    connection, _ = listener.accept()
    if args.mode in ("echo", "reset"):
        try:
            tls = server_context(args).wrap_socket(connection, server_side=True)
        except (ssl.SSLError, OSError) as error:
            report("HANDSHAKE FAILED %s" % error)
            return
        report("HANDSHAKE DONE")
        if args.mode == "echo":
            while True:
                data = tls.recv(65536)
                if not data:
                    break
                tls.sendall(data)
        else:
            tls.recv(1)
            tls.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            tls.close()
    elif args.mode in ("garbage", "cut"):
        connection.recv(65536)
        if args.mode == "garbage":
            connection.sendall(os.urandom(300))
        else:
            # A handshake record that announces 512 bytes and brings 40.
            connection.sendall(b"\x16\x03\x03\x02\x00" + os.urandom(40))
    else:
        raise SystemExit("unknown mode " + args.mode)
    connection.close()
    report("DONE")


def client(args):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    if args.cert:
        context.load_cert_chain(args.cert, args.key)
    with socket.create_connection(("127.0.0.1", args.port)) as plain:
        with context.wrap_socket(plain) as tls:
            tls.sendall(args.send.encode())
            received = b""
            while True:
                data = tls.recv(65536)
                if not data:
                    break
                received += data
            report("GOT " + received.decode(errors="replace"))
    report("DONE")


def random_client(args):
    with socket.create_connection(("127.0.0.1", args.port)) as plain:
        plain.sendall(os.urandom(args.count))
        while plain.recv(65536):
            pass
    report("DONE")


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="role", required=True)
    s = sub.add_parser("server")
    s.add_argument("mode")
    s.add_argument("--cert")
    s.add_argument("--key")
    s.add_argument("--tls")
    s.add_argument("--ca")
    c = sub.add_parser("client")
    c.add_argument("port", type=int)
    c.add_argument("--cert")
    c.add_argument("--key")
    c.add_argument("--send", default="hello from python\n")
    r = sub.add_parser("random")
    r.add_argument("port", type=int)
    r.add_argument("count", type=int)
    args = parser.parse_args()
    try:
        if args.role == "server":
            serve(args)
        elif args.role == "client":
            client(args)
        else:
            random_client(args)
    except (ConnectionError, ssl.SSLError) as error:
        report("FAILED %s" % error)
        sys.exit(1)


if __name__ == "__main__":
    main()
