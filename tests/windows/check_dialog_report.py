#!/usr/bin/env python3
"""Checks the report of fernquill.exe --selftest against the Linux CLI's listing of the same image.

  check_dialog_report.py REPORT LINUX_CLI IMAGE

The report holds, per section ("[root]", then "[folder NAME]" for each folder of the root,
after it was opened and its deleted rows ticked), what the controls show: drive items, folder items and rows (tick, then
the texts of each column). Each section must show the directory as the CLI lists it: the same
folders in the same order, the same files with the same texts; in the opened folder exactly the
deleted rows are ticked, and each recovery of them
("recovered" lines) had no file partial or failed.
"""
import json
import subprocess
import sys

GO_UP = "返回上级目录"
STATUS = {True: "已经删除", False: "正在使用"}


def sections(path):
    out, cur = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f.read().split("\n"):
            if not line:
                continue
            if line.startswith("[") and line.endswith("]"):
                cur = line[1:-1]
                out[cur] = {"drive": [], "folder": [], "row": [], "message": [], "recovered": []}
                continue
            kind, _, rest = line.partition("\t")
            if cur is None or kind not in out[cur]:
                raise SystemExit(f"unexpected report line: {line!r}")
            out[cur][kind].append(rest.split("\t"))
    return out


def cli_listing(cli, image, folder):
    args = [cli, "list", image, "--json"] + ([folder] if folder else [])
    res = subprocess.run(args, capture_output=True, check=True)
    return json.loads(res.stdout)


def check(report, cli, image):
    errors = []
    secs = sections(report)
    if "root" not in secs:
        return ["no [root] section: the scan did not end"]
    for name, sec in secs.items():
        folder = "" if name == "root" else name[len("folder "):]
        want = cli_listing(cli, image, folder)
        for (line,) in sec["recovered"]:
            if "部分 0, 失败 0" not in line:
                errors.append(f"{name}: {line}")
        if sec["message"]:
            errors.append(f"{name}: messages {sec['message']}")
        if len(sec["drive"]) != 1:
            errors.append(f"{name}: drive list {sec['drive']}, want the image alone")
        got_dirs = [f[0] for f in sec["folder"] if f[0] != GO_UP]
        want_dirs = [e["name"] for e in want if e["directory"]]
        if got_dirs != want_dirs:
            errors.append(f"{name}: folders {got_dirs}, want {want_dirs}")
        if folder and (not sec["folder"] or sec["folder"][0][0] != GO_UP):
            errors.append(f"{name}: the go-up item is not first")
        files = [e for e in want if not e["directory"]]
        if len(sec["row"]) != len(files):
            errors.append(f"{name}: {len(sec['row'])} rows, want {len(files)}")
        for row, e in zip(sec["row"], files):
            tick, texts = row[0], row[1:]
            texts += [""] * (7 - len(texts))
            want_texts = [e["name"], STATUS[e["deleted"]], e["recoverability"], texts[3],
                          e["created"], e["modified"], e["accessed"]]
            if texts != want_texts:
                errors.append(f"{name}: row {texts}, want {want_texts}")
            want_tick = "[x]" if (folder and e["deleted"]) else "[ ]"
            if tick != want_tick:
                errors.append(f"{name}: {e['name']} shown {tick}, want {want_tick}")
    root_dirs = [f[0] for f in secs["root"]["folder"] if f[0] != GO_UP]
    missing = [n for n in root_dirs if "folder " + n not in secs]
    if missing:
        errors.append(f"folders of the root never opened: {missing}")
    if not any(row[0] == "[x]" for sec in secs.values() for row in sec["row"]):
        errors.append("no deleted row was ticked in any folder")
    return errors


def main():
    report, cli, image = sys.argv[1:4]
    errors = check(report, cli, image)
    for e in errors[:20]:
        print("  " + e)
    sys.exit(1 if errors else 0)


if __name__ == "__main__":
    main()
