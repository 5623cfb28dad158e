#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A small AccurateRip database server (HTTP 1.0) for tests, stdlib only.

It listens on 127.0.0.1 only, on a free port unless --port is given. Once
listening it prints the port on stdout (one line, flushed). It runs until
SIGTERM or SIGINT, or for --lifetime seconds at most.

  GET /accuraterip/A/B/C/dBAR-NNN-XXXXXXXX-YYYYYYYY-ZZZZZZZZ.bin
      sends DB/dBAR-NNN-XXXXXXXX-YYYYYYYY-ZZZZZZZZ.bin byte for byte with
      Content-Length; 404 when there is no such file; 400 when A, B and C
      are not the lowest three hexadecimal digits of XXXXXXXX, lowest first,
      or the path has any other form.
  GET /accuraterip/DriveOffsets.bin
      sends DB/DriveOffsets.bin the same way; 404 when there is none.

Options:
  --db DIR            the folder of database files (required)
  --port N            port to listen on (default 0: a free one)
  --log FILE          append every request as received (up to and including
                      the blank line) to FILE
  --mode MODE         how to answer every request (default: normal)
  --lifetime S        stop after this many seconds (default 120)

Modes:
  normal   answer as above
  silent   read the request, send nothing for 5 seconds, then close
  close    send the header and half of the file, then close
  trickle  send the answer one byte every 50 ms
  error    answer 503 Service Unavailable
  nolength as normal, without Content-Length (the end is the close)
  status2000  as normal, with the status line "HTTP/1.1 2000 OK"
  xttp        as normal, with the status line "XTTP/1.0 200 OK"
  inbody      a line of a page, then the normal answer
  twolengths  as normal, with a second Content-Length one more than the first
"""
import argparse
import os
import re
import signal
import socketserver
import sys
import threading
import time

MODES = ('normal', 'silent', 'close', 'trickle', 'error', 'nolength', 'status2000', 'xttp', 'inbody', 'twolengths')
PATH = re.compile(r'^/accuraterip/([0-9a-f])/([0-9a-f])/([0-9a-f])/'
                  r'(dBAR-[0-9]{3}-([0-9a-f]{8})-[0-9a-f]{8}-[0-9a-f]{8}\.bin)$')


class Handler(socketserver.StreamRequestHandler):
    timeout = 10

    def handle(self):
        request = b''
        while b'\r\n\r\n' not in request and len(request) < 65536:
            line = self.rfile.readline(65536)
            if not line:
                return
            request += line
        opts = self.server.opts
        if opts.log:
            with self.server.log_lock, open(opts.log, 'ab') as f:
                f.write(request)
        self.answer(request.split(b'\r\n', 1)[0].decode('latin-1'), opts.mode)

    def answer(self, line, mode):
        if mode == 'silent':
            time.sleep(5)
            return
        if mode == 'error':
            self.send(b'HTTP/1.0 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n', mode)
            return
        parts = line.split(' ')
        if len(parts) == 3 and parts[0] == 'GET' and parts[1] == '/accuraterip/DriveOffsets.bin':
            self.send_file(os.path.join(self.server.opts.db, 'DriveOffsets.bin'), mode)
            return
        m = PATH.match(parts[1]) if len(parts) == 3 and parts[0] == 'GET' else None
        if not m or m.group(5)[-1] != m.group(1) or m.group(5)[-2] != m.group(2) or m.group(5)[-3] != m.group(3):
            self.send(b'HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n', mode)
            return
        self.send_file(os.path.join(self.server.opts.db, m.group(4)), mode)

    def send_file(self, path, mode):
        if not os.path.isfile(path):
            self.send(b'HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\n'
                      b'<html><body>Not Found</body></html>\r\n', mode)
            return
        with open(path, 'rb') as f:
            body = f.read()
        status = {'status2000': b'HTTP/1.1 2000 OK', 'xttp': b'XTTP/1.0 200 OK'}.get(mode, b'HTTP/1.0 200 OK')
        header = status + b'\r\nContent-Type: application/octet-stream\r\n'
        if mode != 'nolength':
            header += b'Content-Length: %d\r\n' % len(body)
        if mode == 'twolengths':
            header += b'Content-Length: %d\r\n' % (len(body) + 1)
        header += b'\r\n'
        if mode == 'inbody':
            header = b'<p>dBAR</p>\r\n' + header
        if mode == 'close':
            self.send(header + body[:len(body) // 2], mode)
        else:
            self.send(header + body, mode)

    def send(self, data, mode):
        try:
            if mode == 'trickle':
                for i in range(len(data)):
                    self.wfile.write(data[i:i + 1])
                    self.wfile.flush()
                    time.sleep(0.05)
            else:
                self.wfile.write(data)
        except OSError:
            pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument('--db', required=True)
    p.add_argument('--port', type=int, default=0)
    p.add_argument('--log')
    p.add_argument('--mode', choices=MODES, default='normal')
    p.add_argument('--lifetime', type=float, default=120.0)
    opts = p.parse_args(argv)
    if not os.path.isdir(opts.db):
        p.error('no database folder %s' % opts.db)

    server = Server(('127.0.0.1', opts.port), Handler)
    server.opts = opts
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
