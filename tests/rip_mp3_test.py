#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""sonavel-cli rip on generated disc images, checked with independent tools:
ffprobe and ffmpeg for the audio, mutagen for the tags, and the MPEG frame
headers read byte by byte."""
import math
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

from mutagen.id3 import ID3, Encoding, ParseID3v1

SAMPLES = os.environ['SAMPLES_DIR']
CLI = os.path.join(os.environ['BINARY_DIR'], 'cli', 'sonavel-cli')
RATE = 44100
PAIRS_PER_FRAME = 588


def tone_hz(k):
    """The tone of the k-th audio track (from 1) in tools/make_disc.py."""
    return 330 + 110 * (k - 1)


class RipCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='sonavel-rip-')
        self.addCleanup(shutil.rmtree, self.dir)

    def rip(self, image, *args):
        env = dict(os.environ, SONAVEL_DISC_IMAGES=os.path.join(SAMPLES, image + '.cue'))
        return subprocess.run([CLI, 'rip', 'd', *args], cwd=self.dir, env=env, capture_output=True,
                              text=True, timeout=300)

    def path(self, *parts):
        return os.path.join(self.dir, 'Music', *parts)

    def lengths(self, image):
        """Track lengths in frames, from sonavel-cli toc."""
        env = dict(os.environ, SONAVEL_DISC_IMAGES=os.path.join(SAMPLES, image + '.cue'))
        out = subprocess.run([CLI, 'toc', 'd'], env=env, capture_output=True, text=True, check=True).stdout
        return [int(line.split()[2]) for line in out.splitlines()[1:] if not line.startswith('lead-out')]


def decode(mp3):
    """Left channel of the decoded MP3 as a list of samples."""
    raw = subprocess.run(['ffmpeg', '-nostdin', '-v', 'error', '-i', mp3, '-f', 's16le', '-ac', '2', '-'],
                         capture_output=True, check=True).stdout
    return list(struct.unpack('<%dh' % (len(raw) // 2), raw)[0::2])


def power(samples, hz):
    """Goertzel power of one frequency, per sample."""
    w = 2 * math.pi * hz / RATE
    c = 2 * math.cos(w)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + c * s1 - s2, s1
    return (s1 * s1 + s2 * s2 - c * s1 * s2) / max(len(samples), 1) ** 2


def mpeg_frames(mp3):
    """(version, layer, bitrate index, sample-rate index, channel mode) of every
    MPEG frame between the ID3v2 tag and the ID3v1 tag."""
    data = open(mp3, 'rb').read()
    assert data[:3] == b'ID3'
    size = data[6] << 21 | data[7] << 14 | data[8] << 7 | data[9]
    pos, end = 10 + size, len(data) - 128
    assert data[end:end + 3] == b'TAG'
    while pos < end and data[pos] == 0:  # id3lib's padding
        pos += 1
    frames = []
    bitrates = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
    while pos < end:
        h = struct.unpack('>I', data[pos:pos + 4])[0]
        assert h >> 21 == 0x7FF, 'no frame sync at %d' % pos
        version, layer = h >> 19 & 3, h >> 17 & 3
        rate_index, sr_index, padding, mode = h >> 12 & 15, h >> 10 & 3, h >> 9 & 1, h >> 6 & 3
        frames.append((version, layer, rate_index, sr_index, mode))
        pos += 144 * bitrates[rate_index] * 1000 // RATE + padding
    assert pos == end, 'the last frame overruns the ID3v1 tag'
    return frames


class Audio(RipCase):
    def test_stream_format_length_and_tone(self):
        # "three": 225, 238 and 251 frames, none a multiple of 26, each
        # followed by a track with another tone.
        r = self.rip('three', '--artist', 'Artist', '--album', 'Album')
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        lengths = self.lengths('three')
        for k, length in enumerate(lengths, 1):
            with self.subTest(track=k):
                mp3 = self.path('Artist', 'Album', 'Track No. %02d.mp3' % k)
                probe = subprocess.run(['ffprobe', '-v', 'error', '-select_streams', 'a:0', '-show_entries',
                                        'stream=codec_name,sample_rate,channels,bit_rate', '-of',
                                        'default=nw=1', mp3], capture_output=True, text=True, check=True)
                info = dict(line.split('=', 1) for line in probe.stdout.split())
                self.assertEqual(info, {'codec_name': 'mp3', 'sample_rate': '44100', 'channels': '2',
                                        'bit_rate': '128000'})
                # MPEG-1, Layer III, 128 kbit/s, 44.1 kHz, not mono, in every frame.
                self.assertEqual({f[:4] for f in mpeg_frames(mp3)}, {(3, 1, 9, 0)})
                self.assertNotIn(3, {f[4] for f in mpeg_frames(mp3)})

                left = decode(mp3)
                self.assertLessEqual(abs(len(left) - length * PAIRS_PER_FRAME), PAIRS_PER_FRAME)
                candidates = [tone_hz(j) for j in range(1, 13)]
                strongest = max(candidates, key=lambda hz: power(left, hz))
                self.assertEqual(strongest, tone_hz(k))
                # The last block was cut at the track's end: no next tone at the end.
                tail = left[-PAIRS_PER_FRAME * 20:]
                self.assertLess(power(tail, tone_hz(k + 1)), power(tail, tone_hz(k)) / 1000)

    def test_short_tracks_and_the_last_track_of_the_disc(self):
        # "edges": 52, 53, 26 and 80 frames; the 80-frame track ends at the lead-out.
        r = self.rip('edges')
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for k, length in enumerate(self.lengths('edges'), 1):
            with self.subTest(track=k):
                left = decode(self.path('Unknown Artist', 'Unknown Album', 'Track No. %02d.mp3' % k))
                self.assertLessEqual(abs(len(left) - length * PAIRS_PER_FRAME), PAIRS_PER_FRAME)
                tail = left[-PAIRS_PER_FRAME * 10:]
                self.assertLess(power(tail, tone_hz(k + 1)), power(tail, tone_hz(k)) / 1000)


def first_audio_frame(mp3):
    """The bytes of the first MPEG frame after the ID3v2 tag and its padding."""
    data = open(mp3, 'rb').read()
    size = data[6] << 21 | data[7] << 14 | data[8] << 7 | data[9]
    pos = 10 + size
    while data[pos] == 0:
        pos += 1
    return data[pos:pos + 417]


class InfoFrame(RipCase):
    def test_the_info_frame_follows_the_id3v2_tag(self):
        # MPEG-1 Layer III stereo: 4 header bytes and 32 of side information,
        # then LAME's "Info" tag with the frame count and the encoder delay.
        r = self.rip('edges', '--tracks', '2', '--title', '2=' + 'x' * 3000)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        mp3 = self.path('Unknown Artist', 'Unknown Album', 'x' * 251 + '.mp3')
        frame = first_audio_frame(mp3)
        self.assertEqual(frame[36:40], b'Info')
        frames = struct.unpack('>I', frame[44:48])[0]
        self.assertEqual(frames, len(mpeg_frames(mp3)) - 1)
        self.assertEqual(ID3(mp3)['TIT2'].text, ['x' * 3000])


class Tags(RipCase):
    def test_texts_round_trip_in_id3v2_and_id3v1(self):
        title1, title2 = '\u00c7a va \u2013 \u6771\u4eac', 'Caf\u00e9'
        r = self.rip('three', '--artist', 'Bj\u00f6rk', '--album', 'a/b: \u00e9t\u00e9', '--title', '1=' + title1,
                     '--title', '2=' + title2)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        folder = self.path('Bj\u00f6rk', 'a_b_ \u00e9t\u00e9')
        for k, title in enumerate([title1, title2, 'Track No. 03'], 1):
            with self.subTest(track=k):
                mp3 = os.path.join(folder, title + '.mp3')
                tags = ID3(mp3)
                self.assertEqual(tags.version[:2], (2, 3))
                # The texts, the album artist, the number "n/total" and the
                # disc's MusicBrainz ID, beside the ReplayGain a rip adds by default.
                self.assertEqual(sorted(k for k in tags.keys() if not k.startswith('TXXX:REPLAYGAIN_')),
                                 ['TALB', 'TIT2', 'TPE1', 'TPE2', 'TRCK', 'TXXX:MusicBrainz Disc Id'])
                self.assertEqual((tags['TPE2'].text, tags['TRCK'].text), (['Bj\u00f6rk'], ['%d/3' % k]))
                self.assertEqual(tags['TALB'].text, ['a/b: \u00e9t\u00e9'])
                self.assertEqual(tags['TPE1'].text, ['Bj\u00f6rk'])
                self.assertEqual(tags['TIT2'].text, [title])
                latin1 = all(ord(c) < 256 for c in title)
                self.assertEqual(tags['TIT2'].encoding, Encoding.LATIN1 if latin1 else Encoding.UTF16)
                self.assertEqual(tags['TPE1'].encoding, Encoding.LATIN1)

                data = open(mp3, 'rb').read()
                self.assertEqual(data.count(b'TAG'), 1)
                v1 = ParseID3v1(data[-128:])
                self.assertEqual(v1['TALB'].text, ['a/b: \u00e9t\u00e9'])
                self.assertEqual(v1['TPE1'].text, ['Bj\u00f6rk'])
                # ID3v1 holds Latin-1 only: what does not fit becomes '?'.
                self.assertEqual(v1['TIT2'].text, [title if latin1 else '\u00c7a va ? ??'])


class CommandLine(RipCase):
    def test_rips_the_chosen_tracks_only(self):
        r = self.rip('three', '--tracks', '3,1', '--title', '3=Third')
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        folder = self.path('Unknown Artist', 'Unknown Album')
        self.assertEqual(sorted(os.listdir(folder)), ['Sonavel.log', 'Third.mp3', 'Track No. 01.mp3'])
        self.assertIn('2 tracks: 2 ripped, 0 incomplete, 0 failed', r.stdout)

    def test_a_folder_that_cannot_be_made_is_named_once_and_nothing_rips(self):
        open(os.path.join(self.dir, 'Music'), 'w').close()  # no folder can be made in it
        r = self.rip('three', '--tracks', '1,2')
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, 'sonavel-cli: cannot make the folder Music: Not a directory\n')
        self.assertEqual(r.stdout, '')
        self.assertTrue(os.path.isfile(os.path.join(self.dir, 'Music')))

    def test_help(self):
        r = subprocess.run([CLI, 'rip', '--help'], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0)
        self.assertIn('--title N=TEXT', r.stdout)

    def test_bad_arguments(self):
        for args in [(), ('--tracks', '0'), ('--tracks', '4'), ('--tracks', '1,,2'), ('--tracks', 'x'),
                     ('--title', 'Song'), ('--title', '9=Song'), ('--artist',), ('--frobnicate', '1')]:
            with self.subTest(args=args):
                env = dict(os.environ, SONAVEL_DISC_IMAGES=os.path.join(SAMPLES, 'three.cue'))
                r = subprocess.run([CLI, 'rip', *(('d',) + args if args else ())], cwd=self.dir, env=env,
                                   capture_output=True, text=True, timeout=60)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn('sonavel-cli', r.stderr)
                self.assertFalse(os.path.exists(self.path()))



class Presets(RipCase):
    def test_mp3_presets_set_the_bitrate_mode_and_rate(self):
        from mutagen.mp3 import MP3, BitrateMode
        # (preset, given as option or variable, mutagen's mode, kbit/s for a constant rate)
        cases = [
            (None, None, BitrateMode.CBR, 128),
            ('128', 'option', BitrateMode.CBR, 128),
            ('192', 'variable', BitrateMode.CBR, 192),
            ('256', 'option', BitrateMode.CBR, 256),
            ('320', 'option', BitrateMode.CBR, 320),
            ('v0', 'option', BitrateMode.VBR, None),
            ('v2', 'variable', BitrateMode.VBR, None),
            ('v4', 'option', BitrateMode.VBR, None),
        ]
        vbr = {}
        for preset, how, mode, kbps in cases:
            with self.subTest(preset=preset, how=how):
                shutil.rmtree(os.path.join(self.dir, 'Music'), ignore_errors=True)
                args = ['--tracks', '1', '--quiet']
                env = {}
                if how == 'option':
                    args += ['--mp3-preset', preset]
                    env['SONAVEL_MP3_PRESET'] = 'v9'  # the option wins over a variable, valid or not
                elif how == 'variable':
                    env['SONAVEL_MP3_PRESET'] = preset
                r = subprocess.run([CLI, 'rip', 'd', *args], cwd=self.dir, timeout=300, capture_output=True, text=True,
                                   env=dict(os.environ, SONAVEL_DISC_IMAGES=os.path.join(SAMPLES, 'twelve.cue'),
                                            SONAVEL_ACCURATERIP_SERVER='127.0.0.1:9', **env))
                self.assertEqual(r.returncode, 0, r.stderr)
                info = MP3(self.path('Unknown Artist', 'Unknown Album', 'Track No. 01.mp3')).info
                self.assertEqual(info.bitrate_mode, mode)
                self.assertEqual(info.sample_rate, RATE)
                if kbps:
                    self.assertAlmostEqual(info.bitrate, kbps * 1000, delta=500)
                else:
                    vbr[preset] = info.bitrate
                # The log names the quality the files were made with.
                with open(self.path('Unknown Artist', 'Unknown Album', 'Sonavel.log')) as f:
                    self.assertIn('  Format:         mp3 %s\n' % ('%d kbit/s' % kbps if kbps else
                                                               'variable bitrate, quality ' + preset), f.read())
        # A better quality never spends fewer bits.
        self.assertGreaterEqual(vbr['v0'], vbr['v2'])
        self.assertGreaterEqual(vbr['v2'], vbr['v4'])

    def test_a_bad_preset_is_refused(self):
        for args, env in ((['--mp3-preset', '160'], {}), ([], {'SONAVEL_MP3_PRESET': 'v1'})):
            with self.subTest(args=args, env=env):
                r = subprocess.run([CLI, 'rip', 'd', '--tracks', '1', *args], cwd=self.dir, timeout=60,
                                   capture_output=True, text=True,
                                   env=dict(os.environ, SONAVEL_DISC_IMAGES=os.path.join(SAMPLES, 'one.cue'), **env))
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn('128, 192, 256, 320, v0, v2 or v4', r.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.dir, 'Music')))


if __name__ == '__main__':
    unittest.main()
