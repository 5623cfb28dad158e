#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""sonavel-cli rip --read-mode on a disc image: how each track was proven on
stdout, in JSON and in the rip log, against a disc AccurateRip does not know
and one it knows (tests/accuraterip_server.py on 127.0.0.1), and the sectors
asked of the drive."""
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_rip_test import RipCase, SOURCE, result_lines  # noqa: E402

AR_SERVER = os.path.join(SOURCE, 'tests', 'accuraterip_server.py')


class AccurateRipServer:
    """The test database server over `db`, for one `with`."""

    def __init__(self, db):
        self.proc = subprocess.Popen(['/usr/bin/python3', AR_SERVER, '--db', db, '--lifetime', '60'],
                                     stdout=subprocess.PIPE, text=True)
        self.address = '127.0.0.1:%d' % int(self.proc.stdout.readline())

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.proc.terminate()
        self.proc.wait(timeout=30)
        self.proc.stdout.close()


class ReadMode(RipCase):
    def log(self):
        with open(os.path.join(self.album(), 'Sonavel.log'), encoding='utf-8') as f:
            return f.read()

    def rip_json(self, *args, **extra):
        r = self.rip('three', '--json', '--overwrite', *args, **extra)
        self.assertEqual(r.returncode, 0, r.stderr)
        return json.loads(r.stdout)['tracks']

    def test_secure_reads_an_unknown_disc_twice_and_burst_once(self):
        burst = self.rip_json('--read-mode', 'burst')
        self.assertIn('Read mode:      burst\n', self.log())
        secure = self.rip_json()  # secure by default
        self.assertIn('Read mode:      secure\n', self.log())
        by_env = self.rip_json(SONAVEL_READ_MODE='burst')
        self.assertEqual(len(secure), 3)
        for b, s, e in zip(burst, secure, by_env):
            self.assertEqual((b['status'], s['status']), ('ok', 'ok'))
            self.assertEqual((b['read'], b['passes'], b['test_crc32'], b['copy_crc32']), (None, 1, None, None))
            self.assertEqual((e['read'], e['passes']), (None, 1))
            self.assertEqual((s['read'], s['passes']), ('copy verified', 2))
            self.assertEqual(s['test_crc32'], s['copy_crc32'])
            self.assertEqual(s['test_crc32'], s['crc32'])
            self.assertEqual((s['corrected'], s['suspicious']), ([], []))
            # An image has no cache to defeat: exactly two reads of the track.
            self.assertGreater(b['sectors_asked'], 0)
            self.assertEqual(s['sectors_asked'], 2 * b['sectors_asked'])
            self.assertEqual(s['crc32'], b['crc32'])
        log = self.log()
        self.assertIn('AccurateRip db: the database could not be reached', log)
        self.assertIn('Reads: 3 copy verified\n', log)
        self.assertEqual(len(re.findall(r'\n  Test CRC32:     [0-9A-F]{8}\n  Copy CRC32:     [0-9A-F]{8}\n', log)), 3)

        # stdout: the read result is the last field.
        r = self.rip('three', '--overwrite', '--tracks', '2')
        self.assertEqual(r.returncode, 0, r.stderr)
        lines, count = result_lines(r.stdout)
        self.assertEqual([(l[0], l[1], l[5], l[6]) for l in lines], [('ok', '02', '', 'copy verified')])
        self.assertEqual(count, '1 tracks: 1 ripped, 0 incomplete, 0 failed')
        self.assertIn('track 02 done (1 of 1)\n', r.stderr)
        r = self.rip('three', '--overwrite', '--tracks', '2', '--read-mode', 'burst')
        lines, _ = result_lines(r.stdout)
        self.assertEqual([(l[0], l[6]) for l in lines], [('ok', '-')])

    def test_a_known_disc_is_read_once(self):
        # The program's own checksums of a first rip become the database entry,
        # the second track's off by one.
        first = self.rip_json()
        ident = re.search(r'AccurateRip id: (\d{3}-[0-9a-f]{8}-[0-9a-f]{8}-[0-9a-f]{8})', self.log()).group(1)
        ids = [int(x, 16) for x in ident.split('-')[1:]]
        entry = struct.pack('<BIII', 3, *ids)
        for n, t in enumerate(first):
            v1 = int(t['accuraterip_v1'], 16) + (1 if n == 1 else 0)
            entry += struct.pack('<BII', 7, v1 & 0xFFFFFFFF, 0)
        db = tempfile.mkdtemp(prefix='sonavel-ar-db-', dir=self.dir)
        with open(os.path.join(db, 'dBAR-%s.bin' % ident), 'wb') as f:
            f.write(entry)
        with AccurateRipServer(db) as server:
            tracks = self.rip_json('--accuraterip-server', server.address, '--jobs', '2')
        self.assertEqual([(t['status'], t['read'], t['passes']) for t in tracks],
                         [('ok', 'accurate after one read (confidence 7)', 1), ('ok', 'copy verified', 2),
                          ('ok', 'accurate after one read (confidence 7)', 1)])
        self.assertEqual([t['accuraterip'] for t in tracks],
                         ['accurate (confidence 7)', 'not accurate', 'accurate (confidence 7)'])
        self.assertEqual([t['sectors_asked'] for t in tracks],
                         [first[0]['sectors_asked'] // 2, first[1]['sectors_asked'], first[2]['sectors_asked'] // 2])
        log = self.log()
        self.assertIn('AccurateRip db: found (1 entry)\n', log)
        self.assertIn('Reads: 2 accurate after one read, 1 copy verified\n', log)

    def test_a_bad_read_mode_is_refused(self):
        r = self.rip('three', '--read-mode', 'fast')
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn('secure or burst', r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, 'Music')))


if __name__ == '__main__':
    unittest.main(verbosity=2)
