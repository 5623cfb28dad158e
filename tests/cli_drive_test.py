#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""sonavel-cli on a drive: the drive emulation (tests/drive_emulation.cpp)
preloaded into sonavel-cli presents generated images as /dev/sr9 and logs
what the drive is asked to do. The rip locks and unlocks the tray on every
path, ejects when asked, and rips a stack of discs one after the other."""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

SAMPLES = os.environ['SAMPLES_DIR']
SOURCE = os.environ['SOURCE_DIR']
CLI = os.path.join(os.environ['BINARY_DIR'], 'cli', 'sonavel-cli')
EMULATION = os.environ['DRIVE_EMULATION']


def closed_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return '127.0.0.1:%d' % s.getsockname()[1]


class DriveCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.images = tempfile.mkdtemp(prefix='sonavel-drive-images-')
        make = [sys.executable, os.path.join(SOURCE, 'tools', 'make_disc.py')]
        subprocess.run(make + ['--tracks', '3', os.path.join(cls.images, 'three')], check=True)
        subprocess.run(make + ['--tracks', '2', '--noise', '3', os.path.join(cls.images, 'two')], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.images)

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='sonavel-drive-')
        self.addCleanup(shutil.rmtree, self.dir)
        self.control = os.path.join(self.dir, 'control')
        self.log = os.path.join(self.dir, 'drive.log')

    def disc(self, name):
        return os.path.join(self.images, name + '.cue')

    def load(self, discs, sector_us=0):
        """The discs in the order they go into the drive: (name, options)."""
        with open(self.control, 'w') as f:
            f.write('device /dev/sr9\nvendor PLEXTOR\nmodel DVDR   PX-716A\nlog %s\nsector_us %d\n'
                    % (self.log, sector_us))
            for name, options in discs:
                f.write('disc %s %s\n' % (self.disc(name) if name != '-' else '-', options))

    def env(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith('SONAVEL_')}
        return dict(env, LD_PRELOAD=EMULATION, DRIVE_EMU_CONTROL=self.control, SONAVEL_ACCURATERIP_SERVER=closed_port(),
                    SONAVEL_CDDB_SERVER=closed_port(), SONAVEL_READ_MODE='burst', XDG_CONFIG_HOME=self.dir)

    def cli(self, *args):
        return subprocess.run([CLI, *args], cwd=self.dir, env=self.env(), capture_output=True, text=True, timeout=120)

    def start(self, *args):
        return subprocess.Popen([CLI, *args], cwd=self.dir, env=self.env(), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def wait_for(self, p, text):
        """Reads stderr until a line holds text; the lines read."""
        lines = []
        for line in p.stderr:
            lines.append(line)
            if text in line:
                return lines
        self.fail('no line with %r in\n%s' % (text, ''.join(lines)))

    def mechanism(self):
        """The drive's lock, unlock and eject calls, in order."""
        with open(self.log) as f:
            return [l.strip() for l in f if l.split()[0] in ('lock', 'unlock', 'eject')]


