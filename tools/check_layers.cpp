// The layering check of the C++ sources, run by the build: every quoted include must name a file of
// a folder the including file's folder may use by the layer table (tools/layers.txt), and the
// headers must not include each other in a circle. Any finding is printed and fails the run.
//
//   check_layers <table> <name>=<folder>...
//
// Each <name>=<folder> is a source tree; a file's folder is <name>/<its folder inside the tree>
// ("core/store/template"), a file at the top of a tree has the folder <name>. An include is
// looked for in the including file's own tree first, then in the trees named before it, so the app
// (named after the core) finds the core's headers the way the compiler does. Includes found in no
// tree (system and library headers) are not checked.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Tree {
  std::string name;
  fs::path folder;
};

struct Source {
  std::size_t tree = 0;
  std::string rel;     // path inside its tree
  std::string folder;  // layer folder, "core/signing"
  std::string shown;   // name/rel
};

struct Include {
  int line = 0;
  std::string text;    // as written between the quotes
  std::string target;  // shown name of the file found
};

std::string trim(std::string s) {
  const auto not_space = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), not_space));
  s.erase(std::find_if(s.rbegin(), s.rend(), not_space).base(), s.end());
  return s;
}

std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

struct Table {
  std::map<std::string, std::set<std::string>> uses;  // direct, as written
  // Temporary permissions of one file for one include, until the code moves: "<file> <include>".
  std::set<std::pair<std::string, std::string>> exceptions;
  std::vector<std::string> errors;
};

// Lines "<folder>: <folder> <folder> ..." and "except <file> <include>"; "#" starts a comment.
Table read_table(const fs::path& file) {
  Table t;
  std::ifstream in(file);
  if (!in) {
    t.errors.push_back("cannot read the layer table " + file.string());
    return t;
  }
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
    line = trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const std::vector<std::string> w = words(line);
    if (w[0] == "except") {
      if (w.size() != 3) {
        t.errors.push_back(file.string() + ":" + std::to_string(n) + ": except takes a file and an include");
      } else {
        t.exceptions.emplace(w[1], w[2]);
      }
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) {
      t.errors.push_back(file.string() + ":" + std::to_string(n) + ": expected \"folder: lower folders\"");
      continue;
    }
    const std::string folder = trim(line.substr(0, colon));
    if (t.uses.count(folder))
      t.errors.push_back(file.string() + ":" + std::to_string(n) + ": " + folder + " named twice");
    auto& lower = t.uses[folder];
    for (const std::string& w2 : words(line.substr(colon + 1))) lower.insert(w2);
  }
  for (const auto& [folder, lower] : t.uses) {
    for (const std::string& l : lower) {
      if (!t.uses.count(l))
        t.errors.push_back("layer table: " + folder + " uses " + l + ", which has no line");
    }
  }
  return t;
}

// The first circle found by depth-first search over `edges`, as a path that ends where it began.
std::optional<std::vector<std::string>> find_cycle(
    const std::map<std::string, std::set<std::string>>& edges) {
  std::map<std::string, int> state;  // 1 on the path, 2 done
  std::vector<std::string> path;
  std::optional<std::vector<std::string>> found;
  std::function<void(const std::string&)> visit = [&](const std::string& v) {
    state[v] = 1;
    path.push_back(v);
    if (auto it = edges.find(v); it != edges.end()) {
      for (const std::string& w : it->second) {
        if (found) break;
        if (state[w] == 1) {
          found.emplace(std::find(path.begin(), path.end(), w), path.end());
          found->push_back(w);
        } else if (state[w] == 0) {
          visit(w);
        }
      }
    }
    path.pop_back();
    state[v] = 2;
  };
  for (const auto& [v, _] : edges) {
    if (found) break;
    if (state[v] == 0) visit(v);
  }
  return found;
}

