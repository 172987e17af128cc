#include "engine/content_check.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace fernquill {
namespace {

// A signature: bytes at an offset; "?" in no position (every byte is compared).
struct Magic {
  std::size_t at;
  std::string_view bytes;
};

struct Type {
  std::string_view exts;  // space-separated, lower case
  std::array<Magic, 3> any;  // the head matches one of these (empty bytes: unused)
};

using namespace std::string_view_literals;

// Extensions whose files all start with a known signature. Leading zeros are normal only for
// the types listed in kZerosAllowed.
constexpr Type kTypes[] = {
    {"jpg jpeg jpe jfif", {{{0, "\xFF\xD8\xFF"sv}}}},
    {"png", {{{0, "\x89PNG\r\n\x1A\n"sv}}}},
    {"gif", {{{0, "GIF87a"sv}, {0, "GIF89a"sv}}}},
    {"bmp dib", {{{0, "BM"sv}}}},
    {"pdf", {{{0, "%PDF"sv}}}},
    {"docx xlsx pptx zip odt ods odp epub apk jar xpi", {{{0, "PK\x03\x04"sv}, {0, "PK\x05\x06"sv}, {0, "PK\x07\x08"sv}}}},
    {"wav avi webp", {{{0, "RIFF"sv}}}},
    {"mp4 m4a m4v mov heic heif 3gp 3g2", {{{4, "ftyp"sv}, {4, "moov"sv}, {4, "mdat"sv}}}},
    {"ogg oga ogv opus", {{{0, "OggS"sv}}}},
    {"flac", {{{0, "fLaC"sv}}}},
    {"doc xls ppt msg", {{{0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv}}}},
    {"7z", {{{0, "7z\xBC\xAF\x27\x1C"sv}}}},
    {"rar", {{{0, "Rar!\x1A\x07"sv}}}},
    {"gz tgz", {{{0, "\x1F\x8B"sv}}}},
    {"sqlite sqlite3 db3", {{{0, "SQLite format 3\0"sv}}}},
    {"tif tiff", {{{0, "II*\0"sv}, {0, "MM\0*"sv}}}},
    {"psd", {{{0, "8BPS"sv}}}},
    {"exe dll", {{{0, "MZ"sv}}}},
};

// Disk and partition images (and raw dumps) begin with zeros often enough.
constexpr std::string_view kZerosAllowed = "iso img ima raw dd vhd vhdx vmdk qcow2 vdi bin dat";

bool InList(std::string_view list, std::string_view ext) {
  while (!list.empty()) {
    const std::size_t sp = list.find(' ');
    if (list.substr(0, sp) == ext) return true;
    if (sp == std::string_view::npos) break;
    list.remove_prefix(sp + 1);
  }
  return false;
}

bool StartsWith(std::span<const std::byte> head, const Magic& m) {
  if (m.bytes.empty() || head.size() < m.at || head.size() - m.at < m.bytes.size()) return false;
  return std::memcmp(head.data() + m.at, m.bytes.data(), m.bytes.size()) == 0;
}

// An MP3 starts with an ID3 tag or an MPEG audio frame: eleven set bits of frame sync.
bool LooksLikeMp3(std::span<const std::byte> head) {
  if (StartsWith(head, {0, "ID3"sv})) return true;
  return head.size() >= 2 && std::to_integer<unsigned>(head[0]) == 0xFF &&
         (std::to_integer<unsigned>(head[1]) & 0xE0) == 0xE0;
}

}  // namespace

bool ContentContradictsName(std::string_view name, std::span<const std::byte> head) {
  if (head.empty()) return false;
  const std::size_t dot = name.rfind('.');
  std::string ext;
  if (dot != std::string_view::npos && dot + 1 < name.size()) {
    ext.assign(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  }
  const bool zeros = std::all_of(head.begin(), head.end(), [](std::byte b) { return b == std::byte{0}; });
  if (zeros) return !InList(kZerosAllowed, ext);
  if (ext.empty()) return false;
  if (ext == "mp3") return !LooksLikeMp3(head);
  for (const Type& t : kTypes) {
    if (!InList(t.exts, ext)) continue;
    return std::none_of(t.any.begin(), t.any.end(), [&](const Magic& m) { return StartsWith(head, m); });
  }
  return false;
}

}  // namespace fernquill
