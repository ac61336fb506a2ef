/*
 * Reads regular files under a size cap, replaces whole files so that a crash leaves either the old
 * or the new content, and turns arbitrary bytes into valid UTF-8. The public readers share
 * read_capped, and replace_file_durably wraps replace_file_in, which works relative to an open
 * folder and returns its failure instead of throwing. The low-level helpers return an errno, and
 * the throwing functions pass it to fail_os, which picks the storage kind. In test builds one
 * process-wide switch turns off the flushes.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "base/crash_point.h"
#include "base/resources.h"
#include "base/text.h"

namespace pexa {
namespace {

template <class Buffer>
Buffer read_capped(const std::filesystem::path& path, std::uint64_t limit, ErrorKind unreadable,
                   ErrorKind too_large) {
  // Checked before opening, because opening a device or pipe can itself have effects.
  auto facts = stat_following_links(path);
  if (!facts) fail(unreadable, "no metadata: " + path.string());
  if (!facts->regular) fail(unreadable, "not a regular file: " + path.string());
  if (facts->size > limit) fail(too_large, path.string());

  // O_NONBLOCK: should the path have become a FIFO since the check, the open returns at once
  // instead of waiting for a writer, and fstat below refuses it.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) fail(unreadable, std::string("open: ") + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail(unreadable, std::string("fstat: ") + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) fail(unreadable, "not a regular file: " + path.string());
  // The path may name another file than the one checked above, so the size that counts is that of
  // the opened descriptor.
  if (static_cast<std::uint64_t>(st.st_size) > limit) fail(too_large, path.string());

  Buffer out;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t used = 0;
  const std::uint64_t cap = limit + 1;  // one byte past the limit tells a grown file
  for (;;) {
    if (used == out.size()) {
      // With a limit of 10 and a file of 10 bytes, the full buffer grows to 11 and the next read
      // returns 0, which ends the loop. Had the file grown, that read would fill byte 11, the loop
      // would stop here, and `used` (11) would exceed the limit.
      if (used >= cap) break;
      std::size_t grow = out.size() < 65536 ? 65536 : out.size();
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, out.size() + grow)));
    }
    ssize_t n = ::read(fd.get(), out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(unreadable, std::string("read: ") + std::strerror(errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > limit) fail(too_large, path.string());
  // Drops the unused tail, left when the file shrank after fstat or the buffer grew to probe for
  // the end.
  out.resize(used);
  return out;
}

#ifdef PEXA_TEST_BUILD
std::atomic<bool> g_flushes{true};
#endif

std::string random_suffix() {
  // One generator per thread, so concurrent writers need no lock.
  static thread_local std::mt19937_64 gen(std::random_device{}());
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out(10, 'x');
  // sizeof counts the closing null, so one is subtracted to draw only from the 36 visible
  // characters.
  for (char& c : out) c = kAlphabet[gen() % (sizeof(kAlphabet) - 1)];
  return out;
}

}  // namespace

#ifdef PEXA_TEST_BUILD
void testing_hooks::set_flushes(bool on) noexcept { g_flushes = on; }
bool flushes_enabled() noexcept { return g_flushes.load(); }
#else
bool flushes_enabled() noexcept { return true; }
#endif

namespace {

// Writes all of `bytes`, retrying short writes; the error that stopped it, else 0.
int write_bytes(int fd, std::string_view bytes) noexcept {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A write that takes nothing and says no error is a disk with no room.
    if (n == 0) return ENOSPC;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Flushes `fd` unless benchmarks turned flushes off; the error, else 0. A folder opened read-only
// answers EINVAL/EBADF on some file systems that flush folders anyway.
int flush_fd(int fd) noexcept {
  if (!flushes_enabled()) return 0;
  // EINVAL and EBADF count as success, as described above; every other fsync error is returned.
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EBADF) return errno;
  return 0;
}

}  // namespace

void write_all(int fd, std::string_view bytes, ErrorKind otherwise, const std::string& what) {
  if (const int err = write_bytes(fd, bytes)) fail_os(err, otherwise, "write " + what);
}

void flush_to_disk(int fd, ErrorKind otherwise, const std::string& what) {
  if (const int err = flush_fd(fd)) fail_os(err, otherwise, "flush " + what);
}

void flush_folder(const std::filesystem::path& folder, ErrorKind otherwise) {
  if (!flushes_enabled()) return;
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) fail_os(errno, otherwise, "open " + folder.string());
  flush_to_disk(fd.get(), otherwise, folder.string());
}

// The order carries the guarantee: write, flush, close, rename, flush the folder. The function is
// noexcept, so running out of memory is caught and answered as ENOMEM.
std::optional<ReplaceFailure> replace_file_in(int folder, const std::string& name, std::string_view bytes,
                                              const ReplaceOptions& options) noexcept {
  try {
    const auto step = [&] {
      if (options.steps) testing_hooks::crash_point();
    };
    std::string temp;
    Fd fd;
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    if (options.temp == TempName::Fixed) {
      temp = options.fixed_name ? std::string(options.fixed_name) : name + ".pexa-new";
      ::unlinkat(folder, temp.c_str(), 0);  // a left-over of a write that died
      step();
      fd = Fd(::openat(folder, temp.c_str(), flags, options.mode));
    } else {
      // Only a name already taken leads to another try, at most 16 in all; any other error would
      // recur, so it ends the loop and is reported from errno.
      for (int attempt = 0; attempt < 16 && fd.get() < 0; ++attempt) {
        temp = "." + name + "." + random_suffix() + ".tmp";
        fd = Fd(::openat(folder, temp.c_str(), flags, options.mode));
        if (fd.get() < 0 && errno != EEXIST) break;
      }
    }
    if (fd.get() < 0) return ReplaceFailure{errno, "create", temp};
    // The caller's errno is passed in by value before unlinkat runs, so the clean-up cannot
    // overwrite the error being reported.
    const auto failed = [&](int err, const char* what) {
      ::unlinkat(folder, temp.c_str(), 0);
      return ReplaceFailure{err, what, temp};
    };
    // openat takes the umask's bits away from the mode: 0664 under umask 022 creates 0644, and
    // this call restores 0664.
    if (options.exact_mode) (void)::fchmod(fd.get(), options.mode);
    step();  // the new file is empty now
    // Two halves, so a test can stop the process with the file cut short.
    const std::size_t half = options.steps ? bytes.size() / 2 : 0;
    // With steps on, 5 bytes are written as 2 and then 3. Without steps `half` is 0 and the write
    // below carries everything.
    if (half > 0) {
      if (const int err = write_bytes(fd.get(), bytes.substr(0, half))) return failed(err, "write");
      step();
    }
    if (const int err = write_bytes(fd.get(), bytes.substr(half))) return failed(err, "write");
    // The content must be on the disk before the rename; otherwise a power cut could leave the
    // target's name on an empty or partial file.
    if (const int err = flush_fd(fd.get())) return failed(err, "flush");
    // release() gives up ownership first, so the destructor does not close the same descriptor
    // number again.
    if (::close(fd.release()) != 0) return failed(errno, "close");
    if (::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) return failed(errno, "rename");
    // The new file already bears the target's name, so there is nothing to remove; the empty file
    // name marks the failure as the folder's.
    if (const int err = flush_fd(folder)) return ReplaceFailure{err, "flush", ""};
    step();
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return ReplaceFailure{ENOMEM, "create", ""};
  }
}

void replace_file_durably(const std::filesystem::path& target, std::string_view bytes, ErrorKind otherwise,
                          mode_t mode, TempName temp_name) {
  // A bare file name has no parent path, so the current folder is opened instead.
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) fail_os(errno, otherwise, "open " + folder.string());
  ReplaceOptions options;
  options.mode = mode;
  options.temp = temp_name;
  // A failure without a file name is reported with the folder's own path.
  if (const std::optional<ReplaceFailure> failure =
          replace_file_in(dir.get(), target.filename().string(), bytes, options))
    fail_os(failure->error, otherwise,
            std::string(failure->step) + " " +
                (failure->file.empty() ? folder : folder / failure->file).string());
}

bool rename_into_place(const std::filesystem::path& from, const std::filesystem::path& target,
                       ErrorKind otherwise) {
  // Returns before any other system call, so errno still holds the rename's error for the caller.
  if (::rename(from.c_str(), target.c_str()) != 0) return false;
  flush_folder(target.has_parent_path() ? target.parent_path() : ".", otherwise);
  return true;
}

std::optional<FileFacts> stat_following_links(const std::filesystem::path& path) noexcept {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileFacts{S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

std::vector<std::uint8_t> read_regular_file_capped(const std::filesystem::path& path, std::uint64_t limit,
                                                   ErrorKind unreadable, ErrorKind too_large) {
  return read_capped<std::vector<std::uint8_t>>(path, limit, unreadable, too_large);
}

std::string read_regular_text_capped(const std::filesystem::path& path, std::uint64_t limit,
                                     ErrorKind unreadable, ErrorKind too_large) {
  return read_capped<std::string>(path, limit, unreadable, too_large);
}

std::string utf8_lossy(std::string_view in, Utf8Replacement how) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    // ASCII bytes are copied directly, without the decoder.
    if (static_cast<unsigned char>(in[i]) < 0x80) {
      out.push_back(in[i]);
      ++i;
      continue;
    }
    const Decoded d = decode_utf8(in, i);
    if (d.len != 0) {
      out.append(in.substr(i, d.len));
      i += d.len;
    } else {
      out += kReplacement;
      // For the bytes E2 82 followed by "A", PerSubsequence skips both bytes after one mark, while
      // PerByte advances by one and marks 82 again. `ill_formed` must be at least 1 here, or the
      // loop would not advance.
      i += how == Utf8Replacement::PerByte ? 1 : d.ill_formed;
    }
  }
  return out;
}

}  // namespace pexa
