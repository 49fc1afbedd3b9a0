#!/usr/bin/python3
"""Publishes one Sparkplug B command (NCMD or DCMD) and ends.

    mqtt_command.py PORT PYTHON_DIR TOPIC NAME=TYPE:VALUE...

TYPE is a Sparkplug data type name (Int16, UInt16, Float, Boolean, ...);
the payload is built with the protobuf module that protoc generated from
the payload schema (in PYTHON_DIR)."""

import sys
import time

import paho.mqtt.publish as publish

port = int(sys.argv[1])
sys.path.insert(0, sys.argv[2])
topic = sys.argv[3]

import sparkplug_b_pb2  # noqa: E402

payload = sparkplug_b_pb2.Payload()
payload.timestamp = int(time.time() * 1000)
for item in sys.argv[4:]:
    name, typed = item.split("=", 1)
    type_name, value = typed.split(":", 1)
    metric = payload.metrics.add()
    metric.name = name
    metric.datatype = sparkplug_b_pb2.DataType.Value(type_name)
    if type_name == "Boolean":
        metric.boolean_value = value == "true"
    elif type_name in ("Float",):
        metric.float_value = float(value)
    elif type_name in ("Double",):
        metric.double_value = float(value)
    elif type_name in ("Int64", "UInt64"):
        metric.long_value = int(value) & 0xFFFFFFFFFFFFFFFF
    elif type_name == "String":
        metric.string_value = value
    else:
        metric.int_value = int(value) & 0xFFFFFFFF
publish.single(topic, payload.SerializeToString(), qos=0, hostname="127.0.0.1", port=port)
