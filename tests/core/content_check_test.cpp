// The first-bytes check against a name's type: a table of names and heads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/content_check.h"

namespace {

std::vector<std::byte> Head(const std::string& start, std::size_t size = 64, unsigned fill = 0x5A) {
  std::vector<std::byte> out(size, std::byte(fill));
  for (std::size_t i = 0; i < start.size() && i < size; ++i) out[i] = std::byte(static_cast<unsigned char>(start[i]));
  return out;
}

TEST(ContentCheck, NamesAgainstHeads) {
  using std::string_literals::operator""s;
  struct Case {
    const char* name;
    std::vector<std::byte> head;
    bool contradicts;
  } cases[] = {
      {"photo.jpg", Head("\xFF\xD8\xFF\xE0"), false},
      {"PHOTO.JPG", Head("\xFF\xD8\xFF\xE1"), false},
      {"photo.jpg", Head("\x89PNG\r\n\x1A\n"), true},
      {"photo.jpeg", Head(""), true},  // random bytes, no signature
      {"pic.png", Head("\x89PNG\r\n\x1A\n"), false},
      {"pic.png", Head("\x89PNX"), true},
      {"a.gif", Head("GIF89a"), false},
      {"a.gif", Head("GIF90a"), true},
      {"report.pdf", Head("%PDF-1.7"), false},
      {"report.pdf", Head("PK\x03\x04"), true},
      {"letter.docx", Head("PK\x03\x04"), false},
      {"book.epub", Head("PK\x03\x04"), false},
      {"sheet.xlsx", Head("%PDF"), true},
      {"old.doc", Head("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"), false},
      {"old.xls", Head("PK\x03\x04"), true},
      {"clip.mp4", Head("\0\0\0\x20" "ftypisom"s), false},
      {"clip.mov", Head("ftyp"), true},  // at 0, not 4
      {"song.mp3", Head("ID3\x04"), false},
      {"song.mp3", Head("\xFF\xFB\x90"), false},
      {"song.mp3", Head("RIFF"), true},
      {"sound.wav", Head("RIFF"), false},
      {"a.ogg", Head("OggS"), false},
      {"a.flac", Head("fLaC"), false},
      {"a.flac", Head("OggS"), true},
      {"a.7z", Head("7z\xBC\xAF\x27\x1C"), false},
      {"a.rar", Head("Rar!\x1A\x07\x01"), false},
      {"a.gz", Head("\x1F\x8B\x08"), false},
      {"a.db3", Head("SQLite format 3\0"s), false},
      {"a.bmp", Head("BM"), false},
      // Types without a signature: anything but zeros goes.
      {"notes.txt", Head("hello"), false},
      {"data.bin", Head(""), false},
      {"README", Head("x"), false},
      // Zeros: a contradiction for every type but images of disks and raw data.
      {"notes.txt", Head("", 512, 0), true},
      {"photo.jpg", Head("", 512, 0), true},
      {"README", Head("", 16, 0), true},
      {"disk.iso", Head("", 512, 0), false},
      {"dump.bin", Head("", 512, 0), false},
      // A head shorter than the signature: the file cannot hold it.
      {"photo.jpg", Head("\xFF\xD8", 2), true},
      // Nothing read: nothing to say.
      {"photo.jpg", {}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fernquill::ContentContradictsName(c.name, c.head), c.contradicts)
        << c.name << " " << c.head.size() << " bytes";
}

}  // namespace
