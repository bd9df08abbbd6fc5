#!/usr/bin/python3
"""The accuracy harness: scans a clean profile (real third-party files only)
and a dirty one (one artifact per catalogue entry and rule) with the
checker's executables and counts, per evidence route, the false findings on
the clean corpus and the misses on the dirty one.

    accuracy.py [--form fast|full] [--targets native,windows] [--verbose]

Exits with 1 when any false finding, miss or artifact reported under another
name was counted, 2 when the harness itself could not run (a missing build,
package or table).
"""

import argparse
import getpass
import json
import os
import select
import shutil
import subprocess
import sys
import time
import zipfile

sys.dont_write_bytecode = True  # nothing of a run lands in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import clean  # noqa: E402
import dirty  # noqa: E402
import tables  # noqa: E402

TOP = tables.TOP
ROUTES = dirty.ROUTES + ["other traces"]

HOLDER_SOURCE = """public class MarkerHolder {
  public static void main(String[] args) throws Exception {
    StringBuilder held = new StringBuilder();
    for (String a : args) held.append(a).append('\\n');
    String markers = held.toString();
    System.out.println("ready");
    System.out.flush();
    while (System.in.read() >= 0) {}
    System.out.println(markers.length());
  }
}
"""


class HarnessError(Exception):
    pass


