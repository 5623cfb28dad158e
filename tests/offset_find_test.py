#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""sonavel-cli offset find over disc images whose audio is shifted as a drive
of a known read offset gives it, against the AccurateRip test server on
127.0.0.1 serving the unshifted disc's sums; then a rip corrected by the
offset found is accurate on every track. The sums and disc identifiers here
are computed independently of the program."""
import array
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

BINARY_DIR = os.environ.get('BINARY_DIR', 'build')
SOURCE_DIR = os.environ.get('SOURCE_DIR', '.')
CLI = os.path.join(BINARY_DIR, 'cli', 'sonavel-cli')
MAKE_DISC = os.path.join(SOURCE_DIR, 'tools', 'make_disc.py')
SERVER = os.path.join(SOURCE_DIR, 'tests', 'accuraterip_server.py')
SKIP = 5 * 588


def make_disc(out, lengths, seed, shift=0):
    subprocess.run([sys.executable, MAKE_DISC, out, '--noise', str(seed), '--lengths',
                    ','.join(map(str, lengths)), '--shift', str(shift)], check=True)
    return out + '.cue'


def sums(words, first, last):
    """AccurateRip v1 and v2 of one track's 32-bit sample words."""
    lo = hi = 0
    begin = SKIP if first else 1
    end = len(words) - SKIP if last else len(words)
    for k in range(begin, end + 1):
        p = k * words[k - 1]
        lo += p & 0xFFFFFFFF
        hi += p >> 32
    return lo & 0xFFFFFFFF, (lo + hi) & 0xFFFFFFFF


def track_words(bin_path, lengths):
    data = array.array('I')
    with open(bin_path, 'rb') as f:
        data.frombytes(f.read())
    if sys.byteorder != 'little':
        data.byteswap()
    out, at = [], 0
    for n in lengths:
        out.append(data[at:at + n * 588])
        at += n * 588
    return out


