#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A small MusicBrainz web service (GET /ws/2/discid/ID, JSON) for tests,
stdlib only.

It listens on 127.0.0.1 on a free port, prints the port on stdout (one line,
flushed) and runs until SIGTERM. With --log FILE it appends one JSON line per
request: {"path", "user_agent", "time"} (time from a monotonic clock). With
--alias ID=NAME (repeatable) the disc ID ID answers as NAME below does, with
ID in place of NAME in the reply, so that a real image's disc ID can stand
for any case.

It is a Cover Art Archive too: /release/MBID/front-500 redirects to
/image/MBID.jpg, a 16 x 16 JPEG, for the releases whose cover-art-archive says
"front": true; every other path there is 404. The release "broken-cover"
answers with bytes that are no image.

The disc ID chooses the answer:
  compilation    one release by Various Artists whose tracks credit "A feat. B"
  second-disc    a two-disc release in which the disc is medium 2, both of
                 three tracks
  no-credit      a release without an artist credit, whose tracks agree
  no-credit-mixed  the same, whose tracks credit different artists
  hidden-pregap  a release whose medium has a pregap track (a hidden track)
  too-many       two releases holding the disc: the first's medium lists 5
                 tracks, the second's 3
  too-many-only  the first of those alone
  two-releases   two releases holding the same disc
  busy           503 with Retry-After: 1 the first time, then as compilation
  busy-long      503 with Retry-After: 120, every time
  truncated      a 200 reply whose JSON stops halfway
  oversized      a 200 reply of 9 MiB
  html           a 200 reply that is a web page
  no-medium      a release none of whose media fit the disc
  unknown        404, whatever the toc
  anything else  when the toc is "1+3+..." the toc match (a release list
                 without a disc), else 404 as MusicBrainz sends it
