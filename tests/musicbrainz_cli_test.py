#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""sonavel-cli discid --musicbrainz, lookup and rip --lookup with names from
the MusicBrainz test server (which serves the cover art too) and the CDDB
test server, both on 127.0.0.1, and the names a .cue sheet's CD-TEXT gives.
Files are read back with mutagen."""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

import mutagen
import mutagen.id3

SAMPLES = os.environ['SAMPLES_DIR']
SOURCE = os.environ['SOURCE_DIR']
CLI = os.path.join(os.environ['BINARY_DIR'], 'cli', 'sonavel-cli')
MB_SERVER = os.path.join(SOURCE, 'tests', 'musicbrainz_server.py')
CDDB_SERVER = os.path.join(SOURCE, 'tests', 'cddb_server.py')
MAKE_DISC = os.path.join(SOURCE, 'tools', 'make_disc.py')


def closed_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class Server:
    def __init__(self, script, *options):
        self.proc = subprocess.Popen(['/usr/bin/python3', script, *options], stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.proc.terminate()
        self.proc.wait(timeout=30)
        self.proc.stdout.close()


def base_env(cue):
    env = {k: v for k, v in os.environ.items() if not k.startswith('SONAVEL_')}
    env.update(SONAVEL_DISC_IMAGES=cue, SONAVEL_ACCURATERIP_SERVER='127.0.0.1:%d' % closed_port(),
               SONAVEL_CDDB_SERVER='127.0.0.1:%d' % closed_port(), SONAVEL_CDDB_DEADLINE_MS='5000')
    return env


def run(args, cue, cwd=None, **extra):
    env = base_env(cue)
    env.update(extra)
    return subprocess.run([CLI, *args], cwd=cwd, env=env, capture_output=True, text=True, timeout=120)


THREE = os.path.join(SAMPLES, 'three.cue')


def mb_disc_id(cue):
    r = run(['discid', 'd', '--musicbrainz'], cue)
    assert r.returncode == 0, r.stderr
    return r.stdout.strip()


class MusicBrainzCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='sonavel-mb-cli-')
        self.addCleanup(shutil.rmtree, self.dir)

    def mb(self, name, cue=THREE):
        """A MusicBrainz server on which the disc of `cue` answers as case `name`;
        its requests are logged to self.log."""
        self.log = os.path.join(self.dir, 'requests.log')
        return Server(MB_SERVER, '--alias', '%s=%s' % (mb_disc_id(cue), name), '--log', self.log)

    def user_agents(self):
        with open(self.log, encoding='utf-8') as f:
            return [json.loads(line)['user_agent'] for line in f]

    def mb_env(self, server, sources='musicbrainz'):
        url = 'http://127.0.0.1:%d' % server.port
        return dict(SONAVEL_METADATA=sources, SONAVEL_MUSICBRAINZ_SERVER=url, SONAVEL_COVERART_SERVER=url)


class DiscId(MusicBrainzCase):
    def test_musicbrainz_disc_id_alone_on_a_line(self):
        r = run(['discid', 'd', '--musicbrainz'], THREE)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.split('\n')
        self.assertEqual(len(lines), 2, r.stdout)
        self.assertRegex(lines[0], r'^[A-Za-z0-9._-]{27}-$')
        self.assertEqual(lines[1], '')
        # The plain output is the CDDB one still.
        plain = run(['discid', 'd'], THREE)
        self.assertTrue(plain.stdout.startswith('id       '), plain.stdout)


class Lookup(MusicBrainzCase):
    def test_first_release_unless_one_is_named_and_json_lists_all(self):
        with self.mb('two-releases') as server:
            env = self.mb_env(server)
            r = run(['lookup', 'd'], THREE, **env)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn('release: orig-1\n', r.stdout)
            self.assertIn('album:   Original\n', r.stdout)
            self.assertIn('  *', r.stdout)
            r = run(['lookup', 'd', '--release', 'remaster-2'], THREE, **env)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn('release: remaster-2\n', r.stdout)
            self.assertIn('album:   Original (Remaster)\n', r.stdout)
            r = run(['lookup', 'd', '--release', 'nonesuch'], THREE, **env)
            self.assertEqual(r.returncode, 1)
            self.assertIn('no release nonesuch', r.stderr)
            r = run(['lookup', 'd', '--json'], THREE, **env)
            self.assertEqual(r.returncode, 0, r.stderr)
            releases = json.loads(r.stdout)['releases']
            self.assertEqual([(x['id'], x['title'], x['date'], x['country'], x['front_cover']) for x in releases],
                             [('orig-1', 'Original', '1999-04-12', 'GB', True),
                              ('remaster-2', 'Original (Remaster)', '2011', 'XE', False)])
            self.assertEqual([t['title'] for t in releases[0]['tracks']], ['Orig one', 'Orig two', 'Orig three'])
            self.assertEqual(releases[0]['tracks'][0]['isrc'], 'GBAAA9900001')
            # The User-Agent names the program and the contact address.
            r = run(['lookup', 'd', '--email', 'me@example.org'], THREE, **env)
            self.assertEqual(r.returncode, 0, r.stderr)
            agents = self.user_agents()
            self.assertRegex(agents[0], r'^Sonavel/[0-9][^ ]* *$')
            self.assertRegex(agents[-1], r'^Sonavel/[0-9][^ ]* \( me@example\.org \)$')

    def test_fuzzy_match_is_marked(self):
        with Server(MB_SERVER) as server:
            r = run(['lookup', 'd'], THREE, **self.mb_env(server))
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn('matched by track lengths', r.stdout)
            self.assertIn('album:   Near Match', r.stdout)

    def test_fallback_to_cddb_when_musicbrainz_does_not_know_the_disc(self):
        with self.mb('unknown') as mb, Server(CDDB_SERVER) as cddb:
            env = dict(self.mb_env(mb, 'musicbrainz,cddb'), SONAVEL_CDDB_SERVER='127.0.0.1:%d' % cddb.port)
            r = run(['lookup', 'd'], THREE, **env)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn('MusicBrainz has no release with this disc ID', r.stderr)
            self.assertIn('source:  CDDB', r.stdout)
            self.assertIn('Trois Chansons', r.stdout)
            # MusicBrainz alone: the failure, with nothing on stdout.
            r = run(['lookup', 'd'], THREE, **dict(env, SONAVEL_METADATA='musicbrainz'))
            self.assertEqual(r.returncode, 1)
            self.assertIn('MusicBrainz has no release with this disc ID', r.stderr)
            self.assertEqual(r.stdout, '')

    def test_failures_read_as_the_user_reads_them(self):
        for name, env, message in [
                ('offline', {'SONAVEL_MUSICBRAINZ_SERVER': 'http://127.0.0.1:%d' % closed_port()}, 'refused'),
                ('malformed', None, 'cut short'),
                ('deadline', {'SONAVEL_CDDB_DEADLINE_MS': '1500'}, 'busy')]:
            with self.subTest(name):
                case = {'offline': 'unknown', 'malformed': 'truncated', 'deadline': 'busy-long'}[name]
                with self.mb(case) as server:
                    full = self.mb_env(server)
                    full.update(env or {})
                    r = run(['lookup', 'd'], THREE, **full)
                    self.assertEqual(r.returncode, 1, r.stdout)
                    self.assertIn(message, r.stderr)


class Rip(MusicBrainzCase):
    def rip(self, server, fmt, *args, cue=THREE, sources='musicbrainz', **extra):
        env = self.mb_env(server, sources) if server else {}
        env.update(extra)
        return run(['rip', 'd', '--format', fmt, *args], cue, cwd=self.dir, **env)

    def test_tags_and_cover_in_every_format_for_medium_two(self):
        with self.mb('second-disc') as server:
            for fmt in ('mp3', 'flac', 'opus'):
                with self.subTest(fmt):
                    shutil.rmtree(os.path.join(self.dir, 'Music'), ignore_errors=True)
                    r = self.rip(server, fmt, '--lookup', '--json')
                    self.assertEqual(r.returncode, 0, r.stderr)
                    album = os.path.join(self.dir, 'Music', 'Solo', 'Double')
                    with open(os.path.join(album, 'cover.jpg'), 'rb') as f:
                        cover = f.read()
                    self.assertTrue(cover.startswith(b'\xff\xd8\xff'))
                    path = os.path.join(album, 'Disc two one.' + fmt)
                    f = mutagen.File(path)
                    if fmt == 'mp3':
                        self.assertEqual(f['TIT2'].text, ['Disc two one'])
                        self.assertEqual(f['TPE2'].text, ['Solo'])
                        self.assertEqual(f['TRCK'].text, ['1/3'])
                        self.assertEqual(f['TPOS'].text, ['2/2'])
                        self.assertEqual(f['TSRC'].text, ['GBAAA9900001'])
                        self.assertEqual(str(f['TXXX:MusicBrainz Album Id'].text[0]), 'double-1')
                        self.assertEqual(f['UFID:http://musicbrainz.org'].data, b'Disc two-r1')
                        self.assertEqual(f['APIC:'].data if 'APIC:' in f else
                                         [v for k, v in f.items() if k.startswith('APIC')][0].data, cover)
                    else:
                        self.assertEqual(f['title'], ['Disc two one'])
                        self.assertEqual(f['albumartist'], ['Solo'])
                        self.assertEqual(f['discnumber'], ['2'])
                        self.assertEqual(f['isrc'], ['GBAAA9900001'])
                        self.assertEqual(f['musicbrainz_albumid'], ['double-1'])
                        self.assertEqual(f['label'], ['Label One'])
                        if fmt == 'flac':
                            self.assertEqual([p.data for p in f.pictures], [cover])
                            # The release's texts in the cue sheet: the year, the barcode as the
                            # catalogue number, each track's performer and ISRC.
                            with open(os.path.join(album, 'Double.cue'), 'rb') as c:
                                sheet = c.read().decode('utf-8').split('\r\n')
                            for line in ('REM DATE 1999', 'CATALOG 5012345678900', 'PERFORMER "Solo"',
                                         'TITLE "Double"', '    ISRC GBAAA9900001'):
                                self.assertIn(line, sheet)
                            self.assertEqual(sheet.count('    PERFORMER "Solo"'), 3)
                            self.assertEqual(len([x for x in sheet if x.startswith('    ISRC')]), 1)
                        else:
                            self.assertIn('metadata_block_picture', f)

    def test_release_option_and_a_kept_cover(self):
        with self.mb('two-releases') as server:
            album = os.path.join(self.dir, 'Music', 'Solo', 'Original')
            os.makedirs(album)
            with open(os.path.join(album, 'cover.jpg'), 'wb') as f:
                f.write(b'mine')
            r = self.rip(server, 'flac', '--lookup')
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(os.path.join(album, 'cover.jpg'), 'rb') as f:
                self.assertEqual(f.read(), b'mine')
            # The remaster has no front cover: no cover, no failure.
            r = self.rip(server, 'flac', '--lookup', '--release', 'remaster-2')
            self.assertEqual(r.returncode, 0, r.stderr)
            remaster = os.path.join(self.dir, 'Music', 'Solo', 'Original (Remaster)')
            self.assertFalse(os.path.exists(os.path.join(remaster, 'cover.jpg')))
            self.assertEqual(mutagen.File(os.path.join(remaster, 'Orig one.flac'))['date'], ['2011'])

    def test_cover_off_and_cover_failure_is_a_warning(self):
        with self.mb('second-disc') as server:
            r = self.rip(server, 'flac', '--lookup', SONAVEL_COVER_ART='0')
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertFalse(os.path.exists(os.path.join(self.dir, 'Music', 'Solo', 'Double', 'cover.jpg')))
            shutil.rmtree(os.path.join(self.dir, 'Music'))
            r = self.rip(server, 'flac', '--lookup',
                         SONAVEL_COVERART_SERVER='http://127.0.0.1:%d' % closed_port())
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn('warning: no front cover', r.stderr)
            self.assertEqual(mutagen.File(os.path.join(self.dir, 'Music', 'Solo', 'Double',
                                                       'Disc two one.flac')).pictures, [])

    def test_fallback_rip_and_failed_lookup_stops(self):
        with self.mb('unknown') as mb, Server(CDDB_SERVER) as cddb:
            r = self.rip(mb, 'mp3', '--lookup', sources='musicbrainz,cddb',
                         SONAVEL_CDDB_SERVER='127.0.0.1:%d' % cddb.port)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(os.path.isdir(os.path.join(self.dir, 'Music', 'Bj\u00f6rk T\u00f6nes', 'Trois Chansons')))
            r = self.rip(mb, 'mp3', '--lookup')
            self.assertEqual(r.returncode, 1)
            self.assertIn('MusicBrainz has no release with this disc ID', r.stderr)


def ffprobe_tags(path):
    """The file's tags as ffprobe reads them, keys in lower case."""
    r = subprocess.run(['ffprobe', '-v', 'error', '-show_entries', 'format_tags:stream_tags', '-of', 'json', path],
                       capture_output=True, text=True, check=True)
    data = json.loads(r.stdout)
    tags = dict(data.get('format', {}).get('tags', {}))
    for stream in data.get('streams', []):
        tags.update(stream.get('tags', {}))
    return {k.lower(): v for k, v in tags.items()}


