#!/usr/bin/python3
"""A Modbus RTU slave with scripted misbehaviour, for the faults the simulated
PLC cannot show: a reply from another station or for another function, the
request echoed back, a short or a long reply, a reply split into many small
pieces, a flood of bytes, a late reply from a station that is a device of its
own (the other stations answer meanwhile), and over TCP a server that never answers, one that
resets the connection in the middle of a reply and one that restarts.

Every station has holding registers 0..7094 (QW from 0, MW from 3000), zero
at the start; read holding registers (3), write single register (6) and write
multiple registers (16) are served. Only the requests of the faulty station
(--fault-station) misbehave; a write that arrives whole is carried out, as a
PLC does, whatever becomes of its reply, and is logged. --fault-station 0
makes every station misbehave (a server that never answers).

Output on stdout: 'PTY DEVICE' or 'TCP 127.0.0.1:PORT', then 'READY'. Control
commands on stdin, as vantrell-plcsim's control channel answers them:
  get hreg ADDR N [@S]         -> OK v1 .. vN
  set hreg ADDR V1 [V2 ..] [@S] -> OK
  stats                         -> OK requests=N writes=N faults=N
  writes                        -> OK S:ADDR=V,... (every register write carried out)
  quit                          -> OK, then exit
The peer ends when stdin closes.
"""

import argparse
import os
import select
import socket
import struct
import sys
import termios
import time
import tty

HOLDING = 3000 + 4095
FAULTS = ("none", "other-station", "other-function", "echo", "short", "long", "split",
          "flood", "late", "tcp-silent", "tcp-reset", "tcp-restart")


def crc(data):
    value = 0xFFFF
    for byte in data:
        value ^= byte
        for _ in range(8):
            value = (value >> 1) ^ 0xA001 if value & 1 else value >> 1
    return struct.pack("<H", value)


def framed(body):
    return body + crc(body)


class Peer:
    def __init__(self, stations, fault, fault_station):
        self.tables = {s: [0] * HOLDING for s in stations}
        self.fault = fault
        self.fault_station = fault_station
        self.requests = 0
        self.faults = 0
        self.written = []  # (station, register, value) in the order carried out
        self.late_ms = 300

    def request_length(self, data):
        """The length of the request at the start of data, 0 while unknown."""
        if len(data) < 2:
            return 0
        if data[1] in (3, 6):
            return 8
        if data[1] == 16:
            return 9 + data[6] if len(data) >= 7 else 0
        return len(data)  # not served: taken whole and ignored

    def carry_out(self, request):
        """The normal reply to a whole request, or None (not served)."""
        if len(request) < 4 or crc(request[:-2]) != request[-2:]:
            return None
        station, function = request[0], request[1]
        if station not in self.tables:
            return None
        table = self.tables[station]
        if function == 3:
            first, count = struct.unpack(">HH", request[2:6])
            if count < 1 or count > 125 or first + count > HOLDING:
                return framed(bytes([station, 0x83, 2]))
            values = table[first:first + count]
            return framed(bytes([station, 3, 2 * count]) + struct.pack(">%dH" % count, *values))
        if function == 6:
            register, value = struct.unpack(">HH", request[2:6])
            if register >= HOLDING:
                return framed(bytes([station, 0x86, 2]))
            table[register] = value
            self.written.append((station, register, value))
            return request
        if function == 16:
            first, count = struct.unpack(">HH", request[2:6])
            if first + count > HOLDING:
                return framed(bytes([station, 0x90, 2]))
            values = struct.unpack(">%dH" % count, request[7:7 + 2 * count])
            for offset, value in enumerate(values):
                table[first + offset] = value
                self.written.append((station, first + offset, value))
            return framed(request[:6])
        return framed(bytes([station, function | 0x80, 1]))

    def misbehave(self, request, reply):
        """The pieces to send for a reply of the faulty station: (delay s, bytes)."""
        self.faults += 1
        fault = self.fault
        if fault == "other-station":
            return [(0, framed(bytes([(reply[0] % 247) + 1]) + reply[1:-2]))]
        if fault == "other-function":
            function = 4 if reply[1] == 3 else 3
            return [(0, framed(bytes([reply[0], function]) + reply[2:-2]))]
        if fault == "echo":
            return [(0, request), (0, reply)]
        if fault == "short":
            return [(0, reply[:-3])]
        if fault == "long":
            # Two data bytes more than asked for, the byte count to match.
            body = reply[:-2]
            if body[1] == 3:
                body = body[:2] + bytes([body[2] + 2]) + body[3:] + b"\x00\x00"
            else:
                body = body + b"\x00\x00"
            return [(0, framed(body))]
        if fault == "split":
            return [(0.0003, reply[i:i + 1]) for i in range(len(reply))]
        if fault == "late":
            # As a device of its own on the line: the reply goes out late
            # while the other stations go on answering (on a real bus the
            # two may collide).
            return [(-self.late_ms / 1000.0, reply)]
        if fault == "flood":
            return [(0.001, b"\xA5" * 64) for _ in range(20)]
        return [(0, reply)]

    def answer(self, request):
        """The pieces to send for one whole request."""
        self.requests += 1
        reply = self.carry_out(request)
        if reply is None or request[0] == 0:
            return []
        if self.fault_station in (0, request[0]) and self.fault in FAULTS[1:9]:
            return self.misbehave(request, reply)
        return [(0, reply)]

    def control(self, line):
        words = line.split()
        if not words:
            return None
        station = sorted(self.tables)[0]
        if len(words) > 1 and words[-1].startswith("@"):
            station = int(words[-1][1:])
            words.pop()
        if station not in self.tables:
            return "ERR no station %d" % station
        verb = words[0]
        if verb == "quit":
            return "OK"
        if verb == "stats":
            return "OK requests=%d writes=%d faults=%d" % (self.requests, len(self.written),
                                                          self.faults)
        if verb == "writes":
            return "OK " + ",".join("%d:%d=%d" % w for w in self.written)
        if verb not in ("get", "set") or len(words) < 4 or words[1] != "hreg":
            return "ERR usage"
        address = int(words[2], 0)
        numbers = [int(word, 0) for word in words[3:]]
        table = self.tables[station]
        if verb == "get":
            return "OK " + " ".join(str(v) for v in table[address:address + numbers[0]])
        table[address:address + len(numbers)] = numbers
        return "OK"


