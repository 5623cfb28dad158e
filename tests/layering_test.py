# SPDX-License-Identifier: GPL-3.0-or-later
"""The core libraries and sonavel-cli link no window toolkit.

Arguments: the file of link closures that CMake wrote (one line per target:
name, a tab, the libraries separated by ';'), then programs for ldd. The
first target and the first program are the window program, which must show
wxWidgets and GTK, or the check proves nothing; all the others must show
neither. The core test programs link only their core library and GoogleTest,
so what they load is what the core library pulls in.

With SOURCE_DIR in the environment, the front ends' sources (app/, ui/,
main/, cli/) are read too: they include headers of model/ and platform/
only, never of the layers below the model.
"""
import os
import pathlib
import re
import subprocess
import sys

GUI_LINK = re.compile(r"sonavel_wx|wx_|wxWidgets|gtk|gdk", re.IGNORECASE)
GUI_LOADED = re.compile(r"^\s*(libwx_\S*|libgtk\S*|libgdk\S*)", re.MULTILINE)


def closures(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.strip():
                name, _, libs = line.rstrip("\n").partition("\t")
                yield name, [lib for lib in libs.split(";") if lib]


def loaded(program):
    out = subprocess.run(["ldd", program], check=True, capture_output=True, text=True).stdout
    return sorted(set(GUI_LOADED.findall(out)))


FRONT_ENDS = ("app", "ui", "main", "cli")
BELOW_MODEL = ("cdaccess", "net", "rip", "cddb", "accuraterip", "musicbrainz")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^/"]+)/[^"]*"', re.MULTILINE)


def front_end_includes(source):
    """Yields 'file: #include "layer/..."' for each include of a layer below the model."""
    root = pathlib.Path(source)
    for folder in FRONT_ENDS:
        for path in sorted((root / folder).glob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            text = path.read_text(encoding="utf-8")
            for match in INCLUDE.finditer(text):
                if match.group(1) in BELOW_MODEL:
                    yield f"{path.relative_to(root)}: includes {match.group(0).strip()}"


def main():
    closure_file, window, *headless = sys.argv[1:]
    failures = []

    (window_target, window_libs), *core = closures(closure_file)
    if not any(GUI_LINK.search(lib) for lib in window_libs):
        failures.append(f"{window_target}: no wxWidgets in its link closure; the check cannot be trusted")
    for name, libs in core:
        gui = [lib for lib in libs if GUI_LINK.search(lib)]
        if gui:
            failures.append(f"target {name} links {', '.join(gui)}")

    if not any(lib.startswith("libgtk") for lib in loaded(window)):
        failures.append(f"{window}: no GTK in ldd; the check cannot be trusted")
    for program in headless:
        gui = loaded(program)
        if gui:
            failures.append(f"{program} loads {', '.join(gui)}")

    source = os.environ.get("SOURCE_DIR")
    if source:
        if not (pathlib.Path(source) / "ui").is_dir():
            failures.append(f"{source}: no ui/ folder; the include check cannot be trusted")
        failures.extend(front_end_includes(source))

    for f in failures:
        print(f)
    print(f"checked {len(core)} targets and {len(headless)} programs")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
