// Build-time generator: writes C++ sources holding the model of the standard, the explanation
// pages' node texts and the starter templates exactly as they stand in the data folder, so the
// program reads nothing from disk for them.
//
//   pexa_embed_standard <data folder> <output .cpp> <templates output .cpp>
//
// The data folder holds "iso9001-2015.json", "knowledge/<lang>/NN-<id>.md" for the five languages
// (a folder's files in name order form its block), "knowledge/complete-languages.txt" (one
// language code per line) and "templates/<lang>/NN-<id>.md" (the same file names in every
// language; name order is the order templates are listed in). Only the file layout is checked
// here; the content is checked by the knowledge and template checkers with the program's own
// parsers.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kLanguages[] = {"en", "de", "fr", "it", "es"};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// "NN-<id>.md": two digits, a dash, an id of lower-case letters, digits and dashes.
bool is_node_file_name(const std::string& name) {
  if (name.size() < 7 || name.compare(name.size() - 3, 3, ".md") != 0) return false;
  if (name[0] < '0' || name[0] > '9' || name[1] < '0' || name[1] > '9' || name[2] != '-') return false;
  const std::string id = name.substr(3, name.size() - 6);
  if (id.empty() || id.front() == '-' || id.back() == '-') return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// A string literal with octal escapes (never hex: a hex escape swallows following digits).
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

// The view of a literal, with its length given so that no byte of the text is lost.
void write_view(std::ostream& out, const std::string& bytes) {
  out << "std::string_view(";
  write_literal(out, bytes);
  out << ", " << bytes.size() << ")";
}

struct NodeFile {
  std::string name;
  std::string text;
};

std::vector<NodeFile> read_block(const fs::path& folder) {
  std::vector<NodeFile> files;
  if (!fs::is_directory(folder)) return files;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".")) continue;  // .gitkeep and editor files
    if (!e.is_regular_file() || !is_node_file_name(name))
      throw std::runtime_error(e.path().string() + " is not named NN-<id>.md");
    files.push_back({name, read_all(e.path())});
  }
  std::sort(files.begin(), files.end(), [](const NodeFile& a, const NodeFile& b) { return a.name < b.name; });
  return files;
}

std::vector<std::string> read_complete_languages(const fs::path& file) {
  std::vector<std::string> out;
  if (!fs::exists(file)) return out;
  std::istringstream lines(read_all(file));
  std::string line;
  while (std::getline(lines, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.pop_back();
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.erase(0, 1);
    if (line.empty()) continue;
    if (std::find(std::begin(kLanguages), std::end(kLanguages), line) == std::end(kLanguages))
      throw std::runtime_error(file.string() + ": \"" + line + "\" is none of en, de, fr, it, es");
    out.push_back(line);
  }
  return out;
}

// Writes `text` to `output` through a temporary file, so an interrupted run leaves no half source.
void write_source(const fs::path& output, const std::string& text) {
  fs::create_directories(output.parent_path());
  const fs::path temp = output.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + temp.string());
  }
  fs::rename(temp, output);
}

// Every language holds the English file names, no more and no fewer: a template missing in one
// language would leave its list short, and the lists are read by position.
std::string templates_source(const fs::path& folder) {
  std::vector<std::vector<NodeFile>> blocks;
  for (const char* lang : kLanguages) {
    const fs::path dir = folder / lang;
    if (!fs::is_directory(dir)) throw std::runtime_error(dir.string() + " is missing");
    blocks.push_back(read_block(dir));
  }
  const std::vector<NodeFile>& en = blocks.front();
  if (en.empty()) throw std::runtime_error((folder / "en").string() + " holds no template");
  for (std::size_t l = 1; l < blocks.size(); ++l) {
    const fs::path dir = folder / kLanguages[l];
    for (const NodeFile& f : en) {
      if (std::none_of(blocks[l].begin(), blocks[l].end(),
                       [&](const NodeFile& g) { return g.name == f.name; }))
        throw std::runtime_error((dir / f.name).string() + " is missing (en has it)");
    }
    for (const NodeFile& g : blocks[l]) {
      if (std::none_of(en.begin(), en.end(), [&](const NodeFile& f) { return f.name == g.name; }))
        throw std::runtime_error((dir / g.name).string() + " has no English file of that name");
    }
  }

  std::ostringstream out;
  out << "// Generated by pexa_embed_standard from core/data/templates. Do not edit.\n"
      << "#include \"store/template/texts.h\"\n\n"
      << "namespace pexa::templates::texts {\n\n"
      << "static_assert(kCount == " << en.size() << ", \"core/data/templates holds " << en.size()
      << " templates per language; store/template/texts.h counts another number\");\n\n";
  out << "const std::array<std::string_view, kCount> file_names = {{\n";
  for (const NodeFile& f : en) {
    out << "    ";
    write_view(out, f.name);
    out << ",\n";
  }
  out << "}};\n\n";
  for (std::size_t l = 0; l < blocks.size(); ++l) {
    out << "const Table " << kLanguages[l] << " = {{\n";
    for (const NodeFile& f : blocks[l]) {
      out << "    ";
      write_view(out, f.text);
      out << ",\n";
    }
    out << "}};\n\n";
  }
  out << "}  // namespace pexa::templates::texts\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: pexa_embed_standard <data folder> <output .cpp> <templates output .cpp>\n";
    return 2;
  }
  const fs::path data = argv[1];
  const fs::path output = argv[2];
  const fs::path templates_output = argv[3];
  try {
    const std::string model = read_all(data / "iso9001-2015.json");
    const std::vector<std::string> complete =
        read_complete_languages(data / "knowledge" / "complete-languages.txt");
    // Read before anything is written, so a layout fault leaves both sources as they were.
    const std::string templates = templates_source(data / "templates");

    fs::create_directories(output.parent_path());
    const fs::path temp = output.string() + ".tmp";
    std::size_t count = 0;
    {
      std::ofstream out(temp, std::ios::binary);
      out << "// Generated by pexa_embed_standard from core/data. Do not edit.\n"
          << "#include <array>\n\n#include \"knowledge/data.h\"\n\n"
          << "namespace pexa::knowledge::data {\nnamespace {\n\n";
      for (const char* lang : kLanguages) {
        const std::vector<NodeFile> block = read_block(data / "knowledge" / lang);
        count += block.size();
        out << "const std::array<NodeText, " << block.size() << "> k_" << lang << " = {{\n";
        for (const NodeFile& f : block) {
          out << "    {";
          write_view(out, f.name);
          out << ",\n     ";
          write_view(out, f.text);
          out << "},\n";
        }
        out << "}};\n\n";
      }
      out << "const std::array<std::string_view, " << complete.size() << "> k_complete = {{";
      for (const std::string& lang : complete) {
        write_view(out, lang);
        out << ", ";
      }
      out << "}};\n\n}  // namespace\n\n";
      out << "std::string_view model_text() {\n  static constexpr std::string_view text =\n";
      write_view(out, model);
      out << ";\n  return text;\n}\n\n"
          << "const NodeSet& nodes() {\n"
          << "  static const NodeSet set{k_en, k_de, k_fr, k_it, k_es};\n"
          << "  return set;\n}\n\n"
          << "std::span<const std::string_view> complete_languages() { return k_complete; }\n\n"
          << "}  // namespace pexa::knowledge::data\n";
      if (!out) throw std::runtime_error("cannot write " + temp.string());
    }
    fs::rename(temp, output);
    write_source(templates_output, templates);
    std::cout << "embedded the model of the standard, " << count
              << " knowledge node texts and the starter templates\n";
  } catch (const std::exception& e) {
    std::cerr << "pexa_embed_standard: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
