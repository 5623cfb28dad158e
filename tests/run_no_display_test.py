#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""tools/run.sh without a display: it says so, then lists the drives, shows
the sample disc's table of contents and rips it with sonavel-cli into a
temporary folder, and tells how to start the window."""
import os
import re
import shutil
import socket
import subprocess
import tempfile
import unittest

import mutagen

SAMPLES = os.environ['SAMPLES_DIR']
SOURCE = os.environ['SOURCE_DIR']
BUILD = os.environ['BINARY_DIR']


def closed_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class RunWithoutDisplay(unittest.TestCase):
    def test_rips_the_sample_disc_on_the_command_line(self):
        tmp = tempfile.mkdtemp(prefix='sonavel-run-test-')
        self.addCleanup(shutil.rmtree, tmp, True)
        env = {k: v for k, v in os.environ.items() if k not in ('DISPLAY', 'WAYLAND_DISPLAY')}
        port = closed_port()
        env.update(SONAVEL_BUILD_DIR=BUILD, SONAVEL_NO_SETUP='1', TMPDIR=tmp,
                   SONAVEL_DISC_IMAGES=os.path.join(SAMPLES, 'three.cue'),
                   SONAVEL_CDDB_SERVER='127.0.0.1:%d' % port, SONAVEL_ACCURATERIP_SERVER='127.0.0.1:%d' % port)
        run = subprocess.run(['bash', os.path.join(SOURCE, 'tools', 'run.sh')], env=env, capture_output=True,
                             text=True, timeout=300, stdin=subprocess.DEVNULL)
        out = run.stdout
        self.assertEqual(run.returncode, 0, out + run.stderr)
        self.assertNotIn('Unable to initialize', out + run.stderr)
        lines = out.splitlines()
        self.assertTrue(lines[0].startswith('No display'), out)
        self.assertRegex(out, r'(?m)^d\s+Image three\.cue$')
        self.assertRegex(out, r'(?m)^lead-out\s+714$')
        verdicts = [line.split('\t') for line in lines if line.startswith('ok\t')]
        self.assertEqual([v[1] for v in verdicts], ['01', '02', '03'], out)
        self.assertIn('3 tracks: 3 ripped, 0 incomplete, 0 failed', out)
        where = re.search(r'(?m)^The ripped files are in (.+):$', out)
        self.assertIsNotNone(where, out)
        folder = where.group(1)
        self.assertTrue(folder.startswith(tmp), folder)
        for verdict in verdicts:
            path = os.path.join(folder, verdict[4])
            self.assertIn('  ' + os.path.relpath(path, folder), lines)
            self.assertGreater(mutagen.File(path).info.length, 2.5, path)
        self.assertEqual(lines[-1], 'Start the window with a display: bash tools/run.sh')


if __name__ == '__main__':
    unittest.main()
