// Build-time generator: compresses every file of the interface's build output with Brotli and
// writes a C++ source holding them as an exact-path table, plus one CSP hash source per script file
// and per inline script of a page (SHA-256 of the plain bytes, standard Base64), so the program
// needs no interface file on disk.
//
//   pexa_embed_interface <dist folder> <output .cpp>
//
// A folder without index.html is refused: a program without its interface shows a blank window.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  if (!in && !in.eof()) throw std::runtime_error("cannot read " + p.string());
  return s.str();
}

std::string brotli(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 64, '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const uint8_t*>(plain.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

// Each stream compressed on its own (the same bytes as one after the other), on as many threads
// as the machine has: the highest quality is slow, and the largest files take most of it.
std::vector<std::string> compress_all(const std::vector<const std::string*>& plains) {
  std::vector<std::string> out(plains.size());
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto work = [&] {
    for (std::size_t i = next++; i < plains.size(); i = next++) {
      try {
        out[i] = brotli(*plains[i]);
      } catch (...) {
        std::lock_guard lock(failure_mutex);
        failure = std::current_exception();
      }
    }
  };
  const std::size_t count = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1,
                                                    std::max<std::size_t>(plains.size(), 1));
  std::vector<std::thread> threads;
  for (std::size_t t = 1; t < count; ++t) threads.emplace_back(work);
  work();
  for (auto& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);
  return out;
}

std::string hash_source(const std::string& plain) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), digest);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

// The bodies of a page's inline scripts (those without a src), byte for byte as the page holds
// them: the browser hashes exactly these bytes when it checks them against the policy.
std::vector<std::string> inline_scripts(const std::string& page) {
  std::vector<std::string> out;
  for (std::size_t at = page.find("<script"); at != std::string::npos; at = page.find("<script", at + 1)) {
    const std::size_t open_end = page.find('>', at);
    if (open_end == std::string::npos) break;
    const std::string tag = page.substr(at, open_end - at);
    const std::size_t close = page.find("</script>", open_end);
    if (close == std::string::npos) break;
    if (tag.find(" src=") == std::string::npos)
      out.push_back(page.substr(open_end + 1, close - open_end - 1));
    at = close;
  }
  return out;
}

// A string literal body with octal escapes (never hex: a hex escape swallows following digits).
void write_literal(std::ostream& out, const std::string& bytes) {
  std::size_t col = 0;
  out << "\"";
  for (unsigned char c : bytes) {
    if (col >= 100) {
      out << "\"\n\"";
      col = 0;
    }
    if (c == '\\' || c == '"' || c == '?') {
      out << '\\' << c;
      col += 2;
    } else if (c >= 0x20 && c < 0x7f) {
      out << c;
      ++col;
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out << buf;
      col += 4;
    }
  }
  out << "\"";
}

std::string cpp_string(const std::string& s) {
  std::ostringstream o;
  write_literal(o, s);
  return o.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: pexa_embed_interface <dist folder> <output .cpp>\n";
    return 2;
  }
  const fs::path dist = argv[1];
  const fs::path output = argv[2];
  try {
    if (!fs::is_regular_file(dist / "index.html")) {
      std::cerr << "pexa_embed_interface: " << dist << " holds no interface build (index.html)\n";
      return 1;
    }
    std::vector<std::string> keys;
    for (const auto& e : fs::recursive_directory_iterator(dist))
      if (e.is_regular_file()) keys.push_back("/" + fs::relative(e.path(), dist).generic_string());
    std::sort(keys.begin(), keys.end());  // the table is searched by exact key in this order

    std::map<std::string, std::size_t> blob_of_plain;          // identical files share one stored stream
    std::vector<const std::string*> plains;                    // of each blob, in blob order
    std::vector<std::pair<std::size_t, std::size_t>> entries;  // blob index, plain size
    std::vector<std::string> script_hashes;
    for (const auto& key : keys) {
      std::string plain = read_all(dist / key.substr(1));
      if (key.size() > 3 && key.compare(key.size() - 3, 3, ".js") == 0)
        script_hashes.push_back(hash_source(plain));
      if (key.size() > 5 && key.compare(key.size() - 5, 5, ".html") == 0)
        for (const std::string& body : inline_scripts(plain)) script_hashes.push_back(hash_source(body));
      const std::size_t size = plain.size();
      auto [it, added] = blob_of_plain.emplace(std::move(plain), plains.size());
      if (added) plains.push_back(&it->first);
      entries.emplace_back(it->second, size);
    }
    const std::vector<std::string> blobs = compress_all(plains);

    fs::create_directories(output.parent_path());
    const fs::path temp = output.string() + ".tmp";
    {
      std::ofstream out(temp, std::ios::binary);
      out << "// Generated by pexa_embed_interface from the interface build. Do not edit.\n"
          << "#include \"platform/interface_files.h\"\n\n"
          << "namespace pexa::app::embedded {\nnamespace {\n";
      for (std::size_t i = 0; i < blobs.size(); ++i) {
        out << "const char kBlob" << i << "[] =\n";
        write_literal(out, blobs[i]);
        out << ";\n";
      }
      out << "}  // namespace\n\n";
      if (keys.empty()) {
        out << "const EmbeddedFile* const kFiles = nullptr;\n";
      } else {
        out << "const EmbeddedFile kFileArray[] = {\n";
        for (std::size_t i = 0; i < keys.size(); ++i)
          out << "    {" << cpp_string(keys[i]) << ", kBlob" << entries[i].first << ", sizeof(kBlob"
              << entries[i].first << ") - 1},\n";
        out << "};\nconst EmbeddedFile* const kFiles = kFileArray;\n";
      }
      out << "const std::size_t kFileCount = " << keys.size() << ";\n";
      if (script_hashes.empty()) {
        out << "const char* const* const kScriptHashes = nullptr;\n";
      } else {
        out << "const char* const kScriptHashArray[] = {\n";
        for (const auto& h : script_hashes) out << "    " << cpp_string(h) << ",\n";
        out << "};\nconst char* const* const kScriptHashes = kScriptHashArray;\n";
      }
      out << "const std::size_t kScriptHashCount = " << script_hashes.size() << ";\n"
          << "}  // namespace pexa::app::embedded\n";
      if (!out) throw std::runtime_error("cannot write " + temp.string());
    }
    // An unchanged table keeps its file and time, so that the build compiles and links nothing.
    std::error_code ec;
    if (fs::is_regular_file(output, ec) && read_all(output) == read_all(temp))
      fs::remove(temp);
    else
      fs::rename(temp, output);
    std::size_t plain_total = 0, stored_total = 0;
    for (auto& e : entries) plain_total += e.second;
    for (auto& b : blobs) stored_total += b.size();
    std::cout << "embedded " << keys.size() << " interface files, " << plain_total << " bytes as "
              << stored_total << "\n";
  } catch (const std::exception& e) {
    std::cerr << "pexa_embed_interface: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
