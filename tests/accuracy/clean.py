"""The clean corpus: a player profile filled only with real third-party files
that Debian packages ship. Files are chosen by rules (every JAR of these
packages, every copyright file of those, every Python module of that
installation), never one by one, and laid out the same way on every run.

Two forms:
  fast  every JAR once (mods, a version folder, the launcher's libraries or
        Downloads, in turn), the texts and the Python installation of a fixed
        package list, a sample of the DLLs;
  full  every JAR in every one of those places, the texts of every installed
        package, all of Debian's Python modules, every DLL Wine ships.
"""

import gzip
import os
import shutil
import subprocess

# Java libraries whose JARs fill the Minecraft folders and Downloads. Most of
# them are what the game and its launcher themselves load.
JAVA_PACKAGES = [
    "libantlr4-runtime-java", "libasm-java", "libaspectj-java", "libbcprov-java", "libbyte-buddy-java",
    "libcommons-cli-java", "libcommons-codec-java", "libcommons-collections4-java", "libcommons-compress-java",
    "libcommons-io-java", "libcommons-lang3-java", "libcommons-logging-java", "libcommons-math3-java",
    "libcommons-text-java", "libecj-java", "libfastutil-java", "libgoogle-gson-java", "libguava-java",
    "libguice-java", "libhttpclient-java", "libhttpcore-java", "libjackson2-annotations-java",
    "libjackson2-core-java", "libjackson2-databind-java", "libjavassist-java", "libjetty9-java",
    "libjline3-java", "libjna-java", "libjoda-time-java", "libjoptsimple-java", "libjsoup-java",
    "liblog4j2-java", "liblwjgl-java", "liblz4-java", "libmaven-resolver-java", "libmaven3-core-java",
    "libnetty-java", "libplexus-utils2-java", "libslf4j-java", "libspring-core-java", "libtomcat9-java",
    "libxerces2-java", "libxz-java",
]

# A programmer's Python installation: the interpreter's library and pip.
PYTHON_PACKAGES = ["libpython3.11-minimal", "libpython3.11-stdlib", "python3-pip", "python3-pkg-resources",
                   "python3-setuptools", "python3-wheel"]

# Real JSON and .cfg files: CMake's flag tables, ISO code lists, cppcheck's
# library descriptions.
CONFIG_PACKAGES = ["cmake-data", "cppcheck", "iso-codes"]

# Packages whose documentation the fast form puts on the desktop, besides
# those above: what every machine of this project has.
DOC_PACKAGES = ["base-files", "bash", "coreutils", "curl", "git", "openssl", "sqlite3", "tar", "wine", "zlib1g"]

ALL_PACKAGES = sorted(set(JAVA_PACKAGES + PYTHON_PACKAGES + CONFIG_PACKAGES + DOC_PACKAGES))

# Minecraft versions the version folders are named after.
GAME_VERSIONS = ["1.16.5", "1.18.2", "1.20.1", "1.21.4"]

MINGW_DLLS = "/usr/lib/gcc/x86_64-w64-mingw32/12-posix"
WINE_DLLS = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
DLL_LIMIT = 25165824  # the walk reads no larger DLL
FAST_DLL_STEP = 16    # the fast form takes every 16th of Wine's DLLs

DOC_SUFFIXES = (".txt", ".md", ".rst", "")
DOC_LIMIT = 4 * 1048576  # the walk reads no larger text


def dpkg_files(package):
    """The regular files (not links) a package installed, sorted."""
    out = subprocess.run(["dpkg-query", "-L", package], capture_output=True, text=True)
    if out.returncode != 0:
        return []
    return sorted(p for p in out.stdout.splitlines()
                  if os.path.isfile(p) and not os.path.islink(p))


def dpkg_links(package):
    out = subprocess.run(["dpkg-query", "-L", package], capture_output=True, text=True)
    return sorted(p for p in out.stdout.splitlines() if os.path.islink(p)) if out.returncode == 0 else []


def installed_packages():
    out = subprocess.run(["dpkg-query", "-W", "-f=${Package}\t${db:Status-Status}\n"], capture_output=True,
                         text=True, check=True)
    return sorted({line.split("\t")[0].split(":")[0] for line in out.stdout.splitlines()
                   if line.endswith("\tinstalled")})


