#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""An HTTP server for the HTTP client's tests that answers well or badly on
purpose, stdlib only. It writes its replies byte for byte, so it can send
what no HTTP library would.

It listens on 127.0.0.1 only, on a free port. Once listening it prints the
port on stdout (one line, flushed). It runs until SIGTERM or SIGINT, or for
--lifetime seconds at most. Every connection gets one reply and is closed.
With --log FILE it appends the first line of each request to FILE as soon
as the request has arrived, before any reply: a test waits for that line.

Paths:
  /ok                 200, text/plain, "hello"
  /missing            404 Not Found with a small page
  /retry              503 with Retry-After: 120
  /echo               200, the request as received
  /redirect/N         302 to /redirect/N-1; /redirect/0 goes to /ok
  /loop               302 to itself
  /big/N              200 with N bytes and their Content-Length
  /big-nolength/N     200 with N bytes, the end is the close
  /same-lengths       200 with the same Content-Length twice
  /two-lengths        200 with Content-Length 2 and Content-Length 3
  /truncated          Content-Length 100, 50 bytes, then the close
  /trickle            200 with Content-Length 200, one byte every 50 ms
  /silent             nothing for 10 seconds, then the close
  /empty              the close, without a byte
  /garbage            a line that is not HTTP
  /status2000         "HTTP/1.1 2000 OK"
  /xttp               "XTTP/1.0 200 OK"
  /indented           " HTTP/1.0 200 OK"
  /inbody             a line of a page, then "HTTP/1.0 200 OK" and a reply
"""
import argparse
import signal
import socketserver
import sys
import threading
import time


def reply(status, body=b'', headers=(), length=True):
    head = b'HTTP/1.0 ' + status + b'\r\n'
    for h in headers:
        head += h + b'\r\n'
    if length:
        head += b'Content-Length: %d\r\n' % len(body)
    return head + b'\r\n' + body


class Handler(socketserver.StreamRequestHandler):
    timeout = 10

    def handle(self):
        request = b''
        while b'\r\n\r\n' not in request and len(request) < 65536:
            line = self.rfile.readline(65536)
            if not line:
                return
            request += line
        if self.server.log:
            with self.server.log_lock, open(self.server.log, 'ab') as f:
                f.write(request.split(b'\r\n', 1)[0] + b'\n')
        parts = request.split(b'\r\n', 1)[0].split(b' ')
        path = parts[1].decode('latin-1') if len(parts) == 3 else ''
        try:
            self.answer(path, request)
        except OSError:
            pass

    def answer(self, path, request):
        w = self.wfile.write
        if path == '/ok':
            w(reply(b'200 OK', b'hello', [b'Content-Type: text/plain; charset=utf-8']))
        elif path == '/missing':
            w(reply(b'404 Not Found', b'<html><body>Not Found</body></html>', [b'Content-Type: text/html']))
        elif path == '/retry':
            w(reply(b'503 Service Unavailable', b'', [b'Retry-After: 120']))
        elif path == '/echo':
            w(reply(b'200 OK', request))
        elif path.startswith('/redirect/'):
            n = int(path[len('/redirect/'):])
            target = b'/ok' if n == 0 else b'/redirect/%d' % (n - 1)
            w(reply(b'302 Found', b'', [b'Location: ' + target]))
        elif path == '/loop':
            w(reply(b'302 Found', b'', [b'Location: /loop']))
        elif path.startswith('/big/'):
            w(reply(b'200 OK', b'x' * int(path[len('/big/'):])))
        elif path.startswith('/big-nolength/'):
            w(reply(b'200 OK', b'x' * int(path[len('/big-nolength/'):]), length=False))
        elif path == '/same-lengths':
            w(reply(b'200 OK', b'ok', [b'Content-Length: 2']))
        elif path == '/two-lengths':
            w(b'HTTP/1.0 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok!')
        elif path == '/truncated':
            w(b'HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n' + b'x' * 50)
        elif path == '/trickle':
            data = reply(b'200 OK', b'x' * 200)
            for i in range(len(data)):
                w(data[i:i + 1])
                self.wfile.flush()
                time.sleep(0.05)
        elif path == '/silent':
            time.sleep(10)
        elif path == '/empty':
            pass
        elif path == '/garbage':
            w(b'SSH-2.0-OpenSSH_9.2\r\n')
        elif path == '/status2000':
            w(b'HTTP/1.1 2000 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok')
        elif path == '/xttp':
            w(b'XTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok')
        elif path == '/indented':
            w(b' ' + reply(b'200 OK', b'ok'))
        elif path == '/inbody':
            w(b'<p>moved</p>\r\n' + reply(b'200 OK', b'ok'))
        else:
            w(reply(b'400 Bad Request'))


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument('--lifetime', type=float, default=120.0)
    p.add_argument('--log')
    opts = p.parse_args(argv)

    server = Server(('127.0.0.1', 0), Handler)
    server.log = opts.log
    server.log_lock = threading.Lock()
    print(server.server_address[1], flush=True)

    def stop(*_):
        threading.Thread(target=server.shutdown, daemon=True).start()
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    timer = threading.Timer(opts.lifetime, stop)
    timer.daemon = True
    timer.start()
    server.serve_forever(poll_interval=0.1)
    server.server_close()
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