class Names(MusicBrainzCase):
    """Releases that leave names out still name every file, and a medium of
    another length is never taken silently."""

    def test_a_release_without_an_artist_credit(self):
        for case, folder in (('no-credit', 'Solo'), ('no-credit-mixed', 'Various Artists')):
            with self.subTest(case), self.mb(case) as server:
                r = run(['lookup', 'd', '--json'], THREE, **self.mb_env(server))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(json.loads(r.stdout)['releases'][0]['artist'], folder)
                r = run(['rip', 'd', '--format', 'mp3', '--lookup'], THREE, cwd=self.dir, **self.mb_env(server))
                self.assertEqual(r.returncode, 0, r.stderr)
                tags = mutagen.File(os.path.join(self.dir, 'Music', folder, 'Loose Ends', 'Loose two.mp3'))
                self.assertEqual(tags['TPE2'].text, [folder])
                self.assertEqual(tags['TPE1'].text, ['Other' if case == 'no-credit-mixed' else 'Solo'])

    def test_the_hidden_track_takes_the_pregap_track(self):
        base = os.path.join(self.dir, 'hidden')
        subprocess.run([sys.executable, MAKE_DISC, base, '--tracks', '3', '--hidden', '150'], check=True)
        cue = base + '.cue'
        album = os.path.join(self.dir, 'Music', 'Solo', 'Hidden Depths')
        with self.mb('hidden-pregap', cue) as server:
            for fmt in ('mp3', 'flac', 'opus'):
                with self.subTest(fmt):
                    shutil.rmtree(os.path.join(self.dir, 'Music'), ignore_errors=True)
                    r = run(['rip', 'd', '--format', fmt, '--lookup', '--json'], cue, cwd=self.dir,
                            **self.mb_env(server))
                    self.assertEqual(r.returncode, 0, r.stderr)
                    path = os.path.join(album, 'Before the Start [hidden track].' + fmt)
                    f = mutagen.File(path)
                    if fmt == 'mp3':
                        self.assertEqual(f['TIT2'].text, ['Before the Start [hidden track]'])
                        self.assertEqual(f['TRCK'].text, ['0/3'])
                        self.assertEqual(f['UFID:http://musicbrainz.org'].data, b'pregap-r0')
                        self.assertEqual(ffprobe_tags(path)['track'], '0/3')
                    else:
                        self.assertEqual(f['title'], ['Before the Start [hidden track]'])
                        self.assertEqual(f['tracknumber'], ['0'])
                        self.assertEqual(f['musicbrainz_trackid'], ['pregap-r0'])
                    self.assertTrue(os.path.exists(os.path.join(album, 'Shown one.' + fmt)))

    def test_a_medium_of_another_length_is_marked_and_passed_over(self):
        with self.mb('too-many') as server:
            r = run(['lookup', 'd'], THREE, **self.mb_env(server))
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn('    Long Edition / Solo, 1999-04-12, GB, Label One CAT 1, 5012345678900, CD, '
                          '5 tracks on the medium, not the disc\'s\n', r.stdout)
            self.assertIn('  * Short Edition / Solo', r.stdout)
            self.assertIn('album:   Short Edition\n', r.stdout)
            releases = json.loads(run(['lookup', 'd', '--json'], THREE, **self.mb_env(server)).stdout)['releases']
            self.assertEqual([x['track_count_differs'] for x in releases], [True, False])
            r = run(['rip', 'd', '--format', 'flac', '--lookup'], THREE, cwd=self.dir, **self.mb_env(server))
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(os.path.exists(os.path.join(self.dir, 'Music', 'Solo', 'Short Edition', 'Short one.flac')))
        with self.mb('too-many-only') as server:
            r = run(['lookup', 'd'], THREE, **self.mb_env(server))
            self.assertIn('note:    5 tracks on the medium, 3 on the disc\n', r.stdout)
            r = run(['rip', 'd', '--format', 'flac', '--lookup'], THREE, cwd=self.dir, **self.mb_env(server))
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn('warning: the names are those of a medium of another length: 5 tracks on the medium, '
                          '3 on the disc', r.stderr)


