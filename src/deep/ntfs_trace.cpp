// The search for NTFS volumes that were: every sector of the pass is looked at for a FILE
// record (its update sequence checked), an INDX block (folders' names, and where the block
// lies in its folder's index) and an NTFS boot sector, the main one or the copy at a volume's
// end. Only where each was found is kept (a few bytes a record), so that memory grows with what
// was found, never with the volume. Afterwards the boot sectors say where volumes began and
// their geometry (with none left, the MFT's own record and its mirror's copy of it do); the
// records a volume's MFT holds are those whose own number puts them at its start (record n lies
// n records past the MFT's first byte), or at the start of another piece of the MFT inside the
// volume; from those pieces the MFT's runs are made again, and the NTFS engine reads the volume
// through them, with the cluster size the old folders' index blocks confirm (a later format's
// boot sector may give another), folders whose records are gone named by their parents' index.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "deep/trace_search.h"
#include "engine/ntfs_found.h"
#include "ntfs/boot.h"
#include "ntfs/file_record.h"
#include "ntfs/index_block.h"
#include "util/byte_reader.h"

namespace fernquill {
namespace {

// A FILE record as found: where, and what places it.
struct FoundRecord {
  std::uint64_t offset = 0;  // of the volume searched
  std::uint32_t number = 0;  // its own number (header 0x2C)
  std::uint16_t size = 0;    // bytes: 1024, 2048 or 4096
};

// A folder an INDX block names: its record, its parent's, its name (in the names pool).
struct FoundName {
  std::uint64_t offset = 0;  // of the block
  std::uint32_t number = 0;
  std::uint32_t parent = 0;
  std::uint32_t nameOffset = 0, nameLength = 0;
};

// An INDX block: where, which folder's (its entries' parent), which VCN of that folder's index.
struct FoundIndex {
  std::uint64_t offset = 0;
  std::uint64_t vcn = 0;
  std::uint32_t owner = 0;
  std::uint16_t size = 0;
};

struct FoundBoot {
  std::uint64_t offset = 0;
  _tagNtfsBoot boot;
};

// The first run's cluster of the unnamed $DATA of the record at `at`: for the MFT's own record
// where its MFT begins, for $MFTMirr's where the mirror does. False when it does not decode.
bool FirstLcnAt(Volume& vol, std::uint64_t at, std::uint16_t size, std::uint32_t number, std::uint64_t* lcn) {
  std::vector<std::byte> bytes(size);
  CMftRecord rec;
  std::uint32_t no = 0;
  _tagMftData data;
  if (!ReadExact(vol, at, bytes) || !ParseFileRecord(bytes, &rec) || !rec.GetRecordNumber(&no) || no != number ||
      !rec.GetDataInfo(&data) || data.isResident || data.lowestVcn != 0 || data.clusters.empty() ||
      data.clusters[0].sparse || data.clusters[0].startLcn <= 0)
    return false;
  *lcn = static_cast<std::uint64_t>(data.clusters[0].startLcn);
  return true;
}

// Caps on what a damaged or hostile volume can make the search keep besides records.
constexpr std::size_t kMaxBoots = 256;
constexpr std::size_t kMaxVolumes = 32;
constexpr std::size_t kMaxNameBytes = std::size_t{64} << 20;
constexpr std::size_t kMaxBlocks = std::size_t{1} << 20;
constexpr std::size_t kIndexVotes = 64;  // index blocks looked at to tell a cluster size

std::uint32_t Word(const std::byte* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}
constexpr std::uint32_t kFileMagic = 0x454C4946;  // "FILE"
constexpr std::uint32_t kIndxMagic = 0x58444E49;  // "INDX"
constexpr std::uint32_t kNtfsMagic = 0x5346544E;  // "NTFS" at byte 3 of a boot sector

class NtfsTraceSearch final : public TraceSearch {
 public:
  void Consume(std::uint64_t offset, std::span<const std::byte> bytes) override {
    // A record cut by the previous block's end is finished with this block's first bytes.
    if (carry_size_ != 0) {
      if (offset == carry_at_ + carry_have_ && bytes.size() >= carry_size_ - carry_have_) {
        std::memcpy(carry_.data() + carry_have_, bytes.data(), carry_size_ - carry_have_);
        const std::span<std::byte> whole(carry_.data(), carry_size_);
        if (carry_index_) {
          CheckIndex(carry_at_, whole);
        } else {
          CheckRecord(carry_at_, whole);
        }
      }
      carry_size_ = 0;
    }
    const std::size_t n = bytes.size();
    const std::byte* p = bytes.data();
    // One 4-byte compare a sector for each signature; the rest only on a hit.
    for (std::size_t k = 0; n - k >= 512; k += 512) {
      const std::uint32_t w = Word(p + k);
      if (w == kFileMagic) {
        OnStructure(offset + k, bytes.subspan(k), false);
      } else if (w == kIndxMagic) {
        OnStructure(offset + k, bytes.subspan(k), true);
      } else if (Word(p + k + 3) == kNtfsMagic) {
        OnBoot(offset + k, bytes.subspan(k, 512));
      }
    }
  }

