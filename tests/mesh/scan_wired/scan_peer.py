#!/usr/bin/python3
"""An independent wired-scan peer for the interop tests, written from the
datagram layout alone: PyNaCl sealed boxes and python3-msgpack EXT objects.

  scan_peer.py node IFNAME SERIAL [stale|spoof|many]
      Answers probes on IFNAME like a node. With "stale", only the first probe
      is answered properly; every later one gets a response sealed to the
      first probe's key and one sealed to a key nobody holds. With "spoof",
      the response announces fe80::dead instead of the node's own address.
      With "many", each probe gets 300 responses, serials SERIAL-0 .. -299.
  scan_peer.py controller IFNAME SECONDS
      Sends malformed datagrams to the probe group, then one valid probe, and
      prints one JSON line per response it opens within SECONDS.
Prints "ready" once its sockets are bound.
"""
import json
import socket
import struct
import sys
import time

import msgpack
from nacl.public import PrivateKey, PublicKey, SealedBox

SIGNATURE = bytes.fromhex("ABCDEFAB")
PROBE_PORT, RESPONSE_PORT = 7783, 7784
FIELDS = {0: "unique", 1: "serial", 2: "os_name", 3: "os_build_num", 4: "os_update_num", 5: "os_version",
          6: "mac_address", 7: "ipv6_address", 8: "access_port", 10: "uptime"}


def frame(payload):
    return SIGNATURE + struct.pack(">HH", 1, len(payload)) + payload


def fields_of(stream):
    out = {}
    unpacker = msgpack.Unpacker(raw=True, max_array_len=0, max_map_len=0)
    unpacker.feed(stream)
    for obj in unpacker:
        if not isinstance(obj, msgpack.ExtType):
            raise ValueError("not an EXT object")
        out.setdefault(obj.code, obj.data)
    return out


def link_local(ifname):
    with open("/proc/net/if_inet6") as f:
        for line in f:
            parts = line.split()
            if parts[5] == ifname and parts[0].startswith("fe80"):
                return socket.inet_ntop(socket.AF_INET6, bytes.fromhex(parts[0]))
    raise SystemExit("no link-local address on " + ifname)


def mac_of(ifname):
    with open("/sys/class/net/%s/address" % ifname) as f:
        return bytes.fromhex(f.read().strip().replace(":", ""))


def response_stream(ifname, serial, spoof=False):
    with open("/proc/uptime") as f:
        uptime = int(float(f.read().split()[0]))
    address = socket.inet_pton(socket.AF_INET6, "fe80::dead" if spoof else link_local(ifname))
    values = {0: b"kestrova_hawkeye_hx7840", 1: serial.encode(), 2: b"PeerOS", 3: struct.pack(">I", 4321),
              4: b"\x02", 5: b"", 6: mac_of(ifname), 7: address, 8: struct.pack(">H", 443),
              10: struct.pack(">Q", uptime)}
    return b"".join(msgpack.packb(msgpack.ExtType(code, values[code])) for code in sorted(values))


def node(ifname, serial, mode):
    stale = mode == "stale"
    index = socket.if_nametoindex(ifname)
    listener = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    group = socket.inet_pton(socket.AF_INET6, "ff02::1")
    listener.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP, group + struct.pack("@I", index))
    listener.bind(("ff02::1", PROBE_PORT, 0, index))
    print("ready", flush=True)
    first_key = None
    while True:
        data, source = listener.recvfrom(9000)
        if len(data) < 8 or data[:4] != SIGNATURE or struct.unpack(">H", data[6:8])[0] != len(data) - 8:
            continue
        try:
            key = fields_of(data[8:]).get(9)
        except Exception:
            continue
        if key is None or len(key) != 32:
            continue
        keys = [key]
        if stale:
            if first_key is None:
                first_key = key
            else:
                keys = [first_key, bytes(PrivateKey.generate().public_key)]
        out = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        serials = ["%s-%d" % (serial, i) for i in range(300)] if mode == "many" else [serial]
        for k in keys:
            for s in serials:
                sealed = SealedBox(PublicKey(k)).encrypt(response_stream(ifname, s, mode == "spoof"))
                out.sendto(frame(sealed), (source[0].split("%")[0], RESPONSE_PORT, 0, index))
                if mode == "many":
                    time.sleep(0.003)  # paced: a loaded receiver keeps up
        out.close()


def controller(ifname, seconds):
    index = socket.if_nametoindex(ifname)
    own = link_local(ifname)
    secret = PrivateKey.generate()
    receiver = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    receiver.bind((own, RESPONSE_PORT, 0, index))
    sender = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    sender.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, index)
    sender.bind((own, 0, 0, index))
    print("ready", flush=True)
    target = ("ff02::1", PROBE_PORT, 0, index)
    key = bytes(secret.public_key)
    good = msgpack.packb(msgpack.ExtType(9, key))
    malformed = [
        b"\x00\x00\x00\x00" + frame(good)[4:],                      # bad signature
        SIGNATURE + struct.pack(">HH", 1, len(good) + 1) + good,     # length mismatch
        frame(good[:-5]),                                           # truncated EXT
        frame(bytes.fromhex("DDFFFFFFFF")),                         # array32 claiming 4 billion
        frame(msgpack.packb(msgpack.ExtType(9, key[:31]))),         # short key
    ]
    for datagram in malformed:
        sender.sendto(datagram, target)
    time.sleep(0.1)
    sender.sendto(frame(good), target)
    receiver.settimeout(0.2)
    box = SealedBox(secret)
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            data, source = receiver.recvfrom(9000)
        except socket.timeout:
            continue
        if data[:4] != SIGNATURE or struct.unpack(">H", data[6:8])[0] != len(data) - 8:
            continue
        fields = fields_of(box.decrypt(data[8:]))
        entry = {FIELDS[code]: value for code, value in fields.items() if code in FIELDS}
        result = {
            "from": source[0].split("%")[0],
            "unique": entry["unique"].decode(), "serial": entry["serial"].decode(),
            "os_name": entry["os_name"].decode(), "os_version": entry["os_version"].decode(),
            "os_build_num": struct.unpack(">I", entry["os_build_num"])[0],
            "os_update_num": entry["os_update_num"][0],
            "mac_address": ":".join("%02x" % b for b in entry["mac_address"]),
            "ipv6_address": socket.inet_ntop(socket.AF_INET6, entry["ipv6_address"]),
            "access_port": struct.unpack(">H", entry["access_port"])[0],
            "uptime": struct.unpack(">Q", entry["uptime"])[0],
        }
        print(json.dumps(result, sort_keys=True), flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "node":
        node(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else "")
    else:
        controller(sys.argv[2], float(sys.argv[3]))
