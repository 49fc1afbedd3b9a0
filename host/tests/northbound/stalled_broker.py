#!/usr/bin/python3
"""An MQTT broker that stops reading: it accepts each connection, answers
its CONNECT with a CONNACK, and then never reads from it again, so that
the client's socket fills up and nothing it publishes is acknowledged.

    stalled_broker.py

Prints "PORT N" (127.0.0.1, a free port), then "CONNACK" for every
connection it answered. Ends when stdin closes."""

import socket
import sys
import threading

server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
# A small receive buffer: the client's sends back up early.
server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
server.bind(("127.0.0.1", 0))
server.listen(8)
print("PORT %d" % server.getsockname()[1], flush=True)
held = []


def serve():
    while True:
        connection, _ = server.accept()
        connection.recv(4096)  # the CONNECT (and whatever came with it)
        connection.sendall(bytes([0x20, 0x02, 0x00, 0x00]))
        held.append(connection)  # kept open, never read again
        print("CONNACK", flush=True)


threading.Thread(target=serve, daemon=True).start()
sys.stdin.read()