  std::vector<FoundVolume> Solve(const VolumeSource& source, const std::vector<ByteRange>& listed,
                                 const ScanControl& ctl) override;

 private:
  void OnStructure(std::uint64_t at, std::span<const std::byte> rest, bool index) {
    // The update sequence has one word per 512-byte stride and one for its number: it tells the
    // record's (or the index block's) size before anything else is read.
    const auto u16 = [&](std::size_t o) {
      return static_cast<unsigned>(std::to_integer<unsigned>(rest[o]) | std::to_integer<unsigned>(rest[o + 1]) << 8);
    };
    const unsigned count = u16(6);
    if (count != 3 && count != 5 && count != 9) return;
    const std::size_t size = std::size_t{count - 1} * 512;
    if (rest.size() < size) {
      std::memcpy(carry_.data(), rest.data(), rest.size());
      carry_at_ = at;
      carry_have_ = rest.size();
      carry_size_ = size;
      carry_index_ = index;
      return;
    }
    std::memcpy(scratch_.data(), rest.data(), size);
    if (index) {
      CheckIndex(at, std::span<std::byte>(scratch_.data(), size));
    } else {
      CheckRecord(at, std::span<std::byte>(scratch_.data(), size));
    }
  }

  // Only folders are kept, by their long names: what names a folder whose record is gone.
  void CheckIndex(std::uint64_t at, std::span<std::byte> bytes) {
    entries_.clear();
    ParseIndexBlock(bytes, &entries_);
    if (!entries_.empty() && blocks_.size() < kMaxBlocks) {
      ByteReader r{ByteSpan(bytes)};
      blocks_.push_back({at, r.u64at(0x10).value_or(0), static_cast<std::uint32_t>(entries_[0].parentRef),
                         static_cast<std::uint16_t>(bytes.size())});
    }
    for (const _tagIndexName& e : entries_) {
      if (!e.IsDirectory() || e.nameSpace == 2 || e.name.empty() || names_.size() >= kMaxNameBytes) continue;
      FoundName n;
      n.offset = at;
      n.number = static_cast<std::uint32_t>(e.fileRef);
      n.parent = static_cast<std::uint32_t>(e.parentRef);
      n.nameOffset = static_cast<std::uint32_t>(names_.size());
      n.nameLength = static_cast<std::uint32_t>(e.name.size());
      names_ += e.name;
      folders_.push_back(n);
    }
  }

  void CheckRecord(std::uint64_t at, std::span<std::byte> bytes) {
    if (!ParseFileRecord(bytes, &record_)) return;
    std::uint32_t number = 0;
    if (!record_.GetRecordNumber(&number)) return;
    records_.push_back({at, number, static_cast<std::uint16_t>(bytes.size())});
  }

  void OnBoot(std::uint64_t at, std::span<const std::byte> sector) {
    if (boots_.size() >= kMaxBoots || std::memcmp(sector.data() + 3, "NTFS    ", 8) != 0) return;
    if (std::to_integer<unsigned>(sector[510]) != 0x55 || std::to_integer<unsigned>(sector[511]) != 0xAA) return;
    FoundBoot b;
    b.offset = at;
    if (ParseNtfsBoot(sector.first<512>(), &b.boot)) boots_.push_back(std::move(b));
  }

