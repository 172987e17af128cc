// Files found by what their bytes are, where no metadata names them any more: a search for
// the starts of known file types during the deep scan's one sequential pass, then a walk of
// each start's structure to the file's true end. Only space that nothing listed claims is
// carved, so that no file is listed twice.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "volume/sweep.h"
#include "volume/volume.h"

namespace fernquill {

// How sure a carve is of the file it cut.
enum class CarveCertainty : std::uint8_t {
  kWhole,      // the structure was followed to its end and its own checks held
  kEndGuessed, // the start is sure, the end was not found where the structure says
};

struct CarvedFile {
  std::vector<ByteRange> pieces;  // where its bytes lie, in order (more than one: fragmented)
  std::uint64_t size = 0;         // the sum of the pieces
  std::string extension;          // without the dot ("jpg", "docx")
  CarvedGroup group = CarvedGroup::kOther;
  std::string name;  // from the content (an EXIF date and camera, a title), with extension; "" when none
  std::int64_t time = std::numeric_limits<std::int64_t>::min();  // Unix seconds from the content; min: none
  CarveCertainty certainty = CarveCertainty::kWhole;
};

// Where a volume's clusters begin: every size bytes from base. A file a file system wrote
// begins at one of them.
struct ClusterGrid {
  std::uint64_t base = 0;
  std::uint32_t size = 512;
  bool Holds(std::uint64_t offset) const { return size != 0 && offset >= base && (offset - base) % size == 0; }
};

class Carver {
 public:
  // Files are looked for at every step bytes from base (a cluster of the volume, or a sector
  // when its geometry is unknown).
  Carver(std::uint64_t base, std::uint32_t step);
  ~Carver();
  Carver(const Carver&) = delete;
  Carver& operator=(const Carver&) = delete;

  // What the sweep hands every block to: it notes where known types start.
  SweepConsumer& HeaderScan();
  // After the sweep: walks each start that lies in no claimed range to its file's end, in
  // volume order; a start inside a file already cut (a thumbnail inside a photo) is no file of
  // its own. grids: the clusters of the volumes known to have been there (the volume as it
  // stands, those found by their traces); a start at no cluster of theirs is kept only when its
  // structure holds to its end (a volume formatted again with other clusters, or never found,
  // leaves files off them), and the pieces of a file at one are cut at that grid's clusters.
  // No grids: every start counts, as on a volume whose geometry nothing told. Reads through
  // vol. Stops soon after ctl's flag is set, keeping what was cut.
  std::vector<CarvedFile> Carve(Volume& vol, std::vector<ByteRange> claimed, const ScanControl& ctl,
                                const std::vector<ClusterGrid>& grids = {});

 private:
  struct State;
  void JoinPieces(Volume& vol, const std::vector<ByteRange>& taken, const std::vector<std::uint32_t>& format_of,
                  const std::vector<std::uint64_t>& sure_of, const std::vector<ClusterGrid>& grids,
                  std::vector<CarvedFile>* files, const ScanControl& ctl);
  std::unique_ptr<State> state_;
};

// The files cut, as an engine: its root is the folder of files found by their content, with
// one folder per group holding the files; a copy reads each file's pieces from source.
std::unique_ptr<Engine> MakeCarvedEngine(VolumeSource source, std::vector<CarvedFile> files);

}  // namespace fernquill
