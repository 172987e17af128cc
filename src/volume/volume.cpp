/*
 * Turns single partial reads into full ones, and turns a source into a volume that can be read.
 * The opener or the path yields the whole volume first; WithinWindow then returns it untouched or
 * wraps it in a WindowVolume, which owns it and shifts later reads by the window's start.
 */
#include "volume/volume.h"

#include "volume/platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fernquill {

ReadOutcome ReadFully(Volume& vol, std::uint64_t offset, std::span<std::byte> buf) {
  ReadOutcome out;
  while (out.got < buf.size()) {
    // Asks only for the rest: with 512 bytes wanted and 200 delivered, the next read takes 312 at
    // offset + 200.
    std::int64_t n = vol.ReadSome(offset + out.got, buf.subspan(out.got));
    if (n < 0) return out;  // ok stays false
    if (n == 0) break;
    out.got += static_cast<std::size_t>(n);
  }
  out.ok = true;
  return out;
}

bool ReadExact(Volume& vol, std::uint64_t offset, std::span<std::byte> buf) {
  ReadOutcome r = ReadFully(vol, offset, buf);
  return r.ok && r.got == buf.size();
}

namespace {

// Reads through to a volume that others hold too.
class SharedVolume : public Volume {
 public:
  explicit SharedVolume(std::shared_ptr<Volume> v) : v_(std::move(v)) {}
  std::int64_t ReadSome(std::uint64_t offset, std::span<std::byte> buf) override { return v_->ReadSome(offset, buf); }
  std::uint64_t Size() const override { return v_->Size(); }
  DataRange DataFrom(std::uint64_t offset) override { return v_->DataFrom(offset); }

 private:
  std::shared_ptr<Volume> v_;
};

}  // namespace

VolumeSource VolumeSource::Shared(std::shared_ptr<Volume> vol, std::string name) {
  VolumeSource s(std::move(name));
  // Each call makes a new wrapper around the same volume, so destroying one wrapper drops a
  // reference and leaves the others working.
  s.opener = [vol = std::move(vol)]() -> std::unique_ptr<Volume> { return std::make_unique<SharedVolume>(vol); };
  return s;
}

std::unique_ptr<Volume> OpenWholeVolume(const VolumeSource& source, int* error) {
  if (error) *error = 0;
  std::unique_ptr<Volume> vol = source.opener ? source.opener() : platform::OpenPathVolume(source.path, error);
  return WithinWindow(std::move(vol), source, error);
}

std::unique_ptr<Volume> WithinWindow(std::unique_ptr<Volume> vol, const VolumeSource& source, int* error) {
  if (!vol) {
    // An opener reports no errno, so a null volume with *error still 0 becomes ENOENT; *error must
    // therefore be set before the call.
    if (error && *error == 0) *error = ENOENT;
    return nullptr;
  }
  if (source.offset == 0 && source.length == 0) return vol;
  const std::uint64_t whole = vol->Size();
  if (whole != 0 && source.offset > whole) {
    if (error) *error = EINVAL;
    return nullptr;
  }
  std::uint64_t length = source.length;
  // Cannot wrap, as a start past the end was refused above. With whole 1000 and offset 600, a
  // length of 0 or 900 becomes 400.
  if (whole != 0 && (length == 0 || length > whole - source.offset)) length = whole - source.offset;
  return std::make_unique<WindowVolume>(std::move(vol), source.offset, length);
}

bool ReadBootSector(Volume& vol, std::byte* pBuffer, int nBufSize) {
  if (pBuffer == nullptr || nBufSize < 512) return false;
  return ReadFully(vol, 0, std::span<std::byte>(pBuffer, 512)).ok;
}

WindowVolume::WindowVolume(std::unique_ptr<Volume> inner, std::uint64_t offset, std::uint64_t length)
    : inner_(std::move(inner)), offset_(offset), length_(length) {}

std::int64_t WindowVolume::ReadSome(std::uint64_t offset, std::span<std::byte> buf) {
  if (offset >= length_) return 0;
  const std::uint64_t room = length_ - offset;
  if (buf.size() > room) buf = buf.first(static_cast<std::size_t>(room));
  // A wrapped sum would read from the wrong place near the volume's start.
  if (offset > UINT64_MAX - offset_) return -1;
  return inner_->ReadSome(offset_ + offset, buf);
}

Volume::DataRange WindowVolume::DataFrom(std::uint64_t offset) {
  if (offset >= length_ || offset > UINT64_MAX - offset_) return {offset, UINT64_MAX};
  const DataRange inner = inner_->DataFrom(offset_ + offset);
  DataRange r;
  // With offset_ 1000 and length_ 500, inner data first found at 1800 gives 500, the window's end:
  // only a hole remains.
  r.first = std::min(std::max(inner.first, offset_ + offset) - offset_, length_);
  // UINT64_MAX is passed on unshifted, since subtracting would turn it into an ordinary offset.
  r.end = inner.end == UINT64_MAX || inner.end - offset_ > length_ ? UINT64_MAX : inner.end - offset_;
  if (r.end < r.first) r.end = r.first;
  return r;
}

}  // namespace fernquill
