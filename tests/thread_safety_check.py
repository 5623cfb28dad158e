#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks the locking annotations with clang's -Wthread-safety: every source
file and header that includes platform/ThreadSafety.h is compiled with
-fsyntax-only -Wthread-safety -Werror and the flags of its own build. Any
warning fails. Exits 77 (skipped) when no file uses the annotations yet or
clang++ is missing.

usage: thread_safety_check.py SOURCE_DIR COMPILE_COMMANDS CLANGXX"""
import json
import os
import shlex
import subprocess
import sys

SKIP = 77
INCLUDE = '#include "platform/ThreadSafety.h"'
# Flags that name outputs or dependency files, and what follows them.
DROP_WITH_VALUE = {'-o', '-MF', '-MT', '-MQ'}
DROP = {'-c', '-MD', '-MMD'}


def annotated_files(source):
    found = []
    for folder, dirs, names in os.walk(source):
        dirs[:] = sorted(d for d in dirs if not d.startswith(('.', 'build')))
        for name in sorted(names):
            if not name.endswith(('.cpp', '.h')):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding='utf-8', errors='replace') as f:
                if INCLUDE in f.read():
                    found.append(path)
    return found


def flags_of(entry):
    """The options of a compile command that matter for parsing: defines,
    include folders, the language standard, warnings."""
    args = shlex.split(entry['command']) if 'command' in entry else list(entry['arguments'])
    out, skip = [], False
    for arg in args[1:]:
        if skip:
            skip = False
        elif arg in DROP_WITH_VALUE:
            skip = True
        elif arg in DROP or arg == entry['file'] or arg.endswith(('.cpp', '.cc')):
            pass
        else:
            out.append(arg)
    return out


def main():
    source, commands_path, clang = sys.argv[1:4]
    files = annotated_files(source)
    if not files:
        print('no file includes platform/ThreadSafety.h: nothing to check')
        return SKIP
    if not clang or not os.path.exists(clang):
        print('clang++ not found: the check is skipped')
        return SKIP
    with open(commands_path) as f:
        commands = json.load(f)
    by_file = {os.path.realpath(e['file']): e for e in commands}
    # Headers: the flags of any one of the core's commands, which see every
    # include folder of the tree, with the tree itself first.
    core = next((e for e in commands if '/platform/' in e['file']), None)
    generic = ['-I' + source] + (flags_of(core) if core else ['-std=c++20'])
    generic_dir = core['directory'] if core else source
    failed = []
    for path in files:
        entry = by_file.get(os.path.realpath(path))
        if entry is None and path.endswith('.cpp'):
            # Not in this build (a file of a target that is off): the generic flags.
            flags, cwd = generic, generic_dir
        elif entry is None:
            flags, cwd = generic + ['-x', 'c++-header'], generic_dir
        else:
            flags, cwd = flags_of(entry), entry['directory']
        cmd = [clang, *flags, '-fsyntax-only', '-Wthread-safety', '-Werror', path]
        r = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True)
        rel = os.path.relpath(path, source)
        if r.returncode != 0 or r.stderr.strip():
            failed.append(rel)
            sys.stderr.write(r.stderr)
        print(('FAIL ' if rel in failed else 'ok   ') + rel)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
