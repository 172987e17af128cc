// FILE records byte by byte: signatures, the update sequence, the attribute walk's bounds, the
// choice among several names and the $DATA forms.
#include <gtest/gtest.h>

#include "core/ntfs_craft.h"
#include "ntfs/file_record.h"

namespace fq = fernquill;
using namespace fqtest;

namespace {

// Record 42 with flags 1 and three attributes in a fixed order: times, name, data. Tests below
// count on the order, as they reach the attributes by index 0, 1 and 2, and on the same arguments
// giving the same bytes each time.
Bytes SimpleRecord(std::size_t size = 1024, bool oldLayout = false) {
  return RecordBuilder(42, 1, size, oldLayout)
      .Add(ResidentAttr(0x10, StdInfoValue(1, 2, 3)))
      .Add(ResidentAttr(0x30, FileNameValue(5, u"a.txt", 1)))
      .Add(ResidentAttr(0x80, B({'h', 'i'})))
      .Finish();
}

// The fifth signature byte is also the low byte of the update sequence offset at 0x04: '0' is 0x30
// and '*' is 0x2A. The offset tells the two record layouts apart, and only the one at 0x30 has
// room for a record number before it.
TEST(NtfsRecord, SignaturesAndRecordNumber) {
  struct Case {
    const char* sig;
    bool parses;
    bool hasNumber;
  } cases[] = {
      {"FILE0", true, true}, {"FILE*", true, false}, {"file0", false, false},
      {"FILE1", false, false}, {"BAAD0", false, false}, {"\0\0\0\0\0", false, false},
  };
  for (const auto& c : cases) {
    // The record is built in the layout its signature stands for, or the offset written with the
    // signature would point away from the real update sequence. The explicit length 5 is needed
    // for the row of zero bytes, which would otherwise end at once.
    Bytes rec = SimpleRecord(1024, std::string(c.sig, 5) == "FILE*");
    std::memcpy(rec.data(), c.sig, 5);
    fq::CMftRecord r;
    EXPECT_EQ(fq::ParseFileRecord(rec, &r), c.parses) << c.sig;
    if (!c.parses) continue;
    std::uint32_t no = 0;
    EXPECT_EQ(r.GetRecordNumber(&no), c.hasNumber) << c.sig;
    if (c.hasNumber) {
      EXPECT_EQ(no, 42u);
    }
    EXPECT_EQ(r.GetFlags(), 1);
    EXPECT_EQ(r.m_arrAttributes.size(), 3u);
  }
  // Unlike the zero row above, which only loses its signature, this record has nothing in it at
  // all.
  Bytes zeros(1024);
  fq::CMftRecord r;
  EXPECT_FALSE(fq::ParseFileRecord(zeros, &r));
}

// Each 512-byte stride ends in two bytes that must equal the update sequence number: two strides
// in a 1024-byte record, eight in a 4096-byte one. Both bytes of each are damaged in turn, such as
// 510, 511, 1022 and 1023 for the small size.
TEST(NtfsRecord, UpdateSequenceMismatchInAnyStrideRejects) {
  for (std::size_t size : {std::size_t{1024}, std::size_t{4096}}) {
    fq::CMftRecord r;
    Bytes good = SimpleRecord(size);
    ASSERT_TRUE(fq::ParseFileRecord(good, &r)) << size;
    for (std::size_t stride = 1; stride <= size / 512; ++stride) {
      for (std::size_t byte : {stride * 512 - 2, stride * 512 - 1}) {
        // Built anew for every byte, so that only one byte is wrong at a time. Flipping a single
        // bit makes it differ whatever the number is.
        Bytes bad = SimpleRecord(size);
        bad[byte] ^= std::byte{0x40};
        EXPECT_FALSE(fq::ParseFileRecord(bad, &r)) << "size " << size << " byte " << byte;
      }
    }
    // A count that does not cover the record is refused too.
    Bytes shortCount = SimpleRecord(size);
    // The count covers the number itself plus one entry per stride, so 3 is right for 1024 bytes
    // and 9 for 4096. This writes 2 for the small record and 3 for the large one.
    PutU16(shortCount, 0x06, 3 - (size == 1024 ? 1 : 0));
    EXPECT_FALSE(fq::ParseFileRecord(shortCount, &r)) << size;
  }
}

TEST(NtfsRecord, FixUpRestoresTheTrueBytesAtStrideEnds) {
  // A resident $DATA whose value spans 0x1FE: after decoding it holds what was written, not
  // the update sequence number.
  Bytes value(700);
  // Neighbouring bytes differ, and the pattern repeats only after 256 bytes, so a pair left
  // unrestored or put back in the wrong place shows up.
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = std::byte(i * 7 + 1);
  Bytes rec = RecordBuilder(7).Add(ResidentAttr(0x30, FileNameValue(5, u"x", 1)))
                  .Add(ResidentAttr(0x80, value)).Finish(0xABCD);
  // Before decoding, the stride end must really hold the low byte of 0xABCD; otherwise the
  // comparison below would prove nothing.
  EXPECT_EQ(rec[0x1FE], std::byte{0xCD});
  fq::CMftRecord r;
  ASSERT_TRUE(fq::ParseFileRecord(rec, &r));
  fq::ByteSpan data;
  ASSERT_TRUE(r.GetResidentData(&data));
  ASSERT_EQ(data.size(), value.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), value.begin()));
}

