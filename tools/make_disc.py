#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes a sample audio CD image: OUT.cue and OUT.bin (and with --toc a
cdrdao table of contents, OUT.toc, over the same OUT.bin).

Sector layout of OUT.bin (one raw 2352-byte sector per CD frame, 75 frames a
second, logical block 0 at byte 0):
  [pregap of silence][track 1][track 2]...[track N]
Audio sectors hold 588 stereo sample pairs of signed 16-bit little-endian
PCM at 44,100 Hz, left sample first. Track k (counting audio tracks from 1)
is a sine tone of tone_hz(k) = 330 + 110 * (k - 1) Hz (or --tones) at half scale, with its
phase restarting at the track's first frame, so every track is recognisable
after encoding. With --noise SEED every audio track is white noise instead:
bytes from Python's random.Random seeded with SEED * 100 + k, the same for
the same seed. --waves gives each audio track its own kind: sine (the
tone), pink (seeded pink noise at about -17 dBFS RMS, from white noise
through a three-pole filter) or square (a square wave of the track's tone
frequency at full scale, clipped flat: what codecs overshoot). A data track is a run of Mode 1 sectors (sync, header, zeroed
user data), listed in the cue sheet as MODE1/2352.

With --shift N the image is what a drive of read offset N gives: every
sample of the disc comes N samples later in OUT.bin (earlier for a negative
N), silence filling the edge it leaves, so that a rip corrected by N reads
the unshifted disc again.

With --album, --artist, --titles, --catalog or --isrcs the cue sheet carries
the disc's texts as a burner writes them from CD-TEXT: TITLE and PERFORMER
for the disc and its tracks, CATALOG and each track's ISRC; with --toc the
.toc has them too (CD_TEXT blocks, CATALOG, ISRC). The sheets are UTF-8
(--encoding latin-1 for Latin-1, --bom to begin them with a byte-order
mark); --data-name NAME writes the audio to NAME beside OUT.cue, which the
sheets' FILE lines name, instead of OUT.bin.

The default lengths are 3 s + 13 * (k - 1) frames: track 1 is 225 frames, not
a multiple of 26, and no two tracks are equally long.

Indexes and flags:
  --hidden N      N frames of audio before track 1's INDEX 01, listed as its
                  INDEX 00 at 00:00:00: a tone of HIDDEN_HZ at a quarter
                  scale (a hidden track). --pregap is the same run of digital
                  silence instead; the two do not mix.
  --gaps LIST     per audio track, frames of INDEX 00 before its INDEX 01
                  (the first value stands for track 1 and must be 0; use
                  --hidden or --pregap there). A gap holds the track's own
                  tone at a quarter scale, so that it is told apart from the
                  previous track. A track's length counts from INDEX 01.
  --flags N=F,..  cue FLAGS of audio track N (counting audio tracks from 1):
                  F is letters from P (PRE), C (DCP) and 4 (4CH), e.g. 2=PC.
