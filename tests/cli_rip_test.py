#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""sonavel-cli rip of whole discs: names from the CDDB test server, several
encoders, signals, existing files, the result formats and the man page,
checked with independent tools (mutagen, flac, man)."""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import mutagen

SAMPLES = os.environ['SAMPLES_DIR']
SOURCE = os.environ['SOURCE_DIR']
CLI = os.path.join(os.environ['BINARY_DIR'], 'cli', 'sonavel-cli')
SERVER = os.path.join(SOURCE, 'tests', 'cddb_server.py')
MAN = os.path.join(SOURCE, 'cli', 'sonavel-cli.1')
ENV_KEYS = ('SONAVEL_CDDB_DEADLINE_MS', 'SONAVEL_CDDB_SERVER', 'SONAVEL_FORMAT', 'SONAVEL_READ_OFFSET', 'SONAVEL_FLAC_LEVEL',
            'SONAVEL_OPUS_KBPS', 'SONAVEL_ACCURATERIP_SERVER', 'SONAVEL_READ_MODE', 'SONAVEL_CACHE_DEFEAT_MIB',
            'SONAVEL_MAX_SECTOR_READS', 'SONAVEL_MUSIC_DIR', 'SONAVEL_NAME_PATTERN', 'SONAVEL_MP3_PRESET')


class Server:
    def __init__(self):
        self.proc = subprocess.Popen(['/usr/bin/python3', SERVER], stdout=subprocess.PIPE, text=True)
        self.address = '127.0.0.1:%d' % int(self.proc.stdout.readline())

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.proc.terminate()
        self.proc.wait(timeout=30)
        self.proc.stdout.close()


def closed_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return '127.0.0.1:%d' % s.getsockname()[1]


def hidden_files(root):
    return [os.path.join(d, n) for d, _, names in os.walk(root) for n in names if n.startswith('.sonavel-')]


def files(root):
    """The audio files below root (the rip log and the cue sheet aside)."""
    return sorted(os.path.relpath(os.path.join(d, n), root) for d, _, names in os.walk(root) for n in names
                  if n != 'Sonavel.log' and not n.endswith('.cue'))


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def result_lines(stdout):
    """The per-track lines as field lists, and the closing count line."""
    lines = stdout.splitlines()
    return [line.split('\t') for line in lines[:-1]], lines[-1]


class RipCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='sonavel-cli-rip-')
        self.addCleanup(shutil.rmtree, self.dir)

    def env(self, image, **extra):
        env = {k: v for k, v in os.environ.items() if k not in ENV_KEYS}
        cue = image if image.endswith(('.cue', '.toc')) else os.path.join(SAMPLES, image + '.cue')
        # Verification never leaves the machine: a closed local port.
        env = dict(env, SONAVEL_DISC_IMAGES=cue, SONAVEL_ACCURATERIP_SERVER=closed_port())
        env.update(extra)
        return env

    def rip(self, image, *args, **extra):
        return subprocess.run([CLI, 'rip', 'd', *args], cwd=self.dir, env=self.env(image, **extra),
                              capture_output=True, text=True, timeout=120)

    def album(self, artist='Unknown Artist', album='Unknown Album'):
        return os.path.join(self.dir, 'Music', artist, album)


class Names(RipCase):
    def test_lookup_fills_names_tags_and_paths_and_options_win(self):
        # (extra options, artist, album, titles of tracks 1-3)
        cases = [
            ([], 'Bj\u00f6rk T\u00f6nes', 'Trois Chansons', ['Caf\u00e9', 'No\u00ebl', 'Gar\u00e7on']),
            (['--artist', 'Other', '--title', '2=Deux'], 'Other', 'Trois Chansons',
             ['Caf\u00e9', 'Deux', 'Gar\u00e7on']),
        ]
        with Server() as server:
            for extra, artist, album, titles in cases:
                with self.subTest(extra):
                    shutil.rmtree(os.path.join(self.dir, 'Music'), ignore_errors=True)
                    r = self.rip('three', '--lookup', '--server', server.address, '--json', *extra)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    summary = json.loads(r.stdout)
                    self.assertEqual((summary['artist'], summary['album'], summary['format']),
                                     (artist, album, 'mp3'))
                    self.assertEqual(summary['log'], os.path.join('Music', artist, album, 'Sonavel.log'))
                    self.assertTrue(os.path.isfile(os.path.join(self.dir, summary['log'])))
                    self.assertEqual([(t['number'], t['title'], t['status'], t['reason']) for t in summary['tracks']],
                                     [(n + 1, titles[n], 'ok', '') for n in range(3)])
                    for n, track in enumerate(summary['tracks']):
                        self.assertTrue(track['accuraterip'].startswith(('accurate', 'not ')), track)
                        path = os.path.join('Music', artist, album, titles[n] + '.mp3')
                        self.assertEqual(track['path'], path)
                        tags = mutagen.File(os.path.join(self.dir, path))
                        self.assertEqual((tags['TPE1'].text, tags['TALB'].text, tags['TIT2'].text),
                                         ([artist], [album], [titles[n]]))

    def test_failed_lookup_stops_unless_optional(self):
        # (options, exit status, files made)
        cases = [
            ([], 1, []),
            (['--lookup-optional'], 0, ['Music/Unknown Artist/Unknown Album/Track No. 0%d.mp3' % n
                                        for n in (1, 2, 3)]),
        ]
        for extra, status, made in cases:
            with self.subTest(extra):
                port = closed_port()
                r = self.rip('three', '--lookup', '--server', port, *extra)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn('Cannot Query CD Database. Check your Internet connection.', r.stderr)
                # As the window does, the failure names the server asked.
                self.assertIn('; server: ' + port + '\n', r.stderr)
                self.assertEqual(files(self.dir), made)

    def test_bad_usage_makes_nothing(self):
        for args in [('--jobs', '0'), ('--jobs', 'x'), ('--format', 'wav'), ('--flac-level', '9'),
                     ('--opus-bitrate', '5'), ('--read-offset', '44101'), ('--accuraterip-server', 'a/b'),
                     ('--lookup-optional',), ('--dir',), ('--quiet', '--frobnicate')]:
            with self.subTest(args=args):
                r = self.rip('three', *args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn('sonavel-cli', r.stderr)
                self.assertEqual(files(self.dir), [])

    def test_invalid_variables_stop_only_what_they_decide(self):
        # A bad value that decides the files stops the rip; any other warns and
        # falls back. (options, variables, exit status, file made, variable named)
        cases = [
            ([], {'SONAVEL_FORMAT': 'wav'}, 2, None, 'SONAVEL_FORMAT'),
            ([], {'SONAVEL_READ_OFFSET': '44101'}, 2, None, 'SONAVEL_READ_OFFSET'),
            (['--format', 'flac'], {'SONAVEL_FLAC_LEVEL': '9'}, 2, None, 'SONAVEL_FLAC_LEVEL'),
            ([], {'SONAVEL_FORMAT': 'opus', 'SONAVEL_OPUS_KBPS': '5'}, 2, None, 'SONAVEL_OPUS_KBPS'),
            ([], {'SONAVEL_FLAC_LEVEL': '9'}, 0, 'mp3', 'SONAVEL_FLAC_LEVEL'),
            (['--format', 'opus'], {'SONAVEL_FLAC_LEVEL': 'x'}, 0, 'opus', 'SONAVEL_FLAC_LEVEL'),
            (['--format', 'flac', '--flac-level', '3'], {'SONAVEL_FLAC_LEVEL': '9'}, 0, 'flac', None),
            ([], {'SONAVEL_CDDB_SERVER': 'bad host', 'SONAVEL_CDDB_PROTO': '7'}, 0, 'mp3', 'SONAVEL_CDDB_PROTO'),
            ([], {'SONAVEL_ACCURATERIP_SERVER': 'a/b'}, 0, 'mp3', 'SONAVEL_ACCURATERIP_SERVER'),
        ]
        for args, variables, status, made, named in cases:
            with self.subTest(args=args, variables=variables):
                shutil.rmtree(os.path.join(self.dir, 'Music'), ignore_errors=True)
                r = self.rip('three', '--tracks', '1', *args, **variables)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertEqual(files(self.dir), ['Music/Unknown Artist/Unknown Album/Track No. 01.' + made]
                                 if made else [])
                if named:
                    self.assertIn(named + '=', r.stderr)
                    self.assertIn('warning' if status == 0 else 'must be', r.stderr)
                else:
                    self.assertNotIn('warning', r.stderr)
                if 'SONAVEL_ACCURATERIP_SERVER' in variables:
                    lines, _ = result_lines(r.stdout)
                    self.assertTrue(lines[0][3].startswith('not checked'), lines)


class Patterns(RipCase):
    def test_name_pattern_and_music_folder(self):
        # (arguments, variables, exit status, the file of track 2 below the run's folder, words of the error)
        album = 'Unknown Artist/Unknown Album/'
        cases = [
            ([], {}, 0, 'Music/' + album + 'Track No. 02.mp3', None),
            (['--name-pattern', '{albumartist}/{album}/{title}'], {}, 0, 'Music/' + album + 'Track No. 02.mp3', None),
            (['--name-pattern', '{albumartist}/{album}/{track} - {title}'], {}, 0,
             'Music/' + album + '02 - Track No. 02.mp3', None),
            (['--name-pattern', '{albumartist}/{album}/{artist} - {track} - {title}'], {}, 0,
             'Music/' + album + 'Unknown Artist - 02 - Track No. 02.mp3', None),
            ([], {'SONAVEL_NAME_PATTERN': '{album} [{track}] {title}'}, 0, 'Music/Unknown Album [02] Track No. 02.mp3',
             None),
            (['--artist', 'AC/DC', '--title', '2=..', '--name-pattern', '{artist}/{title}'], {}, 0, 'Music/AC_DC/__.mp3',
             None),
            (['--music-dir', 'elsewhere/music'], {'SONAVEL_MUSIC_DIR': 'not/here'}, 0,
             'elsewhere/music/' + album + 'Track No. 02.mp3', None),
            ([], {'SONAVEL_MUSIC_DIR': 'env'}, 0, 'env/' + album + 'Track No. 02.mp3', None),
            (['--name-pattern', '../{title}'], {}, 2, None, "'..' in the name pattern would leave the music folder"),
            ([], {'SONAVEL_NAME_PATTERN': '{album}/../../{title}'}, 2, None, 'would leave the music folder'),
            (['--name-pattern', '/{title}'], {}, 2, None, "must not start with '/'"),
            (['--name-pattern', '{tracks}'], {}, 2, None, '{tracks} is not a placeholder'),
            (['--name-pattern', '{}'], {}, 2, None, '{} is not a placeholder'),
            (['--name-pattern', '{genre}/{title}'], {}, 0, 'Music/Track No. 02.mp3', None),  # no genre: no folder
            (['--name-pattern', '{year}{genre}'], {}, 1, None, 'empty file name: {year}, {genre} are empty'),
        ]
        for args, variables, status, made, error in cases:
            with self.subTest(args=args, variables=variables):
                for name in os.listdir(self.dir):
                    shutil.rmtree(os.path.join(self.dir, name))
                r = self.rip('three', '--tracks', '2', '--quiet', *args, **variables)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertEqual(files(self.dir), [made] if made else [])
                if made:
                    self.assertTrue(os.path.isfile(os.path.join(os.path.dirname(os.path.join(self.dir, made)),
                                                                'Sonavel.log')))
                else:
                    self.assertIn(error, r.stderr)

    def test_dir_is_the_base_of_music(self):
        base = os.path.join(self.dir, 'base')
        os.mkdir(base)
        r = self.rip('three', '--tracks', '1', '--quiet', '--dir', base, SONAVEL_MUSIC_DIR=os.path.join(self.dir, 'env'))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(files(self.dir), ['base/Music/Unknown Artist/Unknown Album/Track No. 01.mp3'])


class Files(RipCase):
    def test_jobs_do_not_change_the_files(self):
        for fmt in ('mp3', 'flac'):
            with self.subTest(fmt):
                made = {}
                for jobs in ('1', '3'):
                    out = os.path.join(self.dir, fmt + jobs)
                    os.mkdir(out)
                    r = self.rip('twelve', '--jobs', jobs, '--format', fmt, '--dir', out, '--quiet')
                    self.assertEqual(r.returncode, 0, r.stderr)
                    made[jobs] = {p: read(os.path.join(out, p)) for p in files(out)}
                self.assertEqual(len(made['1']), 12)
                self.assertEqual(made['1'], made['3'])

    def test_second_rip_keeps_the_first_unless_overwrite(self):
        first = self.rip('three', '--tracks', '1,2')
        self.assertEqual(first.returncode, 0, first.stderr)
        before = {p: read(os.path.join(self.dir, p)) for p in files(self.dir)}
        # The album's gain depends on the tracks ripped together; the files
        # compared here are to differ in nothing but the audio's own tags.
        second = self.rip('three', '--tracks', '1,2,3', '--replaygain', 'off')
        self.assertEqual(second.returncode, 0, second.stderr)
        folder = 'Music/Unknown Artist/Unknown Album/'
        self.assertEqual(files(self.dir), sorted(folder + n for n in (
            'Track No. 01.mp3', 'Track No. 01 (2).mp3', 'Track No. 02.mp3', 'Track No. 02 (2).mp3',
            'Track No. 03.mp3')))
        for path, data in before.items():
            self.assertEqual(read(os.path.join(self.dir, path)), data, path)
        lines, _ = result_lines(second.stdout)
        self.assertEqual([l[4] for l in lines], [folder + 'Track No. 01 (2).mp3', folder + 'Track No. 02 (2).mp3',
                                                 folder + 'Track No. 03.mp3'])

        third = self.rip('three', '--tracks', '1', '--overwrite', '--replaygain', 'off')
        self.assertEqual(third.returncode, 0, third.stderr)
        self.assertEqual(len(files(self.dir)), 5)
        self.assertEqual(read(os.path.join(self.dir, folder + 'Track No. 01.mp3')),
                         read(os.path.join(self.dir, folder + 'Track No. 01 (2).mp3')))

    def test_another_disc_never_shares_the_folder(self):
        # Two discs without names: the second never mixes with the first,
        # --overwrite or not; a second rip of it finds its own folder.
        first = self.rip('three', '--tracks', '1,2')
        self.assertEqual(first.returncode, 0, first.stderr)
        album = self.album()
        before = {n: read(os.path.join(album, n)) for n in os.listdir(album)}
        for args in ([], ['--overwrite']):
            with self.subTest(args=args):
                r = self.rip('twelve', '--tracks', '1,2,3', *args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn('The folder Music/Unknown Artist/Unknown Album holds the rip of another disc (its '
                              'Sonavel.log says so); this disc goes to Music/Unknown Artist/Unknown Album (2).', r.stderr)
                lines, _ = result_lines(r.stdout)
                self.assertEqual([l[4] for l in lines], ['Music/Unknown Artist/Unknown Album (2)/Track No. %02d.mp3' % n
                                                         for n in (1, 2, 3)])
                self.assertEqual({n: read(os.path.join(album, n)) for n in os.listdir(album)}, before)
                self.assertEqual(sorted(os.listdir(album + ' (2)')), ['Sonavel.log', 'Track No. 01.mp3',
                                                                      'Track No. 02.mp3', 'Track No. 03.mp3'])

    def test_a_log_not_written_fails_the_rip(self):
        album = self.album()
        os.makedirs(album)
        with open(os.path.join(self.dir, 'elsewhere'), 'w') as f:
            f.write('keep')
        os.symlink(os.path.join(self.dir, 'elsewhere'), os.path.join(album, 'Sonavel.log'))
        r = self.rip('three', '--tracks', '1')
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn('Cannot write the rip log Music/Unknown Artist/Unknown Album/Sonavel.log: it is a symbolic link',
                      r.stderr)
        self.assertEqual(read(os.path.join(self.dir, 'elsewhere')), b'keep')

    def test_a_title_like_a_hidden_file_is_kept(self):
        # The next track's sweep of stale hidden files must not take it.
        r = self.rip('three', '--tracks', '1,2', '--title', '1=.sonavel-99999-keep')
        self.assertEqual(r.returncode, 0, r.stderr)
        folder = 'Music/Unknown Artist/Unknown Album/'
        self.assertEqual(files(self.dir), [folder + 'Track No. 02.mp3', folder + '_sonavel-99999-keep.mp3'])
        lines, _ = result_lines(r.stdout)
        self.assertEqual([(l[0], l[4]) for l in lines], [('ok', folder + '_sonavel-99999-keep.mp3'),
                                                         ('ok', folder + 'Track No. 02.mp3')])

    @unittest.skipUnless(shutil.which('strace'), 'needs strace')
    def test_ok_only_once_the_name_is_synced(self):
        # Every rename into the album folder is followed, on the same thread,
        # by an fsync of the folder before the next track; a failed fsync of
        # the folder (strace injects EIO into the encoding thread's second
        # fsync: the file's own comes first) is reported, and the file stays.
        folder = 'Music/Unknown Artist/Unknown Album'
        for inject, status in [([], 'ok'), (['-e', 'inject=fsync:error=EIO:when=2'], 'incomplete')]:
            with self.subTest(inject=bool(inject)):
                shutil.rmtree(os.path.join(self.dir, 'Music'), ignore_errors=True)
                trace = os.path.join(self.dir, 'trace')
                r = subprocess.run(['strace', '-f', '-qq', '-o', trace, '-e', 'trace=openat,fsync,rename,renameat2',
                                    *inject, CLI, 'rip', 'd', '--jobs', '1', '--tracks', '1,2'],
                                   cwd=self.dir, env=self.env('three'), capture_output=True, text=True, timeout=120)
                with open(trace) as f:
                    calls = [line.split(None, 1) for line in f]
                os.unlink(trace)
                lines, _ = result_lines(r.stdout)
                if not inject:
                    self.assertEqual(r.returncode, 0, r.stderr)
                    renames = [i for i, (_, call) in enumerate(calls)
                               if call.startswith('renameat2(') and '"%s/Track No.' % folder in call]
                    self.assertEqual(len(renames), 2, calls)
                    for i in renames:
                        pid = calls[i][0]
                        later = [call for p, call in calls[i + 1:] if p == pid]
                        opened = next(c for c in later if c.startswith('openat(') and '"%s"' % folder in c)
                        self.assertIn('O_DIRECTORY', opened)
                        fd = opened.rsplit('=', 1)[1].strip()
                        self.assertIn('fsync(%s) = 0' % fd, [' '.join(c.split()) for c in later])
                    self.assertEqual([l[0] for l in lines], ['ok', 'ok'])
                else:
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertEqual(lines[0][0], status)
                    # The rip's own thread meets its second fsync when the
                    # track's tags are renamed in: that name may not last either.
                    synced = 'cannot sync the folder %s: Input/output error' % folder
                    self.assertEqual(lines[0][5], synced + '; ReplayGain tags written, but their file\'s name may not '
                                                           'last: ' + synced)
                    self.assertTrue(os.path.isfile(os.path.join(self.dir, lines[0][4])))

    def test_flac_is_bit_exact(self):
        # Noise tracks of 300, 1 and 457 frames: the first, a 1-frame and the
        # last track each decode to exactly the bytes of the image.
        image = os.path.join(self.dir, 'exact')
        subprocess.run(['/usr/bin/python3', os.path.join(SOURCE, 'tools', 'make_disc.py'), '--lengths', '300,1,457',
                        '--noise', '7', image], check=True)
        r = self.rip(image + '.cue', '--format', 'flac', '--dir', self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        flacs = [os.path.join(self.album(), 'Track No. %02d.flac' % n) for n in (1, 2, 3)]
        t = subprocess.run(['flac', '-t', '-s', *flacs], capture_output=True, text=True)
        self.assertEqual(t.returncode, 0, t.stderr)
        disc = read(image + '.bin')
        start = 0
        for path, frames in zip(flacs, (300, 1, 457)):
            pcm = subprocess.run(['flac', '-d', '-c', '-s', '--force-raw-format', '--endian=little', '--sign=signed',
                                  path], capture_output=True, check=True).stdout
            self.assertEqual(pcm, disc[start * 2352:(start + frames) * 2352], path)
            start += frames
        self.assertEqual(mutagen.File(flacs[0])['TRACKNUMBER'], ['1'])
        self.assertEqual(mutagen.File(flacs[2])['TRACKTOTAL'], ['3'])


class TruncatedImages(RipCase):
    """Disc images whose data file is shorter than their table of contents:
    the frames it lacks are never audio, and no such track is ok."""
    FRAME = 2352

    def make(self, cut):
        """Three noise tracks of 100 frames, .cue, .toc and .bin, the .bin cut
        to `cut` bytes; the uncut bytes."""
        images = tempfile.mkdtemp(prefix='sonavel-cli-cut-')
        self.addCleanup(shutil.rmtree, images)
        base = os.path.join(images, 'cut')
        subprocess.run([sys.executable, os.path.join(SOURCE, 'tools', 'make_disc.py'), '--lengths', '100,100,100',
                        '--noise', '5', '--toc', base], check=True)
        whole = read(base + '.bin')
        with open(base + '.bin', 'wb') as f:
            f.write(whole[:cut])
        return base, whole

    def pcm(self, path):
        return subprocess.run(['flac', '-d', '-c', '-s', '--force-raw-format', '--endian=little', '--sign=signed',
                               os.path.join(self.dir, path)], capture_output=True, check=True).stdout

    def test_missing_frames_are_failed_or_incomplete_and_never_audio(self):
        F = self.FRAME
        # (image, bytes kept, per track: status, reason part, frames of real audio in the file)
        rows = [
            ('.cue', 150 * F + 1000, [('ok', '', 100), ('failed', 'the disc ends at frame 151, before the track', 0),
                                      ('failed', 'the disc ends at frame 151, before the track starts', 0)]),
            ('.cue', 180 * F, [('ok', '', 100), ('failed', "before the track's end (frame 200)", 0),
                               ('failed', 'before the track starts (frame 200)', 0)]),
            ('.cue', 300 * F - 1, [('ok', '', 100), ('ok', '', 100), ('incomplete', 'unreadable at 0:01', 99)]),
            ('.cue', 0, [('failed', 'before the track starts (frame 0)', 0),
                         ('failed', 'before the track starts (frame 100)', 0),
                         ('failed', 'before the track starts (frame 200)', 0)]),
            ('.toc', 150 * F + 1000, [('ok', '', 100), ('incomplete', 'unreadable at 0:00, 0:01', 50),
                                      ('incomplete', 'unreadable at 0:00, 0:01', 0)]),
            ('.toc', 180 * F, [('ok', '', 100), ('incomplete', 'unreadable at 0:01', 80),
                               ('incomplete', 'unreadable at 0:00, 0:01', 0)]),
            ('.toc', 300 * F - 1, [('ok', '', 100), ('ok', '', 100), ('incomplete', 'unreadable at 0:01', 99)]),
        ]
        for suffix, cut, tracks in rows:
            with self.subTest(image=suffix, cut=cut):
                shutil.rmtree(os.path.join(self.dir, 'Music'), ignore_errors=True)
                base, whole = self.make(cut)
                r = self.rip(base + suffix, '--format', 'flac', '--json')
                self.assertEqual(r.returncode, 1, r.stderr)
                summary = json.loads(r.stdout)
                got = [(t['status'], t['reason']) for t in summary['tracks']]
                self.assertEqual(len(got), 3, got)
                for n, ((status, reason), (want, part, frames)) in enumerate(zip(got, tracks)):
                    self.assertEqual(status, want, got)
                    self.assertIn(part, reason)
                    path = summary['tracks'][n]['path']
                    if status == 'failed':
                        continue
                    # The frames the file held, then silence: nothing else.
                    pcm = self.pcm(path)
                    self.assertEqual(len(pcm), 100 * F, path)
                    start = n * 100 * F
                    self.assertEqual(pcm[:frames * F], whole[start:start + frames * F], path)
                    self.assertEqual(pcm[frames * F:], bytes(len(pcm) - frames * F), path)
                    # No row rips whole: no file, kept incomplete or not, has the album's gain.
                    tags = mutagen.File(os.path.join(self.dir, path))
                    self.assertNotIn('REPLAYGAIN_ALBUM_GAIN', tags, path)
                    self.assertEqual('REPLAYGAIN_TRACK_GAIN' in tags, frames > 0, path)
                self.assertEqual(sorted(files(self.dir)),
                                 sorted(t['path'] for t in summary['tracks'] if t['status'] != 'failed'))

    def test_a_toc_over_an_empty_data_file_is_refused(self):
        base, _ = self.make(0)
        r = self.rip(base + '.toc')
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn('cut.toc: libcdio cannot read it; left out', r.stderr)
        self.assertEqual(files(self.dir), [])


class Folders(RipCase):
    """A relative image path and a relative --dir, from a folder of the caller's own."""

    def setUp(self):
        super().setUp()
        self.caller = os.path.join(self.dir, 'caller')
        os.makedirs(os.path.join(self.caller, 'out'))
        os.mkdir(os.path.join(self.dir, 'images'))
        for name in ('three.cue', 'three.bin'):
            shutil.copy(os.path.join(SAMPLES, name), os.path.join(self.dir, 'images'))

    def rip_from_caller(self, image, *args):
        return subprocess.run([CLI, 'rip', 'd', *args], cwd=self.caller, env=self.env(image),
                              capture_output=True, text=True, timeout=120)

    def test_a_relative_image_rips_its_audio_into_dir(self):
        whole = read(os.path.join(self.dir, 'images', 'three.bin'))
        for jobs in ('1', '2'):
            with self.subTest(jobs=jobs):
                shutil.rmtree(os.path.join(self.caller, 'out', 'Music'), ignore_errors=True)
                r = self.rip_from_caller('../images/three.cue', '--dir', 'out', '--jobs', jobs, '--format', 'flac')
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                lines, count = result_lines(r.stdout)
                self.assertEqual(count, '3 tracks: 3 ripped, 0 incomplete, 0 failed')
                pcm = b''.join(subprocess.run(
                    ['flac', '-d', '-c', '-s', '--force-raw-format', '--endian=little', '--sign=signed',
                     os.path.join(self.caller, l[4])], capture_output=True, check=True).stdout for l in lines)
                self.assertEqual(pcm, whole[len(whole) - len(pcm):])
                self.assertNotEqual(pcm, bytes(len(pcm)))

    def test_printed_paths_work_from_the_callers_folder(self):
        image = os.path.join(self.dir, 'images', 'three.cue')
        for args in (['--dir', 'out'], ['--dir', os.path.join(self.caller, 'out')],
                     ['--dir', 'out', '--music-dir', 'mine']):
            with self.subTest(args=args):
                shutil.rmtree(os.path.join(self.caller, 'out'))
                os.mkdir(os.path.join(self.caller, 'out'))
                r = self.rip_from_caller(image, *args, '--tracks', '1,2')
                self.assertEqual(r.returncode, 0, r.stderr)
                lines, _ = result_lines(r.stdout)
                for l in lines:
                    self.assertTrue(l[4].startswith(args[1] + '/'), l)
                    self.assertTrue(os.path.isfile(os.path.join(self.caller, l[4])), l)
                j = self.rip_from_caller(image, *args, '--tracks', '1', '--json')
                self.assertEqual(j.returncode, 0, j.stderr)
                summary = json.loads(j.stdout)
                self.assertTrue(os.path.isfile(os.path.join(self.caller, summary['log'])), summary['log'])
                self.assertTrue(os.path.isfile(os.path.join(self.caller, summary['tracks'][0]['path'])))
                self.assertEqual(os.path.dirname(summary['log']), os.path.dirname(lines[0][4]))
                if '--music-dir' in args:
                    self.assertTrue(lines[0][4].startswith('out/mine/Unknown Artist/'), lines[0])


