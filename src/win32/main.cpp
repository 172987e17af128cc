// fernquill.exe: the main dialog on Windows, resource templates (fernquill.rc) and comctl32
// controls driven by the same navigator as the Linux window, laid out as that window is: the
// drive row on top, the filter row under it, a frame holding the folder tree and the file page
// side by side with a bar between them that the user drags, the version line, the notice and
// the progress bar at the bottom. Every text comes from navigator/window_texts.h and
// navigator/messages.h.
//
//   fernquill.exe [IMAGE...]                      the dialog, images added to the drive list
//   fernquill.exe --selftest IMAGE --out FILE [--recover-to DIR] [--shot FILE.bmp]
//       scans IMAGE, opens each folder of its root, ticks the deleted rows (and recovers them
//       into DIR/<folder>); filters, orders, exports and previews the first folder with deleted
//       files (and takes the picture of the window there); opens the list of every deleted
//       file; then resizes the window, drags the bar and opens the drive list; writes what the
//       controls hold and where they stand to FILE
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "navigator/csv.h"
#include "navigator/filter.h"
#include "navigator/listing.h"
#include "navigator/messages.h"
#include "navigator/navigator.h"
#include "navigator/preview.h"
#include "navigator/volume_texts.h"
#include "navigator/window_texts.h"
#include "recovery/recover.h"
#include "resource.h"
#include "volume/platform/win32_text.h"
#include "volume/volume_list.h"

namespace fernquill::win32 {
namespace {

using platform::Narrow;
using platform::Wide;

// Posted by the scan's worker: the scan ended (its outcome is in Dialog::result), or how far
// the scan or the survey got (WPARAM: thousandths).
constexpr UINT kMsgScanDone = WM_APP + 1;
constexpr UINT kMsgProgress = WM_APP + 2;
// Posted by the scan's worker when the volume is loaded and its survey starts.
constexpr UINT kMsgSurveying = WM_APP + 3;
// Posted by the recovery's worker when it ended (its outcome is in Dialog::recovered).
constexpr UINT kMsgRecoverDone = WM_APP + 4;
// Posted by the scan's worker when the volume turned out to be NTFS, whose scan is long.
constexpr UINT kMsgLongScan = WM_APP + 5;
// Posted by the recovery's worker before each file (LPARAM: a new std::string, the notice).
constexpr UINT kMsgNotice = WM_APP + 6;
// Posted by a preview's worker when it has read the file (its outcome is in the Preview).
constexpr UINT kMsgPreviewDone = WM_APP + 7;
// Posted by the worker that listed every deleted file of the volume (in Dialog::flat_pending).
constexpr UINT kMsgFlatDone = WM_APP + 9;
// Posted by the drive list's worker when it has probed the system's volumes (LPARAM: a new
// DrivesFound).
constexpr UINT kMsgDrivesFound = WM_APP + 8;

// The columns shown for one directory: every header but the folder column, which the list of
// every deleted file adds.
constexpr int kColumns = 7;
constexpr int kFolderColumn = 7;
constexpr std::array<int, kColumns + 1> kColumnWidths = {180, 70, 70, 70, 140, 140, 140, 240};
// The tree item (lParam) that leads into the list of every deleted file and back out of it.
constexpr LPARAM kFlatViewItem = -2;

// The tree's pictures, by index: a folder, a deleted folder, the go-up item (1 and 3 repeat
// 0 and 2).
constexpr int kImageDir = 0;
constexpr int kImageDeletedDir = 2;
constexpr int kImageGoUp = 4;

// The splitter: the bar's thickness, the tree's first share, and the least width the first
// layout and a drop leave to the page.
constexpr int kBarWidth = 1;
constexpr int kFirstShare = 40;
constexpr int kSecondPaneMin = 480;
// The frame's border, inside which the tree and the page lie.
constexpr int kFrameInset = 2;

struct Options {
  std::vector<std::string> images;
  std::string selftest;  // the image scanned by the test mode; "" for the dialog
  std::string out;       // where the test mode writes its report
  std::string recover_to;  // where the test mode recovers the ticked rows; "" for none
  std::string shot;        // where the test mode saves a picture of the window; "" for none
};

// The bar between the tree and the page, and the share of the frame the tree takes.
struct Split {
  int percent = kFirstShare;
  RECT area{};  // what the tree, the bar and the page divide, in the frame's coordinates
  bool dragging = false;
  POINT grab{};  // where the button went down, in the bar's coordinates
};

// A drive-list entry: the name a scan opens, the text shown.
using DriveItem = std::pair<std::string, std::string>;

struct DrivesFound {
  std::vector<DriveItem> volumes;
  bool listed = true;
};

struct Dialog {
  HINSTANCE instance = nullptr;
  HWND hwnd = nullptr;
  HWND frame = nullptr;
  HWND tree = nullptr;
  HWND page = nullptr;
  HWND bar = nullptr;
  HIMAGELIST images = nullptr;
  HICON icon_big = nullptr;
  HICON icon_small = nullptr;
  SIZE min_size{};  // the window at its template size: it is not made smaller
  Split split;
  Options opt;
  std::vector<std::string> drive_names;  // what each combo item opens, by index
  std::vector<DriveItem> volumes;        // the system's volumes, as last probed
  std::vector<DriveItem> image_drives;   // the volumes of the images opened
  std::thread lister;                    // the probe of the system's volumes
  Navigator nav;
  std::thread worker;
  std::atomic<bool> stop{false};
  bool recovering = false;
  // The ticks of the directory shown's files, by index in the listing: kept while the filter
  // hides a row.
  std::vector<char> ticks;
  bool filling = false;  // rows being put into the list: their check boxes are not the user's
  // The column the rows are ordered by (a click on its header; again: the other way), or -1
  // for the listing's own order.
  int sort_column = -1;
  bool sort_down = false;
  // Every deleted file of the volume is shown, with its folder, instead of a directory.
  bool flat = false;
  std::vector<ListedEntry> flat_rows;
  std::vector<ListedEntry> flat_pending;  // written by the worker before kMsgFlatDone
  bool flat_oom = false;
  ScanError result = ScanError::kOk;  // written by the worker before kMsgScanDone
  RecoverSummary recovered;           // written by the worker before kMsgRecoverDone
  std::string recover_dest;
  std::string report;                 // the test mode's report, as it is built
};

HWND Item(const Dialog& d, int id) {
  if (HWND h = GetDlgItem(d.hwnd, id); h != nullptr) return h;
  return d.page != nullptr ? GetDlgItem(d.page, id) : nullptr;
}

void SetText(const Dialog& d, int id, const char* utf8) { SetWindowTextW(Item(d, id), Wide(utf8).c_str()); }

std::string TextOf(HWND h) {
  const int len = GetWindowTextLengthW(h);
  std::wstring buf(static_cast<std::size_t>(std::max(len, 0)) + 1, L'\0');
  const int got = GetWindowTextW(h, buf.data(), len + 1);
  return Narrow(buf.c_str(), static_cast<std::size_t>(std::max(got, 0)));
}

std::string Replace1(std::string text, const std::string& value) {
  if (const std::size_t at = text.find("%1"); at != std::string::npos) text.replace(at, 2, value);
  return text;
}

void Message(Dialog& d, const std::string& text, const char* caption) {
  // The test mode runs unattended: what a box would say goes into the report instead.
  if (!d.opt.selftest.empty()) {
    std::string line;
    for (char c : text) line += c == '\n' ? std::string("\\n") : std::string(1, c);
    d.report += "message\t" + line + "\n";
    return;
  }
  MessageBoxW(d.hwnd, Wide(text).c_str(), Wide(caption).c_str(),
              MB_OK | (std::string(caption) == kCaptionError ? MB_ICONWARNING : MB_ICONINFORMATION));
}

// A control's rectangle in another window's client coordinates.
RECT RectIn(HWND control, HWND in) {
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(HWND_DESKTOP, in, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }
RECT Xywh(int x, int y, int w, int h) { return {x, y, x + w, y + h}; }

void Place(HWND h, const RECT& r) {
  if (h != nullptr) MoveWindow(h, r.left, r.top, Width(r), Height(r), TRUE);
}

// Moves a control, its size kept.
void MoveTo(HWND h, HWND parent, int x, int y) {
  if (h == nullptr) return;
  const RECT r = RectIn(h, parent);
  MoveWindow(h, x, y, Width(r), Height(r), TRUE);
}

// --- Splitter -------------------------------------------------------------------------------

struct Panes {
  RECT first, bar, second;
};

int SharePixels(int extent, int percent) {
  return static_cast<int>(static_cast<unsigned>(extent) * static_cast<unsigned>(percent) / 100u);
}

// The panes with the bar `left` pixels from the area's left edge.
Panes PanesAt(const RECT& area, int left) {
  const int W = Width(area), H = Height(area);
  return {Xywh(area.left, area.top, left, H), Xywh(area.left + left, area.top, kBarWidth, H),
          Xywh(area.left + left + kBarWidth, area.top, W - left - kBarWidth, H)};
}

// The first layout: the tree's share, but the page keeps kSecondPaneMin where the area is wide
// enough for it (a negative limit, in an area narrower than that, never clamps).
Panes CreationPanes(const Split& s) {
  const int W = Width(s.area);
  int x = SharePixels(W, s.percent);
  if (static_cast<unsigned>(x) >= static_cast<unsigned>(W - kBarWidth - kSecondPaneMin))
    x = W - kBarWidth - kSecondPaneMin;
  return PanesAt(s.area, x);
}

// After a resize: the share as it stands, without the page's minimum.
Panes ResizedPanes(const Split& s) {
  const int W = Width(s.area), H = Height(s.area);
  const int x = SharePixels(W, s.percent);
  const int x1 = std::min(x, W - kBarWidth);
  Panes p = PanesAt(s.area, x);
  p.first = Xywh(s.area.left, s.area.top, x1, H);
  p.bar = Xywh(s.area.left + x1, s.area.top, x + kBarWidth - x1, H);
  return p;
}

void ApplyPanes(const Dialog& d, const Panes& p) {
  Place(d.tree, p.first);
  Place(d.bar, p.bar);
  Place(d.page, p.second);
  InvalidateRect(d.frame, nullptr, TRUE);
}

// The bar let go with the pointer at x (the frame's coordinates): the tree takes what lies
// left of it, the page keeping kSecondPaneMin; the share is what later resizes apply.
void DropBar(Dialog& d, int x) {
  Split& s = d.split;
  const int W = Width(s.area);
  int left = std::max(x - static_cast<int>(s.grab.x) - static_cast<int>(s.area.left), 0);
  if (static_cast<unsigned>(left) >= static_cast<unsigned>(W - kBarWidth - kSecondPaneMin))
    left = W - kBarWidth - kSecondPaneMin;
  if (W > 0) s.percent = (left + kBarWidth >= W ? left + kBarWidth : left) * 100 / W;
  ApplyPanes(d, PanesAt(s.area, left));
}

// While dragging, the bar follows the pointer within the area.
void DragBar(Dialog& d, int x) {
  const Split& s = d.split;
  const int at = x - static_cast<int>(s.grab.x) - static_cast<int>(s.area.left);
  if (at < 0 || at > Width(s.area) - kBarWidth) return;
  MoveWindow(d.bar, s.area.left + at, s.area.top, kBarWidth, Height(s.area), TRUE);
}

LRESULT CALLBACK BarProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
  auto& d = *reinterpret_cast<Dialog*>(data);
  const auto in_frame = [&] {
    POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
    MapWindowPoints(hwnd, d.frame, &pt, 1);
    return static_cast<int>(pt.x);
  };
  switch (msg) {
    case WM_LBUTTONDOWN:
      if (!d.split.dragging) {
        SetCapture(hwnd);
        d.split.grab = {static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
        d.split.dragging = true;
      }
      return 0;
    case WM_MOUSEMOVE:
      if ((wp & MK_LBUTTON) != 0 && d.split.dragging) DragBar(d, in_frame());
      return 0;
    case WM_LBUTTONUP:
      if (d.split.dragging) {
        const int x = in_frame();
        d.split.dragging = false;
        if (GetCapture() == hwnd) ReleaseCapture();
        DropBar(d, x);
      }
      return 0;
    case WM_CAPTURECHANGED:
      // Capture taken away mid-drag (another window, a message box): the panes stay as they were.
      if (d.split.dragging) {
        d.split.dragging = false;
        ApplyPanes(d, ResizedPanes(d.split));
      }
      return 0;
    case WM_SETCURSOR:
      SetCursor(LoadCursorW(nullptr, IDC_SIZEWE));
      return TRUE;
    default: return DefSubclassProc(hwnd, msg, wp, lp);
  }
}

// The frame is a tab control: what its children (the tree) tell their parent goes on to the
// dialog.
LRESULT CALLBACK FrameProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
  if (msg == WM_NOTIFY || msg == WM_COMMAND) {
    auto& d = *reinterpret_cast<Dialog*>(data);
    return SendMessageW(d.hwnd, msg, wp, lp);
  }
  return DefSubclassProc(hwnd, msg, wp, lp);
}

// --- Layout ---------------------------------------------------------------------------------

void LayoutFilterBar(const Dialog& d, int cx);
void InitFilterBar(const Dialog& d);

// Where the controls stand for a client area of cx x cy pixels: the top row stays, the About
// and manual buttons keep to the right edge, the frame takes all from 100 pixels down to 35
// above the bottom, the bottom line and the progress bar keep to the bottom.
void OnSize(Dialog& d, int cx, int cy) {
  if (d.frame == nullptr) return;
  HWND manual = Item(d, IDC_MANUAL);
  const RECT m = RectIn(manual, d.hwnd);
  MoveWindow(manual, cx - 15 - Width(m), m.top, Width(m), Height(m), TRUE);
  HWND about = Item(d, IDC_ABOUT);
  const RECT a = RectIn(about, d.hwnd);
  MoveWindow(about, cx - 15 - Width(m) - 8 - Width(a), m.top, Width(a), Height(a), TRUE);
  MoveWindow(d.frame, 0, 100, cx, cy - 135, TRUE);
  RECT inner{};
  GetClientRect(d.frame, &inner);
  InflateRect(&inner, -kFrameInset, -kFrameInset);
  d.split.area = inner;
  if (d.bar != nullptr && !d.split.dragging) ApplyPanes(d, ResizedPanes(d.split));
  HWND version = Item(d, IDC_VERSION);
  const RECT v = RectIn(version, d.hwnd);
  MoveWindow(version, 0, cy - 25, Width(v), Height(v), TRUE);
  HWND progress = Item(d, IDC_PROGRESS);
  const RECT p = RectIn(progress, d.hwnd);
  MoveWindow(progress, cx - 10 - Width(p), cy - 30, Width(p), Height(p), TRUE);
  HWND notice = Item(d, IDC_NOTICE);
  const RECT n = RectIn(notice, d.hwnd);
  MoveWindow(notice, cx - 25 - Width(p) - Width(n), cy - 25, Width(n), Height(n), TRUE);
  LayoutFilterBar(d, cx);
  InvalidateRect(d.hwnd, nullptr, TRUE);
}

// The page: the list over all but the bottom 70 pixels, the tick buttons in a row 15 pixels
// apart, Recover and Cancel (one shown at a time) at the right.
void OnPageSize(const Dialog& d, int cx, int cy) {
  HWND list = GetDlgItem(d.page, IDC_FILES);
  if (list != nullptr) MoveWindow(list, 0, 0, cx, cy - 70, TRUE);
  HWND all = GetDlgItem(d.page, IDC_SELECT_ALL), none = GetDlgItem(d.page, IDC_SELECT_NONE),
       invert = GetDlgItem(d.page, IDC_INVERT), deleted = GetDlgItem(d.page, IDC_SELECT_DELETED);
  if (all == nullptr || none == nullptr || invert == nullptr || deleted == nullptr) return;
  const int w1 = Width(RectIn(all, d.page)), w2 = Width(RectIn(none, d.page)), w3 = Width(RectIn(invert, d.page));
  MoveTo(all, d.page, 0, cy - 35);
  MoveTo(none, d.page, w1 + 15, cy - 35);
  MoveTo(invert, d.page, w1 + w2 + 30, cy - 35);
  MoveTo(deleted, d.page, w1 + w2 + w3 + 45, cy - 35);
  for (int id : {IDC_RECOVER, IDC_CANCEL_RECOVER}) {
    HWND b = GetDlgItem(d.page, id);
    if (b != nullptr) MoveTo(b, d.page, cx - Width(RectIn(b, d.page)), cy - 40);
  }
}

// The notice keeps its right edge and takes the width of its text; a text too long for the
// room left of it is shortened in the middle.
void SetNotice(const Dialog& d, const std::string& text) {
  HWND notice = Item(d, IDC_NOTICE);
  const RECT r = RectIn(notice, d.hwnd);
  std::wstring shown = Wide(text);
  HDC dc = GetDC(notice);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(notice, WM_GETFONT, 0, 0)));
  const auto width_of = [dc](const std::wstring& s) {
    SIZE sz{};
    GetTextExtentPoint32W(dc, s.c_str(), static_cast<int>(s.size()), &sz);
    return static_cast<int>(sz.cx) + 2;
  };
  const std::wstring full = shown;
  for (std::size_t cut = 1; width_of(shown) > r.right && cut < full.size(); ++cut) {
    const std::size_t keep = full.size() - cut;
    shown = full.substr(0, keep / 2) + L"…" + full.substr(full.size() - (keep - keep / 2));
  }
  const int w = std::min<int>(width_of(shown), r.right);
  SelectObject(dc, old);
  ReleaseDC(notice, dc);
  MoveWindow(notice, r.right - w, r.top, w, Height(r), TRUE);
  SetWindowTextW(notice, shown.c_str());
}