def log(msg):
    print(msg, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------
# The two builds.

class Native:
    """The Linux build, with the profile folder as its HOME."""
    name = "native"

    def __init__(self, build):
        self.exe = os.path.join(build, "native", "kestrelchecker")
        if not os.access(self.exe, os.X_OK):
            raise HarnessError(f"{self.exe} is missing: run make native")

    def program_path(self, home, rel):
        return os.path.join(home, rel)

    def corpus_path(self, home, program_path):
        return program_path

    def scan(self, home, prefix, out):
        env = dict(os.environ, HOME=home)
        env.pop("DISPLAY", None)
        r = subprocess.run([self.exe, "--cli", out], env=env, capture_output=True, text=True, timeout=3600)
        if r.returncode != 0:
            raise HarnessError(f"{self.exe} --cli ended with {r.returncode}: {r.stderr[-2000:]}")

    def start_holders(self, prefix, marker_lists, work):
        classes = os.path.join(work, "java")
        if not os.path.exists(os.path.join(classes, "MarkerHolder.class")):
            os.makedirs(classes, exist_ok=True)
            with open(os.path.join(classes, "MarkerHolder.java"), "w") as f:
                f.write(HOLDER_SOURCE)
            subprocess.run(["javac", "-d", classes, os.path.join(classes, "MarkerHolder.java")], check=True)
        # Small heaps: many of them run at once.
        cmd = ["java", "-Xmx16m", "-Xss256k", "-XX:+UseSerialGC", "-XX:TieredStopAtLevel=1", "-cp", classes,
               "MarkerHolder"]
        return Holders([cmd + markers for markers in marker_lists], os.environ)

    def wine_done(self, prefix):
        pass


class Windows:
    """The Windows build under Wine, in the corpus's own prefix."""
    name = "windows"

    def __init__(self, build):
        self.exe = os.path.join(build, "windows", "KestrelChecker.exe")
        self.holder = os.path.join(build, "windows", "tests", "javaw.exe")
        for f in (self.exe, self.holder):
            if not os.path.exists(f):
                raise HarnessError(f"{f} is missing: run make windows")
        if shutil.which("wine") is None:
            raise HarnessError("wine is missing: run scripts/bootstrap.sh")

    @staticmethod
    def env(prefix):
        env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
        env.pop("DISPLAY", None)
        return env

    def program_path(self, home, rel):
        drive_c = home[:home.index("/drive_c/") + len("/drive_c/")]
        return "C:\\" + os.path.relpath(os.path.join(home, rel), drive_c).replace("/", "\\")

    def corpus_path(self, home, program_path):
        if not program_path.lower().startswith("c:\\"):
            return None
        drive_c = home[:home.index("/drive_c/") + len("/drive_c")]
        return drive_c + "/" + program_path[3:].replace("\\", "/")

    def scan(self, home, prefix, out):
        r = subprocess.run(["wine", self.exe, "--cli", "Z:" + out.replace("/", "\\")], env=self.env(prefix),
                           capture_output=True, text=True, timeout=3600)
        if r.returncode != 0:
            raise HarnessError(f"{self.exe} --cli ended with {r.returncode}: {r.stderr[-2000:]}")

    def start_holders(self, prefix, marker_lists, work):
        # The holder turns its arguments round (so that the command line the
        # system keeps does not hold them): it is handed them reversed. Many
        # run at once here, each with a few MiB of memory rather than the
        # Java phase test's 96.
        marker_lists = [[m[::-1] for m in markers] for markers in marker_lists]
        env = dict(self.env(prefix), KESTREL_HOLDER_MIB="4")
        return Holders([["wine", self.holder] + markers for markers in marker_lists], env)

    def wine_done(self, prefix):
        subprocess.run(["wineserver", "-k"], env=self.env(prefix), capture_output=True)


class Holders:
    """Processes that each hold their markers in memory until stopped."""

    def __init__(self, commands, env, timeout=180):
        self.procs = []
        try:
            for cmd in commands:
                self.procs.append(subprocess.Popen(cmd, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                                   stderr=subprocess.DEVNULL))
            deadline = time.time() + timeout
            for p in self.procs:
                line = b""
                while b"ready" not in line:  # "\r\n" from a Windows program
                    left = deadline - time.time()
                    if left <= 0 or not select.select([p.stdout], [], [], left)[0]:
                        raise HarnessError("a marker-holding process did not start in time")
                    c = os.read(p.stdout.fileno(), 64)
                    if not c:
                        raise HarnessError("a marker-holding process ended before it was ready")
                    line += c
        except BaseException:
            self.stop()
            raise

    @property
    def pids(self):
        return [p.pid for p in self.procs]

    def stop(self):
        for p in self.procs:
            try:
                p.stdin.close()
            except OSError:
                pass
        for p in self.procs:
            try:
                p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


# ---------------------------------------------------------------------------
# Corpora on disk.

def wine_user(prefix):
    users = os.path.join(prefix, "drive_c", "users")
    for name in sorted(os.listdir(users)) if os.path.isdir(users) else []:
        if name.lower() != "public" and os.path.isdir(os.path.join(users, name)):
            return name
    return None


def make_prefix(prefix):
    log(f"  making the Wine prefix {prefix}")
    shutil.rmtree(prefix, ignore_errors=True)
    env = dict(os.environ, KESTREL_WINE_PREFIX=prefix)
    subprocess.run(["bash", os.path.join(TOP, "scripts", "wine-prefix.sh")], env=env, check=True,
                   capture_output=True)


def prepare_profile(corpus_dir, need_wine, registry_for):
    """The Wine prefix of one corpus, with the registry content
    `registry_for(prefix)` imported, and the profile folder inside it. The
    prefix is made anew when that content has changed, so no key of an
    earlier table survives."""
    prefix = os.path.join(corpus_dir, "prefix")
    if not need_wine:
        # The name Wine gives the profile folder.
        user = wine_user(prefix) or getpass.getuser()
        home = os.path.join(prefix, "drive_c", "users", user)
        os.makedirs(home, exist_ok=True)
        return prefix, home
    if not os.path.exists(os.path.join(prefix, ".kestrel-ready")):
        make_prefix(prefix)
    text = registry_for(prefix)
    stamp = os.path.join(prefix, ".accuracy-registry")
    old = None
    if os.path.exists(stamp):
        with open(stamp, encoding="utf-8") as f:
            old = f.read()
    if old is not None and old != text:
        log(f"  registry content changed: making {prefix} anew")
        subprocess.run(["wineserver", "-k"], env=Windows.env(prefix), capture_output=True)
        shutil.rmtree(prefix)
        make_prefix(prefix)
        text = registry_for(prefix)
    if old != text:
        reg = os.path.join(corpus_dir, "import.reg")
        with open(reg, "w", encoding="utf-8") as f:
            f.write(text)
        r = subprocess.run(["wine", "reg", "import", "Z:" + reg.replace("/", "\\")], env=Windows.env(prefix),
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise HarnessError(f"reg import into {prefix} failed: {r.stdout}{r.stderr}")
        with open(stamp, "w", encoding="utf-8") as f:
            f.write(text)
    user = wine_user(prefix)
    if user is None:
        raise HarnessError(f"no user profile in {prefix}")
    return prefix, os.path.join(prefix, "drive_c", "users", user)


# ---------------------------------------------------------------------------
# Judging a report.

def classify(finding, tbl, target, home):
    """The evidence route a finding came by."""
    mt = finding["match_type"]
    if mt == "Имя файла":
        return "file name"
    if mt == "Mod ID":
        return "mod id"
    if mt in ("Inject", "Fingerprint", "Подозрения"):
        return "JAR detectors"
    if mt in ("Текст/память", "Текст"):
        return "text"
    if mt == "DLL":
        return "DLL"
    if mt in ("RegScanner", "Реестр (BAM)"):
        return "registry name"
    if mt == "Java runtime":
        return "memory"
    if mt == "Minecraft Versions":
        return "version size" if finding["threat_name"] == "Чит в версии" else "file name"
    if mt == "Содержимое JAR":
        return "JAR entries" if marker_in_entry_names(finding, tbl, target, home) else "JAR blob"
    return "other traces"


def marker_in_entry_names(finding, tbl, target, home):
    path = target.corpus_path(home, finding["path"].split("!")[0])
    markers = [m.lower() for e in tbl.catalogue if e["name"] == finding["threat_name"] for m in e["jar_markers"]
               if len(m) >= 4]
    if not path or not markers:
        return False
    try:
        with zipfile.ZipFile(path) as z:
            names = [n.lower().replace("\\", "/") for n in z.namelist()]
    except (OSError, zipfile.BadZipFile):
        return False
    bases = [normalize(n.rsplit("/", 1)[-1]) for n in names]
    return (any(m in n or m.replace(".", "/") in n for m in markers for n in names)
            or any(normalize(m) in b for m in markers if len(m) >= 8 for b in bases))


def normalize(text):
    """The checker's normalised form: lower case without separators."""
    return "".join(c for c in text.lower() if c not in " -._")


def is_boundary(raw, pos):
    """The checker's identifier boundary (src/detect/vocabulary.cpp)."""
    if pos <= 0 or pos >= len(raw):
        return True
    a, b = raw[pos - 1], raw[pos]
    alnum = lambda c: c.isascii() and c.isalnum()
    if not alnum(a) or not alnum(b):
        return True
    if a.islower() and b.isupper():
        return pos >= 2 and alnum(raw[pos - 2])
    if a.isupper() and b.isupper() and pos + 1 < len(raw) and raw[pos + 1].islower():
        return True
    return a.isdigit() != b.isdigit()


def owned_evidence(tbl, threat):
    """Every marker, keyword, name or pattern that the tables give `threat`."""
    owned = []
    for e in tbl.catalogue:
        if e["name"] == threat:
            owned += e["file_names"] + e["keywords"] + e["jar_markers"] + e["mod_ids"]
    for rule in tbl.file_name_rules + tbl.jar_content_rules:
        if rule["name"] == threat:
            owned += rule["patterns"]
    for rows, key in ((tbl.inject_paths, "fragment"), (tbl.inject_blobs, "marker"), (tbl.counted_markers, "marker"),
                      (tbl.dll_rules, "marker"), (tbl.memory_rules, "marker"), (tbl.reg_markers, "marker")):
        owned += [r[key] for r in rows if r["threat"] == threat]
    return [o for o in owned if o]


def same_evidence(tbl, threat, evidence):
    """Whether `threat` owns the artifact's evidence too: one of its markers
    is the evidence (normalised, or its file name without the extension) or
    stands in it as a whole identifier. Two catalogue entries that share a
    marker are then both right; a name whose markers are not there is not."""
    ev = evidence
    stem = ev.rsplit("/", 1)[-1].rsplit(".", 1)[0]
    for o in owned_evidence(tbl, threat):
        if normalize(o) in (normalize(ev), normalize(stem)):
            return True
        low, lo = ev.lower(), o.lower()
        if len(lo) < 4:
            continue
        at = low.find(lo)
        while at >= 0:
            if is_boundary(ev, at) and is_boundary(ev, at + len(lo)):
                return True
            at = low.find(lo, at + 1)
    return False


# The judge of names on cases whose answer is known: an entry that owns the
# artifact's evidence is right, one whose markers are not there is wrong.
JUDGE_CASES = (
    ("Rogalik", "rogalikclient", True),                  # its marker is the evidence
    ("Vert Client", "vertzah.dll", True),                # the file name without its extension
    ("NightDLC", "public class nightdlc", True),         # a whole identifier in the evidence
    ("Wurst Client", "rogalikclient", False),
    ("Injector", "cheatinjector.exe", False),            # "injector" runs on inside the name
    ("Meteor Client", "nursultan-1.0.jar", False),
)


def check_judge(tbl):
    wrong = [(threat, ev) for threat, ev, right in JUDGE_CASES if same_evidence(tbl, threat, ev) != right]
    if wrong:
        raise HarnessError("the judge of names is wrong on " + ", ".join(f"{t} for {e!r}" for t, e in wrong))


def load_report(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)["results"]


def judge_clean(findings, tbl, target, home, own_pids):
    false = []
    foreign = []
    for f in findings:
        if f["match_type"] == "Java runtime" and own_pids is not None:
            pid = f["path"].rsplit(" ", 1)[-1]
            if not pid.isdigit() or int(pid) not in own_pids:
                foreign.append(f)
                continue
        false.append(dict(f, route=classify(f, tbl, target, home)))
    return false, foreign


def judge_dirty(findings, corpus, target, home, own_pids, tbl):
    by_path = {}
    for f in findings:
        by_path.setdefault(f["path"], []).append(f)
    memory = [f for f in findings if f["match_type"] == "Java runtime" and
              (own_pids is None or (f["path"].rsplit(" ", 1)[-1].isdigit() and
                                    int(f["path"].rsplit(" ", 1)[-1]) in own_pids))]
    misses = []
    misnamed = []
    applicable = []
    for a in corpus.artifacts:
        if a.kind == "registry" and target.name != "windows":
            continue
        applicable.append(a)
        if a.kind == "memory":
            hit = [f for f in memory if f["threat_name"] == a.threat and f["description"].endswith(a.where)]
            if hit:
                continue
            got = ""
            pid = corpus.memory_pid.get((target.name, id(a)))
            if pid is not None:
                got = ", ".join(f"{f['threat_name']} ({f['description']})"
                                for f in by_path.get(f"Java PID {pid}", []))
            (misnamed if got else misses).append((a, got or "nothing reported"))
            continue
        path = a.where if a.kind == "registry" else target.program_path(home, a.where)
        got = by_path.get(path, [])
        if any(f["threat_name"] == a.threat or same_evidence(tbl, f["threat_name"], a.evidence) for f in got):
            continue
        if got:
            misnamed.append((a, ", ".join(f"{f['threat_name']} [{f['match_type']}]" for f in got)))
        else:
            misses.append((a, "nothing reported"))
    # Memory findings in more processes than hold their marker (one each):
    # what masks the findings of the other markers where the process of
    # each marker is not known (under Wine).
    counts = {}
    for f in memory:
        key = f"{f['threat_name']} ({f['description']})"
        counts[key] = counts.get(key, 0) + 1
    corpus.stray_memory[target.name] = {k: n for k, n in counts.items() if n > 1}
    controls = []
    for rel in corpus.controls:
        for f in by_path.get(target.program_path(home, rel), []):
            controls.append(f)
    return applicable, misses, misnamed, controls


# ---------------------------------------------------------------------------


def run(args):
    build = os.path.abspath(args.build_dir)
    work = os.path.join(build, "accuracy", args.form)
    os.makedirs(work, exist_ok=True)
    targets = []
    for name in args.targets.split(","):
        if name not in ("native", "windows"):
            raise HarnessError(f"unknown target {name}: native or windows")
        targets.append(Native(build) if name == "native" else Windows(build))
    need_wine = any(t.name == "windows" for t in targets)
    missing = clean.missing_packages()
    if missing:
        raise HarnessError("packages of the clean corpus are missing (scripts/bootstrap.sh installs them): "
                           + " ".join(missing))
    tbl = tables.Tables()
    check_judge(tbl)

    # The clean corpus.
    t0 = time.time()
    clean_dir = os.path.join(work, "clean")
    clean_prefix, clean_home = prepare_profile(
        clean_dir, need_wine, lambda prefix: clean.registry_text(args.form) + clean.bam_text(prefix))
    log(f"building the clean corpus in {clean_home}")
    layout = clean.build(clean_home, args.form)
    held_clean = clean.memory_strings(layout)

    # The dirty corpus.
    dirty_dir = os.path.join(work, "dirty")
    registry = dirty.DirtyCorpus(tbl, None)
    registry.registry_()
    dirty_prefix, dirty_home = prepare_profile(dirty_dir, need_wine, lambda prefix: registry.registry_text())
    log(f"building the dirty corpus in {dirty_home}")
    corpus = dirty.DirtyCorpus(tbl, dirty_home).build()
    corpus.memory_pid = {}
    corpus.stray_memory = {}
    build_seconds = time.time() - t0

    counts = {}
    for _, _, category in layout.files:
        counts[category] = counts.get(category, 0) + 1
    summary = {"form": args.form, "corpus_seconds": round(build_seconds, 1), "clean_files": counts,
               "dirty_artifacts": len(corpus.artifacts), "tables": tbl.summary(), "targets": {}}

    failed = False
    for target in targets:
        log(f"[{target.name}] clean scan")
        out = os.path.join(work, f"report-{target.name}-clean.json")
        # One process holding nothing of its own, one holding the class
        # names of the corpus's libraries.
        holders, clean_seconds = scan_beside_holders(target, clean_home, clean_prefix, out, [[], held_clean], work)
        own = set(holders.pids) if target.name == "native" else None
        false, foreign = judge_clean(load_report(out), tbl, target, clean_home, own)

        log(f"[{target.name}] dirty scan")
        out = os.path.join(work, f"report-{target.name}-dirty.json")
        holders, dirty_seconds = scan_beside_holders(target, dirty_home, dirty_prefix, out,
                                                     [[a.where] for a in corpus.memory], work)
        if target.name == "native":
            for a, pid in zip(corpus.memory, holders.pids):
                corpus.memory_pid[(target.name, id(a))] = pid
        own = set(holders.pids) if target.name == "native" else None
        applicable, misses, misnamed, controls = judge_dirty(load_report(out), corpus, target, dirty_home, own,
                                                                tbl)
        target.wine_done(clean_prefix)
        target.wine_done(dirty_prefix)

        failed |= bool(false or misses or misnamed or controls)
        summary["targets"][target.name] = report(target, false, foreign, applicable, misses, misnamed, controls,
                                                 corpus,
                                                 clean_seconds, dirty_seconds, args.verbose)
    with open(os.path.join(work, "summary.json"), "w", encoding="utf-8") as f:
        json.dump(summary, f, ensure_ascii=False, indent=1)
    print(f"corpus built in {build_seconds:.0f} s; clean files: "
          + ", ".join(f"{v} {k}" for k, v in sorted(counts.items()))
          + f"; dirty artifacts: {len(corpus.artifacts)}; summary: {os.path.relpath(work, os.getcwd())}/summary.json")
    return 1 if failed else 0


def report(target, false, foreign, applicable, misses, misnamed, controls, corpus, clean_s, dirty_s, verbose):
    by_route = {r: {"false": 0, "misses": 0, "misnamed": 0, "artifacts": 0, "n/a": 0} for r in ROUTES}
    for f in false:
        by_route[f["route"]]["false"] += 1
    for a in applicable:
        by_route[a.route]["artifacts"] += 1
    for a, _ in misses:
        by_route[a.route]["misses"] += 1
    for a, _ in misnamed:
        by_route[a.route]["misnamed"] += 1
    for n in corpus.not_applicable:
        by_route[n.route]["n/a"] += 1
    print(f"\n{target.name}: {target.exe}  (clean scan {clean_s:.0f} s, dirty scan {dirty_s:.0f} s)")
    print(f"  {'route':<15}{'false findings':>16}{'misses':>8}{'other name':>12}{'artifacts':>11}{'n/a':>6}")
    total = {"false": 0, "misses": 0, "misnamed": 0, "artifacts": 0, "n/a": 0}
    for r in ROUTES:
        row = by_route[r]
        if not any(row.values()):
            continue
        for k in total:
            total[k] += row[k]
        print(f"  {r:<15}{row['false']:>16}{row['misses']:>8}{row['misnamed']:>12}{row['artifacts']:>11}"
              f"{row['n/a']:>6}")
    print(f"  {'total':<15}{total['false']:>16}{total['misses']:>8}{total['misnamed']:>12}{total['artifacts']:>11}"
          f"{total['n/a']:>6}")
    if controls:
        print(f"  control files reported (the harness's own neutral files): {len(controls)}")
    if verbose:
        if false:
            print(f"  false findings on the clean corpus ({len(false)}):")
            for f in sorted(false, key=lambda f: (f["route"], f["threat_name"], f["path"])):
                print(f"    [{f['route']}] {f['threat_name']} ({f['level']}, {f['match_type']}): {f['path']}")
        if misses:
            print(f"  misses on the dirty corpus, nothing reported ({len(misses)}):")
            for a, _ in misses:
                print(f"    [{a.route}] {a.source}: {a.evidence!r} expected {a.threat}")
        if misnamed:
            print(f"  reported under another name on the dirty corpus ({len(misnamed)}):")
            for a, got in misnamed:
                print(f"    [{a.route}] {a.source}: {a.evidence!r} expected {a.threat}; got {got}")
        for f in controls:
            print(f"    control: {f['threat_name']} ({f['match_type']}): {f['path']}")
        for what, n in sorted(corpus.stray_memory.get(target.name, {}).items()):
            print(f"  memory finding in {n} processes of the dirty scan, though one holds its marker: {what}")
        if foreign:
            print(f"  Java processes of others, not judged: {len(foreign)} findings")
    return {
        "clean_seconds": round(clean_s, 1), "dirty_seconds": round(dirty_s, 1), "routes": by_route,
        "totals": total,
        "false_findings": [{k: f[k] for k in ("route", "threat_name", "level", "match_type", "path")}
                           for f in false],
        "misses": [{"route": a.route, "source": a.source, "evidence": a.evidence, "expected": a.threat}
                   for a, _ in misses],
        "misnamed": [{"route": a.route, "source": a.source, "evidence": a.evidence, "expected": a.threat,
                      "got": got} for a, got in misnamed],
        "controls": controls,
    }


def scan_beside_holders(target, home, prefix, out, marker_lists, work):
    """Scans while processes hold the given markers; the holders (stopped
    by then, their pids kept) and the scan's seconds."""
    holders = target.start_holders(prefix, marker_lists, work)
    t = time.time()
    try:
        target.scan(home, prefix, out)
    finally:
        holders.stop()
    return holders, time.time() - t


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--form", choices=("fast", "full"), default="fast")
    p.add_argument("--targets", default="native,windows")
    p.add_argument("--build-dir", default=os.path.join(TOP, "build"))
    p.add_argument("--verbose", "-v", action="store_true", help="name every false finding and every miss")
    args = p.parse_args()
    try:
        return run(args)
    except (HarnessError, tables.TableError, subprocess.CalledProcessError) as e:
        print(f"accuracy: {e}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