class Output(RipCase):
    def test_lines_on_a_pipe(self):
        r = self.rip('three', '--tracks', '1,3', '--title', '3=Tab\there')
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn('\r', r.stdout + r.stderr)
        lines, count = result_lines(r.stdout)
        folder = 'Music/Unknown Artist/Unknown Album/'
        self.assertEqual([[l[0], l[1], l[4], l[5]] for l in lines],
                         [['ok', '01', folder + 'Track No. 01.mp3', ''],
                          ['ok', '03', folder + 'Tab_here.mp3', '']])
        for l in lines:
            self.assertEqual(len(l), 7)
            self.assertRegex(l[2], r'^([0-9A-F]{8}|-)$')
            self.assertRegex(l[3], r'^(accurate \(confidence \d+\)|not accurate|not in database|not checked: .+)$')
        self.assertEqual(count, '2 tracks: 2 ripped, 0 incomplete, 0 failed')
        # stderr: the start, one line per finished track, the verification and the log
        self.assertEqual(r.stderr.splitlines()[1:3], ['track 01 done (1 of 2)', 'track 03 done (2 of 2)'])
        self.assertEqual(r.stderr.splitlines()[-1], 'Rip log: ' + folder + 'Sonavel.log')
        quiet = self.rip('three', '--quiet', '--tracks', '2')
        self.assertEqual((quiet.returncode, quiet.stderr), (0, ''))

    def test_progress_is_drawn_on_a_terminal(self):
        # script(1) gives the program a terminal for stdout and stderr alike.
        r = subprocess.run(['script', '-qec', CLI + ' rip d --jobs 2', '/dev/null'], cwd=self.dir,
                           env=self.env('three'), capture_output=True, timeout=120)
        r.stdout = r.stdout.decode()
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertIn('\r\x1b[K', r.stdout)
        self.assertRegex(r.stdout, r'\r\x1b\[K *\d+% \(0 of 3 done\)  01 +\d+%')
        self.assertIn('100% (3 of 3 done)', r.stdout)
        self.assertIn('3 tracks: 3 ripped, 0 incomplete, 0 failed', r.stdout)

    def test_closed_stdout_ends_cleanly(self):
        p = subprocess.Popen([CLI, 'rip', 'd'], cwd=self.dir, env=self.env('three'), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
        p.stdout.close()
        err = p.stderr.read()
        p.wait(timeout=120)
        p.stderr.close()
        self.assertEqual(p.returncode, 1, err)
        self.assertNotIn('cannot write', err)
        self.assertEqual(len(files(self.dir)), 3)
        self.assertEqual(hidden_files(self.dir), [])

    def test_version_and_help(self):
        r = subprocess.run([CLI, '--version'], capture_output=True, text=True)
        self.assertRegex(r.stdout, r'^sonavel-cli \d+\.\d+')
        for command in ('drives', 'toc', 'rip', 'discid', 'lookup'):
            with self.subTest(command):
                r = subprocess.run([CLI, command, '--help'], capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn('sonavel-cli ' + command, r.stdout)
                for line in r.stdout.splitlines():
                    self.assertLessEqual(len(line), 79, line)
                if command in ('discid', 'lookup'):
                    for option in ('--server', '--email', '--proto', '--deadline-ms', 'SONAVEL_CDDB_SERVER'):
                        self.assertIn(option, r.stdout)


class Language(RipCase):
    """Messages and help follow the user's language; stdout's results do not."""

    def setUp(self):
        super().setUp()
        self.base = {k: v for k, v in self.env('three').items() if k not in ('LANGUAGE', 'LC_ALL', 'LC_MESSAGES')}

    def run_in(self, lang, *args, cwd=None):
        env = dict(self.base, LANG=lang)
        return subprocess.run([CLI, *args], cwd=cwd or self.dir, env=env, capture_output=True, text=True,
                              timeout=120)

    def test_messages_and_help_in_german_results_unchanged(self):
        cases = [  # (arguments, status, English line, German line)
            (('rip', 'd', '--jobs', '0'), 2, "sonavel-cli: --jobs wants a number from 1 to 256, not '0'",
             "sonavel-cli: --jobs erwartet eine Zahl von 1 bis 256, nicht '0'"),
            (('toc', 'z'), 1, "sonavel-cli: no drive at letter 'z' (see 'sonavel-cli drives')",
             "sonavel-cli: kein Laufwerk mit dem Buchstaben 'z' (siehe 'sonavel-cli drives')"),
            (('frobnicate',), 2, "sonavel-cli: unknown command 'frobnicate'; try 'sonavel-cli --help'",
             "sonavel-cli: unbekannter Befehl 'frobnicate'; siehe 'sonavel-cli --help'"),
        ]
        for args, status, english, german in cases:
            for lang, line in (('C', english), ('de_DE.UTF-8', german)):
                with self.subTest(args=args, lang=lang):
                    r = self.run_in(lang, *args)
                    self.assertEqual(r.returncode, status, r.stderr)
                    self.assertEqual(r.stderr.splitlines()[0], line)
        for lang, line in (('C', 'usage: sonavel-cli rip LETTER [OPTIONS]'),
                           ('de_DE.UTF-8', 'Aufruf: sonavel-cli rip LETTER [OPTIONS]'),
                           ('fr_FR.UTF-8', 'usage : sonavel-cli rip LETTER [OPTIONS]')):
            for command in ('rip', 'drives', 'toc', 'lookup', 'discid'):
                with self.subTest(lang=lang, command=command):
                    r = self.run_in(lang, command, '--help')
                    self.assertEqual(r.returncode, 0, r.stderr)
                    for text in r.stdout.splitlines():
                        self.assertLessEqual(len(text), 79, text)
            self.assertEqual(self.run_in(lang, 'rip', '--help').stdout.splitlines()[0], line)
        # The results on stdout are read by scripts: the same bytes in any language.
        outputs = {}
        for lang in ('C', 'de_DE.UTF-8'):
            for args in (('--json',), ()):
                folder = os.path.join(self.dir, lang + ''.join(args))
                os.mkdir(folder)
                r = self.run_in(lang, 'rip', 'd', '--tracks', '1,2', *args, cwd=folder)
                self.assertEqual(r.returncode, 0, r.stderr)
                outputs.setdefault(args, []).append(r.stdout)
            if lang != 'C':
                self.assertIn('Titel', r.stderr)
        with Server() as server:
            for args in (('lookup', 'd', '--json'), ('lookup', 'd'), ('discid', 'd')):
                for lang in ('C', 'de_DE.UTF-8'):
                    r = self.run_in(lang, *args, '--server', server.address)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    outputs.setdefault(args, []).append(r.stdout)
        for args, (english, german) in outputs.items():
            self.assertEqual(german, english, args)
        self.assertEqual(json.loads(outputs[('--json',)][0])['tracks'][0]['status'], 'ok')
        self.assertEqual(json.loads(outputs[('lookup', 'd', '--json')][0])['releases'][0]['title'], 'Trois Chansons')


class LongDisc(RipCase):
    @classmethod
    def setUpClass(cls):
        cls.images = tempfile.mkdtemp(prefix='sonavel-cli-long-')
        # Two tracks of noise, 40 s each: long enough to be interrupted.
        subprocess.run([sys.executable, os.path.join(SOURCE, 'tools', 'make_disc.py'), '--lengths', '3000,3000',
                        '--noise', '7', os.path.join(cls.images, 'long')], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.images)

    def start_long_rip(self, *args):
        """A rip of the long disc, once it writes its first hidden file."""
        p = subprocess.Popen([CLI, 'rip', 'd', *args], cwd=self.dir,
                             env=self.env(os.path.join(self.images, 'long.cue')),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 60
        while not hidden_files(self.dir) and time.monotonic() < deadline and p.poll() is None:
            time.sleep(0.02)
        return p


class OtherRips(LongDisc):
    def test_a_rip_in_another_pid_namespace_leaves_a_live_rip_alone(self):
        # The other rip sees no process of ours; its sweep of the album
        # folder must still leave the file we are writing.
        unshare = shutil.which('unshare')
        if os.geteuid() != 0 or not unshare or subprocess.run(
                [unshare, '--pid', '--fork', '--mount-proc', 'true']).returncode != 0:
            self.skipTest('a new pid namespace needs root and unshare')
        p = self.start_long_rip('--jobs', '1')
        self.assertEqual(len(hidden_files(self.dir)), 1)
        other = subprocess.run([unshare, '--pid', '--fork', '--mount-proc', CLI, 'rip', 'd'], cwd=self.dir,
                               env=self.env('three'), capture_output=True, text=True, timeout=120)
        self.assertEqual(other.returncode, 0, other.stderr)
        out, err = p.communicate(timeout=120)
        self.assertEqual(p.returncode, 0, err)
        lines, count = result_lines(out)
        self.assertEqual(count, '2 tracks: 2 ripped, 0 incomplete, 0 failed')
        for l in lines:
            self.assertTrue(os.path.isfile(os.path.join(self.dir, l[4])), l)
        self.assertEqual(hidden_files(self.dir), [])


class AfterTheTracks(LongDisc):
    def test_a_file_deleted_during_the_rip_is_reported(self):
        # The first track's file goes while the second is read: its tags
        # cannot be written: the track's status says so, and the warnings
        # name it once.
        p = self.start_long_rip('--jobs', '1', '--json')
        first = os.path.join(self.album(), 'Track No. 01.mp3')
        deadline = time.monotonic() + 60
        while not os.path.exists(first) and time.monotonic() < deadline and p.poll() is None:
            time.sleep(0.02)
        os.unlink(first)
        out, err = p.communicate(timeout=120)
        self.assertEqual(p.returncode, 1, err)
        tracks = json.loads(out)['tracks']
        why = 'ReplayGain tags not written: the file was removed during the rip'
        self.assertEqual([(t['status'], t['reason']) for t in tracks], [('failed', why), ('ok', '')])
        warning = 'the ReplayGain tags of track 1 were not written: the file was removed during the rip'
        self.assertEqual(err.count(warning), 1, err)
        self.assertNotIn('sonavel-cli: track 01: ', err)
        self.assertEqual(files(self.dir), ['Music/Unknown Artist/Unknown Album/Track No. 02.mp3'])
        self.assertEqual(hidden_files(self.dir), [])

    def test_what_a_killed_rip_leaves_goes_with_the_next_rip(self):
        # A SIGKILL while the tracks are read leaves hidden files; one while an
        # image is made leaves its parts too. The next rip that writes into the
        # folder removes them, whatever its layout, and its lines name the
        # files that are there.
        for layout in ('tracks', 'image'):
            with self.subTest(layout=layout):
                shutil.rmtree(os.path.join(self.dir, 'Music'), ignore_errors=True)
                p = self.start_long_rip('--jobs', '2', '--layout', layout, '--format', 'flac')
                p.kill()
                p.communicate(timeout=60)
                left = [n for n in os.listdir(self.album()) if n.startswith('.sonavel-')]
                self.assertTrue(left)
                if layout == 'image':
                    self.assertTrue(any(n.startswith('.sonavel-image-') for n in left), left)
                r = self.rip('three', '--tracks', '1')
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual([n for n in os.listdir(self.album()) if n.startswith('.sonavel-')], [])
                lines, _ = result_lines(r.stdout)
                self.assertEqual(files(self.dir), [l[4] for l in lines])


class Signals(LongDisc):

    def test_stop_signals_end_the_rip_cleanly(self):
        for number, status in [(signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)]:
            with self.subTest(number.name):
                shutil.rmtree(os.path.join(self.dir, 'Music'), ignore_errors=True)
                p = self.start_long_rip('--jobs', '2')
                # The signal comes once both tracks are in hand: the rip has a
                # hidden file for each.
                deadline = time.monotonic() + 60
                while len(hidden_files(self.dir)) < 2 and time.monotonic() < deadline and p.poll() is None:
                    time.sleep(0.005)
                self.assertEqual(len(hidden_files(self.dir)), 2)
                p.send_signal(number)
                out, err = p.communicate(timeout=60)
                self.assertEqual(p.returncode, status, err)
                self.assertEqual(hidden_files(self.dir), [])
                lines, count = result_lines(out)
                self.assertEqual([l[1] for l in lines], ['01', '02'])
                # Both tracks were in hand: neither keeps a file.
                for l in lines:
                    self.assertEqual(l[0], 'failed')
                    self.assertRegex(l[5], r'^cancelled at \d+:\d\d, nothing kept$')
                self.assertEqual(files(self.dir), [])


class SmallDisk(RipCase):
    """Music and TMPDIR on one small file system."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest('mounting a small tmpfs needs root')
        self.images = tempfile.mkdtemp(prefix='sonavel-cli-six-')
        self.addCleanup(shutil.rmtree, self.images)
        # Six tracks of noise, 1500 frames (3.5 MB of audio) each: their MP3s
        # take about 2 MB, the audio a reader could spool ahead many times that.
        subprocess.run([sys.executable, os.path.join(SOURCE, 'tools', 'make_disc.py'), '--lengths',
                        ','.join(['1500'] * 6), '--noise', '5', os.path.join(self.images, 'six')], check=True)
        self.small = os.path.join(self.dir, 'small')
        os.mkdir(self.small)
        if subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=3m', 'tmpfs', self.small]).returncode != 0:
            self.skipTest('cannot mount a tmpfs')
        self.addCleanup(subprocess.run, ['umount', '-l', self.small])

    def test_jobs_never_decide_whether_the_music_fits(self):
        # The spool never takes the space the music needs: what one encoder
        # finishes, two finish too.
        for jobs in ('1', '2'):
            with self.subTest(jobs=jobs):
                shutil.rmtree(os.path.join(self.small, 'Music'), ignore_errors=True)
                tmp = os.path.join(self.small, 'tmp')
                os.makedirs(tmp, exist_ok=True)
                r = self.rip(os.path.join(self.images, 'six.cue'), '--jobs', jobs, '--dir', self.small, TMPDIR=tmp)
                lines, count = result_lines(r.stdout)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertEqual(count, '6 tracks: 6 ripped, 0 incomplete, 0 failed')
                self.assertEqual(os.listdir(tmp), [])
                self.assertEqual(hidden_files(self.small), [])


class ManPage(unittest.TestCase):
    def test_no_warnings_and_every_option(self):
        r = subprocess.run(['man', '--warnings', '-l', MAN], capture_output=True, text=True,
                           env=dict(os.environ, MANWIDTH='80'))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, '')
        text = read(MAN).decode()
        helps = subprocess.run([CLI, 'rip', '--help'], capture_output=True, text=True).stdout
        for option in sorted(set(re.findall(r'--[a-z][a-z-]+', helps))):
            with self.subTest(option):
                self.assertIn(option.replace('-', r'\-'), text)
        for status in ('129', 'SIGHUP', '130', '143', 'SONAVEL_FORMAT', 'SONAVEL_DISC_IMAGES'):
            self.assertIn(status, text)


if __name__ == '__main__':
    unittest.main(verbosity=2)