def disc_ids(lengths):
    starts, at = [], 0
    for n in lengths:
        starts.append(at)
        at += n
    lead_out = at
    id1 = sum(starts) + lead_out
    id2 = sum(max(s, 1) * (i + 1) for i, s in enumerate(starts)) + lead_out * (len(starts) + 1)
    digits = lambda n: sum(int(c) for c in str(n))
    n = sum(digits((s + 150) // 75) for s in starts)
    t = (lead_out + 150) // 75 - (starts[0] + 150) // 75
    cddb = ((n % 255) << 24) | (t << 8) | len(starts)
    return id1 & 0xFFFFFFFF, id2 & 0xFFFFFFFF, cddb


def block(lengths, entries):
    """One block: the header and (confidence, checksum) per track."""
    id1, id2, cddb = disc_ids(lengths)
    out = struct.pack('<BIII', len(lengths), id1, id2, cddb)
    for confidence, checksum in entries:
        out += struct.pack('<BII', confidence, checksum, 0)
    return out


def entries_of(bin_path, lengths, confidence, v2=False):
    words = track_words(bin_path, lengths)
    n = len(lengths)
    return [(confidence, sums(w, i == 0, i == n - 1)[1 if v2 else 0]) for i, w in enumerate(words)]


def write_db(folder, lengths, blocks):
    id1, id2, cddb = disc_ids(lengths)
    name = 'dBAR-%03d-%08x-%08x-%08x.bin' % (len(lengths), id1, id2, cddb)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(b''.join(blocks))


class Server:
    def __init__(self, db):
        self.proc = subprocess.Popen([sys.executable, SERVER, '--db', db], stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class OffsetFind(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.db = os.path.join(self.dir, 'db')
        os.mkdir(self.db)
        self.server = Server(self.db)

    def tearDown(self):
        self.server.stop()
        self.tmp.cleanup()

    def env(self, image):
        env = dict(os.environ)
        env.update({'SONAVEL_DISC_IMAGES': image, 'SONAVEL_ACCURATERIP_SERVER': '127.0.0.1:%d' % self.server.port,
                    'XDG_CONFIG_HOME': os.path.join(self.dir, 'config'),
                    'XDG_CACHE_HOME': os.path.join(self.dir, 'cache'), 'HOME': self.dir})
        env.pop('SONAVEL_READ_OFFSET', None)
        return env

    def find(self, image, *args):
        return subprocess.run([CLI, 'offset', 'find', 'd'] + list(args), env=self.env(image), capture_output=True,
                              text=True, timeout=120)

    def disc(self, name, lengths, seed, shift, blocks):
        """The shifted image, and the database entry `blocks(plain .bin)` of the unshifted one."""
        plain = make_disc(os.path.join(self.dir, name + '-plain'), lengths, seed)
        write_db(self.db, lengths, blocks(plain[:-4] + '.bin'))
        return make_disc(os.path.join(self.dir, name), lengths, seed, shift)

    def test_finds_each_shift_and_the_corrected_rip_is_accurate(self):
        lengths = [300, 260, 280]
        other = make_disc(os.path.join(self.dir, 'other'), lengths, 99)  # another pressing
        for shift in (6, -30, 667, -1164, 2940, -2939):
            with self.subTest(shift=shift):
                image = self.disc('shift%d' % shift, lengths, 5, shift, lambda plain: [
                    block(lengths, entries_of(other[:-4] + '.bin', lengths, 7)),
                    block(lengths, entries_of(plain, lengths, 3))])
                r = self.find(image)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout.splitlines()[0], '%+d' % shift)
                self.assertIn('tracks that agree: 1 (confidence 3), 2 (confidence 3), 3 (confidence 3)', r.stderr)
                out = os.path.join(self.dir, 'rip%d' % shift)
                os.mkdir(out)
                rip = subprocess.run([CLI, 'rip', 'd', '--format', 'flac', '--dir', out, '--json', '--quiet',
                                      '--read-offset', str(shift)], env=self.env(image), capture_output=True,
                                     text=True, timeout=300)
                self.assertEqual(rip.returncode, 0, rip.stderr)
                verdicts = [t['accuraterip'] for t in json.loads(rip.stdout)['tracks']]
                self.assertEqual(verdicts, ['accurate (confidence 3)'] * 3)
                log = open(os.path.join(out, 'Music', 'Unknown Artist', 'Unknown Album', 'Sonavel.log')).read()
                self.assertIn('Read offset:    %+d (set by the user)' % shift, log)
        # Without the option an image reads with 0, and says so.
        rip = subprocess.run([CLI, 'rip', 'd', '--format', 'flac', '--dir', out, '--quiet', '--overwrite'],
                             env=self.env(image), capture_output=True, text=True, timeout=300)
        log = open(os.path.join(out, 'Music', 'Unknown Artist', 'Unknown Album', 'Sonavel.log')).read()
        self.assertIn('Read offset:    0 (disc image)', log.rsplit(' rip log', 1)[1])

    def test_one_track_missing_track_one_and_json(self):
        one = [400]
        image = self.disc('one', one, 6, -48, lambda plain: [block(one, entries_of(plain, one, 2, v2=False))])
        r = self.find(image, '--json', '--save')
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('not saved: a disc image', r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, 'config')))
        doc = json.loads(r.stdout)
        self.assertEqual((doc['found'], doc['offset'], doc['tracks']), (True, -48, [{'number': 1, 'confidence': 2}]))

        lengths = [200, 210, 220, 230]
        def missing_first(plain):
            entries = entries_of(plain, lengths, 4)
            entries[0] = (0, 0)
            return [block(lengths, entries)]
        image = self.disc('missing', lengths, 7, 102, missing_first)
        r = self.find(image)
        self.assertEqual((r.returncode, r.stdout), (0, '+102\n'), r.stderr)
        self.assertIn('tracks that agree: 2 (confidence 4), 3 (confidence 4), 4 (confidence 4)', r.stderr)

    def test_nothing_matches_or_the_disc_is_unknown(self):
        lengths = [200, 210]
        image = self.disc('nomatch', lengths, 8, 12, lambda plain: [
            block(lengths, entries_of(make_disc(os.path.join(self.dir, 'x'), lengths, 9)[:-4] + '.bin',
                                      lengths, 5))])
        r = self.find(image)
        self.assertEqual((r.returncode, r.stdout), (1, ''))
        self.assertIn('no read offset found: no track matches the AccurateRip database at any offset', r.stderr)

        unknown = make_disc(os.path.join(self.dir, 'unknown'), [150, 160, 170], 10)
        r = self.find(unknown, '--json')
        self.assertEqual(r.returncode, 1)
        self.assertEqual(json.loads(r.stdout)['found'], False)
        self.assertIn('does not know this disc', r.stderr)

        r = self.find(unknown, '--bogus')
        self.assertEqual(r.returncode, 2)


if __name__ == '__main__':
    unittest.main()
