#!/usr/bin/env python3
"""Crash soak of the installation: proves that an installation killed at any moment is always
recovered by the next one.

Each round starts the real installation (tamsel-invoke: login_local, then install_current_beta)
against a stand-in network and kills it with SIGKILL at a moment drawn from a seeded generator:
in the checks before the downloads (the recovery of an earlier round's journal among them), after
a random number of download progress events (some rounds stall one body mid-way first, so the
kill finds its ".part" half written), in the install transaction, in the Java runtime's
installation, or in the last step. Right after the kill it checks what was left: with a journal
("install-transaction.json"), that the journal can be recovered (every replaced file has its
backup); without one, that the tree is wholly one release (every file the managed state lists
is there with its size and SHA-256, and nothing else). Then a fresh installation must succeed,
after which the game directory must hold every file of the installed release's manifest with its
size and SHA-256 (client files at their paths, the Java archive in the store), the saved
manifest must be that release's, no file may lie outside it under the client paths (beyond what
the launcher keeps, and the files of earlier releases, which an installation does not remove),
and no journal, transaction rollback folder holding a file, ".part" file or Java runtime staging
folder may be left anywhere below the game directory, nor an atomic-write temporary inside
".tamsel". Outside it the folders are the player's and nothing sweeps them: a killed write's
temporary of "options.txt" or of a client file stays there, and so may the empty rollback folder
of a transaction killed before its first journal.

Each round's releases are of two shapes (the demo release, and one of fewer, bigger files), each
with a seed drawn for it, so most kills hit an update over an installed tree whose new files are
not in the store yet; some rounds install the release in place again, some kill the installation
that recovers a journal, and some start from an empty game directory, so the first installation
and the Java runtime's are killed too.

usage: install_soak.py [BUILD_FOLDER] [--rounds N] [--seed S] [--quick] [--keep]
  BUILD_FOLDER  the devnet build (default build/devnet)
  --rounds      rounds to run (default 50)
  --seed        the generator's seed (default: a fresh one); each round draws from (seed, round)
                alone, so --seed S --rounds R replays the first R rounds' choices (as far as a
                kill that came too late, and was tried again, does not change them)
  --quick       two shapes of small releases instead (the CTest run)
  --keep        keep the scratch folder (it is removed otherwise, also after a failure)
The refresh token of login_local needs a Secret Service: run it under a private keyring, e.g.
tests/credentials/run_with_keyring.sh.
"""

import argparse
import hashlib
import http.client
import json
import os
import random
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path
from urllib.parse import urlsplit

LOGIN = {"cmd": "login_local",
         "args": {"request": {"username": "demo", "password": "demo-password-1"}}}
INSTALL = {"cmd": "install_current_beta"}
# The launcher would ask a proxy from the environment for the stand-in network's hosts.
PROXY_VARIABLES = {"http_proxy", "https_proxy", "all_proxy", "no_proxy"}
# Far above any real installation here: only a hung one reaches it.
INSTALL_LIMIT_S = 600
# The phases a kill is aimed at, with their weights: the transaction most, where a torn tree does
# the most damage.
PHASES = [("checking", 2), ("downloading", 3), ("transaction", 4), ("java runtime", 2),
          ("verifying", 1)]
# The launcher's own files and folders in the game directory, outside the client paths.
LAUNCHER_KEPT = {".tamsel", "mods-disabled", "options.txt"}
# The temporary sibling an atomic write leaves when its process dies: ".<name>.<6 characters>".
TEMPORARY = re.compile(r"^\.(.+)\.[A-Za-z0-9]{6}$")


class SoakFailure(Exception):
    pass


def log(text=""):
    print(text, flush=True)


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as source:
        while chunk := source.read(1 << 20):
            digest.update(chunk)
    return digest.hexdigest()


# ---- the stand-in network ---------------------------------------------------------------------


