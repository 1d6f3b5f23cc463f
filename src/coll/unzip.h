// The zip command: checks the output directory and the archives, lists each
// archive's members and, unless only listing, creates the directories and
// extracts the files on the thread pool, one member at a time per archive.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "config.h"
#include "platform/io_error.h"
#include "platform/thread_pool.h"
#include "platform/zip_reader.h"

namespace kelmo::coll {

/// The error of one archive or one member: IO(<io error>) or ZIP(<archive error>).
class UnzipError {
 public:
  static UnzipError io(io::IoError error) { return UnzipError(std::move(error)); }
  static UnzipError zip(zip::ArchiveError error) { return UnzipError(std::move(error)); }

  std::string debug_fmt() const;

 private:
  using Cause = std::variant<io::IoError, zip::ArchiveError>;
  explicit UnzipError(Cause cause) : cause_(std::move(cause)) {}

  Cause cause_;
};

/// The open archive behind one lock, shared by the listing and its jobs.
struct SharedArchive {
  SharedArchive(zip::ArchiveReader archive_reader, dev_t archive_dev, ino_t archive_ino)
      : reader(std::move(archive_reader)), dev(archive_dev), ino(archive_ino) {}

  std::mutex lock;
  zip::ArchiveReader reader;
  dev_t dev;  // identity of the archive file, so that it is never an output
  ino_t ino;
};

/// Extracts one file member; reports its failure on standard error.
class UnzipJob : public pool::Job {
 public:
  UnzipJob(std::shared_ptr<SharedArchive> archive, std::size_t index, std::string out_path)
      : archive_(std::move(archive)), index_(index), out_path_(std::move(out_path)) {}

  void run() override;

 private:
  std::shared_ptr<SharedArchive> archive_;
  std::size_t index_;
  std::string out_path_;
};

/// Copies member `index` into `out_path` under the archive's lock.
[[nodiscard]] std::expected<void, UnzipError> extract_member(SharedArchive& archive, std::size_t index,
                                                             const std::string& out_path);

/// Lists one archive and, in UNZIP mode, extracts it; returns once every job
/// of the archive has finished.
[[nodiscard]] std::expected<void, UnzipError> unzip_archive(pool::ThreadPool& pool, const std::string& archive,
                                                            std::shared_ptr<const Zips> zips);

/// Whether a decoded member name could place output outside the output
/// directory (or holds a NUL byte, which would cut the path short).
bool is_unsafe_member_name(std::string_view name);

/// Checks the output directory and every archive; appends "/" to outdir.
[[nodiscard]] std::expected<void, std::string> zips_check(Zips& zips);
/// Lists and extracts the archives one after another.
[[nodiscard]] std::expected<void, std::string> zips_run(Zips zips);

}  // namespace kelmo::coll