// --- Start-up -------------------------------------------------------------------------------

void InitTexts(const Dialog& d) {
  SetWindowTextW(d.hwnd, Wide(kWindowTitle).c_str());
  SetText(d, IDC_DRIVE_LABEL, kDriveLabel);
  SetText(d, IDC_START, kStartScanButton);
  SetText(d, IDC_STOP, kStopScanButton);
  SetText(d, IDC_MANUAL, kManualButton);
  SetText(d, IDC_OPEN_IMAGE, kOpenImageButton);
  SetText(d, IDC_ABOUT, kAboutButton);
  SetText(d, IDC_VERSION, kVersionLine);
  SetText(d, IDC_NOTICE, kNoticeLabel);
}

void InitPage(const Dialog& d) {
  SetText(d, IDC_SELECT_ALL, kSelectAllButton);
  SetText(d, IDC_SELECT_NONE, kSelectNoneButton);
  SetText(d, IDC_INVERT, kInvertButton);
  SetText(d, IDC_SELECT_DELETED, kSelectDeletedButton);
  SetText(d, IDC_RECOVER, kRecoverButton);
  SetText(d, IDC_CANCEL_RECOVER, kCancelRecoverButton);
  SetText(d, IDC_RECOVER_MODE, kRecoverModeLabel);
  SetText(d, IDC_CONTIGUOUS, kContiguousMode);
  SetText(d, IDC_NON_CONTIGUOUS, kNonContiguousMode);
  // FAT data is always read contiguously; the hidden choice says so.
  CheckRadioButton(d.page, IDC_CONTIGUOUS, IDC_NON_CONTIGUOUS, IDC_CONTIGUOUS);
  HWND list = GetDlgItem(d.page, IDC_FILES);
  ListView_SetExtendedListViewStyle(list, LVS_EX_GRIDLINES | LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
  for (int c = 0; c < kColumns; ++c) {
    std::wstring text = Wide(kFileColumnHeaders[static_cast<std::size_t>(c)]);
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM | LVCF_FMT;
    col.fmt = LVCFMT_LEFT;
    col.pszText = text.data();
    col.cx = kColumnWidths[static_cast<std::size_t>(c)];
    col.iSubItem = c;
    ListView_InsertColumn(list, c, &col);
  }
}

// The tree's pictures: a folder, a deleted folder, the go-up arrow, 32 x 32 with white as the
// transparent colour.
void InitTreeImages(Dialog& d) {
  d.images = ImageList_Create(32, 32, ILC_COLOR24 | ILC_MASK, 4, 4);
  ImageList_SetBkColor(d.images, RGB(255, 255, 255));
  for (int id : {IDB_FOLDER, IDB_FOLDER, IDB_FOLDER_DELETED, IDB_FOLDER_DELETED, IDB_GO_UP}) {
    auto* bmp = static_cast<HBITMAP>(LoadImageW(d.instance, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    ImageList_AddMasked(d.images, bmp, RGB(255, 255, 255));
    if (bmp != nullptr) DeleteObject(bmp);
  }
  TreeView_SetImageList(d.tree, d.images, TVSIL_NORMAL);
}

void AddDrive(Dialog& d, const std::string& name, const std::string& text) {
  d.drive_names.push_back(name);
  HWND combo = Item(d, IDC_DRIVE);
  const LRESULT at = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(text).c_str()));
  SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(d.drive_names.size() - 1));
  // The list is narrow; the open list is as wide as its longest text.
  HDC dc = GetDC(combo);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(combo, WM_GETFONT, 0, 0)));
  const std::wstring w = Wide(text);
  SIZE sz{};
  GetTextExtentPoint32W(dc, w.c_str(), static_cast<int>(w.size()), &sz);
  SelectObject(dc, old);
  ReleaseDC(combo, dc);
  const LRESULT wide = SendMessageW(combo, CB_GETDROPPEDWIDTH, 0, 0);
  if (sz.cx + 24 > wide) SendMessageW(combo, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(sz.cx + 24), 0);
}

// What the chosen combo item opens, or "" when none is chosen.
std::string ChosenDrive(const Dialog& d) {
  HWND combo = Item(d, IDC_DRIVE);
  const LRESULT sel = SendMessageW(combo, CB_GETCURSEL, 0, 0);
  if (sel < 0) return {};
  const LRESULT index = SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0);
  if (index < 0 || static_cast<std::size_t>(index) >= d.drive_names.size()) return {};
  return d.drive_names[static_cast<std::size_t>(index)];
}

void SelectDrive(const Dialog& d, const std::string& name) {
  HWND combo = Item(d, IDC_DRIVE);
  const LRESULT n = SendMessageW(combo, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    const LRESULT index = SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(i), 0);
    if (index >= 0 && static_cast<std::size_t>(index) < d.drive_names.size() &&
        d.drive_names[static_cast<std::size_t>(index)] == name) {
      SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
      return;
    }
  }
}

void ShowListing(Dialog& d);
bool Busy(const Dialog& d);

// An image file's volumes in the drive list (once), its first one chosen. Another volume
// chosen: what was shown of the old one goes.
// The list from the volumes last probed and the images opened. keep_selection: the volume
// chosen stays chosen (a probe that ends while the user works); otherwise nothing is chosen.
void FillDriveList(Dialog& d, bool keep_selection) {
  const std::string chosen = keep_selection ? ChosenDrive(d) : std::string();
  SendMessageW(Item(d, IDC_DRIVE), CB_RESETCONTENT, 0, 0);
  d.drive_names.clear();
  for (const auto* items : {&d.volumes, &d.image_drives})
    for (const auto& [name, text] : *items)
      if (std::find(d.drive_names.begin(), d.drive_names.end(), name) == d.drive_names.end()) AddDrive(d, name, text);
  if (!chosen.empty()) SelectDrive(d, chosen);
}

std::vector<DriveItem> SystemVolumes(bool* listed) {
  std::vector<DriveItem> out;
  for (const VolumeEntry& v : ListVolumes(listed)) out.emplace_back(v.path, VolumeEntryText(v));
  return out;
}

// Opening the list rebuilds it, nothing chosen; the system's volumes are probed again on a
// worker (a failing drive can take seconds to answer) and the list follows when it ends.
void OnDropdownDriveList(Dialog& d) {
  if (Busy(d)) return;
  FillDriveList(d, false);
  if (d.lister.joinable() || !d.opt.selftest.empty()) return;
  d.lister = std::thread([&d] {
    auto found = std::make_unique<DrivesFound>();
    found->volumes = SystemVolumes(&found->listed);
    PostMessageW(d.hwnd, kMsgDrivesFound, 0, reinterpret_cast<LPARAM>(found.release()));
  });
}

void OnDrivesFound(Dialog& d, std::unique_ptr<DrivesFound> found) {
  if (d.lister.joinable()) d.lister.join();
  if (!found->listed) Message(d, kInitDrivesErrorText, kCaptionError);
  if (found->volumes == d.volumes) return;
  d.volumes = std::move(found->volumes);
  // Under a running scan or recovery the list stays as it is; the next drop-down shows it.
  if (!Busy(d)) FillDriveList(d, true);
}

void AddImage(Dialog& d, const std::string& path) {
  if (path.empty() || Busy(d)) return;
  std::string first;
  for (const DriveEntry& e : ImageDriveEntries(path)) {
    if (first.empty()) first = e.name;
    if (std::find_if(d.image_drives.begin(), d.image_drives.end(), [&e](const DriveItem& i) { return i.first == e.name; }) ==
        d.image_drives.end())
      d.image_drives.emplace_back(e.name, e.text);
  }
  if (first.empty()) return;
  FillDriveList(d, false);
  SelectDrive(d, first);
  if (d.nav.loaded() && d.nav.drive() != first) {
    d.nav.Reset();
    ShowListing(d);
  }
}

