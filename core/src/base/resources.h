// Owners of what the C libraries and the system hand out: each frees its resource once, when its
// holder goes, whichever way the code leaves the scope (a failure throws from almost anywhere).
#pragma once

#include <ares.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <yaml.h>

#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace pexa {

// A file descriptor, closed when its holder goes; -1 holds nothing.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held, if any, and holds `fd` instead.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

template <class T, void (*Free)(T*)>
struct FreeWith {
  void operator()(T* p) const { Free(p); }
};

// A pointer freed with the library's own function for it.
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, FreeWith<T, Free>>;

using PKey = Owned<EVP_PKEY, EVP_PKEY_free>;
using MdCtx = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using AresChannel = Owned<std::remove_pointer_t<ares_channel>, ares_destroy>;

// A libyaml parser over `input` (which must outlive it), deleted with its holder. Without an
// encoding the parser tells it from the input. Whether it could be made at all is for the caller
// to check (ok()): a parser that failed to initialise is not deleted.
class YamlParserGuard {
 public:
  explicit YamlParserGuard(std::string_view input, std::optional<yaml_encoding_t> encoding = std::nullopt)
      : ok_(yaml_parser_initialize(&parser_) != 0) {
    if (!ok_) return;
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(input.data()),
                                 input.size());
    if (encoding) yaml_parser_set_encoding(&parser_, *encoding);
  }
  ~YamlParserGuard() {
    if (ok_) yaml_parser_delete(&parser_);
  }
  YamlParserGuard(const YamlParserGuard&) = delete;
  YamlParserGuard& operator=(const YamlParserGuard&) = delete;

  bool ok() const { return ok_; }
  yaml_parser_t* get() { return &parser_; }

 private:
  yaml_parser_t parser_{};
  bool ok_;
};

// The event a parser gave last, deleted when the next is parsed or the holder goes.
class YamlEvent {
 public:
  YamlEvent() = default;
  ~YamlEvent() { reset(); }
  YamlEvent(const YamlEvent&) = delete;
  YamlEvent& operator=(const YamlEvent&) = delete;

  // Drops the event held and parses the next one; false, holding none, where the input breaks off.
  bool parse(yaml_parser_t* parser) {
    reset();
    held_ = yaml_parser_parse(parser, &event_) != 0;
    return held_;
  }
  void reset() {
    if (held_) yaml_event_delete(&event_);
    held_ = false;
  }
  const yaml_event_t& operator*() const { return event_; }
  const yaml_event_t* operator->() const { return &event_; }

 private:
  yaml_event_t event_{};
  bool held_ = false;
};

}  // namespace pexa
