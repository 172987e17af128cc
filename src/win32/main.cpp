// fernquill.exe: the main dialog on Windows, resource templates (fernquill.rc) and comctl32
// controls driven by the same navigator as the Linux window, laid out as that window is: the
// drive row on top, the filter row under it, a frame holding the folder tree and the file page
// side by side with a bar between them that the user drags, the version line, the notice and
// the progress bar at the bottom. Every text comes from navigator/window_texts.h and
// navigator/messages.h. dialog.h says which file holds which part.
//
//   fernquill.exe [IMAGE...]                      the dialog, images added to the drive list
//   fernquill.exe --selftest IMAGE --out FILE [--recover-to DIR] [--shot FILE.bmp] [--picture FILE]...
//       scans IMAGE, opens each folder of its root, ticks the deleted rows (and recovers them
//       into DIR/<folder>); filters, orders, exports and previews the first folder with deleted
//       files (and takes the picture of the window there); opens the list of every deleted
//       file; previews each picture FILE; then resizes the window, drags the bar and opens the
//       drive list; writes what the controls hold and where they stand to FILE
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "dialog.h"
#include "navigator/messages.h"
#include "navigator/volume_texts.h"
#include "navigator/window_texts.h"
#include "recovery/recover.h"
#include "volume/volume_list.h"