void FillDrives(Dialog& d) {
  bool listed = true;
  // The test mode lists its image alone, so its report does not depend on the machine's drives.
  if (d.opt.selftest.empty()) d.volumes = SystemVolumes(&listed);
  if (!listed) Message(d, kInitDrivesErrorText, kCaptionError);
  for (const std::string& img : d.opt.images)
    for (const DriveEntry& e : ImageDriveEntries(img)) d.image_drives.emplace_back(e.name, e.text);
  FillDriveList(d, false);
  if (!d.drive_names.empty()) SendMessageW(Item(d, IDC_DRIVE), CB_SETCURSEL, 0, 0);
  // The test mode's image comes in as one chosen in the file dialog does.
  if (!d.opt.selftest.empty()) AddImage(d, d.opt.selftest);
}

INT_PTR CALLBACK PageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

void OnInitDialog(Dialog& d) {
  InitTexts(d);
  InitFilterBar(d);
  // The About entry at the end of the system menu.
  if (HMENU sys = GetSystemMenu(d.hwnd, FALSE); sys != nullptr) {
    AppendMenuW(sys, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(sys, MF_STRING, IDM_ABOUT, Wide(kAboutMenuEntry).c_str());
  }
  d.icon_big = static_cast<HICON>(LoadImageW(d.instance, MAKEINTRESOURCEW(IDI_FERNQUILL), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  d.icon_small = static_cast<HICON>(LoadImageW(d.instance, MAKEINTRESOURCEW(IDI_FERNQUILL), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  SendMessageW(d.hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(d.icon_big));
  SendMessageW(d.hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(d.icon_small));
  RECT win{};
  GetWindowRect(d.hwnd, &win);
  d.min_size = {Width(win), Height(win)};

  FillDrives(d);

  RECT client{};
  GetClientRect(d.hwnd, &client);
  d.frame = Item(d, IDC_FRAME);
  SetWindowSubclass(d.frame, FrameProc, 0, reinterpret_cast<DWORD_PTR>(&d));
  MoveWindow(d.frame, 0, 100, client.right, client.bottom - 135, TRUE);
  RECT inner{};
  GetClientRect(d.frame, &inner);
  InflateRect(&inner, -kFrameInset, -kFrameInset);
  d.split.area = inner;

  // The tree: the folders of the directory shown, as a flat list with the go-up item; hovering
  // an item tells whether its folder is in use or deleted.
  d.tree = CreateWindowExW(0, WC_TREEVIEWW, L"",
                           WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | TVS_HASBUTTONS | TVS_DISABLEDRAGDROP |
                               TVS_SHOWSELALWAYS | TVS_INFOTIP,
                           10, 10, 290, 90, d.frame, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_TREE)),
                           d.instance, nullptr);
  SendMessageW(d.tree, WM_SETFONT, SendMessageW(d.hwnd, WM_GETFONT, 0, 0), FALSE);
  d.page = CreateDialogParamW(d.instance, MAKEINTRESOURCEW(IDD_PAGE), d.frame, PageProc, reinterpret_cast<LPARAM>(&d));
  ShowWindow(d.page, SW_SHOW);

  // The bar between them, above both.
  const Panes first = CreationPanes(d.split);
  d.bar = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_NOTIFY | SS_GRAYRECT, first.bar.left,
                          first.bar.top, Width(first.bar), Height(first.bar), d.frame,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_SPLIT_BAR)), d.instance, nullptr);
  SetWindowSubclass(d.bar, BarProc, 0, reinterpret_cast<DWORD_PTR>(&d));
  SetWindowPos(d.bar, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  ApplyPanes(d, first);

  HWND version = Item(d, IDC_VERSION);
  MoveWindow(version, 0, client.bottom - 25, client.right, Height(RectIn(version, d.hwnd)), TRUE);
  InitTreeImages(d);
  OnSize(d, client.right, client.bottom);
}

// --- Listing --------------------------------------------------------------------------------

std::array<std::string, kColumns> RowTexts(const ListedEntry& e) {
  return {e.name,
          e.deleted ? kStatusDeleted : kStatusInUse,
          e.recoverability,
          SizeTextOf(e.size),
          std::string(e.created.view()),
          std::string(e.modified.view()),
          std::string(e.accessed.view())};
}

int ImageOf(const ListedEntry& dir) {
  if (dir.go_up) return kImageGoUp;
  return dir.deleted ? kImageDeletedDir : kImageDir;
}

const ListedEntry* RowFile(const Dialog& d, int row);
std::wstring FileFilter(const std::string& filters);

// The files the list is made from: the directory shown's, or every deleted file's.
const std::vector<ListedEntry>& Rows(const Dialog& d) {
  static const std::vector<ListedEntry> none;
  if (d.flat) return d.flat_rows;
  return d.nav.loaded() ? d.nav.Current().files : none;
}

int ColumnsShown(const Dialog& d) { return d.flat ? kColumns + 1 : kColumns; }

// --- Filter row -----------------------------------------------------------------------------

constexpr TypeGroup kGroups[] = {TypeGroup::kAny,   TypeGroup::kImage,   TypeGroup::kDocument, TypeGroup::kAudio,
                                 TypeGroup::kVideo, TypeGroup::kArchive, TypeGroup::kOther};
constexpr int kFilterEdits[] = {IDC_FILTER_NAME, IDC_FILTER_MIN, IDC_FILTER_MAX, IDC_FILTER_SINCE, IDC_FILTER_UNTIL};

std::string Trimmed(std::string t) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!t.empty() && blank(t.back())) t.pop_back();
  std::size_t from = 0;
  while (from < t.size() && blank(t[from])) ++from;
  return t.substr(from);
}

void InitFilterBar(const Dialog& d) {
  const std::pair<int, const char*> hints[] = {{IDC_FILTER_NAME, kFilterNameHint},   {IDC_FILTER_MIN, kFilterMinSizeHint},
                                               {IDC_FILTER_MAX, kFilterMaxSizeHint}, {IDC_FILTER_SINCE, kFilterSinceHint},
                                               {IDC_FILTER_UNTIL, kFilterUntilHint}};
  for (const auto& [id, hint] : hints)
    SendMessageW(Item(d, id), EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(Wide(hint).c_str()));
  HWND type = Item(d, IDC_FILTER_TYPE);
  for (TypeGroup g : kGroups) {
    const std::wstring text = Wide(g == TypeGroup::kAny ? kFilterAnyType : TypeGroupText(g));
    const LRESULT at = SendMessageW(type, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageW(type, CB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(g));
  }
  SendMessageW(type, CB_SETCURSEL, 0, 0);
  SetText(d, IDC_FILTER_DELETED, kDeletedOnlyBox);
  SetText(d, IDC_EXPORT, kExportButton);
}

// The filter as the row's fields say it; a size or a day that cannot be read is left out.
RowFilter CurrentFilter(const Dialog& d) {
  RowFilter f;
  f.name = Trimmed(TextOf(Item(d, IDC_FILTER_NAME)));
  HWND type = Item(d, IDC_FILTER_TYPE);
  const LRESULT sel = SendMessageW(type, CB_GETCURSEL, 0, 0);
  if (sel >= 0) f.type = static_cast<TypeGroup>(SendMessageW(type, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0));
  f.deleted_only = SendMessageW(Item(d, IDC_FILTER_DELETED), BM_GETCHECK, 0, 0) == BST_CHECKED;
  std::uint64_t bytes = 0;
  if (const std::string t = Trimmed(TextOf(Item(d, IDC_FILTER_MIN))); !t.empty() && ParseSizeText(t, &bytes)) f.min_size = bytes;
  if (const std::string t = Trimmed(TextOf(Item(d, IDC_FILTER_MAX))); !t.empty() && ParseSizeText(t, &bytes)) f.max_size = bytes;
  std::int64_t day = 0;
  if (const std::string t = Trimmed(TextOf(Item(d, IDC_FILTER_SINCE))); !t.empty() && ParseDay(t, &day)) f.since = day;
  if (const std::string t = Trimmed(TextOf(Item(d, IDC_FILTER_UNTIL))); !t.empty() && ParseDay(t, &day)) f.until = day;
  return f;
}

int TextWidth(HWND control, const std::string& text) {
  const std::wstring w = Wide(text);
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
  SIZE sz{};
  GetTextExtentPoint32W(dc, w.c_str(), static_cast<int>(w.size()), &sz);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return static_cast<int>(sz.cx);
}

// The filter row in the band between the drive row and the frame, left to right: the name
// takes what the other fields and the count leave, the export button keeps to the right edge.
void LayoutFilterBar(const Dialog& d, int cx) {
  HWND name = Item(d, IDC_FILTER_NAME);
  if (name == nullptr) return;
  const int x0 = RectIn(Item(d, IDC_DRIVE_LABEL), d.hwnd).left, y = 72, h = 24, gap = 4;
  const int width = cx - 15 - x0;
  const int em = TextWidth(name, "0");
  const int type_w = TextWidth(name, kFilterAnyType) + 32;
  const int size_w = em * 7 + 12, day_w = em * 10 + 14;
  const int check_w = TextWidth(name, kDeletedOnlyBox) + 24;
  const int export_w = TextWidth(name, kExportButton) + 24;
  const int fields = type_w + 2 * size_w + 2 * day_w + check_w + export_w + 8 * gap;
  const int name_min = em * 10;
  HWND count = Item(d, IDC_FILTER_COUNT);
  const int count_w = std::max(0, std::min(TextWidth(count, TextOf(count)) + 6, width - fields - name_min));
  const int name_w = std::max(name_min, width - fields - count_w);
  int x = x0;
  const std::pair<int, int> row[] = {{IDC_FILTER_NAME, name_w}, {IDC_FILTER_TYPE, type_w}, {IDC_FILTER_MIN, size_w},
                                     {IDC_FILTER_MAX, size_w},  {IDC_FILTER_SINCE, day_w}, {IDC_FILTER_UNTIL, day_w},
                                     {IDC_FILTER_DELETED, check_w}};
  for (const auto& [id, w] : row) {
    // A drop-down list's height is that of its open list.
    MoveWindow(Item(d, id), x, y, w, id == IDC_FILTER_TYPE ? 200 : h, TRUE);
    x += w + gap;
  }
  MoveWindow(count, x, y + 4, count_w, h - 4, TRUE);
  MoveWindow(Item(d, IDC_EXPORT), x0 + width - export_w, y, export_w, h, TRUE);
}

// "显示 n / 共 m 项", and what is ticked with its size when anything is.
void ShowCounts(const Dialog& d) {
  const int shown = ListView_GetItemCount(Item(d, IDC_FILES));
  const std::vector<ListedEntry>& files = Rows(d);
  const std::size_t total = files.size();
  std::string text = Replace1(kFilterCountText, std::to_string(shown));
  if (const std::size_t at = text.find("%2"); at != std::string::npos) text.replace(at, 2, std::to_string(total));
  std::size_t ticked = 0;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < d.ticks.size() && i < total; ++i) {
    if (d.ticks[i] == 0) continue;
    ++ticked;
    bytes += files[i].size;
  }
  if (ticked > 0) {
    char mb[32];
    std::snprintf(mb, sizeof(mb), "%.2f", static_cast<double>(bytes) / 1048576.0);
    std::string more = Replace1(kFilterTickedText, std::to_string(ticked));
    if (const std::size_t at = more.find("%2"); at != std::string::npos) more.replace(at, 2, mb);
    text += more;
  }
  SetText(d, IDC_FILTER_COUNT, text.c_str());
  RECT client{};
  GetClientRect(d.hwnd, &client);
  LayoutFilterBar(d, client.right);
}

// A time as a number that orders as the time does: FILETIMEs as they are, FAT words with the
// date above the time above the hundredths; unknown times after every known one.
std::uint64_t TimeKey(const Entry& e, std::uint64_t stored, bool created) {
  if (stored == kNoStoredTime || e.time_base == TimeBase::kFileTime || !created) return stored;
  return (stored & 0xFFFFFFFFu) << 8 | (stored >> 32 & 0xFF);
}

