#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The settings' help lines and expected values: declared in headers beside
each layer's code (`.help = "..."`, `.expected = "..."` of a SettingKey) and
translated where they are printed, so the extractor, given only .cpp files,
does not see them. Writes them as a .pot fragment.
Usage: setting_texts.py SOURCE_DIR OUT.pot"""
import glob
import re
import sys

FIELD = re.compile(r'\.(?:help|expected)\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+)')
PART = re.compile(r'"((?:[^"\\]|\\.)*)"')


def setting_texts(root):
    """The texts as they stand in the source, C escapes kept, in file order."""
    texts = []
    for header in sorted(glob.glob(f'{root}/**/*.h', recursive=True)):
        if header[len(root):].startswith('/build'):
            continue
        with open(header, encoding='utf-8') as f:
            for match in FIELD.finditer(f.read()):
                text = ''.join(PART.findall(match.group(1)))
                if text not in texts:
                    texts.append(text)
    return texts


def main():
    root, out = sys.argv[1], sys.argv[2]
    with open(out, 'w', encoding='utf-8') as f:
        f.write('msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n')
        for text in setting_texts(root):
            f.write(f'\nmsgid "{text}"\nmsgstr ""\n')
    return 0


if __name__ == '__main__':
    sys.exit(main())
