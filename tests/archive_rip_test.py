#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""sonavel-cli rips of discs with indexes and flags: pre-emphasis and its
undoing, cue sheets read back by a parser of the test's own. Checked with
independent tools (ffmpeg, flac, mutagen)."""
import array
import fcntl
import json
import math
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

import mutagen

SOURCE = os.environ['SOURCE_DIR']
AR_SERVER = os.path.join(SOURCE, 'tests', 'accuraterip_server.py')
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


def msf(text):
    m, s, f = map(int, text.split(':'))
    return (m * 60 + s) * 75 + f


def parse_cue(text):
    """A cue sheet read on its own terms: the FILE names in order, the
    sheet-level commands, and per track its FLAGS, PREGAP and {index: (file
    number, frames into that file)}."""
    files, head, tracks, current = [], {}, {}, None
    for line in text.split('\r\n'):
        words = line.split()
        if not words:
            continue
        if words[0] == 'FILE':
            files.append(re.fullmatch(r'FILE "(.*)" WAVE', line).group(1))
        elif words[0] == 'TRACK':
            current = tracks.setdefault(int(words[1]), {'indexes': {}, 'flags': [], 'pregap': 0})
        elif words[0] == 'INDEX':
            current['indexes'][int(words[1])] = (len(files) - 1, msf(words[2]))
        elif words[0] == 'FLAGS':
            current['flags'] = words[1:]
        elif words[0] == 'PREGAP':
            current['pregap'] = msf(words[1])
        elif current is None:
            head[' '.join(words[:2]) if words[0] == 'REM' else words[0]] = line.split(' ', 2 if words[0] == 'REM' else 1)[-1]
        else:
            current[words[0]] = line.strip().split(' ', 1)[1] if len(words) > 1 else ''
    return files, head, tracks


class ArchiveCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='sonavel-archive-')
        self.addCleanup(shutil.rmtree, self.dir)

    def disc(self, name, *options):
        base = os.path.join(self.dir, name)
        subprocess.run([sys.executable, MAKE_DISC, base, *options], check=True)
        return base

    def cli(self, image, *args, **extra):
        env = {k: v for k, v in os.environ.items() if not k.startswith('SONAVEL_')}
        env.update(SONAVEL_DISC_IMAGES=image, SONAVEL_ACCURATERIP_SERVER=closed_port(), **extra)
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


class CueSheets(ArchiveCase):
    def image_indexes(self, base):
        """{track: {index: disc frame}} from the image's own cue sheet (one FILE)."""
        with open(base + '.cue') as f:
            _, _, tracks = parse_cue(f.read().replace('\n', '\r\n').replace('BINARY', 'WAVE'))
        return {n: {i: at for i, (_, at) in t['indexes'].items()} for n, t in tracks.items()}

    def test_every_index_lies_at_its_disc_frame(self):
        # Silence before track 1, pregaps of 20 and 7 frames, flags.
        base = self.disc('gaps', '--lengths', '100,100,100,50', '--pregap', '30', '--gaps', '0,20,0,7',
                         '--flags', '2=P,3=C4')
        album = self.rip(base + '.cue', os.path.join(self.dir, 'out'), '--format', 'flac')
        with open(os.path.join(album, 'Unknown Album.cue'), 'rb') as f:
            raw = f.read()
        files, head, tracks = parse_cue(raw.decode('utf-8'))
        self.assertTrue(raw.endswith(b'\r\n') and not raw.startswith(b'\xef\xbb\xbf'))
        self.assertRegex(head['REM DISCID'], r'^[0-9A-F]{8}$')
        self.assertRegex(head['REM COMMENT'], r'^"Sonavel \d')
        self.assertEqual(head['PERFORMER'], '"Unknown Artist"')
        self.assertEqual(head['TITLE'], '"Unknown Album"')
        self.assertEqual(files, ['Track No. %02d.flac' % n for n in (1, 2, 3, 4)])
        lengths = [mutagen.File(os.path.join(album, name)).info.total_samples // 588 for name in files]
        self.assertEqual(lengths, [120, 100, 107, 50])  # INDEX 01 to the next INDEX 01

        # Disc frame = where the first file starts + the earlier files' lengths + the position.
        first = 30
        found = {n: {i: first + sum(lengths[:fi]) + at for i, (fi, at) in t['indexes'].items()}
                 for n, t in tracks.items()}
        expected = self.image_indexes(base)
        self.assertEqual(found[1], {1: 30})  # the silence before it is no file's
        self.assertEqual(tracks[1]['pregap'], 30)
        del expected[1][0]
        self.assertEqual(found, expected)
        self.assertEqual(expected[2], {0: 130, 1: 150})
        self.assertEqual(tracks[2]['indexes'][0], (0, 100))  # in the previous track's file
        self.assertEqual([tracks[n]['flags'] for n in (1, 2, 3, 4)], [[], ['PRE'], ['DCP', '4CH'], []])
        self.assertEqual(tracks[3]['TITLE'], '"Track No. 03"')

    def test_only_whole_discs_and_never_over_the_users_sheet(self):
        base = self.disc('plain', '--lengths', '40,40')
        out = os.path.join(self.dir, 'out')
        album = self.rip(base + '.cue', out, '--format', 'flac', '--tracks', '1')
        self.assertFalse([n for n in os.listdir(album) if n.endswith('.cue')])
        shutil.rmtree(out)
        album = self.rip(base + '.cue', out, '--format', 'flac', '--cue-sheet', 'off')
        self.assertFalse([n for n in os.listdir(album) if n.endswith('.cue')])
        shutil.rmtree(out)

        os.makedirs(album)
        mine = os.path.join(album, 'Unknown Album.cue')
        with open(mine, 'w') as f:
            f.write('the user\'s own\n')
        self.rip(base + '.cue', out, '--format', 'flac')
        self.assertEqual(read(mine), b'the user\'s own\n')
        files, _, _ = parse_cue(read(os.path.join(album, 'Unknown Album (2).cue')).decode())
        self.assertEqual(files, ['Track No. 01.flac', 'Track No. 02.flac'])
        # Replacing the files replaces the sheet.
        self.rip(base + '.cue', out, '--format', 'flac', '--overwrite')
        files, _, _ = parse_cue(read(mine).decode())
        self.assertEqual(files, ['Track No. 01.flac', 'Track No. 02.flac'])
        self.assertFalse(os.path.exists(os.path.join(album, 'Unknown Album (3).cue')))


def ffmpeg_loudness(path):
    """(integrated loudness in LUFS, sample peak in dBFS) by ffmpeg's ebur128 filter."""
    r = subprocess.run(['ffmpeg', '-nostats', '-hide_banner', '-i', path, '-af', 'ebur128=peak=sample', '-f', 'null',
                        '-'], capture_output=True, text=True, check=True)
    summary = r.stderr[r.stderr.rindex('Summary:'):]
    lufs = float(re.search(r'I:\s+(-?[\d.]+) LUFS', summary).group(1))
    peak = float(re.search(r'Peak:\s+(-?[\d.]+|-inf) dBFS', summary).group(1))
    return lufs, peak


class ReplayGain(ArchiveCase):
    def test_track_and_album_values_in_every_format(self):
        # Loud, quiet and digitally silent tracks, 20 s each: long enough that
        # measuring them apart or as one stream differs by little.
        base = self.disc('levels', '--lengths', '1500,1500,1500', '--tones', '1000,440,440', '--amplitudes',
                         '30000,1000,0')
        cue = base + '.cue'
        flac = self.rip(cue, os.path.join(self.dir, 'flac'), '--format', 'flac')
        names = ['Track No. %02d' % n for n in (1, 2, 3)]
        albums = set()
        for name in names[:2]:
            tags = mutagen.File(os.path.join(flac, name + '.flac'))
            lufs, peak_db = ffmpeg_loudness(os.path.join(flac, name + '.flac'))
            gain = float(tags['REPLAYGAIN_TRACK_GAIN'][0].removesuffix(' dB'))
            self.assertRegex(tags['REPLAYGAIN_TRACK_GAIN'][0], r'^-?\d+\.\d\d dB$')
            self.assertAlmostEqual(gain, -18 - lufs, delta=0.1, msg=name)
            self.assertRegex(tags['REPLAYGAIN_TRACK_PEAK'][0], r'^\d\.\d{6}$')
            self.assertAlmostEqual(20 * math.log10(float(tags['REPLAYGAIN_TRACK_PEAK'][0])), peak_db, delta=0.1)
            albums.add((tags['REPLAYGAIN_ALBUM_GAIN'][0], tags['REPLAYGAIN_ALBUM_PEAK'][0]))
        # Silence has no loudness: no track values, but the album's.
        silent = mutagen.File(os.path.join(flac, names[2] + '.flac'))
        self.assertNotIn('REPLAYGAIN_TRACK_GAIN', silent)
        albums.add((silent['REPLAYGAIN_ALBUM_GAIN'][0], silent['REPLAYGAIN_ALBUM_PEAK'][0]))
        self.assertEqual(len(albums), 1)
        # The album is the disc as one programme: ffmpeg over the image's audio.
        wav = os.path.join(self.dir, 'disc.wav')
        subprocess.run(['ffmpeg', '-v', 'error', '-f', 's16le', '-ar', '44100', '-ac', '2', '-i', base + '.bin', wav],
                       check=True)
        album_gain = float(albums.pop()[0].removesuffix(' dB'))
        self.assertAlmostEqual(album_gain, -18 - ffmpeg_loudness(wav)[0], delta=0.1)
        subprocess.run(['flac', '-t', '-s', *[os.path.join(flac, n + '.flac') for n in names]], check=True)
        log = read(os.path.join(flac, 'Sonavel.log')).decode()
        self.assertIn('Album ReplayGain: gain %.2f dB, sample peak' % album_gain, log)
        self.assertEqual(log.count('ReplayGain:     track gain'), 2, log)

        mp3 = self.rip(cue, os.path.join(self.dir, 'mp3'), '--format', 'mp3')
        opus = self.rip(cue, os.path.join(self.dir, 'opus'), '--format', 'opus')
        opus_albums = set()
        for k, name in enumerate(names[:2]):
            # Lossy files are measured as they decode (ReplayGainAsDecoded
            # holds them to the reference); the fields are all there.
            tags = mutagen.File(os.path.join(mp3, name + '.mp3'))
            for field in ('REPLAYGAIN_TRACK_GAIN', 'REPLAYGAIN_TRACK_PEAK', 'REPLAYGAIN_ALBUM_GAIN',
                          'REPLAYGAIN_ALBUM_PEAK'):
                self.assertIn('TXXX:' + field, tags, field)
            tags = mutagen.File(os.path.join(opus, name + '.opus'))
            track_lufs = ffmpeg_loudness(os.path.join(opus, name + '.opus'))[0]
            # Q7.8 towards -23 LUFS; the output gain stays 0.
            self.assertAlmostEqual(int(tags['R128_TRACK_GAIN'][0]) / 256, -23 - track_lufs, delta=0.1)
            self.assertAlmostEqual(int(tags['R128_ALBUM_GAIN'][0]) / 256, album_gain + 18 - 23, delta=0.1)
            opus_albums.add(tags['R128_ALBUM_GAIN'][0])
            self.assertEqual(read(os.path.join(opus, name + '.opus'))[44:46], b'\0\0')  # OpusHead's output gain
            subprocess.run(['opusinfo', os.path.join(opus, name + '.opus')], check=True, capture_output=True)
            self.assertEqual(len(decode(os.path.join(opus, name + '.opus'))), 1500 * FRAME)

        self.assertEqual(len(opus_albums), 1)
        off = self.rip(cue, os.path.join(self.dir, 'off'), '--format', 'flac', '--replaygain', 'off')
        self.assertFalse([k for k in mutagen.File(os.path.join(off, names[0] + '.flac')) if 'REPLAYGAIN' in k.upper()])

    def test_a_cancelled_rip_leaves_whole_files_without_album_values(self):
        # A short track, then one of 40 s to be cancelled in.
        base = self.disc('long', '--lengths', '75,3000', '--noise', '5')
        out = os.path.join(self.dir, 'out')
        os.makedirs(out)
        env = {k: v for k, v in os.environ.items() if not k.startswith('SONAVEL_')}
        env.update(SONAVEL_DISC_IMAGES=base + '.cue', SONAVEL_ACCURATERIP_SERVER=closed_port())
        p = subprocess.Popen([CLI, 'rip', 'd', '--dir', out, '--format', 'flac', '--jobs', '1'], cwd=self.dir,
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        album = os.path.join(out, 'Music', 'Unknown Artist', 'Unknown Album')
        first = os.path.join(album, 'Track No. 01.flac')
        deadline = time.monotonic() + 60
        while not os.path.exists(first) and time.monotonic() < deadline and p.poll() is None:
            time.sleep(0.01)
        p.send_signal(signal.SIGINT)
        stdout, stderr = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 130, stderr)
        self.assertEqual(sorted(os.listdir(album)), ['Sonavel.log', 'Track No. 01.flac'])
        subprocess.run(['flac', '-t', '-s', first], check=True)
        tags = mutagen.File(first)
        self.assertIn('REPLAYGAIN_TRACK_GAIN', tags)
        self.assertNotIn('REPLAYGAIN_ALBUM_GAIN', tags)
        self.assertIn('Album ReplayGain: none: not every track was ripped whole', read(os.path.join(album, 'Sonavel.log')).decode())


def decoded_peak(path):
    """The largest sample of the file as ffmpeg decodes it to floats."""
    pcm = subprocess.run(['ffmpeg', '-v', 'error', '-i', path, '-f', 'f32le', '-'], capture_output=True,
                         check=True).stdout
    samples = array.array('f', pcm)
    return max(max(samples), -min(samples))


def reference_lufs(path):
    """The file's integrated loudness by ffmpeg's ebur128 filter, to 0.001 LU."""
    r = subprocess.run(['ffmpeg', '-v', 'error', '-i', path, '-af', 'ebur128=metadata=1,ametadata=print:file=-',
                        '-f', 'null', '-'], capture_output=True, text=True, check=True)
    return float(re.findall(r'lavfi\.r128\.I=(-?[\d.]+)', r.stdout)[-1])


class ReplayGainAsDecoded(ArchiveCase):
    """MP3 and Opus gains and peaks are what the finished file decodes to:
    within 0.1 dB and 0.001 of ffmpeg's decode of it, measured by its
    ebur128 filter and read sample by sample."""

    def test_tones_pink_noise_and_a_clipped_square(self):
        base = self.disc('waves', '--lengths', '750,750,750', '--waves', 'sine,pink,square', '--tones',
                         '1000,440,440')
        names = {'sine': 'Track No. 01', 'pink': 'Track No. 02', 'square': 'Track No. 03'}
        for fmt in ('mp3', 'opus'):
            album = self.rip(base + '.cue', os.path.join(self.dir, fmt), '--format', fmt)
            for wave, name in names.items():
                with self.subTest(fmt=fmt, wave=wave):
                    path = os.path.join(album, name + '.' + fmt)
                    tags = mutagen.File(path)
                    lufs = reference_lufs(path)
                    if fmt == 'mp3':
                        gain = float(tags['TXXX:REPLAYGAIN_TRACK_GAIN'].text[0].removesuffix(' dB'))
                        self.assertAlmostEqual(gain, -18 - lufs, delta=0.1)
                        peak = float(tags['TXXX:REPLAYGAIN_TRACK_PEAK'].text[0])
                        self.assertAlmostEqual(peak, decoded_peak(path), delta=0.001)
                    else:
                        self.assertAlmostEqual(int(tags['R128_TRACK_GAIN'][0]) / 256, -23 - lufs, delta=0.1)
        # The square overshoots full scale once encoded, and the peak says so.
        square = mutagen.File(os.path.join(self.dir, 'mp3', 'Music', 'Unknown Artist', 'Unknown Album',
                                           'Track No. 03.mp3'))
        self.assertGreater(float(square['TXXX:REPLAYGAIN_TRACK_PEAK'].text[0]), 1.0)


class HiddenTrack(ArchiveCase):
    """The audio before track 1's INDEX 01 becomes track 0 unless it is silence."""

    def rip_json(self, cue, out, *args):
        os.makedirs(out, exist_ok=True)
        r = self.cli(cue, 'rip', 'd', '--dir', out, '--quiet', '--json', '--format', 'flac', *args)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return json.loads(r.stdout)['tracks'], os.path.join(out, 'Music', 'Unknown Artist', 'Unknown Album')

    def test_ripped_as_track_0_outside_accuraterip(self):
        base = self.disc('hid', '--lengths', '100,90,80', '--hidden', '150')
        cue, disc = base + '.cue', read(base + '.bin')
        tracks, album = self.rip_json(cue, os.path.join(self.dir, 'first'))
        self.assertEqual([t['number'] for t in tracks], [0, 1, 2, 3])
        hidden = tracks[0]
        path = os.path.join(album, 'Hidden Track.flac')
        self.assertEqual((hidden['title'], hidden['status']), ('Hidden Track', 'ok'))
        self.assertTrue(hidden['path'].endswith('/Hidden Track.flac'), hidden['path'])
        pcm = subprocess.run(['flac', '-d', '-c', '-s', '--force-raw-format', '--endian=little', '--sign=signed', path],
                             capture_output=True, check=True).stdout
        self.assertEqual(pcm, disc[:150 * FRAME])  # frames 0 up to track 1's INDEX 01, exactly
        self.assertEqual(hidden['crc32'], '%08X' % zlib.crc32(disc[:150 * FRAME]))
        self.assertEqual((hidden['accuraterip'], hidden['accuraterip_v1']), ("not in AccurateRip's scope", None))
        self.assertEqual((hidden['read'], hidden['passes']), ('copy verified', 2))  # secure: read twice
        log = read(os.path.join(album, 'Sonavel.log')).decode()
        self.assertIn('Track 0\n  File:           Hidden Track.flac\n  CRC32:          %s\n  AccurateRip:    -\n'
                      "  Result:         not in AccurateRip's scope\n" % hidden['crc32'], log)
        # Track 1 starts where the hidden track ends, and its INDEX 00 lies in the hidden track's file.
        self.assertEqual(tracks[1]['crc32'], '%08X' % zlib.crc32(disc[150 * FRAME:250 * FRAME]))
        files, _, cue_tracks = parse_cue(read(os.path.join(album, 'Unknown Album.cue')).decode())
        self.assertEqual(files[:2], ['Hidden Track.flac', 'Track No. 01.flac'])
        self.assertEqual(cue_tracks[1]['indexes'], {0: (0, 0), 1: (1, 0)})
        self.assertNotIn(0, cue_tracks)

        # A database that knows the disc proves tracks 1-3 as numbered without the hidden track.
        ident = re.search(r'AccurateRip id: (\d{3}-[0-9a-f]{8}-[0-9a-f]{8}-[0-9a-f]{8})', log).group(1)
        self.assertTrue(ident.startswith('003-'), ident)
        entry = struct.pack('<BIII', 3, *[int(x, 16) for x in ident.split('-')[1:]])
        for t in tracks[1:]:
            entry += struct.pack('<BII', 5, int(t['accuraterip_v1'], 16), 0)
        db = tempfile.mkdtemp(dir=self.dir)
        with open(os.path.join(db, 'dBAR-%s.bin' % ident), 'wb') as f:
            f.write(entry)
        server = subprocess.Popen(['/usr/bin/python3', AR_SERVER, '--db', db, '--lifetime', '60'],
                                  stdout=subprocess.PIPE, text=True)
        self.addCleanup(server.stdout.close)
        self.addCleanup(server.wait, 30)
        self.addCleanup(server.terminate)
        port = int(server.stdout.readline())
        known, _ = self.rip_json(cue, os.path.join(self.dir, 'known'), '--accuraterip-server', '127.0.0.1:%d' % port)
        self.assertEqual([t['accuraterip'] for t in known],
                         ["not in AccurateRip's scope"] + ['accurate (confidence 5)'] * 3)
        self.assertEqual([t['read'] for t in known],
                         ['copy verified'] + ['accurate after one read (confidence 5)'] * 3)

        # Only the hidden track, by number; an existing file is kept beside the new one.
        only, _ = self.rip_json(cue, os.path.join(self.dir, 'first'), '--tracks', '0')
        self.assertEqual([(t['number'], os.path.basename(t['path'])) for t in only], [(0, 'Hidden Track (2).flac')])
        self.assertEqual(decode(path), decode(os.path.join(album, 'Hidden Track (2).flac')))

    def test_none_for_silence_or_when_turned_off(self):
        silent = self.disc('silent', '--lengths', '100,90', '--pregap', '150') + '.cue'
        hidden = self.disc('hid', '--lengths', '100,90', '--hidden', '150') + '.cue'
        for name, cue, args, env in (('silence', silent, (), {}), ('option', hidden, ('--hidden-track', 'off'), {}),
                                     ('variable', hidden, (), {'SONAVEL_HIDDEN_TRACK': 'off'})):
            with self.subTest(name):
                out = os.path.join(self.dir, name)
                os.makedirs(out)
                r = self.cli(cue, 'rip', 'd', '--dir', out, '--quiet', '--format', 'flac', *args, **env)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertEqual([line.split('\t')[1] for line in r.stdout.splitlines()[:-1]], ['01', '02'])
                album = os.path.join(out, 'Music', 'Unknown Artist', 'Unknown Album')
                self.assertEqual(sorted(os.listdir(album)),
                                 ['Sonavel.log', 'Track No. 01.flac', 'Track No. 02.flac', 'Unknown Album.cue'])
                self.assertNotIn('Track 0\n', read(os.path.join(album, 'Sonavel.log')).decode())
        r = self.cli(silent, 'rip', 'd', '--dir', self.dir, '--tracks', '0')
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn('digital silence', r.stderr)



class DiscImage(ArchiveCase):
    """--layout image: the whole disc in one FLAC file with its cue sheet."""

    def rip_image(self, disc, out, *args, code=0):
        os.makedirs(out, exist_ok=True)
        r = self.cli(disc, 'rip', 'd', '--dir', out, '--quiet', '--json', '--layout', 'image', '--format', 'flac',
                     *args)
        self.assertEqual(r.returncode, code, r.stdout + r.stderr)
        return json.loads(r.stdout)['tracks'] if r.stdout else [], r

    def pcm(self, path):
        return subprocess.run(['flac', '-d', '-c', '-s', '--force-raw-format', '--endian=little', '--sign=signed',
                               path], capture_output=True, check=True).stdout

    def test_the_disc_byte_for_byte_with_every_index_in_one_file(self):
        # Audio before track 1 (track 0), and a .toc whose silence before
        # track 1 is no track; pregaps and a flag; texts for the sheet.
        texts = ('--artist', 'Ann', '--album', 'Live', '--catalog', '0123456789012', '--isrcs', 'GBAAA9900001,,')
        # Tracks of some seconds, as the loudness of a disc is measured over
        # its tracks' blocks and ffmpeg's over the file's.
        cases = (('hidden', '.cue', ('--hidden', '150'), [0, 1, 2, 3],
                  {1: {0: 0, 1: 150}, 2: {0: 900, 1: 920}, 3: {1: 1520}}),
                 ('silence', '.toc', ('--pregap', '30', '--toc'), [1, 2, 3],
                  {1: {0: 0, 1: 30}, 2: {0: 780, 1: 800}, 3: {1: 1400}}))
        for name, ext, lead, numbers, indexes in cases:
            with self.subTest(name):
                base = self.disc(name, '--lengths', '750,600,500', '--gaps', '0,20,0', '--flags', '2=P', *lead, *texts)
                disc = read(base + '.bin')
                tracks, _ = self.rip_image(base + ext, os.path.join(self.dir, name + '-out'))
                album = os.path.join(self.dir, name + '-out', 'Music', 'Ann', 'Live')
                image = os.path.join(album, 'Live.flac')
                # Nothing beside the image and its sheet: no parts, no hidden files.
                self.assertEqual(sorted(os.listdir(album)), ['Live.cue', 'Live.flac', 'Sonavel.log'])
                self.assertEqual(self.pcm(image), disc)
                self.assertEqual([t['number'] for t in tracks], numbers)
                self.assertEqual({t['path'] for t in tracks}, {image})
                self.assertEqual({t['status'] for t in tracks}, {'ok'})
                starts = [0] + [i[1] for i in indexes.values()] + [len(disc) // FRAME]
                if numbers[0] != 0:
                    starts.pop(0)
                for t, begin, end in zip(tracks, starts, starts[1:]):
                    self.assertEqual(t['crc32'], '%08X' % zlib.crc32(disc[begin * FRAME:end * FRAME]), t)
                    self.assertEqual(t['read'], 'copy verified')

                files, head, sheet = parse_cue(read(os.path.join(album, 'Live.cue')).decode())
                self.assertEqual(files, ['Live.flac'])
                self.assertEqual((head['PERFORMER'], head['TITLE'], head['CATALOG']), ('"Ann"', '"Live"', '0123456789012'))
                self.assertEqual({n: {i: at for i, (_, at) in t['indexes'].items()} for n, t in sheet.items()}, indexes)
                self.assertEqual([sheet[n]['flags'] for n in (1, 2, 3)], [[], ['PRE'], []])
                self.assertEqual(sheet[1]['ISRC'], 'GBAAA9900001')
                self.assertNotIn('ISRC', sheet[2])

                tags = mutagen.File(image)
                self.assertEqual((tags['ALBUM'], tags['ARTIST'], tags['TITLE']), (['Live'], ['Ann'], ['Live']))
                self.assertNotIn('TRACKNUMBER', tags)
                lufs, _ = ffmpeg_loudness(image)
                gain = float(tags['REPLAYGAIN_ALBUM_GAIN'][0].split()[0])
                self.assertAlmostEqual(gain, -18 - lufs, delta=0.1)
                self.assertEqual(tags['REPLAYGAIN_TRACK_GAIN'], tags['REPLAYGAIN_ALBUM_GAIN'])
                log = read(os.path.join(album, 'Sonavel.log')).decode()
                self.assertIn('flac level 5, one image of the whole disc', log)

    def test_refused_where_no_image_can_be_made(self):
        plain = self.disc('plain', '--lengths', '40,40') + '.cue'
        mixed = self.disc('mixed', '--lengths', '40,40', '--data-track', 'first') + '.cue'
        for name, disc, args, code, said in (
                ('mp3', plain, ('--format', 'mp3'), 1, 'FLAC'),
                ('opus', plain, ('--format', 'opus'), 1, 'FLAC'),
                ('a track', plain, ('--tracks', '1'), 2, 'whole disc'),
                ('data first', mixed, (), 1, 'not in one piece')):
            with self.subTest(name):
                out = os.path.join(self.dir, 'out')
                _, r = self.rip_image(disc, out, *args, code=code)
                self.assertIn(said, r.stderr)
                self.assertFalse(os.path.exists(os.path.join(out, 'Music')))

    def test_an_image_never_replaces_a_file_unless_asked_nor_an_incomplete_one_any(self):
        base = self.disc('disc', '--lengths', '60,60,60', '--toc')
        cue, disc = base + '.toc', read(base + '.bin')
        out = os.path.join(self.dir, 'out')
        album = os.path.join(out, 'Music', 'Unknown Artist', 'Unknown Album')
        os.makedirs(album)
        mine = os.path.join(album, 'Unknown Album.flac')
        with open(mine, 'wb') as f:
            f.write(b'the user\'s own')
        tracks, _ = self.rip_image(cue, out)
        self.assertEqual(read(mine), b'the user\'s own')
        self.assertEqual({os.path.basename(t['path']) for t in tracks}, {'Unknown Album (2).flac'})
        files, _, _ = parse_cue(read(os.path.join(album, 'Unknown Album.cue')).decode())
        self.assertEqual(files, ['Unknown Album (2).flac'])
        self.rip_image(cue, out, '--overwrite')
        self.assertEqual(self.pcm(mine), disc)

        # Data that ends 10 frames before the table's end: track 3 has a gap,
        # so the image is incomplete. It takes a free name, and never one that is taken.
        with open(base + '.bin', 'r+b') as f:
            f.truncate(len(disc) - 10 * FRAME)
        for where, kept in (('fresh', False), ('taken', True)):
            with self.subTest(where):
                if kept:  # asked to replace, but an incomplete image never does
                    tracks, r = self.rip_image(cue, out, '--overwrite', code=1)
                else:
                    tracks, r = self.rip_image(cue, os.path.join(self.dir, where), code=1)
                self.assertEqual([t['status'] for t in tracks], ['ok', 'ok', 'incomplete'] if not kept else
                                 ['failed'] * 3)
                if kept:
                    self.assertEqual(self.pcm(mine), disc)
                    self.assertEqual({t['reason'] for t in tracks[:2]}, {'the existing file was kept'})
                else:
                    image = os.path.join(self.dir, where, 'Music', 'Unknown Artist', 'Unknown Album',
                                         'Unknown Album.flac')
                    self.assertEqual(self.pcm(image), disc[:-10 * FRAME] + bytes(10 * FRAME))
                    self.assertIn('unreadable at', tracks[2]['reason'])

    def test_a_stopped_image_leaves_nothing_for_long(self):
        base = self.disc('long', '--lengths', '75,3000', '--noise', '5')
        out = os.path.join(self.dir, 'out')
        os.makedirs(out)
        env = {k: v for k, v in os.environ.items() if not k.startswith('SONAVEL_')}
        env.update(SONAVEL_DISC_IMAGES=base + '.cue', SONAVEL_ACCURATERIP_SERVER=closed_port())
        album = os.path.join(out, 'Music', 'Unknown Artist', 'Unknown Album')

        def parts():
            return sorted(n for n in os.listdir(album) if n.startswith('.sonavel-image-')) if os.path.isdir(album) else []

        def stopped_at_the_first_part(sig):
            """A rip stopped by `sig` once track 1's part is written."""
            p = subprocess.Popen([CLI, 'rip', 'd', '--dir', out, '--format', 'flac', '--layout', 'image', '--jobs', '1'],
                                 cwd=self.dir, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            deadline = time.monotonic() + 60
            while not (parts() and os.path.exists(os.path.join(album, parts()[0], '0.raw'))) and \
                    time.monotonic() < deadline and p.poll() is None:
                time.sleep(0.01)
            p.send_signal(sig)
            stdout, stderr = p.communicate(timeout=60)
            return p.returncode, stdout, stderr

        code, stdout, stderr = stopped_at_the_first_part(signal.SIGINT)
        self.assertEqual(code, 130, stderr)
        self.assertEqual(os.listdir(album), ['Sonavel.log'])
        self.assertEqual([line.split('\t')[0] for line in stdout.splitlines()[:-1]], ['failed', 'failed'])

        # Killed, a rip leaves its parts; the next image rip there removes
        # them, but never the parts of a rip that still runs (its lock).
        code, _, _ = stopped_at_the_first_part(signal.SIGKILL)
        self.assertEqual(code, -signal.SIGKILL)
        left = parts()
        self.assertEqual(len(left), 1)
        running = os.path.join(album, '.sonavel-image-run123')
        os.makedirs(running)
        with open(os.path.join(running, '0.raw'), 'wb') as f:
            f.write(b'held')
        held = os.open(running, os.O_RDONLY)
        self.addCleanup(os.close, held)
        fcntl.flock(held, fcntl.LOCK_EX)
        short = self.disc('short', '--lengths', '40,40') + '.cue'  # the same names, the same folder
        # Without the log of the first disc: another disc's folder is never shared.
        os.unlink(os.path.join(album, 'Sonavel.log'))
        r = self.cli(short, 'rip', 'd', '--dir', out, '--quiet', '--format', 'flac', '--layout', 'image')
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(parts(), ['.sonavel-image-run123'])
        self.assertEqual(os.listdir(running), ['0.raw'])


if __name__ == '__main__':
    unittest.main(verbosity=2)
