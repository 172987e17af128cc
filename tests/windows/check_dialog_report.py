#!/usr/bin/env python3
"""Checks the report of fernquill.exe --selftest against the Linux CLI's listing of the same image.

  check_dialog_report.py REPORT LINUX_CLI IMAGE

The report holds, per section ("[root]", then "[folder NAME]" for each folder of the root,
after it was opened and its deleted rows ticked), what the controls show: drive items, folder
items (text, picture, tooltip) and rows (tick, then the texts of each column). Each section must
show the directory as the CLI lists it: the volume's own folders in the same order with the
picture of their status, then the folders the program adds (the orphan folder, found volumes, the
files found by type), each with its own picture and a tooltip saying what it holds, and at the
root the item of every deleted file last; the same files with the same texts; in the opened
folder exactly the deleted rows are ticked, and each recovery of them ("recovered" lines) had no file partial or failed.
"[filter N]" sections show the first such folder ("in") under the filter row's settings ("args",
as the CLI's options): the rows the CLI lists with those options, still ticked, the count line,
and the rows exported to a CSV file ("export"). "[preview]" is the preview of that folder's first
deleted file: its title, its information line, and its text ("text", a file) as the CLI
recovers the file. "[every deleted file]" is the list the root's last tree item opens, with
each file's folder, and "[root again]" the root after going back. "[recover by button]" and
"[cancelled recovery]": the folder's ticked files recovered through the Recover button on the
worker ("state": what the buttons are while it runs and after; "dest": where the files went),
and a recovery cancelled at once. "[enter on NAME]", "[backspace]", "[enter in the list]": what
the keys did.

Then "[window]": the system menu's About entry, the About box, the manual beside the program,
the drive chosen; "[dropdown]": nothing chosen after the drive list was opened and closed, and
Start asking for a drive; and "[layout ...]" sections, where the controls stand (client
coordinates; the page's controls in the page's) after the window was resized and the bar between
tree and page dragged ("[drag X]": let go at X of the frame). The layout must follow the window's rules:
the frame from 100 pixels down to 35 above the bottom, the tree and the page side by side in it
(the tree's share 40 % until a drag sets another; the page keeping 480 pixels, or what its row
of buttons needs with Recover if that is more, wherever the frame has room for it), the
manual and About buttons, the progress bar and the notice kept to the right and bottom edges,
the page's list and buttons kept to the page's edges.
"""
import csv
import json
import os
import re
import subprocess
import sys
import tempfile

GO_UP = "返回上级目录"
STATUS = {True: "已经删除", False: "正在使用"}
NO_DRIVE = "请选择要扫描的驱动器！"
FLAT = "全部已删除文件"
IMAGE = {"go_up": "4", True: "2", False: "0", "flat": "5", "orphans": "6", "found_volume": "7", "found_by_type": "8"}
# What each folder the program adds holds, said in its tooltip after its name.
ADDED_TIP = {"flat": "kFlatViewTip", "orphans": "kOrphanFolderTip", "found_volume": "kFoundVolumeTip",
             "found_by_type": "kFoundByTypeTip"}
KINDS = ("drive", "folder", "row", "message", "recovered", "sysmenu", "about", "manual", "chosen", "images",
         "client", "rect", "drop", "in", "args", "count", "export", "preview", "text", "state", "dest",
         "dpi", "overlap", "outside", "bar", "question", "field", "focus", "selected", "alive", "placed",
         "bitmap", "open-folder", "cut")
# The frame's border, the bar's width, the least width the layout leaves to the page (unless its
# row of buttons needs more), the space between those buttons: pixels at 96 DPI, as every length
# of the layout; the window scales them to its DPI as MulDiv does.
INSET96, BAR96, PAGE_MIN96, GAP96 = 2, 5, 480, 15
ROW_BUTTONS = ("select-all", "select-none", "invert", "select-deleted")


def scaler(dpi):
    return lambda v: (v * dpi + 48) // 96


