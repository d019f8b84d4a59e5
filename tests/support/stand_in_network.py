"""Running the launcher's installation against a stand-in network from a script: starting
tamsel-devnet on a free loopback port, reading the release it serves, running install_current_beta
through tamsel-invoke and counting what the launcher asked the network for. Shared by the
installation benchmark and the suites that drive the real programs."""

import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

STAND_IN_HOSTS = ["localhost", "releases.localhost", "cdn.modrinth.com", "mediafilez.forgecdn.net"]


def fail(message):
    print(f"{Path(sys.argv[0]).name}: {message}", file=sys.stderr)
    sys.exit(1)


def start_network(build, scratch, options):
    """Starts tamsel-devnet on a free loopback port; answers (process, port, ca file, log)."""
    # A copy of the build's CA: the network writes its leaf beside the CA it is given, and the
    # build's own folder may belong to a running `./dev run`. The launcher trusts the same CA.
    ca = scratch / "ca"
    ca.mkdir()
    for name in ("ca.pem", "ca.key"):
        shutil.copy2(build / "devnet" / "ca" / name, ca / name)
    log = scratch / "devnet.log"
    with open(log, "wb") as out:
        network = subprocess.Popen(
            [build / "bin" / "tamsel-devnet", "--listen", "127.0.0.1:0", "--ca", ca, *options],
            stdout=out, stderr=subprocess.STDOUT)
    # Its first line names the port it picked ("... on 127.0.0.1:PORT (CA ...)").
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        for line in log.read_text(errors="replace").splitlines():
            if " serving " in line and " on 127.0.0.1:" in line:
                port = int(line.split(" on 127.0.0.1:", 1)[1].split()[0])
                return network, port, ca / "ca.pem", log
        if network.poll() is not None:
            fail(f"the stand-in network did not start:\n{log.read_text(errors='replace')}")
        time.sleep(0.1)
    network.kill()
    fail("the stand-in network did not say where it serves")


def stop_network(network):
    network.terminate()
    try:
        network.wait(timeout=10)
    except subprocess.TimeoutExpired:
        network.kill()
        network.wait()


def curl_options(port, ca_file):
    options = ["--silent", "--show-error", "--fail", "--cacert", str(ca_file)]
    for host in STAND_IN_HOSTS:
        options += ["--connect-to", f"{host}:443:127.0.0.1:{port}"]
    return options


def fetch_manifest(port, ca_file):
    def get(url):
        done = subprocess.run(["curl", *curl_options(port, ca_file), url], capture_output=True)
        if done.returncode != 0:
            fail(f"curl {url}: {done.stderr.decode(errors='replace').strip()}")
        return json.loads(done.stdout)

    descriptor = get("https://localhost/api/v1/releases/beta/current")
    return as_objects(get(descriptor["manifestUrl"]))


MANIFEST_FIELDS = ("schema", "releaseId", "sequence", "channel", "createdAt",
                   "minimumLauncherVersion", "files")
FILE_FIELDS = ("path", "size", "sha256", "url", "category", "executable")


def as_objects(manifest):
    """The manifest with its records as objects, whichever of its two forms it was written in
    (an array holds a record's values in declaration order)."""
    if isinstance(manifest, list):
        manifest = dict(zip(MANIFEST_FIELDS, manifest))
    manifest["files"] = [dict(zip(FILE_FIELDS, entry)) if isinstance(entry, list) else entry
                         for entry in manifest["files"]]
    return manifest


def peak_resident_bytes(pid):
    """The peak resident memory of a running process (its VmHWM), in bytes."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    fail(f"process {pid} reports no peak resident memory")


def install(build, data, port, label, peaks=None, wrapper=()):
    """Runs install_current_beta through tamsel-invoke; answers (seconds, stage times). With
    `peaks` a list, appends the process's peak resident memory in bytes to it. With `wrapper` a
    command (e.g. ["strace", ...]), tamsel-invoke runs under it (and a peak is the wrapper's)."""
    environment = dict(os.environ, XDG_DATA_HOME=str(data),
                       TAMSEL_DEVNET_ADDRESS=f"127.0.0.1:{port}")
    started = time.monotonic()
    invoke = subprocess.Popen([*wrapper, build / "bin" / "tamsel-invoke"], env=environment,
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    invoke.stdin.write('{"cmd":"install_current_beta"}\n')
    invoke.stdin.flush()
    stages = {}  # stage -> seconds from the start to its first and its last event
    answer = None
    for line in invoke.stdout:
        if line.startswith('{"event":"installation-progress"'):
            stage = line.split('"stage":"', 1)[1].split('"', 1)[0]
            at = time.monotonic() - started
            stages[stage] = (stages.get(stage, (at, at))[0], at)
        elif line.startswith('{"cmd":"install_current_beta"'):
            answer = json.loads(line)
            break
    # Read while the program waits for its next command, its input still open. Not from wait4's
    # usage: a child started by vfork, as Python starts it, counts this script's own peak as its
    # own until it runs the program, and this script holds the manifests it fetched.
    peak = peak_resident_bytes(invoke.pid) if answer is not None else 0
    invoke.stdin.close()
    invoke.stdout.read()
    status = invoke.wait()
    seconds = time.monotonic() - started
    if peaks is not None:
        peaks.append(peak)
    if status != 0 or answer is None or "ok" not in answer:
        fail(f"the {label} failed: {answer.get('err') if answer else f'exit status {status}'}")
    return seconds, stages


def requests_in(log):
    return sum(1 for line in log.read_text(errors="replace").splitlines()
               if line.startswith(("GET ", "HEAD ")))


def file_requests_in(log):
    """Requests for a game file: its content address or a CDN path form (not the documents)."""
    return sum(1 for line in log.read_text(errors="replace").splitlines()
               if line.startswith(("GET ", "HEAD "))
               and any(form in line for form in ("/sha256/", "/files/", "/data/")))


def installed_paths(data, files):
    """The installed files: in the game folder, or in the store for what the installation keeps
    only there (the runtime archive)."""
    game = data / "localhost.launcher" / "game"
    paths = []
    for entry in files:
        placed = game / entry["path"]
        paths.append(placed if placed.is_file()
                     else game / ".tamsel" / "artifacts" / entry["sha256"])
    missing = [str(p) for p in paths if not p.is_file()]
    if missing:
        fail(f"installed files are missing: {', '.join(missing[:5])}")
    return paths
