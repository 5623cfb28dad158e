#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The FLAC, Opus and MP3 track encoders, run through tests/format_encode on
known PCM, checked with independent tools: flac and metaflac for the lossless
files, ffmpeg and opusinfo for the Opus files, mutagen for the tags."""
import array
import base64
import hashlib
import math
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from mutagen.flac import FLAC, Picture
from mutagen.id3 import ID3, ParseID3v1
from mutagen.oggopus import OggOpus

TOOL = os.path.join(os.environ['BINARY_DIR'], 'tests', 'format_encode')
RATE = 44100
FRAME = 588            # sample pairs in one CD frame
SEEK_SPACING = 441000  # pairs between seek points
LONG = RATE * 25 + 123  # past two seek points, not a whole number of blocks
NON_LATIN = 'Ça va – 東京'


def pcm(pairs, seed):
    """Noise from a fixed seed over two tones, 16-bit little-endian stereo."""
    rng = random.Random(seed)
    samples = array.array('h', bytes(4 * pairs))
    for i in range(pairs):
        tone = 9000 * math.sin(i * 2 * math.pi * 440 / RATE)
        samples[2 * i] = int(tone + rng.randint(-4000, 4000))
        samples[2 * i + 1] = int(6000 * math.sin(i * 2 * math.pi * 1234 / RATE) + rng.randint(-4000, 4000))
    if sys.byteorder != 'little':
        samples.byteswap()
    return samples.tobytes()


def run(*args, check=True):
    # Fresh allocations hold garbage rather than zeros, so that reading memory
    # never set fails here rather than only now and then.
    env = dict(os.environ, MALLOC_PERTURB_='165')
    result = subprocess.run(args, capture_output=True, env=env, timeout=120)
    if check and result.returncode != 0:
        raise AssertionError('%s failed (%d): %s' % (args[0], result.returncode, result.stderr.decode(errors='replace')))
    return result


class FormatCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix='sonavel-format-')
        cls.raw = {}
        for pairs in (0, 1, FRAME, 4096 * 3 + 1, LONG):
            path = os.path.join(cls.dir, '%d.raw' % pairs)
            with open(path, 'wb') as f:
                f.write(pcm(pairs, seed=pairs))
            cls.raw[pairs] = path
        cls.covers = {}
        for ext, mime in (('png', 'image/png'), ('jpg', 'image/jpeg')):
            path = os.path.join(cls.dir, 'cover.' + ext)
            run('ffmpeg', '-nostdin', '-v', 'error', '-f', 'lavfi', '-i', 'color=c=red:s=16x8', '-frames:v', '1',
                path)
            cls.covers[ext] = (path, mime)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def encode(self, fmt, pairs, name, *options):
        out = os.path.join(self.dir, name)
        run(TOOL, '--format', fmt, *options, self.raw[pairs], out)
        return out

    def flac_info(self, path):
        return run('metaflac', '--list', path).stdout.decode()

    def test_flac_decodes_to_the_same_pcm(self):
        rows = [  # pairs, level, pairs per Encode call
            (0, 5, 15288),
            (1, 5, 15288),
            (FRAME, 5, 1),
            (FRAME, 8, 15288),
            (4096 * 3 + 1, 0, 1000),
            (LONG, 5, 15288),
        ]
        for pairs, level, block in rows:
            with self.subTest(pairs=pairs, level=level, block=block):
                path = self.encode('flac', pairs, 'exact.flac', '--level', str(level), '--block', str(block))
                run('flac', '-s', '-t', path)  # frame CRCs and the MD5 against the decoded audio
                decoded = run('flac', '-s', '-d', '-c', '--force-raw-format', '--endian=little', '--sign=signed',
                              path).stdout
                with open(self.raw[pairs], 'rb') as f:
                    source = f.read()
                self.assertEqual(len(decoded), len(source))
                self.assertTrue(decoded == source, 'decoded audio differs')
                info = self.flac_info(path)
                self.assertIn('total samples: %d\n' % pairs, info)
                self.assertIn('MD5 signature: %s\n' % hashlib.md5(source).hexdigest(), info)
                self.assertIn('sample_rate: 44100 Hz', info)
                self.assertIn('channels: 2', info)
                self.assertIn('bits-per-sample: 16', info)

    def test_flac_seek_table_comes_before_the_audio_and_is_filled(self):
        rows = [  # pairs, expected pairs told to Begin, filled points, placeholders
            (FRAME, FRAME, 1, 0),
            (LONG, LONG, 3, 0),
            (LONG, RATE * 60, 3, 3),  # a rip that stopped early
        ]
        for pairs, expected, filled, placeholders in rows:
            with self.subTest(pairs=pairs, expected=expected):
                path = self.encode('flac', pairs, 'seek.flac', '--expected', str(expected))
                run('flac', '-s', '-t', path)
                info = self.flac_info(path)
                blocks = re.findall(r'type: \d+ \((\w+)\)', info)
                self.assertEqual(blocks, ['STREAMINFO', 'SEEKTABLE', 'VORBIS_COMMENT', 'PADDING'])
                points = re.findall(r'sample_number=(\d+), stream_offset=(\d+), frame_samples=(\d+)', info)
                self.assertEqual(len(points), filled)
                self.assertEqual(info.count('PLACEHOLDER'), placeholders)
                last_offset = -1
                for k, (sample, offset, samples) in enumerate(points):
                    sample, offset, samples = int(sample), int(offset), int(samples)
                    self.assertLessEqual(sample, k * SEEK_SPACING)
                    self.assertGreater(sample + samples, k * SEEK_SPACING)
                    self.assertGreater(offset, last_offset)
                    last_offset = offset

    def test_opus_decodes_to_the_tracks_length(self):
        for pairs in (0, 1, FRAME, 4096 * 3 + 1, LONG):
            with self.subTest(pairs=pairs):
                path = self.encode('opus', pairs, 'length.opus', '--block', '1000')
                decoded = run('ffmpeg', '-nostdin', '-v', 'error', '-i', path, '-f', 's16le', '-ac', '2', '-ar',
                              '48000', '-').stdout
                got = len(decoded) // 4
                # Within one 48 kHz sample of the resampled length; a track
                # without audio holds one pair of silence.
                self.assertLessEqual(abs(got - pairs * 48000 / RATE), 1 if pairs else 2)
                self.assertIn('Original sample rate: 44100 Hz', run('opusinfo', path).stdout.decode())

    def test_opus_bitrate_is_the_one_asked_for(self):
        for kbps in (64, 160):
            with self.subTest(kbps=kbps):
                path = self.encode('opus', LONG, 'rate.opus', '--kbps', str(kbps))
                info = run('opusinfo', path).stdout.decode()
                average = float(re.search(r'Average bitrate: ([\d.]+) kbit/s', info).group(1))
                self.assertGreater(average, kbps * 0.8)
                self.assertLess(average, kbps * 1.2)

    def test_tags_read_back_with_mutagen(self):
        full = {'artist': 'Künstler', 'album': 'Album / Ünïcode', 'title': NON_LATIN, 'track': '3',
                'total': '12', 'date': '1999', 'genre': 'Jazz'}
        rows = [  # options, expected Vorbis comments
            (full, {'artist': ['Künstler'], 'album': ['Album / Ünïcode'], 'title': [NON_LATIN],
                    'tracknumber': ['3'], 'tracktotal': ['12'], 'date': ['1999'], 'genre': ['Jazz']}),
            ({'artist': 'A', 'album': 'B', 'title': 'C', 'track': '1', 'total': '1'},
             {'artist': ['A'], 'album': ['B'], 'title': ['C'], 'tracknumber': ['1'], 'tracktotal': ['1']}),
        ]
        for fmt, reader in (('flac', FLAC), ('opus', OggOpus)):
            for options, expected in rows:
                with self.subTest(fmt=fmt, title=options['title']):
                    args = [a for key, value in options.items() for a in ('--' + key, value)]
                    path = self.encode(fmt, FRAME, 'tags.' + fmt, *args)
                    tags = {key.lower(): value for key, value in reader(path).tags.as_dict().items()
                            if key.lower() != 'encoder'}
                    self.assertEqual(tags, expected)

    def test_mp3_without_the_new_values_keeps_its_three_frames(self):
        # Number, total, date and genre alone do not change an MP3's tags.
        path = self.encode('mp3', FRAME, 'plain.mp3', '--artist', 'A', '--album', 'B', '--title', 'C',
                           '--track', '1', '--total', '9', '--date', '1999', '--genre', 'Jazz')
        tags = ID3(path)
        self.assertEqual(sorted(tags.keys()), ['TALB', 'TIT2', 'TPE1'])
        with open(path, 'rb') as f:
            f.seek(-128, os.SEEK_END)
            v1 = ParseID3v1(f.read())
        self.assertEqual(sorted(v1.keys()), ['TALB', 'TIT2', 'TPE1'])

    def full_options(self, cover):
        return ['--artist', 'Alpha feat. Beta', '--album', 'Now', '--title', NON_LATIN, '--track', '2',
                '--total', '3', '--date', '1999-04-12', '--genre', 'Jazz', '--album-artist', 'Various Artists',
                '--disc', '2', '--disc-total', '2', '--isrc', 'GBAAA9900001', '--label', 'Label One',
                '--catalog', 'CAT 1', '--barcode', '5012345678900', '--mb-album', 'rel-id',
                '--mb-release-group', 'rg-id', '--mb-release-track', 'track-id', '--mb-recording', 'rec-id',
                '--mb-artists', 'a1,b2', '--mb-album-artists', 'va-id', '--id3-numbers', '1', '--cover', cover]

    def test_full_tags_and_cover_read_back_with_mutagen(self):
        expected = {'artist': ['Alpha feat. Beta'], 'album': ['Now'], 'title': [NON_LATIN],
                    'tracknumber': ['2'], 'tracktotal': ['3'], 'date': ['1999-04-12'], 'genre': ['Jazz'],
                    'albumartist': ['Various Artists'], 'discnumber': ['2'], 'disctotal': ['2'],
                    'isrc': ['GBAAA9900001'], 'label': ['Label One'], 'catalognumber': ['CAT 1'],
                    'barcode': ['5012345678900'], 'musicbrainz_albumid': ['rel-id'],
                    'musicbrainz_releasegroupid': ['rg-id'], 'musicbrainz_releasetrackid': ['track-id'],
                    'musicbrainz_trackid': ['rec-id'], 'musicbrainz_artistid': ['a1', 'b2'],
                    'musicbrainz_albumartistid': ['va-id']}
        for kind, (cover, mime) in self.covers.items():
            with open(cover, 'rb') as f:
                image = f.read()
            for fmt in ('flac', 'opus'):
                with self.subTest(fmt=fmt, cover=kind):
                    path = self.encode(fmt, FRAME, 'full.' + fmt, *self.full_options(cover))
                    if fmt == 'flac':
                        run('flac', '-s', '-t', path)
                        pictures = FLAC(path).pictures
                        tags = FLAC(path).tags.as_dict()
                    else:
                        tags = OggOpus(path).tags.as_dict()
                    tags = {k.lower(): v for k, v in tags.items() if k.lower() != 'encoder'}
                    if fmt == 'opus':
                        pictures = [Picture(base64.b64decode(b)) for b in tags.pop('metadata_block_picture')]
                    self.assertEqual(tags, expected)
                    self.assertEqual(len(pictures), 1)
                    self.assertEqual((pictures[0].type, pictures[0].mime, pictures[0].data), (3, mime, image))
                    self.assertEqual((pictures[0].width, pictures[0].height), (16, 8))
            with self.subTest(fmt='mp3', cover=kind):
                path = self.encode('mp3', FRAME, 'full.mp3', *self.full_options(cover))
                tags = ID3(path)
                self.assertEqual(tags.version[:2], (2, 3))
                texts = {key: [str(t) for t in frame.text] for key, frame in tags.items() if key.startswith('T')}
                self.assertEqual(texts, {
                    'TALB': ['Now'], 'TPE1': ['Alpha feat. Beta'], 'TIT2': [NON_LATIN], 'TRCK': ['2/3'],
                    'TPOS': ['2/2'], 'TPE2': ['Various Artists'], 'TSRC': ['GBAAA9900001'], 'TCON': ['Jazz'],
                    'TXXX:MusicBrainz Album Id': ['rel-id'], 'TXXX:MusicBrainz Release Group Id': ['rg-id'],
                    'TXXX:MusicBrainz Release Track Id': ['track-id'], 'TXXX:MusicBrainz Artist Id': ['a1/b2'],
                    'TXXX:MusicBrainz Album Artist Id': ['va-id'], 'TPUB': ['Label One'],
                    'TXXX:CATALOGNUMBER': ['CAT 1'], 'TXXX:BARCODE': ['5012345678900'],
                    # ID3v2.3's TYER and TDAT, which mutagen shows as the date.
                    'TDRC': ['1999-04-12']})
                self.assertEqual(tags['UFID:http://musicbrainz.org'].data, b'rec-id')
                pictures = tags.getall('APIC')
                self.assertEqual(len(pictures), 1)
                self.assertEqual((pictures[0].type, pictures[0].mime, pictures[0].data), (3, mime, image))
                with open(path, 'rb') as f:
                    f.seek(-128, os.SEEK_END)
                    v1 = ParseID3v1(f.read())
                self.assertEqual(str(v1['TDRC'].text[0]), '1999')
                self.assertEqual(v1['TRCK'].text, ['2'])
                self.assertEqual(v1['TCON'].genres, ['Jazz'])  # genre 8 of the ID3v1 table

    def test_a_cover_that_is_not_jpeg_or_png_is_left_out(self):
        for fmt in ('flac', 'opus', 'mp3'):
            with self.subTest(fmt=fmt):
                path = self.encode(fmt, FRAME, 'nocover.' + fmt, '--title', 'T', '--cover', self.raw[FRAME])
                if fmt == 'flac':
                    self.assertEqual(FLAC(path).pictures, [])
                elif fmt == 'opus':
                    self.assertNotIn('metadata_block_picture', {k.lower() for k in OggOpus(path).tags.keys()})
                else:
                    self.assertEqual(ID3(path).getall('APIC'), [])

    def test_bad_settings_fail_without_a_file(self):
        for fmt, option, value in (('flac', '--level', '9'), ('opus', '--kbps', '600')):
            with self.subTest(fmt=fmt):
                result = run(TOOL, '--format', fmt, option, value, self.raw[FRAME],
                             os.path.join(self.dir, 'bad'), check=False)
                self.assertEqual(result.returncode, 1)
                self.assertIn(b'is not between', result.stderr)
                self.assertEqual(os.path.getsize(os.path.join(self.dir, 'bad')), 0)


if __name__ == '__main__':
    unittest.main()