def texts():
    """The window's texts as the shared headers define them."""
    out = {}
    for name in ("window_texts.h", "messages.h"):
        header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "navigator", name)
        with open(header, encoding="utf-8") as f:
            out.update(re.findall(r'inline constexpr const char\* (k\w+) =\s*"([^"]*)";', f.read()))
    return out


def sections(path):
    out, cur = {}, None  # sections in the report's order
    with open(path, encoding="utf-8") as f:
        for line in f.read().split("\n"):
            if not line:
                continue
            if line.startswith("[") and line.endswith("]"):
                cur = line[1:-1]
                out[cur] = {k: [] for k in KINDS}
                continue
            kind, _, rest = line.partition("\t")
            if cur is None or kind not in out[cur]:
                raise SystemExit(f"unexpected report line: {line!r}")
            out[cur][kind].append(rest.split("\t"))
    return out


def cli_listing(cli, image, folder, extra=()):
    args = [cli, "list", image, "--json"] + ([folder] if folder else []) + list(extra)
    res = subprocess.run(args, capture_output=True, check=True)
    return json.loads(res.stdout)


def added_kind(e):
    """Which folder the program adds a root entry of the CLI's listing is, or None for a folder
    of the volume."""
    if not e["directory"]:
        return None
    if e.get("orphan") and "/" not in e["path"]:
        return "orphans"
    if "found_volume" in e:
        return "found_volume"
    if e["name"] == texts()["kCarvedRootName"] and "/" not in e["path"]:
        return "found_by_type"
    return None


def check(report, cli, image):
    errors = []
    t = texts()
    secs = sections(report)
    if "root" not in secs:
        return ["no [root] section: the scan did not end"]
    for name, sec in secs.items():
        if name != "root" and not name.startswith("folder "):
            continue
        folder = "" if name == "root" else name[len("folder "):]
        want = cli_listing(cli, image, folder)
        ticked = sum(1 for row in sec["row"] if row[0] == "[x]")
        for (line,) in sec["recovered"]:
            if f"成功 {ticked}, 部分 0, 失败 0" not in line:
                errors.append(f"{name}: {line}, want all {ticked} ticked files recovered whole")
        if sec["message"]:
            errors.append(f"{name}: messages {sec['message']}")
        if len(sec["drive"]) != 1:
            errors.append(f"{name}: drive list {sec['drive']}, want the image alone")
        # The volume's own folders as the CLI lists them, then the folders the program adds.
        got_dirs = [f[0] for f in sec["folder"] if f[0] not in (GO_UP, FLAT)]
        dirs = [e for e in want if e["directory"]]
        want_dirs = [e["name"] for e in dirs if added_kind(e) is None] + [e["name"] for e in dirs if added_kind(e)]
        if got_dirs != want_dirs:
            errors.append(f"{name}: folders {got_dirs}, want {want_dirs}")
        if folder and (not sec["folder"] or sec["folder"][0][0] != GO_UP):
            errors.append(f"{name}: the go-up item is not first")
        if not folder and (not sec["folder"] or sec["folder"][-1][0] != FLAT):
            errors.append(f"{name}: the item of every deleted file is not last")
        kind = {e["name"]: added_kind(e) or e["deleted"] for e in dirs}
        for item in sec["folder"]:
            text, picture, tip = (item + ["", ""])[:3]
            key = "go_up" if text == GO_UP else ("flat" if text == FLAT and not folder else kind.get(text))
            if key is None:
                continue
            if key == "go_up":
                want_tip = text
            elif key in ADDED_TIP:
                want_tip = f"{text}：{t[ADDED_TIP[key]]}"
            else:
                want_tip = f"{text}-{STATUS[key]}"
            if picture != IMAGE[key] or tip != want_tip:
                errors.append(f"{name}: folder {text!r} has picture {picture} and tooltip {tip!r}, "
                              f"want {IMAGE[key]} and {want_tip!r}")
        files = [e for e in want if not e["directory"]]
        if len(sec["row"]) != len(files):
            errors.append(f"{name}: {len(sec['row'])} rows, want {len(files)}")
        for row, e in zip(sec["row"], files):
            tick, shown = row[0], row[1:]
            shown += [""] * (7 - len(shown))
            want_texts = [e["name"], STATUS[e["deleted"]], shown[2], e["created"], e["modified"],
                          e["accessed"], e["recoverability"]]
            if shown != want_texts:
                errors.append(f"{name}: row {shown}, want {want_texts}")
            want_tick = "[x]" if (folder and e["deleted"]) else "[ ]"
            if tick != want_tick:
                errors.append(f"{name}: {e['name']} shown {tick}, want {want_tick}")
    root_dirs = [f[0] for f in secs["root"]["folder"] if f[0] not in (GO_UP, FLAT)]
    missing = [n for n in root_dirs if "folder " + n not in secs]
    if missing:
        errors.append(f"folders of the root never opened: {missing}")
    if not any(row[0] == "[x]" for sec in secs.values() for row in sec["row"]):
        errors.append("no deleted row was ticked in any folder")
    errors += check_filters(secs, cli, image)
    errors += check_preview(secs, cli, image)
    errors += check_sorted(secs, cli, image)
    errors += check_flat(secs, cli, image)
    errors += check_recovery_by_button(secs, cli, image)
    errors += check_keys(secs)
    errors += check_window(secs)
    errors += check_layouts(secs)
    errors += check_fit(secs)
    errors += check_escape(secs)
    errors += check_selection(secs, cli, image)
    errors += check_pictures(secs)
    return errors