class Drive(DriveCase):
    def test_the_device_is_listed_and_rips_the_discs_bytes(self):
        self.load([('three', '')])
        r = self.cli('drives')
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stdout, r'^d  PLEXTOR DVDR   PX-716A  read offset ')
        for name in ('device', 'image'):
            os.makedirs(os.path.join(self.dir, name))
        device = self.cli('rip', 'd', '--format', 'flac', '--dir', 'device')
        self.assertEqual(device.returncode, 0, device.stderr)
        env = dict(self.env(), SONAVEL_DISC_IMAGES=self.disc('three'))
        del env['LD_PRELOAD']
        image = subprocess.run([CLI, 'rip', 'd', '--format', 'flac', '--dir', 'image'], cwd=self.dir, env=env,
                               capture_output=True, text=True, timeout=120)
        self.assertEqual(image.returncode, 0, image.stderr)
        crcs = lambda out: [l.split('\t')[2] for l in out.splitlines()[:-1]]
        self.assertEqual(crcs(device.stdout), crcs(image.stdout))
        self.assertEqual(len(crcs(device.stdout)), 3)

    def test_eject_command(self):
        self.load([('three', ''), ('-', '')])
        r = self.cli('eject', 'd')
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.mechanism(), ['eject'])
        r = self.cli('eject', 'q')
        self.assertEqual(r.returncode, 2)
        self.assertIn("no drive at letter 'q'", r.stderr)

    # The tray is locked for the rip and unlocked at its end, whether it
    # succeeds, fails or is stopped; --eject ejects after the unlock, except
    # after a stop signal.
    def test_lock_and_eject_in_order(self):
        cases = [('succeeds', '', 0), ('fails', 'bad=300-320', 1)]
        for name, options, status in cases:
            with self.subTest(name):
                os.makedirs(os.path.join(self.dir, name))
                self.load([('three', options), ('-', '')])
                if os.path.exists(self.log):
                    os.remove(self.log)
                r = self.cli('rip', 'd', '--eject', '--dir', name)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertEqual(self.mechanism(), ['lock', 'unlock', 'eject'])
        with self.subTest('cancelled'):
            os.remove(self.log)
            self.load([('three', ''), ('-', '')], sector_us=4000)
            p = self.start('rip', 'd', '--eject', '--jobs', '1')
            self.wait_for(p, 'Ripping')
            p.send_signal(signal.SIGINT)
            out, err = p.communicate(timeout=60)
            self.assertEqual(p.returncode, 130, err)
            self.assertEqual(self.mechanism(), ['lock', 'unlock'])

    def test_an_eject_that_fails_is_a_warning(self):
        self.load([('three', '')])
        with open(self.control, 'a') as f:
            f.write('tray_stuck 1\n')
        r = self.cli('rip', 'd', '--eject')
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('warning: the disc was not ejected: /dev/sr9: cannot eject the disc', r.stderr)
        calls = self.mechanism()
        self.assertEqual(calls[:3], ['lock', 'unlock', 'eject refused'])
        self.assertNotIn('eject', calls)


    def test_drive_speed(self):
        self.load([('three', '')])
        r = self.cli('rip', 'd', '--drive-speed', '8', '--tracks', '1')
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.log) as f:
            self.assertIn('speed 8', f.read().split('\n'))
        r = self.cli('rip', 'd', '--drive-speed', 'fast')
        self.assertEqual(r.returncode, 2)
        self.assertIn("--drive-speed 'fast' is not max or a number from 1 to 99", r.stderr)
        env = dict(self.env(), SONAVEL_DISC_IMAGES=self.disc('three'))
        del env['LD_PRELOAD']
        os.makedirs(os.path.join(self.dir, 'image'))
        r = subprocess.run([CLI, 'rip', 'd', '--drive-speed', 'max', '--tracks', '1', '--dir', 'image'], cwd=self.dir,
                           env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('note: the drive speed is ignored for a disc image', r.stderr)


class Stack(DriveCase):
    # Three discs, the second with sectors that cannot be read and the
    # third the first again: ripped, failed, skipped, each ejected; SIGINT
    # while the loop waits for a fourth ends it with the count.
    def test_a_stack_of_discs(self):
        self.load([('three', ''), ('two', 'bad=100-110'), ('three', '')])
        p = self.start('rip', 'd', '--wait', '--eject', '--repeat')
        lines = self.wait_for(p, 'Waiting for a disc')
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 130, ''.join(lines) + err)
        discs = [l.split('\t') for l in out.splitlines() if l.startswith('disc ')]
        self.assertEqual([d[:2] for d in discs], [['disc 1', 'ok'], ['disc 2', 'failed'], ['disc 3', 'skipped']])
        self.assertEqual(discs[0][2], discs[2][2])
        self.assertIn('already ripped', discs[2][3])
        self.assertEqual(out.splitlines()[-1], '3 discs: 1 ripped, 1 failed, 1 skipped')
        self.assertEqual(self.mechanism(), ['lock', 'unlock', 'eject'] * 2 + ['eject'])

    def test_sigint_during_the_second_disc(self):
        self.load([('two', ''), ('three', '')], sector_us=4000)
        p = self.start('rip', 'd', '--wait', '--eject', '--repeat', '--jobs', '1')
        self.wait_for(p, 'Disc 2')
        self.wait_for(p, 'Ripping')
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 130, err)
        discs = [l.split('\t')[:2] for l in out.splitlines() if l.startswith('disc ')]
        self.assertEqual(discs, [['disc 1', 'ok'], ['disc 2', 'interrupted']])
        self.assertEqual(out.splitlines()[-1], '2 discs: 1 ripped, 0 failed, 0 skipped, 1 interrupted')
        # The second disc stays in, its tray unlocked.
        self.assertEqual(self.mechanism(), ['lock', 'unlock', 'eject', 'lock', 'unlock'])

    def test_repeat_needs_wait_and_eject(self):
        self.load([('three', '')])
        r = self.cli('rip', 'd', '--repeat')
        self.assertEqual(r.returncode, 2)
        self.assertIn('--repeat goes with --wait and --eject', r.stderr)


if __name__ == '__main__':
    unittest.main()
