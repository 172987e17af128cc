// fernquill.exe: the main dialog on Windows, a resource template (fernquill.rc) and comctl32
// controls driven by the same navigator as the Linux window. Every text comes from
// navigator/window_texts.h and navigator/messages.h.
//
//   fernquill.exe [IMAGE...]                      the dialog, images added to the drive list
//   fernquill.exe --selftest IMAGE --out FILE [--recover-to DIR]
//       scans IMAGE, opens each folder of its root, ticks the deleted rows (and recovers them
//       into DIR/<folder>) and writes what the controls hold
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "navigator/listing.h"
#include "recovery/recover.h"
#include "navigator/messages.h"
#include "navigator/navigator.h"
#include "navigator/volume_texts.h"
#include "navigator/window_texts.h"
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
// The columns shown for one directory: every header but the folder column.
constexpr int kColumns = 7;
constexpr std::array<int, kColumns> kColumnWidths = {180, 70, 70, 70, 140, 140, 140};

struct Options {
  std::vector<std::string> images;
  std::string selftest;  // the image scanned by the test mode; "" for the dialog
  std::string out;       // where the test mode writes its report
  std::string recover_to;  // where the test mode recovers the ticked rows; "" for none
};

struct Dialog {
  HWND hwnd = nullptr;
  Options opt;
  std::vector<std::string> drive_names;  // what each combo item opens, by index
  Navigator nav;
  std::thread worker;
  std::atomic<bool> stop{false};
  ScanError result = ScanError::kOk;  // written by the worker before kMsgScanDone
  RecoverSummary recovered;           // written by the worker before kMsgRecoverDone
  std::string recover_dest;
  std::string report;                 // the test mode's report, as it is built
};

HWND Item(const Dialog& d, int id) { return GetDlgItem(d.hwnd, id); }

void SetText(const Dialog& d, int id, const char* utf8) { SetDlgItemTextW(d.hwnd, id, Wide(utf8).c_str()); }

void Message(Dialog& d, const std::string& text, const char* caption) {
  // The test mode runs unattended: what a box would say goes into the report instead.
  if (!d.opt.selftest.empty()) {
    d.report += "message\t" + text + "\n";
    return;
  }
  MessageBoxW(d.hwnd, Wide(text).c_str(), Wide(caption).c_str(),
              MB_OK | (std::string(caption) == kCaptionError ? MB_ICONWARNING : MB_ICONINFORMATION));
}

void InitTexts(const Dialog& d) {
  SetWindowTextW(d.hwnd, Wide(kWindowTitle).c_str());
  SetText(d, IDC_DRIVE_LABEL, kDriveLabel);
  SetText(d, IDC_START, kStartScanButton);
  SetText(d, IDC_STOP, kStopScanButton);
  SetText(d, IDC_OPEN_IMAGE, kOpenImageButton);
  SetText(d, IDC_ABOUT, kAboutButton);
  SetText(d, IDC_SELECT_ALL, kSelectAllButton);
  SetText(d, IDC_SELECT_NONE, kSelectNoneButton);
  SetText(d, IDC_INVERT, kInvertButton);
  SetText(d, IDC_SELECT_DELETED, kSelectDeletedButton);
  SetText(d, IDC_RECOVER, kRecoverButton);
  SetText(d, IDC_VERSION, kVersionLine);
  SetText(d, IDC_NOTICE, kNoticeLabel);
  // Choosing an image through a file dialog is not here yet: images come on the command line.
  EnableWindow(Item(d, IDC_OPEN_IMAGE), FALSE);
}

void InitFileList(const Dialog& d) {
  HWND list = Item(d, IDC_FILES);
  ListView_SetExtendedListViewStyle(list, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
  for (int c = 0; c < kColumns; ++c) {
    std::wstring text = Wide(kFileColumnHeaders[static_cast<std::size_t>(c)]);
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    col.pszText = text.data();
    col.cx = kColumnWidths[static_cast<std::size_t>(c)];
    col.iSubItem = c;
    ListView_InsertColumn(list, c, &col);
  }
}

void AddDrive(Dialog& d, const std::string& name, const std::string& text) {
  d.drive_names.push_back(name);
  SendMessageW(Item(d, IDC_DRIVE), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(text).c_str()));
}

