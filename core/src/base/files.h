// The one way the program reads a file it does not own (an import candidate, a file picked in a
// dialog, a repository file): only regular files, the size checked against a cap before a byte
// is read, never more than the cap plus one byte read. Also the metadata and text helpers that
// go with such paths.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace pexa {

// The import limit (25 MiB); a size equal to it is within the limit.
inline constexpr std::uint64_t IMPORT_MAX_BYTES = 26'214'400;

struct FileFacts {
  bool regular = false;    // a regular file (after following symbolic links)
  std::uint64_t size = 0;  // length in bytes from the metadata
};

// Metadata with symbolic links followed; nullopt when it cannot be read (missing, no access,
// a dangling link). Never opens the file.
std::optional<FileFacts> stat_following_links(const std::filesystem::path& path) noexcept;

// The whole content of a regular file of at most `limit` bytes. Throws CoreError(`unreadable`)
// when the path has no readable metadata, is not a regular file (folder, pipe, device, socket)
// or cannot be opened or read, and CoreError(`too_large`) when its size exceeds `limit` (checked
// from the metadata before opening, again on the opened file, and by never reading more than
// limit + 1 bytes, so a file that grows meanwhile is caught too). Opening never blocks: a named
// pipe swapped in after the first check is refused on the opened descriptor.
std::vector<std::uint8_t> read_regular_file_capped(const std::filesystem::path& path, std::uint64_t limit,
                                                   ErrorKind unreadable = ErrorKind::ReadFailed,
                                                   ErrorKind too_large = ErrorKind::AssetTooLarge);
// The same, as text (bytes unchanged, no encoding check).
std::string read_regular_text_capped(const std::filesystem::path& path, std::uint64_t limit,
                                     ErrorKind unreadable = ErrorKind::ReadFailed,
                                     ErrorKind too_large = ErrorKind::AssetTooLarge);

// --- writes that are on disk before they answer ------------------------------------------------
// Every failure throws CoreError: `disk_full` or `repository_read_only` where the system says so,
// else `otherwise`.

// Writes all of `bytes` to `fd`.
void write_all(int fd, std::string_view bytes, ErrorKind otherwise, const std::string& what);
// Flushes the file (or folder) open as `fd` to the disk.
void flush_to_disk(int fd, ErrorKind otherwise, const std::string& what);
// Flushes `folder`, so the names created, renamed or removed in it are on the disk.
void flush_folder(const std::filesystem::path& folder, ErrorKind otherwise);
// The name of the new file written beside a target before it is renamed over it.
enum class TempName {
  // "<target>.pexa-new" (or the caller's own fixed name), in a folder the program owns: a left-over
  // of a write that died is replaced by the next write.
  Fixed,
  // ".<name>.<random>.tmp", created exclusively, in a folder of the user's: a fixed name could be
  // someone else's file or another write's.
  Unique,
};
// How replace_file_in makes the new file.
struct ReplaceOptions {
  mode_t mode = 0644;
  // The new file gets exactly `mode`, whatever the umask (it keeps the mode of the file it replaces).
  bool exact_mode = false;
  TempName temp = TempName::Fixed;
  // With TempName::Fixed, the new file's name instead of "<target>.pexa-new".
  const char* fixed_name = nullptr;
  // Test builds: a crash point after each step (a left-over removed, the new file empty, half
  // written, in place), where the crash tests stop the work-tree writer.
  bool steps = false;
};
// Why a replacement failed: the system's error, the step and the file (the new one, or empty when
// it was the folder's flush).
struct ReplaceFailure {
  int error = 0;
  const char* step = "";
  std::string file;
};
// The one way a whole file is replaced (git's lock-file protocol): a new file beside the target
// named as `options` says and created exclusively, all of `bytes` written into it (short writes
// retried), flushed, renamed over `name` in the open folder `folder`, and the folder flushed. On
// failure the new file is removed and the target is as it was, or (when only the folder's flush
// failed) replaced but perhaps not yet on the disk.
std::optional<ReplaceFailure> replace_file_in(int folder, const std::string& name, std::string_view bytes,
                                              const ReplaceOptions& options = {}) noexcept;
// Replaces `target` by a complete file holding `bytes` through replace_file_in; a failure throws
// CoreError as said above.
void replace_file_durably(const std::filesystem::path& target, std::string_view bytes, ErrorKind otherwise,
                          mode_t mode = 0644, TempName temp_name = TempName::Fixed);
// Puts the complete file `from` (in the same file system) in place of `target` by renaming it, and
// flushes the target's folder. False, with errno set and nothing moved, when the rename fails;
// throws as said above when the folder's flush fails.
bool rename_into_place(const std::filesystem::path& from, const std::filesystem::path& target,
                       ErrorKind otherwise);

#ifdef PEXA_TEST_BUILD
namespace testing_hooks {
// Benchmarks measure the cost of the flushes: off, nothing is flushed (libgit2's own flushes
// follow git::set_flushes).
void set_flushes(bool on) noexcept;
}  // namespace testing_hooks
#endif
// Whether writes are flushed (always, outside benchmarks).
bool flushes_enabled() noexcept;

// How utf8_lossy replaces what is not well-formed UTF-8 by U+FFFD: each maximal ill-formed
// subsequence once (Unicode's recommended practice, for names and texts shown as they are), or
// each of its bytes (the rendered Markdown, which has always shown one mark per byte).
enum class Utf8Replacement { PerSubsequence, PerByte };
// Bytes as UTF-8, what is not well-formed replaced by U+FFFD as `how` says.
std::string utf8_lossy(std::string_view bytes, Utf8Replacement how = Utf8Replacement::PerSubsequence);

}  // namespace pexa
