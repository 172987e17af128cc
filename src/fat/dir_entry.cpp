#include "fat/dir_entry.h"

#include <array>

#include "util/text.h"

namespace fernquill {
namespace {

// A long name has at most 255 characters: 20 pieces of 13. More pieces with the same checksum
// are damage, not name.
constexpr std::size_t kMaxLfnPieces = 20;

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string TrimRightWhite(std::string s) {
  while (!s.empty() && IsWhite(s.back())) s.pop_back();
  return s;
}

// Up to max UTF-16 units from off, stopping before the first 0 unit.
// Callers pass a whole 32-byte entry and fields inside it.
std::u16string Units(ByteSpan e, std::size_t off, std::size_t max) {
  std::u16string out;
  for (std::size_t i = 0; i < max; ++i) {
    char16_t u = static_cast<char16_t>(LoadU16(e, off + 2 * i));
    if (u == 0) break;
    out.push_back(u);
  }
  return out;
}

// Short-name bytes as text: ASCII as it stands, bytes >= 0x80 as code page 936, which is how
// Chinese Windows writes 8.3 names.
std::string ShortBytesToUtf8(const std::string& bytes) {
  for (char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) return Cp936ToUtf8(bytes);
  return bytes;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string BuildShortName(ByteSpan e, bool deleted, bool directory) {
  std::string base(8, ' ');
  std::string ext(3, ' ');
  for (int i = 0; i < 8; ++i) base[i] = static_cast<char>(std::to_integer<unsigned char>(e[i]));
  for (int i = 0; i < 3; ++i) ext[i] = static_cast<char>(std::to_integer<unsigned char>(e[8 + i]));
  if (base[0] == 0x05) base[0] = static_cast<char>(0xE5);  // a first byte 0xE5 is stored as 0x05
  if (deleted) base[0] = '_';  // the deletion overwrote the first byte
  // Byte 12: a name whose base (0x08) or extension (0x10) is all lower case is stored upper
  // case with these bits set, and without a long name; Windows shows it in lower case. Only
  // ASCII letters have a case there (code page 936 lead and trail bytes are left alone).
  const auto case_bits = std::to_integer<std::uint8_t>(e[12]);
  auto lower = [](std::string& part) {
    for (std::size_t i = 0; i < part.size(); ++i) {
      if (static_cast<unsigned char>(part[i]) >= 0x80) {
        ++i;  // a double-byte character: its trail byte is no letter
        continue;
      }
      part[i] = Lower(part[i]);
    }
  };
  if ((case_bits & 0x08) != 0) lower(base);
  if ((case_bits & 0x10) != 0) lower(ext);
  std::string name;
  if (!directory) {
    // A blank extension still gets its full stop: README with no extension is "README.".
    name = TrimRightWhite(TrimRightWhite(base) + "." + ext);
  } else if (ext != "   ") {
    name = TrimRightWhite(base) + "." + ext;
  } else {
    name = base;  // a directory keeps its padding: "DOCS    "
  }
  return ShortBytesToUtf8(name);
}

std::u16string Joined(const _tagLfnPiece& p) { return p.name1 + p.name2 + p.name3; }

// The first character of a piece as a code point (a surrogate pair counts as one).
char32_t FirstChar(const std::u16string& s) {
  if (s.empty()) return 0;
  char32_t u = s[0];
  if (u >= 0xD800 && u <= 0xDBFF && s.size() > 1 && s[1] >= 0xDC00 && s[1] <= 0xDFFF)
    u = 0x10000 + ((u - 0xD800) << 10) + (s[1] - 0xDC00);
  return u;
}

// The 8.3 alias as it stood before the deletion, given the bytes that replace its lost first
// byte (one byte, or two for a double-byte character).
std::array<std::byte, 11> AliasWithPrefix(ByteSpan e, const std::string& prefix) {
  std::array<std::byte, 11> name {};
  for (std::size_t i = 0; i < 11; ++i) name[i] = e[i];
  for (std::size_t i = 0; i < prefix.size() && i < 11; ++i) {
    unsigned char c = static_cast<unsigned char>(prefix[i]);
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    name[i] = std::byte{c};
  }
  return name;
}

// Pieces with checksum s at the back of the stack, nearest first, joined into the name.
bool TakeDeletedPieces(LfnStack& stack, std::uint8_t s, std::u16string* name) {
  bool any = false;
  std::size_t taken = 0;
  while (!stack.empty() && stack.back().checksum == s && taken < kMaxLfnPieces) {
    *name += Joined(stack.back());
    stack.pop_back();
    any = true;
    ++taken;
  }
  return any;
}

// The pieces of a live entry's long name, off the back of the stack: the nearest must carry the
// short name's checksum; then pieces back to the one marked last (0x40). name may be null.
bool TakeLivePieces(LfnStack& stack, ByteSpan entry, std::u16string* name) {
  if (stack.empty() || stack.back().checksum != ShortNameChecksum(entry.first(11))) return false;
  std::size_t taken = 0;
  while (!stack.empty() && (stack.back().order & 0x40) == 0 && taken < kMaxLfnPieces) {
    if (name) *name += Joined(stack.back());
    stack.pop_back();
    ++taken;
  }
  if (!stack.empty() && (stack.back().order & 0x40) != 0) {
    if (name) *name += Joined(stack.back());
    stack.pop_back();
  }
  return true;
}

}  // namespace

std::string _tagFat12Item::DisplayName() const { return TrimBlank(hasLongName ? longName : shortName); }

bool ValidFatDate(std::uint16_t date) {
  const int m = (date >> 5) & 0x0F;
  const int d = date & 0x1F;
  return m >= 1 && m <= 12 && d >= 1;
}

bool ValidFatTime(std::uint16_t time) { return (time >> 11) <= 23 && ((time >> 5) & 0x3F) <= 59 && (time & 0x1F) <= 29; }

bool PlausibleShortEntry(ByteSpan e, std::uint32_t max_cluster, std::uint64_t volume_bytes) {
  if (e.size() < kDirEntrySize) return false;
  auto b = [&](std::size_t i) { return std::to_integer<std::uint8_t>(e[i]); };
  const std::uint8_t attr = b(11);
  if ((attr & 0xC0) != 0) return false;                    // reserved bits
  if ((attr & 0x08) != 0 && (attr & 0x10) != 0) return false;  // a label is no directory
  const bool dot = b(0) == '.' && (b(1) == ' ' || (b(1) == '.' && b(2) == ' '));
  for (std::size_t i = 0; i < 11; ++i) {
    const std::uint8_t c = b(i);
    if (i == 0 && (c == 0xE5 || c == 0x05)) continue;
    if (c < 0x20 || c == 0x7F) return false;
    if (c == '.' && !dot) return false;
  }
  if (b(0) == ' ') return false;
  if (dot) {
    for (std::size_t i = b(1) == '.' ? 2 : 1; i < 11; ++i)
      if (b(i) != ' ') return false;
  }
  const std::uint32_t first = (static_cast<std::uint32_t>(b(21)) << 24) | (static_cast<std::uint32_t>(b(20)) << 16) |
                              (static_cast<std::uint32_t>(b(27)) << 8) | b(26);
  const std::uint32_t size = static_cast<std::uint32_t>(b(28)) | (static_cast<std::uint32_t>(b(29)) << 8) |
                             (static_cast<std::uint32_t>(b(30)) << 16) | (static_cast<std::uint32_t>(b(31)) << 24);
  // A volume label owns nothing; one that owns clusters and a size is a file hidden as a label
  // (a known trick, and what some damaged volumes show), checked as a file.
  if ((attr & 0x08) != 0 && (first == 0 || size == 0)) return true;  // no item, no damage either
  if ((attr & 0x10) != 0) {
    // Only ".." names the root by cluster 0; any other directory has clusters of its own.
    if (first == 0) return dot && b(1) == '.';
    return first >= 2 && first <= max_cluster;
  }
  if (first == 0) return size == 0;
  return first >= 2 && first <= max_cluster && size <= volume_bytes;
}

DirEntryKind ClassifyDirEntry(ByteSpan entry) {
  if (entry.size() < kDirEntrySize) return DirEntryKind::kEnd;
  // A whole entry, checked above: the fixed offsets below lie inside it.
  const std::uint8_t first = LoadU8(entry, 0);
  const std::uint8_t second = LoadU8(entry, 1);
  if (first == 0x00) return DirEntryKind::kEnd;
  if (first == 0xE5 && (second == 0xB0 || second == 0xC2)) return DirEntryKind::kIgnored;
  if (LoadU8(entry, 11) == 0x0F) return DirEntryKind::kLongName;
  return DirEntryKind::kShort;
}

bool ParseLfnEntry(ByteSpan entry, _tagLfnPiece* pPiece) {
  if (pPiece == nullptr || entry.size() < kDirEntrySize) return false;
  // A whole entry, checked above: the fixed offsets below lie inside it.
  pPiece->order = LoadU8(entry, 0);
  pPiece->name1 = Units(entry, 1, 5);
  // An empty first group is no piece of a name; it keeps the fresh attribute and checksum.
  if (pPiece->name1.empty()) return false;
  pPiece->attribute = LoadU8(entry, 11);
  pPiece->checksum = LoadU8(entry, 13);
  if (pPiece->name1.size() < 5) return true;
  pPiece->name2 = Units(entry, 14, 6);
  if (pPiece->name2.size() < 6) return true;
  pPiece->name3 = Units(entry, 28, 2);
  return true;
}

std::uint8_t ShortNameChecksum(ByteSpan name11) {
  std::uint8_t s = 0;
  for (std::size_t i = 0; i < 11 && i < name11.size(); ++i)
    s = static_cast<std::uint8_t>(((s & 1) << 7) + (s >> 1) + std::to_integer<std::uint8_t>(name11[i]));
  return s;
}

bool LabelOwnsData(ByteSpan entry) {
  if (entry.size() < kDirEntrySize) return false;
  // A whole entry, checked above: the fixed offsets below lie inside it.
  const std::uint8_t attr = LoadU8(entry, 11);
  if ((attr & 0x08) == 0 || attr == 0x0F) return false;
  const std::uint32_t first = (static_cast<std::uint32_t>(LoadU16(entry, 20)) << 16) | LoadU16(entry, 26);
  return first != 0 && LoadU32(entry, 28) != 0;
}

bool DecodeFatEntry(LfnStack& stack, ByteSpan entry, _tagFat12Item* pItem) {
  if (pItem == nullptr || entry.size() < kDirEntrySize) return false;
  // A whole entry, checked above: the fixed offsets below lie inside it.
  const std::uint8_t attr = LoadU8(entry, 11);
  // Every entry but a volume label is an item: a directory when bit 0x10 is set, else a file,
  // whatever its read-only, hidden, system and archive bits say. A label entry that owns
  // clusters and a size is a file hidden as a label: listed as the file it is.
  if ((attr & 0x08) != 0 && !LabelOwnsData(entry)) return false;
  _tagFat12Item& it = *pItem;
  it.isDeleted = LoadU8(entry, 0) == 0xE5;
  it.isDirectory = (attr & 0x10) != 0;
  it.attribute = attr;
  it.shortName = BuildShortName(entry, it.isDeleted, it.isDirectory);
  it.firstCluster = (static_cast<std::uint32_t>(LoadU16(entry, 20)) << 16) | LoadU16(entry, 26);
  it.fileSize = LoadU32(entry, 28);

  std::u16string name;
  if (!stack.empty()) {
    if (!it.isDeleted) {
      it.hasLongName = TakeLivePieces(stack, entry, &name);
    } else {
      // The lost first byte of the alias is rebuilt from the long name's first character the
      // way Chinese Windows forms aliases: its code page 936 bytes, ASCII upper-cased. A
      // character without a GBK form became "_" in the alias. Tools that form aliases in
      // another code page also write "_" for a Chinese character, so that is tried second.
      const char32_t first = FirstChar(stack.back().name1);
      std::string prefix;
      if (first != 0) {
        prefix = CodePointToCp936(first);
        if (prefix.empty()) prefix.assign(1, '_');
      }
      auto alias = AliasWithPrefix(entry, prefix);
      it.hasLongName = TakeDeletedPieces(stack, ShortNameChecksum(alias), &name);
      if (!it.hasLongName && first >= 0x80 && prefix != "_") {
        alias = AliasWithPrefix(entry, "_");
        it.hasLongName = TakeDeletedPieces(stack, ShortNameChecksum(alias), &name);
      }
    }
  }
  if (it.hasLongName) it.longName = Utf16ToUtf8(name);

  const auto ctime = LoadU16(entry, 14), cdate = LoadU16(entry, 16), adate = LoadU16(entry, 18);
  const auto mtime = LoadU16(entry, 22), mdate = LoadU16(entry, 24);
  it.createdHundredths = LoadU8(entry, 13);
  it.createdDateWord = cdate;
  it.createdTimeWord = ctime;
  it.modifiedDateWord = mdate;
  it.modifiedTimeWord = mtime;
  it.accessedDateWord = adate;
  it.modifiedUnix = FatTimeToUnix(mdate, mtime);
  return true;
}

bool SkipLiveFileEntry(LfnStack& stack, ByteSpan entry) {
  if (entry.size() < kDirEntrySize) return false;
  // A whole entry, checked above: the fixed offsets below lie inside it.
  const std::uint8_t first = LoadU8(entry, 0);
  const std::uint8_t attr = LoadU8(entry, 11);
  if (first == 0xE5 || (attr & 0x10) != 0) return false;  // deleted or a directory
  if ((attr & 0x08) != 0 && !LabelOwnsData(entry)) return false;  // a label
  TakeLivePieces(stack, entry, nullptr);
  return true;
}

}  // namespace fernquill
