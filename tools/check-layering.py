#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Fails when a source file includes across a boundary the architecture
forbids (docs/architecture.md):

- the library's folders form layers, and a folder includes only its own
  files and those of the folders below it:
      api > stream > input > decoder, output, playlist, tags > pcm > support > bass.h
- the player (app/) includes its own headers, the library's C interface
  (bass.h, api/tolvera.h) and the public headers of the formats it shares
  with the library (the FILE_SET of tolvera_formats in audio/CMakeLists.txt),
  nothing else of audio/;
- the library never includes the player.

Usage: check-layering.py [SOURCE_DIR]   (default: the tree this script is in)
Prints one line per forbidden include and exits 1 if there is any.
"""
import os
import re
import sys

RANKS = {
    "api": 6,
    "stream": 5,
    "input": 4,
    "decoder": 3,
    "output": 3,
    "playlist": 3,
    "tags": 3,
    "pcm": 2,
    "support": 1,
    "": 0,  # bass.h, at the library's root
}
INTERFACE = {"bass.h", "api/tolvera.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
SOURCE_ENDINGS = (".cpp", ".h")


def shared_headers(root):
    """The header list of tolvera_formats' FILE_SET, relative to audio/."""
    text = open(os.path.join(root, "audio", "CMakeLists.txt"), encoding="utf-8").read()
    block = re.search(r"target_sources\(tolvera_formats\s+PUBLIC\s+FILE_SET\s+HEADERS"
                      r"\s+BASE_DIRS\s+\S+\s+FILES\s+([^)]*)\)", text)
    if not block:
        sys.exit("check-layering: no FILE_SET HEADERS of tolvera_formats in audio/CMakeLists.txt")
    return set(block.group(1).split())


def sources(root, top):
    for folder, _, names in os.walk(os.path.join(root, top)):
        for name in sorted(names):
            if name.endswith(SOURCE_ENDINGS):
                yield os.path.join(folder, name)


def resolve(root, path, included):
    """Where an include lands: ('app'|'audio', path relative to it), or None."""
    here = os.path.dirname(path)
    for base in (here, os.path.join(root, "app"), os.path.join(root, "audio")):
        candidate = os.path.normpath(os.path.join(base, included))
        if os.path.isfile(candidate):
            relative = os.path.relpath(candidate, root)
            top, _, rest = relative.partition(os.sep)
            if top in ("app", "audio"):
                return top, rest.replace(os.sep, "/")
    return None


def layer(audio_path):
    folder = audio_path.split("/")[0] if "/" in audio_path else ""
    return folder


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    shared = shared_headers(root)
    faults = []
    for top in ("app", "audio"):
        for path in sources(root, top):
            own = os.path.relpath(path, os.path.join(root, top)).replace(os.sep, "/")
            text = open(path, encoding="utf-8", errors="replace").read()
            for included in INCLUDE.findall(text):
                landing = resolve(root, path, included)
                where = f"{top}/{own}: #include \"{included}\""
                if landing is None:
                    # A header the build generates (a D-Bus adaptor, say)
                    # is the including folder's own; any other is a fault.
                    if "/" not in included:
                        continue
                    faults.append(f"{where}: not found in app/ or audio/")
                    continue
                side, target = landing
                if top == "audio" and side == "app":
                    faults.append(f"{where}: the library includes the player")
                elif top == "app" and side == "audio":
                    if target not in INTERFACE and target not in shared:
                        faults.append(f"{where}: the player reaches past bass.h, api/tolvera.h "
                                      "and the shared formats' headers")
                elif top == "audio":
                    source_layer, target_layer = layer(own), layer(target)
                    if source_layer not in RANKS or target_layer not in RANKS:
                        faults.append(f"{where}: a folder the layers do not name "
                                      f"('{source_layer}' or '{target_layer}')")
                    elif (source_layer != target_layer and
                          RANKS[target_layer] >= RANKS[source_layer]):
                        faults.append(f"{where}: {source_layer or 'the root'} may not include "
                                      f"{target_layer or 'the root'}")
    for fault in faults:
        print(fault)
    if faults:
        print(f"check-layering: {len(faults)} include(s) across a forbidden boundary")
        return 1
    print("check-layering: every include stays within its layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
