#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""sonavel-cli rips of discs with indexes and flags: pre-emphasis and its
undoing, cue sheets read back by a parser of the test's own. Checked with
independent tools (ffmpeg, flac, mutagen)."""
import array
import math
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

import mutagen

SOURCE = os.environ['SOURCE_DIR']
CLI = os.path.join(os.environ['BINARY_DIR'], 'cli', 'sonavel-cli')
MAKE_DISC = os.path.join(SOURCE, 'tools', 'make_disc.py')
FRAME = 2352


def closed_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return '127.0.0.1:%d' % s.getsockname()[1]


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def decode(path):
    """The file's audio as 16-bit stereo at 44,100 Hz, through ffmpeg."""
    return subprocess.run(['ffmpeg', '-v', 'error', '-i', path, '-f', 's16le', '-ac', '2', '-ar', '44100', '-'],
                          capture_output=True, check=True).stdout


def rms_db(pcm, skip=4410):
    """The RMS level in dB of 16-bit samples, the first `skip` pairs and the
    last ones left out (the filter settles, codecs pad)."""
    samples = array.array('h', pcm)
    part = samples[2 * skip:len(samples) - 2 * skip]
    return 10 * math.log10(sum(s * s for s in part) / len(part))


class ArchiveCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='sonavel-archive-')
        self.addCleanup(shutil.rmtree, self.dir)

    def disc(self, name, *options):
        base = os.path.join(self.dir, name)
        subprocess.run([sys.executable, MAKE_DISC, base, *options], check=True)
        return base

    def cli(self, image, *args):
        env = {k: v for k, v in os.environ.items() if not k.startswith('SONAVEL_')}
        env.update(SONAVEL_DISC_IMAGES=image, SONAVEL_ACCURATERIP_SERVER=closed_port())
        return subprocess.run([CLI, *args], cwd=self.dir, env=env, capture_output=True, text=True, timeout=120)

    def rip(self, image, out, *args):
        os.makedirs(out, exist_ok=True)
        r = self.cli(image, 'rip', 'd', '--dir', out, '--quiet', *args)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return os.path.join(out, 'Music', 'Unknown Artist', 'Unknown Album')


class PreEmphasis(ArchiveCase):
    def test_marked_tagged_and_undone_only_in_lossy_files(self):
        # Two seconds of 1 kHz and of 10 kHz, both flagged PRE, and a plain track.
        base = self.disc('pre', '--lengths', '150,150,75', '--tones', '1000,10000,440', '--flags', '1=P,2=P')
        cue = base + '.cue'
        toc = self.cli(cue, 'toc', 'd')
        self.assertEqual(toc.returncode, 0, toc.stderr)
        marked = [line.split()[0] for line in toc.stdout.splitlines() if line.endswith('(pre-emphasis)')]
        self.assertEqual(marked, ['1', '2'])

        disc = read(base + '.bin')
        flac = self.rip(cue, os.path.join(self.dir, 'flac'), '--format', 'flac', '--deemphasis', 'on')
        for n in (1, 2):
            path = os.path.join(flac, 'Track No. %02d.flac' % n)
            pcm = subprocess.run(['flac', '-d', '-c', '-s', '--force-raw-format', '--endian=little',
                                  '--sign=signed', path], capture_output=True, check=True).stdout
            self.assertEqual(pcm, disc[(n - 1) * 150 * FRAME:n * 150 * FRAME], path)  # the disc's samples
            self.assertEqual(mutagen.File(path)['PRE_EMPHASIS'], ['1'])
        self.assertNotIn('PRE_EMPHASIS', mutagen.File(os.path.join(flac, 'Track No. 03.flac')))
        log = read(os.path.join(flac, 'Sonavel.log')).decode()
        self.assertEqual(len(re.findall(r'audio, pre-emphasis', log)), 2, log)

        source = [rms_db(disc[k * 150 * FRAME:(k + 1) * 150 * FRAME]) for k in (0, 1)]
        for fmt, ext in (('mp3', 'mp3'), ('opus', 'opus')):
            with self.subTest(fmt):
                undone = self.rip(cue, os.path.join(self.dir, fmt + '-on'), '--format', fmt, '--deemphasis', 'on')
                kept = self.rip(cue, os.path.join(self.dir, fmt + '-off'), '--format', fmt)
                for k, want in ((0, -0.37), (1, -7.60)):
                    name = 'Track No. %02d.%s' % (k + 1, ext)
                    # Measured against the same format's file without the filter,
                    # which the codec's own small change of level cancels out of.
                    level = rms_db(decode(os.path.join(kept, name)))
                    self.assertAlmostEqual(level, source[k], delta=0.6, msg=name)
                    lowered = rms_db(decode(os.path.join(undone, name))) - level
                    self.assertAlmostEqual(lowered, want, delta=0.15, msg=name)
                    # A file whose audio still carries the emphasis says so; an undone one does not.
                    tags = mutagen.File(os.path.join(kept, name))
                    if fmt == 'mp3':
                        self.assertEqual(tags['TXXX:PRE_EMPHASIS'].text, ['1'])
                        self.assertNotIn('TXXX:PRE_EMPHASIS', mutagen.File(os.path.join(undone, name)))
                    else:
                        self.assertEqual(tags['PRE_EMPHASIS'], ['1'])
                        self.assertNotIn('PRE_EMPHASIS', mutagen.File(os.path.join(undone, name)))
                # The checksums are the disc's in every format.
                self.assertEqual(self.crcs(cue, fmt, '--deemphasis', 'on'), self.crcs(cue, 'flac'))

    def crcs(self, cue, fmt, *args):
        out = tempfile.mkdtemp(dir=self.dir)
        r = self.cli(cue, 'rip', 'd', '--dir', out, '--format', fmt, *args)
        return [line.split('\t')[2] for line in r.stdout.splitlines()[:-1]]


if __name__ == '__main__':
    unittest.main(verbosity=2)
