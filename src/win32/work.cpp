// fernquill.exe's long work: the scan through the scan session and the recovery of ticked
// files, each on the dialog's worker, with what they post back to the dialog and what the
// dialog shows when they end; and the menu of a file row.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dialog.h"
#include "navigator/drive_list.h"
#include "navigator/messages.h"
#include "navigator/window_texts.h"
#include "recovery/recover.h"
#include "volume/platform/platform.h"

namespace fernquill::win32 {

// --- Scan -----------------------------------------------------------------------------------

bool Busy(const Dialog& d) { return d.worker.joinable(); }

namespace {

// While a scan or a recovery runs: no scan, no other volume, no other recovery.
void LockForWork(const Dialog& d, bool running) {
  for (int id : {IDC_START, IDC_DEEP, IDC_DRIVE, IDC_OPEN_IMAGE, IDC_RECOVER}) EnableWindow(Item(d, id), running ? FALSE : TRUE);
}

// The notice and the bar, shown from the start of a worker to its end.
void ShowProgress(const Dialog& d, bool running) {
  ShowWindow(Item(d, IDC_NOTICE), running ? SW_SHOW : SW_HIDE);
  ShowWindow(Item(d, IDC_PROGRESS), running ? SW_SHOW : SW_HIDE);
  SendMessageW(Item(d, IDC_PROGRESS), PBM_SETPOS, 0, 0);
}

// The bar counts to 1000; the notice says what starts.
void StartProgress(const Dialog& d, const std::string& notice) {
  SendMessageW(Item(d, IDC_PROGRESS), PBM_SETRANGE32, 0, 1000);
  SetNotice(d, notice);
}

// A worker's progress, posted to the dialog in thousandths, and only when the bar would move, so
// that a long scan or copy does not flood the queue.
ProgressFn ProgressPoster(Dialog& d) {
  return [&d, last = ~WPARAM{0}](std::uint64_t done, std::uint64_t total) mutable {
    const WPARAM permille = total == 0 ? 0 : static_cast<WPARAM>(done * 1000 / total);
    if (permille == last) return;
    last = permille;
    PostMessageW(d.hwnd, kMsgProgress, permille, 0);
  };
}

// While a scan runs: no second one, no other volume, no recovery; the notice and the bar show.
void SetScanning(const Dialog& d, bool scanning) {
  LockForWork(d, scanning);
  if (!scanning) ShowWindow(Item(d, IDC_STOP), SW_HIDE);
  ShowProgress(d, scanning);
}

}  // namespace

void StartScan(Dialog& d, bool deep) {
  if (Busy(d)) return;
  const std::string name = ChosenDrive(d);
  if (name.empty()) {
    Message(d, ScanMessage(ScanError::kNoDrive, ""), kCaptionNotice);
    return;
  }
  d.session.Close();
  ShowListing(d);
  StartProgress(d, ScanningText(DriveShownName(name)));
  SetScanning(d, true);
  d.stop = false;
  d.deep = deep;
  if (deep) ShowWindow(Item(d, IDC_STOP), SW_SHOW);  // the pass reads every byte: stop from the start
  d.worker = std::thread([&d, name, deep] {
    // The volume and its root, then what the listing shown need not wait for (FAT:
    // recoverability, the orphan folder), with the directory shown read again after it, as the
    // Linux window does once its survey ends. A pass that fails or is stopped leaves the
    // listing as the load made it.
    SessionControl ctl;
    ctl.stop = &d.stop;
    ctl.phase_started = [&d](ScanPhase phase, bool long_running) {
      if (phase == ScanPhase::kLoad && long_running) PostMessageW(d.hwnd, kMsgLongScan, 0, 0);
      if (phase == ScanPhase::kSurvey) PostMessageW(d.hwnd, kMsgSurveying, 0, 0);
    };
    using Clock = std::chrono::steady_clock;
    Clock::time_point deep_start = Clock::now(), last_text{};
    ctl.progress = [&, post = ProgressPoster(d)](ScanPhase phase, std::uint64_t done, std::uint64_t total) mutable {
      post(done, total);
      if (phase != ScanPhase::kDeep) return;
      const Clock::time_point now = Clock::now();
      if (now - last_text < std::chrono::milliseconds(500) && done < total) return;
      last_text = now;
      const double seconds = std::chrono::duration<double>(now - deep_start).count();
      PostMessageW(d.hwnd, kMsgNotice, 0,
                   reinterpret_cast<LPARAM>(new std::string(DeepScanProgressText(DriveShownName(name), done, total, seconds))));
    };
    const auto started = ctl.phase_started;
    ctl.phase_started = [&, started](ScanPhase phase, bool long_running) {
      if (phase == ScanPhase::kDeep) deep_start = Clock::now();
      started(phase, long_running);
    };
    ScanError e = deep ? d.session.DeepScan(name, ctl) : d.session.Scan(name, ctl);
    if (e == ScanError::kOk && !deep) {
      const ScanError passes = d.session.RunPasses(ctl);
      if (passes == ScanError::kNoMemory) e = passes;
    }
    d.result = e;
    PostMessageW(d.hwnd, kMsgScanDone, 0, 0);
  });
}

void OnScanDone(Dialog& d) {
  if (d.worker.joinable()) d.worker.join();
  SetScanning(d, false);
  const ScanError e = d.result;
  ShowListing(d);
  if (e == ScanError::kStopped) {
    // What was read is shown, and said to be what it is in the status line until the next
    // scan (no box to close: the user asked for the stop).
    SetNotice(d, kScanStoppedStatus);
    ShowWindow(Item(d, IDC_NOTICE), SW_SHOW);
  } else if (e == ScanError::kNoDrive) {
    Message(d, ScanMessage(e, DriveShownName(d.nav.drive())), kCaptionNotice);
  } else if (e != ScanError::kOk) {
    // The drive by its letter; a drive that did not open says why (refused, gone, in use).
    Message(d, ScanMessage(e, DriveShownName(d.nav.drive()), d.session.open_errno()), kCaptionError);
  }
  if (e == ScanError::kOk && d.deep && d.nav.loaded()) {
    const Listing& root = d.nav.Current();
    if (root.dirs.empty() && root.files.empty()) {
      Message(d, kDeepScanNothingText, kCaptionNotice);
    } else {
      SetNotice(d, kDeepScanDoneStatus);
      ShowWindow(Item(d, IDC_NOTICE), SW_SHOW);
    }
  }
  d.deep = false;
  if (e == ScanError::kOk) {
    // Damage met on the way (a backup boot region read, a damaged case table), as the command
    // line says it.
    std::string notices;
    for (const std::string& n : d.session.Notices()) notices += (notices.empty() ? "" : "\n") + n;
    if (!notices.empty()) Message(d, notices, kCaptionNotice);
    if (const std::string lost = d.session.UnreadableNotice(); !lost.empty()) Message(d, lost, kCaptionNotice);
  }
  if (!d.opt.selftest.empty()) FinishSelftest(d);
}

// --- Recovery -------------------------------------------------------------------------------

// The bar follows the bytes of the whole run; the notice names the file and counts files and
// bytes (n / N), posted when a file starts or the bar moves, not at every step.
RecoveryEvents RecoveryControl(Dialog& d) {
  RecoveryEvents ev;
  ev.cancel = &d.stop;
  ev.counts = [&d, bar = ProgressPoster(d), last_file = ~std::size_t{0}, last_permille = ~std::uint64_t{0}](
                  const std::string& notice, const RecoveryCounts& c) mutable {
    bar(c.bytes_done, c.bytes_total);
    const std::uint64_t permille = c.bytes_total == 0 ? 0 : c.bytes_done * 1000 / c.bytes_total;
    if (c.files_done == last_file && permille == last_permille) return;
    last_file = c.files_done;
    last_permille = permille;
    if (d.opt.selftest.empty()) PostMessageW(d.hwnd, kMsgNotice, 0, reinterpret_cast<LPARAM>(new std::string(notice)));
  };
  return ev;
}

namespace {

// The folder the last recovery went into, kept for the user (not beside the program, which may
// lie in a folder the user cannot write): HKCU\Software\Fernquill, value LastFolder.
constexpr const wchar_t* kSettingsKey = L"Software\\Fernquill";
constexpr const wchar_t* kLastFolderValue = L"LastFolder";

std::string LastFolder() {
  wchar_t buf[32768] = {};
  DWORD size = sizeof(buf) - sizeof(wchar_t);
  if (RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, kLastFolderValue, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
    return {};
  return Narrow(std::wstring(buf));
}

void RememberFolder(const std::string& folder) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  const std::wstring w = Wide(folder);
  RegSetValueExW(key, kLastFolderValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                 static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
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
  const std::string last = LastFolder();
  std::string chosen;
  // The system's folder chooser (the Explorer-style one), opened where the last recovery went.
  IFileDialog* dlg = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileDialog,
                                 reinterpret_cast<void**>(&dlg)))) {
    FILEOPENDIALOGOPTIONS opts = 0;
    dlg->GetOptions(&opts);
    dlg->SetOptions(opts | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    dlg->SetTitle(Wide(kChooseFolderText).c_str());
    IShellItem* start = nullptr;
    if (!last.empty() &&
        SUCCEEDED(SHCreateItemFromParsingName(Wide(last).c_str(), nullptr, IID_IShellItem, reinterpret_cast<void**>(&start)))) {
      dlg->SetFolder(start);
      start->Release();
    }
    IShellItem* result = nullptr;
    if (SUCCEEDED(dlg->Show(d.hwnd)) && SUCCEEDED(dlg->GetResult(&result))) {
      PWSTR path = nullptr;
      if (SUCCEEDED(result->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path != nullptr) {
        chosen = Narrow(std::wstring(path));
        CoTaskMemFree(path);
      }
      result->Release();
    }
    dlg->Release();
  } else {
    // A system without it: the older tree of folders.
    std::wstring title = Wide(kChooseFolderText);
    BROWSEINFOW bi{};
    bi.hwndOwner = d.hwnd;
    bi.lpszTitle = title.c_str();
    bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    PIDLIST_ABSOLUTE pidl = SHBrowseForFolderW(&bi);
    if (pidl == nullptr) return {};
    wchar_t path[MAX_PATH] = {};
    if (SHGetPathFromIDListW(pidl, path) != FALSE) chosen = Narrow(std::wstring(path));
    CoTaskMemFree(pidl);
  }
  if (!chosen.empty()) RememberFolder(chosen);
  return chosen;
}

// While a recovery runs: Cancel in Recover's place, no tick buttons, no scan, no other volume.
void SetRecovering(Dialog& d, bool running) {
  d.recovering = running;
  LockForWork(d, running);
  ShowWindow(Item(d, IDC_RECOVER), running ? SW_HIDE : SW_SHOW);
  for (int id : {IDC_SELECT_ALL, IDC_SELECT_NONE, IDC_INVERT, IDC_SELECT_DELETED})
    EnableWindow(Item(d, id), running ? FALSE : TRUE);
  EnableWindow(Item(d, IDC_CANCEL_RECOVER), running ? TRUE : FALSE);
  ShowWindow(Item(d, IDC_CANCEL_RECOVER), running ? SW_SHOW : SW_HIDE);
  ShowProgress(d, running);
}

}  // namespace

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
  // Said before, not found out after: files that cannot fit would fail one by one.
  std::uint64_t needed = 0;
  for (const PlacedFile& f : files) needed += f.entry.size;
  if (const std::uint64_t free = platform::FreeBytes(dest); needed > free && d.opt.selftest.empty() &&
      MessageBoxW(d.hwnd, Wide(NotEnoughSpaceQuestion(dest, free, needed)).c_str(), Wide(kCaptionNotice).c_str(),
                  MB_YESNO | MB_ICONQUESTION) != IDYES) {
    return;
  }
  d.recover_dest = dest;
  d.stop = false;
  StartProgress(d, kNoticeLabel);
  SetRecovering(d, true);
  d.worker = std::thread([&d, files = std::move(files), dest, engine = d.nav.shared_engine()] {
    d.recovered = RunRecovery(*engine, files, dest, RecoveryControl(d));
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

void OnRecoverDone(Dialog& d) {
  if (d.worker.joinable()) d.worker.join();
  SetRecovering(d, false);
  const RecoveryReport& r = d.recovered;
  if (r.cancelled) {
    // No box after a cancel: how many files were recovered, and a file cut short, in the
    // status line.
    if (const std::string& status = r.cancelled_status.empty() ? r.message : r.cancelled_status; !status.empty()) {
      SetNotice(d, status);
      ShowWindow(Item(d, IDC_NOTICE), SW_SHOW);
    }
    return;
  }
  const std::string text = r.details.empty() ? r.message : r.message + "\n" + r.details;
  if (!d.opt.selftest.empty()) {
    Message(d, text, kCaptionNotice, r.warning);
    d.report += "open-folder\t" + std::string(kOpenFolderButton) + "\t" + d.recover_dest + "\n";
    return;
  }
  // The completion notice with a button that shows the folder the files went into.
  const std::wstring body = Wide(text), caption = Wide(kCaptionNotice), open = Wide(kOpenFolderButton);
  constexpr int kOpenFolder = 100;
  const TASKDIALOG_BUTTON buttons[] = {{kOpenFolder, open.c_str()}};
  TASKDIALOGCONFIG tc{};
  tc.cbSize = sizeof(tc);
  tc.hwndParent = d.hwnd;
  tc.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  tc.dwCommonButtons = TDCBF_OK_BUTTON;
  tc.pszWindowTitle = caption.c_str();
  tc.pszMainIcon = r.warning ? TD_WARNING_ICON : TD_INFORMATION_ICON;
  tc.pszContent = body.c_str();
  tc.cButtons = 1;
  tc.pButtons = buttons;
  tc.nDefaultButton = IDOK;
  int pressed = 0;
  if (FAILED(TaskDialogIndirect(&tc, &pressed, nullptr, nullptr))) {
    Message(d, text, kCaptionNotice, r.warning);
    return;
  }
  if (pressed == kOpenFolder &&
      reinterpret_cast<INT_PTR>(ShellExecuteW(d.hwnd, L"open", Wide(d.recover_dest).c_str(), nullptr, nullptr, SW_SHOWNORMAL)) <= 32)
    Message(d, Replace1(kFolderNotOpenedText, d.recover_dest), kCaptionNotice);
}

namespace {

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

}  // namespace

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

}  // namespace fernquill::win32
