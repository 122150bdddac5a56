#!/usr/bin/env python3
"""A system-log receiver for tests: binds a datagram socket at the given
path, says "ready", then writes every datagram it receives as one line of
hex digits to standard output. It ends when its standard input closes."""
import os
import select
import socket
import sys


def main():
    path = sys.argv[1]
    receiver = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    receiver.bind(path)
    # Senders may run as other users (impersonated threads, for example).
    os.chmod(path, 0o666)
    sys.stdout.write("ready\n")
    sys.stdout.flush()
    while True:
        readable, _, _ = select.select([receiver, sys.stdin], [], [])
        if sys.stdin in readable and not os.read(sys.stdin.fileno(), 4096):
            return
        if receiver in readable:
            data = receiver.recv(65536)
            sys.stdout.write(data.hex() + "\n")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
