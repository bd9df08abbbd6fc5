"""The detection tables as the checker itself holds them, read from the
sources: the signature catalogue (src/detect/signatures.txt) and the rule and
marker tables written as C++ initializer lists.

Nothing here restates a table: every row comes from the file the program is
built from, so the dirty corpus follows the tables as they change. A table
that cannot be found or read stops the harness with the file and the name.
"""

import os
import re

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class TableError(Exception):
    pass


# ---------------------------------------------------------------------------
# The signature catalogue.

LIST_FIELDS = ("file_names", "artifact_names", "keywords", "jar_markers", "mod_ids")


def read_catalogue(path=None):
    """The catalogue's entries in table order, each a dict with number, name,
    level, ban_days, description and the five lists."""
    path = path or os.path.join(TOP, "src", "detect", "signatures.txt")
    entries = []
    current = None
    with open(path, encoding="utf-8-sig") as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.rstrip("\r\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            m = re.match(r"^entry\s+(\d+)\s*$", line)
            if m:
                current = {"number": int(m.group(1)), "name": "", "level": "", "ban_days": None,
                           "description": ""}
                for field in LIST_FIELDS:
                    current[field] = []
                entries.append(current)
                continue
            m = re.match(r"^([a-z_]+):\s*(.*)$", line)
            if not m or current is None:
                raise TableError(f"{path}:{lineno}: unexpected line")
            key, value = m.group(1), m.group(2).strip()
            if key in LIST_FIELDS:
                current[key] = [item.strip() for item in value.split("|") if item.strip()]
            elif key == "ban_days":
                current[key] = int(value)
            else:
                current[key] = value
    if not entries:
        raise TableError(f"{path}: no entries")
    return entries


# ---------------------------------------------------------------------------
# C++ initializer lists.

_TOKEN = re.compile(r"""
    (?P<ws>\s+|//[^\n]*|/\*.*?\*/)
  | (?P<str>u8"(?:[^"\\\n]|\\.)*"|"(?:[^"\\\n]|\\.)*")
  | (?P<chr>'(?:[^'\\\n]|\\.)')
  | (?P<num>-?\d+)
  | (?P<ident>[A-Za-z_][A-Za-z_0-9]*(?:\.c_str\(\))?)
  | (?P<punct>[{},])
""", re.X | re.S)

_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "\\": "\\", '"': '"', "'": "'"}


def _unescape(body):
    out = []
    i = 0
    raw = body.encode("utf-8")
    data = bytearray()
    while i < len(raw):
        c = raw[i:i + 1]
        if c == b"\\":
            n = raw[i + 1:i + 2].decode()
            if n == "x":
                m = re.match(rb"[0-9a-fA-F]+", raw[i + 2:])
                data.append(int(m.group(0), 16))
                i += 2 + len(m.group(0))
                continue
            data += _ESCAPES[n].encode()
            i += 2
            continue
        data += c
        i += 1
    out.append(data.decode("utf-8"))
    return "".join(out)


def _string_constants(source):
    """File-level string constants: constexpr char arrays and pointers, and
    std::string(count, 'c')."""
    consts = {}
    for m in re.finditer(r'(?:constexpr\s+)?const\s+char\s*(?:\*\s*(?:const\s+)?)?(k\w+)\s*(?:\[\s*\])?\s*=\s*((?:"(?:[^"\\\n]|\\.)*"\s*)+);',
                         source):
        consts[m.group(1)] = "".join(_unescape(s) for s in re.findall(r'"((?:[^"\\\n]|\\.)*)"', m.group(2)))
    for m in re.finditer(r"std::string\s+(k\w+)\s*\(\s*(\d+)\s*,\s*'(.)'\s*\)\s*;", source):
        consts[m.group(1)] = m.group(3) * int(m.group(2))
    # The labels of the kinds of evidence: evidence_text(Evidence::x) or
    # evidence_label(Evidence::x), as base/evidence.h gives them.
    for m in re.finditer(r"(?:std::string|std::string_view)\s+(k\w+)\s*=\s*"
                         r"evidence_(?:text|label)\(\s*Evidence::(\w+)\s*\)\s*;", source):
        consts[m.group(1)] = evidence_labels()[m.group(2)]
    return consts


_EVIDENCE = None


