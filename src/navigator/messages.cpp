/*
 * Turns the outcomes of scans and recoveries (error codes, damage counts, a RecoverSummary) into
 * finished UTF-8 sentences for display. No state is kept between calls: a text depends on the
 * arguments alone, and in several functions an empty string means there is nothing to report. The
 * functions build on one another, so a change of wording can travel: CancelledStatus trims what
 * CancelledMessage returns, CompletionMessage takes in DestinationMessage and EntryDamageText, and
 * the ScanMessage with an errno falls back to the one without. Lists of file names, except the one
 * in CancelledMessage, stop at 20 names and end with an ellipsis line.
 */
#include "navigator/messages.h"

#include <cerrno>

#include "navigator/volume_texts.h"
#include "navigator/listing.h"
#include "volume/image_formats.h"
#include "volume/partitions.h"
#include "volume/platform/platform.h"

namespace fernquill {
namespace {

// Plain text substitution, not printf: the drive goes in as it is, so a path that itself contains
// "%" does no harm. The first "%c" alone is replaced, and a pattern without one comes back
// unchanged.
std::string WithDrive(const char* pattern, const std::string& drive) {
  std::string s = pattern;
  auto at = s.find("%c");
  if (at != std::string::npos) s.replace(at, 2, drive);
  return s;
}

// "（部分）", with the name the unfinished file was kept under.
std::string PartialNote(const FileReport& f) {
  // An empty out_path means there is no kept file to name, so the note is left bare.
  if (f.out_path.empty()) return "（部分）";
  return "（部分，已保存为" + platform::BaseName(f.out_path) + "）";
}

// "（失败）" with why, where the system or the volume said.
std::string FailedNote(const FileReport& f) {
  // The errno in f.error is consulted for write errors alone, where a full disk is told apart from
  // other causes. A status that gives no reason leaves the switch and gets the plain note.
  switch (f.status) {
    case CopyStatus::kWriteError:
      return f.error == ENOSPC ? "（失败：保存位置的磁盘空间不足）" : "（失败：无法写入保存文件夹）";
    case CopyStatus::kReadError: return "（失败：读取卷时出错）";
    case CopyStatus::kBadRecord: return "（失败：文件记录已损坏）";
    case CopyStatus::kOk:
    case CopyStatus::kCancelled: break;
  }
  return "（失败）";
}

}  // namespace

// A cancel by itself does not count: a recovery stopped between files, with nothing failed or
// partial, is still no warning.
bool CompletionIsWarning(const RecoverSummary& s) {
  return s.failed != 0 || s.partial != 0 || s.dest_error != 0 || s.volume_gone;
}

// Compares nothing itself: the caller has already found that needed exceeds free.
std::string NotEnoughSpaceQuestion(const std::string& dest, std::uint64_t free, std::uint64_t needed) {
  return "所选文件夹“" + dest + "”所在的磁盘只有 " + VolumeSizeText(free) + " 可用，所选文件共 " +
         VolumeSizeText(needed) + "，放不下全部文件。\n仍要恢复吗？";
}

std::string RecoveryDetails(const RecoverSummary& s, const std::string& folder) {
  // Counts the files that have an output path, partial ones included, while the list of renamed
  // files takes whole ones only.
  std::size_t written = 0;
  std::string renamed;
  int shown = 0;
  for (const auto& f : s.files) {
    if (f.out_path.empty()) continue;
    ++written;
    if (f.result != FileResult::kOk) continue;
    const std::string base = platform::BaseName(f.out_path);
    // The comparison is with the name after SafeFileName, not the raw one, so a row appears when
    // the file on disk differs from what SafeFileName gives.
    if (base == SafeFileName(f.name)) continue;
    // The loop cannot break at the limit, because written must still count the remaining files.
    // shown therefore keeps rising past 20, which lets the ellipsis in just once: 25 renamed files
    // give 20 rows, one "……", and shown ends at 25.
    if (shown < 20)
      renamed += "\n“" + f.name + "”保存为“" + base + "”";
    else if (shown == 20)
      renamed += "\n……";
    ++shown;
  }
  std::string out = "共 " + std::to_string(written) + " 个文件，保存在：" + folder;
  if (!renamed.empty()) out += "\n改名保存的文件:" + renamed;
  return out;
}

std::string CancelledMessage(const RecoverSummary& s) {
  std::string names;
  // Partial files without an output path left nothing to point to and are passed over; if no name
  // is gathered, the result is empty.
  for (const auto& f : s.files)
    if (f.result == FileResult::kPartial && !f.out_path.empty())
      names += (names.empty() ? "" : "、") + platform::BaseName(f.out_path);
  if (names.empty()) return {};
  return "已取消恢复。未完成的文件已保存为: " + names;
}

std::string LinuxOnlyImageMessage(const std::string& format) {
  std::string s = kImageFormatLinuxOnlyText;
  // The template must keep its "%1": replace throws std::out_of_range when find returns npos.
  // "VHD" is spelled out as the dynamic kind, while other format names go in unchanged.
  s.replace(s.find("%1"), 2, format == "VHD" ? "动态 VHD" : format);
  return s;
}

std::string ScanMessage(ScanError e, const std::string& drive) {
  switch (e) {
    case ScanError::kOk:
    case ScanError::kStopped:
      return {};
    case ScanError::kNoDrive:
      return "请选择要扫描的驱动器！";
    case ScanError::kUnknownFormat:
      return WithDrive("不能识别%c盘的格式!", drive);
    case ScanError::kReadBoot:
      return WithDrive("读取%c盘逻辑IO表错误!", drive);
    case ScanError::kParseBoot:
      return WithDrive("解析%c盘逻辑IO表错误!", drive);
    case ScanError::kLoadRoot:
      return WithDrive("加载%c盘根目录错误!", drive);
    case ScanError::kReadMft:
      return "读取MFT文件错误！";
    case ScanError::kParseMft:
      return "解析MFT文件错误！";
    case ScanError::kAttr80:
      return "80属性错误!";
    case ScanError::kRunListEmpty:
      return "80簇列表空错误!";
    case ScanError::kParseRunList:
      return "解析簇列表错误!";
    case ScanError::kLoadMft:
      return "加载MFT文件错误!";
    case ScanError::kNoMemory:
      return "内存分配错误!";
    case ScanError::kImageFormat: {
      // The drive is the image's path, or "image@N" as the command line takes it.
      std::string path = drive;
      // The format is looked up by the image's path, so a partition suffix has to come off first.
      // The partition number plays no part in the message.
      int number = 0;
      SplitPartitionSuffix(drive, &path, &number);
      return LinuxOnlyImageMessage(ImageFormatName(ImageFormatOf(path)));
    }
  }
  return {};
}

std::string ScanMessage(ScanError e, const std::string& drive, int open_errno) {
  // open_errno matters for kUnknownFormat alone; with another error it is ignored, even when
  // nonzero.
  if (e == ScanError::kUnknownFormat) {
    switch (open_errno) {
      case EACCES:
      case EPERM:
        return WithDrive("无权读取%c盘：读取驱动器需要管理员权限，请以管理员身份运行本程序。", drive);
      case ENOENT:
      case ENODEV:
      case ENXIO:
        return WithDrive("找不到%c盘：设备可能已被移除，或驱动器中没有介质。", drive);
      case EBUSY:
        return WithDrive("无法打开%c盘：它正被另一个程序独占使用。", drive);
      default: break;
    }
  }
  return ScanMessage(e, drive);
}

std::string UnreadableMessage(std::uint64_t clusters) {
  if (clusters == 0) return {};
  return "有" + std::to_string(clusters) + "个MFT簇无法读取，文件列表可能不完整。";
}

std::string DestinationMessage(int err, const std::string& dir) {
  switch (err) {
    case EACCES:
    case EPERM:
      return "没有权限在保存文件夹中创建文件: " + dir;
    case EROFS:
      return "保存文件夹所在的磁盘是只读的: " + dir;
    case ENOENT:
    case ENOTDIR:
      return "保存文件夹不存在: " + dir;
    // An errno without a sentence of its own is shown as a number, so the cause is not lost.
    default:
      return "无法在保存文件夹中创建文件(错误码" + std::to_string(err) + "): " + dir;
  }
}

std::string CompletionMessage(const RecoverSummary& s) {
  // A destination error takes precedence and returns at once: the lists of doubtful, damaged and
  // unfinished files below are not built in that case.
  if (s.dest_error != 0) {
    if (s.ok + s.partial == 0) return "文件恢复失败!\n" + DestinationMessage(s.dest_error, s.dest);
    return "文件恢复未完成!\n" + DestinationMessage(s.dest_error, s.dest) + "\n在此之前: 成功 " +
           std::to_string(s.ok) + " 个，部分恢复 " + std::to_string(s.partial) + " 个";
  }
  // Nothing recovered is no completion: the notice says it failed, and why below.
  std::string msg = s.ok + s.partial == 0 && s.failed != 0 ? "文件恢复失败!" : "文件恢复完成!";
  // Files whose clusters others took, then files whose clusters were a guess or whose bytes do
  // not look like their type: each list names at most 20.
  auto listed = [&s](auto pick) {
    // Failed files are left out, as they have no recovered content to warn about. The limit is
    // tested before a row is added, so exactly 20 matches give no ellipsis and the 21st adds it
    // and ends the loop.
    std::string out;
    int shown = 0;
    for (const auto& f : s.files) {
      if (f.result == FileResult::kFailed || !pick(f.recoverability)) continue;
      if (shown == 20) {
        out += "\n……";
        break;
      }
      // The last branch stands for kContentMismatch only because the two predicates passed below
      // admit just these four values. A predicate that lets in another value needs a branch here
      // too, or its files get the wrong label.
      const char* text = f.recoverability == Recoverability::kPartial       ? kRecoverPartial
                         : f.recoverability == Recoverability::kOverwritten ? kRecoverOverwritten
                         : f.recoverability == Recoverability::kDoubtful    ? kRecoverDoubtful
                                                                            : kRecoverContentMismatch;
      out += "\n" + f.name + "（" + text + "）";
      ++shown;
    }
    return out;
  };
  std::string reused = listed([](Recoverability r) { return r == Recoverability::kPartial || r == Recoverability::kOverwritten; });
  // From here on reused gathers all the warnings about content (reused clusters, guessed
  // positions, damage) and becomes the tail of both returns below.
  if (!reused.empty()) reused = "\n以下文件的数据所在的簇已被其他文件使用，恢复出的内容可能不是原文件:" + reused;
  std::string guessed =
      listed([](Recoverability r) { return r == Recoverability::kDoubtful || r == Recoverability::kContentMismatch; });
  if (!guessed.empty()) reused += "\n以下文件的数据位置只能推测或内容与文件类型不符，恢复出的内容可能不完整:" + guessed;
  std::string damaged;
  int damaged_shown = 0;
  for (const auto& f : s.files) {
    // Damage is judged apart from recoverability, so one file can appear here and in a list above.
    if (f.result == FileResult::kFailed || f.damage == EntryDamage::kNone) continue;
    if (damaged_shown == 20) {
      damaged += "\n……";
      break;
    }
    damaged += "\n" + f.name + "（" + EntryDamageText(f.damage) + "）";
    ++damaged_shown;
  }
  if (!damaged.empty()) reused += "\n以下文件所在的目录或其簇链已损坏，恢复出的内容可能有误:" + damaged;
  // With everything whole and no cancel the counts are skipped, but the content warnings still
  // follow: a file can be copied completely and yet hold the wrong bytes.
  if (s.partial == 0 && s.failed == 0 && !s.cancelled) return msg + reused;
  msg += "\n成功 " + std::to_string(s.ok) + " 个，部分恢复 " + std::to_string(s.partial) +
         " 个，失败 " + std::to_string(s.failed) + " 个";
  if (s.cancelled) msg += "（已取消）";
  if (s.volume_gone) msg += std::string("\n") + kVolumeGoneText;
  std::string names;
  int shown = 0;
  for (const auto& f : s.files) {
    if (f.result == FileResult::kOk) continue;
    if (shown == 20) {
      names += "\n……";
      break;
    }
    // Whole files were skipped above, so what is not partial here has failed.
    names += "\n" + f.name + (f.result == FileResult::kPartial ? PartialNote(f) : FailedNote(f));
    ++shown;
  }
  if (!names.empty()) msg += "\n未完整恢复的文件:" + names;
  return msg + reused;
}

std::string CutShortMessage(std::uint64_t missing_bytes) {
  return "卷比其引导区所写的小 " + SizeTextOf(missing_bytes) +
         "（镜像或分区不完整）：超出部分无法读取，位于其中的文件和目录无法列出或恢复。";
}

std::string DamageMessage(std::uint64_t corrupt_records, std::uint64_t corrupt_run_lists) {
  std::string out;
  if (corrupt_records != 0) out = "已跳过 " + std::to_string(corrupt_records) + " 个损坏的记录，文件列表可能不完整。";
  if (corrupt_run_lists != 0) {
    // The line break goes in only when the first sentence is there, so either count alone gives a
    // single line.
    if (!out.empty()) out += "\n";
    out += "有 " + std::to_string(corrupt_run_lists) + " 个文件的数据位置表已损坏，无法判断或恢复其内容。";
  }
  return out;
}

std::string DamageMessage(const DamageCounts& d) {
  std::string out = DamageMessage(d.fileRecords.corrupt, d.runLists.corrupt);
  // Puts the break before a line rather than after it, so the text neither starts nor ends with
  // one, whichever counts are zero.
  auto line = [&out](std::string text) {
    if (!out.empty()) out += "\n";
    out += std::move(text);
  };
  if (d.dirBlocks.corrupt != 0)
    line("有 " + std::to_string(d.dirBlocks.corrupt) + " 个目录块含有损坏的目录项，已跳过这些目录项，文件列表可能不完整。");
  if (d.dirBlocks.unreadable != 0)
    line("有 " + std::to_string(d.dirBlocks.unreadable) + " 个目录块无法读取，其中的文件无法列出。");
  if (d.entrySets.corrupt != 0)
    line("已跳过 " + std::to_string(d.entrySets.corrupt) + " 个校验和不符或结构损坏的目录项集，文件列表可能不完整。");
  if (d.clusterChains.corrupt != 0)
    line("有 " + std::to_string(d.clusterChains.corrupt) +
         " 条簇链已损坏（循环、指向卷外或与大小不符），相关的文件或目录可能无法完整恢复。");
  if (d.clusterChains.unreadable != 0)
    line("有 " + std::to_string(d.clusterChains.unreadable) + " 条簇链因分配表无法读取而无法判断。");
  if (d.tableEntries.corrupt != 0)
    line("两份文件分配表有 " + std::to_string(d.tableEntries.corrupt) +
         " 项不一致；读取簇链时，第一份明显有误（空闲、坏簇、指向卷外或循环）而第二份可用之处按第二份读取。");
  if (d.tableEntries.unreadable != 0)
    line("第二份文件分配表有 " + std::to_string(d.tableEntries.unreadable) + " 项无法读取，未能与第一份比较。");
  return out;
}

std::string EntryDamageText(EntryDamage d) {
  switch (d) {
    case EntryDamage::kNone: break;
    case EntryDamage::kChain: return "簇链已损坏";
    case EntryDamage::kDirectory: return "所在目录已损坏";
  }
  return {};
}

std::string RecoveringFileText(const std::string& name) { return "正在恢复文件" + name + ":"; }

std::string RecoveryCountText(std::size_t files_done, std::size_t files_total, std::uint64_t bytes_done,
                              std::uint64_t bytes_total) {
  return std::to_string(files_done) + " / " + std::to_string(files_total) + " 个文件，" + VolumeSizeText(bytes_done) +
         " / " + VolumeSizeText(bytes_total);
}

std::string CancelledStatus(const RecoverSummary& s, std::size_t files_total) {
  std::string out = "已取消恢复，已恢复 " + std::to_string(s.ok) + " / " + std::to_string(files_total) + " 个文件。";
  const std::string parts = CancelledMessage(s);
  // "已取消恢复。" is said once, before the count.
  const std::string said = "已取消恢复。";
  // Both literals must open with the same sentence. If CancelledMessage is reworded, the
  // comparison fails and its text is appended whole, saying the cancel twice but losing no names.
  // With 3 of 10 files done and a.part kept, the result is "已取消恢复，已恢复 3 / 10 个文件。未完成的文件已保存为:
  // a.part".
  if (!parts.empty()) out += parts.compare(0, said.size(), said) == 0 ? parts.substr(said.size()) : parts;
  return out;
}

std::string ScanningText(const std::string& drive) { return "正在扫描" + drive + "盘："; }

std::string DeepScanProgressText(const std::string& drive, std::uint64_t done, std::uint64_t total, double seconds) {
  std::string out = "深度扫描" + drive + "：已读 " + VolumeSizeText(done) + " / " + VolumeSizeText(total);
  // Under a second there is too little to measure a speed by, and done == 0 would make the rate
  // zero and the division for the time left meaningless.
  if (seconds < 1 || done == 0) return out;
  const double rate = static_cast<double>(done) / seconds;
  out += "，" + VolumeSizeText(static_cast<std::uint64_t>(rate)) + "/秒";
  // Guards the unsigned subtraction, which would wrap to a huge value if done passed total; at the
  // end the time left is simply omitted.
  if (total > done) {
    const auto left = static_cast<std::uint64_t>(static_cast<double>(total - done) / rate);
    // Minutes are rounded up: 60 seconds left give (60 + 59) / 60 = 1, and 61 give 2. Below 60 the
    // text says less than a minute.
    out += left < 60 ? "，还需不到 1 分钟" : "，还需约 " + std::to_string((left + 59) / 60) + " 分钟";
  }
  return out;
}

const char* StatusText(bool deleted) { return deleted ? kStatusDeleted : kStatusInUse; }

std::string CliRecoverSummary(const RecoverSummary& s) {
  return "恢复: 成功 " + std::to_string(s.ok) + ", 部分 " + std::to_string(s.partial) + ", 失败 " +
         std::to_string(s.failed);
}

}  // namespace fernquill
