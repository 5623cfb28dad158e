#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A small CDDB server (protocol level 5 over HTTP 1.0) for tests, stdlib only.

It listens on 127.0.0.1 only, on a free port unless --port is given, and
serves a fixture database. Once listening it prints the port on stdout (one
line, flushed) and, with --port-file, writes it to that file. It runs until
SIGTERM or SIGINT.

Options:
  --db DIR            the database: DIR/<category>/<discid> holds one entry in
                      xmcd form, sent byte for byte (line ends made CRLF), so an
                      ISO-8859-1 file reaches the client as ISO-8859-1
                      (default: tests/cddb_db next to this file)
  --port N            port to listen on (default 0: a free one)
  --port-file FILE    also write the port to FILE
  --log FILE          append every request as received (raw bytes, up to and
                      including the blank line) to FILE
  --mode MODE         how to answer every request (default: normal)
  --query-mode MODE   how to answer queries, overriding --mode
  --read-mode MODE    how to answer reads, overriding --mode
  --silent-seconds S  how long "silent" stays silent before closing (default 5)
  --trickle-delay S   pause between the bytes of "trickle" and "endless"
                      (default 0.002)
  --many-count N      number of match lines of "many" (default 600000)
  --full-queue        never accept: listen with the smallest backlog, fill the
                      accept queue with the server's own connections, and
                      print the port; a client's connect then never completes

Commands (the cmd parameter of GET <any path>?cmd=...&hello=...&proto=...):
  cddb query DISCID N OFFSET... SECONDS
      entries named DISCID in any category: none -> 202, one -> 200 with the
      match line, several -> 210 and the match lines, ending with "."
  cddb read CATEGORY DISCID
      210 and the entry, ending with "."; 401 when there is no such entry
  anything else, or a request without hello or proto -> 500

Modes:
  normal   answer as above
  inexact  answer queries with matches as 211 lists (even a single match)
  silent   read the request, send nothing for --silent-seconds, then close
  close    send the HTTP header and half of the body, then close
  trickle  send the answer one byte at a time, --trickle-delay apart
  huge     answer 210 and more than 4 MiB of comment lines, then "."
  html     answer an HTTP 404 page in HTML without a CDDB status, then close
  dotted   as normal, but error replies (401, 500) end with a "." line too
  endless  send the HTTP header and a 210 line, then one byte every
           --trickle-delay without end (for at most an hour)
  many     answer queries with 210 and --many-count match lines of 6 bytes
           ("a 1 b" and a bare LF), then "."
  empty    send the HTTP header and the terminator alone: an empty body
