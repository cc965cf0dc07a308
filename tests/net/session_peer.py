"""An independent session peer for the session tests, written from the wire protocol.

Usage: session_peer.py

A packet is a 7-byte header "<BHHH" (type, payload length, recipient, sender;
little-endian) and its payload. The peer opens raw connections and plays one
side of them, or runs a small host of its own. It reads one command per line on
standard input and answers each with one JSON line:

  connect PORT [RCVBUF]         open a connection; {"peer": k}
  send K TYPE TO FROM HEX       one packet; {"ok": true}
  raw K HEX [PAUSE_MS HEX ...]  bytes as given, pausing between the pieces
  announce K NAME FLAG          a type-1 announcement, then the answer; {"id", "hex"}
  recv K MS                     the next packet within MS; {"hex", "type", ...},
                                {"timeout": true} or {"closed": true}
  count K TYPE MS               reads until MS pass without a packet; how many
                                packets of TYPE came, and whether their payloads
                                counted up from 0 in order
  flood K N TO FROM SIZE        sends N texts whose payloads start with their
                                number, meanwhile answering further commands
  close K
  host PORT [RCVBUF]            a host: ids from 101, answers, routing
  hostlog                       every packet the host received, as hex
  hostsend CONN TYPE TO FROM HEX  a packet from the host on one of its connections
  hostdeaf                      the host stops reading its connections

It ends when its input closes, or after 120 seconds.
"""
import json
import os
import select
import socket
import struct
import sys
import threading
import time

LIFETIME = 120
HEADER = struct.Struct("<BHHH")


def packet(kind, to, sender, payload=b""):
    return HEADER.pack(kind, len(payload), to, sender) + payload


class Stream:
    """Gathers whole packets from a socket."""

    def __init__(self, sock):
        self.sock = sock
        self.data = b""
        self.closed = False

    def take(self):
        if len(self.data) >= 7:
            kind, length, to, sender = HEADER.unpack_from(self.data)
            if len(self.data) >= 7 + length:
                raw, self.data = self.data[:7 + length], self.data[7 + length:]
                return raw
        return None

    def read(self, ms):
        deadline = time.monotonic() + ms / 1000
        while True:
            raw = self.take()
            if raw is not None:
                return raw
            if self.closed:
                return "closed"
            left = max(0.0, deadline - time.monotonic())
            if not select.select([self.sock], [], [], left)[0]:
                return None
            try:
                part = self.sock.recv(65536)
            except ConnectionError:
                part = b""
            if not part:
                self.closed = True
            self.data += part


def describe(raw):
    if raw is None:
        return {"timeout": True}
    if raw == "closed":
        return {"closed": True}
    kind, length, to, sender = HEADER.unpack_from(raw)
    return {"hex": raw.hex(), "type": kind, "length": length, "recipient": to, "sender": sender,
            "payload": raw[7:].hex()}


class Host:
    """A session host: every announced player gets the next id from 101."""

    def __init__(self, port, rcvbuf=0):
        self.listener = socket.create_server(("127.0.0.1", port))
        if rcvbuf:
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.deaf = False
        self.connections = []
        self.players = []  # [id, connection, query, name]
        self.next_id = 101
        self.log = []
        self.lock = threading.Lock()
        threading.Thread(target=self.serve, daemon=True).start()

    def send(self, conn, raw):
        self.connections[conn].sock.sendall(raw)

    def serve(self):
        while True:
            socks = [self.listener] + [c.sock for c in self.connections if not c.closed and not self.deaf]
            ready = select.select(socks, [], [], 0.05)[0]
            with self.lock:
                if self.listener in ready:
                    self.connections.append(Stream(self.listener.accept()[0]))
                # Deafness is looked at under the lock as well: a wait that began before it
                # may have found a connection ready.
                for index, stream in enumerate(self.connections):
                    if stream.sock in ready and not stream.closed and not self.deaf:
                        while True:
                            raw = stream.read(0)
                            if raw is None or raw == "closed":
                                break
                            self.log.append(raw.hex())
                            self.handle(index, raw)

    def handle(self, conn, raw):
        kind, length, to, sender = HEADER.unpack_from(raw)
        payload = raw[7:]
        if kind == 1:
            query = payload[6] != 0
            name = payload[8:136].split(b"\0")[0]
            self.players.append([self.next_id, conn, query, name])
            self.send(conn, packet(2, self.next_id, 0))
            self.next_id += 1
        elif kind == 3:
            for pid, pconn, query, _ in self.players:
                if (to == 0xFFFF and not query and pid != sender) or pid == to:
                    self.send(pconn, packet(3, pid, sender, payload))
        elif kind == 4:
            self.players = [p for p in self.players if p[0] != sender]
        elif 101 <= kind <= 104:
            named = [p for p in self.players if not p[2]]
            if kind == 101:
                answer = struct.pack("<H", len(named))
            elif kind == 102:
                index = struct.unpack_from("<H", payload)[0]
                answer = struct.pack("<H", named[index][0] if index < len(named) else 0)
            elif kind == 103:
                wanted = struct.unpack_from("<H", payload)[0]
                answer = next((p[3] for p in self.players if p[0] == wanted), b"NO_DATA")
            else:
                answer = struct.pack("<H", 1)
            asker = next((p for p in self.players if p[0] == sender), None)
            if asker:
                self.send(asker[1], packet(kind, sender, 0, answer))