"""
import argparse
import http.server
import json
import signal
import socketserver
import sys
import threading
import time
import urllib.parse


def credit(*parts):
    """[(name, id, joinphrase)...] as an artist-credit list."""
    return [{'name': name, 'joinphrase': join,
             'artist': {'id': aid, 'name': name, 'sort-name': name}} for name, aid, join in parts]


VA = credit(('Various Artists', '89ad4ac3-39f7-470e-963a-56509c546377', ''))
SOLO = credit(('Solo', 'a0000000-0000-0000-0000-00000000000a', ''))


def track(n, title, artist, recording, isrcs=()):
    return {'id': 't%d-%s' % (n, recording), 'number': str(n), 'position': n, 'title': title, 'length': 200000,
            'artist-credit': artist,
            'recording': {'id': recording, 'title': title, 'length': 200000, 'artist-credit': artist,
                          'isrcs': list(isrcs)}}


def medium(position, disc_ids, tracks, fmt='CD'):
    return {'position': position, 'format': fmt, 'title': '', 'track-count': len(tracks), 'track-offset': 0,
            'discs': [{'id': d, 'sectors': 95462, 'offset-count': len(tracks), 'offsets': []} for d in disc_ids],
            'tracks': tracks}


def release(rid, title, artist, media, **extra):
    r = {'id': rid, 'title': title, 'status': 'Official', 'quality': 'normal', 'artist-credit': artist,
         'date': '1999-04-12', 'country': 'GB', 'barcode': '5012345678900',
         'label-info': [{'catalog-number': 'CAT 1', 'label': {'id': 'l1', 'name': 'Label One'}}],
         'release-group': {'id': 'rg-' + rid, 'title': title, 'primary-type': 'Album'},
         'text-representation': {'language': 'eng', 'script': 'Latn'}, 'media': media}
    r['cover-art-archive'] = {'artwork': True, 'front': True, 'back': False, 'count': 1}
    r.update(extra)
    return r


def three_tracks(prefix):
    return [track(1, prefix + ' one', SOLO, prefix + '-r1', ['GBAAA9900001']),
            track(2, prefix + ' two', SOLO, prefix + '-r2'),
            track(3, prefix + ' three', SOLO, prefix + '-r3')]


def disc_reply(disc_id, releases):
    return {'id': disc_id, 'sectors': 95462, 'offset-count': 3, 'offsets': [150, 20150, 40150],
            'releases': releases}


def answer(disc_id, toc):
    """(status, headers, body bytes) for one lookup."""
    if disc_id in ('compilation', 'busy'):
        tracks = [track(1, 'Opening', credit(('Alpha', 'a1', ' feat. '), ('Beta', 'b2', '')), 'r1', ['GBAAA9900001']),
                  track(2, 'Middle', credit(('Gamma', 'c3', ' & '), ('Delta', 'd4', ' feat. '), ('Eps', 'e5', '')),
                        'r2', ['GBAAA9900002', 'GBAAA9900003']),
                  track(3, 'Closing', credit(('Alpha', 'a1', '')), 'r3')]
        rel = release('comp-1', 'Now That\u2019s Music', VA, [medium(1, ['compilation', 'busy'], tracks)])
        return 200, {}, json.dumps(disc_reply(disc_id, [rel])).encode()
    if disc_id == 'second-disc':
        # Both media have the disc's number of tracks: only the disc ID tells them apart.
        rel = release('double-1', 'Double', SOLO,
                      [medium(1, ['first-disc'], three_tracks('Disc one')),
                       medium(2, ['second-disc'], three_tracks('Disc two'))])
        return 200, {}, json.dumps(disc_reply(disc_id, [rel])).encode()
    if disc_id in ('no-credit', 'no-credit-mixed'):
        tracks = three_tracks('Loose')
        if disc_id == 'no-credit-mixed':
            other = credit(('Other', 'a0000000-0000-0000-0000-00000000000b', ''))
            tracks[1]['artist-credit'] = tracks[1]['recording']['artist-credit'] = other
        rel = release('loose-1', 'Loose Ends', [], [medium(1, [disc_id], tracks)])
        return 200, {}, json.dumps(disc_reply(disc_id, [rel])).encode()
    if disc_id == 'hidden-pregap':
        med = medium(1, ['hidden-pregap'], three_tracks('Shown'))
        med['pregap'] = dict(track(0, 'Before the Start [hidden track]', SOLO, 'pregap-r0'), number='0')
        rel = release('hidden-1', 'Hidden Depths', SOLO, [med])
        return 200, {}, json.dumps(disc_reply(disc_id, [rel])).encode()
    if disc_id in ('too-many', 'too-many-only'):
        five = three_tracks('Long') + [track(4, 'Long four', SOLO, 'l4'), track(5, 'Long five', SOLO, 'l5')]
        rels = [release('long-1', 'Long Edition', SOLO, [medium(1, [disc_id], five)])]
        if disc_id == 'too-many':
            rels.append(release('short-2', 'Short Edition', SOLO, [medium(1, [disc_id], three_tracks('Short'))]))
        return 200, {}, json.dumps(disc_reply(disc_id, rels)).encode()
    if disc_id == 'two-releases':
        first = release('orig-1', 'Original', SOLO, [medium(1, ['two-releases'], three_tracks('Orig'))])
        second = release('remaster-2', 'Original (Remaster)', SOLO,
                         [medium(1, ['two-releases'], three_tracks('Orig'))], date='2011', country='XE',
                         barcode='', **{'label-info': [],
                                        'cover-art-archive': {'artwork': False, 'front': False, 'count': 0}})
        return 200, {}, json.dumps(disc_reply(disc_id, [first, second])).encode()
    if disc_id == 'busy-long':
        return 503, {'Retry-After': '120'}, b'{"error": "busy"}'
    if disc_id == 'truncated':
        body = json.dumps(disc_reply(disc_id, [release('t', 'T', SOLO, [medium(1, ['truncated'],
                                                                             three_tracks('T'))])])).encode()
        return 200, {}, body[:len(body) // 2]
    if disc_id == 'oversized':
        return 200, {}, b'{"releases": [], "pad": "' + b'x' * (9 * 1024 * 1024) + b'"}'
    if disc_id == 'html':
        return 200, {'Content-Type': 'text/html'}, b'<!DOCTYPE html><html><body>Maintenance</body></html>'
    if disc_id == 'no-medium':
        rel = release('other', 'Other', SOLO, [medium(1, ['elsewhere'], three_tracks('O')[:2])])
        return 200, {}, json.dumps(disc_reply(disc_id, [rel])).encode()
    if toc.startswith('1+3+') and disc_id != 'unknown':
        rel = release('fuzzy-1', 'Near Match', SOLO, [medium(1, ['another-pressing'], three_tracks('Near'))])
        return 200, {}, json.dumps({'release-count': 1, 'release-offset': 0, 'releases': [rel]}).encode()
    return 404, {}, b'{"error": "Not Found", "help": "For usage, please see: https://musicbrainz.org/development/mmd"}'


# A 16 x 16 red square, a baseline JPEG written once by an encoder and kept here.
JPEG = bytes.fromhex(
    'ffd8ffe000104a46494600010200000100010000ffdb0043000814141714171b1b1b1b1b1b201e2021212120202020212121'
    '2424242a2a2a2424242121242428282a2a2e2f2e2b2b2a2b2f2f3232323c3c3939464648565667ffc4004c00010100000000'
    '0000000000000000000000060101010000000000000000000000000000060710010000000000000000000000000000000011'
    '0100000000000000000000000000000000ffc00011080010001003012200021100031100ffda000c03010002110311003f00'
    '8b00517f7fffd9')


def cover(path):
    """(status, headers, body) for a Cover Art Archive path."""
    parts = path.strip('/').split('/')
    if len(parts) == 3 and parts[0] == 'release' and parts[2] == 'front-500' and parts[1] != 'remaster-2':
        return 307, {'Location': '/image/%s.jpg' % parts[1]}, b''
    if len(parts) == 2 and parts[0] == 'image':
        if parts[1] == 'broken-cover.jpg':
            return 200, {'Content-Type': 'image/jpeg'}, b'<html>not a picture</html>'
        return 200, {'Content-Type': 'image/jpeg'}, JPEG
    return 404, {'Content-Type': 'text/plain'}, b'not found'


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    seen = {}
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        if self.server.log:
            with Handler.lock, open(self.server.log, 'a', encoding='utf-8') as f:
                f.write(json.dumps({'path': self.path, 'user_agent': self.headers.get('User-Agent', ''),
                                    'time': time.monotonic()}) + '\n')
        prefix = '/ws/2/discid/'
        alias = None
        if url.path.startswith('/release/') or url.path.startswith('/image/'):
            status, headers, body = cover(url.path)
        elif not url.path.startswith(prefix):
            status, headers, body = 400, {}, b'{"error": "bad path"}'
        else:
            disc_id = url.path[len(prefix):]
            if disc_id in self.server.aliases:
                alias, disc_id = disc_id, self.server.aliases[disc_id]
            # parse_qs reads '+' as a space; the toc keeps its '+'.
            toc = query.get('toc', [''])[0].replace(' ', '+')
            with Handler.lock:
                count = Handler.seen.get(disc_id, 0)
                Handler.seen[disc_id] = count + 1
            if disc_id == 'busy' and count == 0:
                status, headers, body = 503, {'Retry-After': '1'}, b'{"error": "busy"}'
            else:
                status, headers, body = answer(disc_id, toc)
            if alias:
                body = body.replace(('"%s"' % disc_id).encode(), ('"%s"' % alias).encode())
        self.send_response(status)
        self.send_header('Content-Type', headers.pop('Content-Type', 'application/json; charset=utf-8'))
        self.send_header('Content-Length', str(len(body)))
        for name, value in headers.items():
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--log')
    parser.add_argument('--alias', action='append', default=[])
    args = parser.parse_args()
    server = Server(('127.0.0.1', 0), Handler)
    server.log = args.log
    server.aliases = dict(a.split('=', 1) for a in args.alias)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == '__main__':
    main()
