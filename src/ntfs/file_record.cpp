// FILE record header (little-endian):
//   0x00 4 "FILE"      0x04 2 update-sequence offset U (0x2A old layout "FILE*", 0x30 "FILE0")
//   0x06 2 update-sequence count (strides + 1)      0x14 2 first attribute offset
//   0x10 2 sequence number                          0x16 2 flags: 1 in use, 2 directory
//   0x20 8 base record reference (0 in a base record) 0x2C 4 record number (FILE0 only)
//   U    2 update sequence number, then one saved value per 512-byte stride. On disk the last
//        two bytes of every stride hold the sequence number instead of their true bytes.
// Attribute header:
//   0x00 4 type (0xFFFFFFFF ends the list)  0x04 4 length  0x08 1 non-resident  0x0C 2 flags
//   resident:     0x10 4 value length   0x14 2 value offset
//   0x09 1 name length (0 for a file's content, else a named stream)
//   non-resident: 0x10 8 lowest VCN of this extent  0x20 2 mapping-pairs offset
//                 0x22 1 compression unit  0x30 8 data size (valid in the extent at VCN 0)
// $STANDARD_INFORMATION value: 0x00 created, 0x08 modified, 0x18 accessed (FILETIMEs).
// $FILE_NAME value: 0x00 parent reference, 0x08/0x10/0x20 times, 0x28 allocated, 0x30 real
//   size, 0x40 1 name length (UTF-16 units), 0x41 1 name space, 0x42 the name.
#include "ntfs/file_record.h"

#include "util/text.h"

#include <cstring>
#include <optional>

