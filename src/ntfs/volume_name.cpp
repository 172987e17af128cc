/*
 * Reads one MFT record into a buffer, parses it and converts the first resident volume-name
 * attribute to UTF-8.
 */
#include "ntfs/volume_name.h"

#include <vector>

#include "ntfs/file_record.h"
#include "util/text.h"

namespace fernquill {
namespace {

constexpr std::uint64_t kVolumeRecordNo = 3;
constexpr std::uint32_t kAttrVolumeName = 0x60;

}  // namespace

std::string ReadNtfsVolumeName(Volume& vol, const _tagNtfsBoot& boot) {
  std::vector<std::byte> bytes(boot.fileRecordSize);
  CMftRecord rec;
  // The order matters: a record size of zero stops before the read, and parsing needs the bytes
  // the read fills in.
  if (bytes.empty() || !ReadMftRecord(vol, boot, kVolumeRecordNo, bytes) || !ParseFileRecord(bytes, &rec)) return {};
  for (ByteSpan a : rec.m_arrAttributes) {
    ByteSpan value;
    if (AttributeTypeOf(a) == kAttrVolumeName && ResidentValue(a, &value)) return Utf16LeBytesToUtf8(value);
  }
  return {};
}

}  // namespace fernquill