// The rows in the order of a column, as the Linux window orders them: names and folders by
// their bytes, the status deleted last, sizes and times by value; equal keys keep their order.
void SortRows(const std::vector<ListedEntry>& files, int column, bool down, std::vector<std::size_t>* order) {
  const auto by = [&](auto key) {
    std::stable_sort(order->begin(), order->end(), [&](std::size_t a, std::size_t b) {
      const auto ka = key(files[a]);
      const auto kb = key(files[b]);
      return down ? kb < ka : ka < kb;
    });
  };
  switch (column) {
    case 0: by([](const ListedEntry& r) -> const std::string& { return r.name; }); break;
    case 1: by([](const ListedEntry& r) { return r.deleted; }); break;
    case 2: by([](const ListedEntry& r) { return static_cast<int>(r.entry.recoverability); }); break;
    case 3: by([](const ListedEntry& r) { return r.size; }); break;
    case 4: by([](const ListedEntry& r) { return TimeKey(r.entry, r.entry.created, true); }); break;
    case 5: by([](const ListedEntry& r) { return TimeKey(r.entry, r.entry.modified, false); }); break;
    case 6: by([](const ListedEntry& r) { return TimeKey(r.entry, r.entry.accessed, false); }); break;
    case kFolderColumn: by([](const ListedEntry& r) -> const std::string& { return r.folder; }); break;
    default: break;
  }
}

void ShowRows(Dialog& d);

// A click on a column's header: the rows by that column, a second click the other way round;
// the header's arrow says which.
void SetSort(Dialog& d, int column, bool down) {
  d.sort_down = down;
  d.sort_column = column;
  HWND header = ListView_GetHeader(Item(d, IDC_FILES));
  for (int c = 0; c < ColumnsShown(d); ++c) {
    HDITEMW h{};
    h.mask = HDI_FORMAT;
    Header_GetItem(header, c, &h);
    h.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
    if (c == column) h.fmt |= d.sort_down ? HDF_SORTDOWN : HDF_SORTUP;
    Header_SetItem(header, c, &h);
  }
  ShowRows(d);
}

void OnColumnClick(Dialog& d, int column) { SetSort(d, column, column == d.sort_column ? !d.sort_down : false); }

// The list holds the files of the directory shown that the filter lets through, ticked as they
// were; each row's lParam is its file's index in the listing.
void ShowRows(Dialog& d) {
  HWND list = Item(d, IDC_FILES);
  d.filling = true;
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  ListView_DeleteAllItems(list);
  {
    const RowFilter filter = CurrentFilter(d);
    const std::vector<ListedEntry>& files = Rows(d);
    std::vector<std::size_t> order;
    for (std::size_t r = 0; r < files.size(); ++r)
      if (filter.empty() || filter.Matches(files[r].entry, files[r].name)) order.push_back(r);
    SortRows(files, d.sort_column, d.sort_down, &order);
    int row = 0;
    for (const std::size_t r : order) {
      const std::array<std::string, kColumns> texts = RowTexts(files[r]);
      std::wstring name = Wide(texts[0]);
      LVITEMW item{};
      item.mask = LVIF_TEXT | LVIF_PARAM;
      item.iItem = row++;
      item.pszText = name.data();
      item.lParam = static_cast<LPARAM>(r);
      const int at = ListView_InsertItem(list, &item);
      for (int c = 1; c < kColumns; ++c) {
        std::wstring w = Wide(texts[static_cast<std::size_t>(c)]);
        ListView_SetItemText(list, at, c, w.data());
      }
      if (d.flat) {
        std::wstring w = Wide(files[r].folder);
        ListView_SetItemText(list, at, kFolderColumn, w.data());
      }
      if (r < d.ticks.size() && d.ticks[r] != 0) ListView_SetCheckState(list, at, TRUE);
    }
  }
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
  d.filling = false;
  ShowCounts(d);
}

// A check box of the list changed: the tick is kept for its file.
void OnRowChanged(Dialog& d, const NMLISTVIEW& change) {
  if (d.filling || (change.uChanged & LVIF_STATE) == 0) return;
  if (((change.uNewState ^ change.uOldState) & LVIS_STATEIMAGEMASK) == 0) return;
  const auto r = static_cast<std::size_t>(change.lParam);
  if (r >= d.ticks.size()) return;
  d.ticks[r] = ((change.uNewState & LVIS_STATEIMAGEMASK) >> 12) == 2 ? 1 : 0;
  ShowCounts(d);
}

// The rows shown, in their order, with every text of the list and the size in bytes.
void ExportRows(Dialog& d, const std::string& path) {
  HWND list = Item(d, IDC_FILES);
  const int rows = ListView_GetItemCount(list);
  std::string out(kUtf8Bom);
  std::vector<std::string> fields(kFileColumnHeaders.begin(), kFileColumnHeaders.begin() + ColumnsShown(d));
  fields.emplace_back(kExportSizeHeader);
  out += CsvLine(fields);
  for (int i = 0; i < rows; ++i) {
    const ListedEntry* f = RowFile(d, i);
    if (f == nullptr) continue;
    const std::array<std::string, kColumns> texts = RowTexts(*f);
    fields.assign(texts.begin(), texts.end());
    if (d.flat) fields.push_back(f->folder);
    fields.push_back(std::to_string(f->size));
    out += CsvLine(fields);
  }
  FILE* file = _wfopen(Wide(path).c_str(), L"wb");
  bool ok = file != nullptr && std::fwrite(out.data(), 1, out.size(), file) == out.size();
  if (file != nullptr && std::fclose(file) != 0) ok = false;
  if (!ok) {
    std::string text = Replace1(kExportFailedText, path);
    if (const std::size_t at = text.find("%2"); at != std::string::npos) text.replace(at, 2, std::strerror(errno));
    Message(d, text, kCaptionError);
  }
}

void OnExport(Dialog& d) {
  if (ListView_GetItemCount(Item(d, IDC_FILES)) == 0) {
    Message(d, kExportNothingText, kCaptionNotice);
    return;
  }
  const std::wstring filter = FileFilter(kCsvFileFilter);
  const std::wstring title = Wide(kExportTitle);
  std::wstring path(32768, L'\0');
  const std::wstring initial = Wide(kExportFileName);
  std::copy(initial.begin(), initial.end(), path.begin());
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = d.hwnd;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = path.data();
  ofn.nMaxFile = static_cast<DWORD>(path.size());
  ofn.lpstrTitle = title.c_str();
  ofn.lpstrDefExt = L"csv";
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER;
  if (GetSaveFileNameW(&ofn) == FALSE) return;
  ExportRows(d, Narrow(path.c_str(), wcslen(path.c_str())));
}

// The tree holds the directory shown's folders (the go-up item first), the list its files that
// the filter lets through; each tree item's lParam is its folder's index in the listing.
void InsertTreeItem(const Dialog& d, const std::string& text, int image, LPARAM param) {
  std::wstring w = Wide(text);
  TVINSERTSTRUCTW ins{};
  ins.hParent = TVI_ROOT;
  ins.hInsertAfter = TVI_LAST;
  ins.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  ins.item.pszText = w.data();
  ins.item.lParam = param;
  ins.item.iImage = ins.item.iSelectedImage = image;
  TreeView_InsertItem(d.tree, &ins);
}

// The folder column comes with the list of every deleted file and goes with it.
void SetFlat(Dialog& d, bool flat) {
  if (d.flat == flat) return;
  d.flat = flat;
  HWND list = Item(d, IDC_FILES);
  if (flat) {
    std::wstring text = Wide(kFileColumnHeaders[kFolderColumn]);
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM | LVCF_FMT;
    col.fmt = LVCFMT_LEFT;
    col.pszText = text.data();
    col.cx = kColumnWidths[kFolderColumn];
    col.iSubItem = kFolderColumn;
    ListView_InsertColumn(list, kFolderColumn, &col);
  } else {
    d.flat_rows.clear();
    ListView_DeleteColumn(list, kFolderColumn);
    if (d.sort_column == kFolderColumn) d.sort_column = -1;
  }
}

void ShowListing(Dialog& d) {
  SetFlat(d, false);
  TreeView_DeleteAllItems(d.tree);
  if (!d.nav.loaded()) {
    d.ticks.clear();
    ShowRows(d);
    return;
  }
  const Listing& l = d.nav.Current();
  // Above the root's folders: every deleted file of the volume in one list.
  if (d.nav.AtRoot()) InsertTreeItem(d, kFlatViewText, kImageDeletedDir, kFlatViewItem);
  for (std::size_t i = 0; i < l.dirs.size(); ++i)
    InsertTreeItem(d, l.dirs[i].go_up ? std::string(kGoUpText) : l.dirs[i].name, ImageOf(l.dirs[i]), static_cast<LPARAM>(i));
  d.ticks.assign(l.files.size(), 0);
  ShowRows(d);
}

// A tree item's text and picture.
std::pair<std::string, int> TreeItem(const Dialog& d, HTREEITEM it) {
  wchar_t buf[1024] = {};
  TVITEMW item{};
  item.mask = TVIF_TEXT | TVIF_IMAGE;
  item.hItem = it;
  item.pszText = buf;
  item.cchTextMax = static_cast<int>(std::size(buf));
  if (TreeView_GetItem(d.tree, &item) == FALSE) return {"", 0};
  return {Narrow(std::wstring(buf)), item.iImage};
}

// The tooltip of a tree item: its text, with the folder's status read from its picture.
std::string TreeTip(const Dialog& d, HTREEITEM it) {
  const auto [text, image] = TreeItem(d, it);
  if (image == kImageDir) return text + "-" + kStatusInUse;
  if (image == kImageDeletedDir) return text + "-" + kStatusDeleted;
  return text;
}

// --- Scan -----------------------------------------------------------------------------------

bool Busy(const Dialog& d) { return d.worker.joinable(); }

// While a scan runs: no second one, no other volume, no recovery; the notice and the bar show.
void SetScanning(const Dialog& d, bool scanning) {
  EnableWindow(Item(d, IDC_START), scanning ? FALSE : TRUE);
  EnableWindow(Item(d, IDC_DRIVE), scanning ? FALSE : TRUE);
  EnableWindow(Item(d, IDC_OPEN_IMAGE), scanning ? FALSE : TRUE);
  EnableWindow(Item(d, IDC_RECOVER), scanning ? FALSE : TRUE);
  if (!scanning) ShowWindow(Item(d, IDC_STOP), SW_HIDE);
  ShowWindow(Item(d, IDC_NOTICE), scanning ? SW_SHOW : SW_HIDE);
  ShowWindow(Item(d, IDC_PROGRESS), scanning ? SW_SHOW : SW_HIDE);
  SendMessageW(Item(d, IDC_PROGRESS), PBM_SETPOS, 0, 0);
}

void StartScan(Dialog& d) {
  if (Busy(d)) return;
  const std::string name = ChosenDrive(d);
  if (name.empty()) {
    Message(d, ScanMessage(ScanError::kNoDrive, ""), kCaptionNotice);
    return;
  }
  d.nav.Reset();
  ShowListing(d);
  SendMessageW(Item(d, IDC_PROGRESS), PBM_SETRANGE32, 0, 1000);
  SetNotice(d, ScanningText(name));
  SetScanning(d, true);
  d.stop = false;
  d.worker = std::thread([&d, name] {
    ScanError e = ScanError::kOk;
    try {
      e = d.nav.Begin(name);
      if (e == ScanError::kOk) {
        if (d.nav.kind() == kKindNtfs) PostMessageW(d.hwnd, kMsgLongScan, 0, 0);
        ScanControl ctl;
        ctl.stop = &d.stop;
        // Posted only when the bar would move, so a long scan does not flood the queue.
        ctl.progress = [&d, last = ~WPARAM{0}](std::uint64_t done, std::uint64_t total) mutable {
          const WPARAM permille = total == 0 ? 0 : static_cast<WPARAM>(done * 1000 / total);
          if (permille == last) return;
          last = permille;
          PostMessageW(d.hwnd, kMsgProgress, permille, 0);
        };
        e = d.nav.Load(ctl);
        // What the listing shown need not wait for (FAT: recoverability, the orphan folder),
        // then the directory shown read again with it, as the Linux window does once its
        // survey ends. A survey that fails or is stopped leaves the listing as Load made it.
        const std::shared_ptr<Engine> engine = d.nav.survey_engine();
        if (e == ScanError::kOk && engine && !engine->Surveyed()) {
          PostMessageW(d.hwnd, kMsgSurveying, 0, 0);
          std::vector<Entry> entries;
          if (engine->Survey(ctl) == ScanError::kOk && d.nav.CurrentDir() != nullptr &&
              d.nav.ReadDirectory(*d.nav.CurrentDir(), &entries)) {
            d.nav.Refresh(std::move(entries));
          }
        }
      }
    } catch (const std::bad_alloc&) {
      d.nav.Reset();
      e = ScanError::kNoMemory;
    }
    d.result = e;
    PostMessageW(d.hwnd, kMsgScanDone, 0, 0);
  });
}

void FinishSelftest(Dialog& d);

