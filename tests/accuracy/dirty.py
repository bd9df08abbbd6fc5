"""The dirty corpus: for every catalogue entry and every rule, one artifact
that carries exactly that evidence, in the form a cheat carries it, with the
threat name the checker must report for it.

Evidence is written the way real files hold it: a marker as a folder of a
class path (com/example/module/<marker>/Main.class) or as a string constant
of a class file, a mod id in fabric.mod.json, a keyword in a sentence, an
agent in the manifest. Where an entry has no evidence of a route's kind the
route does not apply to it ("n/a").
"""

import io
import os
import re
import shutil
import zipfile

MC = "AppData/Roaming/.minecraft"

ROUTES = ["file name", "JAR entries", "JAR blob", "mod id", "JAR detectors", "text", "DLL", "version size",
          "registry name", "memory"]


class Artifact:
    def __init__(self, route, source, evidence, threat, where, kind="path"):
        self.route = route        # one of ROUTES
        self.source = source      # the table row it stands for, e.g. "catalogue 37 Wurst Client"
        self.evidence = evidence  # the marker, keyword, name, ...
        self.threat = threat      # the threat name expected
        self.where = where        # profile-relative path, registry path, or memory marker
        self.kind = kind          # "path", "registry", "memory"


class NotApplicable:
    def __init__(self, route, source):
        self.route = route
        self.source = source


# ---------------------------------------------------------------------------
# File shapes.

MANIFEST = "Manifest-Version: 1.0\r\nCreated-By: 17.0.9 (Debian)\r\n"


def class_bytes(*strings):
    """A class file's start: magic, version, and a constant pool of UTF-8
    entries holding the given strings."""
    out = bytearray(b"\xca\xfe\xba\xbe\x00\x00\x00\x3d")
    pool = [b"java/lang/Object", b"Code", b"<init>", b"()V"] + [s.encode("utf-8") for s in strings]
    out += (len(pool) + 1).to_bytes(2, "big")
    for s in pool:
        out += b"\x01" + len(s).to_bytes(2, "big") + s
    return bytes(out)


NEUTRAL_CLASS = "com/example/library/Util.class"

# Entries whose text findings the final filter drops by design, and why.
DROPPED_TEXT = {
    "Staff List": "a staff list in a text is dropped by design: it is no cheat on its own",
}


