"""The second peer: pymodbus 3's synchronous serial client reading the same
four holding registers (3000..3003 of station 1) in a loop. pymodbus keeps
the Modbus RTU inter-frame silence before each request.

    pymodbus_master.py DEVICE BAUD SECONDS WARMUP

Prints one JSON object: exchanges, failures, seconds and the CPU seconds
(user + system) of the process in the window after the warm-up.
"""
import json
import logging
import resource
import sys
import time

from pymodbus.client import ModbusSerialClient


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def read(client):
    try:
        reply = client.read_holding_registers(3000, 4, slave=1)
    except TypeError:  # releases before 3.0 name the station "unit"
        reply = client.read_holding_registers(3000, 4, unit=1)
    return not reply.isError() and len(reply.registers) == 4


def main():
    device, baud, seconds, warmup = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
    logging.disable(logging.CRITICAL)
    client = ModbusSerialClient(port=device, baudrate=baud, bytesize=8, parity="N", stopbits=1,
                                timeout=1)
    if not client.connect():
        print("pymodbus-master: cannot open " + device, file=sys.stderr)
        return 1
    warm_until = time.monotonic() + warmup
    while time.monotonic() < warm_until:
        read(client)
    exchanges = failures = 0
    cpu_before = cpu_seconds()
    start = now = time.monotonic()
    while now < start + seconds:
        if read(client):
            exchanges += 1
        else:
            failures += 1
        now = time.monotonic()
    cpu = cpu_seconds() - cpu_before
    client.close()
    print(json.dumps({"exchanges": exchanges, "failures": failures, "seconds": now - start,
                      "cpu": cpu}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