void OnScanDone(Dialog& d) {
  if (d.worker.joinable()) d.worker.join();
  SetScanning(d, false);
  const ScanError e = d.result;
  ShowListing(d);
  if (e == ScanError::kStopped) {
    if (d.nav.loaded()) {
      // What was read is shown, and said to be what it is until the next scan.
      SetNotice(d, kScanStoppedStatus);
      ShowWindow(Item(d, IDC_NOTICE), SW_SHOW);
    }
    Message(d, kScanStoppedText, kCaptionNotice);
  } else if (e == ScanError::kNoDrive) {
    Message(d, ScanMessage(e, d.nav.drive()), kCaptionNotice);
  } else if (e != ScanError::kOk) {
    Message(d, ScanMessage(e, d.nav.drive()), kCaptionError);
  }
  if (e == ScanError::kOk) {
    // Damage met on the way (a backup boot region read, a damaged case table), as the command
    // line says it.
    std::string notices;
    for (const std::string& n : d.nav.Notices()) notices += (notices.empty() ? "" : "\n") + n;
    if (!notices.empty()) Message(d, notices, kCaptionNotice);
    if (const std::uint64_t lost = d.nav.UnreadableClusters(); lost != 0)
      Message(d, UnreadableMessage(lost), kCaptionNotice);
  }
  if (!d.opt.selftest.empty()) FinishSelftest(d);
}

// --- Navigation -----------------------------------------------------------------------------

void OpenTreeItem(Dialog& d, std::size_t index) {
  if (Busy(d) || !d.nav.loaded() || index >= d.nav.Current().dirs.size()) return;
  if (!d.nav.OpenDir(index)) {
    Message(d, d.nav.kind() == kKindNtfs ? kMftRecordErrorText : kReadDirErrorText, kCaptionError);
    return;
  }
  ShowListing(d);
}

// Every deleted file below the root, found on the worker through a walk of the whole volume.
void StartFlatView(Dialog& d) {
  if (Busy(d) || !d.nav.loaded()) return;
  SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  d.worker = std::thread([&d, engine = d.nav.shared_engine()] {
    try {
      d.flat_pending = DeletedFileRows(*engine);
      d.flat_oom = false;
    } catch (const std::bad_alloc&) {
      std::vector<ListedEntry>().swap(d.flat_pending);
      d.flat_oom = true;
    }
    PostMessageW(d.hwnd, kMsgFlatDone, 0, 0);
  });
}

void OnFlatDone(Dialog& d) {
  if (d.worker.joinable()) d.worker.join();
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
  if (d.flat_oom) {
    Message(d, kOutOfMemoryText, kCaptionError);
    return;
  }
  SetFlat(d, true);
  d.flat_rows = std::move(d.flat_pending);
  d.flat_pending.clear();
  TreeView_DeleteAllItems(d.tree);
  InsertTreeItem(d, kGoUpText, kImageGoUp, kFlatViewItem);
  d.ticks.assign(d.flat_rows.size(), 0);
  ShowRows(d);
}

void OnTreeDoubleClick(Dialog& d) {
  if (Busy(d)) return;
  HTREEITEM sel = TreeView_GetSelection(d.tree);
  if (sel == nullptr) {
    Message(d, kNoDirChosenText, kCaptionError);
    return;
  }
  TVITEMW item{};
  item.mask = TVIF_PARAM;
  item.hItem = sel;
  if (TreeView_GetItem(d.tree, &item) == FALSE) return;
  if (item.lParam == kFlatViewItem) {
    if (d.flat)
      ShowListing(d);
    else
      StartFlatView(d);
    return;
  }
  OpenTreeItem(d, static_cast<std::size_t>(item.lParam));
}

// Backspace in the tree or the list: one folder up.
void GoUp(Dialog& d) {
  if (Busy(d) || !d.nav.loaded()) return;
  if (d.flat) {
    ShowListing(d);
    return;
  }
  if (d.nav.AtRoot()) return;
  if (d.nav.GoUp()) ShowListing(d);
}

// --- Ticks and recovery ---------------------------------------------------------------------

enum class Tick { kAll, kNone, kInvert, kDeleted };

void ApplyTicks(const Dialog& d, Tick how) {
  // While a worker scans, the listing is its to change.
  if (Busy(d) && !d.recovering) return;
  HWND list = Item(d, IDC_FILES);
  const int n = ListView_GetItemCount(list);
  for (int i = 0; i < n; ++i) {
    bool on = false;
    switch (how) {
      case Tick::kAll: on = true; break;
      case Tick::kNone: on = false; break;
      case Tick::kInvert: on = ListView_GetCheckState(list, i) == FALSE; break;
      case Tick::kDeleted: {
        wchar_t status[64] = {};
        ListView_GetItemText(list, i, 1, status, static_cast<int>(std::size(status)));
        on = Narrow(std::wstring(status)) == kStatusDeleted;
        break;
      }
    }
    ListView_SetCheckState(list, i, on ? TRUE : FALSE);
  }
}

// A row's file, or null.
const ListedEntry* RowFile(const Dialog& d, int row) {
  if (!d.nav.loaded()) return nullptr;
  LVITEMW item{};
  item.mask = LVIF_PARAM;
  item.iItem = row;
  if (ListView_GetItem(Item(d, IDC_FILES), &item) == FALSE) return nullptr;
  const std::vector<ListedEntry>& files = Rows(d);
  const auto r = static_cast<std::size_t>(item.lParam);
  return r < files.size() ? &files[r] : nullptr;
}

// The ticked rows' files, with folder as the one they go into below the destination; in the
// list of every deleted file each goes into its own folder's path, so that files of one name
// from two folders stay two. Rows the filter hides keep their ticks and are recovered too.
std::vector<PlacedFile> TickedFiles(const Dialog& d, const std::string& folder) {
  std::vector<PlacedFile> out;
  if (!d.nav.loaded()) return out;
  const std::vector<ListedEntry>& files = Rows(d);
  for (std::size_t i = 0; i < d.ticks.size() && i < files.size(); ++i)
    if (d.ticks[i] != 0) out.push_back({files[i].entry, d.flat ? files[i].folder : folder});
  return out;
}

RecoverControl RecoveryControl(Dialog& d) {
  RecoverControl ctl;
  ctl.cancel = &d.stop;
  ctl.progress = [&d, last = ~WPARAM{0}](std::uint64_t done, std::uint64_t total) mutable {
    const WPARAM permille = total == 0 ? 0 : static_cast<WPARAM>(done * 1000 / total);
    if (permille == last) return;
    last = permille;
    PostMessageW(d.hwnd, kMsgProgress, permille, 0);
  };
  if (d.opt.selftest.empty()) {
    ctl.on_file = [&d](const std::string& name) {
      PostMessageW(d.hwnd, kMsgNotice, 0, reinterpret_cast<LPARAM>(new std::string(RecoveringFileText(name))));
    };
  }
  return ctl;
}

std::string ChooseFolder(Dialog& d) {
  // The test mode answers for the user: a folder beside its report, a new one each time.
  if (!d.opt.selftest.empty()) {
    for (int n = 1;; ++n) {
      const std::string dir = d.opt.out + ".recovered-" + std::to_string(n);
      if (CreateDirectoryW(Wide(dir).c_str(), nullptr) != FALSE) return dir;
      if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
    }
  }
  std::wstring title = Wide(kChooseFolderText);
  BROWSEINFOW bi{};
  bi.hwndOwner = d.hwnd;
  bi.lpszTitle = title.c_str();
  bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  PIDLIST_ABSOLUTE pidl = SHBrowseForFolderW(&bi);
  if (pidl == nullptr) return {};
  wchar_t path[MAX_PATH] = {};
  const BOOL ok = SHGetPathFromIDListW(pidl, path);
  CoTaskMemFree(pidl);
  return ok != FALSE ? Narrow(std::wstring(path)) : std::string();
}

// While a recovery runs: Cancel in Recover's place, no tick buttons, no scan, no other volume.
void SetRecovering(Dialog& d, bool running) {
  d.recovering = running;
  EnableWindow(Item(d, IDC_START), running ? FALSE : TRUE);
  EnableWindow(Item(d, IDC_DRIVE), running ? FALSE : TRUE);
  EnableWindow(Item(d, IDC_OPEN_IMAGE), running ? FALSE : TRUE);
  EnableWindow(Item(d, IDC_RECOVER), running ? FALSE : TRUE);
  ShowWindow(Item(d, IDC_RECOVER), running ? SW_HIDE : SW_SHOW);
  for (int id : {IDC_SELECT_ALL, IDC_SELECT_NONE, IDC_INVERT, IDC_SELECT_DELETED})
    EnableWindow(Item(d, id), running ? FALSE : TRUE);
  EnableWindow(Item(d, IDC_CANCEL_RECOVER), running ? TRUE : FALSE);
  ShowWindow(Item(d, IDC_CANCEL_RECOVER), running ? SW_SHOW : SW_HIDE);
  ShowWindow(Item(d, IDC_NOTICE), running ? SW_SHOW : SW_HIDE);
  ShowWindow(Item(d, IDC_PROGRESS), running ? SW_SHOW : SW_HIDE);
  SendMessageW(Item(d, IDC_PROGRESS), PBM_SETPOS, 0, 0);
}

void Recover(Dialog& d, std::vector<PlacedFile> files) {
  if (Busy(d) || !d.nav.loaded()) return;
  if (files.empty()) {
    Message(d, kNoFileTickedText, kCaptionNotice);
    return;
  }
  const std::string dest = ChooseFolder(d);
  if (dest.empty()) return;
  // Writing onto the volume being read can overwrite the very clusters still to be recovered.
  if (DestinationOnVolume(dest, d.nav.drive()) && d.opt.selftest.empty() &&
      MessageBoxW(d.hwnd, Wide(Replace1(kSameDeviceQuestion, dest)).c_str(), Wide(kCaptionNotice).c_str(),
                  MB_YESNO | MB_ICONQUESTION) != IDYES) {
    return;
  }
  d.recover_dest = dest;
  d.stop = false;
  SendMessageW(Item(d, IDC_PROGRESS), PBM_SETRANGE32, 0, 1000);
  SetNotice(d, kNoticeLabel);
  SetRecovering(d, true);
  d.worker = std::thread([&d, files = std::move(files), dest, engine = d.nav.shared_engine()] {
    d.recovered = RecoverIntoFolders(*engine, files, dest, RecoveryControl(d));
    PostMessageW(d.hwnd, kMsgRecoverDone, 0, 0);
  });
}

// The worker stops within one read or write; the buttons come back when it has ended.
void CancelRecovery(Dialog& d) {
  d.stop = true;
  EnableWindow(Item(d, IDC_CANCEL_RECOVER), FALSE);
  ShowWindow(Item(d, IDC_CANCEL_RECOVER), SW_HIDE);
  ShowWindow(Item(d, IDC_RECOVER), SW_SHOW);
  ShowWindow(Item(d, IDC_NOTICE), SW_HIDE);
  ShowWindow(Item(d, IDC_PROGRESS), SW_HIDE);
}

std::string RecoveryText(const RecoverSummary& s, const std::string& dest) {
  std::string text = CompletionMessage(s);
  if (const std::string details = RecoveryDetails(s, dest); !details.empty()) text += "\n" + details;
  return text;
}

void OnRecoverDone(Dialog& d) {
  if (d.worker.joinable()) d.worker.join();
  SetRecovering(d, false);
  if (d.recovered.cancelled) {
    if (const std::string left = CancelledMessage(d.recovered); !left.empty()) Message(d, left, kCaptionNotice);
    return;
  }
  Message(d, RecoveryText(d.recovered, d.recover_dest), kCaptionNotice);
}

void CopyToClipboard(const Dialog& d, const std::string& text) {
  const std::wstring w = Wide(text);
  if (OpenClipboard(d.hwnd) == FALSE) return;
  EmptyClipboard();
  if (HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (w.size() + 1) * sizeof(wchar_t)); mem != nullptr) {
    if (void* p = GlobalLock(mem); p != nullptr) {
      std::copy(w.c_str(), w.c_str() + w.size() + 1, static_cast<wchar_t*>(p));
      GlobalUnlock(mem);
      if (SetClipboardData(CF_UNICODETEXT, mem) == nullptr) GlobalFree(mem);
    } else {
      GlobalFree(mem);
    }
  }
  CloseClipboard();
}

// --- Preview --------------------------------------------------------------------------------

// One preview: the file, its bytes read on a worker, and what they are shown as.
struct Preview {
  ListedEntry file;
  std::shared_ptr<const Engine> engine;
  HWND hwnd = nullptr;
  HFONT mono = nullptr;
  std::thread worker;
  std::atomic<bool> stop{false};
  // Written by the worker before kMsgPreviewDone.
  std::string text;
  std::string kind;
  bool cut = false;
  std::uint64_t read = 0;
  bool hex = false;
};

// Text for a multi-line edit box: its lines end in CR LF.
std::wstring EditText(const std::string& utf8) {
  const std::wstring w = Wide(utf8);
  std::wstring out;
  out.reserve(w.size() + w.size() / 32);
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (w[i] == L'\n' && (i == 0 || w[i - 1] != L'\r')) out += L'\r';
    out += w[i];
  }
  return out;
}

