#!/usr/bin/python3
"""Subscribes to an MQTT broker and prints every message it gets, one JSON
object a line: Sparkplug B payloads decoded with the protobuf module that
protoc generated from the payload schema, other payloads as text.

    mqtt_listen.py PORT PYTHON_DIR TOPIC...

PYTHON_DIR holds sparkplug_b_pb2.py. The session is persistent (a fixed
client id, no clean start) and the subscriptions QoS 1, so that messages
that arrive while this client is away from a restarted broker wait for it.
Prints {"event": "subscribed"} once the broker confirmed the subscriptions
and {"event": "connected"} at every connection. Ends when stdin closes."""

import json
import sys
import threading

import paho.mqtt.client as mqtt

port = int(sys.argv[1])
sys.path.insert(0, sys.argv[2])
topics = sys.argv[3:]

import sparkplug_b_pb2  # noqa: E402

DataType = sparkplug_b_pb2.DataType
SIGNED_BITS = {DataType.Value("Int8"): 8, DataType.Value("Int16"): 16, DataType.Value("Int32"): 32}
lock = threading.Lock()


def emit(obj):
    with lock:
        sys.stdout.write(json.dumps(obj) + "\n")
        sys.stdout.flush()


def metric_value(metric):
    if metric.is_null:
        return None
    kind = metric.WhichOneof("value")
    if kind is None:
        return None
    value = getattr(metric, kind)
    bits = SIGNED_BITS.get(metric.datatype)
    if kind == "int_value" and bits is not None:
        value &= (1 << bits) - 1
        if value >= 1 << (bits - 1):
            value -= 1 << bits
    return value


def quality(metric):
    keys = list(metric.properties.keys)
    if "Quality" not in keys:
        return None
    return metric.properties.values[keys.index("Quality")].int_value


def decode(topic, payload):
    parts = topic.split("/")
    entry = {"topic": topic}
    if parts[0] != "spBv1.0":
        entry["text"] = payload.decode("utf-8", "replace")
        return entry
    message = sparkplug_b_pb2.Payload()
    message.ParseFromString(payload)
    entry["type"] = parts[2]
    entry["node"] = parts[3]
    if len(parts) > 4:
        entry["device"] = parts[4]
    entry["seq"] = message.seq if message.HasField("seq") else None
    entry["timestamp"] = message.timestamp
    entry["metrics"] = [
        {
            "name": m.name,
            "datatype": DataType.Name(m.datatype),
            "value": metric_value(m),
            "timestamp": m.timestamp,
            "historical": m.is_historical,
            "quality": quality(m),
        }
        for m in message.metrics
    ]
    return entry


def on_connect(client, userdata, flags, rc):
    emit({"event": "connected", "rc": rc})
    client.subscribe([(topic, 1) for topic in topics])


def on_subscribe(client, userdata, mid, granted):
    emit({"event": "subscribed"})


def on_message(client, userdata, msg):
    entry = decode(msg.topic, msg.payload)
    entry["retained"] = bool(msg.retain)
    emit(entry)


client = mqtt.Client(client_id="listen-%d-%s" % (port, "-".join(t.replace("/", "_") for t in topics))[:60],
                     clean_session=False)
client.on_connect = on_connect
client.on_subscribe = on_subscribe
client.on_message = on_message
client.reconnect_delay_set(min_delay=1, max_delay=1)
client.connect("127.0.0.1", port, keepalive=10)
client.loop_start()
sys.stdin.read()
client.loop_stop()