class Network:
    """One tamsel-devnet serving one release on a free loopback port, with its own copy of the
    build's CA (the network writes its leaf beside the CA it is given)."""

    started = 0

    def __init__(self, build, scratch, name, options):
        self.name = name
        Network.started += 1
        folder = scratch / f"network-{Network.started}-{name}"
        folder.mkdir()
        self.ca = folder / "ca"
        self.ca.mkdir()
        for file in ("ca.pem", "ca.key"):
            shutil.copy2(build / "devnet" / "ca" / file, self.ca / file)
        self.log = folder / "devnet.log"
        with open(self.log, "wb") as out:
            self.process = subprocess.Popen(
                [build / "bin" / "tamsel-devnet", "--listen", "127.0.0.1:0", "--ca", self.ca,
                 *options], stdout=out, stderr=subprocess.STDOUT)
        self.port = None
        self.manifest = None
        self.manifest_bytes = None

    def wait_ready(self):
        # Its first line names the port it picked; it hashes its release before that.
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline:
            for line in self.log.read_text(errors="replace").splitlines():
                if " serving " in line and " on 127.0.0.1:" in line:
                    self.port = int(line.split(" on 127.0.0.1:", 1)[1].split()[0])
                    self._fetch_manifest()
                    return
            if self.process.poll() is not None:
                raise SoakFailure(f"the stand-in network {self.name} did not start:\n"
                                  f"{self.log.read_text(errors='replace')}")
            time.sleep(0.05)
        raise SoakFailure(f"the stand-in network {self.name} did not say where it serves")

    def request(self, method, host, path, body=None):
        context = ssl.create_default_context(cafile=str(self.ca / "ca.pem"))
        raw = socket.create_connection(("127.0.0.1", self.port), timeout=60)
        with context.wrap_socket(raw, server_hostname=host) as tls:
            connection = http.client.HTTPConnection(host)
            connection.sock = tls
            headers = {"Content-Type": "application/json"} if body is not None else {}
            connection.request(method, path, body=body, headers=headers)
            answer = connection.getresponse()
            data = answer.read()
        if answer.status // 100 != 2:
            raise SoakFailure(f"{method} https://{host}{path} on network {self.name}: "
                              f"{answer.status} {data[:200]!r}")
        return data

    def _fetch_manifest(self):
        descriptor = json.loads(self.request("GET", "localhost", "/api/v1/releases/beta/current"))
        url = urlsplit(descriptor["manifestUrl"])
        self.manifest_bytes = self.request("GET", url.hostname, url.path)
        self.manifest = json.loads(self.manifest_bytes)

    def add_fault(self, order):
        self.request("POST", "control.localhost", "/faults", json.dumps(order).encode())

    def clear_faults(self):
        self.request("DELETE", "control.localhost", "/faults")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Release:
    """A release as the soak checks it: its manifest, and its client files by path."""

    def __init__(self, network, shape):
        self.network = network
        self.shape = shape
        self.name = network.name
        self.manifest = network.manifest
        self.files = self.manifest["files"]
        self.client = {f["path"]: f for f in self.files if f["category"] == "client"}
        self.java = [f for f in self.files if f["category"] == "java"]
        self.total = sum(f["size"] for f in self.files)

    def state_files(self):
        return {path: {"sha256": f["sha256"], "size": f["size"]}
                for path, f in self.client.items()}


# ---- one installation -------------------------------------------------------------------------


class Installation:
    """tamsel-invoke signing in and installing, its output read as it comes."""

    def __init__(self, build, data, network, stderr_file):
        environment = {name: value for name, value in os.environ.items()
                       if name.lower() not in PROXY_VARIABLES}
        environment.update(XDG_DATA_HOME=str(data),
                           TAMSEL_DEVNET_ADDRESS=f"127.0.0.1:{network.port}")
        self.started = time.monotonic()
        with open(stderr_file, "wb") as errors:
            self.process = subprocess.Popen(
                [build / "bin" / "tamsel-invoke"], env=environment, stdin=subprocess.PIPE,
                stdout=subprocess.PIPE, stderr=errors, text=True)
        self.events = []  # (seconds from start, stage, receivedBytes, totalBytes)
        self.login = None
        self.answer = None
        self.journal_seen = None  # (first, last) seconds from the start, when watched
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.process.stdin.write(json.dumps(LOGIN) + "\n" + json.dumps(INSTALL) + "\n")
        self.process.stdin.close()

    def _read(self):
        for line in self.process.stdout:
            try:
                message = json.loads(line)
            except json.JSONDecodeError:
                continue
            # Read by the soak's thread as they come: appends and assignments only.
            if message.get("event") == "installation-progress":
                payload = message["payload"]
                self.events.append((time.monotonic() - self.started, payload["stage"],
                                    payload["receivedBytes"], payload["totalBytes"]))
            elif message.get("cmd") == "login_local":
                self.login = message
            elif message.get("cmd") == "install_current_beta":
                self.answer = message

    def stages(self):
        return [stage for _, stage, _, _ in self.events]

    def kill(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGKILL)
        self.finish()

    def finish(self):
        self.process.wait(timeout=INSTALL_LIMIT_S)
        self.reader.join()
        return time.monotonic() - self.started

    def phase_reached(self):
        """The phase the process was in when it died, by the last event it wrote."""
        if self.answer is not None:
            return "after the answer"
        if not self.events:
            return "checking"
        _, stage, received, total = self.events[-1]
        if stage == "downloading":
            return "transaction" if received == total else "downloading"
        return {"checking": "checking", "installing": "java runtime",
                "verifying": "verifying"}.get(stage, stage)

    def failure(self, stderr_file):
        why = self.answer.get("err") if self.answer else None
        login = self.login.get("err") if self.login and "err" in self.login else None
        text = stderr_file.read_text(errors="replace").strip()
        return (f"{'sign-in failed: ' + login + '; ' if login else ''}"
                f"{why or f'no answer, exit status {self.process.returncode}'}"
                f"{'; stderr: ' + text[-2000:] if text else ''}")


