/*
 * Writes a small HTML page that sends the browser on to an address and hands the system only the
 * page's path. open_privately() gets the folder from page_folder(), creates a file there under a
 * random name, fills it from page_text() and passes the path to host().open(). forwarded_address()
 * goes the other way and undoes the escaping, so the marker and the entity list must change
 * together with page_text(). The file lives as long as the returned ForwardPage, which the caller
 * must therefore keep until the browser has loaded it.
 */
#include "platform/forward_page.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/credential_store.h"
#include "base/resources.h"
#include "base/text.h"
#include "platform/host.h"

namespace pexa::app {
namespace {

namespace fs = std::filesystem;

// Ends with the opening quote of the attribute, so the address starts right behind it when
// forwarded_address() searches for it.
constexpr std::string_view kMarker = "<meta name=\"pexa-forward\" content=\"";

std::string attribute_text(std::string_view text) {
  std::string out;
  append_html_escaped(out, text, HtmlQuotes::Both);
  return out;
}

std::string page_text(const std::string& url) {
  const std::string at = attribute_text(url);
  return "<!doctype html>\n<html><head><meta charset=\"utf-8\">\n<meta name=\"referrer\" "
         "content=\"no-referrer\">\n" +
         std::string(kMarker) + at + "\">\n<meta http-equiv=\"refresh\" content=\"0;url=" + at +
         "\">\n<title>pexa</title></head>\n<body><p><a href=\"" + at +
         "\">Continue / Weiter</a></p></body></html>\n";
}

std::string random_name() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0)
      got += static_cast<std::size_t>(n);
    else if (errno != EINTR)
      break;
  }
  static const char* const kHex = "0123456789abcdef";
  std::string name = "forward-";
  for (unsigned char b : bytes) {
    name += kHex[b >> 4];
    name += kHex[b & 15];
  }
  return name + ".html";
}

// The person's own folder for the pages, made 0700 and refused when it is a link or someone
// else's.
std::optional<fs::path> page_folder(std::string& why) {
  const char* cache = g_get_user_cache_dir();
  if (!cache || !*cache) {
    why = "no cache folder";
    return std::nullopt;
  }
  const fs::path app = fs::path(cache) / kAppIdentifier;
  const fs::path folder = app / "sign-in";
  std::error_code ec;
  // The error is not looked at here: if the parent folder is missing, the mkdir below fails and
  // reports it.
  fs::create_directories(app, ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    why = std::string("cannot make ") + folder.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // lstat does not follow a link, so a link in place of the folder fails the S_ISDIR test even
  // when it points to a real folder.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    why = "the sign-in folder is not this user's own: " + folder.string();
    return std::nullopt;
  }
  // An existing folder keeps its old mode through mkdir: 0755 & 077 gives 055 and is tightened,
  // 0700 & 077 gives 0 and is left.
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    why = "cannot close the sign-in folder to others: " + folder.string();
    return std::nullopt;
  }
  return folder;
}

}  // namespace

ForwardPage::~ForwardPage() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove(path_, ec);
}

ForwardPage open_privately(const std::string& url, std::optional<std::string>& failure) {
  failure.reset();
  std::string why;
  const std::optional<fs::path> folder = page_folder(why);
  if (!folder) {
    failure = why;
    return {};
  }
  const fs::path path = *folder / random_name();
  {
    // O_EXCL refuses a name that already exists. The enclosing block closes the file before the
    // browser is asked to read it.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
      failure = std::string("cannot write the sign-in page: ") + std::strerror(errno);
      return {};
    }
    const std::string text = page_text(url);
    // write() may take fewer bytes than offered, so the loop goes on from `done`.
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        failure = "cannot write the sign-in page";
        std::error_code ec;
        // No ForwardPage owns the file yet, so the half-written page has to be removed by hand.
        fs::remove(path, ec);
        return {};
      }
      done += static_cast<std::size_t>(n);
    }
  }
  // From here the page owns the file, also when the host reports a failure to open it.
  ForwardPage page(path);
  failure = host().open(path.string());
  return page;
}

std::optional<std::string> forwarded_address(const fs::path& page) {
  std::ifstream in(page, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  const std::size_t at = s.find(kMarker);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t begin = at + kMarker.size();
  // Relies on attribute_text() having escaped the quotes within the address: the next plain quote
  // closes the attribute.
  const std::size_t end = s.find('"', begin);
  if (end == std::string::npos) return std::nullopt;
  std::string raw = s.substr(begin, end - begin), out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    bool replaced = false;
    // One pass from left to right, never over its own output: "&amp;lt;" becomes "&lt;" and not
    // "<".
    for (auto [entity, c] : {std::pair{"&amp;", '&'}, std::pair{"&quot;", '"'}, std::pair{"&#39;", '\''},
                             std::pair{"&lt;", '<'}, std::pair{"&gt;", '>'}}) {
      const std::string_view e(entity);
      if (raw.compare(i, e.size(), e) == 0) {
        out += c;
        i += e.size() - 1;
        replaced = true;
        break;
      }
    }
    if (!replaced) out += raw[i];
  }
  return out;
}

}  // namespace pexa::app
