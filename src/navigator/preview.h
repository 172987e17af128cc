// What a preview of one file shows, without a window: the first bytes of the file exactly as a
// recovery would write them (through the engine's copy), a guess whether they are text and in
// which encoding, and a hex dump for the rest. Images are left to the window's decoders.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace fernquill {

// A preview reads no more than this: enough for a photo, little enough for a slow stick.
inline constexpr std::uint64_t kPreviewBytes = 4u << 20;
// A hex dump shows no more than this (a longer one is no reading matter).
inline constexpr std::size_t kHexDumpBytes = 64u << 10;

struct PreviewData {
  std::vector<std::byte> bytes;
  bool cut = false;  // the file is longer than what was read
  CopyStatus status = CopyStatus::kOk;  // kOk also when cut at the limit
};

// The first limit bytes of file, read through engine.Copy. Safe on any thread.
PreviewData ReadPreview(const Engine& engine, const Entry& file, std::uint64_t limit,
                        const std::atomic<bool>* cancel = nullptr);

enum class TextEncoding { kNotText, kUtf8, kGb18030 };

// Text is bytes without NUL and with few control characters besides tab, line feed, carriage
// return and form feed, that decode whole as UTF-8 (tried first: it is what most files are now)
// or as GB18030. cut: the bytes end at the read limit, so a character cut short at the end is
// no reason to refuse them.
TextEncoding GuessTextEncoding(std::span<const std::byte> bytes, bool cut);

// The bytes as UTF-8 text in that encoding (GB18030: its two-byte part, code page 936; its
// four-byte sequences become U+FFFD), a character cut at the end left out.
std::string TextAsUtf8(std::span<const std::byte> bytes, TextEncoding enc);

// Lines of 16 bytes: "00000000  48 65 6c 6c 6f 20 57 6f  72 6c 64 0a              |Hello World.|"
// for at most max_bytes bytes.
std::string HexDump(std::span<const std::byte> bytes, std::size_t max_bytes = kHexDumpBytes);

}  // namespace fernquill
