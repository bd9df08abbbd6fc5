#!/usr/bin/python3
"""Turns the summaries the harness leaves (build/accuracy/<form>/summary.json)
into the figures of FIGURES.md: per executable and route the false findings
and misses, the distinct false threat names with an example path each, and
the artifacts missed or reported under another name.

    figures.py build/accuracy/fast/summary.json [build/accuracy/full/summary.json ...]
"""

import json
import re
import sys


def short_path(path):
    """The path below the profile folder, the same for both builds."""
    p = path.replace("\\", "/")
    m = re.search(r"/drive_c/users/[^/]+/(.*)$", p) or re.search(r"^C:/users/[^/]+/(.*)$", p, re.I)
    return "~/" + m.group(1) if m else path


def table(summary):
    lines = []
    names = list(summary["targets"])
    routes = [r for r in next(iter(summary["targets"].values()))["routes"]
              if any(any(t["routes"][r].values()) for t in summary["targets"].values())]
    head = "| route | " + " | ".join(f"{n}: false | {n}: misses | {n}: other name" for n in names) + " | artifacts | n/a |"
    lines.append(head)
    lines.append("|" + "---|" * (1 + 3 * len(names) + 2))
    for r in routes + ["total"]:
        cells = []
        for n in names:
            row = summary["targets"][n]["totals"] if r == "total" else summary["targets"][n]["routes"][r]
            cells += [str(row["false"]), str(row["misses"]), str(row["misnamed"])]
        first = summary["targets"][names[-1]]
        row = first["totals"] if r == "total" else first["routes"][r]
        lines.append(f"| {r} | " + " | ".join(cells) + f" | {row['artifacts']} | {row['n/a']} |")
    return lines


def distinct_false(summary):
    seen = {}
    for name, t in summary["targets"].items():
        for f in t["false_findings"]:
            key = (f["threat_name"], f["route"], f["match_type"])
            entry = seen.setdefault(key, {"count": {}, "example": short_path(f["path"]), "level": f["level"]})
            entry["count"][name] = entry["count"].get(name, 0) + 1
    lines = ["| threat | level | route (match type) | " + " | ".join(summary["targets"]) + " | example |",
             "|---|---|---|" + "---|" * len(summary["targets"]) + "---|"]
    for (threat, route, mt), e in sorted(seen.items(), key=lambda kv: (-sum(kv[1]["count"].values()), kv[0])):
        counts = " | ".join(str(e["count"].get(n, 0)) for n in summary["targets"])
        lines.append(f"| {threat} | {e['level']} | {route} ({mt}) | {counts} | `{e['example']}` |")
    return lines


def missed(summary):
    seen = {}
    for name, t in summary["targets"].items():
        for m in t["misses"]:
            seen.setdefault((m["route"], m["source"], m["evidence"], m["expected"], "not reported"), []).append(name)
        for m in t["misnamed"]:
            seen.setdefault((m["route"], m["source"], m["evidence"], m["expected"], "as " + m["got"]),
                            []).append(name)
    lines = ["| route | artifact | evidence | expected | outcome | builds |", "|---|---|---|---|---|---|"]
    for (route, source, evidence, expected, outcome), builds in sorted(seen.items()):
        ev = evidence.replace("|", "\\|")
        lines.append(f"| {route} | {source} | `{ev}` | {expected} | {outcome.replace('|', '/')} | "
                     f"{', '.join(builds)} |")
    return lines


def main(paths):
    out = []
    for path in paths:
        with open(path, encoding="utf-8") as f:
            s = json.load(f)
        files = ", ".join(f"{v} {k}" for k, v in sorted(s["clean_files"].items()))
        out.append(f"## {s['form']} form")
        out.append("")
        out.append(f"Clean corpus: {files}. Dirty corpus: {s['dirty_artifacts']} artifacts.")
        out.append("Scan times: " + "; ".join(f"{n} {t['clean_seconds']} s clean, {t['dirty_seconds']} s dirty"
                                              for n, t in s["targets"].items()) + ".")
        out.append("")
        out += table(s)
        out.append("")
        out.append("Distinct false findings (count per build, one example path):")
        out.append("")
        out += distinct_false(s)
        out.append("")
        out.append("Artifacts of the dirty corpus not reported, or reported under another name:")
        out.append("")
        out += missed(s)
        out.append("")
    print("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1:])
