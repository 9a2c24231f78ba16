#!/usr/bin/python3
"""A tiny STUN responder for the router rig: answers every Binding Request
with the address and port it came from (MAPPED-ADDRESS, XOR-MAPPED-ADDRESS)
and names itself as the "other" address, from the socket it arrived on.
miniupnpd learns its router's internet address from it.

    stun_responder.py ADDRESS [PORT]

Runs until it is sent SIGTERM."""

import signal
import socket
import struct
import sys

MAGIC = 0x2112A442
BINDING_REQUEST = 0x0001
BINDING_RESPONSE = 0x0101


def address_attribute(kind, address, port, xor=False):
    packed = struct.unpack("!I", socket.inet_aton(address))[0]
    if xor:
        port ^= MAGIC >> 16
        packed ^= MAGIC
    return struct.pack("!HHBBHI", kind, 8, 0, 1, port, packed)


def response(request, source, own):
    kind, _, magic = struct.unpack("!HHI", request[:8])
    if kind != BINDING_REQUEST:
        return None
    attributes = (address_attribute(0x0001, *source) + address_attribute(0x0020, *source, xor=True)
                  + address_attribute(0x802B, *own) + address_attribute(0x802C, *own)
                  + address_attribute(0x0004, *own) + address_attribute(0x0005, *own))
    return struct.pack("!HHI", BINDING_RESPONSE, len(attributes), magic) + request[8:20] + attributes


def main():
    address = sys.argv[1]
    port = int(sys.argv[2]) if len(sys.argv) > 2 else 3478
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as server:
        server.bind((address, port))
        print(f"STUN on {address}:{port}", flush=True)
        while True:
            request, source = server.recvfrom(2048)
            if len(request) >= 20:
                answer = response(request, source, (address, port))
                if answer:
                    server.sendto(answer, source)


if __name__ == "__main__":
    main()