namespace fernquill::win32 {

// --- Controls -------------------------------------------------------------------------------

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

namespace {

std::string ReplaceFirst(std::string text, const char* mark, const std::string& value) {
  if (const std::size_t at = text.find(mark); at != std::string::npos) text.replace(at, 2, value);
  return text;
}

}  // namespace

std::string Replace1(std::string text, const std::string& value) { return ReplaceFirst(std::move(text), "%1", value); }
std::string Replace2(std::string text, const std::string& value) { return ReplaceFirst(std::move(text), "%2", value); }

void Message(Dialog& d, const std::string& text, const char* caption, bool warning) {
  // The test mode runs unattended: what a box would say goes into the report instead.
  if (!d.opt.selftest.empty()) {
    std::string line;
    for (char c : text) line += c == '\n' ? std::string("\\n") : std::string(1, c);
    d.report += "message\t" + line + "\n";
    return;
  }
  MessageBoxW(d.hwnd, Wide(text).c_str(), Wide(caption).c_str(),
              MB_OK | (warning || std::string(caption) == kCaptionError ? MB_ICONWARNING : MB_ICONINFORMATION));
}

bool Ask(Dialog& d, const std::string& text) {
  if (!d.opt.selftest.empty()) {
    std::string line;
    for (char c : text) line += c == '\n' ? std::string("\\n") : std::string(1, c);
    d.report += "question\t" + line + "\t" + (d.answer_yes ? "yes" : "no") + "\n";
    return d.answer_yes;
  }
  return MessageBoxW(d.hwnd, Wide(text).c_str(), Wide(kCaptionNotice).c_str(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) ==
         IDYES;
}

bool WriteWholeFile(const std::string& path, std::string_view bytes) {
  FILE* f = _wfopen(Wide(path).c_str(), L"wb");
  bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f != nullptr && std::fclose(f) != 0) ok = false;
  return ok;
}

RECT RectIn(HWND control, HWND in) {
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(HWND_DESKTOP, in, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

// What the chosen combo item opens, or "" when none is chosen.
std::string ChosenDrive(const Dialog& d) {
  HWND combo = Item(d, IDC_DRIVE);
  const LRESULT sel = SendMessageW(combo, CB_GETCURSEL, 0, 0);
  if (sel < 0) return {};
  const LRESULT index = SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0);
  if (index < 0 || static_cast<std::size_t>(index) >= d.drive_names.size()) return {};
  return d.drive_names[static_cast<std::size_t>(index)];
}

// --- Start-up -------------------------------------------------------------------------------

namespace {

void InitTexts(const Dialog& d) {
  SetWindowTextW(d.hwnd, Wide(kWindowTitle).c_str());
  SetText(d, IDC_DRIVE_LABEL, kDriveLabel);
  SetText(d, IDC_START, kStartScanButton);
  SetText(d, IDC_STOP, kStopScanButton);
  SetText(d, IDC_DEEP, kDeepScanButton);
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
  for (int c = 0; c < ShownColumnCount(false); ++c) AddColumn(d, list, c);
}

// The tree's pictures, in the order of their indexes (kImageDir and on): a folder, a deleted
// folder, the go-up arrow, then one for each folder the program adds; 32 x 32 with white as the
// transparent colour.
void InitTreeImages(Dialog& d) {
  d.images = ImageList_Create(32, 32, ILC_COLOR24 | ILC_MASK, 9, 0);
  ImageList_SetBkColor(d.images, RGB(255, 255, 255));
  for (int id : {IDB_FOLDER, IDB_FOLDER, IDB_FOLDER_DELETED, IDB_FOLDER_DELETED, IDB_GO_UP, IDB_DELETED_FILES,
                 IDB_FOLDER_ORPHANS, IDB_FOUND_VOLUME, IDB_FOUND_BY_TYPE}) {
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
  const int w = TextWidth(combo, text) + 24;
  if (w > SendMessageW(combo, CB_GETDROPPEDWIDTH, 0, 0)) SendMessageW(combo, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(w), 0);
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

std::vector<DriveItem> SystemVolumes(bool* listed) { return FindSystemDrives(listed); }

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
    d.session.Close();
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
  UpdateDpi(d);

  FillDrives(d);

  RECT client{};
  GetClientRect(d.hwnd, &client);
  d.frame = Item(d, IDC_FRAME);
  SetWindowSubclass(d.frame, FrameProc, 0, reinterpret_cast<DWORD_PTR>(&d));
  PlaceFrame(d, client.right, client.bottom);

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
  CreateBar(d);

  HWND version = Item(d, IDC_VERSION);
  MoveWindow(version, 0, client.bottom - Px(d, 25), client.right, Height(RectIn(version, d.hwnd)), TRUE);
  InitTreeImages(d);
  OnSize(d, client.right, client.bottom);
}

}  // namespace

// --- Image, manual, About -------------------------------------------------------------------

namespace {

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

}  // namespace

std::string AskForFile(const Dialog& d, FileDialog kind, const char* title, const char* filters, DWORD flags,
                       const char* name, const wchar_t* ext) {
  const std::wstring filter = FileFilter(filters);
  const std::wstring caption = Wide(title);
  std::wstring path(32768, L'\0');
  const std::wstring initial = Wide(name);
  std::copy(initial.begin(), initial.end(), path.begin());
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = d.hwnd;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = path.data();
  ofn.nMaxFile = static_cast<DWORD>(path.size());
  ofn.lpstrTitle = caption.c_str();
  ofn.lpstrDefExt = ext;
  ofn.Flags = flags;
  const BOOL chosen = kind == FileDialog::kSave ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
  if (chosen == FALSE) return {};
  return Narrow(path.c_str(), wcslen(path.c_str()));
}

namespace {

void OnOpenImage(Dialog& d) {
  if (Busy(d)) return;
  AddImage(d, AskForFile(d, FileDialog::kOpen, kOpenImageTitle, kImageFileFilter,
                         OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER));
}

}  // namespace

// The manual: the document beside the executable.
std::string ManualPath() {
  std::wstring exe(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
  exe.resize(n);
  const std::size_t slash = exe.find_last_of(L"\\/");
  exe.resize(slash == std::wstring::npos ? 0 : slash + 1);
  return Narrow(exe) + kManualFileName;
}

namespace {

void OnOpenManual(Dialog& d) {
  const std::string path = ManualPath();
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(d.hwnd, L"open", Wide(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // No program took it: say where the manual is.
  if (result <= 32) Message(d, Replace1(kManualNotOpenedText, path), kCaptionNotice);
}

}  // namespace

INT_PTR CALLBACK AboutProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      SetWindowTextW(hwnd, Wide(kAboutTitle).c_str());
      SetDlgItemTextW(hwnd, IDC_ABOUT_NAME, Wide(kAboutName).c_str());
      SetDlgItemTextW(hwnd, IDC_ABOUT_LINE, Wide(kAboutLine).c_str());
      SetDlgItemTextW(hwnd, IDC_ABOUT_ADDRESS, Wide(kAboutAddress).c_str());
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

namespace {

// What quitting now would lose, as the question to ask first; "" when nothing would be.
// running_only: only a running scan or recovery counts (closing by the title bar, where the
// user has plainly asked to go).
std::string QuitQuestion(const Dialog& d, bool running_only) {
  if (Busy(d)) return d.recovering ? kQuitWhileRecoveringQuestion : kQuitWhileScanningQuestion;
  if (running_only || !d.nav.loaded()) return {};
  return d.selection.Count() != 0 ? kQuitWithTicksQuestion : kQuitWithListingQuestion;
}

void OnAbout(const Dialog& d) { DialogBoxParamW(d.instance, MAKEINTRESOURCEW(IDD_ABOUT), d.hwnd, AboutProc, 0); }

// --- Window procedures ----------------------------------------------------------------------

void Close(Dialog& d) {
  d.stop = true;
  if (d.worker.joinable()) d.worker.join();
  if (d.lister.joinable()) d.lister.join();
  EndDialog(d.hwnd, 0);
}

// Esc: in a filter field it clears the field; elsewhere it closes the window, asking first when
// a listing, ticks or a running job would be lost.
void OnEscape(Dialog& d) {
  HWND focus = GetFocus();
  for (int id : kFilterEdits) {
    if (focus == Item(d, id)) {
      SetWindowTextW(focus, L"");
      return;
    }
  }
  const std::string question = QuitQuestion(d, false);
  if (question.empty() || Ask(d, question)) Close(d);
}

// Tab into an empty selection of the list: its first row chosen, so the arrows and the space
// bar work at once.
void OnListFocus(const Dialog& d) {
  HWND list = Item(d, IDC_FILES);
  if (ListView_GetItemCount(list) == 0 || ListView_GetSelectedCount(list) != 0) return;
  ListView_SetItemState(list, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  ListView_EnsureVisible(list, 0, FALSE);
}

// An accelerator's key: its button clicked when it is shown and usable; the filter's name
// field takes the focus.
void OnAccelerator(const Dialog& d, int id) {
  HWND h = Item(d, id);
  if (h == nullptr || IsWindowVisible(h) == FALSE || IsWindowEnabled(h) == FALSE) return;
  if (id == IDC_FILTER_NAME) {
    SetFocus(h);
    SendMessageW(h, EM_SETSEL, 0, -1);
    return;
  }
  SendMessageW(h, BM_CLICK, 0, 0);
}

// The dialog runs in the system's modal loop, which knows no accelerators: a message filter
// hands it each key first. Only keys meant for the main window count, not those of a message
// box or the About box over it.
Dialog* g_accel_dialog = nullptr;

LRESULT CALLBACK AcceleratorFilter(int code, WPARAM wp, LPARAM lp) {
  if (code == MSGF_DIALOGBOX && g_accel_dialog != nullptr && g_accel_dialog->accelerators != nullptr) {
    auto* m = reinterpret_cast<MSG*>(lp);
    HWND main = g_accel_dialog->hwnd;
    if ((m->hwnd == main || IsChild(main, m->hwnd) != FALSE) &&
        TranslateAcceleratorW(main, g_accel_dialog->accelerators, m) != 0)
      return TRUE;
  }
  return CallNextHookEx(nullptr, code, wp, lp);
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
        case IDC_RECOVER: Recover(*d, TickedFiles(*d)); return TRUE;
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
      if (hdr->code == NM_SETFOCUS) {
        OnListFocus(*d);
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
    case WM_DPICHANGED:
      if (d != nullptr) OnDpiChanged(*d, HIWORD(wp), *reinterpret_cast<const RECT*>(lp));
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
      if (HIWORD(wp) == 1 && lp == 0) {
        OnAccelerator(*d, LOWORD(wp));
        return TRUE;
      }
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
        case IDC_DEEP: StartScan(*d, true); return TRUE;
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
        case IDCANCEL: OnEscape(*d); return TRUE;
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
      if (d != nullptr && (d->recovering || d->deep)) SetNotice(*d, *text);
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
      if (d != nullptr) {
        const std::string question = QuitQuestion(*d, true);
        if (question.empty() || Ask(*d, question)) Close(*d);
      }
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
    } else if (args[i] == "--picture" && i + 1 < args.size()) {
      o.pictures.push_back(args[++i]);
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
  d.accelerators = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDA_MAIN));
  g_accel_dialog = &d;
  HHOOK filter = SetWindowsHookExW(WH_MSGFILTER, AcceleratorFilter, nullptr, GetCurrentThreadId());
  const INT_PTR code = DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_MAIN), nullptr, DialogProc,
                                       reinterpret_cast<LPARAM>(&d));
  if (filter != nullptr) UnhookWindowsHookEx(filter);
  g_accel_dialog = nullptr;
  if (SUCCEEDED(com)) CoUninitialize();
  return static_cast<int>(code);
}