// The rows fix the rule: the first name in record order whose space is 0, 1 or 3 wins, a DOS name
// (2) is used only when there is no such name, and a name in space 4 is not used.
TEST(NtfsRecord, NameSpaceChoice) {
  struct Case {
    std::vector<std::pair<std::u16string, int>> names;  // in record order
    const char* expected;                               // "" when none is usable
    std::uint32_t parent;
  } cases[] = {
      {{{u"PROGRA~1", 2}, {u"Program Files", 1}}, "Program Files", 101},
      {{{u"Program Files", 1}, {u"PROGRA~1", 2}}, "Program Files", 100},
      {{{u"README.TXT", 3}}, "README.TXT", 100},
      {{{u"PROGRA~1", 2}}, "PROGRA~1", 100},
      {{{u"weird", 4}, {u"posix", 0}}, "posix", 101},
      {{{u"weird", 4}}, "", 0},
      {{{u"first", 0}, {u"second", 1}}, "first", 100},  // hard links: the first name
      {{{u"DOCUME~1", 2}, {u"Docs", 3}}, "Docs", 101},
  };
  for (const auto& c : cases) {
    RecordBuilder b(30);
    std::uint32_t parent = 100;
    // Each name gets its own parent, 100 for the first and 101 for the second, so the parent shows
    // which attribute was picked. For "PROGRA~1" followed by "Program Files" it must be 101.
    for (const auto& [name, ns] : c.names) b.Add(ResidentAttr(0x30, FileNameValue(parent++, name, ns)));
    Bytes rec = b.Finish();
    fq::CMftRecord r;
    ASSERT_TRUE(fq::ParseFileRecord(rec, &r));
    fq::_tagMftFileName fn;
    EXPECT_EQ(r.GetFileName(&fn), *c.expected != 0) << c.expected;
    // Also checked when no name is usable: the output then holds an empty name and parent 0.
    EXPECT_EQ(fn.name, c.expected);
    EXPECT_EQ(fn.parentNo, c.parent) << c.expected;
  }
}