void FillDrives(Dialog& d) {
  bool listed = true;
  // The test mode lists its image alone, so its report does not depend on the machine's drives.
  if (d.opt.selftest.empty()) {
    for (const VolumeEntry& v : ListVolumes(&listed)) AddDrive(d, v.path, VolumeEntryText(v));
  }
  std::vector<std::string> images = d.opt.images;
  if (!d.opt.selftest.empty()) images.push_back(d.opt.selftest);
  for (const std::string& img : images)
    for (const DriveEntry& e : ImageDriveEntries(img)) AddDrive(d, e.name, e.text);
  if (!listed) Message(d, kInitDrivesErrorText, kCaptionError);
  if (!d.drive_names.empty()) SendMessageW(Item(d, IDC_DRIVE), CB_SETCURSEL, 0, 0);
}

std::array<std::string, kColumns> RowTexts(const ListedEntry& e) {
  return {e.name,
          e.deleted ? kStatusDeleted : kStatusInUse,
          e.recoverability,
          SizeTextOf(e.size),
          std::string(e.created.view()),
          std::string(e.modified.view()),
          std::string(e.accessed.view())};
}

// The tree holds the directory shown's folders (the go-up item first), the list its files; each
// item's lParam is its index in the listing.
void ShowListing(const Dialog& d) {
  HWND tree = Item(d, IDC_TREE);
  HWND list = Item(d, IDC_FILES);
  TreeView_DeleteAllItems(tree);
  ListView_DeleteAllItems(list);
  if (!d.nav.loaded()) return;
  const Listing& l = d.nav.Current();
  for (std::size_t i = 0; i < l.dirs.size(); ++i) {
    std::wstring text = Wide(l.dirs[i].go_up ? std::string(kGoUpText) : l.dirs[i].name);
    TVINSERTSTRUCTW ins{};
    ins.hParent = TVI_ROOT;
    ins.hInsertAfter = TVI_LAST;
    ins.item.mask = TVIF_TEXT | TVIF_PARAM;
    ins.item.pszText = text.data();
    ins.item.lParam = static_cast<LPARAM>(i);
    TreeView_InsertItem(tree, &ins);
  }
  for (std::size_t r = 0; r < l.files.size(); ++r) {
    const std::array<std::string, kColumns> texts = RowTexts(l.files[r]);
    std::wstring name = Wide(texts[0]);
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = static_cast<int>(r);
    item.pszText = name.data();
    item.lParam = static_cast<LPARAM>(r);
    const int at = ListView_InsertItem(list, &item);
    for (int c = 1; c < kColumns; ++c) {
      std::wstring w = Wide(texts[static_cast<std::size_t>(c)]);
      ListView_SetItemText(list, at, c, w.data());
    }
  }
  EnableWindow(Item(d, IDC_RECOVER), l.files.empty() ? FALSE : TRUE);
}

void SetWorking(const Dialog& d, bool working) {
  EnableWindow(Item(d, IDC_START), working ? FALSE : TRUE);
  EnableWindow(Item(d, IDC_DRIVE), working ? FALSE : TRUE);
  EnableWindow(Item(d, IDC_STOP), working ? TRUE : FALSE);
  EnableWindow(Item(d, IDC_RECOVER), working || !d.nav.loaded() ? FALSE : TRUE);
  ShowWindow(Item(d, IDC_NOTICE), working ? SW_SHOW : SW_HIDE);
  ShowWindow(Item(d, IDC_PROGRESS), working ? SW_SHOW : SW_HIDE);
  SendMessageW(Item(d, IDC_PROGRESS), PBM_SETPOS, 0, 0);
}

