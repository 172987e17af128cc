#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/lznt1_encoder.h"
#include "ntfs/lznt1.h"

using namespace fernquill;
using fqtest::Lznt1Chunk;
using fqtest::Lznt1Tokens;

namespace {

using Bytes = std::vector<std::byte>;

Bytes B(std::string_view s) {
  Bytes out;
  for (char ch : s) out.push_back(static_cast<std::byte>(ch));
  return out;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Hex(std::initializer_list<unsigned> v) {
  Bytes out;
  for (unsigned x : v) out.push_back(static_cast<std::byte>(x));
  return out;
}
// Bytes with no short period, so a reference taken from the wrong place shows.
Bytes Noise(std::size_t n, std::uint32_t seed = 12345) {
  Bytes out(n);
  for (auto& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::byte>(seed >> 16);
  }
  return out;
}
// The reference copy, byte by byte as an overlapping run needs.
Bytes Copy(Bytes data, std::size_t distance, std::size_t length) {
  for (std::size_t k = 0; k < length; ++k) data.push_back(data[data.size() - distance]);
  return data;
}
Bytes Compressed(const Lznt1Tokens& t) { return Lznt1Chunk(true, t.Body()); }

struct Decoded {
  bool ok = false;
  Bytes out;  // the produced bytes only
};
Decoded Decode(const Bytes& in, std::size_t out_size = 65536) {
  // Poison, so bytes the decoder claims but never wrote show up.
  Bytes out(out_size, std::byte{0xEE});
  std::size_t produced = 999999;
  Decoded d;
  d.ok = DecompressLznt1(in, out, &produced);
  EXPECT_LE(produced, out_size);
  out.resize(std::min(produced, out_size));
  d.out = std::move(out);
  return d;
}

// The worked example of the format's public description: 142 bytes of text in one chunk of 59.
const std::string kTune =
    std::string("F# F# G A A G F# E D D E F# F# E E F# F# G A A G F# E D D E F# E D D E E F# D E F# "
                "G F# D E F# G F# E D E A F# F# G A A G F# E D D E F# E D D") +
    '\0';
const Bytes kTuneStream = Hex({0x38, 0xb0, 0x88, 0x46, 0x23, 0x20, 0x00, 0x20, 0x47, 0x20, 0x41, 0x00,
                               0x10, 0xa2, 0x47, 0x01, 0xa0, 0x45, 0x20, 0x44, 0x00, 0x08, 0x45, 0x01,
                               0x50, 0x79, 0x00, 0xc0, 0x45, 0x20, 0x05, 0x24, 0x13, 0x88, 0x05, 0xb4,
                               0x02, 0x4a, 0x44, 0xef, 0x03, 0x58, 0x02, 0x8c, 0x09, 0x16, 0x01, 0x48,
                               0x45, 0x00, 0xbe, 0x00, 0x9e, 0x00, 0x04, 0x01, 0x18, 0x90, 0x00});

struct StreamCase {
  const char* name;
  Bytes stream;
  bool ok;
  Bytes expect;  // the produced bytes, also on failure
};

std::vector<StreamCase> StreamCases() {
  const Bytes noise = Noise(4096);
  const Bytes pad3 = Bytes(4096 - 3, std::byte{0});
  std::vector<StreamCase> c;
  c.push_back({"empty input", {}, true, {}});
  c.push_back({"literals only", Compressed(Lznt1Tokens().Lits(B("hello, world"))), true, B("hello, world")});
  c.push_back({"worked example", kTuneStream, true, B(kTune)});
  c.push_back({"worked example cut short", Bytes(kTuneStream.begin(), kTuneStream.end() - 1), false, {}});
  c.push_back({"worked example, bad signature",
               Cat({Hex({0x38, 0xa0}), Bytes(kTuneStream.begin() + 2, kTuneStream.end())}), false, {}});
  // Distance 1, length 18: the widest length field at the first position.
  c.push_back({"run of one byte", Compressed(Lznt1Tokens().Lits(B("a")).Word(0x000F)), true,
               Bytes(19, std::byte{'a'})});
  c.push_back({"run with no byte before it", Compressed(Lznt1Tokens().Word(0x000F)), false, {}});
  c.push_back({"run of two bytes", Compressed(Lznt1Tokens().Lits(B("ab")).Word(0x1007)), true,
               B("abababababab")});
  c.push_back({"run of two bytes reaching one too far",
               Compressed(Lznt1Tokens().Lits(B("ab")).Word(0x2007)), false, B("ab")});
  // One literal and a run to exactly 4096, then one byte more.
  c.push_back({"run filling the chunk", Compressed(Lznt1Tokens().Lits(B("z")).Word(0x0FFC)), true,
               Bytes(4096, std::byte{'z'})});
  c.push_back({"run past the chunk", Compressed(Lznt1Tokens().Lits(B("z")).Word(0x0FFD)), false,
               B("z")});
  c.push_back({"literal past the chunk", Compressed(Lznt1Tokens().Lits(B("z")).Word(0x0FFC).Lits(B("y"))),
               false, Bytes(4096, std::byte{'z'})});
  c.push_back({"reference cut in half",
               Cat({Lznt1Chunk(true, Hex({0x02, 'q', 0x00}))}), false, B("q")});
  c.push_back({"uncompressed chunk", Lznt1Chunk(false, noise), true, noise});
  Bytes stored = Lznt1Chunk(false, noise);
  stored.pop_back();
  c.push_back({"uncompressed chunk cut short", stored, false, {}});
  // A short chunk still stands for 4096 bytes when another follows.
  c.push_back({"two chunks",
               Cat({Compressed(Lznt1Tokens().Lits(B("abc"))), Compressed(Lznt1Tokens().Lits(B("xyz")))}),
               true, Cat({B("abc"), pad3, B("xyz")})});
  c.push_back({"short uncompressed chunk then another",
               Cat({Lznt1Chunk(false, B("abc")), Lznt1Chunk(false, B("xyz"))}), true,
               Cat({B("abc"), pad3, B("xyz")})});
  c.push_back({"chunk that expands to nothing, then another",
               Cat({Lznt1Chunk(true, Hex({0x00})), Compressed(Lznt1Tokens().Lits(B("xyz")))}), true,
               Cat({Bytes(4096, std::byte{0}), B("xyz")})});
  c.push_back({"second chunk with a bad signature",
               Cat({Compressed(Lznt1Tokens().Lits(B("abc"))), Lznt1Chunk(true, Hex({0x00, 'x', 'y', 'z'}), 2)}), false,
               B("abc")});
  c.push_back({"second chunk past the input",
               Cat({Compressed(Lznt1Tokens().Lits(B("abc"))), Hex({0x10, 0xB0, 0x00, 'x'})}), false,
               B("abc")});
  c.push_back({"zero header ends the stream",
               Cat({Compressed(Lznt1Tokens().Lits(B("abc"))), Hex({0x00, 0x00, 0xFF, 0xFF, 0x12})}), true,
               B("abc")});
  c.push_back({"no zero header before the rubbish",
               Cat({Compressed(Lznt1Tokens().Lits(B("abc"))), Hex({0xFF, 0xFF, 0x12})}), false, B("abc")});
  c.push_back({"one zero byte left over", Cat({Compressed(Lznt1Tokens().Lits(B("abc"))), Hex({0x00})}),
               true, B("abc")});
  c.push_back({"half a header left over", Cat({Compressed(Lznt1Tokens().Lits(B("abc"))), Hex({0x05})}),
               false, B("abc")});
  return c;
}

}  // namespace

TEST(Lznt1, HandBuiltStreams) {
  for (const StreamCase& c : StreamCases()) {
    SCOPED_TRACE(c.name);
    const Decoded d = Decode(c.stream);
    EXPECT_EQ(d.ok, c.ok);
    EXPECT_EQ(d.out, c.expect);
  }
}

// A reference word splits into distance and length by how many bytes the chunk holds so far:
// each row sits on one side of a point where the distance field widens by one bit, with the
// top length bit set so a wrong split shows. The failing rows reach one byte before the chunk.
TEST(Lznt1, ReferenceWidthBoundaries) {
  struct Row {
    std::size_t before;  // bytes in the chunk before the reference
    std::uint16_t word;
    bool ok;
    std::size_t distance, length;
  };
  const Row rows[] = {
      {16, 0xF805, true, 16, 2056},   {15, 0xF000, false, 0, 0},      {17, 0x8405, true, 17, 1032},
      {17, 0x8800, false, 0, 0},      {32, 0xFC05, true, 32, 1032},   {33, 0x8205, true, 33, 520},
      {33, 0x8400, false, 0, 0},      {64, 0xFE05, true, 64, 520},    {65, 0x8105, true, 65, 264},
      {65, 0x8200, false, 0, 0},      {128, 0xFF05, true, 128, 264},  {129, 0x8085, true, 129, 136},
      {129, 0x8100, false, 0, 0},     {256, 0xFF85, true, 256, 136},  {257, 0x8045, true, 257, 72},
      {257, 0x8080, false, 0, 0},     {512, 0xFFC5, true, 512, 72},   {513, 0x8025, true, 513, 40},
      {513, 0x8040, false, 0, 0},     {1024, 0xFFE5, true, 1024, 40}, {1025, 0x8015, true, 1025, 24},
      {1025, 0x8020, false, 0, 0},    {2048, 0xFFF5, true, 2048, 24}, {2049, 0x800D, true, 2049, 16},
      {2049, 0x8010, false, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.before << " bytes, word 0x" << std::hex << r.word);
    const Bytes prefix = Noise(r.before, static_cast<std::uint32_t>(r.before));
    const Decoded d = Decode(Compressed(Lznt1Tokens().Lits(prefix).Word(r.word)));
    EXPECT_EQ(d.ok, r.ok);
    EXPECT_EQ(d.out, r.ok ? Copy(prefix, r.distance, r.length) : prefix);
  }
  // The widest distance, from the last place a reference still fits: 'a', a run to 4093, then
  // 4093 back for 3 bytes; one more back is before the chunk.
  for (const auto& [word, ok] : {std::pair{0xFFC0, true}, std::pair{0xFFD0, false}}) {
    const Decoded d = Decode(Compressed(Lznt1Tokens().Lits(B("a")).Word(0x0FF9).Word(word)));
    EXPECT_EQ(d.ok, ok);
    EXPECT_EQ(d.out, Bytes(ok ? 4096 : 4093, std::byte{'a'}));
  }
}

// Output room smaller than the stream: decoding stops at the edge, and every prefix matches.
TEST(Lznt1, StopsWhenTheOutputIsFull) {
  for (std::size_t room = 0; room <= kTune.size(); ++room) {
    SCOPED_TRACE(room);
    const Decoded d = Decode(kTuneStream, room);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.out, B(kTune.substr(0, room)));
  }
  // The edge inside the padding of a short first chunk (the rest is the caller's to zero),
  // and inside a run.
  const Bytes two = Cat({Compressed(Lznt1Tokens().Lits(B("abc"))), Compressed(Lznt1Tokens().Lits(B("xyz")))});
  Decoded d = Decode(two, 100);
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.out, B("abc"));
  d = Decode(Compressed(Lznt1Tokens().Lits(B("z")).Word(0x0FFC)), 10);
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.out, Bytes(10, std::byte{'z'}));
}

// Whole compression units through the test compressor: text, runs, noise (stored chunks),
// and lengths that end inside a chunk.
TEST(Lznt1, RoundTrips) {
  std::string text;
  for (int i = 0; text.size() < 70000; ++i) text += "第" + std::to_string(i * 7919 % 1000) + "行 recovery line\n";
  Bytes mixed = Cat({Bytes(5000, std::byte{0}), Noise(3000, 7), B(text.substr(0, 9000)), Noise(100, 9)});
  const struct {
    const char* name;
    Bytes data;
  } sets[] = {
      {"text", B(text.substr(0, 65536))},
      {"zeros", Bytes(65536, std::byte{0})},
      {"noise", Noise(65536, 3)},
      {"mixed", mixed},
      {"one byte past a chunk", B(text.substr(0, 4097))},
      {"one byte", B("x")},
  };
  for (const auto& s : sets) {
    SCOPED_TRACE(s.name);
    const Bytes stream = fqtest::CompressLznt1ForTest(s.data);
    const Decoded d = Decode(stream);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.out, s.data);
  }
  // The compressor really did use references of every width on the text.
  EXPECT_LT(fqtest::CompressLznt1ForTest(B(text.substr(0, 65536))).size(), 65536u / 2);
}