"""
import argparse
import os
import re
import signal
import socket
import socketserver
import sys
import threading
import time
import urllib.parse

MODES = ('normal', 'inexact', 'silent', 'close', 'trickle', 'huge', 'html', 'dotted', 'endless', 'many', 'empty')
HEADER = b'HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=ISO-8859-1\r\n\r\n'
HTML = (b'HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\n'
        b'<html><head><title>404 Not Found</title></head>\r\n'
        b'<body><h1>Not Found</h1></body></html>\r\n')
CATEGORY = re.compile(r'^[A-Za-z0-9_-]+$')
DISCID = re.compile(r'^[0-9a-f]{8}$')


def crlf(data):
    return b'\r\n'.join(line.rstrip(b'\r') for line in data.rstrip(b'\r\n').split(b'\n')) + b'\r\n'


class Database:
    def __init__(self, root):
        self.root = root

    def categories(self):
        return sorted(d for d in os.listdir(self.root) if os.path.isdir(os.path.join(self.root, d)))

    def entry(self, category, discid):
        if not CATEGORY.match(category) or not DISCID.match(discid):
            return None
        path = os.path.join(self.root, category, discid)
        if not os.path.isfile(path):
            return None
        with open(path, 'rb') as f:
            return crlf(f.read())

    def matches(self, discid):
        found = []
        for category in self.categories():
            data = self.entry(category, discid)
            if data is None:
                continue
            title = b''.join(line[len(b'DTITLE='):] for line in data.split(b'\r\n') if line.startswith(b'DTITLE='))
            found.append(b'%s %s %s' % (category.encode(), discid.encode(), title))
        return found


def answer(db, words, inexact):
    """The CDDB body for one command."""
    if len(words) >= 5 and words[:2] == ['cddb', 'query'] and DISCID.match(words[2]):
        found = db.matches(words[2])
        if not found:
            return b'202 No match for disc ID %s.\r\n' % words[2].encode()
        if len(found) == 1 and not inexact:
            return b'200 ' + found[0] + b'\r\n'
        head = b'211 Found inexact matches, list follows (until terminating `.\')' if inexact else \
            b'210 Found exact matches, list follows (until terminating `.\')'
        return head + b'\r\n' + b''.join(m + b'\r\n' for m in found) + b'.\r\n'
    if len(words) == 4 and words[:2] == ['cddb', 'read']:
        data = db.entry(words[2], words[3])
        if data is None:
            return b'401 %s %s No such CD entry in database.\r\n' % (words[2].encode('latin-1', 'replace'),
                                                                     words[3].encode('latin-1', 'replace'))
        return b'210 %s %s CD database entry follows (until terminating `.\')\r\n' % (
            words[2].encode(), words[3].encode()) + data + b'.\r\n'
    return b'500 Unrecognized command.\r\n'


class Handler(socketserver.BaseRequestHandler):
    def read_request(self):
        data = b''
        self.request.settimeout(10)
        while b'\r\n\r\n' not in data and len(data) < 65536:
            chunk = self.request.recv(4096)
            if not chunk:
                break
            data += chunk
        return data

    def handle(self):
        opts = self.server.opts
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            raw = self.read_request()
        except OSError:
            return
        if opts.log:
            with self.server.log_lock, open(opts.log, 'ab') as f:
                f.write(raw)
        line = raw.split(b'\r\n', 1)[0].decode('latin-1')
        parts = line.split(' ')
        target = parts[1] if len(parts) == 3 and parts[0] == 'GET' else ''
        params = urllib.parse.parse_qs(urllib.parse.urlsplit(target).query, encoding='latin-1')
        words = params.get('cmd', [''])[0].split()
        command = words[1] if len(words) > 1 and words[0] == 'cddb' else ''
        mode = (opts.query_mode if command == 'query' else opts.read_mode if command == 'read' else None) \
            or opts.mode

        if 'hello' not in params or 'proto' not in params:
            body = b'500 Command syntax error.\r\n'
        elif mode == 'huge':
            line = b'# ' + b'x' * 1000 + b'\r\n'
            body = b'210 misc %s CD database entry follows\r\n' % b'00000000' + \
                line * (5 * 1024 * 1024 // len(line)) + b'.\r\n'
        elif mode == 'many':
            body = b'210 Found exact matches, list follows (until terminating `.\')\r\n' + \
                b'a 1 b\n' * opts.many_count + b'\r\n.\r\n'
        elif mode == 'empty':
            body = b'\r\n.\r\n'
        else:
            body = answer(self.server.db, words, mode == 'inexact')
        if mode == 'dotted' and body[:1] in (b'4', b'5'):
            body += b'.\r\n'

        try:
            if mode == 'silent':
                time.sleep(opts.silent_seconds)
            elif mode == 'html':
                self.request.sendall(HTML)
            elif mode == 'close':
                self.request.sendall(HEADER + body[:len(body) // 2])
            elif mode == 'endless':
                self.request.sendall(HEADER + b'210 misc 00000000 entry follows\r\n')
                end = time.monotonic() + 3600
                while time.monotonic() < end:
                    self.request.sendall(b'x')
                    time.sleep(opts.trickle_delay)
            elif mode == 'trickle':
                for i in range(len(HEADER + body)):
                    self.request.sendall((HEADER + body)[i:i + 1])
                    time.sleep(opts.trickle_delay)
            else:
                self.request.sendall(HEADER + body)
        except OSError:
            pass  # the client gave up; that is what some modes are for


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def full_queue(opts):
    """Listens without accepting until SIGTERM, with the accept queue full."""
    listener = socket.socket()
    listener.bind(('127.0.0.1', opts.port))
    listener.listen(0)
    port = listener.getsockname()[1]
    fillers = []
    for _ in range(64):  # bounded: the queue holds one or two on Linux
        s = socket.socket()
        s.settimeout(0.3)
        try:
            s.connect(('127.0.0.1', port))
        except OSError:
            s.close()
            break
        fillers.append(s)
    if opts.port_file:
        with open(opts.port_file, 'w') as f:
            f.write('%d\n' % port)
    print(port, flush=True)
    stopped = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stopped.set())
    signal.signal(signal.SIGINT, lambda *_: stopped.set())
    stopped.wait(3600)
    for s in fillers:
        s.close()
    listener.close()
    return 0


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument('--db', default=os.path.join(here, 'cddb_db'))
    p.add_argument('--port', type=int, default=0)
    p.add_argument('--port-file')
    p.add_argument('--log')
    p.add_argument('--mode', choices=MODES, default='normal')
    p.add_argument('--query-mode', choices=MODES)
    p.add_argument('--read-mode', choices=MODES)
    p.add_argument('--silent-seconds', type=float, default=5.0)
    p.add_argument('--trickle-delay', type=float, default=0.002)
    p.add_argument('--many-count', type=int, default=600000)
    p.add_argument('--full-queue', action='store_true')
    opts = p.parse_args(argv)
    if not os.path.isdir(opts.db):
        p.error('no database folder %s' % opts.db)
    if opts.full_queue:
        return full_queue(opts)

    server = Server(('127.0.0.1', opts.port), Handler)
    server.opts = opts
    server.db = Database(opts.db)
    server.log_lock = threading.Lock()
    port = server.server_address[1]
    if opts.port_file:
        tmp = opts.port_file + '.tmp'
        with open(tmp, 'w') as f:
            f.write('%d\n' % port)
        os.replace(tmp, opts.port_file)
    print(port, flush=True)

    def stop(*_):
        threading.Thread(target=server.shutdown, daemon=True).start()
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    server.serve_forever(poll_interval=0.1)
    server.server_close()
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
