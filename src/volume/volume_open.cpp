// Opening a volume by the name the drive list and the command line use: a device or image
// path, or "disk.img@2" for partition 2 of a whole disk, optionally a window inside it.
#include <cerrno>

#include "volume/partitions.h"
#include "volume/volume.h"

namespace fernquill {

std::unique_ptr<Volume> OpenVolume(const VolumeSource& source, int* error) {
  if (error) *error = 0;
  // "disk.img@2": partition 2 of a whole-disk image or device, as the drive list names it.
  std::string disk;
  int number = 0;
  if (!source.opener && SplitPartitionSuffix(source.path, &disk, &number)) {
    VolumeSource part;
    if (!PartitionByNumber(disk, number, &part, error)) return nullptr;
    return WithinWindow(OpenWholeVolume(part, error), source, error);
  }
  return OpenWholeVolume(source, error);
}

bool VolumeAnswers(const VolumeSource& source) {
  auto vol = OpenVolume(source);
  std::byte sector[512];
  return vol && ReadExact(*vol, 0, sector);
}

bool ReadBootSector(const VolumeSource& source, std::byte* pBuffer, int nBufSize) {
  if (pBuffer == nullptr || nBufSize < 512) return false;
  auto vol = OpenVolume(source);
  if (!vol) return false;
  return ReadBootSector(*vol, pBuffer, nBufSize);
}

}  // namespace fernquill