std::string joined(const std::vector<std::string>& path) {
  std::string s;
  for (const std::string& p : path) s += (s.empty() ? "" : " -> ") + p;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: check_layers <table> <name>=<folder>...\n";
    return 2;
  }
  const fs::path table_file = argv[1];
  std::vector<Tree> trees;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t eq = arg.find('=');
    if (eq == std::string::npos) {
      std::cerr << "check_layers: expected <name>=<folder>, got " << arg << "\n";
      return 2;
    }
    trees.push_back({arg.substr(0, eq), fs::absolute(arg.substr(eq + 1)).lexically_normal()});
  }

  Table table = read_table(table_file);
  std::vector<std::string> errors = table.errors;

  // Transitive permission: a folder may use what its lower folders may use. The table itself
  // must be an order, else "lower" means nothing.
  if (auto cycle = find_cycle(table.uses)) errors.push_back("layer table has a circle: " + joined(*cycle));
  std::map<std::string, std::set<std::string>> may_use;
  std::function<const std::set<std::string>&(const std::string&)> closure =
      [&](const std::string& f) -> const std::set<std::string>& {
    if (auto it = may_use.find(f); it != may_use.end()) return it->second;
    std::set<std::string> all;
    may_use[f] = {};  // a circle in the table stops here; it is reported above
    if (auto it = table.uses.find(f); it != table.uses.end()) {
      for (const std::string& l : it->second) {
        all.insert(l);
        const std::set<std::string>& below = closure(l);
        all.insert(below.begin(), below.end());
      }
    }
    return may_use[f] = std::move(all);
  };

  std::vector<Source> sources;
  std::map<std::string, std::size_t> by_shown;
  for (std::size_t t = 0; t < trees.size(); ++t) {
    if (!fs::is_directory(trees[t].folder)) {
      errors.push_back("no source folder " + trees[t].folder.string());
      continue;
    }
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(trees[t].folder)) {
      const std::string ext = e.path().extension().string();
      if (e.is_regular_file() && (ext == ".h" || ext == ".cpp")) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& p : files) {
      Source s;
      s.tree = t;
      s.rel = p.lexically_relative(trees[t].folder).generic_string();
      const std::string dir = fs::path(s.rel).parent_path().generic_string();
      s.folder = trees[t].name + (dir.empty() ? "" : "/" + dir);
      s.shown = trees[t].name + "/" + s.rel;
      by_shown[s.shown] = sources.size();
      sources.push_back(std::move(s));
    }
  }
  if (sources.empty()) errors.push_back("no sources found");

  const std::regex include_line(R"(^\s*#\s*include\s*"([^"]+)\")");
  std::map<std::string, std::set<std::string>> header_edges;
  std::map<std::pair<std::string, std::string>, Include> header_include;  // for the cycle text
  std::set<std::string> unknown_folders;
  std::set<std::pair<std::string, std::string>> used_exceptions;
  for (const Source& s : sources) {
    if (!table.uses.count(s.folder) && unknown_folders.insert(s.folder).second) {
      errors.push_back("layer table has no line for the folder " + s.folder + " (of " + s.shown + ")");
    }
    std::ifstream in(trees[s.tree].folder / s.rel);
    int n = 0;
    for (std::string line; std::getline(in, line);) {
      ++n;
      std::smatch m;
      if (!std::regex_search(line, m, include_line)) continue;
      const std::string text = m[1];
      std::optional<std::size_t> target;
      // Own tree first, then the trees named before it; the compiler's own folder search also finds
      // a name relative to the including file.
      const fs::path here = fs::path(s.rel).parent_path();
      for (std::size_t t = s.tree + 1; t-- > 0 && !target;) {
        for (const fs::path& rel : {fs::path(text), here / text}) {
          const std::string key = trees[t].name + "/" + rel.lexically_normal().generic_string();
          if (auto it = by_shown.find(key); it != by_shown.end() && fs::exists(trees[t].folder / rel)) {
            target = it->second;
            break;
          }
          if (t != s.tree) break;  // other trees are searched by root-relative name only
        }
      }
      if (!target) continue;
      const Source& to = sources[*target];
      if (to.folder != s.folder && !closure(s.folder).count(to.folder)) {
        if (table.exceptions.count({s.shown, text})) {
          used_exceptions.insert({s.shown, text});
        } else {
          errors.push_back(s.shown + ":" + std::to_string(n) + ": includes \"" + text + "\" of " + to.folder +
                           ", which " + s.folder + " may not use (layer table " +
                           table_file.filename().string() + ")");
        }
      }
      if (s.rel.ends_with(".h") && to.rel.ends_with(".h")) {
        header_edges[s.shown].insert(to.shown);
        header_include[{s.shown, to.shown}] = {n, text, to.shown};
      }
    }
  }
  for (const auto& e : table.exceptions) {
    if (!used_exceptions.count(e))
      errors.push_back("layer table: the exception " + e.first + " " + e.second +
                       " is no longer needed; remove it");
  }
  if (auto cycle = find_cycle(header_edges)) {
    std::string text = "headers include each other in a circle: " + (*cycle)[0];
    for (std::size_t i = 1; i < cycle->size(); ++i) {
      const Include& inc = header_include[{(*cycle)[i - 1], (*cycle)[i]}];
      text += " -(line " + std::to_string(inc.line) + ")-> " + (*cycle)[i];
    }
    errors.push_back(text);
  }

  for (const std::string& e : errors) std::cerr << e << "\n";
  if (!errors.empty()) {
    std::cerr << errors.size() << " layering finding(s)\n";
    return 1;
  }
  std::cout << "layering: " << sources.size() << " files in " << table.uses.size()
            << " folders keep the layer table, no header circle\n";
  return 0;
}