def check_filters(secs, cli, image):
    """The list under a filter holds what the CLI lists with the same options, ticked as the
    folder was (the deleted rows, hidden ones included in the count), and exports as shown."""
    t = texts()
    errors, seen = [], 0
    for name, sec in secs.items():
        if not name.startswith("filter "):
            continue
        seen += 1
        folder = sec["in"][0][0] if sec["in"] else ""
        args = sec["args"][0] if sec["args"] else []
        what = f"{name} ({folder} {' '.join(args)})"
        every = [e for e in cli_listing(cli, image, folder) if not e["directory"]]
        want = [e for e in cli_listing(cli, image, folder, args) if not e["directory"]]
        got = [(r[1], r[0]) for r in sec["row"]]
        want_rows = [(e["name"], "[x]" if e["deleted"] else "[ ]") for e in want]
        if got != want_rows:
            errors.append(f"{what}: rows {got}, want {want_rows}")
        ticked = [e for e in every if e["deleted"]]
        count = t["kFilterCountText"].replace("%1", str(len(want))).replace("%2", str(len(every)))
        if ticked:
            mb = "%.2f" % (sum(e["size"] for e in ticked) / 1048576.0)
            count += t["kFilterTickedText"].replace("%1", str(len(ticked))).replace("%2", mb)
        if sec["count"] != [[count]]:
            errors.append(f"{what}: count {sec['count']}, want {count!r}")
        if not sec["export"]:
            errors.append(f"{what}: nothing exported")
            continue
        with open(sec["export"][0][0], encoding="utf-8-sig", newline="") as f:
            lines = list(csv.reader(f))
        want_csv = [[e["name"], str(e["size"])] for e in want]
        got_csv = [[line[0], line[-1]] for line in lines[1:]]
        # The seven columns shown, then the size in bytes.
        if not lines or len(lines[0]) != 8 or lines[0][-1] != t["kExportSizeHeader"] or got_csv != want_csv:
            errors.append(f"{what}: exported {lines[:1]} {got_csv}, want the rows shown {want_csv}")
    if seen == 0:
        errors.append("no folder was filtered")
    return errors