def evidence_labels():
    """Evidence kind -> label, from the one table in src/base/evidence.h."""
    global _EVIDENCE
    if _EVIDENCE is None:
        path = os.path.join(TOP, "src", "base", "evidence.h")
        with open(path, encoding="utf-8") as f:
            source = f.read()
        _EVIDENCE = {m.group(1): _unescape(m.group(2))
                     for m in re.finditer(r'\{\s*Evidence::(\w+)\s*,\s*"((?:[^"\\\n]|\\.)*)"', source)}
        if not _EVIDENCE:
            raise TableError(f"{path}: the table of evidence labels not found")
    return _EVIDENCE


def _initializer(source, name, path):
    m = re.search(r"\b" + re.escape(name) + r"\b[^=;{]*=\s*(\{)", source)
    if not m:
        raise TableError(f"{path}: table {name} not found")
    start = m.start(1)
    depth = 0
    i = start
    in_str = None
    while i < len(source):
        c = source[i]
        if in_str:
            if c == "\\":
                i += 2
                continue
            if c == in_str:
                in_str = None
        elif c in "\"'":
            in_str = c
        elif c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
            if depth == 0:
                return source[start:i + 1]
        i += 1
    raise TableError(f"{path}: table {name} has no end")


def _parse(text, consts, path, name):
    tokens = []
    pos = 0
    while pos < len(text):
        m = _TOKEN.match(text, pos)
        if not m:
            raise TableError(f"{path}: table {name}: cannot read {text[pos:pos + 30]!r}")
        pos = m.end()
        kind = m.lastgroup
        if kind == "ws":
            continue
        tokens.append((kind, m.group(kind)))

    def value(i):
        kind, tok = tokens[i]
        if tok == "{":
            items = []
            i += 1
            while tokens[i][1] != "}":
                item, i = value(i)
                items.append(item)
                if tokens[i][1] == ",":
                    i += 1
            return items, i + 1
        if kind == "str":
            # Adjacent literals are one string.
            s = ""
            while i < len(tokens) and tokens[i][0] == "str":
                lit = tokens[i][1]
                s += _unescape(lit[lit.index('"') + 1:-1])
                i += 1
            return s, i
        if kind == "chr":
            return _unescape(tok[1:-1]), i + 1
        if kind == "num":
            return int(tok), i + 1
        ident = tok[:-len(".c_str()")] if tok.endswith(".c_str()") else tok
        if ident not in consts:
            raise TableError(f"{path}: table {name}: unknown constant {ident}")
        return consts[ident], i + 1

    result, end = value(0)
    if end != len(tokens):
        raise TableError(f"{path}: table {name}: trailing text")
    # std::array's double braces.
    while len(result) == 1 and isinstance(result[0], list) and result[0] and isinstance(result[0][0], list):
        result = result[0]
    return result


def read_table(relpath, name, row_len):
    """The rows of table `name` in src/`relpath`, each a list of its fields;
    rows must have `row_len` fields."""
    path = os.path.join(TOP, "src", relpath)
    with open(path, encoding="utf-8") as f:
        source = f.read()
    rows = _parse(_initializer(source, name, path), _string_constants(source), path, name)
    if not rows:
        raise TableError(f"{path}: table {name} is empty")
    for row in rows:
        if not isinstance(row, list) or len(row) != row_len:
            raise TableError(f"{path}: table {name}: a row of {row_len} fields expected, got {row!r}")
    return rows


def read_list(relpath, name):
    """A flat table of strings."""
    path = os.path.join(TOP, "src", relpath)
    with open(path, encoding="utf-8") as f:
        source = f.read()
    rows = _parse(_initializer(source, name, path), _string_constants(source), path, name)
    if not rows or not all(isinstance(r, str) for r in rows):
        raise TableError(f"{path}: table {name}: a list of strings expected")
    return rows


def _function_table(relpath, function):
    """The `rules` table inside `function()` (the pattern rule tables)."""
    path = os.path.join(TOP, "src", relpath)
    with open(path, encoding="utf-8") as f:
        source = f.read()
    m = re.search(r"\b" + re.escape(function) + r"\s*\(\s*\)\s*\{", source)
    if not m:
        raise TableError(f"{path}: function {function} not found")
    body = source[m.end():]
    rows = _parse(_initializer(body, "rules", path), _string_constants(source), path, function)
    for row in rows:
        if len(row) != 6 or not isinstance(row[4], list):
            raise TableError(f"{path}: {function}: unexpected row {row!r}")
    return [{"name": r[0], "level": r[1], "match_type": r[2], "description": r[3], "patterns": r[4],
             "min_count": r[5]} for r in rows]


