// The contract every file-system engine keeps: open and load a volume, then hand out its
// directories as plain entries and copy any file's bytes. An engine holds no "directory shown":
// any number of listings may be made, from any thread, once Load has returned; each listing
// and each copy opens the volume for itself.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "util/text.h"
#include "util/work.h"
#include "volume/volume.h"

namespace fernquill {

// How an engine finds an entry again. id is the volume's own identity of it (FAT: first
// cluster, 0 for the root; NTFS: MFT record number); slot is where the engine keeps it (NTFS:
// the index in the model; FAT: unused).
struct EntryRef {
  std::uint64_t id = 0;
  std::uint64_t slot = 0;
  // Which of the volumes shown together after a deep scan the entry belongs to: 0 for the
  // volume opened, k for the k-th one the scan found (see deep/deep_view.h). Engines of one
  // volume leave it 0.
  std::uint32_t volume = 0;
};

// How an entry's times are stored: NTFS FILETIMEs (UTC), or FAT words in local time as stored
// (created: hundredths << 32 | date << 16 | time; modified: date << 16 | time; accessed: the
// date << 16 only).
enum class TimeBase : std::uint8_t { kFileTime, kFatLocal };
inline constexpr std::uint64_t kNoStoredTime = ~std::uint64_t{0};

// How much of a deleted file's data is still its own, as far as the volume can tell.
enum class Recoverability : std::uint8_t {
  kNone,         // files in use and directories: nothing to say
  kIntact,       // every cluster the copy reads is free and claimed by no other entry
  kPartial,      // some of them now belong to files in use or to another deleted entry
  kOverwritten,  // FAT: the first cluster is in use; NTFS: every cluster is allocated again
  kUnknown,      // the volume cannot tell (not surveyed yet, unreadable map)
  kDoubtful,     // read without its chain, and the clusters taken are a guess another deleted
                 // entry's start or claim makes doubtful
  kContentMismatch,  // its clusters are free, but their first bytes contradict its name's type
                     // (or are all zeros)
};

// A range of bytes of a volume, from its start.
struct ByteRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;  // one past the last byte
};

// The folder, shown at the root, that holds what no walk from the root reaches (a deleted
// folder whose parent was overwritten or reused). Its entries have orphan set.
inline constexpr std::uint64_t kOrphanFolderId = ~std::uint64_t{0} - 1;

// What an entry is known by when the volume keeps no name for it. The engine hands out the
// kind and a number; the navigator makes the name shown.
enum class NameSource : std::uint8_t {
  kStored,        // the volume's own name, in name
  kOrphanFolder,  // the orphan folder
  kRecordNumber,  // NTFS: a file whose record has no $FILE_NAME left; name_number is the record
                  // number, and name holds only what follows a file's name (a stream row's ":s")
  kFirstCluster,  // FAT, exFAT: a directory found in free space; name_number is its first cluster
  kFoundVolume,   // a file system a deep scan found: name holds its kind ("NTFS", "FAT32", …),
                  // name_number the sector of the volume searched where it started
  kCarvedRoot,    // the folder of the files found by their content
  kCarvedGroup,   // one group of those (name_number: a CarvedGroup)
  kCarvedOffset,  // a file found by its content that names itself nothing: name_number is the
                  // sector where it starts, name holds its extension with the dot (".jpg")
};

// The groups of files found by their content, each a folder of its own.
enum class CarvedGroup : std::uint8_t { kPictures, kVideos, kAudio, kDocuments, kArchives, kOther };

// Damage a scan met that touches one entry, so that recovering it can say why its bytes may
// be wrong. Only the first found is kept.
enum class EntryDamage : std::uint8_t {
  kNone,
  kChain,      // its cluster chain loops, leaves the volume or ends before its size
  kDirectory,  // a block or the chain of the directory it was listed in is damaged
};