# What the buttons a recovery changes are (shown, usable) while it runs, once Cancel was
# pressed, and after it ended.
STATES = {
    "running": {"recover": ("hidden", "disabled"), "cancel": ("shown", "enabled"), "select-all": ("shown", "disabled"),
                "start": ("shown", "disabled"), "progress": ("shown", None)},
    "cancelling": {"recover": ("shown", "disabled"), "cancel": ("hidden", "disabled"),
                   "select-all": ("shown", "disabled"), "start": ("shown", "disabled"), "progress": ("hidden", None)},
    "ended": {"recover": ("shown", "enabled"), "cancel": ("hidden", "disabled"), "select-all": ("shown", "enabled"),
              "start": ("shown", "enabled"), "progress": ("hidden", None)},
}


def check_states(name, sec):
    errors = []
    for when, button, shown, usable in sec["state"]:
        want_shown, want_usable = STATES[when][button]
        if shown != want_shown or (want_usable is not None and usable != want_usable):
            errors.append(f"{name}, {when}: {button} {shown} and {usable}, want {want_shown} and {want_usable or usable}")
    if {s[0] for s in sec["state"]} != ({"running", "ended"} if name == "recover by button" else {"cancelling", "ended"}):
        errors.append(f"{name}: states {sec['state']}")
    return errors


def check_recovery_by_button(secs, cli, image):
    """The Recover button recovers the folder's ticked (deleted) files on the worker: Cancel in
    its place while it runs, the completion notice naming no file as renamed, the files in the
    folder chosen; a recovery cancelled at once gives the buttons back as they were."""
    sec, cancelled = secs.get("recover by button"), secs.get("cancelled recovery")
    if sec is None or cancelled is None:
        return ["no recovery through the Recover button, or none cancelled"]
    errors = check_states("recover by button", sec) + check_states("cancelled recovery", cancelled)
    folder = sec["in"][0][0] if sec["in"] else ""
    deleted = [e for e in cli_listing(cli, image, folder) if not e["directory"] and e["deleted"]]
    message = sec["message"][0][0] if sec["message"] else ""
    if not message.startswith("文件恢复完成!") or "改名保存的文件" in message:
        errors.append(f"recover by button: notice {message!r}")
    dest = sec["dest"][0][0] if sec["dest"] else ""
    written = [os.path.join(dest, n) for n in os.listdir(dest)] if os.path.isdir(dest) else []
    if len(written) != len(deleted) or sum(os.path.getsize(p) for p in written) != sum(e["size"] for e in deleted):
        errors.append(f"recover by button: {len(written)} files in {dest!r}, want the {len(deleted)} deleted files")
    return errors


def check_keys(secs):
    """Enter on a folder of the tree opens it (as its section shows), Backspace goes back to the
    root, Enter in the list changes nothing."""
    entered = [n for n in secs if n.startswith("enter on ")]
    if not entered or "backspace" not in secs or "enter in the list" not in secs:
        return ["the keys were not tried"]
    errors = []
    name = entered[0][len("enter on "):]
    opened, root = secs[entered[0]], secs["root"]
    if opened["folder"] != secs.get("folder " + name, {}).get("folder"):
        errors.append(f"Enter on {name!r} shows {opened['folder'][:3]}, not the folder")
    if [r[1:] for r in opened["row"]] != [r[1:] for r in secs.get("folder " + name, {}).get("row", [])]:
        errors.append(f"Enter on {name!r}: rows differ from the folder's")
    for key in ("backspace", "enter in the list"):
        if secs[key]["folder"] != root["folder"] or [r[1:] for r in secs[key]["row"]] != [r[1:] for r in root["row"]]:
            errors.append(f"after {key}: {secs[key]['folder'][:3]}..., want the root")
    return errors


