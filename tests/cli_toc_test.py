#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""sonavel-cli toc agrees with libcdio's own cd-info on generated images."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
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


MAKE_DISC = os.path.join(os.environ['SOURCE_DIR'], 'tools', 'make_disc.py')


class SheetTexts(unittest.TestCase):
    """A sheet in UTF-8, with or without a byte-order mark, is read as UTF-8,
    any other as Latin-1; a .cue's audio comes from the file its FILE line
    names, beside the sheet."""

    def test_encodings_marks_and_data_file_names(self):
        tmp = tempfile.mkdtemp(prefix='sonavel-sheets-')
        self.addCleanup(shutil.rmtree, tmp)
        album, artist = 'Тест Альбом', 'アーティスト'
        titles = ['Café Noël', 'Песня', '夜の歌']
        rows = [  # (name, make_disc options, suffixes)
            ('plain', [], ('.cue', '.toc')),
            ('marked', ['--bom'], ('.cue', '.toc')),
            ('other', ['--data-name', 'другие данные.bin'], ('.cue',)),
            ('marked_other', ['--bom', '--data-name', 'audio.img'], ('.cue',)),
        ]
        for name, options, suffixes in rows:
            subprocess.run([sys.executable, MAKE_DISC, os.path.join(tmp, name), '--toc', '--album', album,
                            '--artist', artist, '--titles', '|'.join(titles), *options], check=True, cwd=tmp)
            for suffix in suffixes:
                with self.subTest(name + suffix):
                    image = os.path.join(tmp, name + suffix)
                    env = dict(os.environ, SONAVEL_DISC_IMAGES=image, SONAVEL_ACCURATERIP_SERVER='127.0.0.1:1')
                    r = subprocess.run([CLI, 'toc', 'd'], capture_output=True, text=True, env=env, cwd=tmp,
                                       timeout=60)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual([t[2] for _, t in sorted(parse_toc(r.stdout)[0].items())], titles)
                    out = os.path.join(tmp, 'out-' + name + suffix)
                    os.mkdir(out)
                    r = subprocess.run([CLI, 'rip', 'd', '--format', 'flac', '--tracks', '2', '--dir', out,
                                        '--quiet'], capture_output=True, text=True, env=env, cwd=tmp, timeout=120)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    flac = os.path.join(out, 'Music', artist, album, titles[1] + '.flac')
                    pcm = subprocess.run(['flac', '-d', '-c', '-s', '--force-raw-format', '--endian=little',
                                          '--sign=signed', flac], capture_output=True, check=True).stdout
                    data = options[options.index('--data-name') + 1] if '--data-name' in options else name + '.bin'
                    with open(os.path.join(tmp, data), 'rb') as f:
                        self.assertEqual(pcm, f.read()[225 * 2352:(225 + 238) * 2352])
                    self.assertEqual([n for n in os.listdir(tempfile.gettempdir()) if n.startswith('sonavel-image-')], [])
        # Latin-1 stays Latin-1.
        subprocess.run([sys.executable, MAKE_DISC, os.path.join(tmp, 'latin'), '--encoding', 'latin-1',
                        '--titles', 'Café|Noël|Garçon'], check=True)
        r = cli('toc', 'd', images=[os.path.join(tmp, 'latin.cue')])
        self.assertEqual([t[2] for _, t in sorted(parse_toc(r.stdout)[0].items())], ['Café', 'Noël', 'Garçon'])
        # A FILE naming what is not there leaves the image out with the name.
        with open(os.path.join(tmp, 'gone.cue'), 'w', encoding='utf-8') as f:
            f.write('FILE "gone.bin" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n')
        r = cli('drives', images=[os.path.join(tmp, 'gone.cue')])
        self.assertIn('gone.bin: no such file', r.stderr)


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