// One entry of a directory, as the file system has it: numbers and the name, no display text.
struct Entry {
  std::string name;  // UTF-8 (FAT: the long name or the 8.3 name, blanks trimmed); see name_source
  bool deleted = false;
  bool directory = false;
  TimeBase time_base = TimeBase::kFileTime;
  std::uint64_t size = 0;  // bytes; 0 for directories
  std::uint64_t created = kNoStoredTime;
  std::uint64_t modified = kNoStoredTime;
  std::uint64_t accessed = kNoStoredTime;
  EntryRef ref;     // the entry itself
  EntryRef parent;  // the directory it was listed in
  Recoverability recoverability = Recoverability::kNone;  // deleted files only
  bool orphan = false;  // found by no walk from the root (and the orphan folder itself)
  NameSource name_source = NameSource::kStored;
  std::uint64_t name_number = 0;  // see NameSource
  std::string stream;   // NTFS: the name of an alternate data stream this row stands for
  EntryDamage damage = EntryDamage::kNone;  // damage met on the way to the entry (known after Survey)
  // Found by a deep scan: a file found by its content (carved; its type is its name's
  // extension) or the folder of a found volume (kFoundVolume). found_at: where it starts, in
  // bytes from the start of the volume searched.
  bool carved = false;
  std::uint64_t found_at = 0;
};

// The orphan folder as an entry of the root.
Entry OrphanFolderEntry();

// Modification time as Unix seconds (FAT: the local time read as UTC); false when unknown.
bool EntryModifiedUnix(const Entry& e, std::int64_t* seconds);

// Why a directory could not be listed whole.
enum class ListProblem : std::uint8_t {
  kNone,
  kDirectory,  // its own clusters could not be read
  kTable,      // FAT: the table that chains its clusters could not be read
  kRecord,     // NTFS: its file record could not be read or decoded
};

// What an engine does, so that its callers need not know which kind of volume it reads.
struct EngineAbilities {
  // Load reads all of the volume's metadata (NTFS: the whole MFT), which takes long on a big
  // volume: a window offers stop and shows progress from the start.
  bool long_load = false;
  // Survey has passes over the whole volume after Load (see Engine::Survey).
  bool survey = false;
  // Survey can look for directories that no walk reaches, for the orphan folder.
  bool orphan_search = false;
  // Entries may stand for a file's alternate data streams (Entry::stream).
  bool streams = false;
};

struct ListOptions {
  bool deleted_files_only = false;  // leave files in use out (directories all stay)
  ListProblem* problem = nullptr;   // when given, receives why a List returned false
};

// One directory of a walk over the tree: the directory, the directories from the start of the
// walk down to it (the start first, the directory itself last), and its entries. read_ok is
// false when the directory could not be read (whole or in part): entries holds what was read.
struct DirVisit {
  const Entry& dir;
  std::span<const Entry* const> path;
  const std::vector<Entry>& entries;
  bool read_ok = true;
};
// Returns false to end the walk.
using DirVisitor = std::function<bool(const DirVisit&)>;

// What one scan met of one kind of structure, in three classes: read and decoded, could not be
// read, read but corrupt (skipped or not followed).
struct DamageCount {
  std::uint64_t fine = 0;
  std::uint64_t unreadable = 0;
  std::uint64_t corrupt = 0;
};

// Damage per structure, for the last Load (and Survey). Engines count what they look at; a
// structure an engine does not have stays zero.
struct DamageCounts {
  DamageCount fileRecords;    // NTFS FILE records
  DamageCount runLists;       // NTFS run lists of data attributes
  DamageCount dirBlocks;      // FAT, exFAT: clusters (and the FAT12/16 root region) of directories in use
  DamageCount entrySets;      // exFAT: entry sets of directories in use (checksum, set layout)
  DamageCount clusterChains;  // FAT, exFAT: chains of directories and files in use (loops, links
                              // off the volume, chains shorter or longer than their size)
  DamageCount tableEntries;   // FAT: entries of the table compared with its second copy (corrupt:
                              // the copies differ; unreadable: the second copy could not be read)
  // Whether anything could not be read or was corrupt.
  bool Any() const {
    for (const DamageCount* d : {&fileRecords, &runLists, &dirBlocks, &entrySets, &clusterChains, &tableEntries})
      if (d->unreadable != 0 || d->corrupt != 0) return true;
    return false;
  }
};

class Engine {
 public:
  virtual ~Engine() = default;

