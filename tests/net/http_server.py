"""The download tests' HTTP server, bounded in time.

Usage: http_server.py FOLDER HTTP_PORT RAW_PORT

HTTP_PORT is Python's own http.server serving the files of FOLDER, and under
/scripted/ responses written byte by byte (split header endings, bare LF line
ends, no empty line, a header cut short, chunked bodies, a close before any
header, a body short of its length or longer than it, a reset in the body, a
pause between pieces, a connection kept open after a complete body). RAW_PORT is
a plain socket server whose response body is the exact request it received.
Before it listens the server writes FOLDER/chunked.expected, the body that
/scripted/chunked sends in chunks. It prints "ready" once both listen, then
answers one line per command on standard input: "connections" gives how many
connections both servers have accepted. It ends when its input closes, or after
60 seconds.
"""
import http.server
import os
import socket
import struct
import sys
import threading
import time

LIFETIME = 60
CHUNKED_BODY = bytes((i * 7 + i // 256) % 251 + 1 for i in range(50000))
CHUNK_SIZES = [1, 7, 4096, 0x1000, 3, 10000, 20000]

connections = 0
count_lock = threading.Lock()


def counted():
    global connections
    with count_lock:
        connections += 1


def chunks(body):
    at, k = 0, 0
    while at < len(body):
        size = CHUNK_SIZES[k % len(CHUNK_SIZES)]
        yield body[at:at + size]
        at += size
        k += 1


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def raw(self, *parts, pause=0.0):
        for part in parts:
            self.wfile.write(part)
            self.wfile.flush()
            if pause:
                time.sleep(pause)
        self.close_connection = True

    def reset(self, *parts):
        """Sends the parts, then resets the connection instead of closing it."""
        self.raw(*parts)
        time.sleep(0.2)
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()

    def chunked(self, body, finish=True):
        self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                         b"transfer-encoding: Chunked\r\n\r\n")
        for k, piece in enumerate(chunks(body)):
            extension = b";part=%d" % k if k % 2 else b""
            self.wfile.write(b"%x%s\r\n" % (len(piece), extension) + piece + b"\r\n")
            self.wfile.flush()
            if k % 3 == 0:
                time.sleep(0.01)
            if not finish:
                break
        if finish:
            self.wfile.write(b"0\r\nX-Trailer: yes\r\n\r\n")
        self.wfile.flush()
        self.close_connection = True

    def do_GET(self):
        scripted = {
            "/scripted/split-header": lambda: self.raw(
                b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r", b"\nsplit body", pause=0.2),
            "/scripted/bare-lf": lambda: self.raw(b"HTTP/1.1 200 OK\nContent-Type: text/plain\n\nbare body"),
            "/scripted/no-blank-line": lambda: self.raw(b"HTTP/1.1 200 OK\r\nX-Nothing: here"),
            "/scripted/cut-in-header": lambda: self.raw(b"HTTP/1.1 200 OK\r\nContent-Le"),
            "/scripted/hundred": lambda: self.raw(b"HTTP/1.1 200 OK\r\n\r\n" + b"0123456789" * 10),
            "/scripted/zero-byte": lambda: self.raw(b"HTTP/1.1 200 OK\r\n\r\nabc\x00def"),
            "/scripted/chunked": lambda: self.chunked(CHUNKED_BODY),
            "/scripted/chunked-cut": lambda: self.chunked(CHUNKED_BODY, finish=False),
            "/scripted/chunked-bad": lambda: self.raw(
                b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nnot hex\r\n0\r\n\r\n"),
            "/scripted/no-header": lambda: self.raw(),
            "/scripted/short-body": lambda: self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + b"x" * 40),
            "/scripted/reset": lambda: self.reset(b"HTTP/1.1 200 OK\r\n\r\n", b"cut by a reset"),
            "/scripted/pause": lambda: self.raw(
                b"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nfirst ", b"second", pause=1.5),
            "/scripted/keep-open": lambda: self.raw(
                b"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nkept open", pause=5),
            "/scripted/keep-open-empty": lambda: self.raw(
                b"HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", pause=5),
            "/scripted/past-length": lambda: self.raw(
                b"HTTP/1.1 200 OK\r\nContent-length:  5 \r\n\r\n0123456789"),
        }
        action = scripted.get(self.path)
        if action:
            action()
            self.close_connection = True
        else:
            super().do_GET()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that stops reading early is no fault here

    def get_request(self):
        request = super().get_request()
        counted()
        return request


def echo_requests(listener):
    while True:
        peer, _ = listener.accept()
        counted()
        with peer:
            request = b""
            while b"\r\n\r\n" not in request:
                part = peer.recv(4096)
                if not part:
                    break
                request += part
            peer.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + request)


def main():
    folder, http_port, raw_port = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    threading.Timer(LIFETIME, os._exit, [0]).start()
    with open(os.path.join(folder, "chunked.expected"), "wb") as f:
        f.write(CHUNKED_BODY)
    handler = lambda *a, **k: Handler(*a, directory=folder, **k)
    server = Server(("127.0.0.1", http_port), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    raw = socket.create_server(("127.0.0.1", raw_port))
    threading.Thread(target=echo_requests, args=(raw,), daemon=True).start()
    print("ready")
    for line in sys.stdin:
        if line.strip() == "connections":
            with count_lock:
                print(connections)
    os._exit(0)


if __name__ == "__main__":
    main()
