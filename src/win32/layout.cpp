// The splitter bar between the folder tree and the file page, and where every control of the
// main window and of the page stands as the window is resized: the tree takes a share of the
// frame, the page the rest, and the bar, dragged, sets the share later resizes keep.
#include <algorithm>
#include <string>

#include "dialog.h"
#include "navigator/window_texts.h"

namespace fernquill::win32 {
namespace {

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

struct Panes {
  RECT first, bar, second;
};

int SharePixels(int extent, int percent) {
  return static_cast<int>(static_cast<unsigned>(extent) * static_cast<unsigned>(percent) / 100u);
}

// The panes with the bar `left` pixels from the area's left edge.
Panes PanesAt(const Split& s, int left) {
  const RECT& area = s.area;
  const int W = Width(area), H = Height(area);
  return {Xywh(area.left, area.top, left, H), Xywh(area.left + left, area.top, s.bar, H),
          Xywh(area.left + left + s.bar, area.top, W - left - s.bar, H)};
}

// The first layout: the tree's share, but the page keeps its minimum where the area is wide
// enough for it (a negative limit, in an area narrower than that, never clamps).
Panes CreationPanes(const Split& s) {
  const int W = Width(s.area);
  int x = SharePixels(W, s.percent);
  if (static_cast<unsigned>(x) >= static_cast<unsigned>(W - s.bar - s.page_min)) x = W - s.bar - s.page_min;
  return PanesAt(s, x);
}

// After a resize: the share as it stands, but the page keeps its minimum where the area is wide
// enough for it, as at a drop (a share set by a drop at the far right would otherwise leave a
// smaller window's page narrower than its row of buttons). In an area narrower than that, the
// share alone.
Panes ResizedPanes(const Split& s) {
  const int W = Width(s.area), H = Height(s.area);
  int x = SharePixels(W, s.percent);
  if (const int limit = W - s.bar - s.page_min; limit >= 0 && x > limit) x = limit;
  const int x1 = std::min(x, W - s.bar);
  Panes p = PanesAt(s, x);
  p.first = Xywh(s.area.left, s.area.top, x1, H);
  p.bar = Xywh(s.area.left + x1, s.area.top, x + s.bar - x1, H);
  return p;
}

void ApplyPanes(const Dialog& d, const Panes& p) {
  Place(d.tree, p.first);
  Place(d.bar, p.bar);
  Place(d.page, p.second);
  // The panes' contents drawn anew at once: a list or tree left to repaint itself later shows
  // pieces of where the bar was.
  RedrawWindow(d.frame, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

// The least width of the page: kSecondPaneMin, or what its row of buttons needs with Recover
// (or Cancel, in the same place) at the right, whichever is more.
int PageMin(const Dialog& d) {
  int row = 0, gaps = 0, last = 0;
  if (d.page != nullptr) {
    for (int id : {IDC_SELECT_ALL, IDC_SELECT_NONE, IDC_INVERT, IDC_SELECT_DELETED})
      if (HWND b = GetDlgItem(d.page, id); b != nullptr) {
        row += Width(RectIn(b, d.page));
        ++gaps;
      }
    for (int id : {IDC_RECOVER, IDC_CANCEL_RECOVER})
      if (HWND b = GetDlgItem(d.page, id); b != nullptr) last = std::max(last, static_cast<int>(Width(RectIn(b, d.page))));
  }
  if (last > 0) row += last;
  else if (gaps > 0) --gaps;
  return std::max(Px(d, kSecondPaneMin), row + gaps * Px(d, kButtonGap));
}

void RefreshPageMin(Dialog& d) { d.split.page_min = PageMin(d); }

// The bar let go with the pointer at x (the frame's coordinates): the tree takes what lies
// left of it, the page keeping its minimum; the share is what later resizes apply.
void DropBar(Dialog& d, int x) {
  RefreshPageMin(d);
  Split& s = d.split;
  const int W = Width(s.area);
  int left = std::max(x - static_cast<int>(s.grab.x) - static_cast<int>(s.area.left), 0);
  if (static_cast<unsigned>(left) >= static_cast<unsigned>(W - s.bar - s.page_min)) left = W - s.bar - s.page_min;
  if (W > 0) s.percent = (left + s.bar >= W ? left + s.bar : left) * 100 / W;
  ApplyPanes(d, PanesAt(s, left));
}

// While dragging, the bar follows the pointer within the area.
void DragBar(Dialog& d, int x) {
  const Split& s = d.split;
  const int at = x - static_cast<int>(s.grab.x) - static_cast<int>(s.area.left);
  if (at < 0 || at > Width(s.area) - s.bar) return;
  MoveWindow(d.bar, s.area.left + at, s.area.top, s.bar, Height(s.area), TRUE);
  RedrawWindow(d.frame, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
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
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      // The face colour with a line down the middle: the bar is wide to catch, thin to see.
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT r{};
      GetClientRect(hwnd, &r);
      FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
      const int mid = (r.right - r.left) / 2;
      RECT line{mid, r.top, mid + std::max(1, Px(d, 1)), r.bottom};
      FillRect(dc, &line, GetSysColorBrush(COLOR_BTNSHADOW));
      EndPaint(hwnd, &ps);
      return 0;
    }
    default: return DefSubclassProc(hwnd, msg, wp, lp);
  }
}

}  // namespace

// The frame is a tab control: what its children (the tree) tell their parent goes on to the
// dialog.
LRESULT CALLBACK FrameProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
  if (msg == WM_NOTIFY || msg == WM_COMMAND) {
    auto& d = *reinterpret_cast<Dialog*>(data);
    return SendMessageW(d.hwnd, msg, wp, lp);
  }
  return DefSubclassProc(hwnd, msg, wp, lp);
}


void CreateBar(Dialog& d) {
  RefreshPageMin(d);
  const Panes first = CreationPanes(d.split);
  d.bar = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_NOTIFY, first.bar.left,
                          first.bar.top, Width(first.bar), Height(first.bar), d.frame,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_SPLIT_BAR)), d.instance, nullptr);
  SetWindowSubclass(d.bar, BarProc, 0, reinterpret_cast<DWORD_PTR>(&d));
  SetWindowPos(d.bar, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  ApplyPanes(d, first);
}

