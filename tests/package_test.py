#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The Debian packages that cpack makes from the build: both are built into a
scratch folder and unpacked with dpkg -x into a scratch root; the programs and
data found there are checked with the desktop's own validators and with
lintian, Debian's package checker, and the unpacked sonavel-cli rips a sample
image. A plain `cmake --install` into a scratch prefix installs the same
programs and data, without the files that only a Debian package has.

SONAVEL_CLI_GTK_EXPECTED=1 turns the checks that sonavel-cli stays free of GTK
into expected failures (reported, not failed) while it still links the window
toolkit."""
import glob
import gzip
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

SAMPLES = os.environ['SAMPLES_DIR']
BINARY = os.environ['BINARY_DIR']
SOURCE = os.environ['SOURCE_DIR']
GTK_EXPECTED = os.environ.get('SONAVEL_CLI_GTK_EXPECTED') == '1'
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)
# The translations of both programs, one catalog each, in sonavel-cli.
LANGUAGES = ('de', 'fr')
DESKTOP = 'usr/share/applications/sonavel.desktop'
METAINFO = 'usr/share/metainfo/org.sonavel.Sonavel.metainfo.xml'
MAN_PAGES = {'sonavel': 'usr/share/man/man1/sonavel.1.gz',
             'sonavel-cli': 'usr/share/man/man1/sonavel-cli.1.gz'}
# The one lintian tag the packages override, with the reason in the override.
OVERRIDDEN = {'initial-upload-closes-no-bugs'}
GUI_LIBS = re.compile(r'libgtk|libgdk|libwx_gtk|libwxgtk')


def run(*args, **kw):
    kw.setdefault('timeout', 300)
    return subprocess.run(args, capture_output=True, text=True, **kw)


def project_version():
    with open(os.path.join(BINARY, 'CMakeCache.txt')) as f:
        return re.search(r'^CMAKE_PROJECT_VERSION:\w+=(.*)$', f.read(), re.M).group(1)


def png_size(path):
    with open(path, 'rb') as f:
        head = f.read(24)
    if head[:8] != b'\x89PNG\r\n\x1a\n' or head[12:16] != b'IHDR':
        return None
    return struct.unpack('>II', head[16:24])


class Packages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix='sonavel-package-')
        out = os.path.join(cls.scratch, 'out')
        r = run('cpack', '-G', 'DEB', '--config', os.path.join(BINARY, 'CPackConfig.cmake'), '-B', out)
        if r.returncode != 0:
            shutil.rmtree(cls.scratch)
            raise AssertionError('cpack failed:\n' + r.stdout + r.stderr)
        cls.root = os.path.join(cls.scratch, 'root')
        cls.debs, cls.control, cls.files = {}, {}, {}
        for deb in glob.glob(os.path.join(out, '*.deb')):
            name = run('dpkg-deb', '-f', deb, 'Package').stdout.strip()
            cls.debs[name] = deb
            cls.control[name] = run('dpkg-deb', '-f', deb).stdout
            listing = run('dpkg-deb', '-c', deb).stdout.splitlines()
            cls.files[name] = {l.split()[5].lstrip('.') for l in listing if not l.startswith('d')}
            subprocess.run(['dpkg', '-x', deb, cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def at(self, rel):
        return os.path.join(self.root, rel)

    def field(self, package, name):
        m = re.search(rf'^{name}: (.*)$', self.control[package], re.M)
        return m.group(1) if m else ''

    def depends(self, package):
        return [d.split()[0] for d in self.field(package, 'Depends').split(', ')]

    def expect_no_gui(self, what, found):
        if GTK_EXPECTED:
            print(f'expected failure: {what} lists {found or "nothing of GTK (the switch can go)"}')
        else:
            self.assertEqual(found, [], what)

    def test_two_packages_with_their_files(self):
        self.assertEqual(sorted(self.debs), ['sonavel', 'sonavel-cli'])
        cli = {'/usr/bin/sonavel-cli'}
        gui = {'/usr/bin/sonavel', '/usr/share/sonavel/sonavel.htb', '/' + DESKTOP, '/' + METAINFO,
               '/usr/share/icons/hicolor/scalable/apps/sonavel.svg'}
        gui |= {f'/usr/share/icons/hicolor/{n}x{n}/apps/sonavel.png' for n in ICON_SIZES}
        cli |= {f'/usr/share/locale/{lang}/LC_MESSAGES/sonavel.mo' for lang in LANGUAGES}
        for package, files in (('sonavel', gui), ('sonavel-cli', cli)):
            files |= {'/' + MAN_PAGES[package], f'/usr/share/doc/{package}/copyright',
                      f'/usr/share/doc/{package}/changelog.Debian.gz', f'/usr/share/lintian/overrides/{package}'}
        self.assertEqual(self.files['sonavel-cli'], cli)
        self.assertEqual(self.files['sonavel'], gui)

    def test_lintian_finds_no_error_or_warning(self):
        r = run('lintian', '--allow-root', '--tag-display-limit', '0', '--show-overrides',
                *(self.debs[p] for p in sorted(self.debs)))
        tags = [l for l in r.stdout.splitlines() if re.match(r'[EWO]: ', l)]
        bad = [l for l in tags if not l.startswith('O: ')]
        overridden = {l.split()[2] for l in tags if l.startswith('O: ')}
        if bad:
            self.fail('lintian finds errors or warnings:\n' + '\n'.join(bad))
        self.assertLessEqual(overridden, OVERRIDDEN, r.stdout)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_copyright_and_changelog(self):
        version = self.field('sonavel', 'Version')
        for package in self.debs:
            with self.subTest(package):
                doc = self.at(f'usr/share/doc/{package}')
                with open(os.path.join(doc, 'copyright')) as f:
                    paragraphs = f.read().split('\n\n')
                self.assertEqual(paragraphs[0].splitlines()[0],
                                 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/')
                everything = next(p for p in paragraphs if p.startswith('Files: *\n'))
                self.assertIn('\nLicense: GPL-3+', everything)
                with gzip.open(os.path.join(doc, 'changelog.Debian.gz'), 'rt') as f:
                    changelog = f.read()
                self.assertTrue(changelog.startswith(f'sonavel ({version}) '), changelog)
                self.assertEqual(self.field(package, 'Version'), version)
                self.assertIn(f'\n -- {self.field(package, "Maintainer")}  ', changelog)

    def test_compressed_as_debian_wants(self):
        """gzip -9n: no file name and no time in the header, best compression."""
        gz = sorted(f for files in self.files.values() for f in files if f.endswith('.gz'))
        self.assertEqual(len(gz), 4)
        for name in gz:
            with self.subTest(name), open(self.at(name.lstrip('/')), 'rb') as f:
                head = f.read(10)
            self.assertEqual(head[:3], b'\x1f\x8b\x08')
            self.assertEqual(head[3] & 0x08, 0, 'a file name in the header')
            self.assertEqual(head[4:8], b'\0\0\0\0', 'a time in the header')
            self.assertEqual(head[8], 2, 'not compressed with -9')

    def test_control_fields(self):
        version = project_version()
        for package in self.debs:
            with self.subTest(package):
                self.assertEqual(self.field(package, 'Section'), 'sound')
                self.assertTrue(self.field(package, 'Version').startswith(version + '-'))
                self.assertRegex(self.field(package, 'Maintainer'), r'<[^@>]+@[^>]+>')
                # Found by dpkg-shlibdeps in the binaries, with versions.
                self.assertRegex(self.field(package, 'Depends'), r'libmp3lame0 \(>= [^)]+\)')
                self.assertIn('libcdio19', self.depends(package))
        self.assertIn('xdg-utils', self.depends('sonavel'))
        # The window's catalogs come with the command line of the same build.
        self.assertIn(f'sonavel-cli (= {self.field("sonavel-cli", "Version")})',
                      self.field('sonavel', 'Depends').split(', '))
        self.assertNotIn('sonavel', self.depends('sonavel-cli'))
        self.assertNotIn('xdg-utils', self.depends('sonavel-cli'))
        self.expect_no_gui('the Depends of sonavel-cli',
                           [d for d in self.depends('sonavel-cli') if GUI_LIBS.search(d)])

    def test_cli_links_no_gtk(self):
        r = run('ldd', self.at('usr/bin/sonavel-cli'))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn('not found', r.stdout)
        self.expect_no_gui('ldd of sonavel-cli', GUI_LIBS.findall(r.stdout))

    def test_installed_cli_lists_and_rips_an_image(self):
        env = dict(os.environ, SONAVEL_DISC_IMAGES=os.path.join(SAMPLES, 'three.cue'))
        cli = self.at('usr/bin/sonavel-cli')
        with tempfile.TemporaryDirectory(prefix='sonavel-package-rip-') as cwd:
            r = run(cli, 'drives', env=env, cwd=cwd)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertRegex(r.stdout, r'(?m)^d\s.*three\.cue')
            r = run(cli, 'rip', 'd', '--tracks', '2', '--artist', 'A', '--album', 'B',
                    '--title', '2=Two', env=env, cwd=cwd)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            mp3 = os.path.join(cwd, 'Music', 'A', 'B', 'Two.mp3')
            self.assertEqual(sorted(os.listdir(os.path.dirname(mp3))), ['Sonavel.log', 'Two.mp3'])
            probe = run('ffprobe', '-v', 'error', '-show_entries', 'stream=codec_name',
                        '-of', 'default=nw=1:nk=1', mp3)
            self.assertEqual(probe.stdout.strip(), 'mp3', probe.stderr)

    def test_cli_package_alone_speaks_the_users_language(self):
        with tempfile.TemporaryDirectory(prefix='sonavel-package-cli-') as alone:
            subprocess.run(['dpkg', '-x', self.debs['sonavel-cli'], alone], check=True)
            cli = os.path.join(alone, 'usr/bin/sonavel-cli')
            for lang, line in (('C', "sonavel-cli: unknown command 'frobnicate'; try 'sonavel-cli --help'"),
                               ('de_DE.UTF-8', "sonavel-cli: unbekannter Befehl 'frobnicate'; "
                                               "siehe 'sonavel-cli --help'"),
                               ('fr_FR.UTF-8', "sonavel-cli: commande inconnue 'frobnicate' ; "
                                               "essayez 'sonavel-cli --help'")):
                with self.subTest(lang=lang):
                    env = {k: v for k, v in os.environ.items() if not k.startswith('LC_')}
                    r = run(cli, 'frobnicate', env=dict(env, LANG=lang, LANGUAGE=''))
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertEqual(r.stderr.splitlines()[0], line)

    def test_desktop_data_validates(self):
        r = run('desktop-file-validate', self.at(DESKTOP))
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ''))
        r = run('appstreamcli', 'validate', '--no-net', self.at(METAINFO))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        r = run('appstreamcli', 'validate-tree', '--no-net', self.root)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_launcher_names_what_is_installed(self):
        with open(self.at(DESKTOP)) as f:
            entry = dict(l.rstrip('\n').split('=', 1) for l in f if '=' in l)
        self.assertTrue(os.access(self.at('usr/bin/' + entry['Exec'].split()[0]), os.X_OK))
        self.assertIn('AudioVideo', entry['Categories'].split(';'))
        # Offered when an audio CD is inserted.
        self.assertIn('x-content/audio-cdda', entry['MimeType'].split(';'))
        launchable = ET.parse(self.at(METAINFO)).getroot().find('launchable')
        self.assertEqual((launchable.get('type'), launchable.text), ('desktop-id', 'sonavel.desktop'))
        icons = 'usr/share/icons/hicolor'
        for n in ICON_SIZES:
            with self.subTest(size=n):
                self.assertEqual(png_size(self.at(f'{icons}/{n}x{n}/apps/{entry["Icon"]}.png')), (n, n))
        svg = ET.parse(self.at(f'{icons}/scalable/apps/{entry["Icon"]}.svg')).getroot()
        self.assertEqual(svg.tag, '{http://www.w3.org/2000/svg}svg')
        self.assertTrue(len(svg))

    def test_man_pages_render(self):
        version = project_version()
        for package, page in MAN_PAGES.items():
            with self.subTest(package):
                r = run('man', '--warnings', '-l', self.at(page), env=dict(os.environ, MANWIDTH='80'))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, '')
                self.assertRegex(r.stdout, rf'NAME\n\s+{package} - ')
                self.assertRegex(r.stdout, rf'\nSonavel {re.escape(version)}\s.*\n*$')
        # Both pages name every variable of README's Settings table.
        with open(os.path.join(SOURCE, 'README.md')) as f:
            variables = re.findall(r'^\| `(SONAVEL_\w+)` \|', f.read(), re.M)
        self.assertIn('SONAVEL_DISC_IMAGES', variables)
        for package, page in MAN_PAGES.items():
            with self.subTest(package), gzip.open(self.at(page), 'rt') as f:
                text = f.read()
            self.assertEqual([v for v in variables if f'.B {v}\n' not in text], [])


class PlainInstall(unittest.TestCase):
    def test_cmake_install_to_a_prefix(self):
        with tempfile.TemporaryDirectory(prefix='sonavel-install-') as prefix:
            r = run('cmake', '--install', BINARY, '--prefix', prefix)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            files = {os.path.relpath(os.path.join(d, f), prefix)
                     for d, _, fs in os.walk(prefix) for f in fs}
            expected = {'bin/sonavel', 'bin/sonavel-cli', 'share/sonavel/sonavel.htb',
                        'share/applications/sonavel.desktop',
                        'share/metainfo/org.sonavel.Sonavel.metainfo.xml',
                        'share/icons/hicolor/scalable/apps/sonavel.svg',
                        'share/man/man1/sonavel.1.gz', 'share/man/man1/sonavel-cli.1.gz',
                        'share/doc/sonavel/copyright', 'share/doc/sonavel-cli/copyright'}
            expected |= {f'share/icons/hicolor/{n}x{n}/apps/sonavel.png' for n in ICON_SIZES}
            expected |= {f'share/locale/{lang}/LC_MESSAGES/sonavel.mo' for lang in LANGUAGES}
            self.assertEqual(files, expected)
            r = run(os.path.join(prefix, 'bin', 'sonavel-cli'), '--version')
            self.assertEqual(r.returncode, 0, r.stderr)


if __name__ == '__main__':
    unittest.main()
