// A file mapped read-only and whole, for the readers that look into git's own files (pack indexes,
// packs, packed-refs) without copying them.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>

namespace pexa::git {

class Mapping {
 public:
  Mapping() = default;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
  }
  // False when the file cannot be opened or mapped, or is empty; `missing` then says whether it
  // does not exist.
  bool open(const std::filesystem::path& file, bool* missing = nullptr) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (missing) *missing = fd < 0 && errno == ENOENT;
    if (fd < 0) return false;
    struct stat st {};
    void* at = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
      at = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (at == MAP_FAILED) return false;
    data_ = static_cast<const unsigned char*>(at);
    size_ = static_cast<std::size_t>(st.st_size);
    return true;
  }
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace pexa::git
