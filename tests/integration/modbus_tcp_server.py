#!/usr/bin/python3
"""The pymodbus 3 Modbus TCP server for the integration tests, on 127.0.0.1,
with the tables and the control channel of modbus_rtu_server.py (whose
helpers it uses).

  modbus_tcp_server.py --port PORT [--stations 1,2] [--gateway]   (port 0: a free one)

--gateway answers a unit it does not have with exception 0x0B (gateway
target device failed to respond), as a Modbus TCP gateway does; without it
such a request is not answered.

Output on stdout: 'TCP 127.0.0.1:PORT', then 'READY' once it listens. Ends
when stdin closes or on 'quit'.
"""

import argparse
import asyncio
import logging

from pymodbus.server.async_io import ModbusTcpServer
from pymodbus.datastore import ModbusServerContext

from modbus_rtu_server import serve_control, station_context


async def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--stations", default="1")
    parser.add_argument("--gateway", action="store_true")
    args = parser.parse_args()
    stations = [int(item) for item in args.stations.split(",")]
    if args.gateway:
        # pymodbus logs each unknown unit as an error; for a gateway that
        # answer is its job, and a scan asks for 256 units.
        logging.getLogger("pymodbus").setLevel(logging.CRITICAL)
    context = ModbusServerContext(slaves={s: station_context() for s in stations},
                                  single=False)
    server = ModbusTcpServer(context, address=("127.0.0.1", args.port),
                             allow_reuse_address=True,
                             ignore_missing_slaves=not args.gateway)
    serving = asyncio.ensure_future(server.serve_forever())
    await server.serving
    port = server.server.sockets[0].getsockname()[1]

    await serve_control(context, stations, "TCP 127.0.0.1:%d" % port)
    await server.shutdown()
    serving.cancel()


if __name__ == "__main__":
    asyncio.run(main())
