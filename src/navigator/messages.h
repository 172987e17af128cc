// Every text the user reads about what happened — errors, notices, status texts, progress
// lines of the window and the command line — lives here, so that both say the same thing.
// Captions, button labels and column headers are in window_texts.h.
#pragma once

#include <cstdint>
#include <string>

#include "recovery/recover.h"
#include "util/work.h"

namespace fernquill {

// The message for a scan outcome; "%c" is filled with the drive (the whole device or image
// path here, where Windows puts the drive letter). Empty for kOk and kStopped.
std::string ScanMessage(ScanError e, const std::string& drive);
// The same, told apart by why a volume could not be opened at all (ScanSession::open_errno):
// refused to this user (EACCES, EPERM: reading a drive on Windows needs an administrator),
// gone or without a medium (ENOENT, ENODEV, ENXIO), held by another program (EBUSY). Any other
// cause, and 0, give ScanMessage(e, drive): "不能识别%c盘的格式!" stays for an unknown format.
std::string ScanMessage(ScanError e, const std::string& drive, int open_errno);

// An image in a container format this build has no reader for ("%1": "E01", "VHDX", "VMDK",
// "QCOW2", "动态 VHD"): said by name, never as an unreadable volume.
inline constexpr const char* kImageFormatLinuxOnlyText = "此镜像格式 (%1) 仅在 Linux 版中支持";
// That text for a format by its short name (ImageFormatName): a VHD refused is never a
// fixed-size one, which every build reads.
std::string LinuxOnlyImageMessage(const std::string& format);

// Shown after a scan that passed over MFT clusters it could not read (a failing or removed
// device, an image cut short): "有N个MFT簇无法读取，文件列表可能不完整。". Empty for 0.
std::string UnreadableMessage(std::uint64_t clusters);

// Shown when a volume's main boot record is damaged and its backup copy was read instead.
inline constexpr const char* kBackupBootText = "主引导区已损坏（校验和不符），已改用备份引导区。";
// Shown when a volume's table for comparing names without regard to case (exFAT's up-case
// table) is damaged or missing: names typed in another case then match by English letters only.
// The volume is smaller than its boot sector says: missing bytes, as a size text.
std::string CutShortMessage(std::uint64_t missing_bytes);
// What a scan skipped as corrupt (see Engine::Damage): empty when nothing was.
std::string DamageMessage(std::uint64_t corrupt_records, std::uint64_t corrupt_run_lists);
// The same for every structure an engine counts: NTFS records and run lists, FAT and exFAT
// directory blocks, exFAT entry sets, cluster chains. Empty when nothing was damaged.
std::string DamageMessage(const DamageCounts& d);
// Why a recovered file's bytes may be wrong, by the damage met on the way to it ("" for none).
std::string EntryDamageText(EntryDamage d);
inline constexpr const char* kCaseTableDamagedText = "卷的大小写对照表已损坏或缺失，按名称查找时只忽略英文字母的大小写。";

// A folder in which no file could be made, by the errno met: no write permission
// (EACCES, EPERM), a read-only file system (EROFS), a folder that is gone (ENOENT, ENOTDIR).
std::string DestinationMessage(int err, const std::string& dir);

// "文件恢复完成!" when every file succeeded; otherwise that line followed by the counts, the
// line for a volume that stopped answering, and the names that did not come back whole. A
// folder that stopped taking files gives its message instead, under "文件恢复失败!" (nothing
// recovered) or "文件恢复未完成!" (with the counts of what came before).
// Under the completion notice: how many files went into which folder, and those saved under
// another name than their own (a name taken, or one this system cannot hold).
std::string RecoveryDetails(const RecoverSummary& s, const std::string& folder);
// After a cancel: the unfinished files kept as "….part", or "" when none was left.
// After a cancel, for the status line: the files cut short, kept as ".part" ("" when none).
std::string CancelledMessage(const RecoverSummary& s);
std::string CompletionMessage(const RecoverSummary& s);
// Whether the notice at the end of a recovery is a warning: a file failed or came back in part.
bool CompletionIsWarning(const RecoverSummary& s);
// Before a recovery whose files need more than the destination's disk has free.
std::string NotEnoughSpaceQuestion(const std::string& dest, std::uint64_t free, std::uint64_t needed);

// The notice while a file is copied: "正在恢复文件<name>:".
std::string RecoveringFileText(const std::string& name);
// How far a recovery has come: "<n> / <N> 个文件，<x> / <y>" (files finished of the files
// ticked, bytes copied of their sizes).
std::string RecoveryCountText(std::size_t files_done, std::size_t files_total, std::uint64_t bytes_done,
                              std::uint64_t bytes_total);
// After a cancel, for the status line: how many of the files ticked came back whole
// ("已取消恢复，已恢复 <n> / <N> 个文件。"), then the unfinished ones kept as ".part" when there are.
std::string CancelledStatus(const RecoverSummary& s, std::size_t files_total);
// The notice while a volume is scanned: "正在扫描<drive>盘：".
std::string ScanningText(const std::string& drive);
// The notice while the deep scan reads: how far, how fast, how long still ("深度扫描<drive>：
// 已读 1.2 GB / 32.0 GB，210.5 MB/秒，还需约 3 分钟").
std::string DeepScanProgressText(const std::string& drive, std::uint64_t done, std::uint64_t total, double seconds);
// After a deep scan, in the status line: it ended, or it found nothing at all.
inline constexpr const char* kDeepScanDoneStatus = "深度扫描已完成：找到的内容在根目录的最后";
inline constexpr const char* kDeepScanNothingText = "深度扫描已完成，没有找到之前的文件系统留下的文件，也没有按内容找到文件。";
// Under the completion notice when the files ticked came from several folders.
inline constexpr const char* kKeptFoldersNote = "所选文件来自多个文件夹，已在保存文件夹中按原来的文件夹分别存放。";
// The status column of a row.
const char* StatusText(bool deleted);

// The line a recovery adds when the volume stopped answering part way.
inline constexpr const char* kVolumeGoneText = "无法再读取该卷（设备可能已被移除），其余文件未恢复。";
// The tree item that leads back up.
inline constexpr const char* kGoUpText = "返回上级目录";
// Names of what the volume keeps no name for (see DisplayName): the folder at the root that
// holds what no walk from the root reaches; an NTFS file without a $FILE_NAME, followed by
// its record number; a directory found in free space, followed by its first cluster.
inline constexpr const char* kOrphanFolderName = "孤立文件";
inline constexpr const char* kNamelessFilePrefix = "无名文件-";
inline constexpr const char* kFoundFolderPrefix = "文件夹_";
// Folders at the root after a deep scan: a file system found by its traces ("之前的NTFS卷
// (深度扫描, 起始扇区 2048)"), the files found by their content and their groups, and the name
// of a file found by its content that names itself nothing ("文件_<起始扇区>.jpg").
inline constexpr const char* kFoundVolumeBefore = "之前的";
inline constexpr const char* kFoundVolumeAfter = "卷 (深度扫描, 起始扇区 ";
inline constexpr const char* kCarvedRootName = "按类型找到的文件";
inline constexpr const char* kCarvedGroupNames[] = {"图片", "视频", "音频", "文档", "压缩包", "其他"};
inline constexpr const char* kCarvedFilePrefix = "文件_";
inline constexpr const char* kStatusDeleted = "已经删除";
inline constexpr const char* kStatusInUse = "正在使用";
// The recoverability column, after the status column.
inline constexpr const char* kRecoverabilityHeader = "可恢复性";
inline constexpr const char* kRecoverIntact = "完好";
inline constexpr const char* kRecoverPartial = "部分覆盖";
inline constexpr const char* kRecoverOverwritten = "已覆盖";
inline constexpr const char* kRecoverUnknown = "未知";
inline constexpr const char* kRecoverDoubtful = "可能不完整";
inline constexpr const char* kRecoverContentMismatch = "内容不符";

// Navigation.
inline constexpr const char* kNoDirChosenText = "请选择要打开的目录！";
inline constexpr const char* kReadDirErrorText = "读取目录项错误!";
inline constexpr const char* kMftRecordErrorText = "查询MFT记录号错误!";
// "打开文件夹" after a recovery found no program to show the folder ("%1").
inline constexpr const char* kFolderNotOpenedText = "无法打开文件夹：%1";
// The system's volumes could not be listed.
inline constexpr const char* kInitDrivesErrorText = "初始化盘符错误!";
// A directory or a list that did not fit in memory.
inline constexpr const char* kOutOfMemoryText = "内存不足!";
// The FAT could not be read while a directory's clusters were followed.
inline constexpr const char* kReadDiskErrorText = "读取磁盘数据错误!";
// Recovering onto the volume that is read ("%1": the folder), and the folder chooser.
inline constexpr const char* kChooseFolderText = "请选择保存文件夹";
inline constexpr const char* kNoFileTickedText = "请选择要恢复的文件!";
inline constexpr const char* kSameDeviceQuestion =
    "所选文件夹“%1”与正在恢复的卷在同一设备上，写入可能覆盖尚未恢复的数据。\n仍要保存到这里吗？";

// Esc or closing the window while something would be lost: a scan or a recovery running, or a
// listing shown (with files ticked).
inline constexpr const char* kQuitWhileScanningQuestion = "确定要退出吗？正在进行的扫描将被停止，扫描结果不会保留。";
inline constexpr const char* kQuitWhileRecoveringQuestion =
    "确定要退出吗？正在进行的恢复将被取消，未完成的文件会以“.part”结尾保留。";
inline constexpr const char* kQuitWithTicksQuestion = "确定要退出吗？扫描结果和已勾选的文件将不会保留。";
inline constexpr const char* kQuitWithListingQuestion = "确定要退出吗？扫描结果将不会保留。";

// A scan the user stopped: the status line over the partial list.
inline constexpr const char* kScanStoppedStatus = "扫描已停止，列表可能不完整";

// While the volume is surveyed after a scan.
inline constexpr const char* kSurveyingText = "正在分析已删除文件的可恢复性：";
// The tree item over the root's folders that lists every deleted file of the volume.
inline constexpr const char* kFlatViewText = "全部已删除文件";
// Saving the list shown as CSV ("%1": the file, "%2": the system's reason).
inline constexpr const char* kExportTitle = "导出文件列表";
inline constexpr const char* kExportNothingText = "列表中没有可导出的文件。";
inline constexpr const char* kExportFailedText = "无法写入文件“%1”：%2";

// The preview of one file ("%1": its name; "%2": a size such as "4.00MB").
inline constexpr const char* kPreviewTitle = "预览 - %1";
inline constexpr const char* kPreviewReading = "正在读取…";
inline constexpr const char* kPreviewImage = "图片 %1×%2";
inline constexpr const char* kPreviewTextUtf8 = "文本（UTF-8）";
inline constexpr const char* kPreviewTextGb18030 = "文本（GB18030）";
inline constexpr const char* kPreviewHex = "十六进制";
inline constexpr const char* kPreviewCut = "只显示前 %1";
inline constexpr const char* kPreviewEmpty = "文件为空。";
inline constexpr const char* kPreviewFailed = "无法读取该文件的数据。";
inline constexpr const char* kPreviewDeletedNote = "显示的是恢复时将写出的数据";

// "在文件管理器中打开": what is missing on this system ("%1": /dev/fuse or fusermount3), no
// command-line program to make the mount, and a mount that failed ("%1": what it said).
inline constexpr const char* kMountNoFuseText =
    "无法在文件管理器中打开：本机缺少 FUSE（%1）。\n请安装 fuse3 软件包，并确认内核已加载 fuse 模块。";
inline constexpr const char* kMountNoCliText = "无法在文件管理器中打开：找不到 fernquill-cli 程序。";
inline constexpr const char* kMountFailedText = "无法挂载该卷：%1";
// The window runs as root through pkexec and cannot show the mount to the desktop user: the
// user is unknown, their desktop session cannot be found ("%1": the user), or runuser is
// missing ("%1": the user). Nothing is mounted: a file manager running as root is not opened.
inline constexpr const char* kMountNoDesktopUserText =
    "无法在文件管理器中打开：本程序通过 pkexec 以 root 身份运行，但找不到启动它的桌面用户。\n为避免以 root 身份打开文件管理器，没有挂载该卷。";
inline constexpr const char* kMountNoDesktopSessionText =
    "无法在文件管理器中打开：本程序通过 pkexec 以 root 身份运行，找不到用户 %1 的桌面会话（WAYLAND_DISPLAY 或 DISPLAY）。\n为避免以 root 身份打开文件管理器，没有挂载该卷。";
inline constexpr const char* kMountNoRunuserText =
    "无法在文件管理器中打开：本程序通过 pkexec 以 root 身份运行，但缺少 runuser 程序（util-linux），无法以用户 %1 的身份打开文件管理器。\n为避免以 root 身份打开文件管理器，没有挂载该卷。";

// The manual could not be handed to a browser ("%1": its path).
inline constexpr const char* kManualNotOpenedText = "无法打开使用手册：没有找到可以打开它的浏览器。\n手册文件位于：%1";

// Command line.
inline constexpr const char* kCliNoReadAccess = "(无读取权限)";
inline constexpr const char* kCliScanning = "扫描中";
inline constexpr const char* kCliDirUnreadable = "读取目录项错误: ";
inline constexpr const char* kCliNoSuchDir = "找不到目录: ";
inline constexpr const char* kCliBadFilter = "无法识别的筛选条件 ";
inline constexpr const char* kCliNoSuchPath = "找不到文件或目录: ";
inline constexpr const char* kCliCannotMakeDir = "无法创建目录: ";
inline constexpr const char* kCliPartial = "部分恢复: ";
// Before a recovered file whose directory or chain was damaged (its name and why follow).
inline constexpr const char* kCliDamaged = "已损坏: ";
inline constexpr const char* kCliFailed = "恢复失败: ";
// The mount command: mounted and serving ("%1": the folder), and a mount that failed.
// mount --allow-other by a user other than root where /etc/fuse.conf does not allow it.
inline constexpr const char* kCliAllowOtherRefused =
    "无法挂载：只有 root 或在 /etc/fuse.conf 中写有 user_allow_other 一行时，才能使用 --allow-other 让其他用户访问挂载点。";
inline constexpr const char* kCliMounted = "已挂载到 %1（只读）；卸载: fusermount3 -u %1，或按 Ctrl+C";
inline constexpr const char* kCliMountFailed = "无法挂载到: ";
// "恢复: 成功 N, 部分 N, 失败 N"
std::string CliRecoverSummary(const RecoverSummary& s);

// Captions of the message boxes.
inline constexpr const char* kCaptionError = "错误提示";
inline constexpr const char* kCaptionNotice = "提示";

}  // namespace fernquill