def write_line(line, data):
    """Writes all of data to the line, waiting (at most 200 ms) while the
    terminal's buffer is full; false when some of it did not fit (it is
    lost, as on a line nobody reads)."""
    deadline = time.monotonic() + 0.2
    while data and time.monotonic() < deadline:
        try:
            data = data[os.write(line, data):]
        except BlockingIOError:
            select.select([], [line], [], 0.05)
    return not data


def serve(peer, args):
    """Serves the line (a device or TCP connections) and the control channel
    until stdin closes."""
    listener = None
    line = None
    if args.tcp:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", args.port))
        listener.listen(1)
        port = listener.getsockname()[1]
        print("TCP 127.0.0.1:%d" % port, flush=True)
    elif args.pty:
        # A pseudo-terminal of its own: the far end for the host, which this
        # side keeps open as well, so that the line outlives the host's
        # closing it.
        line, far = os.openpty()
        tty.setraw(far, termios.TCSANOW)
        tty.setraw(line, termios.TCSANOW)
        os.set_blocking(line, False)
        print("PTY %s" % os.ttyname(far), flush=True)
    else:
        line = os.open(args.device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(line, termios.TCSANOW)
        print("PTY %s" % args.device, flush=True)
    print("READY", flush=True)
    connection = None
    pending = bytearray()
    control = bytearray()
    restart_at = 0.0
    due = []  # (time, bytes) of late replies not yet sent
    while True:
        now = time.monotonic()
        for item in [item for item in due if item[0] <= now]:
            due.remove(item)
            if line is not None:
                write_line(line, item[1])
            elif connection is not None:
                connection.sendall(item[1])
        sources = [sys.stdin.fileno()]
        if listener is not None and connection is None:
            sources.append(listener.fileno())
        if connection is not None:
            sources.append(connection.fileno())
        if line is not None:
            sources.append(line)
        if listener is None and args.tcp and time.monotonic() >= restart_at:
            listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            listener.bind(("127.0.0.1", port))
            listener.listen(1)
            continue
        wait = 0.05 if not due else max(0.0, min(0.05, min(d for d, _ in due) - now))
        ready, _, _ = select.select(sources, [], [], wait)
        if sys.stdin.fileno() in ready:
            chunk = os.read(sys.stdin.fileno(), 4096)
            if not chunk:
                return
            control.extend(chunk)
            while b"\n" in control:
                end = control.index(b"\n")
                text = control[:end].decode(errors="replace")
                del control[:end + 1]
                reply = peer.control(text)
                if reply:
                    print(reply, flush=True)
                if text.split()[:1] == ["quit"]:
                    return
        if listener is not None and listener.fileno() in ready:
            connection, _ = listener.accept()
            connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            pending.clear()
        source = None
        if connection is not None and connection.fileno() in ready:
            source = connection
            try:
                data = connection.recv(4096)
            except OSError:
                data = b""
            if not data:
                connection.close()
                connection = None
                continue
            pending.extend(data)
        elif line is not None and line in ready:
            try:
                pending.extend(os.read(line, 4096))
            except (BlockingIOError, OSError):
                time.sleep(0.01)
        while pending:
            length = peer.request_length(pending)
            if length == 0 or len(pending) < length:
                break
            request = bytes(pending[:length])
            del pending[:length]
            faulty = args.fault_station in (0, request[0])
            pieces = peer.answer(request)
            if source is not None and faulty and args.fault == "tcp-silent":
                peer.faults += 1
                continue
            if source is not None and faulty and args.fault == "tcp-reset" and pieces:
                peer.faults += 1
                reply = pieces[0][1]
                source.sendall(reply[:len(reply) // 2])
                source.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                source.close()
                connection = None
                pending.clear()
                break
            if source is not None and faulty and args.fault == "tcp-restart" and \
                    peer.requests % 5 == 0:
                peer.faults += 1
                source.close()
                connection = None
                listener.close()
                listener = None
                restart_at = time.monotonic() + 0.3
                pending.clear()
                break
            for delay, piece in pieces:
                if delay < 0:
                    due.append((time.monotonic() - delay, piece))
                    continue
                if delay:
                    time.sleep(delay)
                if source is not None:
                    source.sendall(piece)
                elif not write_line(line, piece):
                    break


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--device", help="the serial device to serve (a pseudo-terminal)")
    parser.add_argument("--pty", action="store_true", help="serve a pseudo-terminal of its own")
    parser.add_argument("--tcp", action="store_true", help="serve raw RTU frames over TCP")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--stations", default="1")
    parser.add_argument("--fault", default="none", choices=FAULTS)
    parser.add_argument("--fault-station", type=int, default=0)
    parser.add_argument("--late-ms", type=int, default=300, help="late: the reply's delay")
    args = parser.parse_args()
    if (args.device is not None) + args.pty + args.tcp != 1:
        parser.error("give exactly one of --device, --pty and --tcp")
    peer = Peer([int(s) for s in args.stations.split(",")], args.fault, args.fault_station)
    peer.late_ms = args.late_ms
    serve(peer, args)


if __name__ == "__main__":
    main()
