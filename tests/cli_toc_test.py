#!/usr/bin/env python3
"""sonavel-cli toc agrees with libcdio's own cd-info on generated images."""
import os
import re
import subprocess
import sys
import unittest

SAMPLES = os.environ['SAMPLES_DIR']
CLI = os.path.join(os.environ['BINARY_DIR'], 'cli', 'sonavel-cli')


def cli(*args, images=()):
    env = dict(os.environ, SONAVEL_DISC_IMAGES=':'.join(images))
    return subprocess.run([CLI, *args], capture_output=True, text=True, env=env, timeout=60)


def cd_info(cue):
    out = subprocess.run(['cd-info', '--no-cddb', '--no-header', '--no-device-info', '--no-analyze',
                          '--cue-file=' + cue], capture_output=True, text=True, timeout=60).stdout
    tracks = {}
    for m in re.finditer(r'^\s*(\d+): \d\d:\d\d:\d\d\s+(\d+) ', out, re.M):
        tracks[int(m.group(1))] = int(m.group(2))
    leadout = tracks.pop(170)
    return tracks, leadout


def parse_toc(text):
    tracks, leadout = {}, None
    for line in text.splitlines()[1:]:
        f = line.split()
        if f[0] == 'lead-out':
            leadout = int(f[1])
        else:
            tracks[int(f[0])] = (int(f[1]), int(f[2]), ' '.join(f[3:]))
    return tracks, leadout


class TocMatchesCdInfo(unittest.TestCase):
    def test_images(self):
        for name, count in [('one', 1), ('twelve', 12), ('data_first', 3), ('data_last', 3), ('first2', 3)]:
            with self.subTest(name):
                cue = os.path.join(SAMPLES, name + '.cue')
                r = cli('toc', 'd', images=[cue])
                self.assertEqual(r.returncode, 0, r.stderr)
                ours, our_leadout = parse_toc(r.stdout)
                theirs, their_leadout = cd_info(cue)
                self.assertEqual(len(ours), count)
                self.assertEqual(sorted(ours), sorted(theirs))
                self.assertEqual(our_leadout, their_leadout)
                numbers = sorted(theirs)
                for i, t in enumerate(numbers):
                    end = theirs[numbers[i + 1]] if i + 1 < len(numbers) else their_leadout
                    self.assertEqual(ours[t][:2], (theirs[t], end - theirs[t]), 'track %d' % t)
                    self.assertEqual(ours[t][2], 'Track No. %02d' % t)

    def test_second_drive_letter(self):
        r = cli('toc', 'e', images=[os.path.join(SAMPLES, n + '.cue') for n in ('one', 'three')])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(parse_toc(r.stdout)[0]), 3)


class Errors(unittest.TestCase):
    def test_drives_lists_images(self):
        r = cli('drives', images=[os.path.join(SAMPLES, 'one.cue'), '/missing.cue'])
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout.split(), ['d', 'Image', 'one.cue'])
        self.assertIn('/missing.cue', r.stderr)

    def test_no_drive(self):
        self.assertEqual(cli('drives').stdout.strip(), 'No CD drive found')

    def test_bad_usage(self):
        for args in [('toc', 'q'), ('toc',), ('frobnicate',), ()]:
            with self.subTest(args):
                r = cli(*args, images=[os.path.join(SAMPLES, 'one.cue')])
                self.assertNotEqual(r.returncode, 0)
                self.assertIn('sonavel-cli', r.stderr)

    def test_help(self):
        r = cli('--help')
        self.assertEqual(r.returncode, 0)
        self.assertIn('toc LETTER', r.stdout)


if __name__ == '__main__':
    unittest.main()