  std::vector<FoundRecord> records_;  // in the order found: by offset
  std::vector<FoundBoot> boots_;
  std::vector<FoundName> folders_;
  std::vector<FoundIndex> blocks_;
  std::string names_;
  std::vector<_tagIndexName> entries_;
  CMftRecord record_;
  std::array<std::byte, 4096> scratch_{};
  std::array<std::byte, 4096> carry_{};
  std::uint64_t carry_at_ = 0;
  std::size_t carry_have_ = 0, carry_size_ = 0;
  bool carry_index_ = false;
};

// Whether [begin, end) meets any of the ranges (sorted by begin, merged).
bool Meets(const std::vector<ByteRange>& ranges, std::uint64_t begin, std::uint64_t end) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), begin,
                             [](std::uint64_t v, const ByteRange& r) { return v < r.begin; });
  if (it != ranges.begin() && std::prev(it)->end > begin) return true;
  return it != ranges.end() && it->begin < end;
}

std::vector<ByteRange> Merged(std::vector<ByteRange> v) {
  std::sort(v.begin(), v.end(), [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
  std::vector<ByteRange> out;
  for (const ByteRange& r : v) {
    if (r.end <= r.begin) continue;
    if (!out.empty() && r.begin <= out.back().end) {
      out.back().end = std::max(out.back().end, r.end);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

// A volume as its boot sector places it.
struct Candidate {
  std::uint64_t start = 0;
  _tagNtfsBoot boot;
  std::uint64_t placed = 0;  // records found where the MFT's first run puts them
};

// The MFT's runs for the records of one volume (offsets from its start), each at the slot of
// its own number: a piece of the MFT is where records lie n records past a common first byte;
// the pieces, in the order of their numbers, are laid end to end with holes between.
std::vector<_tagClusterList> RunsOf(const std::vector<FoundRecord>& recs, std::uint64_t start,
                                    const _tagNtfsBoot& boot) {
  const auto cs = static_cast<std::int64_t>(boot.clusterSize);
  const auto rs = static_cast<std::int64_t>(boot.fileRecordSize);
  // First byte of the piece (may lie before the volume for a piece far into the MFT) → the
  // lowest and highest record number found there.
  std::map<std::int64_t, std::pair<std::uint64_t, std::uint64_t>> pieces;
  for (const FoundRecord& r : recs) {
    const std::int64_t base = static_cast<std::int64_t>(r.offset - start) - static_cast<std::int64_t>(r.number) * rs;
    if (base % cs != 0) continue;  // an MFT piece starts on a cluster
    auto [it, fresh] = pieces.try_emplace(base, r.number, r.number);
    if (!fresh) {
      it->second.first = std::min<std::uint64_t>(it->second.first, r.number);
      it->second.second = std::max<std::uint64_t>(it->second.second, r.number);
    }
  }
  // In VCNs of the MFT: [first, end) at LCN base / cs + first.
  struct Span {
    std::uint64_t first, end;
    std::int64_t lcn0;  // the LCN of VCN 0 by this piece's placing
  };
  std::vector<Span> spans;
  for (const auto& [base, nums] : pieces) {
    const std::uint64_t first = nums.first * static_cast<std::uint64_t>(rs) / static_cast<std::uint64_t>(cs);
    const std::uint64_t end = ((nums.second + 1) * static_cast<std::uint64_t>(rs) + static_cast<std::uint64_t>(cs) - 1) /
                              static_cast<std::uint64_t>(cs);
    spans.push_back({first, end, base / cs});
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
  std::vector<_tagClusterList> runs;
  std::uint64_t vcn = 0;
  for (const Span& s : spans) {
    const std::uint64_t first = std::max(s.first, vcn);
    if (first >= s.end) continue;  // two placings of the same slots: the first one holds
    // An MFT is no longer than its volume: a number that would put a record further is no
    // record of this one (and the holes before it would cost the scan room for nothing).
    if (s.end > boot.totalClusters) continue;
    const std::int64_t lcn = s.lcn0 + static_cast<std::int64_t>(first);
    if (lcn < 0 || static_cast<std::uint64_t>(lcn) + (s.end - first) > boot.totalClusters) continue;
    if (first > vcn) runs.push_back({runs.empty() ? 0 : runs.back().startLcn, first - vcn, true});
    runs.push_back({lcn, s.end - first, false});
    vcn = s.end;
  }
  return runs;
}

// The cluster size of a volume whose MFT's own record is gone (a quick format with another
// cluster size keeps the boot sector of the new one): a folder's index block found at byte P,
// at VCN v of the folder's index allocation, lies where the folder's runs put VCN v, so P =
// start + LCN * C (plus the block's place in its cluster when clusters are larger than index
// blocks: the VCN then counts 512 bytes). The size most blocks agree on; 0 when none tells.
std::uint32_t ClusterSizeByIndex(Volume& vol, std::uint64_t start, std::uint64_t end,
                                 const std::vector<FoundRecord>& recs, const std::vector<FoundIndex>& blocks,
                                 const std::vector<ByteRange>& listed) {
  std::unordered_map<std::uint32_t, const FoundRecord*> byNumber;
  for (const FoundRecord& r : recs) byNumber.emplace(r.number, &r);
  std::map<std::uint32_t, std::size_t> votes;
  std::size_t looked = 0;
  std::vector<std::byte> bytes;
  CMftRecord rec;
  for (const FoundIndex& b : blocks) {
    if (looked >= kIndexVotes) break;
    if (b.offset < start || b.offset >= end || Meets(listed, b.offset, b.offset + b.size)) continue;
    auto it = byNumber.find(b.owner);
    if (it == byNumber.end()) continue;
    ++looked;
    bytes.resize(it->second->size);
    if (!ReadExact(vol, it->second->offset, bytes) || !ParseFileRecord(bytes, &rec)) continue;
    for (ByteSpan a : rec.m_arrAttributes) {
      _tagMftData d;
      if (AttributeTypeOf(a) != 0xA0 || !DataInfoOf(a, &d) || d.isResident || !d.runsOk) continue;
      for (std::uint64_t cs = 512; cs <= 65536; cs *= 2) {
        const std::uint64_t unit = cs <= b.size ? cs : 512;
        if (b.vcn > UINT64_MAX / unit) continue;
        const std::uint64_t at = b.vcn * unit;  // bytes into the allocation
        std::uint64_t vcn = d.lowestVcn;
        for (const _tagClusterList& run : d.clusters) {
          if (at / cs < vcn || at / cs - vcn >= run.clusterCount) {
            vcn += run.clusterCount;
            continue;
          }
          if (!run.sparse && run.startLcn >= 0) {
            const std::uint64_t lcn = static_cast<std::uint64_t>(run.startLcn) + (at / cs - vcn);
            if (lcn <= (UINT64_MAX - start) / cs && start + lcn * cs + at % cs == b.offset) ++votes[static_cast<std::uint32_t>(cs)];
          }
          break;
        }
      }
    }
  }
  std::uint32_t best = 0;
  std::size_t most = 0;
  for (const auto& [cs, n] : votes) {
    if (n > most) best = cs, most = n;
  }
  return best;
}

std::vector<FoundVolume> NtfsTraceSearch::Solve(const VolumeSource& source, const std::vector<ByteRange>& listedIn,
                                                const ScanControl& ctl) {
  std::vector<FoundVolume> out;
  if (records_.empty()) return out;
  const std::unique_ptr<Volume> vol = OpenVolume(source);
  if (!vol) return out;
  const std::vector<ByteRange> listed = Merged(listedIn);

  // Records by the first byte of the MFT piece their number puts them in (and their size): how
  // many a placing of an MFT confirms, in one look-up.
  const auto key = [](std::uint64_t base, std::uint64_t size) { return base | (size / 1024) << 60; };
  std::unordered_map<std::uint64_t, std::uint64_t> byBase;
  std::unordered_set<std::uint64_t> zeroAt;  // where records numbered 0 lie
  for (const FoundRecord& r : records_) {
    const std::uint64_t lead = std::uint64_t{r.number} * r.size;
    if (r.offset >= lead) ++byBase[key(r.offset - lead, r.size)];
    if (r.number == 0) zeroAt.insert(r.offset);
  }

  // Where volumes began: a boot sector is the first sector of its volume, or the copy at
  // sector totalSectors. Each placing is tried; records where its MFT would hold them decide.
  std::vector<Candidate> cands;
  for (const FoundBoot& b : boots_) {
    const std::uint64_t bytes = b.boot.VolumeBytes();
    for (const std::uint64_t start : {b.offset, b.offset >= bytes ? b.offset - bytes : UINT64_MAX}) {
      if (start == UINT64_MAX) continue;
      if (std::any_of(cands.begin(), cands.end(), [&](const Candidate& c) { return c.start == start; })) continue;
      Candidate c;
      c.start = start;
      c.boot = b.boot;
      const auto it = byBase.find(key(start + b.boot.MftOffset(), b.boot.fileRecordSize));
      c.placed = it == byBase.end() ? 0 : it->second;
      if (c.placed > 0) cands.push_back(std::move(c));
    }
  }
  // No boot sector left: the MFT's own record says at which cluster the MFT begins, $MFTMirr's
  // (the record after it) where its mirror does, and the mirror holds a copy of record 0. The
  // one cluster size that puts such a copy there places the volume.
  {
    std::size_t tried = 0;
    for (std::size_t i = 0; i < records_.size() && tried < kMaxBoots; ++i) {
      const FoundRecord& r0 = records_[i];
      if (r0.number != 0 || ctl.stopped()) continue;
      ++tried;
      std::uint64_t mftLcn = 0, mirrLcn = 0;
      if (!FirstLcnAt(*vol, r0.offset, r0.size, 0, &mftLcn) ||
          !FirstLcnAt(*vol, r0.offset + r0.size, r0.size, 1, &mirrLcn) || mirrLcn == mftLcn)
        continue;
      for (std::uint64_t cs = 512; cs <= 65536; cs *= 2) {
        if (mftLcn > r0.offset / cs) break;
        const std::uint64_t start = r0.offset - mftLcn * cs;
        if (start % 512 != 0 || start >= vol->Size()) continue;
        const std::uint64_t mirror = start + mirrLcn * cs;
        if (!zeroAt.count(mirror)) continue;
        if (std::any_of(cands.begin(), cands.end(), [&](const Candidate& c) { return c.start == start; })) break;
        Candidate c;
        c.start = start;
        _tagNtfsBoot& b = c.boot;
        b.oemId = "NTFS    ";
        b.bytesPerSector = 512;
        b.sectorsPerCluster = static_cast<int>(cs / 512);
        b.clusterSize = static_cast<std::uint32_t>(cs);
        b.fileRecordSize = r0.size;
        b.mftLcn = mftLcn;
        b.mftMirrLcn = mirrLcn;
        // Where it ended is not known: as far as what was searched goes, but its last sector.
        b.totalSectors = (vol->Size() - start) / 512 - 1;
        b.totalClusters = b.totalSectors * 512 / cs;
        c.placed = byBase[key(r0.offset, r0.size)];
        cands.push_back(std::move(c));
        break;
      }
    }
  }

  // Most records first: of overlapping placings, the one its MFT confirms best wins.
  std::sort(cands.begin(), cands.end(), [](const Candidate& a, const Candidate& b) { return a.placed > b.placed; });
  std::vector<ByteRange> taken;

  for (Candidate& c : cands) {
    if (out.size() >= kMaxVolumes || ctl.stopped()) break;
    _tagNtfsBoot& boot = c.boot;
    // A volume cut short (an image of part of a disk, or a boot sector that claims more than
    // there is): what lies past the end of what was searched is not there to be read.
    const std::uint64_t bps = static_cast<std::uint64_t>(boot.bytesPerSector);
    if (c.start >= vol->Size()) continue;
    if (boot.VolumeBytes() > vol->Size() - c.start) {
      boot.totalSectors = (vol->Size() - c.start) / bps;
      boot.totalClusters = boot.VolumeBytes() / boot.clusterSize;
    }
    const std::uint64_t end = c.start + boot.VolumeBytes() + static_cast<std::uint64_t>(boot.bytesPerSector);
    if (Meets(Merged(taken), c.start, end)) continue;
    const std::uint64_t mft = c.start + boot.MftOffset();

    // The volume's records the volume as it stands does not already list.
    std::vector<FoundRecord> mine;
    bool ownRecord0 = false;
    for (const FoundRecord& r : records_) {
      if (r.offset < c.start || r.offset >= end || r.size != boot.fileRecordSize) continue;
      if (Meets(listed, r.offset, r.offset + r.size)) continue;
      if (r.number == 0 && r.offset == mft) ownRecord0 = true;
      mine.push_back(r);
    }
    if (mine.empty()) continue;

    FoundNtfsLayout layout;
    layout.boot = boot;
    // Its MFT's own record tells its runs whole; else they are pieced together from the records.
    if (!ownRecord0) {
      // The boot sector may be a later format's: the old volume's index blocks tell its clusters.
      const std::uint32_t cs = ClusterSizeByIndex(*vol, c.start, end, mine, blocks_, listed);
      if (cs != 0 && cs != boot.clusterSize && cs >= static_cast<std::uint32_t>(boot.bytesPerSector)) {
        boot.clusterSize = cs;
        boot.sectorsPerCluster = static_cast<int>(cs / static_cast<std::uint32_t>(boot.bytesPerSector));
        boot.totalClusters = boot.VolumeBytes() / cs;
      }
      layout.boot = boot;
      layout.mftRuns = RunsOf(mine, c.start, boot);
      if (layout.mftRuns.empty()) continue;
    }
    // Index blocks the volume as it stands uses are its own: they name its folders, not these.
    for (const FoundName& n : folders_) {
      if (n.offset >= c.start && n.offset < end && !Meets(listed, n.offset, n.offset + 512))
        layout.folderNames.push_back({n.number, n.parent, names_.substr(n.nameOffset, n.nameLength)});
    }
    // The clusters the volume as it stands uses now, in this volume's clusters.
    const std::uint64_t cs = boot.clusterSize;
    layout.inUse.assign(static_cast<std::size_t>((boot.totalClusters + 7) / 8), 0);
    for (const ByteRange& r : listed) {
      if (r.end <= c.start || r.begin >= c.start + boot.totalClusters * cs) continue;
      const std::uint64_t b = std::max(r.begin, c.start) - c.start;
      const std::uint64_t e = std::min(r.end - c.start, boot.totalClusters * cs);
      for (std::uint64_t k = b / cs; k < (e + cs - 1) / cs; ++k) {
        if ((k & 7) == 0 && (e + cs - 1) / cs - k >= 8) {
          layout.inUse[k >> 3] = 0xFF;
          k += 7;
          continue;
        }
        layout.inUse[k >> 3] = static_cast<std::uint8_t>(layout.inUse[k >> 3] | (1u << (k & 7)));
      }
    }

    VolumeSource window = source;
    window.offset = source.offset + c.start;
    window.length = end - c.start;
    if (source.length != 0) window.length = std::min(window.length, source.length > c.start ? source.length - c.start : 0);
    std::shared_ptr<Engine> engine = MakeFoundNtfsEngine(window, std::move(layout));
    const ScanError e = engine->Load(ctl);
    if (e != ScanError::kOk && e != ScanError::kStopped) continue;
    Entry root = engine->Root();
    std::vector<Entry> top;
    engine->List(root, &top);
    if (top.empty()) continue;

    FoundVolume f;
    f.kind = engine->Kind();
    f.start = c.start;
    f.cluster_size = boot.clusterSize;
    f.cluster_base = c.start;
    f.traces = mine.size();
    std::vector<ByteRange> claimed;
    engine->ClaimedRanges(&claimed);
    for (ByteRange& r : claimed) f.claimed.push_back({r.begin + c.start, r.end + c.start});
    f.engine = std::move(engine);
    taken.push_back({c.start, end});
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

std::unique_ptr<TraceSearch> MakeNtfsTraceSearch() { return std::make_unique<NtfsTraceSearch>(); }

}  // namespace fernquill