def killed_text(reached):
    return "not killed: it had answered" if reached == "after the answer" else \
        f"killed in {reached}"


def downloading_events(install):
    return sum(1 for stage in install.stages() if stage == "downloading")


def downloads_done(install):
    return any(stage == "downloading" and received == total
               for _, stage, received, total in install.events)


def past_downloads(install):
    return any(stage in ("installing", "verifying") for stage in install.stages())


# ---- the game directory's checks --------------------------------------------------------------


class Game:
    """One game directory and what the soak knows of it: the client paths of every release whose
    transaction committed there (an installation never removes an older release's files)."""

    def __init__(self, scratch, number):
        self.data = scratch / f"data-{number}"
        self.data.mkdir()
        self.root = self.data / "localhost.launcher" / "game"
        self.managed = self.root / ".tamsel"
        self.committed_paths = set()

    def files_below(self, folder):
        found = []
        for path, folders, files in os.walk(folder):
            for name in files:
                found.append(Path(path) / name)
        return found

    def relative(self, path):
        return path.relative_to(self.root).as_posix()

    def journal(self):
        path = self.managed / "install-transaction.json"
        if not path.exists():
            return None
        return json.loads(path.read_text())

    def state(self):
        path = self.managed / "managed-state.json"
        if not path.exists():
            return None
        return json.loads(path.read_text())

    def check_file(self, path, entry, problems, what):
        if not path.is_file() or path.is_symlink():
            problems.append(f"{what} is missing: {self.relative(path)}")
        elif path.stat().st_size != entry["size"]:
            problems.append(f"{what} has {path.stat().st_size} bytes, not {entry['size']}: "
                            f"{self.relative(path)}")
        elif sha256_of(path) != entry["sha256"]:
            problems.append(f"{what} has another SHA-256: {self.relative(path)}")

    def leftovers(self, written, problems):
        """No journal, no transaction's rollback folder holding a file, no .part, no atomic-write
        temporary in .tamsel nor one outside it of a file the launcher never writes (`written`:
        the paths it writes there), no Java runtime staging folder."""
        if (self.managed / "install-transaction.json").exists():
            problems.append("the journal install-transaction.json is left")
        rollback = self.managed / "rollback"
        # A kill between a transaction's rollback folder and its first journal leaves the folder
        # empty, named by no journal: what the next installation leaves alone.
        kept = [p.name for p in rollback.iterdir()
                if not p.is_dir() or p.is_symlink() or self.files_below(p)] \
            if rollback.exists() else []
        if kept:
            problems.append(f"a transaction's rollback folder is left: {', '.join(kept)}")
        for path in self.files_below(self.root):
            name = path.name
            relative = self.relative(path)
            temporary = TEMPORARY.match(name)
            if name.endswith(".part"):
                problems.append(f"a .part file is left: {relative}")
            elif temporary and relative.split("/", 1)[0] == ".tamsel":
                problems.append(f"an atomic write's temporary file is left: {relative}")
            elif temporary and (path.parent / temporary.group(1)).relative_to(
                    self.root).as_posix() not in written:
                problems.append(f"a temporary of a file the launcher never writes: {relative}")
        for name in self.java_staging():
            problems.append(f"a Java runtime staging folder is left: .tamsel/java/staging/{name}")

    def strays(self, listed, problems):
        """Files under the client paths that neither `listed` nor an earlier release names."""
        for path in self.files_below(self.root):
            relative = self.relative(path)
            if relative.split("/", 1)[0] in LAUNCHER_KEPT or TEMPORARY.match(path.name):
                continue  # the temporaries have their own check
            if relative not in listed and relative not in self.committed_paths:
                problems.append(f"a file no release lists: {relative}")

    def release_of(self, files, releases):
        matching = [r for r in releases.values() if r.state_files() == files]
        if not matching:
            raise SoakFailure("the managed state lists no release the soak has served")
        return matching[0]

    def after_kill(self, releases):
        """What the kill left must be recoverable: a journal whose replaced files all have their
        backups, or (without a journal) exactly one release's tree. Answers a short description
        and the release in place once the journal, if any, is recovered (None for none)."""
        problems = []
        journal = self.journal()
        state = self.state()
        if journal is not None:
            folder = self.managed / "rollback" / journal["id"] / "files"
            entries = journal["entries"]
            if journal["phase"] == "applying":
                for entry in entries:
                    if entry["existed"] and not (folder / entry["path"]).is_file():
                        problems.append(f"journalled {entry['path']} has no backup")
                if problems:
                    raise SoakFailure("the killed transaction cannot be recovered: "
                                      + "; ".join(problems[:10]))
                # The recovery rolls back to the state the transaction began with.
                state = journal["previousState"]
            # Committed, the state on disk is the outcome: the new release's, or after a rollback
            # the old one's (none when the rollback undid a first installation).
            described = f"a journal {journal['phase']} with {len(entries)} entries"
            return described, self.release_of(state["files"], releases) if state else None
        files = state["files"] if state else {}
        for path, entry in files.items():
            self.check_file(self.root / path, entry, problems, "a file of the managed state")
        self.strays(set(files), problems)
        if problems:
            raise SoakFailure("without a journal the tree is not one release: "
                              + "; ".join(problems[:10]))
        if state is None:
            return "nothing installed", None
        release = self.release_of(files, releases)
        return f"{release.name} wholly in place", release

    def verify(self, release, releases):
        """The tree after a successful installation of `release`, one of `releases` (every one
        served to this game directory or another)."""
        problems = []
        for path, entry in release.client.items():
            self.check_file(self.root / path, entry, problems, "a client file")
        for entry in release.java:
            self.check_file(self.managed / "artifacts" / entry["sha256"], entry, problems,
                            f"the store's copy of {entry['path']}")
        saved = self.managed / "release-manifest.json"
        if not saved.is_file() or saved.read_bytes() != release.network.manifest_bytes:
            problems.append("the saved release-manifest.json is not the installed release's")
        state = self.state()
        if state is None or state["files"] != release.state_files():
            problems.append("managed-state.json does not list the installed release's files")
        if not (self.managed / "java" / "active.json").is_file():
            problems.append("no active Java runtime is recorded")
        self.strays(set(release.client), problems)
        written = {"options.txt"}.union(*(r.client for r in releases.values()))
        self.leftovers(written, problems)
        if problems:
            shown = "; ".join(problems[:12])
            more = f" (and {len(problems) - 12} more)" if len(problems) > 12 else ""
            raise SoakFailure(f"after the installation of {release.name}: {shown}{more}")
        self.committed_paths |= set(release.client)

    def java_staging(self):
        staging = self.managed / "java" / "staging"
        return sorted(p.name for p in staging.iterdir()) if staging.is_dir() else []