class BadImages(unittest.TestCase):
    """Images that are not regular files, or whose table goes backwards, end
    promptly with a reason; the good image beside them stays usable."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_not_regular_files_are_left_out_with_their_reason(self):
        os.mkfifo(self.path('fifo.cue'))
        os.symlink('/dev/zero', self.path('zero.cue'))
        os.symlink('/dev/zero', self.path('zero.toc'))
        os.mkdir(self.path('folder.cue'))
        with open(os.path.join(SAMPLES, 'one.cue'), encoding='utf-8') as f:
            sheet = f.read().replace('"one.bin"', '"fifobin.bin"')
        with open(self.path('fifobin.cue'), 'w', encoding='utf-8') as f:
            f.write(sheet)  # the data file is the one FILE names
        os.mkfifo(self.path('fifobin.bin'))
        os.mkfifo(self.path('data.fifo'))
        with open(self.path('fifodata.toc'), 'w') as f:
            f.write('CD_DA\nTRACK AUDIO\nFILE "%s" 0 00:02:00\n' % self.path('data.fifo'))
        # A CD-TEXT file that is a FIFO, named beside the sheet.
        os.mkfifo(self.path('text.fifo'))
        with open(os.path.join(SAMPLES, 'one.cue')) as f:
            sheet = f.read()
        with open(self.path('cdtext.cue'), 'w') as f:
            f.write('CDTEXTFILE "text.fifo"\n' + sheet)
        shutil.copy(os.path.join(SAMPLES, 'one.bin'), self.path('cdtext.bin'))
        with open(self.path('cdtext.toc'), 'w') as f:
            f.write('CD_DA\nCDTEXTFILE "text.fifo"\nTRACK AUDIO\nFILE "%s" 0 00:02:00\n' % self.path('cdtext.bin'))
        one = os.path.join(SAMPLES, 'one.cue')
        for name, reason in [('fifo.cue', 'fifo.cue: not a regular file'),
                             ('cdtext.cue', 'cdtext.cue: text.fifo: not a regular file'),
                             ('cdtext.toc', 'cdtext.toc: text.fifo: not a regular file'),
                             ('zero.cue', 'zero.cue: not a regular file'),
                             ('zero.toc', 'zero.toc: not a regular file'),
                             ('folder.cue', 'folder.cue: not a regular file'),
                             ('fifobin.cue', 'fifobin.cue: fifobin.bin: not a regular file'),
                             ('fifodata.toc', 'fifodata.toc: data.fifo: not a regular file'),
                             ('missing.cue', 'missing.cue: no such file')]:
            for args in [('drives',), ('toc', 'd')]:
                with self.subTest(name=name, command=args[0]):
                    r = cli(*args, images=[self.path(name), one])
                    self.assertEqual(r.returncode, 0, r.stderr)
                    # Once per run, however often the command reads the drive table.
                    self.assertEqual(r.stderr.count(self.dir + '/' + reason + '; left out'), 1, r.stderr)
                    if args[0] == 'drives':
                        self.assertEqual(r.stdout.split(), ['d', 'Image', 'one.cue'])
                    else:
                        self.assertEqual(len(parse_toc(r.stdout)[0]), 1)

    def test_a_rip_never_waits_on_a_named_fifo(self):
        os.mkfifo(self.path('text.fifo'))
        with open(os.path.join(SAMPLES, 'one.cue')) as f:
            sheet = f.read()
        with open(self.path('cdtext.cue'), 'w') as f:
            f.write('CDTEXTFILE "text.fifo"\n' + sheet)
        shutil.copy(os.path.join(SAMPLES, 'one.bin'), self.path('cdtext.bin'))
        env = dict(os.environ, SONAVEL_DISC_IMAGES=self.path('cdtext.cue'), SONAVEL_ACCURATERIP_SERVER='127.0.0.1:9')
        r = subprocess.run([CLI, 'rip', 'd', '--dir', self.dir], capture_output=True, text=True, env=env, timeout=60)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn('cdtext.cue: text.fifo: not a regular file; left out', r.stderr)
        self.assertFalse(os.path.exists(self.path('Music')))

    def test_backwards_starts_give_length_zero_and_a_reason(self):
        # three.bin holds 714 frames (the lead-out); the INDEX times are in seconds.
        rows = [('middle', ['00:00', '00:06', '00:03'], {1: (0, 450), 2: (450, 0), 3: (225, 489)},
                 'track 2: starts at frame 450, not before the next track or the lead-out (frame 225)'),
                ('past the lead-out', ['00:00', '00:10'], {1: (0, 714), 2: (750, 0)},
                 'track 1: the next start (frame 750) is past the lead-out (frame 714); cut to it\n'
                 'sonavel: track 2: starts at frame 750, not before the next track or the lead-out (frame 714)'),
                ('equal starts', ['00:00', '00:03', '00:03'], {1: (0, 225), 2: (225, 0), 3: (225, 489)},
                 'track 2: starts at frame 225, not before the next track or the lead-out (frame 225)')]
        for name, starts, expected, reason in rows:
            with self.subTest(name):
                shutil.copy(os.path.join(SAMPLES, 'three.bin'), self.path('back.bin'))
                with open(self.path('back.cue'), 'w') as f:
                    f.write('FILE "back.bin" BINARY\n')
                    for i, s in enumerate(starts):
                        f.write('  TRACK %02d AUDIO\n    INDEX 01 %s:00\n' % (i + 1, s))
                r = cli('toc', 'd', images=[self.path('back.cue')])
                self.assertEqual(r.returncode, 0, r.stderr)
                tracks, leadout = parse_toc(r.stdout)
                self.assertEqual({t: v[:2] for t, v in tracks.items()}, expected)
                self.assertEqual(leadout, 714)
                self.assertIn(reason, r.stderr)
                self.assertEqual(r.stderr.count(reason.split('\n')[0]), 1, r.stderr)


class OutputErrors(unittest.TestCase):
    def test_a_full_output_fails(self):
        one = os.path.join(SAMPLES, 'one.cue')
        for args in [('toc', 'd'), ('drives',), ('--help',)]:
            with self.subTest(args), open('/dev/full', 'w') as full:
                env = dict(os.environ, SONAVEL_DISC_IMAGES=one)
                r = subprocess.run([CLI, *args], stdout=full, stderr=subprocess.PIPE, text=True, env=env,
                                   timeout=60)
                self.assertEqual(r.returncode, 1)
                self.assertIn('sonavel-cli: cannot write the output: No space left on device', r.stderr)


if __name__ == '__main__':
    unittest.main()