def missing_packages():
    have = set(installed_packages())
    return [p for p in ALL_PACKAGES if p not in have]


class Layout:
    """Writes files below a profile folder and keeps the list."""

    def __init__(self, home):
        self.home = home
        self.files = []  # (relative path, source, category)

    def copy(self, rel, source, category):
        dest = os.path.join(self.home, rel)
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        shutil.copyfile(source, dest)
        self.files.append((rel, source, category))

    def write(self, rel, data, source, category):
        dest = os.path.join(self.home, rel)
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        with open(dest, "wb") as f:
            f.write(data)
        self.files.append((rel, source, category))


MC = "AppData/Roaming/.minecraft"


def java_jars():
    """(package, real JAR path, maven repository path or None), sorted."""
    jars = []
    for package in JAVA_PACKAGES:
        links = dpkg_links(package)
        for path in dpkg_files(package):
            if not path.endswith(".jar"):
                continue
            real = os.path.realpath(path)
            maven = None
            for link in links:
                if (link.startswith("/usr/share/maven-repo/") and link.endswith(".jar")
                        and os.path.realpath(link) == real and "/debian/" not in link):
                    maven = link[len("/usr/share/maven-repo/"):]
                    break
            jars.append((package, path, maven))
    return jars


def place_jars(layout, form):
    places = ["mods", "versions", "libraries", "downloads"]
    for i, (package, path, maven) in enumerate(java_jars()):
        name = os.path.basename(maven) if maven else os.path.basename(path)
        chosen = places if form == "full" else [places[i % len(places)]]
        for place in chosen:
            if place == "mods":
                rel = f"{MC}/mods/{name}"
            elif place == "versions":
                rel = f"{MC}/versions/{GAME_VERSIONS[i % len(GAME_VERSIONS)]}/{name}"
            elif place == "libraries":
                rel = f"{MC}/libraries/{maven}" if maven else f"{MC}/libraries/debian/{package}/{name}"
            else:
                rel = f"Downloads/{name}"
            layout.copy(rel, path, "jar")


def doc_texts(package):
    """The package's copyright file and its plain-text documentation, as
    (name, bytes); compressed texts are unpacked."""
    out = []
    prefix = f"/usr/share/doc/{package}/"
    for path in dpkg_files(package):
        if not path.startswith(prefix):
            continue
        rel = path[len(prefix):]
        if "/" in rel and not rel.startswith("examples/"):
            continue
        base = rel[:-3] if rel.endswith(".gz") else rel
        stem, ext = os.path.splitext(os.path.basename(base))
        if ext.lower() not in DOC_SUFFIXES and stem.lower() != "copyright":
            continue
        try:
            if rel.endswith(".gz"):
                with gzip.open(path, "rb") as f:
                    data = f.read(DOC_LIMIT + 1)
            else:
                with open(path, "rb") as f:
                    data = f.read(DOC_LIMIT + 1)
        except OSError:
            continue
        if len(data) > DOC_LIMIT or b"\0" in data:
            continue
        out.append((base.replace("/", "_"), data))
    return out


def place_texts(layout, form):
    for path in sorted(os.listdir("/usr/share/common-licenses")):
        source = os.path.join("/usr/share/common-licenses", path)
        if os.path.isfile(source):
            layout.copy(f"Desktop/licenses/{path}.txt", source, "licence")
    packages = installed_packages() if form == "full" else ALL_PACKAGES
    for package in packages:
        for name, data in doc_texts(package):
            if name == "copyright":
                layout.write(f"Desktop/copyright/{package}.txt", data, f"/usr/share/doc/{package}/copyright",
                             "licence")
            else:
                rel = name if name.lower().endswith(".txt") else name + ".txt"
                layout.write(f"Documents/docs/{package}/{rel}", data, f"/usr/share/doc/{package}/{name}", "doc")


def place_configs(layout, form):
    packages = installed_packages() if form == "full" else CONFIG_PACKAGES
    for package in packages:
        for path in dpkg_files(package):
            if not (path.endswith(".json") or path.endswith(".cfg")):
                continue
            if os.path.getsize(path) > DOC_LIMIT:
                continue
            rel = path.lstrip("/").replace("/", "_")
            layout.copy(f"{MC}/config/{package}/{rel}", path, "config")