def check_flat(secs, cli, image):
    """Every deleted file of the volume, each with its folder, as the CLI lists them below the
    root; the tree holds the way back alone, and back at the root it is as it was."""
    sec = secs.get("every deleted file")
    if sec is None:
        return ["the list of every deleted file was not opened"]
    errors = []
    listed = subprocess.run([cli, "list", image, "--recursive", "--deleted-only", "--json"], capture_output=True, check=True)
    want = sorted(e["path"] for e in json.loads(listed.stdout) if not e["directory"] and e["deleted"])
    got = sorted(f"{r[-1]}/{r[1]}" if r[-1] else r[1] for r in sec["row"] if len(r) == 9)
    if len(got) != len(sec["row"]) or got != want:
        errors.append(f"every deleted file: {got[:5]}... ({len(got)}), want {want[:5]}... ({len(want)})")
    if any(r[2] != STATUS[True] for r in sec["row"]):
        errors.append("every deleted file: a row not deleted")
    if [f[:2] for f in sec["folder"]] != [[GO_UP, IMAGE["go_up"]]]:
        errors.append(f"every deleted file: tree {sec['folder']}, want the go-up item alone")
    again = secs.get("root again")
    if again is None or again["folder"] != secs["root"]["folder"] or again["row"] != secs["root"]["row"]:
        errors.append("back from every deleted file, the root is not as it was")
    return errors


def check_sorted(secs, cli, image):
    """The rows ordered by size after one click on its header, the other way after a second;
    rows of equal size keep the listing's order."""
    errors = []
    for how, down in (("up", False), ("down", True)):
        sec = secs.get(f"sorted size {how}")
        if sec is None:
            errors.append(f"the rows were not ordered by size ({how})")
            continue
        folder = sec["in"][0][0] if sec["in"] else ""
        files = [e for e in cli_listing(cli, image, folder) if not e["directory"]]
        want = [e["name"] for e in sorted(files, key=lambda e: -e["size"] if down else e["size"])]
        got = [r[1] for r in sec["row"]]
        if got != want:
            errors.append(f"ordered by size {how}: {got}, want {want}")
    return errors


def check_preview(secs, cli, image):
    t = texts()
    sec = secs.get("preview")
    if sec is None:
        return ["no preview of a deleted file"]
    folder = sec["in"][0][0] if sec["in"] else ""
    name, title, info = (sec["preview"][0] + ["", "", ""])[:3] if sec["preview"] else ("", "", "")
    rows = {r[1]: r[1:] for r in secs.get("folder " + folder, {"row": []})["row"]}
    if name not in rows:
        return [f"preview of {name!r}, not a row of {folder!r}"]
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([cli, "recover", image, f"{folder}/{name}", "--to", out], capture_output=True, check=True)
        with open(os.path.join(out, name), "rb") as f:
            data = f.read()
    kind, text = t["kPreviewHex"], None
    for encoding, key in (("utf-8", "kPreviewTextUtf8"), ("gb18030", "kPreviewTextGb18030")):
        try:
            text = data.decode(encoding)
        except UnicodeDecodeError:
            continue
        if "\0" not in text:
            kind = t[key]
            break
        text = None
    gap = t["kPreviewInfoGap"]
    want_info = gap.join([name, rows[name][2], t["kPreviewDeletedNote"], kind])
    errors = []
    if title != t["kPreviewTitle"].replace("%1", name):
        errors.append(f"preview title {title!r}")
    if info != want_info:
        errors.append(f"preview line {info!r}, want {want_info!r}")
    if text is not None:
        with open(sec["text"][0][0], encoding="utf-8") as f:
            shown = f.read()
        if shown != text.replace("\r", ""):
            errors.append(f"preview of {name} shows {shown[:60]!r}..., the file holds {text[:60]!r}...")
    return errors