With --toc the same layout is written as cdrdao's START (INDEX 00 from the
data file) and PRE_EMPHASIS / COPY / FOUR_CHANNEL_AUDIO keywords.
Nothing here is recorded or downloaded: every byte is computed.
"""
import argparse
import math
import random
import os
import struct
import sys

RATE = 44100
FRAME_BYTES = 2352
SAMPLES_PER_FRAME = FRAME_BYTES // 4
DATA_TRACK_FRAMES = 300


def tone_hz(k):
    return 330 + 110 * (k - 1)


def default_length(k):
    return 225 + 13 * (k - 1)


def tone_bytes(freq, frames, amp=16383):
    """frames * 2352 bytes of a sine at an integer frequency, built from one
    second of samples (a whole number of periods), repeated."""
    second = bytearray()
    for i in range(RATE):
        v = int(round(amp * math.sin(2 * math.pi * freq * i / RATE)))
        second += struct.pack('<hh', v, v)
    total = frames * FRAME_BYTES
    reps, rest = divmod(total, len(second))
    return bytes(second) * reps + bytes(second[:rest])


def pink_bytes(seed, frames):
    """frames * 2352 bytes of pink noise, the same for the same seed: white
    noise through three one-pole low-passes (poles spread over the audio
    band, gains chosen for a -3 dB per octave slope), both channels alike."""
    rng = random.Random(seed)
    poles = [(0.99765, 0.0990460), (0.96300, 0.2965164), (0.57000, 1.0526913)]
    state = [0.0, 0.0, 0.0]
    out = bytearray()
    for _ in range(frames * SAMPLES_PER_FRAME):
        white = rng.uniform(-1, 1)
        for i, (pole, gain) in enumerate(poles):
            state[i] = pole * state[i] + gain * white
        v = int(max(-32768, min(32767, round(2600 * (sum(state) + 0.1848 * white)))))
        out += struct.pack('<hh', v, v)
    return bytes(out)


def square_bytes(freq, frames):
    """frames * 2352 bytes of a square wave at full scale."""
    period = RATE / freq
    out = bytearray()
    for i in range(frames * SAMPLES_PER_FRAME):
        v = 32767 if (i % period) < period / 2 else -32768
        out += struct.pack('<hh', v, v)
    return bytes(out)


HIDDEN_HZ = 220


def noise_bytes(seed, k, frames):
    return random.Random(seed * 100 + k).randbytes(frames * FRAME_BYTES)


def bcd(n):
    return ((n // 10) << 4) | (n % 10)


def data_sectors(first_lba, frames):
    out = bytearray()
    sync = b'\x00' + b'\xff' * 10 + b'\x00'
    for i in range(frames):
        a = first_lba + i + 150
        header = bytes([bcd(a // 4500), bcd(a // 75 % 60), bcd(a % 75), 1])
        out += sync + header + bytes(FRAME_BYTES - 16)
    return bytes(out)


def msf(frames):
    return '%02d:%02d:%02d' % (frames // 4500, frames // 75 % 60, frames % 75)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument('out', help='output path without suffix; OUT.cue and OUT.bin are written')
    p.add_argument('--tracks', type=int, default=3, help='number of audio tracks (default 3)')
    p.add_argument('--lengths', help='comma-separated audio track lengths in frames')
    p.add_argument('--seconds', type=float, help='every audio track this many seconds long')
    p.add_argument('--first-track', type=int, default=1, help='number of the first track (default 1)')
    p.add_argument('--data-track', choices=['first', 'last'], help='add a Mode 1 data track')
    p.add_argument('--pregap', type=int, default=0,
                   help='frames of silence before the first track starts (its INDEX 00)')
    p.add_argument('--noise', type=int, metavar='SEED',
                   help='fill the audio tracks with seeded white noise instead of tones')
    p.add_argument('--toc', action='store_true',
                   help='also write OUT.toc, which gives every track its start and length in OUT.bin (named as OUT is)')
    p.add_argument('--shift', type=int, default=0, metavar='N',
                   help='write the disc as a drive of read offset N samples reads it (audio discs only)')
    p.add_argument('--album', help='the disc\'s TITLE in the cue sheet')
    p.add_argument('--artist', help='the disc\'s PERFORMER in the cue sheet')
    p.add_argument('--titles', help='the audio tracks\' TITLEs, separated by "|"')
    p.add_argument('--catalog', help='the CATALOG number (13 digits)')
    p.add_argument('--isrcs', help='the audio tracks\' ISRCs, comma-separated (empty: none)')
    p.add_argument('--tones', help='comma-separated tone of each audio track in Hz, in place of tone_hz(k)')
    p.add_argument('--amplitudes', help='comma-separated peak of each audio track\'s tone, 0 (digital silence) to '
                   '32767, in place of 16383')
    p.add_argument('--hidden', type=int, default=0,
                   help='frames of audio before track 1 (its INDEX 00 at 00:00:00: a hidden track)')
    p.add_argument('--gaps', help='comma-separated frames of INDEX 00 before each audio track (first 0)')
    p.add_argument('--flags', help='FLAGS per audio track: N=letters of P (PRE), C (DCP), 4 (4CH), comma-separated')
    p.add_argument('--waves', help='comma-separated kind of each audio track: sine, pink or square')
    p.add_argument('--encoding', choices=['utf-8', 'latin-1'], default='utf-8', help='the sheets\' encoding')
    p.add_argument('--bom', action='store_true', help='begin the sheets with a UTF-8 byte-order mark')
    p.add_argument('--data-name', help='the data file\'s name beside OUT.cue, in place of OUT.bin')
    a = p.parse_args(argv)
    if a.bom and a.encoding != 'utf-8':
        p.error('--bom marks UTF-8 sheets')
    if a.shift and a.data_track:
        p.error('--shift moves audio only; it does not go with --data-track')
    if a.toc and a.data_track:
        p.error('--toc describes audio tracks only')
    if a.hidden and a.pregap:
        p.error('--hidden and --pregap both fill the frames before track 1; give one')

    if a.lengths:
        lengths = [int(x) for x in a.lengths.split(',')]
    elif a.seconds is not None:
        lengths = [int(round(a.seconds * 75))] * a.tracks
    else:
        lengths = [default_length(k) for k in range(1, a.tracks + 1)]
    count = len(lengths) + (1 if a.data_track else 0)
    if not 1 <= a.first_track or a.first_track + count - 1 > 99:
        p.error('track numbers must stay within 1 to 99')
    if any(n < 1 for n in lengths):
        p.error('every track needs at least one frame')
    gaps = [int(x) for x in a.gaps.split(',')] if a.gaps else [0] * len(lengths)
    if len(gaps) != len(lengths) or gaps[0] != 0 or any(g < 0 for g in gaps):
        p.error('--gaps needs one value per audio track, the first 0, none negative')
    if a.data_track and any(gaps):
        p.error('--gaps describes audio-only discs')
    flags = {}
    for item in (a.flags.split(',') if a.flags else []):
        k, _, letters = item.partition('=')
        if not k.isdigit() or not 1 <= int(k) <= len(lengths) or not letters or set(letters) - set('PC4'):
            p.error('--flags takes N=letters of P, C and 4 for audio tracks 1 to %d' % len(lengths))
        flags[int(k)] = letters
    lead = a.pregap or a.hidden
    tones = [int(x) for x in a.tones.split(',')] if a.tones else [tone_hz(k) for k in range(1, len(lengths) + 1)]
    if len(tones) != len(lengths) or not all(0 < t < RATE // 2 for t in tones):
        p.error('--tones needs one frequency per audio track, below 22050 Hz')
    amps = [int(x) for x in a.amplitudes.split(',')] if a.amplitudes else [16383] * len(lengths)
    if len(amps) != len(lengths) or not all(0 <= x <= 32767 for x in amps):
        p.error('--amplitudes needs one value from 0 to 32767 per audio track')

    waves = a.waves.split(',') if a.waves else ['sine'] * len(lengths)
    if len(waves) != len(lengths) or set(waves) - {'sine', 'pink', 'square'}:
        p.error('--waves needs one of sine, pink or square per audio track')

    layout = []  # (kind, frames, audio index)
    if a.data_track == 'first':
        layout.append(('data', DATA_TRACK_FRAMES, 0))
    layout += [('audio', n, k) for k, n in enumerate(lengths, 1)]
    cue_flags = {'P': 'PRE', 'C': 'DCP', '4': '4CH'}
    toc_flags = {'P': 'PRE_EMPHASIS', 'C': 'COPY', '4': 'FOUR_CHANNEL_AUDIO'}
    if a.data_track == 'last':
        layout.append(('data', DATA_TRACK_FRAMES, 0))

    bin_path = os.path.join(os.path.dirname(a.out), a.data_name) if a.data_name else a.out + '.bin'
    encoding = 'utf-8-sig' if a.bom else a.encoding
    def quoted(text):
        return '"%s"' % text.replace('"', "'")
    titles = a.titles.split('|') if a.titles else []
    isrcs = a.isrcs.split(',') if a.isrcs else []
    cue = []
    if a.catalog:
        cue.append('CATALOG %s' % a.catalog)
    if a.artist:
        cue.append('PERFORMER %s' % quoted(a.artist))
    if a.album:
        cue.append('TITLE %s' % quoted(a.album))
    cue.append('FILE "%s" BINARY' % os.path.basename(bin_path))
    lba = 0
    with open(bin_path, 'wb') as f:
        if a.pregap:
            f.write(bytes(a.pregap * FRAME_BYTES))
        elif a.hidden:
            f.write(tone_bytes(HIDDEN_HZ, a.hidden, 8191))
        lba = lead
        for number, (kind, frames, k) in enumerate(layout, a.first_track):
            cue.append('  TRACK %02d %s' % (number, 'AUDIO' if kind == 'audio' else 'MODE1/2352'))
            if kind == 'audio' and k <= len(titles) and titles[k - 1]:
                cue.append('    TITLE %s' % quoted(titles[k - 1]))
            if kind == 'audio' and k <= len(isrcs) and isrcs[k - 1]:
                cue.append('    ISRC %s' % isrcs[k - 1])
            if kind == 'audio' and k in flags:
                cue.append('    FLAGS %s' % ' '.join(cue_flags[c] for c in flags[k]))
            if number == a.first_track and lead:
                cue.append('    INDEX 00 00:00:00')
            gap = gaps[k - 1] if kind == 'audio' else 0
            if gap:
                cue.append('    INDEX 00 %s' % msf(lba))
                f.write(tone_bytes(tones[k - 1], gap, 8191))
                lba += gap
            cue.append('    INDEX 01 %s' % msf(lba))
            if kind != 'audio':
                f.write(data_sectors(lba, frames))
            elif a.noise is not None:
                f.write(noise_bytes(a.noise, k, frames))
            elif waves[k - 1] == 'pink':
                f.write(pink_bytes(k, frames))
            elif waves[k - 1] == 'square':
                f.write(square_bytes(tones[k - 1], frames))
            else:
                f.write(tone_bytes(tones[k - 1], frames, amps[k - 1]))
            lba += frames
    if a.shift:
        with open(bin_path, 'r+b') as f:
            data = f.read()
            n = min(abs(a.shift) * 4, len(data))
            data = bytes(n) + data[:len(data) - n] if a.shift > 0 else data[n:] + bytes(n)
            f.seek(0)
            f.write(data)
    with open(a.out + '.cue', 'w', encoding=encoding) as f:
        f.write('\n'.join(cue) + '\n')
    if a.toc:
        toc, start = ['CD_DA'], 0
        if a.catalog:
            toc.append('CATALOG "%s"' % a.catalog)
        disc_text = ([' TITLE %s' % quoted(a.album)] if a.album else []) + \
                    ([' PERFORMER %s' % quoted(a.artist)] if a.artist else [])
        if disc_text:
            toc += ['CD_TEXT {', ' LANGUAGE_MAP { 0 : EN }', ' LANGUAGE 0 {'] + disc_text + [' }', '}']
        for k, frames in enumerate(lengths, 1):
            gap = lead if k == 1 else gaps[k - 1]
            toc.append('TRACK AUDIO')
            toc += [toc_flags[c] for c in flags.get(k, '')]
            if k <= len(isrcs) and isrcs[k - 1]:
                toc.append('ISRC "%s"' % isrcs[k - 1])
            if k <= len(titles) and titles[k - 1]:
                # libcdio reads these blocks a line at a time.
                toc += ['CD_TEXT {', ' LANGUAGE 0 {', '  TITLE %s' % quoted(titles[k - 1]), ' }', '}']
            # libcdio opens the names of a .toc as they stand, from the current folder.
            toc.append('FILE "%s" %s %s' % (bin_path, msf(start), msf(gap + frames)))
            if gap:
                toc.append('START %s' % msf(gap))
            start += gap + frames
        with open(a.out + '.toc', 'w', encoding=encoding) as f:
            f.write('\n'.join(toc) + '\n')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
