// Shared by the core tests: where the fixture images are, and their manifests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fqtest {

inline std::string FixtureDir() {
  const char* d = std::getenv("FERNQUILL_FIXTURES");
  return d ? d : "fixtures";
}
inline std::string Fixture(const std::string& rel) { return FixtureDir() + "/" + rel; }

struct ManifestEntry {
  bool dir = false;
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  bool deleted = false;
  bool intact = true;
  std::string tags;  // comma-separated, may be empty
  bool has_tag(const std::string& t) const {
    std::string padded = "," + tags + ",";
    return padded.find("," + t + ",") != std::string::npos ||
           padded.find("," + t + "=") != std::string::npos;
  }
};

inline std::vector<ManifestEntry> ReadManifest(const std::string& file) {
  std::vector<ManifestEntry> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string part;
    while (std::getline(ss, part, '\t')) f.push_back(part);
    if (f.size() < 6) continue;
    ManifestEntry e;
    e.dir = f[0] == "dir";
    e.path = f[1];
    e.size = std::stoull(f[2]);
    e.sha256 = f[3];
    e.deleted = f[4] == "deleted";
    e.intact = f[5] != "overwritten";
    if (f.size() > 6) e.tags = f[6];
    out.push_back(e);
  }
  return out;
}

}  // namespace fqtest
