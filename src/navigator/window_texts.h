// The texts a window puts on its own controls: the title, captions, button labels, menu
// entries, tool tips and hints (the file list's column headers are in columns.cpp). Kept apart
// from the widgets so that every window of this program (the Qt one on Linux, the native
// dialog on Windows) labels its controls alike. What a window reports about what happened
// lives in messages.h.
#pragma once

#include "navigator/messages.h"

namespace fernquill {

// The main window.
inline constexpr const char* kWindowTitle = "岚鹊文件恢复";
inline constexpr const char* kDriveLabel = "选择驱动器";
inline constexpr const char* kStartScanButton = "开始扫描";
inline constexpr const char* kStopScanButton = "停止扫描";
// Beside the scan: every byte of the volume read for what a format or damage left behind.
inline constexpr const char* kDeepScanButton = "深度扫描";
inline constexpr const char* kDeepScanTip =
    "读遍整个卷、磁盘或镜像：找出格式化或损坏之前的文件系统留下的文件（带名称和文件夹），并按文件内容找出其余的文件";
// Beside the deep scan: the volume shown, mounted read-only and opened in the file manager.
inline constexpr const char* kOpenInFilesButton = "在文件管理器中打开";
inline constexpr const char* kOpenInFilesTip =
    "以只读方式挂载当前的卷（包括已删除的文件），并在文件管理器中打开；关闭窗口或换卷时自动卸载";
inline constexpr const char* kManualButton = "使用手册";
inline constexpr const char* kOpenImageButton = "打开镜像文件…";
inline constexpr const char* kAboutButton = "关于";
inline constexpr const char* kAboutTip = "关于 Fernquill";
inline constexpr const char* kVersionLine = "版本信息：1.0.0\t反馈：请到项目主页提交问题";
// The label before the progress bar while a scan or a recovery runs.
inline constexpr const char* kNoticeLabel = "提示";
// The user manual, a document beside the executable that the system's browser opens. HTML
// rather than MHTML: the browsers of Linux desktops open HTML files, most not MHTML.
inline constexpr const char* kManualFileName = "岚鹊使用手册.html";
// The entry added to the window's system menu.
inline constexpr const char* kAboutMenuEntry = "关于 Fernquill(&A)...";

// The about box.
inline constexpr const char* kAboutTitle = "关于 Fernquill";
inline constexpr const char* kAboutName = "Fernquill，1.0 版";
inline constexpr const char* kAboutLine = "NTFS、FAT 与 exFAT 已删除文件恢复工具";
// The project's address, under that line.
inline constexpr const char* kAboutAddress = "https://fernquill.example.org";
inline constexpr const char* kOkButton = "确定";

// The tooltips of the folders this program adds to the tree, after the folder's name.
inline constexpr const char* kFlatViewTip = "本卷所有文件夹里的已删除文件，列在一起，并显示各自所在的文件夹";
inline constexpr const char* kOrphanFolderTip =
    "从根目录已找不到的已删除文件夹和文件（原来的上级文件夹已被覆盖或重用），不是卷里的文件夹";
inline constexpr const char* kFoundVolumeTip = "深度扫描找到的、格式化或损坏之前的文件系统，里面是它的文件夹和文件";
inline constexpr const char* kFoundByTypeTip = "深度扫描按文件内容找到的文件，按类型分组；原来的名称和文件夹已无从得知";

// Asked before Escape or the close box ends a scan or a recovery that is still running.
inline constexpr const char* kCloseDuringScanQuestion = "扫描尚未完成，确定要停止扫描并关闭窗口吗？";
inline constexpr const char* kCloseDuringRecoveryQuestion = "文件恢复尚未完成，确定要取消恢复并关闭窗口吗？";

// The file page under the folder tree.
inline constexpr const char* kRecoverButton = "恢复选中文件";
inline constexpr const char* kSelectAllButton = "全选";
inline constexpr const char* kSelectNoneButton = "全不选";
inline constexpr const char* kInvertButton = "反选";
inline constexpr const char* kSelectDeletedButton = "选择删除项";
inline constexpr const char* kCancelRecoverButton = "取消恢复";
inline constexpr const char* kRecoverModeLabel = "FAT12/FAT32文件恢复模式：";
inline constexpr const char* kContiguousMode = "连续数据读取模式（默认）";
inline constexpr const char* kNonContiguousMode = "非连续数据读取模式";
// The widest text of the time columns, which sizes them.
inline constexpr const char* kTimeColumnSample = "0000年00月00日 00:00:00";
// A wide text of the size column (larger files are rarer than the room they would take).
inline constexpr const char* kSizeColumnSample = "1023.99KB";
// The menu of a file row.
inline constexpr const char* kRecoverThisFileEntry = "恢复此文件";
inline constexpr const char* kPreviewEntry = "预览";
inline constexpr const char* kCopyNameEntry = "复制文件名";

// The column an exported list adds after the shown ones.
inline constexpr const char* kExportSizeHeader = "大小(字节)";
inline constexpr const char* kExportFileName = "文件列表.csv";
inline constexpr const char* kCsvFileFilter = "CSV (*.csv)";

// The filter bar over the file list ("%1", "%2": numbers filled in).
inline constexpr const char* kFilterNameHint = "搜索文件名（可用 * 和 ?）";
inline constexpr const char* kFilterAnyType = "全部类型";
inline constexpr const char* kFilterMinSizeHint = "最小 10K";
inline constexpr const char* kFilterMaxSizeHint = "最大 5M";
inline constexpr const char* kFilterSinceHint = "起始日期";
inline constexpr const char* kFilterUntilHint = "截止日期";
inline constexpr const char* kFilterMinSizeTip = "最小大小：字节数，或带 K、M、G，如 1.5M";
inline constexpr const char* kFilterMaxSizeTip = "最大大小：字节数，或带 K、M、G，如 1.5M";
inline constexpr const char* kFilterSinceTip = "最早修改日期，如 2024-01-01 或 2024/01/01";
inline constexpr const char* kFilterUntilTip = "最晚修改日期（含当天），如 2024-12-31 或 2024/12/31";
inline constexpr const char* kFilterInvalidTip = "无法识别，未使用";
// A range whose start lies after its end: both fields say so, and the range is not used.
inline constexpr const char* kFilterReversedTip = "起始值大于结束值";
// Beside the filter row while any filter is set: empties every field.
inline constexpr const char* kClearFilterButton = "清除筛选";
inline constexpr const char* kClearFilterTip = "清除所有筛选条件，显示全部文件";
inline constexpr const char* kDeletedOnlyBox = "只看已删除";
inline constexpr const char* kExportButton = "导出列表…";
inline constexpr const char* kExportTip = "把显示的列表保存为 CSV 文件";
inline constexpr const char* kFilterCountText = "显示 %1 / 共 %2 项";
inline constexpr const char* kFilterTickedText = "　已选 %1 个文件，共 %2 MB";

// The preview window's button, and the gap between the parts of its information line.
inline constexpr const char* kCloseButton = "关闭";
inline constexpr const char* kPreviewInfoGap = "　";

// The button of the completion notice that shows the folder written to.
inline constexpr const char* kOpenFolderButton = "打开文件夹";
// The chooser of an image file.
// Above the list: the volume and the folder shown.
inline constexpr const char* kCurrentFolderLabel = "当前位置：";
inline constexpr const char* kOpenImageTitle = "打开镜像文件";
// Every format the program reads first (the format is told by content, so a name is only a
// hint), each in both cases since the list of files is filtered by exact name.
inline constexpr const char* kImageFileFilter =
    "磁盘镜像 (*.E01 *.e01 *.Ex01 *.ex01 *.vhd *.VHD *.vhdx *.VHDX *.vmdk *.VMDK *.qcow2 *.QCOW2 *.qcow *.part "
    "*.dd *.DD *.img *.IMG *.bin *.BIN *.raw *.RAW *.iso *.ISO);;所有文件 (*)";
// Where the settings keep the folder of the last image opened.
inline constexpr const char* kLastImageFolderKey = "paths/lastImageFolder";
// Where the settings keep the main window's size (and whether it was maximised), the folder
// tree's share of the framed area in per cent, and the widths of the list's columns.
inline constexpr const char* kWindowSizeKey = "window/size";
inline constexpr const char* kWindowMaximizedKey = "window/maximized";
inline constexpr const char* kSplitPercentKey = "window/splitPercent";
inline constexpr const char* kColumnWidthsKey = "window/columnWidths";

}  // namespace fernquill