def check_window(secs):
    t = texts()
    win = secs.get("window")
    if win is None:
        return ["no [window] section"]
    errors = []
    if win["sysmenu"] != [[t["kAboutMenuEntry"]]]:
        errors.append(f"system menu entry {win['sysmenu']}, want {t['kAboutMenuEntry']!r}")
    want_about = [t["kAboutTitle"], t["kAboutName"], t["kAboutLine"], t["kAboutAddress"], t["kOkButton"]]
    if win["about"] != [want_about]:
        errors.append(f"about box {win['about']}, want {want_about}")
    manual = win["manual"][0] if win["manual"] else ["", "missing"]
    if not manual[0].endswith("\\" + t["kManualFileName"]) or manual[1] != "found":
        errors.append(f"manual {manual}: want {t['kManualFileName']} found beside the program")
    drives = secs["root"]["drive"]
    if win["chosen"] != drives[:1]:
        errors.append(f"drive chosen {win['chosen']}, want the image's {drives[:1]}")
    if win["images"] != [["9"]]:
        errors.append(f"tree pictures {win['images']}, want 9")
    drop = secs.get("dropdown")
    if drop is None or drop["chosen"] != [[""]] or drop["drive"] != [[str(len(drives))]]:
        errors.append(f"after the drive list opened and closed: {drop}, want the list whole and nothing chosen")
    elif drop["message"] != [[NO_DRIVE]]:
        errors.append(f"Start with no drive chosen says {drop['message']}, want {NO_DRIVE!r}")
    return errors


def page_min(rects, S):
    """The least width of the page: PAGE_MIN96, or its row of buttons with Recover (or Cancel,
    in the same place) at the right, whichever is more."""
    row = sum(rects["page." + k][2] for k in ROW_BUTTONS) + max(rects["page.recover"][2], rects["page.cancel"][2])
    return max(S(PAGE_MIN96), row + len(ROW_BUTTONS) * S(GAP96))


def expected_layout(cx, cy, share, left, size, S, least):
    """Where the frame, the tree, the bar and the page stand for a client of cx x cy, the tree
    taking share per cent (the page keeping least pixels where there is room for them), or left
    pixels after a drop; S scales a length to the window's DPI."""
    INSET, BAR, top = S(INSET96), S(BAR96), S(100)
    w, h = cx - 2 * INSET, cy - S(135) - 2 * INSET
    want = {"frame": (0, top, cx, cy - S(135))}
    if left is None:
        x = w * share // 100
        if 0 <= w - BAR - least < x:
            x = w - BAR - least
        x1 = min(x, w - BAR)
        want["tree"] = (INSET, top + INSET, x1, h)
        want["bar"] = (INSET + x1, top + INSET, x + BAR - x1, h)
    else:
        x = left
        want["tree"] = (INSET, top + INSET, x, h)
        want["bar"] = (INSET + x, top + INSET, BAR, h)
    want["page"] = (INSET + x + BAR, top + INSET, w - x - BAR, h)
    # Kept to the right and bottom edges, each with its own size.
    mx = cx - S(15) - size["manual"][0]
    want["manual"] = (mx, None) + size["manual"]
    want["about"] = (mx - S(8) - size["about"][0], None) + size["about"]
    px = cx - S(10) - size["progress"][0]
    want["progress"] = (px, cy - S(30)) + size["progress"]
    want["notice"] = (px - S(15) - size["notice"][0], cy - S(25)) + size["notice"]
    want["version"] = (0, cy - S(25), None, None)
    return want


def expected_page(rects, S):
    pw, ph = rects["page"][2], rects["page"][3]
    w = {k: rects["page." + k][2] for k in ("select-all", "select-none", "invert", "recover", "cancel")}
    gap, y = S(GAP96), ph - S(35)
    return {
        "page.list": (0, 0, pw, ph - S(70)),
        "page.select-all": (0, y, None, None),
        "page.select-none": (w["select-all"] + gap, y, None, None),
        "page.invert": (w["select-all"] + w["select-none"] + 2 * gap, y, None, None),
        "page.select-deleted": (w["select-all"] + w["select-none"] + w["invert"] + 3 * gap, y, None, None),
        "page.recover": (pw - w["recover"], ph - S(40), None, None),
        "page.cancel": (pw - w["cancel"], ph - S(40), None, None),
    }


