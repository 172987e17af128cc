// What the parts of fernquill.exe share: the dialog's state (one Dialog for the window's
// life), the messages its workers post, and the functions one part calls in another. The
// parts: main.cpp (start-up, the drive list, the window procedures), drives.cpp (what the
// system has to scan), work.cpp (the scan and
// the recovery on the worker), layout.cpp (the splitter bar and where the controls stand),
// listing.cpp (the tree, the list, the filter row and moving between folders), preview.cpp
// (the preview window) and selftest.cpp (the test mode).
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "navigator/columns.h"
#include "navigator/listing.h"
#include "navigator/recovery_run.h"
#include "navigator/scan_session.h"
#include "navigator/selection.h"
#include "recovery/recover.h"
#include "resource.h"
#include "volume/platform/win32_text.h"

// Sent from Windows 8.1 on; the headers name it only for builds that target that version.
#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

namespace fernquill::win32 {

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

// The tree item (lParam) that leads into the list of every deleted file and back out of it.
constexpr LPARAM kFlatViewItem = -2;

// The tree's pictures, by index: a folder, a deleted folder, the go-up item (1 and 3 repeat
// 0 and 2), then the folders this program adds to a volume's own, each drawn apart so that none
// poses as a folder of the volume: every deleted file in one list, the orphan folder, a file
// system the deep scan found, the files it found by their content.
constexpr int kImageDir = 0;
constexpr int kImageDeletedDir = 2;
constexpr int kImageGoUp = 4;
constexpr int kImageFlatView = 5;
constexpr int kImageOrphans = 6;
constexpr int kImageFoundVolume = 7;
constexpr int kImageFoundByType = 8;

// The splitter: the bar's thickness (wide enough to catch; a line is drawn in its middle), the
// tree's first share, and the least width the first layout and a drop leave to the page.
// Pixels at 96 DPI, as every length of the layout: Px scales them to the window's DPI.
constexpr int kBarWidth = 5;
constexpr int kFirstShare = 40;
constexpr int kSecondPaneMin = 480;
// The space between the page's buttons in their row.
constexpr int kButtonGap = 15;
// The frame's border, inside which the tree and the page lie.
constexpr int kFrameInset = 2;

struct Options {
  std::vector<std::string> images;
  std::string selftest;  // the image scanned by the test mode; "" for the dialog
  std::string out;       // where the test mode writes its report
  std::string recover_to;  // where the test mode recovers the ticked rows; "" for none
  std::string shot;        // where the test mode saves a picture of the window; "" for none
  std::vector<std::string> pictures;  // picture files the test mode previews
};

// The bar between the tree and the page, and the share of the frame the tree takes.
struct Split {
  int percent = kFirstShare;
  int bar = kBarWidth;            // kBarWidth at the window's DPI
  int page_min = kSecondPaneMin;  // kSecondPaneMin at the window's DPI, or more (PageMin)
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
  int dpi = 96;     // of the monitor the window is on (per-monitor aware)
  Split split;
  Options opt;
  std::vector<std::string> drive_names;  // what each combo item opens, by index
  std::vector<DriveItem> volumes;        // the system's volumes, as last probed
  std::vector<DriveItem> image_drives;   // the volumes of the images opened
  std::thread lister;                    // the probe of the system's volumes
  ScanSession session;
  Navigator& nav = session.navigator();  // the directory shown of the session's volume
  std::thread worker;
  std::atomic<bool> stop{false};
  bool recovering = false;
  bool deep = false;  // the scan running, or the last one, was the deep scan
  // The files ticked on the volume, whatever folder they were ticked in: they stay ticked when
  // the folder is left, in the list of every deleted file, and while the filter hides them.
  Selection selection;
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
  RecoveryReport recovered;           // written by the worker before kMsgRecoverDone
  std::string recover_dest;
  std::string report;                 // the test mode's report, as it is built
  // The test mode's answer to the next question a box would ask (Ask): yes or no.
  bool answer_yes = false;
  HACCEL accelerators = nullptr;  // Alt+letter for the buttons, whose captions carry no mnemonic
};

// The filter row's edit fields: a change in any of them shows the rows again.
constexpr int kFilterEdits[] = {IDC_FILTER_NAME, IDC_FILTER_MIN, IDC_FILTER_MAX, IDC_FILTER_SINCE, IDC_FILTER_UNTIL};

// A picture decoded for the preview: 32-bit BGRA, top row first.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgra;
};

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
  Picture picture;            // a picture's pixels, when the bytes were one (kind says its size)
  HBITMAP bitmap = nullptr;   // made of them on the window's thread, drawn in the text's place
  // The test mode's bytes, previewed instead of the file's (pictures made by the test).
  std::vector<std::byte> given;
};

enum class Tick { kAll, kNone, kInvert, kDeleted };

// --- main.cpp: controls, workers, file dialogs ----------------------------------------------

HWND Item(const Dialog& d, int id);
void SetText(const Dialog& d, int id, const char* utf8);
std::string TextOf(HWND h);
// The text with its first "%1" (Replace2: "%2") replaced by value.
std::string Replace1(std::string text, const std::string& value);
std::string Replace2(std::string text, const std::string& value);
// A message box, or in the test mode a line of the report.
// warning: the warning icon whatever the caption (a recovery in which a file failed).
void Message(Dialog& d, const std::string& text, const char* caption, bool warning = false);
// A question with Yes and No; in the test mode a line of the report, answered by answer_yes.
bool Ask(Dialog& d, const std::string& text);
// The whole file written anew; false (errno set by the failing call) when it could not be.
bool WriteWholeFile(const std::string& path, std::string_view bytes);
// A control's rectangle in another window's client coordinates.
RECT RectIn(HWND control, HWND in);
int Width(const RECT& r);
int Height(const RECT& r);

