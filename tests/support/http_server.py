"""An ordinary HTTP server for the client's tests, on 127.0.0.1 only.

Prints its port on the first line of standard output, then serves until it is
terminated. With --cert and --key it speaks TLS.
"""
import http.server
import ssl
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, status, body, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/":
            self.answer(200, b"192.0.2.7\n")
        elif self.path == "/empty":
            self.answer(200, b"")
        elif self.path == "/missing":
            self.answer(404, b"no such page\n")
        elif self.path == "/broken":
            self.answer(500, b"server fault\n")
        elif self.path == "/latin1":
            self.answer(200, b"caf\xe9\n")
        elif self.path == "/redirect":
            self.answer(302, b"moved\n", [("Location", "/")])
        elif self.path == "/to-https":
            self.answer(302, b"moved\n", [("Location", "https://127.0.0.1:1/")])
        elif self.path == "/headers":
            self.answer(200, "".join(f"{k}: {v}\n" for k, v in self.headers.items()).encode())
        else:
            self.answer(404, b"unknown\n")

    def log_message(self, *args):
        pass


def main():
    args = sys.argv[1:]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if "--cert" in args:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args[args.index("--cert") + 1], args[args.index("--key") + 1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    # No poll interval: it wakes only for a connection, and ends when terminated.
    server.serve_forever(poll_interval=None)


if __name__ == "__main__":
    main()