def check_escape(secs):
    """Esc in the name field clears it and closes nothing; Tab into the list chooses its first
    row; Esc with rows ticked, and closing during a recovery, ask first (answered no)."""
    t = texts()
    esc = secs.get("escape")
    if esc is None:
        return ["no [escape] section"]
    errors = []
    if esc["field"] != [[""]]:
        errors.append(f"Esc in the name field left {esc['field']}, want it empty")
    if esc["focus"] != [["list"]] or esc["selected"] != [["0"]]:
        errors.append(f"Tab into the list: focus {esc['focus']}, row chosen {esc['selected']}, want the list and row 0")
    if esc["question"] != [[t["kQuitWithTicksQuestion"], "no"]]:
        errors.append(f"Esc with rows ticked asked {esc['question']}, want {t['kQuitWithTicksQuestion']!r} once")
    if esc["alive"] != [["yes"]]:
        errors.append("the window went after Esc was answered no")
    rec = secs.get("recover by button")
    if rec is None or rec["question"] != [[t["kQuitWhileRecoveringQuestion"], "no"]] or rec["alive"] != [["yes"]]:
        errors.append(f"closing during a recovery: {rec and (rec['question'], rec['alive'])}, want the question once and the recovery going on")
    return errors


def recovered_name(e):
    """The name a recovered file is written under: a stream's "name:stream" as "name[stream]",
    the characters a file name may not hold in the stream's part as "_"."""
    stream = e.get("stream", "")
    if not stream or not e["name"].endswith(":" + stream):
        return e["name"]
    safe = "".join("_" if ord(c) < 0x20 or ord(c) == 0x7F or c in '<>:"/\\|?*' else c for c in stream)
    return e["name"][:-len(stream) - 1] + "[" + safe + "]"


def check_selection(secs, cli, image):
    """The ticks of every folder of the root stay ticked after the folder is left: the count
    says all of them, and recovered at once they keep their folders when several folders have
    them (one folder's go straight into the destination)."""
    t = texts()
    sec = secs.get("selection")
    if sec is None:
        return ["no [selection] section"]
    errors = []
    folders = [n[len("folder "):] for n in secs if n.startswith("folder ")]
    ticked = {f: [e for e in cli_listing(cli, image, f) if not e["directory"] and e["deleted"]] for f in folders}
    ticked = {f: es for f, es in ticked.items() if es}
    every = [e for es in ticked.values() for e in es]
    if every:
        mb = "%.2f" % (sum(e["size"] for e in every) / 1048576.0)
        want_tail = t["kFilterTickedText"].replace("%1", str(len(every))).replace("%2", mb)
        if not sec["count"] or not sec["count"][0][0].endswith(want_tail):
            errors.append(f"selection: count {sec['count']}, want it to end {want_tail!r}")
    several = len(ticked) > 1
    want = sorted(f"{f}/{recovered_name(e)}" if several else recovered_name(e) for f, es in ticked.items() for e in es)
    got = sorted(p for (p,) in sec["placed"])
    if got != want:
        errors.append(f"selection recovered as {got[:4]}... ({len(got)}), want {want[:4]}... ({len(want)})")
    if not sec["recovered"] or f"成功 {len(every)}, 部分 0, 失败 0" not in sec["recovered"][0][0]:
        errors.append(f"selection: {sec['recovered']}, want all {len(every)} files recovered whole")
    return errors