class Tables:
    """Every table the dirty corpus is generated from."""

    def __init__(self):
        self.catalogue = read_catalogue()
        self.file_name_rules = _function_table("detect/rules.cpp", "file_name_rules")
        self.jar_content_rules = _function_table("detect/rules.cpp", "jar_content_rules")
        self.inject_paths = [dict(zip(("threat", "description", "fragment"), r))
                             for r in read_table("analyze/jar_detectors.cpp", "kInjectPaths", 3)]
        self.inject_blobs = [dict(zip(("threat", "description", "marker"), r))
                             for r in read_table("analyze/jar_detectors.cpp", "kInjectBlobs", 3)]
        self.counted_markers = [dict(zip(("threat", "description", "marker", "min_count"), r))
                                for r in read_table("analyze/jar_detectors.cpp", "kCountedMarkers", 4)]
        self.dll_rules = [dict(zip(("threat", "description", "marker", "size_kb"), r))
                          for r in read_table("analyze/content_scan.cpp", "kDllRules", 4)]
        self.text_markers = [dict(zip(("marker", "description"), r))
                             for r in read_table("analyze/content_scan.cpp", "kTextMarkers", 2)]
        self.memory_rules = [dict(zip(("threat", "marker", "description"), r))
                             for r in read_table("traces/java_memory.cpp", "kJavaMemoryRules", 3)]
        self.dps_markers = read_list("traces/java_memory.cpp", "kDpsReferenceMarkers")
        self.reg_markers = [dict(zip(("threat", "marker"), r))
                            for r in read_table("traces/registry_traces.cpp", "kRegCheatMarkers", 2)]
        self.version_weights = [dict(zip(("version", "max_kib"), r))
                                for r in read_table("traces/system_traces.cpp", "kVersionWeights", 2)]
        self.mono_package = self._mono_package()
        self.english = set(read_list("detect/vocabulary.cpp", "kEnglishWords"))
        self.programming = set(read_list("detect/vocabulary.cpp", "kProgrammingWords"))
        self.vocabulary = self.english | self.programming

    def word_class(self, marker):
        """The checker's classes of markers (src/detect/vocabulary.cpp):
        "english", "term" (a programming term, two vocabulary words, a
        programming word behind one letter, four bytes or fewer) or
        "distinctive"."""
        n = "".join(c for c in marker.lower() if c not in " -._")
        if n in self.english:
            return "english"
        if len(n) <= 4 or n in self.vocabulary or n[1:] in self.programming or any(n[:i] in self.vocabulary and n[i:] in self.vocabulary
                                                       for i in range(1, len(n))):
            return "term"
        return "distinctive"

    def is_ordinary(self, marker):
        return self.word_class(marker) != "distinctive"

    @staticmethod
    def _mono_package():
        path = os.path.join(TOP, "src", "analyze", "jar_detectors.cpp")
        with open(path, encoding="utf-8") as f:
            consts = _string_constants(f.read())
        if "kMonoPackage" not in consts:
            raise TableError(f"{path}: kMonoPackage not found")
        return consts["kMonoPackage"]

    def summary(self):
        return {
            "catalogue entries": len(self.catalogue),
            "file-name rules": len(self.file_name_rules),
            "JAR content rules": len(self.jar_content_rules),
            "inject paths": len(self.inject_paths),
            "inject blobs": len(self.inject_blobs),
            "counted markers": len(self.counted_markers),
            "DLL rules": len(self.dll_rules),
            "text markers": len(self.text_markers),
            "memory rules": len(self.memory_rules),
            "reference stamps": len(self.dps_markers),
            "registry markers": len(self.reg_markers),
            "version weights": len(self.version_weights),
        }


if __name__ == "__main__":
    t = Tables()
    for k, v in t.summary().items():
        print(f"{k}: {v}")
    print(t.inject_blobs[26], t.file_name_rules[19], t.memory_rules[13], t.mono_package)
