// The test mode (fernquill.exe --selftest IMAGE --out FILE): after the scan of IMAGE, the dialog
// drives itself as a user would (folders opened, rows ticked, filtered, ordered, exported,
// previewed and recovered, the bar dragged, the window resized) and writes what its controls
// hold and where they stand into FILE, for tests/windows/check_dialog_report.py.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "dialog.h"
#include "navigator/messages.h"
#include "recovery/recover.h"

namespace fernquill::win32 {
namespace {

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

// Whether the controls fit: no two of one parent overlap and each lies inside its parent's
// client area. Recover and Cancel share one place (one is shown at a time), as do the stop
// button's and nothing else's.
void ReportFit(Dialog& d, const std::string& heading) {
  d.report += "[fit " + heading + "]\n";
  d.report += "dpi\t" + std::to_string(d.dpi) + "\n";
  struct Placed {
    std::string name;
    RECT r;
  };
  const auto check = [&d](HWND parent, const std::vector<std::pair<std::string, HWND>>& controls) {
    RECT client{};
    GetClientRect(parent, &client);
    std::vector<Placed> placed;
    for (const auto& [name, h] : controls) {
      if (h == nullptr) continue;
      const RECT r = RectIn(h, parent);
      if (Width(r) <= 0 || Height(r) <= 0) continue;
      if (r.left < client.left || r.top < client.top || r.right > client.right || r.bottom > client.bottom)
        d.report += "outside\t" + name + "\n";
      placed.push_back({name, r});
    }
    for (std::size_t i = 0; i < placed.size(); ++i)
      for (std::size_t j = i + 1; j < placed.size(); ++j) {
        RECT both{};
        if (IntersectRect(&both, &placed[i].r, &placed[j].r) != FALSE)
          d.report += "overlap\t" + placed[i].name + "\t" + placed[j].name + "\n";
      }
  };
  std::vector<std::pair<std::string, HWND>> main_controls;
  const std::pair<const char*, int> ids[] = {
      {"drive-label", IDC_DRIVE_LABEL}, {"drive", IDC_DRIVE},           {"start", IDC_START},
      {"stop", IDC_STOP},               {"open-image", IDC_OPEN_IMAGE}, {"deep", IDC_DEEP},
      {"about", IDC_ABOUT},             {"manual", IDC_MANUAL},         {"filter-name", IDC_FILTER_NAME},
      {"filter-type", IDC_FILTER_TYPE}, {"filter-min", IDC_FILTER_MIN}, {"filter-max", IDC_FILTER_MAX},
      {"filter-since", IDC_FILTER_SINCE}, {"filter-until", IDC_FILTER_UNTIL}, {"filter-deleted", IDC_FILTER_DELETED},
      {"filter-count", IDC_FILTER_COUNT}, {"export", IDC_EXPORT},     {"frame", IDC_FRAME},
      {"version", IDC_VERSION},         {"notice", IDC_NOTICE},         {"progress", IDC_PROGRESS}};
  for (const auto& [name, id] : ids) main_controls.emplace_back(name, GetDlgItem(d.hwnd, id));
  check(d.hwnd, main_controls);
  check(d.frame, {{"tree", d.tree}, {"bar", d.bar}, {"page", d.page}});
  check(d.page, {{"page.list", GetDlgItem(d.page, IDC_FILES)},
                 {"page.select-all", GetDlgItem(d.page, IDC_SELECT_ALL)},
                 {"page.select-none", GetDlgItem(d.page, IDC_SELECT_NONE)},
                 {"page.invert", GetDlgItem(d.page, IDC_INVERT)},
                 {"page.select-deleted", GetDlgItem(d.page, IDC_SELECT_DELETED)},
                 {"page.recover", GetDlgItem(d.page, IDC_RECOVER)}});
  // The one-line texts must be whole in the width they were given (measured as the static
  // control draws them: tabs expanded).
  for (const auto& [name, id] : {std::pair<const char*, int>{"version", IDC_VERSION}, {"drive-label", IDC_DRIVE_LABEL}}) {
    HWND h = GetDlgItem(d.hwnd, id);
    if (h != nullptr && TextWidth(h, TextOf(h)) > Width(RectIn(h, d.hwnd))) d.report += "cut\t" + std::string(name) + "\n";
  }
  const RECT bar = RectIn(d.bar, d.frame);
  d.report += "bar\t" + std::to_string(Width(bar)) + "\n";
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

// The picture saved where --shot says; one that could not be taken is a line of the report.
void TakeShot(Dialog& d) {
  if (!SaveShot(d, d.opt.shot)) d.report += "message\tno picture of the window\n";
}

// What lies around the listing: the system menu's entry, the about box, the manual, the chosen
// drive, then the layout at other sizes and after drags of the bar.
void ReportWindow(Dialog& d) {
  if (!d.opt.shot.empty()) TakeShot(d);
  d.report += "[window]\n";
  if (HMENU sys = GetSystemMenu(d.hwnd, FALSE); sys != nullptr) {
    wchar_t buf[256] = {};
    GetMenuStringW(sys, IDM_ABOUT, buf, static_cast<int>(std::size(buf)), MF_BYCOMMAND);
    d.report += "sysmenu\t" + Narrow(std::wstring(buf)) + "\n";
  }
  if (HWND about = CreateDialogParamW(d.instance, MAKEINTRESOURCEW(IDD_ABOUT), d.hwnd, AboutProc, 0); about != nullptr) {
    d.report += "about\t" + TextOf(about) + "\t" + TextOf(GetDlgItem(about, IDC_ABOUT_NAME)) + "\t" +
                TextOf(GetDlgItem(about, IDC_ABOUT_LINE)) + "\t" + TextOf(GetDlgItem(about, IDC_ABOUT_ADDRESS)) + "\t" +
                TextOf(GetDlgItem(about, IDOK)) + "\n";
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
  ReportFit(d, "start");
  ResizeClient(d, client.right + grow_x, client.bottom + grow_y);
  ReportLayout(d, "layout wider");
  ReportFit(d, "wider");
  DragBarTo(d, 300);
  ReportLayout(d, "layout dragged");
  DragBarTo(d, 30000);
  ReportLayout(d, "layout dragged far");
  ResizeClient(d, client.right + grow_x / 3, client.bottom + grow_y / 3);
  ReportLayout(d, "layout resized");
  ReportFit(d, "resized");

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

// A button of the page clicked, as its parent hears it.
void ClickPageButton(const Dialog& d, int id) {
  SendMessageW(d.page, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(Item(d, id)));
}

// The ticked rows recovered through the Recover button, on the worker, as the user does it;
// then once more, cancelled at once.
void ReportRecoveryByButton(Dialog& d, const std::string& folder) {
  d.report += "[recover by button]\n";
  d.report += "in\t" + folder + "\n";
  ClickPageButton(d, IDC_RECOVER);
  d.report += "dest\t" + d.recover_dest + "\n";
  ReportStates(d, "running");
  // Closing the window while it runs asks first; answered no, the recovery goes on.
  d.answer_yes = false;
  SendMessageW(d.hwnd, WM_CLOSE, 0, 0);
  d.report += std::string("alive\t") + (IsWindow(d.hwnd) != FALSE && Busy(d) ? "yes" : "no") + "\n";
  FinishWorker(d);
  ReportStates(d, "ended");
  d.report += "[cancelled recovery]\n";
  ClickPageButton(d, IDC_RECOVER);
  ClickPageButton(d, IDC_CANCEL_RECOVER);
  ReportStates(d, "cancelling");
  FinishWorker(d);
  ReportStates(d, "ended");
}

// Esc as the dialog manager hands it on (IDCANCEL): in the name field it clears the field and
// nothing more; Tab into the list (as WM_NEXTDLGCTL moves the focus) chooses its first row;
// Esc in the list with rows ticked asks first, and answered no, the window stays.
void ReportEscape(Dialog& d, const std::string& folder) {
  d.report += "[escape]\n";
  d.report += "in\t" + folder + "\n";
  HWND name = Item(d, IDC_FILTER_NAME);
  SetWindowTextW(name, L"*.none");
  SetFocus(name);
  SendMessageW(d.hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  d.report += "field\t" + TextOf(name) + "\n";
  HWND list = Item(d, IDC_FILES);
  ListView_SetItemState(list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
  SendMessageW(d.hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(list), TRUE);
  d.report += std::string("focus\t") + (GetFocus() == list ? "list" : "elsewhere") + "\n";
  d.report += "selected\t" + std::to_string(ListView_GetNextItem(list, -1, LVNI_SELECTED)) + "\n";
  d.answer_yes = false;
  SendMessageW(d.hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  d.report += std::string("alive\t") + (IsWindow(d.hwnd) != FALSE && d.nav.loaded() ? "yes" : "no") + "\n";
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
  WriteWholeFile(path, lf);
  d.report += "[preview]\n";
  d.report += "in\t" + folder + "\n";
  d.report += "preview\t" + file->name + "\t" + TextOf(hwnd) + "\t" + TextOf(GetDlgItem(hwnd, IDC_PREVIEW_INFO)) + "\n";
  d.report += "text\t" + path + "\n";
  DestroyWindow(hwnd);
}

// Each picture file given previewed as a file of the volume would be: its window's title and
// line, and the size of the bitmap drawn (or "none").
void ReportPictures(Dialog& d) {
  for (const std::string& path : d.opt.pictures) {
    Preview p;
    FILE* f = _wfopen(Wide(path).c_str(), L"rb");
    if (f == nullptr) continue;
    std::byte buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) p.given.insert(p.given.end(), buf, buf + n);
    std::fclose(f);
    const std::size_t slash = path.find_last_of("\\/");
    p.file.name = slash == std::string::npos ? path : path.substr(slash + 1);
    p.file.size = p.given.size();
    p.engine = d.nav.shared_engine();
    HWND hwnd = CreateDialogParamW(d.instance, MAKEINTRESOURCEW(IDD_PREVIEW), d.hwnd, PreviewProc, reinterpret_cast<LPARAM>(&p));
    if (hwnd == nullptr) continue;
    if (p.worker.joinable()) p.worker.join();
    MSG m;
    while (PeekMessageW(&m, hwnd, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    d.report += "[picture " + p.file.name + "]\n";
    d.report += "preview\t" + p.file.name + "\t" + TextOf(hwnd) + "\t" + TextOf(GetDlgItem(hwnd, IDC_PREVIEW_INFO)) + "\n";
    BITMAP bm{};
    if (p.bitmap != nullptr && GetObjectW(p.bitmap, sizeof bm, &bm) != 0)
      d.report += "bitmap\t" + std::to_string(bm.bmWidth) + "\t" + std::to_string(bm.bmHeight) + "\n";
    else
      d.report += "bitmap\tnone\n";
    DestroyWindow(hwnd);
  }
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
    click.iSubItem = FileColumn::kSize;
    SendMessageW(d.page, WM_NOTIFY, IDC_FILES, reinterpret_cast<LPARAM>(&click));
    ReportControls(d, std::string("sorted ") + how);
    d.report += "in\t" + folder + "\n";
  }
  SetSort(d, -1, false);
  ReportEscape(d, folder);
  ReportPreview(d, folder);
  ReportRecoveryByButton(d, folder);
  // The picture shows this folder, its deleted rows ticked.
  if (!d.opt.shot.empty()) {
    SetFocus(Item(d, IDC_FILES));
    TakeShot(d);
    d.opt.shot.clear();
  }
}

// The first item of the tree that leads into the list of every deleted file (flat_view true), or the
// first that does not; null if none.
HTREEITEM FirstTreeItem(const Dialog& d, bool flat_view) {
  for (HTREEITEM it = TreeView_GetRoot(d.tree); it != nullptr; it = TreeView_GetNextSibling(d.tree, it)) {
    TVITEMW item{};
    item.mask = TVIF_PARAM;
    item.hItem = it;
    if (TreeView_GetItem(d.tree, &item) != FALSE && (item.lParam == kFlatViewItem) == flat_view) return it;
  }
  return nullptr;
}

// Enter on a folder of the tree opens it, Backspace goes back up, and Enter elsewhere does
// nothing: the keys as the dialog manager and the tree hand them on.
void ReportKeys(Dialog& d) {
  HTREEITEM folder = FirstTreeItem(d, false);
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

// The root's item of every deleted file (the tree's last) opened as a double click does: every
// deleted file with its folder, then back.
void ReportFlatView(Dialog& d) {
  HTREEITEM flat = FirstTreeItem(d, true);
  if (flat == nullptr) return;
  TreeView_SelectItem(d.tree, flat);
  OnTreeDoubleClick(d);
  FinishWorker(d);
  ReportControls(d, "every deleted file");
  TreeView_SelectItem(d.tree, TreeView_GetRoot(d.tree));
  OnTreeDoubleClick(d);
  ReportControls(d, "root again");
  ReportKeys(d);
}

// The ticks of every folder opened, counted over the volume and recovered at once into a new
// folder: the files of several folders each into its folder, of one folder straight in.
void ReportSelection(Dialog& d) {
  d.report += "[selection]\n";
  d.report += "count\t" + TextOf(Item(d, IDC_FILTER_COUNT)) + "\n";
  const std::string dest = d.opt.out + ".selection";
  if (CreateDirectoryW(Wide(dest).c_str(), nullptr) == FALSE) return;
  d.stop = false;
  const RecoveryReport r = RunRecovery(*d.nav.shared_engine(), TickedFiles(d), dest, RecoveryControl(d));
  d.report += "recovered\t" + CliRecoverSummary(r.summary) + "\n";
  for (const FileReport& f : r.summary.files) {
    std::string rel = f.out_path.substr(std::min(f.out_path.size(), dest.size() + 1));
    std::replace(rel.begin(), rel.end(), '\\', '/');
    d.report += "placed\t" + rel + "\n";
  }
}

}  // namespace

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
      // The ticks of this folder: those of the folders before stay ticked, but are not here.
      std::vector<PlacedFile> files = TickedFiles(d);
      std::erase_if(files, [&d](const PlacedFile& f) { return f.folder != d.nav.CurrentPath(); });
      if (!d.opt.recover_to.empty()) {
        if (!files.empty()) {
          d.stop = false;
          // One folder's files go straight into the folder given: each folder's into its own
          // below recover_to, so that the whole is the tree the command line recovers.
          const std::string into = MakeFolderInside(d.opt.recover_to, name);
          const RecoverSummary s = RunRecovery(*d.nav.shared_engine(), files, into, RecoveryControl(d)).summary;
          d.report += "recovered\t" + CliRecoverSummary(s) + "\n";
        }
      }
      if (!filtered && !files.empty()) {
        ReportFilters(d, name);
        filtered = true;
      }
      if (!d.nav.GoUp()) break;
      ShowListing(d);
    }
    ReportSelection(d);
    ReportPictures(d);
    ReportFlatView(d);
  }
  ReportWindow(d);
  int code = d.nav.loaded() ? 0 : 1;
  if (!WriteWholeFile(d.opt.out, d.report)) code = 2;
  EndDialog(d.hwnd, code);
}

}  // namespace fernquill::win32