def check_pictures(secs):
    """Each picture previewed is drawn as a bitmap of its own size, which the line names."""
    t = texts()
    errors, seen = [], 0
    for name, sec in secs.items():
        if not name.startswith("picture "):
            continue
        seen += 1
        size = sec["bitmap"][0] if sec["bitmap"] else ["none"]
        if len(size) != 2:
            errors.append(f"{name}: no bitmap drawn")
            continue
        kind = t["kPreviewImage"].replace("%1", size[0]).replace("%2", size[1])
        if not sec["preview"] or kind not in sec["preview"][0][2]:
            errors.append(f"{name}: line {sec['preview']}, want it to say {kind!r}")
    if seen < 2:
        errors.append(f"{seen} pictures previewed, want a JPEG and a PNG")
    rec = secs.get("recover by button")
    if rec is not None and (not rec["open-folder"] or rec["open-folder"][0] != [t["kOpenFolderButton"], rec["dest"][0][0]]):
        errors.append(f"recovery notice: button {rec['open-folder']}, want {t['kOpenFolderButton']!r} for the folder")
    return errors


def report_dpi(secs):
    for name, sec in secs.items():
        if name.startswith("fit ") and sec["dpi"]:
            return int(sec["dpi"][0][0])
    return 96


def check_fit(secs):
    """At the window's DPI no two controls of one parent overlap, each lies inside its parent,
    the one-line texts are whole, and the bar between tree and page is wide enough to catch."""
    errors, seen = [], 0
    for name, sec in secs.items():
        if not name.startswith("fit "):
            continue
        seen += 1
        S = scaler(int(sec["dpi"][0][0]))
        for a, b in sec["overlap"]:
            errors.append(f"{name}: {a} and {b} overlap")
        for (a,) in sec["outside"]:
            errors.append(f"{name}: {a} lies outside its window")
        for (a,) in sec["cut"]:
            errors.append(f"{name}: the text of {a} is wider than the control")
        if not sec["bar"] or int(sec["bar"][0][0]) < S(BAR96):
            errors.append(f"{name}: the bar is {sec['bar']} pixels wide, want at least {S(BAR96)}")
    if seen < 2:
        errors.append("the report has no check of the controls' fit")
    return errors


def check_layouts(secs):
    errors, share, left, top_row, seen = [], 40, None, None, 0
    client = None
    S = scaler(report_dpi(secs))
    INSET, BAR = S(INSET96), S(BAR96)
    least = S(PAGE_MIN96)
    for name, sec in secs.items():
        if name.startswith("drag "):
            if client is None or not sec["drop"]:
                errors.append(f"{name}: no layout before it, or no drop")
                continue
            w = client[0] - 2 * INSET
            left = max(int(sec["drop"][0][0]) - INSET, 0)
            limit = w - BAR - least
            if limit >= 0 and left >= limit:
                left = limit
            share = (left + BAR if left + BAR >= w else left) * 100 // w
            continue
        if not name.startswith("layout "):
            continue
        seen += 1
        client = tuple(int(v) for v in sec["client"][0])
        rects = {r[0]: tuple(int(v) for v in r[1:]) for r in sec["rect"]}
        size = {k: rects[k][2:] for k in ("manual", "about", "progress", "notice")}
        least = page_min(rects, S)
        want = expected_layout(client[0], client[1], share, left, size, S, least)
        want.update(expected_page(rects, S))
        left = None  # a resize applies the share the drop set
        for key, exp in want.items():
            got = rects.get(key)
            if got is None or any(e is not None and e != g for e, g in zip(exp, got)):
                errors.append(f"{name} (client {client[0]}x{client[1]}): {key} at {got}, want {exp}")
        if rects["manual"][1] != rects["about"][1]:
            errors.append(f"{name}: About and the manual button not in one row")
        row = {k: rects[k] for k in ("drive", "start", "stop", "open-image")}
        if top_row is None:
            top_row = row
        elif row != top_row:
            errors.append(f"{name}: the drive row moved: {row}, was {top_row}")
    if seen < 2 or not any(n.startswith("drag ") for n in secs):
        errors.append("the report has no resized layout or no drag of the bar")
    return errors


def main():
    report, cli, image = sys.argv[1:4]
    errors = check(report, cli, image)
    for e in errors[:20]:
        print("  " + e)
    sys.exit(1 if errors else 0)


if __name__ == "__main__":
    main()
