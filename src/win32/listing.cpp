// What the tree and the file list show: the folders and files of the directory shown (or every
// deleted file of the volume, with its folder), the filter row over them, their order, their
// ticks, the rows exported to a CSV file, and moving between folders.
#include <windows.h>
#include <commdlg.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "dialog.h"
#include "navigator/csv.h"
#include "navigator/filter.h"
#include "navigator/messages.h"
#include "navigator/volume_texts.h"
#include "navigator/window_texts.h"

namespace fernquill::win32 {
namespace {

// The picture of a folder this program adds to a volume's own, or 0 for the volume's folders.
int AddedFolderImage(const ListedEntry& dir) {
  switch (dir.name_source) {
    case NameSource::kOrphanFolder: return kImageOrphans;
    case NameSource::kFoundVolume: return kImageFoundVolume;
    case NameSource::kCarvedRoot: return kImageFoundByType;
    default: return 0;
  }
}

int ImageOf(const ListedEntry& dir) {
  if (dir.go_up) return kImageGoUp;
  if (const int added = AddedFolderImage(dir); added != 0) return added;
  return dir.deleted ? kImageDeletedDir : kImageDir;
}

// The files the list is made from: the directory shown's, or every deleted file's.
const std::vector<ListedEntry>& Rows(const Dialog& d) {
  static const std::vector<ListedEntry> none;
  if (d.flat) return d.flat_rows;
  return d.nav.loaded() ? d.nav.Current().files : none;
}

}  // namespace

int ColumnsShown(const Dialog& d) { return ShownColumnCount(d.flat); }

void AddColumn(const Dialog& d, HWND list, int c) {
  const FileColumn& column = ColumnOf(c);
  std::wstring text = Wide(column.header);
  LVCOLUMNW col{};
  col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM | LVCF_FMT;
  col.fmt = LVCFMT_LEFT;
  col.pszText = text.data();
  col.cx = Px(d, column.width);  // widths are given at 96 DPI
  col.iSubItem = c;
  ListView_InsertColumn(list, c, &col);
}

// --- Filter row -----------------------------------------------------------------------------

namespace {

constexpr TypeGroup kGroups[] = {TypeGroup::kAny,   TypeGroup::kImage,   TypeGroup::kDocument, TypeGroup::kAudio,
                                 TypeGroup::kVideo, TypeGroup::kArchive, TypeGroup::kOther};

std::string Trimmed(std::string t) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!t.empty() && blank(t.back())) t.pop_back();
  std::size_t from = 0;
  while (from < t.size() && blank(t[from])) ++from;
  return t.substr(from);
}

}  // namespace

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

namespace {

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

// "显示 n / 共 m 项", and what is ticked with its size when anything is.
void ShowCounts(const Dialog& d) {
  const int shown = ListView_GetItemCount(Item(d, IDC_FILES));
  const std::vector<ListedEntry>& files = Rows(d);
  const std::size_t total = files.size();
  std::string text = Replace1(kFilterCountText, std::to_string(shown));
  text = Replace2(std::move(text), std::to_string(total));
  // The ticks of the whole volume, not only of the rows shown.
  const std::size_t ticked = d.selection.Count();
  const std::uint64_t bytes = d.selection.Bytes();
  if (ticked > 0) {
    char mb[32];
    std::snprintf(mb, sizeof(mb), "%.2f", static_cast<double>(bytes) / 1048576.0);
    text += Replace2(Replace1(kFilterTickedText, std::to_string(ticked)), mb);
  }
  SetText(d, IDC_FILTER_COUNT, text.c_str());
  RECT client{};
  GetClientRect(d.hwnd, &client);
  LayoutFilterBar(d, client.right);
}

}  // namespace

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
    std::vector<std::uint32_t> order;
    for (std::size_t r = 0; r < files.size(); ++r)
      if (filter.empty() || filter.Matches(files[r].entry, files[r].name)) order.push_back(static_cast<std::uint32_t>(r));
    SortRows(files, d.sort_column, d.sort_down, order);
    const int columns = ColumnsShown(d);
    std::string scratch;
    int row = 0;
    for (const std::uint32_t r : order) {
      std::wstring name = Wide(ColumnOf(0).text(files[r], scratch));
      LVITEMW item{};
      item.mask = LVIF_TEXT | LVIF_PARAM;
      item.iItem = row++;
      item.pszText = name.data();
      item.lParam = static_cast<LPARAM>(r);
      const int at = ListView_InsertItem(list, &item);
      for (int c = 1; c < columns; ++c) {
        std::wstring w = Wide(ColumnOf(c).text(files[r], scratch));
        ListView_SetItemText(list, at, c, w.data());
      }
      if (d.selection.Contains(files[r].entry)) ListView_SetCheckState(list, at, TRUE);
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
  const std::vector<ListedEntry>& files = Rows(d);
  if (r >= files.size()) return;
  d.selection.Set(files[r].entry, FolderOf(d, files[r]), ((change.uNewState & LVIS_STATEIMAGEMASK) >> 12) == 2);
  ShowCounts(d);
}

