#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The catalogs are complete: every string marked in the sources (extracted
here with xgettext, as the build does) has a translation in each po/<lang>.po
that is neither empty nor fuzzy, with the same printf directives and the same
{placeholders} in the same numbers, and msgfmt accepts each catalog with its
format checks. Strings a catalog holds that no source marks any more are
reported too. The settings' help lines and expected values (`.help = "..."`,
`.expected = "..."` in the headers that declare the keys) count as marked. Usage: po_test.py SOURCE_DIR"""
import glob
import os
import re
import subprocess
import sys
import tempfile

KEYWORDS = ['_', 'wxTRANSLATE', 'N_', 'Tr']
# The window's texts that show a count: singular and plural.
KEYWORDS += ['wxPLURAL:1,2']
PRINTF = re.compile(r'%(?:\d+\$)?[-+ #0]*(?:\d+|\*)?(?:\.(?:\d+|\*))?(?:hh|h|ll|l|z|j|t|L)?[diouxXeEfgGcsp%]')
PLACEHOLDER = re.compile(r'\{[a-z]+\}')


def unquote(text):
    return bytes(text, 'utf-8').decode('unicode_escape').encode('latin-1').decode('utf-8')


def parse(path):
    """{msgid: (msgstrs, flags, plural)} of a .po or .pot file, the header
    left out: msgstrs holds the one translation, or each plural form's."""
    entries, flags, field, parts = {}, set(), None, {}

    def flush():
        if 'msgid' in parts and parts['msgid']:
            forms = sorted(k for k in parts if k.startswith('msgstr['))
            msgstrs = [parts[k] for k in forms] if forms else [parts.get('msgstr', '')]
            entries[parts['msgid']] = (msgstrs, frozenset(flags), parts.get('msgid_plural'))

    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.rstrip('\n')
            if not line.strip():
                flush()
                flags, field, parts = set(), None, {}
            elif line.startswith('#,'):
                flags.update(f.strip() for f in line[2:].split(','))
            elif line.startswith('#'):
                continue
            elif re.match(r'(msgid|msgid_plural|msgstr|msgstr\[\d+\]) ', line):
                field, rest = line.split(' ', 1)
                parts[field] = unquote(rest.strip()[1:-1])
            elif line.startswith('"') and field:
                parts[field] += unquote(line.strip()[1:-1])
    flush()
    return entries


def setting_help(root):
    """The help lines and expected values of the settings' keys, which the
    command line's help and messages print translated."""
    sys.path.insert(0, os.path.join(root, 'po'))
    from setting_texts import setting_texts
    return [unquote(text) for text in setting_texts(root)]


def directives(text):
    printf = sorted(d for d in PRINTF.findall(text) if d != '%%')
    return printf, sorted(PLACEHOLDER.findall(text))


def main():
    root = sys.argv[1]
    sources = sorted(glob.glob(f'{root}/app/*.cpp') + glob.glob(f'{root}/ui/*.cpp') +
                     glob.glob(f'{root}/main/*.h') + glob.glob(f'{root}/cli/*.cpp') +
                     glob.glob(f'{root}/model/*.cpp') + glob.glob(f'{root}/platform/*.cpp'))
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        pot = os.path.join(tmp, 'sonavel.pot')
        subprocess.run(['xgettext', '--language=C++', '--from-code=UTF-8', '--no-location', '-o', pot] +
                       [f'--keyword={k}' for k in KEYWORDS] + sources, check=True)
        wanted = parse(pot)
        for text in setting_help(root):
            wanted.setdefault(text, ([''], frozenset(), None))
        if len(wanted) < 50:
            problems.append(f'only {len(wanted)} strings are marked for translation')
        # Each front end and the model speak to people: none may lose its marks.
        for folder, least in (('app', 20), ('ui', 20), ('cli', 50), ('model', 30)):
            out = subprocess.run(['xgettext', '--language=C++', '--from-code=UTF-8', '--no-location', '-o', '-'] +
                                 [f'--keyword={k}' for k in KEYWORDS] + glob.glob(f'{root}/{folder}/*.cpp'),
                                 check=True, capture_output=True, text=True).stdout
            marked = out.count('\nmsgid ') - 1  # the header's empty msgid
            if marked < least:
                problems.append(f'{folder}/ marks only {marked} strings for translation (at least {least})')
        catalogs = sorted(glob.glob(f'{root}/po/*.po'))
        if {os.path.basename(c)[:-3] for c in catalogs} < {'de', 'fr'}:
            problems.append('the German and French catalogs must both be there')
        for catalog in catalogs:
            lang = os.path.basename(catalog)[:-3]
            check = subprocess.run(['msgfmt', '--check', '-o', os.devnull, catalog], capture_output=True, text=True)
            if check.returncode != 0:
                problems.append(f'{lang}: msgfmt refuses the catalog:\n{check.stderr}')
            have = parse(catalog)
            for msgid in wanted:
                if msgid not in have:
                    problems.append(f'{lang}: missing: {msgid!r}')
                    continue
                msgstrs, flags, plural = have[msgid]
                if plural != wanted[msgid][2]:
                    problems.append(f'{lang}: the plural differs: {msgid!r}')
                elif not all(msgstrs):
                    problems.append(f'{lang}: not translated: {msgid!r}')
                elif 'fuzzy' in flags:
                    problems.append(f'{lang}: fuzzy: {msgid!r}')
                else:
                    for msgstr in msgstrs:
                        if directives(msgid) != directives(msgstr):
                            problems.append(f'{lang}: the format arguments differ: {msgid!r} -> {msgstr!r}')
            for msgid in have:
                if msgid not in wanted:
                    problems.append(f'{lang}: no source marks it any more: {msgid!r}')
    for p in problems:
        print(p)
    print(f'{len(wanted)} strings, {len(problems)} problems')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