# ---- the soak ---------------------------------------------------------------------------------


def release_shapes(quick):
    """The shapes of the releases the rounds install, as tamsel-devnet options; each release is
    one of them with a seed of its own. Two seeds of one shape list the same paths with other
    contents, so an update between them replaces every file."""
    if quick:
        return {"small": ["--release-files", "40", "--release-bytes", str(2 << 20)],
                "smaller": ["--release-files", "12", "--release-bytes", str(512 << 10)]}
    return {"demo": [], "sized": ["--release-files", "150", "--release-bytes", str(32 << 20)]}


class Soak:
    def __init__(self, build, scratch, seed, shapes):
        self.build = build
        self.scratch = scratch
        self.seed = seed
        self.shapes = shapes
        self.releases = {}  # name -> Release, every one served so far
        self.networks = {}  # name -> Network, those still serving
        self.windows = {}  # (shape, phase) -> longest seconds an installation took
        self.download_events = {}  # shape -> most download events of an installation
        self.games = 0
        self.game = None
        self.installed = None  # the release in place in self.game
        self.outcomes = {}  # the phase a kill hit -> how many
        self.events = {}  # what else the rounds did -> how many

    # -- releases and game directories

    def release(self, shape, seed):
        name = f"{shape}-{seed}"
        if name not in self.networks:
            network = Network(self.build, self.scratch, name,
                              [*self.shapes[shape], "--release-seed", str(seed)])
            self.networks[name] = network
            network.wait_ready()
            self.releases[name] = Release(network, shape)
        release = self.releases[name]
        release.network = self.networks[name]
        return release

    def new_release(self, draw):
        shape = draw.choice(sorted(self.shapes))
        return self.release(shape, draw.randrange(1, 1 << 31))

    def stop_networks_but(self, kept):
        for name in list(self.networks):
            if name not in kept:
                self.networks.pop(name).stop()

    def stop_networks(self):
        self.stop_networks_but(set())

    def new_game(self):
        if self.game is not None:
            shutil.rmtree(self.game.data, ignore_errors=True)
        self.games += 1
        self.game = Game(self.scratch, self.games)
        self.installed = None

    def stderr_file(self):
        return self.scratch / "invoke-stderr.txt"

    # -- uninterrupted installations

    def install(self, release, label, watch_journal=False):
        """An uninterrupted installation that must succeed; answers its output and seconds.
        Watching the journal records when it was first and last seen (running.journal_seen)."""
        running = Installation(self.build, self.game.data, release.network, self.stderr_file())
        if watch_journal:
            journal = self.game.managed / "install-transaction.json"
            while running.process.poll() is None:
                if journal.exists():
                    at = time.monotonic() - running.started
                    first = running.journal_seen[0] if running.journal_seen else at
                    running.journal_seen = (first, at)
                time.sleep(0.001)
        seconds = running.finish()
        if running.process.returncode != 0 or running.answer is None or \
                "ok" not in running.answer:
            raise SoakFailure(f"the {label} of {release.name} failed: "
                              f"{running.failure(self.stderr_file())}")
        self.game.verify(release, self.releases)
        self.installed = release
        return running, seconds

    def measure(self, running, seconds, release):
        """Widens the shape's phase windows by one uninterrupted installation's events."""
        marks = {}
        for at, stage, received, total in running.events:
            marks.setdefault(stage, at)
            if stage == "downloading":
                marks["downloading-last"] = at
        journal = running.journal_seen or (None, None)
        spans = {"checking": (marks.get("checking"),
                              marks.get("downloading", marks.get("installing"))),
                 "transaction": (marks.get("downloading-last"), journal[1]),
                 "journal": journal,
                 "java runtime": (marks.get("installing"), marks.get("verifying")),
                 "verifying": (marks.get("verifying"), seconds)}
        for phase, (start, end) in spans.items():
            if start is not None and end is not None:
                key = (release.shape, phase)
                self.windows[key] = max(self.windows.get(key, 0.0), end - start)
        self.download_events[release.shape] = max(self.download_events.get(release.shape, 0),
                                                  downloading_events(running))

    def calibrate(self):
        """Sizes the windows the kills are drawn from: a first installation of each shape (the
        Java runtime's among them), then updates to other seeds and across shapes."""
        draw = random.Random(f"{self.seed}:calibration")
        shapes = sorted(self.shapes)
        for i, shape in enumerate(shapes):
            self.new_game()
            following = shapes[(i + 1) % len(shapes)]
            for step in (shape, shape, following):
                release = self.release(step, draw.randrange(1, 1 << 31))
                running, seconds = self.install(release, "calibration installation",
                                                watch_journal=True)
                self.measure(running, seconds, release)
                self.stop_networks_but({release.name})
        for shape in shapes:
            log(f"{shape}: {self.download_events[shape]} download events; windows " +
                ", ".join(f"{phase} {self.windows.get((shape, phase), 0):.3f} s"
                          for phase in ("checking", "transaction", "journal", "java runtime",
                                        "verifying")))
        self.new_game()

    # -- killed installations

    def kill_once(self, release, phase, draw, story, scale=1.0):
        """One installation of `release` killed at a moment drawn for `phase` (its windows times
        `scale`); checks what it left, and tells `story` what happened. Answers the phase it died
        in and what it left."""
        game = self.game
        # The moment: a condition on the installation's output or files, then a delay drawn
        # within the phase's window. Every draw is made whatever is chosen, so that a round's
        # choices depend on the seed, the round and the kills that came too late alone.
        delay = draw.uniform(0, scale * self.windows.get((release.shape, phase), 0.0))
        journal_delay = draw.uniform(0, scale * self.windows.get((release.shape, "journal"), 0.0))
        events = draw.randint(1, max(1, self.download_events.get(release.shape, 1)))
        stall = draw.random() < 0.4
        after_journal = draw.random() < 0.5
        candidates = [f for f in release.files if f["size"] >= 4096 and
                      f["url"].startswith("https://localhost/sha256/") and
                      not (game.managed / "artifacts" / f["sha256"]).exists()]
        stalled = candidates[draw.randrange(len(candidates))] if candidates else None
        journal = game.managed / "install-transaction.json"

        def ended(install):
            return install.answer is not None or install.process.poll() is not None

        if phase == "downloading" and stall and stalled is not None:
            # A body that stops half-way: the kill finds its .part file half written.
            cut = stalled["size"] // 2
            release.network.add_fault({"host": "localhost",
                                       "path": f"/sha256/{stalled['sha256']}",
                                       "count": 1, "bodyBytes": cut, "end": "stall"})
            parts = game.managed / "staging"

            def condition(install):
                for part in parts.glob(stalled["sha256"] + ".*.part") if parts.is_dir() else []:
                    try:
                        if part.stat().st_size >= cut:
                            return True
                    except FileNotFoundError:
                        pass
                return past_downloads(install) or ended(install)
            moment = f"a body stalled at {cut} of {stalled['size']} bytes"
            delay = 0.0
        elif phase == "downloading":
            def condition(install):
                return (downloading_events(install) >= events or past_downloads(install)
                        or ended(install))
            moment = f"after {events} download events"
            delay = 0.0
        elif phase == "checking":
            def condition(install):
                return bool(install.events) or ended(install)
            moment = f"{delay:.3f} s into checking"
        elif phase == "transaction" and after_journal:
            def condition(install):
                return journal.exists() or past_downloads(install) or ended(install)
            delay = journal_delay
            moment = f"{delay:.3f} s after the journal appeared"
        elif phase == "transaction":
            def condition(install):
                return downloads_done(install) or past_downloads(install) or ended(install)
            moment = f"{delay:.3f} s after the downloads"
        elif phase == "verifying" and after_journal:
            # Too short for a delay after its event: the options' write is watched for instead,
            # by a temporary of its own (those of earlier kills stay).
            earlier = set(game.root.glob(".options.txt.??????"))

            def condition(install):
                return bool(set(game.root.glob(".options.txt.??????")) - earlier) or \
                    ended(install)
            moment = "while options.txt was written"
            delay = 0.0
        else:
            stage = "installing" if phase == "java runtime" else "verifying"

            def condition(install):
                return stage in install.stages() or ended(install)
            moment = f"{delay:.3f} s after the {stage} event"

        staged_before = set(game.java_staging())
        running = Installation(self.build, game.data, release.network, self.stderr_file())
        # Polled: some of the conditions are seen on disk, not in the output.
        deadline = time.monotonic() + INSTALL_LIMIT_S
        while not condition(running):
            if time.monotonic() > deadline:
                raise SoakFailure(f"the moment to kill ({moment}) never came")
            time.sleep(0.001)
        if delay > 0:
            time.sleep(delay)
        running.kill()
        release.network.clear_faults()
        if running.login is not None and "ok" not in running.login:
            raise SoakFailure(f"sign-in failed: {running.failure(self.stderr_file())}")
        if running.answer is not None and "ok" not in running.answer:
            raise SoakFailure("the installation failed before its kill: "
                              f"{running.failure(self.stderr_file())}")
        reached = running.phase_reached()
        self.outcomes[reached] = self.outcomes.get(reached, 0) + 1
        story[-1] += f" ({moment}), {killed_text(reached)}"
        left, in_place = game.after_kill(self.releases)
        story[-1] += f", left {left}"
        # The installation after it must remove them (checked with every installation's tree).
        staged = len(set(game.java_staging()) - staged_before)
        if staged:
            story[-1] += f" and {staged} Java runtime staging folder(s)"
            self.count("Java runtime staging folders left by kills", staged)
        for what, happened in (("journals left applying", left.startswith("a journal applying")),
                               ("journals left committed", left.startswith("a journal committed")),
                               ("stalled bodies", moment.startswith("a body stalled"))):
            if happened:
                self.count(what)
        self.installed = in_place
        if in_place is not None:
            game.committed_paths |= set(in_place.client)
        return reached, left

    def run_round(self, number):
        started = time.monotonic()
        draw = random.Random(f"{self.seed}:{number}")
        phase = draw.choices([p for p, _ in PHASES], weights=[w for _, w in PHASES])[0]
        fresh = draw.random() < (0.5 if phase == "java runtime" else 0.15)
        again = draw.random() < 0.25
        finish = draw.random() < 0.5
        kill_recovery = draw.random() < 0.4
        if self.game is None or fresh:
            self.new_game()
            self.count("empty game directories")
        fresh_release = self.new_release(draw)
        killed = self.installed if again and self.installed else fresh_release
        story = []
        try:
            # A kill that comes after the installation has answered hits nothing: up to two more
            # tries, each with another release and the windows halved.
            for attempt in range(3):
                kind = ("first installation" if self.installed is None else
                        "reinstallation" if killed is self.installed else "update")
                story.append(f"{kind} of {killed.name} aimed at {phase}")
                reached, left = self.kill_once(killed, phase, draw, story, 0.5 ** attempt)
                if reached != "after the answer":
                    break
                killed = self.new_release(draw)
            following = killed if finish else self.new_release(draw)
            # Now and then the installation that recovers a journal is killed too.
            if left.startswith("a journal") and kill_recovery:
                self.count("recoveries killed")
                story.append(f"its recovery by {following.name} aimed at checking")
                self.kill_once(following, "checking", draw, story)
            _, seconds = self.install(following, "installation after the kill")
        except SoakFailure as failure:
            raise SoakFailure(f"round {number}: {'; '.join(story)}; then {failure}") from None
        self.stop_networks_but({following.name})
        log(f"round {number:3}: {'; '.join(story)}; then {following.name} installed and verified "
            f"in {seconds:.2f} s (round {time.monotonic() - started:.1f} s)")

    def count(self, what, n=1):
        self.events[what] = self.events.get(what, 0) + n

    def summary(self, rounds, seconds):
        counts = ", ".join(f"{phase} {self.outcomes.get(phase, 0)}"
                           for phase in [p for p, _ in PHASES] + ["after the answer"])
        log(f"{rounds} rounds in {seconds:.1f} s (seed {self.seed}); killed in: {counts}")
        if self.events:
            log("with " + ", ".join(f"{what} {n}" for what, n in sorted(self.events.items())))