// What the drive list has chosen: the name to open, or "" when nothing is.
std::string ChosenDrive(const Dialog& d);

// work.cpp: the scan and the recovery on the dialog's worker.
bool Busy(const Dialog& d);
// The scan of the chosen volume; deep: the deep scan (every byte read for old file systems and
// files by their content), also on a volume of no known kind.
void StartScan(Dialog& d, bool deep = false);
// On kMsgScanDone: the worker joined, the listing and what the scan has to say shown.
void OnScanDone(Dialog& d);
// The recovery's stop flag, progress and notices, posted to the dialog.
RecoveryEvents RecoveryControl(Dialog& d);
void Recover(Dialog& d, std::vector<PlacedFile> files);
void CancelRecovery(Dialog& d);
// On kMsgRecoverDone: the worker joined, the controls back, the completion notice.
void OnRecoverDone(Dialog& d);
// The menu of a file row (recover it alone, preview it, copy its name).
void RowMenu(Dialog& d, int row);
// The system's open or save dialog: the path chosen, or "" when none was. name: the name it
// proposes; ext: what a save dialog adds to a name typed without an extension.
enum class FileDialog { kOpen, kSave };
std::string AskForFile(const Dialog& d, FileDialog kind, const char* title, const char* filters, DWORD flags,
                       const char* name = "", const wchar_t* ext = nullptr);
std::string ManualPath();
INT_PTR CALLBACK AboutProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

// --- drives.cpp -----------------------------------------------------------------------------

// The drive list's entries for the system's drives, volumes without a letter and physical
// disks with their partitions (navigator/drive_list.h orders and names them). *listed: false
// when the system's drive letters could not be read at all.
std::vector<DriveItem> FindSystemDrives(bool* listed);

// --- layout.cpp -----------------------------------------------------------------------------

// A length of the layout, given in pixels at 96 DPI, at the window's DPI.
int Px(const Dialog& d, int at96);
// The window's DPI taken (GetDpiForWindow where the system has it), and the lengths kept in
// pixels set from it.
void UpdateDpi(Dialog& d);
// WM_DPICHANGED: the window moved to the rectangle the system proposes, laid out anew.
void OnDpiChanged(Dialog& d, int dpi, const RECT& proposed);
// The frame moved to the client area of cx x cy, and the area its panes divide taken from it.
void PlaceFrame(Dialog& d, int cx, int cy);
// The bar between the tree and the page, made once they are, and the panes first laid out.
void CreateBar(Dialog& d);
LRESULT CALLBACK FrameProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data);
void OnSize(Dialog& d, int cx, int cy);
void OnPageSize(const Dialog& d, int cx, int cy);
void LayoutFilterBar(const Dialog& d, int cx);
void SetNotice(const Dialog& d, const std::string& text);
// The width of text in the control's font.
int TextWidth(HWND control, const std::string& text);

// --- listing.cpp ----------------------------------------------------------------------------

// Column c of the file list (columns.h), with its header and width.
void AddColumn(const Dialog& d, HWND list, int c);
void InitFilterBar(const Dialog& d);
// How many columns the list shows: the flat view's own ones only in that view.
int ColumnsShown(const Dialog& d);
void ShowRows(Dialog& d);
void ShowListing(Dialog& d);
void SetSort(Dialog& d, int column, bool down);
void OnColumnClick(Dialog& d, int column);
void OnRowChanged(Dialog& d, const NMLISTVIEW& change);
void ExportRows(Dialog& d, const std::string& path);
void OnExport(Dialog& d);
std::pair<std::string, int> TreeItem(const Dialog& d, HTREEITEM it);
std::string TreeTip(const Dialog& d, HTREEITEM it);
void OpenTreeItem(Dialog& d, std::size_t index);
void OnFlatDone(Dialog& d);
void OnTreeDoubleClick(Dialog& d);
void GoUp(Dialog& d);
void ApplyTicks(const Dialog& d, Tick how);
const ListedEntry* RowFile(const Dialog& d, int row);
// Every ticked file of the volume with the folder it was ticked in: a recovery keeps those
// folders below the destination when they are several, and puts one folder's straight in.
std::vector<PlacedFile> TickedFiles(const Dialog& d);
// The folder the files of the list are in: the directory shown's path, or in the list of every
// deleted file the file's own.
std::string FolderOf(const Dialog& d, const ListedEntry& file);

// --- preview.cpp ----------------------------------------------------------------------------

INT_PTR CALLBACK PreviewProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
void ShowPreview(Dialog& d, const ListedEntry& file);

// --- picture.cpp ----------------------------------------------------------------------------

// The bytes decoded as a picture (JPEG, PNG, GIF, BMP, TIFF by their first bytes) through the
// Windows Imaging Component; false for any other bytes or a picture that does not decode. On any
// thread.
bool DecodePicture(std::span<const std::byte> bytes, Picture* out);
// A bitmap of it for drawing; the caller deletes it.
HBITMAP PictureBitmap(const Picture& picture);

// --- selftest.cpp ---------------------------------------------------------------------------

// After the test mode's scan: everything it does, its report written, the dialog ended.
void FinishSelftest(Dialog& d);

}  // namespace fernquill::win32