class Mp3Tags(MusicBrainzCase):
    """An MP3 carries what FLAC and Opus carry, in the ID3v2.3 frames
    MusicBrainz Picard writes; read by mutagen and by ffprobe."""

    def test_the_release_in_every_format(self):
        disc_id = mb_disc_id(THREE)
        with self.mb('compilation') as server:
            for fmt in ('mp3', 'flac', 'opus'):
                r = run(['rip', 'd', '--format', fmt, '--lookup', '--tracks', '2'], THREE, cwd=self.dir,
                        **self.mb_env(server))
                self.assertEqual(r.returncode, 0, r.stderr)
        album = os.path.join(self.dir, 'Music', 'Various Artists', 'Now That\u2019s Music')
        mp3 = os.path.join(album, 'Middle.mp3')
        tags = mutagen.id3.ID3(mp3, translate=False)  # the frames as written, not merged into ID3v2.4's
        self.assertEqual(tags.version[:2], (2, 3))
        for frame, want in [('TYER', '1999'), ('TDAT', '1204'), ('TPUB', 'Label One'),
                            ('TXXX:CATALOGNUMBER', 'CAT 1'), ('TXXX:BARCODE', '5012345678900'),
                            ('TSRC', 'GBAAA9900002/GBAAA9900003'), ('TXXX:MusicBrainz Disc Id', disc_id)]:
            with self.subTest(frame):
                self.assertEqual([str(t) for t in tags[frame].text], [want])
        probe = ffprobe_tags(mp3)
        for key, want in [('date', '1999-04-12'), ('publisher', 'Label One'), ('catalognumber', 'CAT 1'),
                          ('barcode', '5012345678900'), ('tsrc', 'GBAAA9900002/GBAAA9900003'),
                          ('musicbrainz disc id', disc_id)]:
            with self.subTest(key):
                self.assertEqual(probe.get(key), want, probe)
        for fmt in ('flac', 'opus'):
            f = mutagen.File(os.path.join(album, 'Middle.' + fmt))
            self.assertEqual(f['isrc'], ['GBAAA9900002', 'GBAAA9900003'])
            self.assertEqual(f['musicbrainz_discid'], [disc_id])
            self.assertEqual((f['label'], f['catalognumber'], f['date']), (['Label One'], ['CAT 1'], ['1999-04-12']))


