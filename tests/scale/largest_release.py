#!/usr/bin/env python3
"""The largest release a manifest may describe, through the real programs: tamsel-invoke installs
the stand-in network's release of 200,000 files (the most entries the rules allow, in a manifest
near its byte limit), repairs it without downloading a file, then updates it to a release of
another seed in which every file differs. After each step every file of the installed release
must be in place with its size and SHA-256, and no journal or rollback folder may be left: the
managed state and the journal, which holds the previous state, are at their largest here.

usage: largest_release.py [BUILD_FOLDER]   (default build/devnet)
Scratch data (about 1 GB in some 600,000 files) lives in a temporary folder under BUILD_FOLDER
and is removed at the end.
"""

import hashlib
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from stand_in_network import (  # noqa: E402
    fail, fetch_manifest, file_requests_in, install, installed_paths, start_network,
    stop_network)

SCALE_SHAPE = "bench-scale"  # its seed is its release's id and sequence
SCRATCH_BYTES = 3 * 1024**3


def check_installed(data, files, step):
    """Every file of the release at its path (or, for what the launcher keeps only there, in the
    store) with its size and SHA-256; nothing of the transaction left."""
    wrong = []
    for entry, path in zip(files, installed_paths(data, files)):
        content = path.read_bytes()
        if len(content) != entry["size"] or hashlib.sha256(content).hexdigest() != entry["sha256"]:
            wrong.append(entry["path"])
    if wrong:
        fail(f"after the {step}, {len(wrong)} files differ from the manifest: "
             f"{', '.join(wrong[:5])}")
    managed = data / "localhost.launcher" / "game" / ".tamsel"
    rollback = managed / "rollback"
    left = [name for name in ("install-transaction.json",) if (managed / name).exists()]
    left += [f"rollback/{p.name}" for p in rollback.iterdir()] if rollback.exists() else []
    if left:
        fail(f"after the {step}, the transaction left {', '.join(left[:5])}")


def serve_and_install(build, folder, seed, data, steps):
    """Serves the scale release of `seed` and runs each step (a label) as an installation into
    `data`; answers the release's files and the file requests of each step."""
    folder.mkdir()
    network, port, ca_file, log = start_network(
        build, folder, ["--release-shape", SCALE_SHAPE, "--release-seed", str(seed)])
    fetched = []
    try:
        files = fetch_manifest(port, ca_file)["files"]
        for step in steps:
            before = file_requests_in(log)
            seconds, _ = install(build, data, port, f"{step} of the largest release")
            fetched.append(file_requests_in(log) - before)
            print(f"{step}: {seconds:.1f} s, {fetched[-1]} files fetched", flush=True)
            check_installed(data, files, step)
    finally:
        stop_network(network)
    return files, fetched


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else "build/devnet").resolve()
    for program in ("tamsel-devnet", "tamsel-invoke"):
        if not (build / "bin" / program).exists():
            fail(f"{build / 'bin' / program} is missing: build the devnet profile first")
    if shutil.disk_usage(build).free < SCRATCH_BYTES:
        # Skipped (CTest's skip code), not failed: the machine lacks room, the launcher nothing.
        print(f"skipped: the test needs about {SCRATCH_BYTES // 1024**3} GiB free under {build}")
        sys.exit(77)

    scratch = Path(tempfile.mkdtemp(prefix="largest-release-", dir=build))
    try:
        data = scratch / "data"
        data.mkdir()
        files, fetched = serve_and_install(build, scratch / "first", 1, data,
                                           ["install", "repair"])
        if fetched[1] != 0:
            fail(f"the no-op repair fetched {fetched[1]} files")
        files, fetched = serve_and_install(build, scratch / "second", 2, data, ["update"])
        print(f"the largest release: {len(files)} files installed, repaired and updated")
    finally:
        # rm removes some 600,000 files several times faster than shutil.rmtree.
        subprocess.run(["rm", "-rf", "--", str(scratch)], check=False)


if __name__ == "__main__":
    main()
