// One MFT FILE record: signature and update-sequence check, the attribute walk, and the
// accessors for the attributes the engine reads (0x10 $STANDARD_INFORMATION, 0x30 $FILE_NAME,
// 0x80 $DATA). The record is decoded in place: CMftRecord holds spans into the caller's buffer,
// so it is only valid while that buffer is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ntfs/data_runs.h"
#include "util/byte_reader.h"
#include "util/text.h"

namespace fernquill {

inline constexpr std::uint32_t kAttrStandardInformation = 0x10;
inline constexpr std::uint32_t kAttrAttributeList = 0x20;
inline constexpr std::uint32_t kAttrFileName = 0x30;
inline constexpr std::uint32_t kAttrData = 0x80;

// Marks a time the record does not hold; shown as an empty text.
inline constexpr std::uint64_t kNoFileTime = ~std::uint64_t{0};

// Times are FILETIMEs (100 ns since 1601, UTC); they become texts only when shown.
struct _tagMftTimes {
  std::uint64_t createTime = kNoFileTime;
  std::uint64_t modifyTime = kNoFileTime;
  std::uint64_t accessTime = kNoFileTime;
};

struct _tagMftFileName {
  std::uint32_t parentNo = 0;  // low 32 bits of the parent reference
  std::uint16_t parentSeq = 0;  // the parent reference's sequence number (its top 16 bits)
  std::uint64_t createTime = kNoFileTime;
  std::uint64_t modifyTime = kNoFileTime;
  std::uint64_t accessTime = kNoFileTime;
  std::uint64_t allocatedSize = 0;
  std::uint64_t realSize = 0;
  std::uint8_t nameSpace = 0;  // 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
  ByteSpan nameUtf16;          // the name's UTF-16LE bytes, cut at a zero unit
  std::string name;            // the same in UTF-8
};

struct _tagMftData {
  bool isResident = false;
  ByteSpan residentData;                   // the value when resident
  std::vector<_tagClusterList> clusters;   // the runs when not resident
  bool runsOk = true;                      // false when the mapping pairs did not decode
  std::uint64_t size = 0;                  // value length, or the data size
  std::uint64_t initializedSize = 0;       // bytes written; the rest up to size reads as zeros
  std::uint64_t lowestVcn = 0;             // first cluster of the file this extent maps
  bool isCompressed = false;               // attribute flag 0x0001
  std::uint8_t compressionUnit = 0;        // log2 of clusters per unit (4: 16 clusters)
};

// The attributes the engine reads, found in one walk: each as GetAttribute (or, for data,
// GetDataAttribute) would return it; empty when the record has none.
struct _tagMftAttributes {
  ByteSpan standardInformation;
  ByteSpan attributeList;
  ByteSpan fileName;
  ByteSpan data;
  bool namedData = false;      // some $DATA has a name (an alternate stream)
  std::uint8_t longNames = 0;  // $FILE_NAMEs in the POSIX, Win32 or Win32-and-DOS name space
};

class CMftRecord {
 public:
  int m_nSignature = 0;                 // 1 "FILE*" (old layout), 2 "FILE0", 0 before decoding
  ByteSpan m_strHeader;                 // bytes 0 up to the first attribute
  std::vector<ByteSpan> m_arrAttributes;  // every attribute, header and value, in record order

  void Clear() {
    m_nSignature = 0;
    m_strHeader = {};
    m_arrAttributes.clear();  // keeps its storage for the next record
  }

  // The first attribute of the type, or empty. For $FILE_NAME the name the user knows the
  // entry by: the first Win32, Win32-and-DOS or POSIX name, else the first DOS 8.3 name; names
  // of other name spaces are passed over.
  ByteSpan GetAttribute(std::uint32_t dwType) const;
  // The file's content: the first $DATA without a name (named ones are alternate streams).
  ByteSpan GetDataAttribute() const;
  // The four at once, for the scan, which needs every one of them for every record.
  void FindAttributes(_tagMftAttributes* pOut) const;
  // The base record reference at 0x20 (record number in the low 48 bits, sequence number in
  // the high 16); 0 in a base record, set in the extension records of a file whose attributes
  // overflow into more records (listed by its $ATTRIBUTE_LIST).
  std::uint64_t GetBaseReference() const;
  std::uint16_t GetSequenceNumber() const;
  // The record number at 0x2C; only "FILE0" records carry one.
  bool GetRecordNumber(std::uint32_t* pdwNo) const;
  // Flags at 0x16: bit 0 in use, bit 1 directory. 0 when the header is too short.
  std::uint16_t GetFlags() const;
  // Of the unnamed $DATA attribute. False when there is none or its form byte is neither 0 nor 1.
  bool IsDataResident(bool* pbResident) const;
  bool GetResidentData(ByteSpan* pData) const;
  // Mapping-pair bytes of the unnamed non-resident $DATA, to the attribute's end; else empty.
  ByteSpan GetDataRuns() const;
  bool GetStandardTimes(_tagMftTimes* pTimes) const;
  bool GetFileName(_tagMftFileName* pFileName) const;
  bool GetDataInfo(_tagMftData* pData) const;
};

// Checks the signature and the update sequence of one record of the MFT's record size and
// decodes it into pOut. The true bytes of every 512-byte stride's end are put back into
// pRecord. False when the signature is not "FILE*"/"FILE0" or a stride end does not hold the
// update sequence number.
bool ParseFileRecord(std::span<std::byte> pRecord, CMftRecord* pOut);

// The value of a resident attribute, or nothing when the attribute is not resident or its
// value does not lie inside it.
bool ResidentValue(ByteSpan attr, ByteSpan* value);

// What CMftRecord's getters decode, from an attribute already found: a $STANDARD_INFORMATION,
// a $FILE_NAME, an unnamed $DATA (empty spans decode to false, as a missing attribute does).
bool StandardTimesOf(ByteSpan attr, _tagMftTimes* pTimes);
bool FileNameOf(ByteSpan attr, _tagMftFileName* pFileName);
bool DataInfoOf(ByteSpan dataAttr, _tagMftData* pData);

// An attribute's type, 0 when its header is cut short.
std::uint32_t AttributeTypeOf(ByteSpan attr);
// An attribute's name (of a named $DATA: the stream's) in UTF-8; false when it has none or the
// name does not lie inside the attribute.
bool AttributeNameOf(ByteSpan attr, std::string* name);


}  // namespace fernquill
