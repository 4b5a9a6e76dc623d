#!/usr/bin/env python3
"""Copies a root data folder with every store's root entries repeated N times,
for measuring how a run's cost grows with the root data:
    tools/repeat_roots.py SOURCE_DIR TARGET_DIR N
The repeats carry the same keys, so the later copy wins each lookup and every
verdict stays as it was; the pool and the other files are copied as they are."""
import json
import pathlib
import shutil
import sys


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    src, dst, times = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), int(sys.argv[3])
    shutil.copytree(src, dst)
    for path in sorted((dst / "stores").rglob("*.json")):
        store = json.loads(path.read_text(encoding="utf-8"))
        store["roots"] = store.get("roots", []) * times
        path.write_text(json.dumps(store, indent=1, ensure_ascii=False), encoding="utf-8")


if __name__ == "__main__":
    main()