TEST(NtfsRecord, OneWalkFindsWhatEachLookUpFinds) {
  Bytes shortName = ResidentAttr(0x30, B({1, 2, 3}));  // no name-space byte inside it
  struct Case {
    const char* what;
    Bytes rec;
  } cases[] = {
      {"plain file", SimpleRecord()},
      {"no attributes", RecordBuilder(31).Finish()},
      {"named stream first, two of each",
       RecordBuilder(32)
           .Add(ResidentAttr(0x10, StdInfoValue(1, 2, 3)))
           .Add(ResidentAttr(0x10, StdInfoValue(4, 5, 6)))
           .Add(ResidentAttr(0x20, B({1, 2, 3, 4, 5, 6})))
           .Add(ResidentAttr(0x20, B({7})))
           .Add(ResidentAttr(0x80, B({'m'}), u"meta"))
           .Add(ResidentAttr(0x80, B({'a'})))
           .Add(NonResidentData(EncodeRuns({{100, 2}}), 8000))
           .Finish()},
      {"only named streams, DOS name after a broken one",
       RecordBuilder(33)
           .Add(shortName)
           .Add(ResidentAttr(0x30, FileNameValue(5, u"ODD~1", 2)))
           .Add(ResidentAttr(0x30, FileNameValue(5, u"odd", 4)))
           .Add(ResidentAttr(0x80, B({'x'}), u"s1"))
           .Finish()},
      {"DOS name, then long names",
       RecordBuilder(34)
           .Add(ResidentAttr(0x30, FileNameValue(5, u"LONGNA~1", 2)))
           .Add(ResidentAttr(0x30, FileNameValue(6, u"long name", 1)))
           .Add(ResidentAttr(0x30, FileNameValue(7, u"posix", 0)))
           .Finish()},
  };
  // Compares address and size, not content: both ways must point at the same bytes of the record,
  // so that an equal value in a second attribute does not pass.
  auto same = [](fq::ByteSpan a, fq::ByteSpan b) { return a.data() == b.data() && a.size() == b.size(); };
  for (const auto& c : cases) {
    Bytes rec = c.rec;  // decoding fixes the update sequence in place
    fq::CMftRecord r;
    ASSERT_TRUE(fq::ParseFileRecord(rec, &r)) << c.what;
    fq::_tagMftAttributes at;
    r.FindAttributes(&at);
    EXPECT_TRUE(same(at.standardInformation, r.GetAttribute(0x10))) << c.what;
    EXPECT_TRUE(same(at.attributeList, r.GetAttribute(0x20))) << c.what;
    EXPECT_TRUE(same(at.fileName, r.GetAttribute(0x30))) << c.what;
    EXPECT_TRUE(same(at.data, r.GetDataAttribute())) << c.what;
  }
  // And they are what each case was made to hold.
  fq::CMftRecord r;
  fq::_tagMftAttributes at;
  // The indexes follow the order of the table, so a row added before these must shift them. The
  // loop decoded copies, which leaves these records with their update sequence still in place,
  // ready to be decoded here.
  Bytes twoOfEach = cases[2].rec, named = cases[3].rec, dosFirst = cases[4].rec;
  ASSERT_TRUE(fq::ParseFileRecord(twoOfEach, &r));
  r.FindAttributes(&at);
  fq::_tagMftTimes t;
  ASSERT_TRUE(fq::StandardTimesOf(at.standardInformation, &t));
  // 1 comes from the first of the two 0x10 attributes; the second would give 4.
  EXPECT_EQ(t.createTime, 1u);
  fq::ByteSpan v;
  ASSERT_TRUE(fq::ResidentValue(at.data, &v));
  // The stream "meta" comes first but has a name, and the non-resident $DATA comes later, so the
  // first unnamed one is taken.
  EXPECT_EQ(Bytes(v.begin(), v.end()), B({'a'}));
  ASSERT_TRUE(fq::ParseFileRecord(named, &r));
  r.FindAttributes(&at);
  EXPECT_TRUE(at.data.empty());
  fq::_tagMftFileName fn;
  ASSERT_TRUE(fq::FileNameOf(at.fileName, &fn));
  // The three-byte name is passed over as broken and the one in space 4 is not used, which leaves
  // the DOS name between them.
  EXPECT_EQ(fn.name, "ODD~1");
  ASSERT_TRUE(fq::ParseFileRecord(dosFirst, &r));
  r.FindAttributes(&at);
  ASSERT_TRUE(fq::FileNameOf(at.fileName, &fn));
  // Two names beat the DOS one here, and the earlier of them wins.
  EXPECT_EQ(fn.name, "long name");
}

TEST(NtfsRecord, NameEndsAtAZeroUnitAndTakes255Units) {
  std::u16string longName(255, u'名');
  // The zero is pushed on separately because a literal assigned as a pointer would end there. The
  // name has five units and must come out as two.
  std::u16string withZero = u"ab";
  withZero.push_back(0);
  withZero += u"cd";
  // ASCII up to 0x7F is taken a byte a unit; a later non-ASCII unit sends the whole name
  // through the general conversion.
  for (const auto& [name, expected] :
       {std::pair{longName, std::string()}, std::pair{withZero, std::string("ab")},
        std::pair{std::u16string(u"caf\u00e9.txt"), std::string("caf\xc3\xa9.txt")},
        std::pair{std::u16string(u"del\u007f\u0080"), std::string("del\x7f\xc2\x80")}}) {
    Bytes rec = RecordBuilder(31).Add(ResidentAttr(0x30, FileNameValue(5, name, 1))).Finish();
    fq::CMftRecord r;
    ASSERT_TRUE(fq::ParseFileRecord(rec, &r));
    fq::_tagMftFileName fn;
    ASSERT_TRUE(r.GetFileName(&fn));
    // An empty expected string marks the long name, which is checked by length: 255 units of three
    // UTF-8 bytes each make 765 bytes.
    if (expected.empty()) {
      EXPECT_EQ(fn.name.size(), 255u * 3);
    } else {
      EXPECT_EQ(fn.name, expected);
    }
  }
}

