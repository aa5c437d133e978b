"""The update host of the update suite: HTTPS on loopback with the suite's own certificate. The manifest
path answers from a plan, one step per request (a file, a file after a pause, or a dropped connection), so
that the suite's checks meet the server states it needs in order; every other path serves a file of the
folder, in pieces with a length, so that downloads report progress."""
import http.server
import json
import os
import socket
import ssl
import sys
import threading
import time

folder, port_file, cert, key, plan_file = sys.argv[1:6]
manifest_path = sys.argv[6]
lock = threading.Lock()
requests = [0]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_bytes(self, body, pieces=1, pause=0.0):
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        size = max(1, len(body) // pieces)
        for at in range(0, len(body), size):
            self.wfile.write(body[at:at + size])
            self.wfile.flush()
            time.sleep(pause)

    def do_GET(self):
        if self.path == manifest_path:
            with lock:
                plan = json.load(open(plan_file))
                step = plan[min(requests[0], len(plan) - 1)]
                requests[0] += 1
            if step.get("drop"):
                # As a host that is gone: the connection ends without an answer.
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            time.sleep(step.get("pause", 0))
            self.send_bytes(open(os.path.join(folder, step["file"]), "rb").read())
            return
        path = os.path.join(folder, self.path.lstrip("/"))
        if not os.path.isfile(path):
            self.send_error(404)
            return
        self.send_bytes(open(path, "rb").read(), pieces=40, pause=0.05)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as out:
    out.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
