// The zip family (zip, DOCX/XLSX/PPTX, ODT/ODS/ODP, EPUB, APK, JAR): local entries ("PK\3\4",
// 30 bytes, name, extra, data), the central directory ("PK\1\2", 46 bytes, name, extra,
// comment, per entry), zip64 records, and the end of central directory ("PK\5\6", 22 bytes
// and a comment), which ends the file. The end record must point back at a central directory
// that parses whole and whose first entry begins at the start; every entry's data must decode
// to its CRC and size. What the entries are named says which kind of document the zip is.
#include <algorithm>

#include "carve/inflate.h"

namespace fernquill::carve {
namespace {

bool Header(ByteSpan h) {
  // Version needed below 10.0 and a name of some length.
  return h.size() >= 30 && LoadU16(h, 4) < 100 && LoadU16(h, 26) > 0 && LoadU16(h, 26) < 1024;
}

struct Central {
  std::uint64_t at = 0, size = 0, count = 0;
};

// The central directory an end record at p describes; nothing when p is no end record of a
// zip that starts at the start.
std::optional<Central> CentralOf(Input& in, std::uint64_t p) {
  const auto e = in.At(p, 22);
  if (!e || !Same(*e, 0, "PK\x05\x06") || LoadU16(*e, 4) != 0 || LoadU16(*e, 6) != 0) return std::nullopt;
  Central c{LoadU32(*e, 16), LoadU32(*e, 12), LoadU16(*e, 10)};
  if (c.at == 0xFFFFFFFFu || c.size == 0xFFFFFFFFu || c.count == 0xFFFF) {
    // zip64: a locator ("PK\6\7") right before the end record names the zip64 end record.
    const auto loc = p >= 20 ? in.At(p - 20, 20) : std::nullopt;
    if (!loc || !Same(*loc, 0, "PK\x06\x07")) return std::nullopt;
    const std::uint64_t rec_at = LoadU64(*loc, 8);
    const auto rec = in.At(rec_at, 56);
    if (!rec || !Same(*rec, 0, "PK\x06\x06")) return std::nullopt;
    c = {LoadU64(*rec, 48), LoadU64(*rec, 40), LoadU64(*rec, 32)};
    if (c.at > rec_at || c.size != rec_at - c.at) return std::nullopt;
    return c;
  }
  if (c.at > p || c.size != p - c.at) return std::nullopt;
  return c;
}

struct Named {
  std::string name;
  std::uint64_t local = 0;  // where its local entry begins
};

// Walks the central directory; the entries' names go to names. False unless it parses whole.
bool CentralParses(Input& in, const Central& c, std::vector<Named>* names) {
  std::uint64_t pos = c.at;
  for (std::uint64_t i = 0; i < c.count; ++i) {
    const auto h = in.At(pos, 46);
    if (!h || !Same(*h, 0, "PK\x01\x02")) return false;
    const std::uint16_t nlen = LoadU16(*h, 28), xlen = LoadU16(*h, 30), clen = LoadU16(*h, 32);
    const std::uint64_t local = LoadU32(*h, 42);
    if (i == 0 && local != 0) return false;  // the first entry is where the zip begins
    if (names->size() < 256) {
      if (auto name = in.At(pos + 46, nlen)) names->push_back({std::string(AsText(*name)), local});
    }
    pos += 46 + std::uint64_t{nlen} + xlen + clen;
  }
  return pos == c.at + c.size;
}

// Whether the entries' data decode to what their local headers promise (CRC-32 and size; a
// data descriptor after the data when the header left them out), from the start on. Past
// kChecked bytes of entries the rest is taken on the central directory's word.
struct EntryCheck {
  bool held = true;
  std::uint64_t bad = 0;      // where the first entry that did not hold begins
  std::uint64_t bad_end = 0;  // where its data would end by its header
};
EntryCheck CheckEntries(Input& in, std::uint64_t central) {
  EntryCheck fail{false, 0, 0};
  constexpr std::uint64_t kChecked = std::uint64_t{64} << 20;
  std::uint64_t pos = 0;
  while (pos < central && pos < kChecked) {
    const auto h = in.At(pos, 30);
    fail.bad = pos;
    fail.bad_end = pos + 30;
    if (!h || !Same(*h, 0, "PK\x03\x04")) return fail;
    const std::uint16_t flags = LoadU16(*h, 6), method = LoadU16(*h, 8);
    std::uint32_t crc = LoadU32(*h, 14);
    std::uint64_t csize = LoadU32(*h, 18), usize = LoadU32(*h, 22);
    const std::uint64_t data = pos + 30 + LoadU16(*h, 26) + LoadU16(*h, 28);
    if (csize == 0xFFFFFFFFu || usize == 0xFFFFFFFFu) return {};  // zip64 sizes: not followed here
    const bool descriptor = (flags & 8) != 0;
    std::uint64_t end = data + csize;
    fail.bad_end = end;
    if (method == 8) {
      const Inflated z = Inflate(in, data, descriptor ? MostInflated(in.limit() - std::min(data, in.limit())) : usize);
      if (!z.ok) return fail;
      if (descriptor) {
        // CRC, sizes, after an optional signature.
        const auto d = in.At(z.end, 16);
        if (!d) return fail;
        const std::size_t skip = Same(*d, 0, "PK\x07\x08") ? 4 : 0;
        crc = LoadU32(*d, skip);
        csize = LoadU32(*d, skip + 4);
        usize = LoadU32(*d, skip + 8);
        end = z.end + skip + 12;
        if (csize != z.end - data) return fail;
      } else if (z.end != data + csize) {
        return fail;
      }
      if (z.crc != crc || z.size != usize) return fail;
    } else if (method == 0) {
      if (descriptor) return {};  // a stored entry of unknown size: nothing says where it ends
      std::uint32_t sum = 0;
      for (std::uint64_t done = 0; done < csize;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(Input::kWindow, csize - done));
        const auto part = in.At(data + done, n);
        if (!part) return fail;
        sum = Crc32(sum, *part);
        done += n;
      }
      if (sum != crc) return fail;
    } else if (descriptor) {
      return {};  // another method with a descriptor: its end is not known here
    }
    pos = end;
  }
  return {};
}

// The text of the first <dc:title> in xml, its entities decoded.
std::string XmlTitle(std::string_view xml) {
  std::size_t at = xml.find("<dc:title");
  if (at == std::string_view::npos) return {};
  at = xml.find('>', at);
  const std::size_t end = xml.find("</dc:title>", at);
  if (at == std::string_view::npos || end == std::string_view::npos) return {};
  std::string_view t = xml.substr(at + 1, end - at - 1);
  std::string out;
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  while (!t.empty()) {
    bool done = false;
    for (const auto& [e, c] : kEntities) {
      if (t.starts_with(e)) {
        out += c;
        t.remove_prefix(e.size());
        done = true;
        break;
      }
    }
    if (!done) {
      out += t[0];
      t.remove_prefix(1);
    }
  }
  return out;
}

// The title an Office, ODF or EPUB document keeps in its metadata part.
std::string DocumentTitle(Input& in, const std::vector<Named>& names) {
  for (const Named& n : names) {
    if (n.name != "docProps/core.xml" && n.name != "meta.xml" && !n.name.ends_with(".opf")) continue;
    const auto h = in.At(n.local, 30);
    if (!h || !Same(*h, 0, "PK\x03\x04")) return {};
    const std::uint16_t method = LoadU16(*h, 8);
    const std::uint64_t data = n.local + 30 + LoadU16(*h, 26) + LoadU16(*h, 28);
    const std::uint64_t csize = LoadU32(*h, 18);
    std::string xml;
    if (method == 8) {
      Inflate(in, data, std::uint64_t{1} << 20, &xml, std::size_t{64} << 10);
    } else if (method == 0 && csize <= (64u << 10)) {
      if (auto raw = in.At(data, static_cast<std::size_t>(csize))) xml = std::string(AsText(*raw));
    }
    return SafeName(XmlTitle(xml));
  }
  return {};
}

std::string Subtype(Input& in, const std::vector<Named>& names) {
  auto has = [&](std::string_view prefix) {
    return std::any_of(names.begin(), names.end(), [&](const Named& n) { return n.name.starts_with(prefix); });
  };
  if (!names.empty() && names.front().name == "mimetype") {
    // ODF and EPUB keep their media type first, stored, right after its 38-byte local entry.
    if (auto h = in.At(0, 30); h && LoadU16(*h, 8) == 0 && LoadU32(*h, 18) < 128) {
      if (auto type = in.At(30 + LoadU16(*h, 26) + LoadU16(*h, 28), LoadU32(*h, 18))) {
        const std::string_view t = AsText(*type);
        if (t == "application/epub+zip") return "epub";
        if (t.ends_with(".text")) return "odt";
        if (t.ends_with(".spreadsheet")) return "ods";
        if (t.ends_with(".presentation")) return "odp";
        if (t.ends_with(".graphics")) return "odg";
      }
    }
  }
  if (has("word/")) return "docx";
  if (has("xl/")) return "xlsx";
  if (has("ppt/")) return "pptx";
  if (has("AndroidManifest.xml") || has("classes.dex")) return "apk";
  if (has("META-INF/MANIFEST.MF")) return "jar";
  return "zip";
}

Walk WalkZip(Input& in) {
  std::uint64_t pos = 0;
  while (true) {
    const auto end = FindForward(in, pos, in.limit(), "PK\x05\x06");
    if (!end) break;
    pos = *end + 4;
    const std::optional<Central> c = CentralOf(in, *end);
    if (!c) continue;
    std::vector<Named> names;
    if (!CentralParses(in, *c, &names)) continue;
    const auto e = in.At(*end, 22);
    const std::uint64_t length = *end + 22 + LoadU16(*e, 20);
    const EntryCheck check = CheckEntries(in, c->at);
    Walk w = in.Fits(0, length) && check.held ? Whole(length) : Guessed(std::min(length, in.limit()));
    w.extension = Subtype(in, names);
    w.name = DocumentTitle(in, names);
    if (w.extension != "zip" && w.extension != "apk" && w.extension != "jar") w.group = CarvedGroup::kDocuments;
    return w;
  }
  // No end record points back here: the zip is cut short, or its end lies elsewhere (a second
  // piece). Its entries hold up to the first that does not; that one's data reaches at most to
  // where its header says, so the break lies before there.
  const EntryCheck check = CheckEntries(in, in.limit());
  Walk w = Guessed(std::min({in.next_start(), in.limit(), std::max<std::uint64_t>(check.bad_end, 30)}));
  w.sure = check.bad;
  return w;
}

}  // namespace

extern const Format kZip{"zip", CarvedGroup::kArchives, std::uint64_t{4} << 30, "PK\x03\x04", 0, Header, WalkZip, true};

}  // namespace fernquill::carve