TEST(NtfsRecord, WalkAndValuesStayInsideTheRecord) {
  // Length 0: the walk ends with what it found.
  Bytes rec = SimpleRecord();
  // The offset of the $DATA attribute, whose length field is at +4. It stays right for the record
  // rebuilt below, as that has the same layout.
  std::size_t third = LoadAttrOffset(rec, 2);
  PutU32(rec, third + 4, 0);
  fq::CMftRecord r;
  ASSERT_TRUE(fq::ParseFileRecord(rec, &r));
  EXPECT_EQ(r.m_arrAttributes.size(), 2u);
  EXPECT_TRUE(r.GetAttribute(0x80).empty());

  // A length that runs past the record ends it the same way.
  rec = SimpleRecord();
  PutU32(rec, third + 4, 0x10000);
  ASSERT_TRUE(fq::ParseFileRecord(rec, &r));
  EXPECT_EQ(r.m_arrAttributes.size(), 2u);

  // A value offset pointing outside its attribute counts as missing data.
  rec = SimpleRecord();
  std::size_t first = LoadAttrOffset(rec, 0);
  // 0x14 is where a resident attribute keeps its value offset. The record still parses; only the
  // look-up of the times fails, and it leaves kNoFileTime behind.
  PutU16(rec, first + 0x14, 0x300);
  ASSERT_TRUE(fq::ParseFileRecord(rec, &r));
  fq::_tagMftTimes t;
  EXPECT_FALSE(r.GetStandardTimes(&t));
  EXPECT_EQ(t.createTime, fq::kNoFileTime);

  // A name length beyond the value.
  rec = SimpleRecord();
  std::size_t second = LoadAttrOffset(rec, 1);
  // The value starts at 0x18 in the attribute and the name's length in units is at 0x40 in the
  // value. 200 units would take 400 bytes, while "a.txt" has 10.
  rec[second + 0x18 + 0x40] = std::byte{200};
  ASSERT_TRUE(fq::ParseFileRecord(rec, &r));
  fq::_tagMftFileName fn;
  EXPECT_FALSE(r.GetFileName(&fn));

  // A first-attribute offset past the record.
  rec = SimpleRecord();
  // With no place to start the walk the whole record is refused, unlike the damaged attributes
  // above.
  PutU16(rec, 0x14, 2000);
  EXPECT_FALSE(fq::ParseFileRecord(rec, &r));
}

TEST(NtfsRecord, DataForms) {
  {
    // The empty attribute comes first and must win: a size of 0 is a valid answer, not a reason to
    // look further.
    Bytes rec = RecordBuilder(40).Add(ResidentAttr(0x80, {})).Add(ResidentAttr(0x80, B({1}))).Finish();
    fq::CMftRecord r;
    ASSERT_TRUE(fq::ParseFileRecord(rec, &r));
    fq::_tagMftData d;
    ASSERT_TRUE(r.GetDataInfo(&d));
    EXPECT_TRUE(d.isResident);
    EXPECT_EQ(d.size, 0u);
    EXPECT_TRUE(d.residentData.empty());
  }
  {
    Bytes rec = RecordBuilder(41)
                    .Add(NonResidentData(B({0x11, 0x20, 0x0A, 0x01, 0x08, 0x11, 0x08, 0xFA, 0x00}), 150000, 0x0001, 4))
                    .Finish();
    fq::CMftRecord r;
    ASSERT_TRUE(fq::ParseFileRecord(rec, &r));
    fq::_tagMftData d;
    ASSERT_TRUE(r.GetDataInfo(&d));
    EXPECT_FALSE(d.isResident);
    EXPECT_TRUE(d.runsOk);
    EXPECT_EQ(d.size, 150000u);
    EXPECT_TRUE(d.isCompressed);
    EXPECT_EQ(d.compressionUnit, 4);
    ASSERT_EQ(d.clusters.size(), 3u);
    EXPECT_TRUE(d.clusters[1].sparse);
    // The pairs give 32 clusters at 10, a hole of 8, then 8 clusters at 10 - 6 = 4. The hole does
    // not move the point from which the next offset counts.
    EXPECT_EQ(d.clusters[2].startLcn, 4);
  }
  {
    Bytes rec = RecordBuilder(42).Add(ResidentAttr(0x10, StdInfoValue(1, 2, 3))).Finish();
    fq::CMftRecord r;
    ASSERT_TRUE(fq::ParseFileRecord(rec, &r));
    fq::_tagMftData d;
    // Without $DATA both look-ups return false and the run list is empty, so a missing attribute
    // can't be confused with the empty file above.
    EXPECT_FALSE(r.GetDataInfo(&d));
    bool resident = true;
    EXPECT_FALSE(r.IsDataResident(&resident));
    EXPECT_TRUE(r.GetDataRuns().empty());
  }
}

}  // namespace