int Px(const Dialog& d, int at96) { return MulDiv(at96, d.dpi, 96); }

void UpdateDpi(Dialog& d) {
  using DpiForWindow = UINT(WINAPI*)(HWND);
  static const auto dpi_for_window =
      reinterpret_cast<DpiForWindow>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  UINT dpi = dpi_for_window != nullptr && d.hwnd != nullptr ? dpi_for_window(d.hwnd) : 0;
  if (dpi == 0) {
    // Before Windows 10 1607: the system's DPI, which is the window's for a system-aware one.
    HDC screen = GetDC(nullptr);
    dpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX));
    ReleaseDC(nullptr, screen);
  }
  d.dpi = dpi >= 48 ? static_cast<int>(dpi) : 96;
  d.split.bar = Px(d, kBarWidth);
  RefreshPageMin(d);
}

void OnDpiChanged(Dialog& d, int dpi, const RECT& proposed) {
  const int old = d.dpi;
  d.dpi = dpi;
  d.split.bar = Px(d, kBarWidth);
  if (old > 0) d.min_size = {MulDiv(d.min_size.cx, dpi, old), MulDiv(d.min_size.cy, dpi, old)};
  // The dialog's controls get the font at the new size from the system; the tree, made by
  // the code, is given it.
  if (d.tree != nullptr) SendMessageW(d.tree, WM_SETFONT, SendMessageW(d.hwnd, WM_GETFONT, 0, 0), FALSE);
  // The list's columns keep their share of the text: the widths, the user's own too, scaled.
  if (HWND list = d.page != nullptr ? GetDlgItem(d.page, IDC_FILES) : nullptr; list != nullptr && old > 0) {
    const int columns = Header_GetItemCount(ListView_GetHeader(list));
    for (int c = 0; c < columns; ++c) ListView_SetColumnWidth(list, c, MulDiv(ListView_GetColumnWidth(list, c), dpi, old));
  }
  SetWindowPos(d.hwnd, nullptr, proposed.left, proposed.top, Width(proposed), Height(proposed),
               SWP_NOZORDER | SWP_NOACTIVATE);
  RECT client{};
  GetClientRect(d.hwnd, &client);
  OnSize(d, client.right, client.bottom);
  RedrawWindow(d.hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
}

void PlaceFrame(Dialog& d, int cx, int cy) {
  MoveWindow(d.frame, 0, Px(d, 100), cx, cy - Px(d, 135), TRUE);
  RECT inner{};
  GetClientRect(d.frame, &inner);
  InflateRect(&inner, -Px(d, kFrameInset), -Px(d, kFrameInset));
  d.split.area = inner;
}

// --- Layout ---------------------------------------------------------------------------------

// Where the controls stand for a client area of cx x cy pixels: the top row stays, the About
// and manual buttons keep to the right edge, the frame takes all from 100 pixels down to 35
// above the bottom, the bottom line and the progress bar keep to the bottom.
void OnSize(Dialog& d, int cx, int cy) {
  if (d.frame == nullptr) return;
  HWND manual = Item(d, IDC_MANUAL);
  const RECT m = RectIn(manual, d.hwnd);
  MoveTo(manual, d.hwnd, cx - Px(d, 15) - Width(m), m.top);
  HWND about = Item(d, IDC_ABOUT);
  MoveTo(about, d.hwnd, cx - Px(d, 15) - Width(m) - Px(d, 8) - Width(RectIn(about, d.hwnd)), m.top);
  PlaceFrame(d, cx, cy);
  // The page's buttons are as wide as the dialog's font makes them, which a new DPI changes.
  RefreshPageMin(d);
  if (d.bar != nullptr && !d.split.dragging) ApplyPanes(d, ResizedPanes(d.split));
  // The drive row's label as wide as its text, up to the drive box: the dialog units it was
  // given hold it at 96 DPI but not with the larger CJK glyphs of other scales.
  HWND label = Item(d, IDC_DRIVE_LABEL);
  const RECT lr = RectIn(label, d.hwnd), combo = RectIn(Item(d, IDC_DRIVE), d.hwnd);
  const int label_w = std::clamp(TextWidth(label, TextOf(label)) + Px(d, 2), Width(lr), std::max(Width(lr), static_cast<int>(combo.left - lr.left) - Px(d, 2)));
  MoveWindow(label, lr.left, lr.top, label_w, Height(lr), TRUE);
  // The version line as wide as its text, so that it does not lie under the notice.
  HWND version = Item(d, IDC_VERSION);
  MoveWindow(version, 0, cy - Px(d, 25), TextWidth(version, TextOf(version)) + Px(d, 4), Height(RectIn(version, d.hwnd)), TRUE);
  HWND progress = Item(d, IDC_PROGRESS);
  const int progress_w = Width(RectIn(progress, d.hwnd));
  MoveTo(progress, d.hwnd, cx - Px(d, 10) - progress_w, cy - Px(d, 30));
  HWND notice = Item(d, IDC_NOTICE);
  MoveTo(notice, d.hwnd, cx - Px(d, 25) - progress_w - Width(RectIn(notice, d.hwnd)), cy - Px(d, 25));
  LayoutFilterBar(d, cx);
  RedrawWindow(d.hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

// The page: the list over all but the bottom 70 pixels, the tick buttons in a row 15 pixels
// apart, Recover and Cancel (one shown at a time) at the right.
void OnPageSize(const Dialog& d, int cx, int cy) {
  HWND list = GetDlgItem(d.page, IDC_FILES);
  if (list != nullptr) MoveWindow(list, 0, 0, cx, cy - Px(d, 70), TRUE);
  HWND all = GetDlgItem(d.page, IDC_SELECT_ALL), none = GetDlgItem(d.page, IDC_SELECT_NONE),
       invert = GetDlgItem(d.page, IDC_INVERT), deleted = GetDlgItem(d.page, IDC_SELECT_DELETED);
  if (all == nullptr || none == nullptr || invert == nullptr || deleted == nullptr) return;
  const int w1 = Width(RectIn(all, d.page)), w2 = Width(RectIn(none, d.page)), w3 = Width(RectIn(invert, d.page));
  const int y = cy - Px(d, 35), gap = Px(d, kButtonGap);
  MoveTo(all, d.page, 0, y);
  MoveTo(none, d.page, w1 + gap, y);
  MoveTo(invert, d.page, w1 + w2 + 2 * gap, y);
  MoveTo(deleted, d.page, w1 + w2 + w3 + 3 * gap, y);
  for (int id : {IDC_RECOVER, IDC_CANCEL_RECOVER}) {
    HWND b = GetDlgItem(d.page, id);
    if (b != nullptr) MoveTo(b, d.page, cx - Width(RectIn(b, d.page)), cy - Px(d, 40));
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

int TextWidth(HWND control, const std::string& text) {
  const std::wstring w = Wide(text);
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
  // Measured as a static control draws it: a tab stands for the gap to the next tab stop,
  // which a plain extent would count as one narrow glyph.
  RECT r{0, 0, 0, 0};
  DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &r, DT_CALCRECT | DT_SINGLELINE | DT_EXPANDTABS | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return static_cast<int>(r.right - r.left);
}

// The filter row in the band between the drive row and the frame, left to right: the name
// takes what the other fields and the count leave, the export button keeps to the right edge.
void LayoutFilterBar(const Dialog& d, int cx) {
  HWND name = Item(d, IDC_FILTER_NAME);
  if (name == nullptr) return;
  const int x0 = RectIn(Item(d, IDC_DRIVE_LABEL), d.hwnd).left, y = Px(d, 72), h = Px(d, 24), gap = Px(d, 4);
  const int width = cx - Px(d, 15) - x0;
  const int em = TextWidth(name, "0");
  const int type_w = TextWidth(name, kFilterAnyType) + Px(d, 32);
  const int size_w = em * 7 + Px(d, 12), day_w = em * 10 + Px(d, 14);
  const int check_w = TextWidth(name, kDeletedOnlyBox) + Px(d, 24);
  const int export_w = TextWidth(name, kExportButton) + Px(d, 24);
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
    MoveWindow(Item(d, id), x, y, w, id == IDC_FILTER_TYPE ? Px(d, 200) : h, TRUE);
    x += w + gap;
  }
  MoveWindow(count, x, y + Px(d, 4), count_w, h - Px(d, 4), TRUE);
  MoveWindow(Item(d, IDC_EXPORT), x0 + width - export_w, y, export_w, h, TRUE);
}

}  // namespace fernquill::win32