namespace fernquill {
namespace {

constexpr std::size_t kStride = 512;

std::uint32_t TypeOf(ByteSpan attr) { return attr.size() >= 4 ? LoadU32(attr, 0) : 0; }

// The name-space byte of a $FILE_NAME attribute, or -1 when it lies outside the attribute.
int NameSpaceOf(ByteSpan attr) {
  ByteSpan v;
  if (!ResidentValue(attr, &v)) return -1;
  auto ns = ByteReader(v).u8at(0x41);
  return ns ? *ns : -1;
}

}  // namespace

bool ResidentValue(ByteSpan attr, ByteSpan* value) {
  ByteReader r(attr);
  auto form = r.u8at(0x08);
  auto len = r.u32at(0x10);
  auto off = r.u16at(0x14);
  if (!form || *form != 0 || !len || !off) return false;
  auto v = r.sub(*off, *len);
  if (!v) return false;
  *value = *v;
  return true;
}

bool ParseFileRecord(std::span<std::byte> pRecord, CMftRecord* pOut) {
  if (pOut == nullptr || pRecord.size() < 2 * kStride || pRecord.size() % kStride != 0) return false;
  static constexpr char kOld[] = "FILE*";
  static constexpr char kNew[] = "FILE0";
  std::size_t U = 0;
  if (std::memcmp(pRecord.data(), kOld, 5) == 0) {
    pOut->m_nSignature = 1;
    U = 0x2A;
  } else if (std::memcmp(pRecord.data(), kNew, 5) == 0) {
    pOut->m_nSignature = 2;
    U = 0x30;
  } else {
    return false;
  }
  ByteSpan rec(pRecord);
  ByteReader r(rec);
  // One saved value per 512-byte stride, whatever the sector size: the count must cover the
  // record exactly and the array must lie inside it.
  const std::size_t strides = pRecord.size() / kStride;
  auto count = r.u16at(0x06);
  if (!count || *count != strides + 1 || !r.sub(U, 2 * (strides + 1))) return false;
  // The array and every stride's last two bytes lie inside the record: checked just above.
  const std::uint16_t usn = LoadU16(rec, U);
  for (std::size_t i = 1; i <= strides; ++i) {
    if (LoadU16(rec, i * kStride - 2) != usn) return false;
  }
  for (std::size_t i = 1; i <= strides; ++i) {
    std::memcpy(pRecord.data() + i * kStride - 2, pRecord.data() + U + 2 * i, 2);
  }

  auto first = r.u16at(0x14);
  if (!first || *first > rec.size()) return false;
  pOut->m_strHeader = rec.first(*first);
  pOut->m_arrAttributes.clear();
  // The walk stays inside the record: a zero length or one that runs past the end stops it
  // with the attributes found so far.
  std::size_t p = *first;
  for (;;) {
    auto type = r.u32at(p);
    if (!type || *type == 0xFFFFFFFFu) break;
    auto len = r.u32at(p + 4);
    if (!len || *len == 0 || *len > rec.size() - p) break;
    pOut->m_arrAttributes.push_back(rec.subspan(p, *len));
    p += *len;
  }
  return true;
}

ByteSpan CMftRecord::GetAttribute(std::uint32_t dwType) const {
  ByteSpan dosName;
  for (ByteSpan a : m_arrAttributes) {
    if (a.empty() || TypeOf(a) != dwType) continue;
    if (dwType != kAttrFileName) return a;
    const int ns = NameSpaceOf(a);
    if (ns == 0 || ns == 1 || ns == 3) return a;
    if (ns == 2 && dosName.empty()) dosName = a;
  }
  return dosName;
}

namespace {

bool IsUnnamed(ByteSpan attr) { return ByteReader(attr).u8at(0x09).value_or(1) == 0; }

}  // namespace

ByteSpan CMftRecord::GetDataAttribute() const {
  for (ByteSpan a : m_arrAttributes) {
    if (TypeOf(a) == kAttrData && IsUnnamed(a)) return a;
  }
  return {};
}

void CMftRecord::FindAttributes(_tagMftAttributes* pOut) const {
  *pOut = {};
  ByteSpan dosName;
  bool longName = false;
  for (ByteSpan a : m_arrAttributes) {
    switch (TypeOf(a)) {
      case kAttrStandardInformation:
        if (pOut->standardInformation.empty()) pOut->standardInformation = a;
        break;
      case kAttrAttributeList:
        if (pOut->attributeList.empty()) pOut->attributeList = a;
        break;
      case kAttrFileName: {
        const int ns = NameSpaceOf(a);
        if (ns == 0 || ns == 1 || ns == 3) ++pOut->longNames;
        // The same choice as GetAttribute's: the first long name, else the first DOS name.
        if (!longName) {
          if (ns == 0 || ns == 1 || ns == 3) {
            pOut->fileName = a;
            longName = true;
          } else if (ns == 2 && dosName.empty()) {
            dosName = a;
          }
        }
        break;
      }
      case kAttrData:
        if (!IsUnnamed(a)) {
          pOut->namedData = true;
        } else if (pOut->data.empty()) {
          pOut->data = a;
        }
        break;
      default:
        break;
    }
  }
  if (!longName) pOut->fileName = dosName;
}

std::uint64_t CMftRecord::GetBaseReference() const {
  return ByteReader(m_strHeader).u64at(0x20).value_or(0);
}

std::uint16_t CMftRecord::GetSequenceNumber() const {
  return ByteReader(m_strHeader).u16at(0x10).value_or(0);
}

bool CMftRecord::GetRecordNumber(std::uint32_t* pdwNo) const {
  if (m_nSignature != 2) return false;
  auto no = ByteReader(m_strHeader).u32at(0x2C);
  if (!no) return false;
  *pdwNo = *no;
  return true;
}

std::uint16_t CMftRecord::GetFlags() const {
  return ByteReader(m_strHeader).u16at(0x16).value_or(0);
}

namespace {

// The form byte of a $DATA attribute: true for resident, false for non-resident; nothing when
// it is neither (or missing).
std::optional<bool> ResidentForm(ByteSpan dataAttr) {
  auto form = ByteReader(dataAttr).u8at(0x08);
  if (!form || *form > 1) return std::nullopt;
  return *form == 0;
}

// Mapping-pair bytes of a non-resident $DATA attribute, to the attribute's end; else empty.
ByteSpan RunsOf(ByteSpan dataAttr) {
  ByteReader r(dataAttr);
  auto form = r.u8at(0x08);
  auto off = r.u16at(0x20);
  if (!form || *form != 1 || !off || *off >= dataAttr.size()) return {};
  return dataAttr.subspan(*off);
}

}  // namespace

bool CMftRecord::IsDataResident(bool* pbResident) const {
  const auto resident = ResidentForm(GetDataAttribute());
  if (!resident) return false;
  *pbResident = *resident;
  return true;
}

bool CMftRecord::GetResidentData(ByteSpan* pData) const {
  return ResidentValue(GetDataAttribute(), pData);
}

ByteSpan CMftRecord::GetDataRuns() const { return RunsOf(GetDataAttribute()); }

bool CMftRecord::GetStandardTimes(_tagMftTimes* pTimes) const {
  return StandardTimesOf(GetAttribute(kAttrStandardInformation), pTimes);
}

bool StandardTimesOf(ByteSpan attr, _tagMftTimes* pTimes) {
  ByteSpan v;
  if (!ResidentValue(attr, &v) || v.size() < 0x20) return false;
  // The 0x20 bytes checked above hold every time read here.
  pTimes->createTime = LoadU64(v, 0x00);
  pTimes->modifyTime = LoadU64(v, 0x08);
  pTimes->accessTime = LoadU64(v, 0x18);
  return true;
}

bool CMftRecord::GetFileName(_tagMftFileName* pFileName) const {
  return FileNameOf(GetAttribute(kAttrFileName), pFileName);
}

bool FileNameOf(ByteSpan attr, _tagMftFileName* pFileName) {
  ByteSpan v;
  if (!ResidentValue(attr, &v) || v.size() < 0x42) return false;
  const std::size_t units = std::to_integer<std::uint8_t>(v[0x40]);
  auto raw = ByteReader(v).sub(0x42, 2 * units);
  if (!raw) return false;
  // One pass to the first zero unit: most names are ASCII, and those are taken a byte a unit
  // on the way; any other name goes through the general conversion afterwards.
  std::string& name = pFileName->name;
  name.resize(units);
  const ByteSpan in = *raw;
  char* out = name.data();  // locals: the stores through out cannot move what the loop reads
  std::size_t n = 0;
  unsigned high = 0;        // any bit above the seventh in a unit: not ASCII
  for (; n < units; ++n) {
    const std::uint16_t u = LoadU16(in, 2 * n);
    if (u == 0) break;
    high |= u & 0xFF80u;
    out[n] = static_cast<char>(u);
  }
  const bool ascii = high == 0;
  // Fixed fields inside the 0x42 bytes checked at the top.
  pFileName->parentNo = LoadU32(v, 0x00);
  pFileName->parentSeq = LoadU16(v, 0x06);
  pFileName->createTime = LoadU64(v, 0x08);
  pFileName->modifyTime = LoadU64(v, 0x10);
  pFileName->accessTime = LoadU64(v, 0x20);
  pFileName->allocatedSize = LoadU64(v, 0x28);
  pFileName->realSize = LoadU64(v, 0x30);
  pFileName->nameSpace = std::to_integer<std::uint8_t>(v[0x41]);
  pFileName->nameUtf16 = raw->first(2 * n);
  name.resize(ascii ? n : 0);
  if (!ascii) AppendUtf16LeAsUtf8(pFileName->nameUtf16, name);
  return true;
}

bool CMftRecord::GetDataInfo(_tagMftData* pData) const { return DataInfoOf(GetDataAttribute(), pData); }

bool DataInfoOf(ByteSpan a, _tagMftData* pData) {
  if (a.empty()) return false;
  ByteReader r(a);
  const auto form = ResidentForm(a);
  if (!form) {
    pData->isResident = false;
    return true;
  }
  const bool resident = *form;
  pData->isResident = resident;
  if (resident) {
    ByteSpan v;
    if (ResidentValue(a, &v)) {
      pData->size = v.size();
      pData->residentData = v;
    }
    pData->initializedSize = pData->size;
    return true;
  }
  pData->lowestVcn = r.u64at(0x10).value_or(0);
  pData->size = r.u64at(0x30).value_or(0);
  pData->initializedSize = r.u64at(0x38).value_or(pData->size);
  const std::uint16_t flags = r.u16at(0x0C).value_or(0);
  pData->isCompressed = (flags & 0x00FF) != 0;
  pData->compressionUnit = r.u8at(0x22).value_or(0);
  ByteSpan runs = RunsOf(a);
  pData->clusters.clear();
  pData->runsOk = !runs.empty() && ParseDataRuns(runs, pData->clusters);
  // The runs must map the range the header says this extent covers, no more and no less.
  const auto highestVcn = r.u64at(0x18);
  if (pData->runsOk && (!highestVcn || !RunsMatchVcnRange(pData->clusters, pData->lowestVcn, *highestVcn)))
    pData->runsOk = false;
  return true;
}

std::uint32_t AttributeTypeOf(ByteSpan attr) { return TypeOf(attr); }

bool AttributeNameOf(ByteSpan attr, std::string* name) {
  ByteReader r(attr);
  const auto units = r.u8at(0x09);
  const auto offset = r.u16at(0x0A);
  if (!units || *units == 0 || !offset) return false;
  auto raw = r.sub(*offset, 2 * std::size_t{*units});
  if (!raw) return false;
  name->clear();
  AppendUtf16LeAsUtf8(*raw, *name);
  return true;
}

}  // namespace fernquill
