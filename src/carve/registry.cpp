// Every type the carver knows, one line each, in the order they are tried at one offset.
#include "carve/format.h"

// Expands one list twice, into declarations of the Format objects and into the table of their
// addresses that Formats() returns, so the two cannot disagree. A name added here also needs its
// extern const Format definition in this namespace, or the link fails.
#define FERNQUILL_CARVED_TYPES(X) \
  X(kJpeg)                         \
  X(kPng)                          \
  X(kGif)                          \
  X(kBmp)                          \
  X(kTiffLe)                       \
  X(kTiffBe)                       \
  X(kPsd)                          \
  X(kXcf)                          \
  X(kRiff)                         \
  X(kIsoBmff)                      \
  X(kMatroska)                     \
  X(kMpegPs)                       \
  X(kMp3Tagged)                    \
  X(kOgg)                          \
  X(kFlac)                         \
  X(kPdf)                          \
  X(kZip)                          \
  X(kOle2)                         \
  X(kRtf)                          \
  X(kSqlite)                       \
  X(kXz)                           \
  X(kBzip2)                        \
  X(k7z)                           \
  X(kRar)                          \
  X(kGzip)                         \
  X(kMp3Frames)

namespace fernquill::carve {

#define FERNQUILL_DECLARE(name) extern const Format name;
FERNQUILL_CARVED_TYPES(FERNQUILL_DECLARE)
#undef FERNQUILL_DECLARE

std::span<const Format* const> Formats() {
#define FERNQUILL_ADDRESS(name) &name,
  // Static because the returned span only views the array, which must outlive the call. It holds
  // addresses alone, so it does not depend on which file's Format objects are initialized first.
  static const Format* const kAll[] = {FERNQUILL_CARVED_TYPES(FERNQUILL_ADDRESS)};
#undef FERNQUILL_ADDRESS
  // The list has 26 entries now, which leaves room for 38 more.
  static_assert(std::size(kAll) <= 64, "the header scan keeps one bit per type");
  return kAll;
}

}  // namespace fernquill::carve