  // "FAT" (FAT12 and FAT16), "FAT32", "NTFS" or "exFAT": for display and reports only; what
  // the engine does is told by Abilities.
  virtual const std::string& Kind() const = 0;
  virtual EngineAbilities Abilities() const { return {}; }
  const VolumeSource& Source() const { return source_; }

  // Reads what the engine needs before listing: nothing more on FAT (the geometry was read
  // when it was opened); the whole MFT on NTFS, with stop and progress. kStopped keeps what
  // was read. Runs on the caller's thread; nothing else may use the engine meanwhile.
  virtual ScanError Load(const ScanControl& ctl) = 0;

  // Passes over the whole volume that the root's listing need not wait for (FAT: which entry
  // claims which clusters, for recoverability and fragmented files; directories in free space
  // that no walk reaches, for the orphan folder). Runs after Load, on any thread, with stop and
  // progress, while other threads list and copy: those see the results only once it has ended
  // (a listing made before shows what Load alone knew). kStopped keeps nothing. Engines that
  // learn everything in Load do nothing here.
  virtual ScanError Survey(const ScanControl& ctl) {
    (void)ctl;
    return ScanError::kOk;
  }
  // Whether Survey has ended with its results in place (always true for engines without one).
  virtual bool Surveyed() const { return true; }
  // Whether Survey looks for directories that no walk reaches (the orphan folder); on unless
  // turned off before Survey runs. Engines without such a pass ignore it.
  virtual void SetOrphanPass(bool on) { (void)on; }

  // The root directory.
  virtual Entry Root() const = 0;
  // The entries of directory dir, in on-disk (FAT) or MFT (NTFS) order, appended to out. False
  // when the directory could not be read whole; out then holds what was read.
  virtual bool List(const Entry& dir, std::vector<Entry>* out, const ListOptions& opt = {}) const = 0;
  // Copies the bytes of a file, cut at its size, into out. One volume handle per call. Every
  // engine keeps ctl's window (CopyControl::from, to): only those bytes are read and handed out.
  virtual CopyOutcome Copy(const Entry& file, ByteSink& out, const CopyControl& ctl) const = 0;
  // Reads the bytes of a file from offset into buf: a copy through a window, so that a read far
  // into a large file reads only what it returns. got is less than buf's size only where the
  // file ends. Anything but kOk means those bytes cannot be had (a failed read, runs that end
  // or leave the volume before them): nothing is made up for them.
  struct ReadAtOutcome {
    CopyStatus status = CopyStatus::kOk;
    std::size_t got = 0;
  };
  ReadAtOutcome ReadAt(const Entry& file, std::uint64_t offset, std::span<std::byte> buf) const;
  // Reads of one file at any offsets for as long as it lives (a mount's open file), each as
  // ReadAt gives it: what comes before the bytes (the volume opened, the file's clusters or
  // runs found) is done by the first read and kept, not done again for every read. The engine
  // must outlive it; one thread at a time.
  class FileReader {
   public:
    virtual ~FileReader() = default;
    virtual ReadAtOutcome Read(std::uint64_t offset, std::span<std::byte> buf) = 0;
  };
  // Engines that plan their copies keep the plan; by default every read is a ReadAt.
  virtual std::unique_ptr<FileReader> OpenReader(const Entry& file) const;

  // The number the volume knows an entry by, as a user may look it up with other tools: NTFS
  // its MFT record, FAT and exFAT its first cluster, a file found by its content the byte where
  // it starts.
  virtual std::uint64_t RecordOf(const Entry& e) const { return e.ref.id; }

  // Walks the tree from `from`: visits `from` and then, depth first in listing order, every
  // directory below it. A directory is entered once (a damaged volume whose directories point
  // back up cannot make the walk endless). Stops when the visitor says so or ctl is stopped.
  virtual void Enumerate(const Entry& from, const DirVisitor& visit, const ScanControl& ctl,
                         const ListOptions& opt = {}) const;

