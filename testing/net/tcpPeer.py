#!/usr/bin/env python3
"""Loopback TCP peers for the stream tests, standard library only.

    tcpPeer.py MODE [ARG] [--host HOST]

Listens on a free port of HOST (default 127.0.0.1), prints "PORT <n>" and
serves connections one after the other until it is killed. For each
connection it prints "PEER <client address>:<port> LOCAL <address>:<port>"
(the ends as this side sees them), then:

    echo          sends back everything it reads, until the client closes
    greet TEXT    sends TEXT and closes
    silent        neither reads nor writes; keeps the connection open
    slowread N    reads N bytes every 5 ms until the client closes, then
                  prints "READ <total>"
    reset N       reads N bytes, then resets the connection (SO_LINGER 0)
"""
import socket
import struct
import sys
import time


def report(text):
    print(text, flush=True)


def serve(connection, mode, argument):
    if mode == "echo":
        while True:
            data = connection.recv(65536)
            if not data:
                break
            connection.sendall(data)
    elif mode == "greet":
        connection.sendall(argument.encode())
    elif mode == "silent":
        time.sleep(3600)
    elif mode == "slowread":
        total = 0
        while True:
            data = connection.recv(int(argument))
            if not data:
                break
            total += len(data)
            time.sleep(0.005)
        report("READ %d" % total)
    elif mode == "reset":
        wanted = int(argument)
        while wanted > 0:
            data = connection.recv(min(wanted, 65536))
            if not data:
                break
            wanted -= len(data)
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    else:
        raise SystemExit("unknown mode " + mode)
    connection.close()


def main():
    args = sys.argv[1:]
    host = "127.0.0.1"
    if "--host" in args:
        at = args.index("--host")
        host = args[at + 1]
        del args[at:at + 2]
    mode = args[0]
    argument = args[1] if len(args) > 1 else ""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    listener = socket.socket(family, socket.SOCK_STREAM)
    listener.bind((host, 0))
    listener.listen(16)
    report("PORT %d" % listener.getsockname()[1])
    while True:
        connection, peer = listener.accept()
        local = connection.getsockname()
        report("PEER %s:%d LOCAL %s:%d" % (peer[0], peer[1], local[0], local[1]))
        serve(connection, mode, argument)


if __name__ == "__main__":
    main()
