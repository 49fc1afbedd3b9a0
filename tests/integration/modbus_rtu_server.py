#!/usr/bin/python3
"""A second, independent Modbus RTU slave for the integration tests: the
pymodbus 3 serial server on a serial device, with several stations.

Every station has the tables the driver maps its areas onto (coils with QX
from 0 and MX from 3000, discrete inputs, holding registers with QW from 0 and
MW from 3000, input registers), all zero at the start.

Output on stdout: 'PTY DEVICE' and 'READY' once the server really listens on
the device. Control commands on stdin, one per line, answered on stdout with
the same words as vantrell-plcsim's control channel:
  get TABLE ADDR N [@S]          -> OK v1 .. vN
  set TABLE ADDR V1 [V2 ..] [@S] -> OK          TABLE: coil input hreg ireg
  quit                           -> OK, then exit
The server ends when stdin closes.

With --limit REGISTER=MAX (repeatable) a holding register of every station
keeps at most MAX, as a PLC program that limits a setpoint does: a write of
more is confirmed as usual, and the register holds MAX.
"""

import argparse
import asyncio
import os
import sys

from pymodbus.datastore import (
    ModbusSequentialDataBlock,
    ModbusServerContext,
    ModbusSlaveContext,
)
from pymodbus.server import StartAsyncSerialServer
from pymodbus.transaction import ModbusRtuFramer

# Table sizes as the driver's areas need them: MX is 7816 bytes of bits from
# coil 3000, MW 4095 words from register 3000.
COILS = 3000 + 7816 * 8
INPUTS = 4096
HOLDING = 3000 + 4095
INPUT_REGISTERS = 256

# The datastore's function code of each table (read coils, read discrete
# inputs, read holding registers, read input registers).
TABLES = {"coil": (1, COILS), "input": (2, INPUTS), "hreg": (3, HOLDING),
          "ireg": (4, INPUT_REGISTERS)}


class LimitedBlock(ModbusSequentialDataBlock):
    """Holding registers of which some keep within a limit."""

    def __init__(self, address, values, limits):
        super().__init__(address, values)
        self.limits = limits

    def setValues(self, address, values):
        if not isinstance(values, list):
            values = [values]
        values = [min(value, self.limits.get(address + i, value))
                  for i, value in enumerate(values)]
        super().setValues(address, values)


def station_context(limits=None):
    # zero_mode: address n is datastore entry n (without it pymodbus adds 1).
    return ModbusSlaveContext(
        co=ModbusSequentialDataBlock(0, [0] * COILS),
        di=ModbusSequentialDataBlock(0, [0] * INPUTS),
        hr=LimitedBlock(0, [0] * HOLDING, limits or {}),
        ir=ModbusSequentialDataBlock(0, [0] * INPUT_REGISTERS),
        zero_mode=True)


def answer(context, stations, line):
    words = line.split()
    if not words:
        return None
    station = stations[0]
    if len(words) > 1 and words[-1].startswith("@"):
        try:
            station = int(words[-1][1:])
        except ValueError:
            return "ERR bad station " + words[-1][1:]
        if station not in stations:
            return "ERR no station %d" % station
        words.pop()
    verb = words[0]
    if verb == "quit":
        return "OK"
    if verb not in ("get", "set") or len(words) < 4 or words[1] not in TABLES:
        return "ERR usage: get TABLE ADDR N [@S] | set TABLE ADDR V1 [V2..] [@S]"
    function, size = TABLES[words[1]]
    bits = words[1] in ("coil", "input")
    try:
        address = int(words[2], 0)
        numbers = [int(word, 0) for word in words[3:]]
    except ValueError:
        return "ERR bad number"
    slave = context[station]
    if verb == "get":
        if len(numbers) != 1 or numbers[0] < 1 or address < 0 or address + numbers[0] > size:
            return "ERR out of range"
        values = slave.getValues(function, address, numbers[0])
        return "OK " + " ".join(str(int(value)) for value in values)
    if address < 0 or address + len(numbers) > size:
        return "ERR out of range"
    if any(value < 0 or value > (1 if bits else 0xFFFF) for value in numbers):
        return "ERR bad value"
    slave.setValues(function, address, [bool(v) if bits else v for v in numbers])
    return "OK"


async def serve_control(context, stations, announcement):
    """Prints the announcement and 'READY', then answers the control commands
    on stdin until it closes or says 'quit'."""
    loop = asyncio.get_running_loop()
    finished = asyncio.Event()
    pending = bytearray()

    def on_control():
        chunk = os.read(sys.stdin.fileno(), 4096)
        if not chunk:
            finished.set()
            return
        pending.extend(chunk)
        while b"\n" in pending:
            end = pending.index(b"\n")
            line = pending[:end].decode(errors="replace")
            del pending[:end + 1]
            reply = answer(context, stations, line)
            if reply:
                print(reply, flush=True)
            if line.split()[:1] == ["quit"]:
                finished.set()

    loop.add_reader(sys.stdin.fileno(), on_control)
    print(announcement, flush=True)
    print("READY", flush=True)
    await finished.wait()
    loop.remove_reader(sys.stdin.fileno())


async def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--device", required=True)
    parser.add_argument("--baud", type=int, default=115200)
    parser.add_argument("--stations", default="1",
                        help="comma-separated station numbers, e.g. 1,5,17")
    parser.add_argument("--limit", action="append", default=[],
                        metavar="REGISTER=MAX",
                        help="a holding register that keeps at most MAX")
    args = parser.parse_args()
    stations = [int(item) for item in args.stations.split(",")]
    limits = {}
    for item in args.limit:
        register, _, most = item.partition("=")
        limits[int(register, 0)] = int(most, 0)

    context = ModbusServerContext(slaves={s: station_context(limits) for s in stations},
                                  single=False)
    # The serial server's default framer is ASCII. Requests to stations not
    # served are ignored (a real line has other devices on it); station 0 is
    # a broadcast that every station carries out and none answers.
    server = await StartAsyncSerialServer(
        context=context, framer=ModbusRtuFramer, port=args.device,
        baudrate=args.baud, bytesize=8, parity="N", stopbits=1,
        ignore_missing_slaves=True, broadcast_enable=True, defer_start=True)
    await server.start()
    # pymodbus reports a port that failed to open only in its debug log.
    if server.transport is None:
        print("modbus_rtu_server: cannot open %s" % args.device, file=sys.stderr)
        sys.exit(1)

    await serve_control(context, stations, "PTY " + args.device)
    await server.shutdown()


if __name__ == "__main__":
    asyncio.run(main())