void StartScan(Dialog& d) {
  if (d.worker.joinable()) return;
  const LRESULT sel = SendMessageW(Item(d, IDC_DRIVE), CB_GETCURSEL, 0, 0);
  if (sel < 0 || static_cast<std::size_t>(sel) >= d.drive_names.size()) {
    Message(d, ScanMessage(ScanError::kNoDrive, ""), kCaptionError);
    return;
  }
  const std::string name = d.drive_names[static_cast<std::size_t>(sel)];
  d.nav.Reset();
  ShowListing(d);
  SendMessageW(Item(d, IDC_PROGRESS), PBM_SETRANGE32, 0, 1000);
  SetText(d, IDC_NOTICE, ScanningText(name).c_str());
  SetWorking(d, true);
  d.stop = false;
  d.worker = std::thread([&d, name] {
    ScanError e = ScanError::kOk;
    try {
      e = d.nav.Begin(name);
      if (e == ScanError::kOk) {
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

void OpenTreeItem(Dialog& d, std::size_t index) {
  if (d.worker.joinable() || !d.nav.loaded() || index >= d.nav.Current().dirs.size()) return;
  if (!d.nav.OpenDir(index)) {
    Message(d, kReadDirErrorText, kCaptionError);
    return;
  }
  ShowListing(d);
}

void OnTreeDoubleClick(Dialog& d) {
  HWND tree = Item(d, IDC_TREE);
  HTREEITEM sel = TreeView_GetSelection(tree);
  if (sel == nullptr) {
    Message(d, kNoDirChosenText, kCaptionNotice);
    return;
  }
  TVITEMW item{};
  item.mask = TVIF_PARAM;
  item.hItem = sel;
  if (TreeView_GetItem(tree, &item) == FALSE) return;
  OpenTreeItem(d, static_cast<std::size_t>(item.lParam));
}

enum class Tick { kAll, kNone, kInvert, kDeleted };

void ApplyTicks(const Dialog& d, Tick how) {
  // While a worker scans, the listing is its to change.
  if (d.worker.joinable()) return;
  HWND list = Item(d, IDC_FILES);
  const int n = ListView_GetItemCount(list);
  const std::vector<ListedEntry>* files = d.nav.loaded() ? &d.nav.Current().files : nullptr;
  for (int i = 0; i < n; ++i) {
    bool on = false;
    switch (how) {
      case Tick::kAll: on = true; break;
      case Tick::kNone: on = false; break;
      case Tick::kInvert: on = ListView_GetCheckState(list, i) == FALSE; break;
      case Tick::kDeleted: on = files != nullptr && static_cast<std::size_t>(i) < files->size() &&
                                (*files)[static_cast<std::size_t>(i)].deleted;
        break;
    }
    ListView_SetCheckState(list, i, on ? TRUE : FALSE);
  }
}

// The ticked rows' files, with folder as the one they go into below the destination.
std::vector<PlacedFile> TickedFiles(const Dialog& d, const std::string& folder) {
  std::vector<PlacedFile> out;
  if (!d.nav.loaded()) return out;
  HWND list = Item(d, IDC_FILES);
  const std::vector<ListedEntry>& files = d.nav.Current().files;
  const int n = ListView_GetItemCount(list);
  for (int i = 0; i < n; ++i) {
    if (ListView_GetCheckState(list, i) == FALSE) continue;
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = i;
    if (ListView_GetItem(list, &item) == FALSE) continue;
    const auto r = static_cast<std::size_t>(item.lParam);
    if (r < files.size()) out.push_back({files[r].entry, folder});
  }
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
  return ctl;
}

std::string ChooseFolder(Dialog& d) {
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

void OnRecover(Dialog& d) {
  if (d.worker.joinable() || !d.nav.loaded()) return;
  std::vector<PlacedFile> files = TickedFiles(d, "");
  if (files.empty()) {
    Message(d, kNoFileTickedText, kCaptionNotice);
    return;
  }
  const std::string dest = ChooseFolder(d);
  if (dest.empty()) return;
  // Writing onto the volume being read can overwrite the very clusters still to be recovered.
  if (DestinationOnVolume(dest, d.nav.drive())) {
    std::string question = kSameDeviceQuestion;
    if (const std::size_t at = question.find("%1"); at != std::string::npos) question.replace(at, 2, dest);
    if (MessageBoxW(d.hwnd, Wide(question).c_str(), Wide(kCaptionNotice).c_str(), MB_YESNO | MB_ICONQUESTION) != IDYES)
      return;
  }
  d.recover_dest = dest;
  d.stop = false;
  SendMessageW(Item(d, IDC_PROGRESS), PBM_SETRANGE32, 0, 1000);
  SetWorking(d, true);
  d.worker = std::thread([&d, files = std::move(files), dest] {
    d.recovered = RecoverIntoFolders(*d.nav.shared_engine(), files, dest, RecoveryControl(d));
    PostMessageW(d.hwnd, kMsgRecoverDone, 0, 0);
  });
}

std::string RecoveryText(const RecoverSummary& s, const std::string& dest) {
  std::string text = CompletionMessage(s);
  if (const std::string details = RecoveryDetails(s, dest); !details.empty()) text += "\n" + details;
  return text;
}

void OnRecoverDone(Dialog& d) {
  if (d.worker.joinable()) d.worker.join();
  SetWorking(d, false);
  if (d.recovered.cancelled) {
    if (const std::string left = CancelledMessage(d.recovered); !left.empty()) Message(d, left, kCaptionNotice);
    return;
  }
  Message(d, RecoveryText(d.recovered, d.recover_dest), kCaptionNotice);
}

// The test mode's report: what each control holds, read back from the controls themselves.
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
  HWND tree = Item(d, IDC_TREE);
  for (HTREEITEM it = TreeView_GetRoot(tree); it != nullptr; it = TreeView_GetNextSibling(tree, it)) {
    wchar_t buf[1024] = {};
    TVITEMW item{};
    item.mask = TVIF_TEXT;
    item.hItem = it;
    item.pszText = buf;
    item.cchTextMax = static_cast<int>(std::size(buf));
    TreeView_GetItem(tree, &item);
    r += "folder\t" + Narrow(std::wstring(buf)) + "\n";
  }
  HWND list = Item(d, IDC_FILES);
  const int rows = ListView_GetItemCount(list);
  for (int i = 0; i < rows; ++i) {
    r += ListView_GetCheckState(list, i) != FALSE ? "row\t[x]" : "row\t[ ]";
    for (int c = 0; c < kColumns; ++c) {
      wchar_t buf[1024] = {};
      ListView_GetItemText(list, i, c, buf, static_cast<int>(std::size(buf)));
      r += "\t" + Narrow(std::wstring(buf));
    }
    r += "\n";
  }
}

// After the test mode's scan: the root, then each folder of the root opened in turn with its
// deleted rows ticked, and back up.
void FinishSelftest(Dialog& d) {
  ReportControls(d, "root");
  if (d.nav.loaded()) {
    std::vector<std::pair<std::size_t, std::string>> folders;
    const Listing& root = d.nav.Current();
    for (std::size_t i = 0; i < root.dirs.size(); ++i)
      if (!root.dirs[i].go_up) folders.emplace_back(i, root.dirs[i].name);
    for (const auto& [index, name] : folders) {
      OpenTreeItem(d, index);
      ApplyTicks(d, Tick::kDeleted);
      ReportControls(d, "folder " + name);
      if (!d.opt.recover_to.empty()) {
        const std::vector<PlacedFile> files = TickedFiles(d, name);
        if (!files.empty()) {
          const RecoverSummary s = RecoverIntoFolders(*d.nav.shared_engine(), files, d.opt.recover_to, RecoveryControl(d));
          d.report += "recovered\t" + CliRecoverSummary(s) + "\n";
        }
      }
      if (!d.nav.GoUp()) break;
      ShowListing(d);
    }
  }
  int code = d.nav.loaded() ? 0 : 1;
  FILE* f = _wfopen(Wide(d.opt.out).c_str(), L"wb");
  if (f == nullptr || std::fwrite(d.report.data(), 1, d.report.size(), f) != d.report.size()) code = 2;
  if (f != nullptr && std::fclose(f) != 0) code = 2;
  EndDialog(d.hwnd, code);
}

void OnScanDone(Dialog& d) {
  if (d.worker.joinable()) d.worker.join();
  SetWorking(d, false);
  const ScanError e = d.result;
  if (e == ScanError::kStopped) {
    Message(d, kScanStoppedText, kCaptionNotice);
  } else if (e != ScanError::kOk) {
    Message(d, ScanMessage(e, d.nav.drive()), kCaptionError);
  } else if (const std::uint64_t lost = d.nav.UnreadableClusters(); lost != 0) {
    Message(d, UnreadableMessage(lost), kCaptionNotice);
  }
  ShowListing(d);
  if (!d.opt.selftest.empty()) FinishSelftest(d);
}

void Close(Dialog& d) {
  d.stop = true;
  if (d.worker.joinable()) d.worker.join();
  EndDialog(d.hwnd, 0);
}

INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* d = reinterpret_cast<Dialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      d = reinterpret_cast<Dialog*>(lp);
      SetWindowLongPtrW(hwnd, DWLP_USER, lp);
      d->hwnd = hwnd;
      InitTexts(*d);
      InitFileList(*d);
      FillDrives(*d);
      if (!d->opt.selftest.empty()) PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDC_START, BN_CLICKED), 0);
      return TRUE;
    }
    case WM_COMMAND:
      if (d == nullptr || HIWORD(wp) != BN_CLICKED) break;
      switch (LOWORD(wp)) {
        case IDC_START: StartScan(*d); return TRUE;
        case IDC_STOP: d->stop = true; return TRUE;
        case IDC_SELECT_ALL: ApplyTicks(*d, Tick::kAll); return TRUE;
        case IDC_SELECT_NONE: ApplyTicks(*d, Tick::kNone); return TRUE;
        case IDC_INVERT: ApplyTicks(*d, Tick::kInvert); return TRUE;
        case IDC_SELECT_DELETED: ApplyTicks(*d, Tick::kDeleted); return TRUE;
        case IDC_RECOVER: OnRecover(*d); return TRUE;
        case IDC_ABOUT:
          Message(*d, std::string(kAboutName) + "\n" + kAboutLine, kAboutTitle);
          return TRUE;
        case IDCANCEL: Close(*d); return TRUE;
        default: break;
      }
      break;
    case WM_NOTIFY: {
      const auto* hdr = reinterpret_cast<const NMHDR*>(lp);
      if (d != nullptr && hdr->idFrom == IDC_TREE && hdr->code == NM_DBLCLK) {
        OnTreeDoubleClick(*d);
        return TRUE;
      }
      break;
    }
    case kMsgProgress:
      if (d != nullptr) SendMessageW(GetDlgItem(hwnd, IDC_PROGRESS), PBM_SETPOS, wp, 0);
      return TRUE;
    case kMsgSurveying:
      if (d != nullptr) {
        SetText(*d, IDC_NOTICE, kSurveyingText);
        SendMessageW(GetDlgItem(hwnd, IDC_PROGRESS), PBM_SETPOS, 0, 0);
      }
      return TRUE;
    case kMsgRecoverDone:
      if (d != nullptr) OnRecoverDone(*d);
      return TRUE;
    case kMsgScanDone:
      if (d != nullptr) OnScanDone(*d);
      return TRUE;
    case WM_CLOSE:
      if (d != nullptr) Close(*d);
      return TRUE;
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
  icc.dwICC = ICC_STANDARD_CLASSES | ICC_TREEVIEW_CLASSES | ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS;
  InitCommonControlsEx(&icc);
  // The folder chooser is a shell dialog: COM on this thread, apartment-threaded.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  Dialog d;
  d.opt = ParseArguments();
  if (!d.opt.selftest.empty() && d.opt.out.empty()) return 2;
  const INT_PTR code = DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_MAIN), nullptr, DialogProc,
                                       reinterpret_cast<LPARAM>(&d));
  if (SUCCEEDED(com)) CoUninitialize();
  return static_cast<int>(code);
}
