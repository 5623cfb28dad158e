#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Every file of the source tree that can carry a comment names its license
with an SPDX identifier in its first two lines (the first may be a shebang, an
XML declaration or a DOCTYPE), in that format's comment syntax; and COPYING is
the GNU GPL version 3 word for word.

The files are those git tracks plus new ones it does not ignore, or, outside a
git checkout, every file below SOURCE_DIR but the build folders. Test data
(the CDDB fixtures, the fuzzing corpora) and images are not looked at."""
import os
import subprocess
import unittest

SOURCE = os.environ['SOURCE_DIR']
GPL = 'GPL-3.0-or-later'
# The AppStream data is under the license its metadata_license names.
LICENSE_OF = {'res/org.sonavel.Sonavel.metainfo.xml': 'CC0-1.0'}
# How a file's name ends -> the line that names its license, for a license.
COMMENTS = [
    (('.cpp', '.h'), '// SPDX-License-Identifier: {}'),
    (('.py', '.sh', '.cmake', 'CMakeLists.txt', '.desktop', '.gitignore'), '# SPDX-License-Identifier: {}'),
    (('.html', '.hhc', '.hhk', '.xml', '.svg'), '<!-- SPDX-License-Identifier: {} -->'),
    (('.hhp',), '; SPDX-License-Identifier: {}'),
    (('.1',), '.\\" SPDX-License-Identifier: {}'),
]
COMMON_GPL3 = '/usr/share/common-licenses/GPL-3'


def source_files():
    r = subprocess.run(['git', '-C', SOURCE, 'ls-files', '-z', '--cached', '--others', '--exclude-standard'],
                       capture_output=True)
    if r.returncode == 0:
        names = [n for n in r.stdout.decode().split('\0') if n]
        return sorted(n for n in names if os.path.isfile(os.path.join(SOURCE, n)))
    names = []
    for folder, dirs, files in os.walk(SOURCE):
        dirs[:] = [d for d in dirs if d != '.git' and not (folder == SOURCE and d.startswith('build'))]
        names += [os.path.relpath(os.path.join(folder, f), SOURCE) for f in files]
    return sorted(names)


def head(path, lines=2):
    with open(os.path.join(SOURCE, path), 'rb') as f:
        return [f.readline().decode('utf-8', 'replace').rstrip('\r\n') for _ in range(lines)]


def expected_line(path):
    """The line `path` must hold in its first two, or None when it is not a
    format this test knows."""
    license_id = LICENSE_OF.get(path, GPL)
    for endings, comment in COMMENTS:
        if path.endswith(endings):
            return comment.format(license_id)
    # A script without an extension, known by its shebang.
    if head(path, 1)[0].startswith('#!'):
        return '# SPDX-License-Identifier: ' + license_id
    return None


class Licensing(unittest.TestCase):
    def test_every_source_file_names_its_license(self):
        files = source_files()
        # A listing that found nothing would pass; these must be among it.
        for known in ('CMakeLists.txt', 'platform/Version.h', 'tests/license_test.py', 'res/sonavel.desktop'):
            self.assertIn(known, files)
        missing = []
        for path in files:
            line = expected_line(path)
            if line is not None and line not in head(path):
                missing.append(f'{path}: put "{line}" in its first two lines')
        if missing:
            self.fail('files without their license identifier:\n' + '\n'.join(missing))

    @unittest.skipUnless(os.path.exists(COMMON_GPL3), 'no ' + COMMON_GPL3 + ' to compare with')
    def test_copying_is_the_gpl3(self):
        with open(os.path.join(SOURCE, 'COPYING'), 'rb') as ours, open(COMMON_GPL3, 'rb') as gpl:
            self.assertTrue(ours.read() == gpl.read(), 'COPYING is not the text of ' + COMMON_GPL3)


if __name__ == '__main__':
    unittest.main()