def main():
    parser = argparse.ArgumentParser(description="Crash soak of the installation.")
    parser.add_argument("build", nargs="?", default=None)
    parser.add_argument("--rounds", type=int, default=50)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--keep", action="store_true")
    arguments = parser.parse_args()
    root = Path(__file__).resolve().parent.parent.parent
    build = Path(arguments.build).resolve() if arguments.build else root / "build" / "devnet"
    for program in ("tamsel-devnet", "tamsel-invoke"):
        if not (build / "bin" / program).exists():
            print(f"install_soak: {build / 'bin' / program} is missing: build the devnet profile",
                  file=sys.stderr)
            return 1
    seed = arguments.seed if arguments.seed is not None else \
        random.SystemRandom().randrange(1 << 32)
    scratch = Path(tempfile.mkdtemp(prefix="install-soak-", dir=build))
    soak = Soak(build, scratch, seed, release_shapes(arguments.quick))
    number = 0
    started = time.monotonic()
    try:
        log(f"seed {seed}; release shapes: {', '.join(sorted(soak.shapes))}; "
            f"scratch {scratch}")
        soak.calibrate()
        for number in range(1, arguments.rounds + 1):
            soak.run_round(number)
        soak.summary(arguments.rounds, time.monotonic() - started)
        return 0
    except SoakFailure as failure:
        where = f"round {number}" if number else "the calibration"
        print(f"install_soak: FAILED in {where} (seed {seed}): {failure}", file=sys.stderr)
        print(f"replay: {sys.argv[0]} {build} --seed {seed} --rounds {max(number, 1)}"
              f"{' --quick' if arguments.quick else ''}", file=sys.stderr)
        return 1
    finally:
        soak.stop_networks()
        if arguments.keep:
            log(f"scratch kept: {scratch}")
        else:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