  // Every byte range of the volume the engine already lists something from: its own metadata
  // (NTFS: the MFT's extents; FAT: the tables and the fixed root; exFAT: its tables), the
  // clusters of files and directories in use, and those a listed deleted entry claims. A deep
  // scan lists no trace it finds there again, and carving looks only elsewhere. Unsorted, may
  // overlap. Complete once Survey has ended (before it: what Load knows). Engines that cannot
  // tell append nothing.
  virtual void ClaimedRanges(std::vector<ByteRange>* out) const { (void)out; }

  // Clusters the last Load could not read and passed over (NTFS: of the MFT), so that the
  // caller can say the listings may miss entries.
  virtual std::uint64_t UnreadableClusters() const { return 0; }
  // What the last Load met, by structure and class (see DamageCounts).
  virtual DamageCounts Damage() const { return {}; }
  // Whether the volume was opened by a backup copy of its boot record because the main one
  // is damaged (exFAT: a boot checksum that does not hold), so that the caller can say so.
  virtual bool UsedBackupBoot() const { return false; }
  // Whether a table the volume keeps for comparing names without regard to case is damaged
  // (exFAT: its up-case table fails its checksum, cannot be read, or is missing), so that the
  // caller can say so; names are then compared as FoldedName's fallback does. Known after Load.
  virtual bool CaseTableDamaged() const { return false; }
  // A name in the form in which names that differ only in case are equal: ASCII letters folded,
  // or the volume's own rule where it keeps one (exFAT's up-case table). Known after Load.
  virtual std::string FoldedName(const std::string& name) const { return AsciiFolded(name); }
  // Whether the volume still answers. Recovery asks after a failed read, to tell a bad spot
  // (go on with the next file) from a device that is gone (stop trying).
  virtual bool StillReadable() const { return VolumeAnswers(source_); }

  // Bytes the boot sector says the volume has beyond the end of its device or image (a volume
  // cut short): what lies there cannot be read. 0 when the volume is whole. Set by OpenEngine.
  std::uint64_t BytesPastEnd() const { return bytes_past_end_; }
  void SetBytesPastEnd(std::uint64_t bytes) { bytes_past_end_ = bytes; }

 protected:
  explicit Engine(VolumeSource source) : source_(std::move(source)) {}
  // The walk of Enumerate over a lister, for engines that list through a shared context.
  static void WalkTree(const Entry& from,
                       const std::function<bool(const Entry&, std::vector<Entry>*)>& list,
                       const DirVisitor& visit, const ScanControl& ctl);
  // ReadAt's window over a copy: copy is called once with the sink and the window, and what it
  // gives is judged as ReadAt judges it. For readers that copy from a plan they keep.
  static ReadAtOutcome ReadThroughCopy(const Entry& file, std::uint64_t offset, std::span<std::byte> buf,
                                       const std::function<CopyOutcome(ByteSink&, const CopyControl&)>& copy);
  // What Enumerate hands its visitor when the volume cannot be opened: `from`, unread, empty.
  static void VisitUnreadable(const Entry& from, const DirVisitor& visit);

 private:
  VolumeSource source_;
  std::uint64_t bytes_past_end_ = 0;
};

// Opens a volume: reads its boot sector, decides its kind by it (KindOfVolume, engine/probe.h)
// and parses it, in that order, so that the outcome names the first step that failed
// (kNoDrive, kReadBoot, kUnknownFormat, kParseBoot). Nothing is listed yet: Load comes next. *kind (when given) receives the kind
// once it is known, even when the boot sector then fails to parse. *open_errno (when given)
// receives the errno of a volume that could not be opened at all (EACCES: refused to this
// user; ENOENT, ENODEV, ENXIO: gone or no medium), 0 otherwise; the outcome is then
// kUnknownFormat, as it always was, and a window that can say more asks for it.
std::unique_ptr<Engine> OpenEngine(const VolumeSource& source, ScanError* error, std::string* kind = nullptr,
                                   int* open_errno = nullptr);

// The engines by kind, for a source whose kind is known. kind: "FAT", "FAT32", "NTFS" or "exFAT". Null
// when the boot sector does not describe a volume of that kind.
std::unique_ptr<Engine> MakeEngine(const VolumeSource& source, const std::string& kind,
                                   std::span<const std::byte, 512> boot);

}  // namespace fernquill
