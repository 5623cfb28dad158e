#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""sonavel-cli discid and lookup on generated images, against the CDDB test
server on 127.0.0.1."""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

import mutagen

SAMPLES = os.environ['SAMPLES_DIR']
CLI = os.path.join(os.environ['BINARY_DIR'], 'cli', 'sonavel-cli')
SERVER = os.path.join(os.environ['SOURCE_DIR'], 'tests', 'cddb_server.py')


def disc_id(starts, leadout):
    """The CDDB identifier from absolute frame addresses, as written in the protocol."""
    digits = sum(sum(int(d) for d in str(s // 75)) for s in starts)
    return '%08x' % (((digits % 255) << 24) | ((leadout // 75 - starts[0] // 75) << 8) | len(starts))


class Server:
    def __init__(self, *options):
        self.proc = subprocess.Popen(['/usr/bin/python3', SERVER, *options], stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.proc.terminate()
        self.proc.wait(timeout=30)
        self.proc.stdout.close()


def cli(*args, image, server=None, prefix=(), binary=False):
    env = dict(os.environ, SONAVEL_DISC_IMAGES=os.path.join(SAMPLES, image + '.cue'))
    for name in ('SONAVEL_CDDB_SERVER', 'SONAVEL_CDDB_EMAIL', 'SONAVEL_CDDB_PROTO', 'SONAVEL_CDDB_DEADLINE_MS'):
        env.pop(name, None)
    if server is not None:
        env['SONAVEL_CDDB_SERVER'] = server
    return subprocess.run([*prefix, CLI, *args], capture_output=True, text=not binary, env=env, timeout=60)


ENTRY = (b'# xmcd\n#\n# Track frame offsets:\n#\t150\n#\n# Disc length: 5 seconds\n#\n'
         b'# Submitted via: fixture 1.0\n#\nDISCID=02000301\nDTITLE=%s\nTTITLE0=%s\nEXTD=\nEXTT0=\n')


def database(dtitle, ttitle0):
    """A database folder holding one entry for the image 'one' (02000301)."""
    root = tempfile.mkdtemp(prefix='sonavel-cddb-db-')
    os.mkdir(os.path.join(root, 'misc'))
    with open(os.path.join(root, 'misc', '02000301'), 'wb') as f:
        f.write(ENTRY % (dtitle, ttitle0))
    return root


def closed_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class DiscId(unittest.TestCase):
    def test_generated_images(self):
        # (image, absolute track starts, lead-out): the layouts make_disc.py writes
        for image, starts, leadout in [('one', [150], 375),
                                       ('data_first', [150, 450, 675], 913),
                                       ('late_start', [4650], 4875),
                                       ('twelve', [150, 375, 613, 864, 1128, 1405, 1695, 1998, 2314, 2643,
                                                   2985, 3340], 3708)]:
            with self.subTest(image):
                r = cli('discid', 'd', image=image)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout.split('\n'), [
                    'id       ' + disc_id(starts, leadout),
                    'tracks   %d' % len(starts),
                    'offsets  ' + ' '.join(map(str, starts)),
                    'length   %d' % (leadout // 75), ''])

    def test_unknown_drive(self):
        r = cli('discid', 'q', image='one')
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("no drive at letter 'q'", r.stderr)


class Lookup(unittest.TestCase):
    def test_first_match_record_in_utf8(self):
        with Server() as server:
            r = cli('lookup', 'd', image='three', server='127.0.0.1:%d' % server.port)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, 'matches:\n'
                         '  misc 0f000903  Bj\u00f6rk T\u00f6nes / Trois Chansons\n'
                         '  soundtrack 0f000903  Second Guess / Three Tones\n'
                         'artist:  Bj\u00f6rk T\u00f6nes\n'
                         'album:   Trois Chansons\n'
                         'year:    2001\n'
                         'genre:   Chanson\n'
                         '   1  Caf\u00e9\n'
                         '   2  No\u00ebl\n'
                         '   3  Gar\u00e7on\n')

    def test_failures(self):
        # (name, server options, image, SONAVEL_CDDB_SERVER given the server's port, message)
        cases = [
            ('refused', [], 'three', lambda port: '127.0.0.1:%d' % closed_port(),
             'Cannot Query CD Database. Check your Internet connection. (error 10061'),
            ('bad setting', [], 'three', lambda port: 'not a host:x',
             'Cannot Query CD Database. Check your Internet connection. (error 10022'),
            ('no match', [], 'data_last', lambda port: '127.0.0.1:%d' % port,
             'No CD info was found on the Internet. Sorry.'),
            ('read closes early', ['--read-mode', 'close'], 'three', lambda port: '127.0.0.1:%d' % port,
             'Error retriving CD information. Please try again later. (error 10043'),
        ]
        for name, options, image, address, message in cases:
            with self.subTest(name), Server(*options) as server:
                r = cli('lookup', 'd', image=image, server=address(server.port))
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(message, r.stderr)

    def test_server_text_never_reaches_the_terminal_raw(self):
        db = database(b'Esc\x1b[31m / Bell\x07', b'Nul\x01Del\x7fTab\tC1\xc2\x9bEnd')
        try:
            with Server('--db', db) as server:
                r = cli('lookup', 'd', image='one', server='127.0.0.1:%d' % server.port, binary=True)
        finally:
            shutil.rmtree(db)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIsNone(re.search(rb'[\x00-\x08\x0a-\x1f\x7f]', r.stdout.replace(b'\n', b'')))
        self.assertIn(b'Esc\\x1b[31m / Bell\\x07', r.stdout)
        self.assertIn(b'Nul\\x01Del\\x7fTab\tC1\\xc2\\x9bEnd', r.stdout)

    def test_reply_without_usable_match_or_entry(self):
        # (name, server options, database entry title or None, message)
        cases = [
            ('read reply without entry', ['--read-mode', 'empty'], None,
             'no entry: the server\'s reply to the read held no database entry for misc 0f000903'),
            ('list whose match line has no title', ['--query-mode', 'inexact'], b'', 'Cannot Query CD Database. Check your Internet connection. '
                                               '(error 0: the reply held no usable match)'),
            ('deadline', ['--query-mode', 'trickle', '--trickle-delay', '1'], None,
             'Cannot Query CD Database. Check your Internet connection. (error 10060: timed out)'),
        ]
        for name, options, dtitle, message in cases:
            with self.subTest(name):
                db = database(dtitle, b'x') if dtitle is not None else None
                image = 'one' if db else 'three'
                try:
                    with Server(*options, *(['--db', db] if db else [])) as server:
                        r = cli('lookup', 'd', '--deadline-ms', '800', image=image,
                                server='127.0.0.1:%d' % server.port)
                finally:
                    if db:
                        shutil.rmtree(db)
                self.assertEqual(r.returncode, 1)
                self.assertIn(message, r.stderr)

    def test_options_win_over_the_environment(self):
        with tempfile.TemporaryDirectory() as tmp, Server('--log', os.path.join(tmp, 'log')) as server:
            r = cli('lookup', 'd', '--server', '127.0.0.1:%d' % server.port, '--email', 'ann+cds@example.org',
                    '--proto', '6', image='one', server='127.0.0.1:%d' % closed_port())
            with open(os.path.join(tmp, 'log'), 'rb') as f:
                log = f.read()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(log.count(b'&hello=ann%2Bcds+example.org+Sonavel+1.1.0&proto=6 HTTP/1.0\r\n\r\n'), 2)
        for args, message in [(['--proto', '7'], "--proto '7' is not 5 or 6"),
                              (['--email', 'ann'], "--email 'ann' is not an address of the form local@domain"),
                              (['--server'], '--server needs a value'),
                              (['--verbose'], "unknown option '--verbose'")]:
            with self.subTest(args):
                r = cli('lookup', 'd', *args, image='one')
                self.assertEqual(r.returncode, 2)
                self.assertIn(message, r.stderr)


class TitleWithoutSeparator(unittest.TestCase):
    """A DTITLE without " / " names both the artist and the album, in the
    lookup, its JSON and the rip, whose MP3 has the genre's ID3v1 number."""

    def test_lookup_json_and_rip(self):
        root = tempfile.mkdtemp(prefix='sonavel-cddb-db-')
        self.addCleanup(shutil.rmtree, root)
        os.mkdir(os.path.join(root, 'rock'))
        with open(os.path.join(root, 'rock', '02000301'), 'wb') as f:
            f.write(b'# xmcd\n#\n# Track frame offsets:\n#\t150\n#\n# Disc length: 5 seconds\n#\n'
                    b'# Submitted via: fixture 1.0\n#\nDISCID=02000301\nDTITLE=Mara Linden - Live Tape\n'
                    b'DYEAR=1987\nDGENRE=Rock\nTTITLE0=Only Song\nEXTD=\nEXTT0=\nPLAYORDER=\n')
        name = 'Mara Linden - Live Tape'
        with Server('--db', root) as server, tempfile.TemporaryDirectory() as out:
            where = '127.0.0.1:%d' % server.port
            r = cli('lookup', 'd', image='one', server=where)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn('  rock 02000301  %s / %s\n' % (name, name), r.stdout)
            self.assertIn('artist:  %s\nalbum:   %s\n' % (name, name), r.stdout)
            r = cli('lookup', 'd', '--json', image='one', server=where)
            self.assertEqual(r.returncode, 0, r.stderr)
            release = json.loads(r.stdout)['releases'][0]
            self.assertEqual((release['artist'], release['title']), (name, name))
            env = dict(SONAVEL_ACCURATERIP_SERVER='127.0.0.1:%d' % closed_port())
            r = subprocess.run([CLI, 'rip', 'd', '--lookup', '--dir', out, '--quiet'], capture_output=True,
                               text=True, timeout=120, env=dict(os.environ, **env, SONAVEL_CDDB_SERVER=where,
                                                                SONAVEL_DISC_IMAGES=os.path.join(SAMPLES, 'one.cue')))
            self.assertEqual(r.returncode, 0, r.stderr)
            path = os.path.join(out, 'Music', name, name, 'Only Song.mp3')
            tags = mutagen.File(path)
            self.assertEqual((tags['TPE1'].text, tags['TALB'].text, tags['TCON'].text), ([name], [name], ['Rock']))
            with open(path, 'rb') as f:
                self.assertEqual(f.read()[-128:][:3], b'TAG')
                f.seek(-1, os.SEEK_END)
                self.assertEqual(f.read(), bytes([17]))  # "Rock" in the ID3v1 genre table


class Memory(unittest.TestCase):
    def test_long_match_list_stays_small(self):
        # 600,000 one-line matches in a reply of about 3.6 MB: the first 1,000 are kept.
        with Server('--query-mode', 'many') as server:
            r = cli('lookup', 'd', image='three', server='127.0.0.1:%d' % server.port,
                    prefix=['/usr/bin/time', '-v'])
        self.assertEqual(r.returncode, 1)  # the read of the first match finds no entry
        self.assertEqual(r.stdout.count('\n  a 00000001'), 1000)
        self.assertIn('(only the first 1000 matches are kept)', r.stdout)
        peak_kb = int(re.search(r'Maximum resident set size \(kbytes\): (\d+)', r.stderr).group(1))
        print('peak memory of a 600,000-match lookup: %.1f MB' % (peak_kb / 1024), file=sys.stderr)
        self.assertLess(peak_kb, 40 * 1024)


if __name__ == '__main__':
    unittest.main(verbosity=2)
