#!/usr/bin/env python3
"""sonavel-cli discid and lookup on generated images, against the CDDB test
server on 127.0.0.1."""
import os
import socket
import subprocess
import sys
import unittest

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


def cli(*args, image, server=None):
    env = dict(os.environ, SONAVEL_DISC_IMAGES=os.path.join(SAMPLES, image + '.cue'))
    env.pop('SONAVEL_CDDB_SERVER', None)
    if server is not None:
        env['SONAVEL_CDDB_SERVER'] = server
    return subprocess.run([CLI, *args], capture_output=True, text=True, env=env, timeout=60)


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

if __name__ == '__main__':
    unittest.main(verbosity=2)
