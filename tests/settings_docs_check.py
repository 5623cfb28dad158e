#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks that the documentation names every SONAVEL_ variable the programs
read: each string literal "SONAVEL_..." in the sources of the programs (a
setting's variable, or one read with getenv) must have a row in the README's
settings table and be named in both manual pages.

usage: settings_docs_check.py SOURCE_DIR"""
import os
import re
import sys

PROGRAM_FOLDERS = ['platform', 'cdaccess', 'net', 'rip', 'cddb', 'accuraterip', 'musicbrainz', 'model',
                   'app', 'ui', 'main', 'cli']
LITERAL = re.compile(r'"(SONAVEL_[A-Z0-9_]+)"')
MANUALS = ['cli/sonavel-cli.1', 'res/sonavel.1']


def variables_read(source):
    found = {}
    for top in PROGRAM_FOLDERS:
        for folder, dirs, names in os.walk(os.path.join(source, top)):
            for name in sorted(names):
                if not name.endswith(('.cpp', '.h')):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding='utf-8', errors='replace') as f:
                    for variable in LITERAL.findall(f.read()):
                        found.setdefault(variable, os.path.relpath(path, source))
    return found


def main():
    source = sys.argv[1]
    found = variables_read(source)
    if not found:
        print('no SONAVEL_ variable found in the sources')
        return 1
    with open(os.path.join(source, 'README.md'), encoding='utf-8') as f:
        table = set(re.findall(r'^\| `(SONAVEL_[A-Z0-9_]+)` \|', f.read(), re.M))
    manuals = {}
    for manual in MANUALS:
        with open(os.path.join(source, manual), encoding='utf-8') as f:
            manuals[manual] = set(re.findall(r'SONAVEL_[A-Z0-9_]+', f.read().replace('\\_', '_')))
    missing = []
    for variable, where in sorted(found.items()):
        if variable not in table:
            missing.append(f'{variable} (read in {where}) has no row in the settings table of README.md')
        for manual, names in manuals.items():
            if variable not in names:
                missing.append(f'{variable} (read in {where}) is not named in {manual}')
    for line in missing:
        print(line)
    print(f'{len(found)} variables, {len(missing)} missing')
    return 1 if missing else 0


if __name__ == '__main__':
    sys.exit(main())
