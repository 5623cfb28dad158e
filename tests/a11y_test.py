#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What a screen reader hears of the window: sonavel starts on a sample disc
image, on a virtual display of its own (Xvfb picks a free display number and
says which) with a session bus of its own (CTest runs this under
dbus-run-session; the accessibility bus is started on that bus when first
asked for), and the test walks the window's accessibility
tree through AT-SPI. Every button, field, menu and menu item has a name; the
track list is a table whose rows give the number, title, length and tick of
each track."""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import pyatspi

SAMPLES = os.environ['SAMPLES_DIR']
BUILD = os.environ['BINARY_DIR']

# Roles a user reaches and a screen reader must name.
NAMED_ROLES = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON,
    pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT,
    pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_SLIDER, pyatspi.ROLE_PAGE_TAB, pyatspi.ROLE_MENU,
    pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM, pyatspi.ROLE_RADIO_MENU_ITEM, pyatspi.ROLE_TABLE,
    pyatspi.ROLE_TREE_TABLE,
}
TABLES = {pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE}
DEADLINE = 60  # seconds for the window to appear or a tick to change; a hang fails, it never passes


def closed_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def wait_for(what, probe):
    """Polls the accessibility tree until probe() gives a true value, which it returns."""
    end = time.monotonic() + DEADLINE
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError('never came: ' + what)
        time.sleep(0.1)


def children(node):
    try:
        return [c for c in node if c is not None]
    except Exception:  # an object that went away while it was read
        return []


def walk(node, path=()):
    """Yields (node, path of role names and names) for node and all below it but a table's cells."""
    yield node, path
    if node.getRole() in TABLES:
        return
    for child in children(node):
        yield from walk(child, path + (f'{child.getRoleName()} "{child.name}"',))


def find(node, predicate):
    for n, _ in walk(node):
        if predicate(n):
            return n
    return None


def start_display(test):
    """Starts Xvfb on a display it finds free itself; returns its name, ':N'."""
    read, write = os.pipe()
    server = subprocess.Popen(['Xvfb', '-displayfd', str(write), '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
                              pass_fds=(write,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    os.close(write)
    test.addCleanup(lambda: (server.terminate(), server.wait()))
    with os.fdopen(read) as answer:
        number = answer.readline().strip()  # written once the server takes connections
    if not number:
        raise AssertionError('Xvfb did not start')
    return ':' + number


class WindowAccessibility(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='sonavel-a11y-')
        self.addCleanup(shutil.rmtree, self.tmp, True)
        env = dict(os.environ)
        env.pop('XAUTHORITY', None)
        env['DISPLAY'] = start_display(self)
        env.pop('NO_AT_BRIDGE', None)  # the toolkit's bridge to the accessibility bus stays on
        port = closed_port()
        env.update(HOME=os.path.join(self.tmp, 'home'), XDG_CONFIG_HOME=os.path.join(self.tmp, 'config'),
                   SONAVEL_FIRST_RUN='0', SONAVEL_MUSIC_DIR=os.path.join(self.tmp, 'Music'),
                   SONAVEL_DISC_IMAGES=os.path.join(SAMPLES, 'three.cue'),
                   SONAVEL_CDDB_SERVER='127.0.0.1:%d' % port, SONAVEL_ACCURATERIP_SERVER='127.0.0.1:%d' % port)
        os.makedirs(env['HOME'])
        self.program = subprocess.Popen([os.path.join(BUILD, 'app', 'sonavel')], env=env, cwd=self.tmp,
                                        stdin=subprocess.DEVNULL)
        self.addCleanup(self.stop)

    def stop(self):
        if self.program.poll() is None:
            self.program.send_signal(signal.SIGTERM)
            try:
                self.program.wait(10)
            except subprocess.TimeoutExpired:
                self.program.kill()
                self.program.wait()

    def application(self):
        if self.program.poll() is not None:
            raise AssertionError('sonavel ended with status %d' % self.program.returncode)
        desktop = pyatspi.Registry.getDesktop(0)
        for app in children(desktop):
            if app.name == 'sonavel' and app.get_process_id() == self.program.pid:
                return app
        return None

    def track_table(self):
        app = self.application()
        if not app:
            return None
        table = find(app, lambda n: n.getRole() in TABLES)
        return table if table and table.queryTable().nRows == 3 else None

    def test_every_control_is_named_and_the_track_list_is_a_table(self):
        table = wait_for('the track list with three rows', self.track_table)
        app = self.application()

        unnamed = []
        for node, path in walk(app):
            role = node.getRole()
            if role not in NAMED_ROLES or node.name.strip():
                continue
            # A combo box's own drop-down holds its choices, named by their texts.
            parent = node.parent
            if role == pyatspi.ROLE_MENU and parent is not None and parent.getRole() == pyatspi.ROLE_COMBO_BOX:
                continue
            unnamed.append(' > '.join(path) or node.getRoleName())
        self.assertEqual(unnamed, [], 'unnamed controls:\n' + '\n'.join(unnamed))

        # The menus and a few of their commands, by name.
        names = {(n.getRole(), n.name) for n, _ in walk(app)}
        for menu in ('File', 'Edit', 'View', 'Help'):
            self.assertIn((pyatspi.ROLE_MENU, menu), names)
        for item in ('Start Rip...', 'Select All', 'Unselect All', 'Preferences...'):
            self.assertIn((pyatspi.ROLE_MENU_ITEM, item), names)
        for field in ('Artist', 'Album', 'Year', 'Genre'):
            self.assertIn((pyatspi.ROLE_TEXT, field), names)
        self.assertIn((pyatspi.ROLE_COMBO_BOX, 'CD Drive'), names)

        # The table: its columns by their headings, a row per track.
        grid = table.queryTable()
        headings = {}
        for c in range(grid.nColumns):
            header = grid.getColumnHeader(c)
            headings[header.name if header else grid.getColumnDescription(c)] = c
        for heading in ('Rip', 'No.', 'Title', 'Length'):
            self.assertIn(heading, headings)

        def rows():
            seen = []
            for r in range(grid.nRows):
                cell = {h: grid.getAccessibleAt(r, c) for h, c in headings.items()}
                seen.append((cell['No.'].name, cell['Title'].name, cell['Length'].name,
                             cell['Rip'].getState().contains(pyatspi.STATE_CHECKED)))
            return seen

        self.assertEqual(rows(), [('01', 'Track No. 01', '00:03', True), ('02', 'Track No. 02', '00:03', True),
                                  ('03', 'Track No. 03', '00:03', True)])


if __name__ == '__main__':
    unittest.main()
