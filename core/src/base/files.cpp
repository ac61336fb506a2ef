#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "base/resources.h"
#include "base/text.h"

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

std::string random_suffix() {
  static thread_local std::mt19937_64 gen(std::random_device{}());
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out(10, 'x');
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
                          mode_t mode, TempName temp_name) {
  std::filesystem::path temp;
  Fd fd;
  if (temp_name == TempName::Fixed) {
    temp = target.string() + ".pexa-new";
    ::unlink(temp.c_str());  // a left-over of a write that died
    fd = Fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  } else {
    for (int attempt = 0; attempt < 16 && fd.get() < 0; ++attempt) {
      temp = target.parent_path() / ("." + target.filename().native() + "." + random_suffix() + ".tmp");
      fd = Fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
      if (fd.get() < 0 && errno != EEXIST) break;
    }
  }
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

std::string utf8_lossy(std::string_view in, Utf8Replacement how) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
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
      i += how == Utf8Replacement::PerByte ? 1 : d.ill_formed;
    }
  }
  return out;
}

}  // namespace pexa