def place_python(layout, form):
    """Debian's Python library and modules as an installation in Documents."""
    roots = {"/usr/lib/python3.11/": "Documents/Python311/Lib/",
             "/usr/lib/python3/dist-packages/": "Documents/Python311/Lib/site-packages/"}
    if form == "full":
        sources = []
        for root in roots:
            for dirpath, dirnames, filenames in os.walk(root):
                dirnames[:] = sorted(d for d in dirnames if d != "__pycache__")
                for f in sorted(filenames):
                    p = os.path.join(dirpath, f)
                    if os.path.isfile(p) and not os.path.islink(p):
                        sources.append(p)
    else:
        sources = [p for package in PYTHON_PACKAGES for p in dpkg_files(package)]
    for path in sources:
        for root, dest in roots.items():
            if path.startswith(root):
                layout.copy(dest + path[len(root):], path, "python")
                break


def place_dlls(layout, form):
    dlls = sorted(os.path.join(MINGW_DLLS, f) for f in os.listdir(MINGW_DLLS) if f.endswith(".dll"))
    wine = sorted(f for f in os.listdir(WINE_DLLS) if f.endswith(".dll"))
    if form != "full":
        wine = wine[::FAST_DLL_STEP]
    dlls += [os.path.join(WINE_DLLS, f) for f in wine]
    for path in dlls:
        if os.path.getsize(path) <= DLL_LIMIT:
            layout.copy(f"Downloads/dll/{os.path.basename(path)}", path, "dll")


def build(home, form):
    """Fills the profile folder `home` (its walked folders are emptied first);
    returns the Layout."""
    for rel in (MC, "Downloads", "Desktop", "Documents"):
        shutil.rmtree(os.path.join(home, rel), ignore_errors=True)
        os.makedirs(os.path.join(home, rel), exist_ok=True)
    layout = Layout(home)
    place_jars(layout, form)
    place_texts(layout, form)
    place_configs(layout, form)
    place_python(layout, form)
    place_dlls(layout, form)
    return layout


def registry_text(form):
    """Clean registry content (Windows build): an uninstall entry for every
    package of the corpus, as per-user installers write them, with the
    package's own description."""
    packages = installed_packages() if form == "full" else ALL_PACKAGES
    out = subprocess.run(["dpkg-query", "-W", "-f=${Package}\t${Version}\t${binary:Summary}\n"] + packages,
                         capture_output=True, text=True)
    lines = ["REGEDIT4", ""]
    key = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
    for row in sorted(out.stdout.splitlines()):
        parts = row.split("\t")
        if len(parts) != 3:
            continue
        name, version, summary = parts
        lines.append(f"[{key}\\{name}]")
        for value, data in (("DisplayName", summary), ("DisplayVersion", version), ("Publisher", "Debian"),
                            ("InstallLocation", f"C:\\Program Files\\{name}")):
            data = data.replace("\\", "\\\\").replace('"', '\\"')
            lines.append(f'"{value}"="{data}"')
        lines.append("")
    return "\n".join(lines) + "\n"


def bam_text(prefix):
    """BAM entries (programs that ran) for every program Wine installs in
    the prefix's system folder."""
    system32 = os.path.join(prefix, "drive_c", "windows", "system32")
    exes = sorted(f for f in os.listdir(system32) if f.lower().endswith(".exe"))
    key = ("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\bam\\State\\UserSettings\\"
           "S-1-5-21-1000-1000-1000-1001")
    lines = ["REGEDIT4", "", f"[{key}]"]
    for exe in exes:
        lines.append(f'"\\\\Device\\\\HarddiskVolume3\\\\Windows\\\\System32\\\\{exe}"=hex:01,02,03,04')
    return "\n".join(lines) + "\n\n"


def memory_strings(layout, limit=30000):
    """What the clean Java process holds: the class names of the JARs of the
    corpus in their order, up to `limit` characters (a JVM that loaded the
    libraries keeps their names)."""
    import zipfile
    held = []
    total = 0
    for rel, source, category in layout.files:
        if category != "jar":
            continue
        try:
            with zipfile.ZipFile(source) as z:
                names = [n[:-6].replace("/", ".") for n in z.namelist() if n.endswith(".class")]
        except (OSError, zipfile.BadZipFile):
            continue
        for n in names:
            if total + len(n) + 1 > limit:
                return held
            held.append(n)
            total += len(n) + 1
    return held