void ReadForPreview(Preview& p) {
  const PreviewData data = ReadPreview(*p.engine, p.file.entry, kPreviewBytes, &p.stop);
  if (p.stop.load()) return;
  p.cut = data.cut;
  p.read = data.bytes.size();
  if (data.bytes.empty()) {
    p.text = data.status == CopyStatus::kOk ? kPreviewEmpty : kPreviewFailed;
    return;
  }
  // Pictures are not drawn here: what is not text is shown in hex.
  const TextEncoding enc = GuessTextEncoding(data.bytes, data.cut);
  if (enc != TextEncoding::kNotText) {
    p.text = TextAsUtf8(data.bytes, enc);
    p.kind = enc == TextEncoding::kUtf8 ? kPreviewTextUtf8 : kPreviewTextGb18030;
    return;
  }
  p.hex = true;
  p.text = HexDump(data.bytes);
  p.kind = kPreviewHex;
  if (data.bytes.size() > kHexDumpBytes) {
    p.cut = true;
    p.read = kHexDumpBytes;
  }
}

// The line over the text: name, size, that a deleted file shows what a recovery writes, what
// the bytes were taken for, and how much is shown.
std::string PreviewInfo(const Preview& p) {
  std::string info = p.file.name + kPreviewInfoGap + SizeTextOf(p.file.size);
  if (p.file.deleted) info += std::string(kPreviewInfoGap) + kPreviewDeletedNote;
  if (!p.kind.empty()) info += std::string(kPreviewInfoGap) + p.kind;
  if (p.cut) info += std::string(kPreviewInfoGap) + Replace1(kPreviewCut, SizeTextOf(p.read));
  return info;
}

void OnPreviewSize(HWND hwnd, int cx, int cy) {
  HWND info = GetDlgItem(hwnd, IDC_PREVIEW_INFO), text = GetDlgItem(hwnd, IDC_PREVIEW_TEXT),
       close = GetDlgItem(hwnd, IDCANCEL);
  if (info == nullptr || text == nullptr || close == nullptr) return;
  const RECT i = RectIn(info, hwnd), c = RectIn(close, hwnd);
  const int margin = i.left;
  MoveWindow(info, margin, i.top, cx - 2 * margin, Height(i), TRUE);
  MoveWindow(close, cx - margin - Width(c), cy - margin - Height(c), Width(c), Height(c), TRUE);
  const int top = i.bottom + margin / 2;
  MoveWindow(text, margin, top, cx - 2 * margin, cy - margin - Height(c) - margin - top, TRUE);
}

INT_PTR CALLBACK PreviewProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* p = reinterpret_cast<Preview*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      p = reinterpret_cast<Preview*>(lp);
      SetWindowLongPtrW(hwnd, DWLP_USER, lp);
      p->hwnd = hwnd;
      SetWindowTextW(hwnd, Wide(Replace1(kPreviewTitle, p->file.name)).c_str());
      SetDlgItemTextW(hwnd, IDC_PREVIEW_INFO, Wide(kPreviewReading).c_str());
      SetDlgItemTextW(hwnd, IDCANCEL, Wide(kCloseButton).c_str());
      SendDlgItemMessageW(hwnd, IDC_PREVIEW_TEXT, EM_SETLIMITTEXT, 0, 0);
      RECT client{};
      GetClientRect(hwnd, &client);
      OnPreviewSize(hwnd, client.right, client.bottom);
      p->worker = std::thread([p] {
        ReadForPreview(*p);
        PostMessageW(p->hwnd, kMsgPreviewDone, 0, 0);
      });
      return TRUE;
    }
    case kMsgPreviewDone:
      if (p != nullptr) {
        if (p->worker.joinable()) p->worker.join();
        if (p->hex) {
          p->mono = CreateFontW(-13, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, L"Consolas");
          SendDlgItemMessageW(hwnd, IDC_PREVIEW_TEXT, WM_SETFONT, reinterpret_cast<WPARAM>(p->mono), TRUE);
        }
        SetDlgItemTextW(hwnd, IDC_PREVIEW_TEXT, EditText(p->text).c_str());
        SetDlgItemTextW(hwnd, IDC_PREVIEW_INFO, Wide(PreviewInfo(*p)).c_str());
      }
      return TRUE;
    case WM_SIZE:
      OnPreviewSize(hwnd, LOWORD(lp), HIWORD(lp));
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wp) == IDCANCEL || LOWORD(wp) == IDOK) {
        EndDialog(hwnd, 0);
        return TRUE;
      }
      break;
    case WM_DESTROY:
      // Closed while reading: the read stops within one cluster run.
      if (p != nullptr) {
        p->stop = true;
        if (p->worker.joinable()) p->worker.join();
        if (p->mono != nullptr) DeleteObject(p->mono);
        p->mono = nullptr;
      }
      break;
    default: break;
  }
  return FALSE;
}

void ShowPreview(Dialog& d, const ListedEntry& file) {
  // While a scan or a directory open works on the navigator, it is not to be asked.
  if ((Busy(d) && !d.recovering) || !d.nav.loaded()) return;
  Preview p;
  p.file = file;
  p.engine = d.nav.shared_engine();
  DialogBoxParamW(d.instance, MAKEINTRESOURCEW(IDD_PREVIEW), d.hwnd, PreviewProc, reinterpret_cast<LPARAM>(&p));
}

// The menu of a file row: recover that file alone, preview it, copy its name.
void RowMenu(Dialog& d, int row) {
  const ListedEntry* f = RowFile(d, row);
  if (f == nullptr) return;
  const ListedEntry file = *f;
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING | (Busy(d) ? MF_GRAYED : 0u), IDM_RECOVER_ONE, Wide(kRecoverThisFileEntry).c_str());
  AppendMenuW(menu, MF_STRING | (Busy(d) && !d.recovering ? MF_GRAYED : 0u), IDM_PREVIEW, Wide(kPreviewEntry).c_str());
  AppendMenuW(menu, MF_STRING, IDM_COPY_NAME, Wide(kCopyNameEntry).c_str());
  POINT pt{};
  GetCursorPos(&pt);
  const BOOL chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, pt.x, pt.y, 0, d.hwnd, nullptr);
  DestroyMenu(menu);
  if (chosen == IDM_RECOVER_ONE) Recover(d, {{file.entry, ""}});
  if (chosen == IDM_PREVIEW) ShowPreview(d, file);
  if (chosen == IDM_COPY_NAME) CopyToClipboard(d, file.name);
}

// --- Image, manual, About -------------------------------------------------------------------

// "Name (*.a *.b);;Other (*)" as the file dialog's pairs of name and patterns.
std::wstring FileFilter(const std::string& filters) {
  std::wstring out;
  std::size_t from = 0;
  while (from <= filters.size()) {
    std::size_t to = filters.find(";;", from);
    if (to == std::string::npos) to = filters.size();
    const std::string one = filters.substr(from, to - from);
    std::string patterns = "*";
    if (const std::size_t open = one.rfind('('), close = one.rfind(')');
        open != std::string::npos && close != std::string::npos && close > open) {
      patterns = one.substr(open + 1, close - open - 1);
      std::replace(patterns.begin(), patterns.end(), ' ', ';');
    }
    out += Wide(one) + L'\0' + Wide(patterns) + L'\0';
    from = to + 2;
  }
  return out + L'\0';
}

void OnOpenImage(Dialog& d) {
  if (Busy(d)) return;
  const std::wstring filter = FileFilter(kImageFileFilter);
  const std::wstring title = Wide(kOpenImageTitle);
  std::wstring path(32768, L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = d.hwnd;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = path.data();
  ofn.nMaxFile = static_cast<DWORD>(path.size());
  ofn.lpstrTitle = title.c_str();
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER;
  if (GetOpenFileNameW(&ofn) == FALSE) return;
  AddImage(d, Narrow(path.c_str(), wcslen(path.c_str())));
}

// The manual: the document beside the executable.
std::string ManualPath() {
  std::wstring exe(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
  exe.resize(n);
  const std::size_t slash = exe.find_last_of(L"\\/");
  exe.resize(slash == std::wstring::npos ? 0 : slash + 1);
  return Narrow(exe) + kManualFileName;
}

void OnOpenManual(Dialog& d) {
  const std::string path = ManualPath();
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(d.hwnd, L"open", Wide(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // No program took it: say where the manual is.
  if (result <= 32) Message(d, Replace1(kManualNotOpenedText, path), kCaptionNotice);
}

INT_PTR CALLBACK AboutProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      SetWindowTextW(hwnd, Wide(kAboutTitle).c_str());
      SetDlgItemTextW(hwnd, IDC_ABOUT_NAME, Wide(kAboutName).c_str());
      SetDlgItemTextW(hwnd, IDC_ABOUT_LINE, Wide(kAboutLine).c_str());
      SetDlgItemTextW(hwnd, IDOK, Wide(kOkButton).c_str());
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) {
        EndDialog(hwnd, LOWORD(wp));
        return TRUE;
      }
      break;
    default: break;
  }
  return FALSE;
}

void OnAbout(const Dialog& d) { DialogBoxParamW(d.instance, MAKEINTRESOURCEW(IDD_ABOUT), d.hwnd, AboutProc, 0); }

// --- Test mode ------------------------------------------------------------------------------

// What each control holds, read back from the controls themselves.
void ReportControls(Dialog& d, const std::string& heading) {
  std::string& r = d.report;
  r += "[" + heading + "]\n";
  HWND combo = Item(d, IDC_DRIVE);
  const LRESULT items = SendMessageW(combo, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < items; ++i) {
    const LRESULT len = SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
    std::wstring buf(static_cast<std::size_t>(len > 0 ? len : 0) + 1, L'\0');
    SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf.data()));
    r += "drive\t" + Narrow(buf.c_str(), static_cast<std::size_t>(len > 0 ? len : 0)) + "\n";
  }
  for (HTREEITEM it = TreeView_GetRoot(d.tree); it != nullptr; it = TreeView_GetNextSibling(d.tree, it)) {
    const auto [text, image] = TreeItem(d, it);
    r += "folder\t" + text + "\t" + std::to_string(image) + "\t" + TreeTip(d, it) + "\n";
  }
  HWND list = Item(d, IDC_FILES);
  const int rows = ListView_GetItemCount(list);
  for (int i = 0; i < rows; ++i) {
    r += ListView_GetCheckState(list, i) != FALSE ? "row\t[x]" : "row\t[ ]";
    for (int c = 0; c < ColumnsShown(d); ++c) {
      wchar_t buf[1024] = {};
      ListView_GetItemText(list, i, c, buf, static_cast<int>(std::size(buf)));
      r += "\t" + Narrow(std::wstring(buf));
    }
    r += "\n";
  }
}

void ReportRect(Dialog& d, const std::string& name, HWND control, HWND in) {
  const RECT r = RectIn(control, in);
  d.report += "rect\t" + name + "\t" + std::to_string(r.left) + "\t" + std::to_string(r.top) + "\t" +
              std::to_string(Width(r)) + "\t" + std::to_string(Height(r)) + "\n";
}

// Where the controls stand: the main window's in its client coordinates, the page's in its own.
void ReportLayout(Dialog& d, const std::string& heading) {
  RECT client{};
  GetClientRect(d.hwnd, &client);
  d.report += "[" + heading + "]\n";
  d.report += "client\t" + std::to_string(client.right) + "\t" + std::to_string(client.bottom) + "\n";
  const std::pair<const char*, int> main_controls[] = {
      {"drive", IDC_DRIVE},   {"start", IDC_START},   {"stop", IDC_STOP},         {"open-image", IDC_OPEN_IMAGE},
      {"about", IDC_ABOUT},   {"manual", IDC_MANUAL}, {"frame", IDC_FRAME},       {"version", IDC_VERSION},
      {"notice", IDC_NOTICE}, {"progress", IDC_PROGRESS}};
  for (const auto& [name, id] : main_controls) ReportRect(d, name, Item(d, id), d.hwnd);
  ReportRect(d, "tree", d.tree, d.hwnd);
  ReportRect(d, "bar", d.bar, d.hwnd);
  ReportRect(d, "page", d.page, d.hwnd);
  const std::pair<const char*, int> page_controls[] = {
      {"page.list", IDC_FILES},         {"page.select-all", IDC_SELECT_ALL},         {"page.select-none", IDC_SELECT_NONE},
      {"page.invert", IDC_INVERT},      {"page.select-deleted", IDC_SELECT_DELETED}, {"page.recover", IDC_RECOVER},
      {"page.cancel", IDC_CANCEL_RECOVER}};
  for (const auto& [name, id] : page_controls) ReportRect(d, name, GetDlgItem(d.page, id), d.page);
}

