#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks the locking annotations with clang's -Wthread-safety: every source
file of the core (the folders from platform/ to model/, and cli/) is
compiled with -fsyntax-only -Wthread-safety(-beta) -Werror and the flags of its own
build, and so is every header there that includes platform/ThreadSafety.h.
Any warning fails, and so does a plain std::mutex, lock or condition
variable in the core above platform/: a lock the check cannot see.
Exits 77 (skipped) when clang++ is missing.

usage: thread_safety_check.py SOURCE_DIR COMPILE_COMMANDS CLANGXX"""
import json
import os
import re
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

SKIP = 77
INCLUDE = '#include "platform/ThreadSafety.h"'
CORE = ['platform', 'cdaccess', 'net', 'rip', 'cddb', 'accuraterip', 'musicbrainz', 'model', 'cli']
# Locks that carry no annotation. std::once_flag and atomics are not locks.
PLAIN_LOCK = re.compile(r'std::(mutex|recursive_mutex|timed_mutex|shared_mutex|lock_guard|unique_lock|'
                        r'scoped_lock|shared_lock|condition_variable(_any)?)\b')
# Flags that name outputs or dependency files, and what follows them.
DROP_WITH_VALUE = {'-o', '-MF', '-MT', '-MQ'}
DROP = {'-c', '-MD', '-MMD'}
# GCC's optimiser options that clang does not know; they do not change parsing.
GCC_ONLY = ('-ftree-', '-fvect-cost-model')


def core_files(source):
    """Every .cpp of the core, and its headers that use the annotations."""
    found = []
    for top in CORE:
        for folder, dirs, names in os.walk(os.path.join(source, top)):
            dirs.sort()
            for name in sorted(names):
                path = os.path.join(folder, name)
                if name.endswith('.cpp'):
                    found.append(path)
                elif name.endswith('.h'):
                    with open(path, encoding='utf-8', errors='replace') as f:
                        if INCLUDE in f.read():
                            found.append(path)
    return found


def plain_locks(source):
    """(path, line number, line) of each plain lock in the core above platform/."""
    out = []
    for top in CORE[1:]:
        for folder, dirs, names in os.walk(os.path.join(source, top)):
            for name in sorted(names):
                path = os.path.join(folder, name)
                if not name.endswith(('.cpp', '.h')):
                    continue
                with open(path, encoding='utf-8', errors='replace') as f:
                    for number, line in enumerate(f, 1):
                        if PLAIN_LOCK.search(line.split('//')[0]):
                            out.append((os.path.relpath(path, source), number, line.strip()))
    return out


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
        elif arg in DROP or arg.startswith(GCC_ONLY) or arg == entry['file'] or arg.endswith(('.cpp', '.cc')):
            pass
        else:
            out.append(arg)
    return out


def main():
    source, commands_path, clang = sys.argv[1:4]
    failed = []
    for rel, number, line in plain_locks(source):
        sys.stderr.write(f'{rel}:{number}: a lock without annotations (use Mutex of platform/ThreadSafety.h): {line}\n')
        failed.append(rel)
    if not clang or not os.path.exists(clang):
        print('clang++ not found: the check is skipped')
        return 1 if failed else SKIP
    with open(commands_path) as f:
        commands = json.load(f)
    by_file = {os.path.realpath(e['file']): e for e in commands}
    # Headers: the flags of any one of the core's commands, which see every
    # include folder of the tree, with the tree itself first.
    core = next((e for e in commands if '/platform/' in e['file']), None)
    generic = ['-I' + source] + (flags_of(core) if core else ['-std=c++20'])
    generic_dir = core['directory'] if core else source

    def check(path):
        entry = by_file.get(os.path.realpath(path))
        if entry is None and path.endswith('.cpp'):
            # Not in this build (a file of a target that is off): the generic flags.
            flags, cwd = generic, generic_dir
        elif entry is None:
            flags, cwd = generic + ['-x', 'c++-header'], generic_dir
        else:
            flags, cwd = flags_of(entry), entry['directory']
        # -beta: the order of nested locks (ACQUIRED_BEFORE) too.
        cmd = [clang, *flags, '-fsyntax-only', '-Wthread-safety', '-Wthread-safety-beta', '-Werror', path]
        return subprocess.run(cmd, cwd=cwd, capture_output=True, text=True)

    files = core_files(source)
    # Two at a time: the machine is shared with the rest of the suite.
    with ThreadPoolExecutor(max_workers=2) as pool:
        for path, r in zip(files, pool.map(check, files)):
            rel = os.path.relpath(path, source)
            if r.returncode != 0 or r.stderr.strip():
                failed.append(rel)
                sys.stderr.write(r.stderr)
            print(('FAIL ' if rel in failed else 'ok   ') + rel)
    print(f'{len(files)} files compiled')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