def main():
    threading.Timer(LIFETIME, os._exit, [0]).start()
    peers = []
    host = None
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        command, args = words[0], words[1:]
        if command == "connect":
            sock = socket.socket()
            if len(args) > 1:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, int(args[1]))
            sock.connect(("127.0.0.1", int(args[0])))
            peers.append(Stream(sock))
            answer = {"peer": len(peers) - 1}
        elif command == "send":
            k, kind, to, sender = (int(a, 0) for a in args[:4])
            peers[k].sock.sendall(packet(kind, to, sender, bytes.fromhex(args[4] if len(args) > 4 else "")))
            answer = {"ok": True}
        elif command == "raw":
            sock = peers[int(args[0])].sock
            sock.sendall(bytes.fromhex(args[1]))
            for pause, piece in zip(args[2::2], args[3::2]):
                time.sleep(int(pause) / 1000)
                sock.sendall(bytes.fromhex(piece))
            answer = {"ok": True}
        elif command == "announce":
            stream = peers[int(args[0])]
            name, flag = args[1].encode(), int(args[2])
            payload = struct.pack("<iHBB128s", -1, 0xFFFE, flag, 0, name)
            stream.sock.sendall(packet(1, 0, 0, payload))
            answer = describe(stream.read(5000))
            answer["id"] = answer.get("recipient", 0)
        elif command == "recv":
            answer = describe(peers[int(args[0])].read(int(args[1])))
        elif command == "count":
            stream, kind, ms = peers[int(args[0])], int(args[1]), int(args[2])
            seen, in_order = 0, True
            while True:
                raw = stream.read(ms)
                if raw is None or raw == "closed":
                    break
                if raw[0] == kind:
                    in_order = in_order and raw[7:11] == struct.pack("<I", seen)
                    seen += 1
            answer = {"count": seen, "in_order": in_order}
        elif command == "flood":
            k, n, to, sender, size = (int(a, 0) for a in args)
            texts = (packet(3, to, sender, struct.pack("<I", i) + b"f" * (size - 4)) for i in range(n))
            threading.Thread(target=lambda: [peers[k].sock.sendall(t) for t in texts], daemon=True).start()
            answer = {"ok": True}
        elif command == "close":
            peers[int(args[0])].sock.close()
            answer = {"ok": True}
        elif command == "host":
            host = Host(*(int(a) for a in args))
            answer = {"ok": True}
        elif command == "hostlog":
            with host.lock:
                answer = {"log": list(host.log)}
        elif command == "hostsend":
            conn, kind, to, sender = (int(a, 0) for a in args[:4])
            with host.lock:
                host.send(conn, packet(kind, to, sender, bytes.fromhex(args[4] if len(args) > 4 else "")))
            answer = {"ok": True}
        elif command == "hostdeaf":
            with host.lock:
                host.deaf = True
            answer = {"ok": True}
        else:
            answer = {"error": "unknown command " + command}
        print(json.dumps(answer), flush=True)
    os._exit(0)


if __name__ == "__main__":
    main()