// The window's client area set to cx x cy.
void ResizeClient(const Dialog& d, int cx, int cy) {
  RECT r{0, 0, cx, cy};
  AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(d.hwnd, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(d.hwnd, GWL_EXSTYLE)));
  SetWindowPos(d.hwnd, nullptr, 0, 0, Width(r), Height(r), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The bar dragged as the mouse does it: pressed one pixel into it, let go at x of the frame.
void DragBarTo(Dialog& d, int x) {
  const RECT bar = RectIn(d.bar, d.frame);
  const int grab_x = 0, grab_y = 5;
  SendMessageW(d.bar, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(grab_x, grab_y));
  const int rel = x - bar.left;
  SendMessageW(d.bar, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(static_cast<WORD>(static_cast<short>(rel)), grab_y));
  // The bar may have followed the pointer: the release is told relative to where it is now.
  const RECT now = RectIn(d.bar, d.frame);
  SendMessageW(d.bar, WM_LBUTTONUP, 0, MAKELPARAM(static_cast<WORD>(static_cast<short>(x - now.left)), grab_y));
  d.report += "[drag " + std::to_string(x) + "]\n";
  d.report += "drop\t" + std::to_string(x - grab_x) + "\n";
}

// The window as the screen shows it, as a 24-bit BMP file.
bool SaveShot(const Dialog& d, const std::string& path) {
  RedrawWindow(d.hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
  RECT r{};
  GetWindowRect(d.hwnd, &r);
  const int w = Width(r), h = Height(r);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = bmp != nullptr && bits != nullptr;
  if (ok) {
    HGDIOBJ old = SelectObject(mem, bmp);
    ok = BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY) != FALSE;
    GdiFlush();
    SelectObject(mem, old);
  }
  if (ok) {
    const DWORD stride = (static_cast<DWORD>(w) * 3 + 3) & ~3u;
    const DWORD size = stride * static_cast<DWORD>(h);
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof(fh) + sizeof(bi.bmiHeader);
    fh.bfSize = fh.bfOffBits + size;
    FILE* f = _wfopen(Wide(path).c_str(), L"wb");
    ok = f != nullptr && std::fwrite(&fh, sizeof(fh), 1, f) == 1 && std::fwrite(&bi.bmiHeader, sizeof(bi.bmiHeader), 1, f) == 1 &&
         std::fwrite(bits, 1, size, f) == size;
    if (f != nullptr && std::fclose(f) != 0) ok = false;
  }
  if (bmp != nullptr) DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return ok;
}

// What lies around the listing: the system menu's entry, the about box, the manual, the chosen
// drive, then the layout at other sizes and after drags of the bar.
void ReportWindow(Dialog& d) {
  if (!d.opt.shot.empty() && !SaveShot(d, d.opt.shot)) d.report += "message\tno picture of the window\n";
  d.report += "[window]\n";
  if (HMENU sys = GetSystemMenu(d.hwnd, FALSE); sys != nullptr) {
    wchar_t buf[256] = {};
    GetMenuStringW(sys, IDM_ABOUT, buf, static_cast<int>(std::size(buf)), MF_BYCOMMAND);
    d.report += "sysmenu\t" + Narrow(std::wstring(buf)) + "\n";
  }
  if (HWND about = CreateDialogParamW(d.instance, MAKEINTRESOURCEW(IDD_ABOUT), d.hwnd, AboutProc, 0); about != nullptr) {
    d.report += "about\t" + TextOf(about) + "\t" + TextOf(GetDlgItem(about, IDC_ABOUT_NAME)) + "\t" +
                TextOf(GetDlgItem(about, IDC_ABOUT_LINE)) + "\t" + TextOf(GetDlgItem(about, IDOK)) + "\n";
    DestroyWindow(about);
  }
  const std::string manual = ManualPath();
  const DWORD attrs = GetFileAttributesW(Wide(manual).c_str());
  d.report += "manual\t" + manual + "\t" +
              (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0 ? "found" : "missing") + "\n";
  HWND combo = Item(d, IDC_DRIVE);
  d.report += "chosen\t" + TextOf(combo) + "\n";
  d.report += "images\t" + std::to_string(ImageList_GetImageCount(d.images)) + "\n";

  // Larger than it opened, within what the screen lets a window grow to.
  RECT client{}, win{};
  GetClientRect(d.hwnd, &client);
  GetWindowRect(d.hwnd, &win);
  const int grow_x = std::max(0, std::min(300, GetSystemMetrics(SM_CXMAXTRACK) - Width(win) - 8));
  const int grow_y = std::max(0, std::min(150, GetSystemMetrics(SM_CYMAXTRACK) - Height(win) - 8));
  ReportLayout(d, "layout start");
  ResizeClient(d, client.right + grow_x, client.bottom + grow_y);
  ReportLayout(d, "layout wider");
  DragBarTo(d, 300);
  ReportLayout(d, "layout dragged");
  DragBarTo(d, 30000);
  ReportLayout(d, "layout dragged far");
  ResizeClient(d, client.right + grow_x / 3, client.bottom + grow_y / 3);
  ReportLayout(d, "layout resized");

  // Opening the drive list and closing it again leaves nothing chosen; Start then asks for one.
  SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
  SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
  d.report += "[dropdown]\n";
  d.report += "chosen\t" + TextOf(combo) + "\n";
  d.report += "drive\t" + std::to_string(SendMessageW(combo, CB_GETCOUNT, 0, 0)) + "\n";
  StartScan(d);
}

// Whether the buttons a recovery changes are shown and usable.
void ReportStates(Dialog& d, const std::string& when) {
  const std::pair<const char*, int> buttons[] = {{"recover", IDC_RECOVER}, {"cancel", IDC_CANCEL_RECOVER},
                                                 {"select-all", IDC_SELECT_ALL}, {"start", IDC_START},
                                                 {"progress", IDC_PROGRESS}};
  for (const auto& [name, id] : buttons) {
    HWND h = Item(d, id);
    d.report += "state\t" + when + "\t" + name + "\t" + (IsWindowVisible(h) != FALSE ? "shown" : "hidden") + "\t" +
                (IsWindowEnabled(h) != FALSE ? "enabled" : "disabled") + "\n";
  }
}

// Waits for the worker and handles what it posted, as the message loop would.
void FinishWorker(Dialog& d) {
  if (d.worker.joinable()) {
    // The worker's result is taken by the handler of its last message, which joins it.
    while (true) {
      MSG m;
      if (PeekMessageW(&m, d.hwnd, WM_APP, WM_APP + 31, PM_REMOVE)) {
        DispatchMessageW(&m);
        if (!d.worker.joinable()) break;
      } else {
        Sleep(10);
      }
    }
  }
}

// The ticked rows recovered through the Recover button, on the worker, as the user does it;
// then once more, cancelled at once.
void ReportRecoveryByButton(Dialog& d, const std::string& folder) {
  HWND recover = Item(d, IDC_RECOVER);
  d.report += "[recover by button]\n";
  d.report += "in\t" + folder + "\n";
  SendMessageW(d.page, WM_COMMAND, MAKEWPARAM(IDC_RECOVER, BN_CLICKED), reinterpret_cast<LPARAM>(recover));
  d.report += "dest\t" + d.recover_dest + "\n";
  ReportStates(d, "running");
  FinishWorker(d);
  ReportStates(d, "ended");
  d.report += "[cancelled recovery]\n";
  SendMessageW(d.page, WM_COMMAND, MAKEWPARAM(IDC_RECOVER, BN_CLICKED), reinterpret_cast<LPARAM>(recover));
  SendMessageW(d.page, WM_COMMAND, MAKEWPARAM(IDC_CANCEL_RECOVER, BN_CLICKED),
               reinterpret_cast<LPARAM>(Item(d, IDC_CANCEL_RECOVER)));
  ReportStates(d, "cancelling");
  FinishWorker(d);
  ReportStates(d, "ended");
}

// The preview of the folder's first deleted file, as the window shows it: its title, its line,
// and its text saved beside the report.
void ReportPreview(Dialog& d, const std::string& folder) {
  const ListedEntry* file = nullptr;
  for (const ListedEntry& f : d.nav.Current().files) {
    if (f.deleted) {
      file = &f;
      break;
    }
  }
  if (file == nullptr) return;
  Preview p;
  p.file = *file;
  p.engine = d.nav.shared_engine();
  HWND hwnd = CreateDialogParamW(d.instance, MAKEINTRESOURCEW(IDD_PREVIEW), d.hwnd, PreviewProc, reinterpret_cast<LPARAM>(&p));
  if (hwnd == nullptr) return;
  if (p.worker.joinable()) p.worker.join();
  MSG m;
  while (PeekMessageW(&m, hwnd, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  std::string text = TextOf(GetDlgItem(hwnd, IDC_PREVIEW_TEXT));
  std::string lf;
  for (char c : text)
    if (c != '\r') lf += c;
  const std::string path = d.opt.out + ".preview.txt";
  if (FILE* f = _wfopen(Wide(path).c_str(), L"wb"); f != nullptr) {
    std::fwrite(lf.data(), 1, lf.size(), f);
    std::fclose(f);
  }
  d.report += "[preview]\n";
  d.report += "in\t" + folder + "\n";
  d.report += "preview\t" + file->name + "\t" + TextOf(hwnd) + "\t" + TextOf(GetDlgItem(hwnd, IDC_PREVIEW_INFO)) + "\n";
  d.report += "text\t" + path + "\n";
  DestroyWindow(hwnd);
}

// The filter row used as the user does, in a folder whose deleted rows are ticked: deleted only,
// then a name pattern; what the list and the count show each time, and the rows exported.
void ReportFilters(Dialog& d, const std::string& folder) {
  HWND deleted = Item(d, IDC_FILTER_DELETED);
  HWND name = Item(d, IDC_FILTER_NAME);
  int n = 0;
  const auto report = [&d, &folder, &n](const std::string& args) {
    ReportControls(d, "filter " + std::to_string(++n));
    d.report += "in\t" + folder + "\n";
    d.report += "args\t" + args + "\n";
    d.report += "count\t" + TextOf(Item(d, IDC_FILTER_COUNT)) + "\n";
    const std::string csv = d.opt.out + "." + std::to_string(d.report.size()) + ".csv";
    ExportRows(d, csv);
    d.report += "export\t" + csv + "\n";
  };
  SendMessageW(deleted, BM_CLICK, 0, 0);
  report("--deleted-only");
  SendMessageW(deleted, BM_CLICK, 0, 0);
  SetWindowTextW(name, L"*.txt");
  report("--name\t*.txt");
  SetWindowTextW(name, L"");
  // Ordered by size, then the other way round, as two clicks on the size column's header do.
  for (const char* how : {"size up", "size down"}) {
    NMLISTVIEW click{};
    click.hdr.hwndFrom = Item(d, IDC_FILES);
    click.hdr.idFrom = IDC_FILES;
    click.hdr.code = LVN_COLUMNCLICK;
    click.iItem = -1;
    click.iSubItem = 3;
    SendMessageW(d.page, WM_NOTIFY, IDC_FILES, reinterpret_cast<LPARAM>(&click));
    ReportControls(d, std::string("sorted ") + how);
    d.report += "in\t" + folder + "\n";
  }
  SetSort(d, -1, false);
  ReportPreview(d, folder);
  ReportRecoveryByButton(d, folder);
  // The picture shows this folder, its deleted rows ticked.
  if (!d.opt.shot.empty()) {
    SetFocus(Item(d, IDC_FILES));
    if (!SaveShot(d, d.opt.shot)) d.report += "message\tno picture of the window\n";
    d.opt.shot.clear();
  }
}

// Enter on a folder of the tree opens it, Backspace goes back up, and Enter elsewhere does
// nothing: the keys as the dialog manager and the tree hand them on.
void ReportKeys(Dialog& d) {
  HTREEITEM folder = TreeView_GetNextSibling(d.tree, TreeView_GetRoot(d.tree));
  if (folder == nullptr) return;
  const std::string name = TreeItem(d, folder).first;
  SetFocus(d.tree);
  TreeView_SelectItem(d.tree, folder);
  SendMessageW(d.hwnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  ReportControls(d, "enter on " + name);
  SendMessageW(d.tree, WM_KEYDOWN, VK_BACK, 0);
  SendMessageW(d.tree, WM_KEYUP, VK_BACK, 0);
  ReportControls(d, "backspace");
  SetFocus(Item(d, IDC_FILES));
  SendMessageW(d.hwnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  ReportControls(d, "enter in the list");
}

// The tree's first item at the root opened as a double click does: every deleted file with its
// folder, then back.
void ReportFlatView(Dialog& d) {
  HTREEITEM first = TreeView_GetRoot(d.tree);
  if (first == nullptr) return;
  TreeView_SelectItem(d.tree, first);
  OnTreeDoubleClick(d);
  if (d.worker.joinable()) d.worker.join();
  MSG m;
  while (PeekMessageW(&m, d.hwnd, kMsgFlatDone, kMsgFlatDone, PM_REMOVE)) DispatchMessageW(&m);
  ReportControls(d, "every deleted file");
  TreeView_SelectItem(d.tree, TreeView_GetRoot(d.tree));
  OnTreeDoubleClick(d);
  ReportControls(d, "root again");
  ReportKeys(d);
}

// After the test mode's scan: the root, then each folder of the root opened in turn with its
// deleted rows ticked, and back up; then the window around them.
void FinishSelftest(Dialog& d) {
  ReportControls(d, "root");
  if (d.nav.loaded()) {
    std::vector<std::pair<std::size_t, std::string>> folders;
    const Listing& root = d.nav.Current();
    for (std::size_t i = 0; i < root.dirs.size(); ++i)
      if (!root.dirs[i].go_up) folders.emplace_back(i, root.dirs[i].name);
    bool filtered = false;
    for (const auto& [index, name] : folders) {
      OpenTreeItem(d, index);
      ApplyTicks(d, Tick::kDeleted);
      ReportControls(d, "folder " + name);
      if (!d.opt.recover_to.empty()) {
        const std::vector<PlacedFile> files = TickedFiles(d, name);
        if (!files.empty()) {
          d.stop = false;
          const RecoverSummary s = RecoverIntoFolders(*d.nav.shared_engine(), files, d.opt.recover_to, RecoveryControl(d));
          d.report += "recovered\t" + CliRecoverSummary(s) + "\n";
        }
      }
      if (!filtered && !TickedFiles(d, "").empty()) {
        ReportFilters(d, name);
        filtered = true;
      }
      if (!d.nav.GoUp()) break;
      ShowListing(d);
    }
    ReportFlatView(d);
  }
  ReportWindow(d);
  int code = d.nav.loaded() ? 0 : 1;
  FILE* f = _wfopen(Wide(d.opt.out).c_str(), L"wb");
  if (f == nullptr || std::fwrite(d.report.data(), 1, d.report.size(), f) != d.report.size()) code = 2;
  if (f != nullptr && std::fclose(f) != 0) code = 2;
  EndDialog(d.hwnd, code);
}

// --- Window procedures ----------------------------------------------------------------------

void Close(Dialog& d) {
  d.stop = true;
  if (d.worker.joinable()) d.worker.join();
  if (d.lister.joinable()) d.lister.join();
  EndDialog(d.hwnd, 0);
}

INT_PTR CALLBACK PageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* d = reinterpret_cast<Dialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG:
      d = reinterpret_cast<Dialog*>(lp);
      SetWindowLongPtrW(hwnd, DWLP_USER, lp);
      d->page = hwnd;
      InitPage(*d);
      return TRUE;
    case WM_SIZE:
      if (d != nullptr) OnPageSize(*d, LOWORD(lp), HIWORD(lp));
      return TRUE;
    case WM_COMMAND:
      if (d == nullptr || HIWORD(wp) != BN_CLICKED) break;
      switch (LOWORD(wp)) {
        case IDC_SELECT_ALL: ApplyTicks(*d, Tick::kAll); return TRUE;
        case IDC_SELECT_NONE: ApplyTicks(*d, Tick::kNone); return TRUE;
        case IDC_INVERT: ApplyTicks(*d, Tick::kInvert); return TRUE;
        case IDC_SELECT_DELETED: ApplyTicks(*d, Tick::kDeleted); return TRUE;
        case IDC_RECOVER: Recover(*d, TickedFiles(*d, "")); return TRUE;
        case IDC_CANCEL_RECOVER: CancelRecovery(*d); return TRUE;
        // Enter and Escape do not close the page.
        case IDOK:
        case IDCANCEL: return TRUE;
        default: break;
      }
      break;
    case WM_NOTIFY: {
      const auto* hdr = reinterpret_cast<const NMHDR*>(lp);
      if (d == nullptr || hdr->idFrom != IDC_FILES) break;
      if (hdr->code == NM_DBLCLK) {
        if (const ListedEntry* f = RowFile(*d, reinterpret_cast<const NMITEMACTIVATE*>(lp)->iItem)) ShowPreview(*d, *f);
        return TRUE;
      }
      if (hdr->code == NM_RCLICK) {
        RowMenu(*d, reinterpret_cast<const NMITEMACTIVATE*>(lp)->iItem);
        return TRUE;
      }
      if (hdr->code == LVN_COLUMNCLICK) {
        if (!Busy(*d) || d->recovering) OnColumnClick(*d, reinterpret_cast<const NMLISTVIEW*>(lp)->iSubItem);
        return TRUE;
      }
      if (hdr->code == LVN_ITEMCHANGED) {
        OnRowChanged(*d, *reinterpret_cast<const NMLISTVIEW*>(lp));
        return TRUE;
      }
      if (hdr->code == LVN_KEYDOWN && reinterpret_cast<const NMLVKEYDOWN*>(lp)->wVKey == VK_BACK) {
        GoUp(*d);
        return TRUE;
      }
      break;
    }
    default: break;
  }
  return FALSE;
}

BOOL OnNotify(Dialog& d, const NMHDR* hdr) {
  if (hdr->idFrom != IDC_TREE) return FALSE;
  switch (hdr->code) {
    case NM_DBLCLK: OnTreeDoubleClick(d); return TRUE;
    case TVN_KEYDOWN:
      if (reinterpret_cast<const NMTVKEYDOWN*>(hdr)->wVKey == VK_BACK) GoUp(d);
      return TRUE;
    case TVN_GETINFOTIPW: {
      auto* tip = const_cast<NMTVGETINFOTIPW*>(reinterpret_cast<const NMTVGETINFOTIPW*>(hdr));
      const std::wstring text = Wide(TreeTip(d, tip->hItem));
      if (tip->pszText != nullptr && tip->cchTextMax > 0) {
        const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(tip->cchTextMax - 1));
        std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), tip->pszText);
        tip->pszText[n] = L'\0';
      }
      return TRUE;
    }
    default: return FALSE;
  }
}

INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* d = reinterpret_cast<Dialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      d = reinterpret_cast<Dialog*>(lp);
      SetWindowLongPtrW(hwnd, DWLP_USER, lp);
      d->hwnd = hwnd;
      OnInitDialog(*d);
      if (!d->opt.selftest.empty()) PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDC_START, BN_CLICKED), 0);
      return TRUE;
    }
    case WM_SIZE:
      if (d != nullptr) OnSize(*d, LOWORD(lp), HIWORD(lp));
      return TRUE;
    case WM_GETMINMAXINFO:
      // The window grows as the user likes, but not below the size it opened at.
      if (d != nullptr && d->min_size.cx > 0) {
        auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
        mm->ptMinTrackSize = {d->min_size.cx, d->min_size.cy};
      }
      return TRUE;
    case WM_SYSCOMMAND:
      if (d != nullptr && (wp & 0xFFF0) == IDM_ABOUT) {
        OnAbout(*d);
        return TRUE;
      }
      break;
    case WM_COMMAND:
      if (d == nullptr) break;
      if (LOWORD(wp) == IDC_DRIVE && HIWORD(wp) == CBN_DROPDOWN) {
        OnDropdownDriveList(*d);
        return TRUE;
      }
      if (LOWORD(wp) == IDC_DRIVE && HIWORD(wp) == CBN_SELCHANGE) {
        // Another volume chosen: what was shown of the old one goes, so that no row of it can
        // be recovered under the new name.
        if (!Busy(*d) && d->nav.loaded() && ChosenDrive(*d) != d->nav.drive()) {
          d->nav.Reset();
          ShowListing(*d);
        }
        return TRUE;
      }
      if ((HIWORD(wp) == EN_CHANGE && std::find(std::begin(kFilterEdits), std::end(kFilterEdits), LOWORD(wp)) != std::end(kFilterEdits)) ||
          (LOWORD(wp) == IDC_FILTER_TYPE && HIWORD(wp) == CBN_SELCHANGE)) {
        if (!Busy(*d) || d->recovering) ShowRows(*d);
        return TRUE;
      }
      if (HIWORD(wp) != BN_CLICKED) break;
      switch (LOWORD(wp)) {
        case IDC_FILTER_DELETED:
          if (!Busy(*d) || d->recovering) ShowRows(*d);
          return TRUE;
        case IDC_EXPORT: OnExport(*d); return TRUE;
        case IDC_START: StartScan(*d); return TRUE;
        case IDC_STOP:
          d->stop = true;
          ShowWindow(GetDlgItem(hwnd, IDC_STOP), SW_HIDE);
          return TRUE;
        case IDC_OPEN_IMAGE: OnOpenImage(*d); return TRUE;
        case IDC_MANUAL: OnOpenManual(*d); return TRUE;
        case IDC_ABOUT: OnAbout(*d); return TRUE;
        // Enter never closes the window; in the tree it opens the folder chosen.
        case IDOK:
          if (GetFocus() == d->tree && TreeView_GetSelection(d->tree) != nullptr) OnTreeDoubleClick(*d);
          return TRUE;
        case IDCANCEL: Close(*d); return TRUE;
        default: break;
      }
      break;
    case WM_NOTIFY:
      if (d != nullptr && OnNotify(*d, reinterpret_cast<const NMHDR*>(lp))) {
        SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, 0);
        return TRUE;
      }
      break;
    case kMsgProgress:
      if (d != nullptr) SendMessageW(GetDlgItem(hwnd, IDC_PROGRESS), PBM_SETPOS, wp, 0);
      return TRUE;
    case kMsgLongScan:
      if (d != nullptr && Busy(*d) && !d->recovering) ShowWindow(GetDlgItem(hwnd, IDC_STOP), SW_SHOW);
      return TRUE;
    case kMsgNotice: {
      const std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(lp));
      if (d != nullptr && d->recovering) SetNotice(*d, *text);
      return TRUE;
    }
    case kMsgSurveying:
      if (d != nullptr) {
        SetNotice(*d, kSurveyingText);
        SendMessageW(GetDlgItem(hwnd, IDC_PROGRESS), PBM_SETPOS, 0, 0);
      }
      return TRUE;
    case kMsgRecoverDone:
      if (d != nullptr) OnRecoverDone(*d);
      return TRUE;
    case kMsgDrivesFound: {
      std::unique_ptr<DrivesFound> found(reinterpret_cast<DrivesFound*>(lp));
      if (d != nullptr) OnDrivesFound(*d, std::move(found));
      return TRUE;
    }
    case kMsgScanDone:
      if (d != nullptr) OnScanDone(*d);
      return TRUE;
    case kMsgFlatDone:
      if (d != nullptr) OnFlatDone(*d);
      return TRUE;
    case WM_CLOSE:
      if (d != nullptr) Close(*d);
      return TRUE;
    case WM_DESTROY:
      if (d != nullptr) {
        if (d->images != nullptr) ImageList_Destroy(d->images);
        if (d->icon_big != nullptr) DestroyIcon(d->icon_big);
        if (d->icon_small != nullptr) DestroyIcon(d->icon_small);
        d->images = nullptr;
        d->icon_big = d->icon_small = nullptr;
      }
      break;
    default: break;
  }
  return FALSE;
}

Options ParseArguments() {
  Options o;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return o;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(Narrow(std::wstring(argv[i])));
  LocalFree(argv);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--selftest" && i + 1 < args.size()) {
      o.selftest = args[++i];
    } else if (args[i] == "--out" && i + 1 < args.size()) {
      o.out = args[++i];
    } else if (args[i] == "--shot" && i + 1 < args.size()) {
      o.shot = args[++i];
    } else if (args[i] == "--recover-to" && i + 1 < args.size()) {
      o.recover_to = args[++i];
    } else {
      o.images.push_back(args[i]);
    }
  }
  return o;
}

}  // namespace
}  // namespace fernquill::win32

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  using namespace fernquill::win32;
  INITCOMMONCONTROLSEX icc{};
  icc.dwSize = sizeof(icc);
  icc.dwICC = ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES;
  InitCommonControlsEx(&icc);
  // The folder chooser is a shell dialog: COM on this thread, apartment-threaded.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  Dialog d;
  d.instance = instance;
  d.opt = ParseArguments();
  if (!d.opt.selftest.empty() && d.opt.out.empty()) return 2;
  const INT_PTR code = DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_MAIN), nullptr, DialogProc,
                                       reinterpret_cast<LPARAM>(&d));
  if (SUCCEEDED(com)) CoUninitialize();
  return static_cast<int>(code);
}
