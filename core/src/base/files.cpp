#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/resources.h"

namespace pexa {
namespace {

template <class Buffer>
Buffer read_capped(const std::filesystem::path& path, std::uint64_t limit, ErrorKind unreadable,
                   ErrorKind too_large) {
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
  if (static_cast<std::uint64_t>(st.st_size) > limit) fail(too_large, path.string());

  Buffer out;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t used = 0;
  const std::uint64_t cap = limit + 1;  // one byte past the limit tells a grown file
  for (;;) {
    if (used == out.size()) {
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
  out.resize(used);
  return out;
}

#ifdef PEXA_TEST_BUILD
std::atomic<bool> g_flushes{true};
#endif

}  // namespace

#ifdef PEXA_TEST_BUILD
void testing_hooks::set_flushes(bool on) noexcept { g_flushes = on; }
bool flushes_enabled() noexcept { return g_flushes.load(); }
#else
bool flushes_enabled() noexcept { return true; }
#endif

void write_all(int fd, std::string_view bytes, ErrorKind otherwise, const std::string& what) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_os(errno, otherwise, "write " + what);
    done += static_cast<std::size_t>(n);
  }
}

void flush_to_disk(int fd, ErrorKind otherwise, const std::string& what) {
  if (!flushes_enabled()) return;
  // A folder opened read-only answers EINVAL/EBADF on some file systems that flush folders anyway.
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EBADF) fail_os(errno, otherwise, "flush " + what);
}

void flush_folder(const std::filesystem::path& folder, ErrorKind otherwise) {
  if (!flushes_enabled()) return;
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) fail_os(errno, otherwise, "open " + folder.string());
  flush_to_disk(fd.get(), otherwise, folder.string());
}

void replace_file_durably(const std::filesystem::path& target, std::string_view bytes, ErrorKind otherwise,
                          mode_t mode) {
  const std::filesystem::path temp = target.string() + ".pexa-new";
  ::unlink(temp.c_str());  // a left-over of a write that died
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) fail_os(errno, otherwise, "create " + temp.string());
  try {
    write_all(fd.get(), bytes, otherwise, temp.string());
    flush_to_disk(fd.get(), otherwise, temp.string());
    if (::close(fd.release()) != 0) fail_os(errno, otherwise, "close " + temp.string());
    if (::rename(temp.c_str(), target.c_str()) != 0) fail_os(errno, otherwise, "rename " + temp.string());
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  flush_folder(target.parent_path(), otherwise);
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

std::string utf8_lossy(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Length of the sequence and the allowed range of its second byte (excludes overlongs,
    // surrogates and code points past U+10FFFF), as in Unicode's table of well-formed UTF-8.
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    // Consume the longest valid prefix; a broken sequence is replaced once as a whole.
    std::size_t k = 1;
    while (k < len && i + k < n) {
      unsigned char b = s[i + k];
      unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
      if (b < min || b > max) break;
      ++k;
    }
    if (k == len) {
      out.append(in.substr(i, len));
    } else {
      out += kReplacement;
    }
    i += k;
  }
  return out;
}

}  // namespace pexa