def jar_bytes(entries, manifest_extra=""):
    """A JAR: the manifest, then the entries (name, bytes) in order."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("META-INF/MANIFEST.MF", MANIFEST + manifest_extra + "\r\n")
        for name, data in entries:
            z.writestr(name, data)
    return buf.getvalue()


def neutral_jar():
    return jar_bytes([(NEUTRAL_CLASS, class_bytes("com/example/library/Util"))])


def fabric_mod_json(mod_id):
    return ('{\n  "schemaVersion": 1,\n  "id": "%s",\n  "version": "1.0.0",\n  "environment": "client",\n'
            '  "depends": {\n    "fabricloader": ">=0.14.0"\n  }\n}\n' % mod_id).encode()


def normalize(text):
    return "".join(c for c in text.lower() if c not in " -._")


IDENTIFIER_PATH = re.compile(r"^[A-Za-z0-9_$./-]+$")


# Markers the checker accepts only inside the cheat's own package or module
# folders: the class path a real client has there.
OWN_FOLDERS = {
    "meteordevelopment": "meteordevelopment/meteorclient/MeteorClient.class",
    "aimassist": "com/example/module/combat/aimassist/AimAssist.class",
    "aim_assistance": "com/example/module/combat/aim_assistance/AimAssistance.class",
}


def entry_name_for(marker):
    """A class path that holds the marker as whole path components, or None
    when the marker cannot be part of a path."""
    m = marker.strip()
    if m.lower() in OWN_FOLDERS:
        return OWN_FOLDERS[m.lower()]
    if not IDENTIFIER_PATH.match(m) or len(m) < 4:
        return None
    if "/" in m:
        path = m.strip("/")
        if re.search(r"\.(class|json|frag|png|txt)$", path):
            return path
        return path + "/Main.class"
    if "." in m and all(part and re.match(r"^[A-Za-z_$][A-Za-z0-9_$-]*$", part) for part in m.split(".")):
        if re.search(r"\.(jar|dll|exe|bat)$", m):
            return None
        return m.replace(".", "/") + "/Main.class"
    return f"com/example/module/{m}/Main.class"


def entry_for_fragment(fragment):
    """An entry name that contains an inject-path fragment."""
    f = fragment
    if f.endswith("/"):
        return f + "Main.class"
    if re.search(r"\.[a-z]+$", f.rsplit("/", 1)[-1]):
        return f
    return f + ".class"


def exe_bytes(size=4096):
    return b"MZ" + b"\x90" * (size - 2)


# ---------------------------------------------------------------------------


class DirtyCorpus:
    def __init__(self, tables, home):
        self.t = tables
        self.home = home
        self.artifacts = []
        self.not_applicable = []
        self.controls = []  # profile-relative paths that must give no finding
        self.registry = []  # .reg text lines (after the header)
        self.memory = []    # (artifact) held by one process each
        self._n = 0

    def _next(self):
        self._n += 1
        return self._n

    def _write(self, rel, data):
        path = os.path.join(self.home, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def _sparse(self, rel, size, head=b""):
        path = os.path.join(self.home, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(head)
            f.truncate(size)

    def add(self, route, source, evidence, threat, where, kind="path"):
        self.artifacts.append(Artifact(route, source, evidence, threat, where, kind))

    def na(self, route, source):
        self.not_applicable.append(NotApplicable(route, source))

    # -- catalogue -------------------------------------------------------

    def catalogue(self):
        for e in self.t.catalogue:
            src = f"catalogue {e['number']} {e['name']}"
            self._file_name(e, src)
            self._jar_entries(e, src)
            self._jar_blob(e, src)
            self._mod_id(e, src)
            self._text(e, src)

    def _file_name(self, e, src):
        if e["file_names"]:
            name = e["file_names"][0]
        elif e["keywords"]:
            name = f"{e['keywords'][0]}-1.0.jar"
        else:
            return self.na("file name", src)
        rel = f"Downloads/{self._next():03d}/{name}"
        if name.lower().endswith(".jar"):
            data = neutral_jar()
        elif name.lower().endswith((".exe", ".dll")):
            data = exe_bytes()
        else:
            data = b"@echo off\r\n"
        self._write(rel, data)
        self.add("file name", src, name, e["name"], rel)

    def _jar_entries(self, e, src):
        for marker in e["jar_markers"]:
            entry = entry_name_for(marker)
            if entry:
                rel = f"{MC}/mods/entries-{self._next():03d}.jar"
                self._write(rel, jar_bytes([(entry, class_bytes("java/lang/Runnable"))]))
                self.add("JAR entries", src, entry, e["name"], rel)
                return
        self.na("JAR entries", src)

    def _jar_blob(self, e, src):
        for marker in e["jar_markers"]:
            if len(marker) >= 6:
                rel = f"{MC}/mods/blob-{self._next():03d}.jar"
                # An ordinary word is a cheat's name where a class path has
                # it as a package folder; any other marker stands alone.
                held = f"com/example/{marker}/Main" if self.t.is_ordinary(marker) else marker
                self._write(rel, jar_bytes([(NEUTRAL_CLASS, class_bytes(held))]))
                self.add("JAR blob", src, held, e["name"], rel)
                return
        self.na("JAR blob", src)

    def _mod_id(self, e, src):
        if not e["mod_ids"]:
            return self.na("mod id", src)
        mod_id = e["mod_ids"][0]
        rel = f"{MC}/mods/modid-{self._next():03d}.jar"
        self._write(rel, jar_bytes([("fabric.mod.json", fabric_mod_json(mod_id)),
                                    (NEUTRAL_CLASS, class_bytes("com/example/library/Util"))]))
        self.add("mod id", src, mod_id, e["name"], rel)

    def _text(self, e, src):
        words = e["keywords"] or [m for m in e["jar_markers"] if len(m) >= 6]
        if not words:
            return self.na("text", src)
        if e["name"] in DROPPED_TEXT:
            return self.na("text", src + " (" + DROPPED_TEXT[e["name"]] + ")")
        # The entry's first name that is evidence in a text as it stands; an
        # English word is that in a text of the game's folder (a client's
        # own settings); a programming term only beside a word such as
        # "client", or, for an agent, as the launcher option naming it.
        word = next((w for w in words if not self.t.is_ordinary(w)), words[0])
        folder = "Desktop"
        sentence = f"Список модов: {word} 1.0\n"
        kind = self.t.word_class(word)
        if kind == "english":
            folder = f"{MC}/config"
        elif kind == "term" and "javaagent" in [normalize(w) for w in words]:
            word = "-javaagent:C:\\Games\\helper.jar"
            sentence = f"java {word} -jar launcher.jar\n"
        elif kind == "term":
            word = f"{word} client"
            sentence = f"Список модов: {word} 1.0\n"
        rel = f"{folder}/notes-{self._next():03d}.txt"
        self._write(rel, sentence.encode())
        self.add("text", src, word, e["name"], rel)

    # -- pattern rules ---------------------------------------------------

    def file_name_rules(self):
        for i, rule in enumerate(self.t.file_name_rules, 1):
            src = f"file-name rule {i} {rule['name']}"
            pattern = next((p for p in rule["patterns"] if p), None)
            if not pattern:
                self.na("file name", src)
                continue
            name = pattern if re.search(r"\.[a-z]{2,4}$", pattern) else pattern + ".exe"
            rel = f"Downloads/{self._next():03d}/{name}"
            self._write(rel, neutral_jar() if name.endswith(".jar") else exe_bytes())
            self.add("file name", src, name, rule["name"], rel)

    def jar_content_rules(self):
        for i, rule in enumerate(self.t.jar_content_rules, 1):
            src = f"JAR content rule {i} {rule['name']}"
            patterns = [p for p in rule["patterns"] if p]
            if not patterns:
                self.na("JAR blob", src)
                continue
            strings = []
            for p in patterns:
                strings += [p] * max(1, rule["min_count"] if len(patterns) == 1 else 1)
            rel = f"{MC}/mods/content-{self._next():03d}.jar"
            self._write(rel, jar_bytes([(NEUTRAL_CLASS, class_bytes(*strings))]))
            self.add("JAR blob", src, " + ".join(patterns), rule["name"], rel)

    def agents(self):
        # A cheat's agent rewrites the game's classes, so its transformer
        # names them.
        for header in ("Premain-Class", "Agent-Class", "Launcher-Agent-Class"):
            rel = f"{MC}/mods/agent-{self._next():03d}.jar"
            self._write(rel, jar_bytes([("com/example/agent/Agent.class",
                                         class_bytes("com/example/agent/Agent", "java/lang/instrument/Instrumentation",
                                                     "net/minecraft/client/Minecraft"))],
                                       f"{header}: com.example.agent.Agent\r\n"))
            self.add("JAR detectors", f"agent manifest {header}", header, "Java Agent Inject", rel)

    # -- JAR detectors ---------------------------------------------------

    def jar_detectors(self):
        for i, row in enumerate(self.t.inject_paths, 1):
            entry = entry_for_fragment(row["fragment"])
            rel = f"{MC}/mods/inject-{self._next():03d}.jar"
            self._write(rel, jar_bytes([(entry, class_bytes("java/lang/Runnable"))]))
            self.add("JAR detectors", f"inject path {i} {row['threat']}", entry, row["threat"], rel)
        for i, row in enumerate(self.t.inject_blobs, 1):
            rel = f"{MC}/mods/fingerprint-{self._next():03d}.jar"
            self._write(rel, jar_bytes([(NEUTRAL_CLASS, class_bytes(row["marker"]))]))
            self.add("JAR detectors", f"inject blob {i} {row['threat']}", row["marker"], row["threat"], rel)
        for i, row in enumerate(self.t.counted_markers, 1):
            rel = f"{MC}/mods/counted-{self._next():03d}.jar"
            self._write(rel, jar_bytes([(NEUTRAL_CLASS, class_bytes(*[row["marker"]] * row["min_count"]))]))
            self.add("JAR detectors", f"counted marker {i} {row['threat']}",
                     f"{row['marker']} x{row['min_count']}", row["threat"], rel)
        p = self.t.mono_package
        structural = [
            ("obfuscated client package", "MonoDLC", [(f"{p}/client/NightDLC.class", class_bytes("Main"))], ""),
            ("Java-agent client", "Doomsday Client",
             [("net/java/mod_d.class", class_bytes("net/java/mod_d")),
              ("fabric.mod.json", fabric_mod_json("dd"))],
             "Premain-Class: net.java.Agent\r\nCan-Retransform-Classes: true\r\n"),
            ("hitbox and reach settings", "Vertzah Client",
             [(NEUTRAL_CLASS, class_bytes("vertzah", "hitbox:", "reach:"))], ""),
            ("mixin with shader fragments", "QuickAutoMyst",
             [(f"assets/minecraft/fragment/f{i}.frag", b"void main() {}\n") for i in range(3)],
             "MixinConfigs: mixins.json\r\nTweakClass: org.spongepowered.asm.launch.MixinTweaker\r\n"),
            ("obfuscated root classes", "CapiList Inject",
             [(f"{n}.class", class_bytes(n)) for n in ("Il1", "lI", "IIl", "a", "b")],
             "Implementation-Title: examplemodsareus\r\n"),
        ]
        for what, threat, entries, manifest in structural:
            rel = f"{MC}/mods/structure-{self._next():03d}.jar"
            self._write(rel, jar_bytes(entries, manifest))
            self.add("JAR detectors", f"detector: {what}", what, threat, rel)

    # -- text, DLL, versions --------------------------------------------

    def text_markers(self):
        for i, row in enumerate(self.t.text_markers, 1):
            rel = f"Desktop/source-{self._next():03d}.txt"
            self._write(rel, f"// {row['description']}\n{row['marker']}\n".encode())
            self.add("text", f"text marker {i}", row["marker"], "MonoDLC", rel)

    def dlls(self):
        for i, row in enumerate(self.t.dll_rules, 1):
            rel = f"Downloads/lib-{self._next():03d}.dll"
            size = row["size_kb"] * 1024 if row["size_kb"] else 65536
            head = b"MZ" + b"\0" * 0x3fe + row["marker"].encode() + b"\0"
            self._sparse(rel, size, head)
            self.add("DLL", f"DLL rule {i} {row['threat']}", row["marker"], row["threat"], rel)

    def version_sizes(self):
        for row in self.t.version_weights:
            v = row["version"]
            rel = f"{MC}/versions/{v}/{v}.jar"
            self._sparse(rel, (row["max_kib"] + 65) * 1024, b"PK\x03\x04")
            self.add("version size", f"version weight {v}", f"{row['max_kib'] + 65} KiB", "Чит в версии", rel)

    def controls_(self):
        ordinary = sorted({k for e in self.t.catalogue for k in e["keywords"] + e["jar_markers"]
                           if self.t.is_ordinary(k)})
        for rel, data in ((f"{MC}/mods/control-jar.jar", neutral_jar()),
                          ("Desktop/control-notes.txt", "Список модов: пусто\n".encode()),
                          ("Downloads/control-setup.exe", exe_bytes()),
                          # The catalogue's ordinary words in a document, none beside a cheat word.
                          ("Documents/control-words.txt", ("Notes: " + ", ".join(ordinary) + ".\n").encode()),
                          # A library's agent: an agent manifest naming nothing of the game.
                          (f"{MC}/mods/control-agent.jar",
                           jar_bytes([("org/example/profiler/Agent.class",
                                       class_bytes("org/example/profiler/Agent",
                                                   "java/lang/instrument/Instrumentation"))],
                                     "Premain-Class: org.example.profiler.Agent\r\n"
                                     "Can-Retransform-Classes: true\r\n"))):
            self._write(rel, data)
            self.controls.append(rel)

    # -- registry and memory (Windows registry; both builds' memory) ----

    def registry_(self):
        cv = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion"
        cv_path = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion"
        run = []
        keys = []
        for i, row in enumerate(self.t.reg_markers, 1):
            src = f"registry marker {i} {row['threat']}"
            value = f"Updater{i:02d}"
            data = f"C:\\Users\\Player\\AppData\\Roaming\\{row['marker']}\\launcher.exe"
            run.append(f'"{value}"="{data.replace(chr(92), chr(92) * 2)}"')
            self.add("registry name", src + " (value)", row["marker"], row["threat"],
                     f"{cv_path}\\Run\\{value}", "registry")
            keys.append(f"[{cv}\\Uninstall\\{row['marker']}]")
            self.add("registry name", src + " (key)", row["marker"], row["threat"],
                     f"{cv_path}\\Uninstall\\{row['marker']}", "registry")
        bam = ("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\bam\\State\\UserSettings\\"
               "S-1-5-21-1000-1000-1000-1001")
        bam_values = []
        for i, rule in enumerate(self.t.file_name_rules, 1):
            pattern = next((p for p in rule["patterns"] if p), None)
            if not pattern:
                continue
            name = pattern if re.search(r"\.[a-z]{2,4}$", pattern) else pattern + ".exe"
            path = f"\\Device\\HarddiskVolume3\\Users\\Player\\Downloads\\{name}"
            bam_values.append(f'"{path.replace(chr(92), chr(92) * 2)}"=hex:01,02,03,04')
            self.add("registry name", f"file-name rule {i} {rule['name']} (BAM)", name, rule["name"], path,
                     "registry")
        self.registry = [f"[{cv}\\Run]"] + run + [""] + [k + "\n" for k in keys] + [f"[{bam}]"] + bam_values + [""]

    def memory_(self):
        for i, row in enumerate(self.t.memory_rules, 1):
            a = Artifact("memory", f"memory rule {i} {row['threat']}", row["marker"], row["threat"], row["marker"],
                         "memory")
            self.artifacts.append(a)
            self.memory.append(a)
        for i, stamp in enumerate(self.t.dps_markers, 1):
            a = Artifact("memory", f"reference stamp {i}", stamp, "DPS Reference", stamp, "memory")
            self.artifacts.append(a)
            self.memory.append(a)

    def build(self):
        for rel in (MC, "Downloads", "Desktop", "Documents"):
            shutil.rmtree(os.path.join(self.home, rel), ignore_errors=True)
            os.makedirs(os.path.join(self.home, rel), exist_ok=True)
        self.catalogue()
        self.file_name_rules()
        self.jar_content_rules()
        self.agents()
        self.jar_detectors()
        self.text_markers()
        self.dlls()
        self.version_sizes()
        self.controls_()
        self.registry_()
        self.memory_()
        return self

    def registry_text(self):
        return "REGEDIT4\n\n" + "\n".join(self.registry) + "\n"