class CdText(MusicBrainzCase):
    def test_cue_names_without_lookup_and_lookup_replaces_them(self):
        base = os.path.join(self.dir, 'cdtext')
        subprocess.run([sys.executable, MAKE_DISC, base, '--tracks', '3', '--album', 'Cue Album', '--artist',
                        'Cue Artist', '--titles', 'Uno|Dos|Tres', '--catalog', '0123456789012', '--isrcs',
                        'GBAAA9900077,,GBAAA9900079'], check=True)
        cue = base + '.cue'
        # A cdrdao table of contents carries the same texts.
        toc_base = os.path.join(self.dir, 'toc')
        subprocess.run([sys.executable, MAKE_DISC, toc_base, '--toc', '--tracks', '2', '--album', 'Toc Album',
                        '--artist', 'Toc Artist', '--titles', 'Eins|Zwei'], check=True, cwd=self.dir)
        r = run(['toc', 'd'], toc_base + '.toc', cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual([line.split()[-1] for line in r.stdout.splitlines()[1:3]], ['Eins', 'Zwei'])
        r = run(['rip', 'd', '--format', 'flac'], cue, cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        album = os.path.join(self.dir, 'Music', 'Cue Artist', 'Cue Album')
        self.assertEqual(sorted(n for n in os.listdir(album) if n.endswith('.flac')),
                         ['Dos.flac', 'Tres.flac', 'Uno.flac'])
        uno = mutagen.File(os.path.join(album, 'Uno.flac'))
        self.assertEqual((uno['isrc'], uno['barcode']), (['GBAAA9900077'], ['0123456789012']))
        self.assertNotIn('isrc', mutagen.File(os.path.join(album, 'Dos.flac')))
        with self.mb('second-disc', cue) as server:
            r = run(['rip', 'd', '--format', 'flac', '--lookup'], cue, cwd=self.dir, **self.mb_env(server))
            self.assertEqual(r.returncode, 0, r.stderr)
            tags = mutagen.File(os.path.join(self.dir, 'Music', 'Solo', 'Double', 'Disc two three.flac'))
            # The release has no ISRC for track 3: the disc's stays.
            self.assertEqual((tags['title'], tags['isrc']), (['Disc two three'], ['GBAAA9900079']))


if __name__ == '__main__':
    unittest.main()