// The rows shown, in their order, with every text of the list and the size in bytes.
void ExportRows(Dialog& d, const std::string& path) {
  const int shown = ListView_GetItemCount(Item(d, IDC_FILES));
  std::vector<const ListedEntry*> rows;
  for (int i = 0; i < shown; ++i)
    if (const ListedEntry* f = RowFile(d, i)) rows.push_back(f);
  const std::string out = CsvOfRows(d.flat, rows);
  if (!WriteWholeFile(path, out))
    Message(d, Replace2(Replace1(kExportFailedText, path), std::strerror(errno)), kCaptionError);
}

void OnExport(Dialog& d) {
  if (ListView_GetItemCount(Item(d, IDC_FILES)) == 0) {
    Message(d, kExportNothingText, kCaptionNotice);
    return;
  }
  const std::string path = AskForFile(d, FileDialog::kSave, kExportTitle, kCsvFileFilter,
                                      OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER,
                                      kExportFileName, L"csv");
  if (!path.empty()) ExportRows(d, path);
}

namespace {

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
  const int everywhere = ShownColumnCount(false);
  if (flat) {
    for (int c = everywhere; c < FileColumn::kCount; ++c) AddColumn(d, list, c);
  } else {
    d.flat_rows.clear();
    for (int c = FileColumn::kCount; c-- > everywhere;) ListView_DeleteColumn(list, c);
    if (d.sort_column >= everywhere) d.sort_column = -1;
  }
}

}  // namespace

void ShowListing(Dialog& d) {
  SetFlat(d, false);
  TreeView_DeleteAllItems(d.tree);
  if (!d.nav.loaded()) {
    // The ticks are forgotten with the volume.
    d.selection.Clear();
    ShowRows(d);
    return;
  }
  const Listing& l = d.nav.Current();
  // The go-up item and the volume's own folders first, as it lists them; the folders this
  // program adds after them, each with its own picture; last, at the root, every deleted file
  // of the volume in one list.
  std::vector<std::size_t> added;
  for (std::size_t i = 0; i < l.dirs.size(); ++i) {
    if (AddedFolderImage(l.dirs[i]) != 0)
      added.push_back(i);
    else
      InsertTreeItem(d, l.dirs[i].go_up ? std::string(kGoUpText) : l.dirs[i].name, ImageOf(l.dirs[i]), static_cast<LPARAM>(i));
  }
  for (const std::size_t i : added) InsertTreeItem(d, l.dirs[i].name, ImageOf(l.dirs[i]), static_cast<LPARAM>(i));
  if (d.nav.AtRoot()) InsertTreeItem(d, kFlatViewText, kImageFlatView, kFlatViewItem);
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

// The tooltip of a tree item, read from its picture: a folder's text with its status, a folder
// this program adds with what it holds, the go-up item's text alone.
std::string TreeTip(const Dialog& d, HTREEITEM it) {
  const auto [text, image] = TreeItem(d, it);
  if (image == kImageDir) return text + "-" + kStatusInUse;
  if (image == kImageDeletedDir) return text + "-" + kStatusDeleted;
  const char* holds = image == kImageFlatView      ? kFlatViewTip
                      : image == kImageOrphans     ? kOrphanFolderTip
                      : image == kImageFoundVolume ? kFoundVolumeTip
                      : image == kImageFoundByType ? kFoundByTypeTip
                                                   : nullptr;
  if (holds != nullptr) return text + "：" + holds;
  return text;
}

// --- Navigation -----------------------------------------------------------------------------

void OpenTreeItem(Dialog& d, std::size_t index) {
  if (Busy(d) || !d.nav.loaded() || index >= d.nav.Current().dirs.size()) return;
  ListProblem problem = ListProblem::kNone;
  if (!d.nav.OpenDir(index, &problem)) {
    Message(d, OpenDirErrorText(problem), kCaptionError);
    return;
  }
  ShowListing(d);
}

namespace {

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

}  // namespace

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

// --- Ticks ----------------------------------------------------------------------------------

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
        ListView_GetItemText(list, i, FileColumn::kStatus, status, static_cast<int>(std::size(status)));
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

std::string FolderOf(const Dialog& d, const ListedEntry& file) { return d.flat ? file.folder : d.nav.CurrentPath(); }

std::vector<PlacedFile> TickedFiles(const Dialog& d) {
  std::vector<PlacedFile> out;
  if (!d.nav.loaded()) return out;
  for (TickedFile& t : d.selection.Files()) out.push_back({std::move(t.entry), std::move(t.folder)});
  return out;
}

}  // namespace fernquill::win32
