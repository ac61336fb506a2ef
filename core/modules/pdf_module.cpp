// The creator text of an exported file, set after the engine wrote it: the engine knows only its
// own name. The PDF/A identification lives in the same XMP packet, so only the two creator
// elements change and the packet stays an unfiltered stream.
//
// The PDF module: every call into libqpdf, behind the one C entry point the core opens with dlopen
// on the first stamp (see pdf_module.h). Nothing of the core is linked in.
#include "base/pdf_module.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QPDFXRefEntry.hh>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace pexa {

namespace {

// Replaces the content of every `<tag>…</tag>` element in `xmp` with `value`. With `pad`, a
// shorter value is followed by blanks after the closing tag, so the packet keeps its length;
// false (`xmp` then partly changed) when a value is longer than the text it replaces or holds
// markup, or when no element is there.
bool replace_elements(std::string& xmp, const std::string& tag, const std::string& value, bool pad) {
  const std::string open = "<" + tag + ">";
  const std::string close = "</" + tag + ">";
  bool found = false;
  std::size_t at = 0;
  while ((at = xmp.find(open, at)) != std::string::npos) {
    const std::size_t start = at + open.size();
    const std::size_t end = xmp.find(close, start);
    if (end == std::string::npos) return false;
    const std::size_t old_size = end - start;
    if (pad && (value.size() > old_size || xmp.find('<', start) != end)) return false;
    std::string replacement = value + close;
    if (pad) replacement.append(old_size - value.size(), ' ');
    xmp.replace(start, old_size + close.size(), replacement);
    at = start + replacement.size();
    found = true;
  }
  return found || !pad;
}

// Where every uncompressed object of a file starts, by object number and generation.
using ObjectOffsets = std::vector<std::pair<QPDFObjGen, std::size_t>>;

// What the stamp changes and where it stands: the Info dictionary, the XMP packet's stream
// dictionary and bytes, the offsets of both objects and of every other object.
struct StampSites {
  QPDFObjectHandle info;
  QPDFObjGen info_og;
  std::size_t info_at = 0;
  QPDFObjectHandle metadata_dict;
  QPDFObjGen metadata_og;
  std::size_t metadata_at = 0;
  std::string xmp;
  ObjectOffsets objects;
};

std::optional<std::size_t> uncompressed_offset(const std::map<QPDFObjGen, QPDFXRefEntry>& xref,
                                               const QPDFObjectHandle& object, std::size_t file_size) {
  if (!object.isIndirect()) return std::nullopt;
  const auto it = xref.find(object.getObjGen());
  if (it == xref.end() || it->second.getType() != 1) return std::nullopt;
  const qpdf_offset_t offset = it->second.getOffset();
  if (offset < 0 || static_cast<std::size_t>(offset) >= file_size) return std::nullopt;
  return static_cast<std::size_t>(offset);
}

std::string stream_text(const std::shared_ptr<Buffer>& data) {
  return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

// Whether the stamped file `out` reads back as intended: the creator in both places, every other
// Info entry as it was. Read whole, as any reader would.
bool reads_back(std::span<const std::uint8_t> out, QPDFObjectHandle info, const std::string& stamped,
                const std::string& creator) {
  QPDF check;
  check.setSuppressWarnings(true);
  check.processMemoryFile("stamped.pdf", reinterpret_cast<const char*>(out.data()), out.size());
  QPDFObjectHandle new_info = check.getTrailer().getKey("/Info");
  QPDFObjectHandle new_metadata = check.getRoot().getKey("/Metadata");
  if (!new_info.isDictionary() || !new_metadata.isStream() || new_info.getKeys() != info.getKeys())
    return false;
  for (const std::string& k : info.getKeys()) {
    QPDFObjectHandle v = new_info.getKey(k);
    if (k == "/Creator" ? !(v.isString() && v.getUTF8Value() == creator)
                        : v.unparseResolved() != info.getKey(k).unparseResolved())
      return false;
  }
  return stream_text(new_metadata.getRawStreamData()) == stamped;
}

// One uncompressed object read from `input` at `offset` as a reader finds it there: "num gen obj",
// its value and the keyword after it; where that keyword ends.
struct ObjectAt {
  QPDFObjectHandle value;
  std::string keyword;
  qpdf_offset_t end = 0;
};

std::optional<ObjectAt> object_at(const std::shared_ptr<InputSource>& input, qpdf_offset_t offset,
                                  QPDFObjGen og, QPDF& context) {
  input->seek(offset, SEEK_SET);
  QPDFTokenizer tokenizer;
  const QPDFTokenizer::Token num = tokenizer.readToken(input, "stamp");
  const QPDFTokenizer::Token gen = tokenizer.readToken(input, "stamp");
  const QPDFTokenizer::Token obj = tokenizer.readToken(input, "stamp");
  if (num.getType() != QPDFTokenizer::tt_integer || num.getValue() != std::to_string(og.getObj()) ||
      gen.getType() != QPDFTokenizer::tt_integer || gen.getValue() != std::to_string(og.getGen()) ||
      obj.getType() != QPDFTokenizer::tt_word || obj.getValue() != "obj")
    return std::nullopt;
  bool empty = false;
  ObjectAt found;
  found.value = QPDFObjectHandle::parse(input, "stamp", tokenizer, empty, nullptr, &context);
  if (empty) return std::nullopt;
  const QPDFTokenizer::Token next = tokenizer.readToken(input, "stamp");
  if (next.getType() != QPDFTokenizer::tt_word) return std::nullopt;
  found.keyword = next.getValue();
  found.end = input->tell();
  return found;
}

// The read-back for the engine's own layout, without reading the whole file again: the two
// changed objects are read where the cross-reference table places them, and nothing else can have
// changed when both lie before the table and no other object starts inside them. False when that
// cannot be shown; the whole file is read back then.
bool reads_back_in_place(QPDF& doc, std::span<const std::uint8_t> out, const StampSites& sites,
                         const std::string& stamped, const std::string& creator) try {
  QPDFObjectHandle info = sites.info;  // qpdf reads through non-const handles
  QPDFObjectHandle metadata_dict = sites.metadata_dict;
  const std::string_view text(reinterpret_cast<const char*>(out.data()), out.size());
  const std::size_t startxref = text.rfind("startxref");
  if (startxref == std::string_view::npos) return false;
  std::size_t xref_at = 0;
  std::size_t digit = text.find_first_not_of(" \r\n", startxref + 9);
  if (digit == std::string_view::npos || !std::isdigit(static_cast<unsigned char>(text[digit]))) return false;
  for (; digit < text.size() && std::isdigit(static_cast<unsigned char>(text[digit])); ++digit) {
    if (xref_at > out.size()) return false;
    xref_at = xref_at * 10 + static_cast<std::size_t>(text[digit] - '0');
  }

  Buffer bytes(const_cast<unsigned char*>(out.data()), out.size());  // read only
  const auto input = std::make_shared<BufferInputSource>("stamped.pdf", &bytes);
  std::optional<ObjectAt> new_info =
      object_at(input, static_cast<qpdf_offset_t>(sites.info_at), sites.info_og, doc);
  std::optional<ObjectAt> new_metadata =
      object_at(input, static_cast<qpdf_offset_t>(sites.metadata_at), sites.metadata_og, doc);
  if (!new_info || !new_metadata || new_info->keyword != "endobj" || new_metadata->keyword != "stream" ||
      !new_info->value.isDictionary() || !new_metadata->value.isDictionary())
    return false;

  // The stream's data starts after the end of line that follows "stream".
  std::size_t data_at = static_cast<std::size_t>(new_metadata->end);
  if (text.substr(data_at, 2) == "\r\n") {
    data_at += 2;
  } else if (text.substr(data_at, 1) == "\n") {
    data_at += 1;
  } else {
    return false;
  }
  QPDFObjectHandle length = new_metadata->value.getKey("/Length");
  if (!length.isInteger() || length.getIntValue() != static_cast<long long>(stamped.size()) ||
      new_metadata->value.unparse() != metadata_dict.unparse() || data_at + stamped.size() > xref_at ||
      text.substr(data_at, stamped.size()) != stamped)
    return false;

  const std::size_t info_end = static_cast<std::size_t>(new_info->end);
  if (info_end > xref_at) return false;
  for (const auto& [og, at] : sites.objects) {
    if (og == sites.info_og || og == sites.metadata_og) continue;
    if ((at >= sites.info_at && at < info_end) || (at >= sites.metadata_at && at < data_at + stamped.size()))
      return false;
  }

  if (new_info->value.getKeys() != info.getKeys()) return false;
  for (const std::string& k : info.getKeys()) {
    QPDFObjectHandle v = new_info->value.getKey(k);
    if (k == "/Creator" ? !(v.isString() && v.getUTF8Value() == creator)
                        : v.unparse() != info.getKey(k).unparse())
      return false;
  }
  return true;
} catch (const std::exception&) {
  return false;
}

bool pdf_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

// The number of `width` digits at `at`, or none.
std::optional<std::uint64_t> digits_at(std::string_view text, std::size_t at, std::size_t width) {
  if (at > text.size() || text.size() - at < width) return std::nullopt;
  std::uint64_t n = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  return n;
}

// The digits from `at` to the first non-digit (at most 18 of them), and where they end.
std::optional<std::pair<std::uint64_t, std::size_t>> number_at(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && end - at < 19 && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  if (end == at || end - at > 18) return std::nullopt;
  return std::pair{*digits_at(text, at, end - at), end};
}

// Past the end of line at `at` ("\n", "\r" or "\r\n"), or none.
std::optional<std::size_t> past_eol(std::string_view text, std::size_t at) {
  if (text.substr(at, 2) == "\r\n") return at + 2;
  if (at < text.size() && (text[at] == '\n' || text[at] == '\r')) return at + 1;
  return std::nullopt;
}

std::optional<std::size_t> offset_of(const ObjectOffsets& objects, QPDFObjGen og) {
  const auto it = std::lower_bound(objects.begin(), objects.end(), og,
                                   [](const auto& entry, QPDFObjGen key) { return entry.first < key; });
  if (it == objects.end() || it->first != og) return std::nullopt;
  return it->second;
}

// The stamp's sites read straight from a file written in one piece, as the engine writes it: one
// classic cross-reference table of fixed-width lines at the very end, a trailer without an earlier
// table or encryption, the packet an unfiltered stream of a direct length. So the stamp need not
// have qpdf read every line of the table first, the larger part of its work. Nothing for any other
// layout or a line out of form; qpdf reads those files whole.
std::optional<StampSites> table_sites(std::string_view text, QPDF& context) try {
  if (!text.starts_with("%PDF-")) return std::nullopt;
  // The tail: "startxref", the table's offset, "%%EOF" and at most an end of line.
  const std::size_t startxref = text.rfind("startxref");
  if (startxref == std::string_view::npos) return std::nullopt;
  std::size_t at = startxref + 9;
  if (at >= text.size() || !pdf_space(text[at])) return std::nullopt;
  while (at < text.size() && pdf_space(text[at])) ++at;
  const auto table = number_at(text, at);
  if (!table) return std::nullopt;
  at = table->second;
  while (at < text.size() && pdf_space(text[at])) ++at;
  if (text.substr(at, 5) != "%%EOF") return std::nullopt;
  at += 5;
  if (at != text.size() && past_eol(text, at) != text.size()) return std::nullopt;

  const std::size_t table_at = static_cast<std::size_t>(table->first);
  if (table_at >= startxref || text.substr(table_at, 4) != "xref") return std::nullopt;
  std::optional<std::size_t> line = past_eol(text, table_at + 4);
  StampSites sites;
  while (line && !text.substr(*line).starts_with("trailer")) {
    // A subsection: "first count", then count entries of exactly 20 bytes each.
    const auto first = number_at(text, *line);
    if (!first || first->second >= text.size() || text[first->second] != ' ') return std::nullopt;
    const auto count = number_at(text, first->second + 1);
    if (!count) return std::nullopt;
    line = past_eol(text, count->second);
    if (!line || count->first > (text.size() - *line) / 20) return std::nullopt;
    for (std::uint64_t i = 0; i < count->first; ++i, *line += 20) {
      const std::string_view entry = text.substr(*line, 20);
      const auto offset = digits_at(entry, 0, 10);
      const auto generation = digits_at(entry, 11, 5);
      const std::string_view end = entry.substr(18);
      if (!offset || !generation || entry[10] != ' ' || entry[16] != ' ' ||
          (end != " \n" && end != " \r" && end != "\r\n"))
        return std::nullopt;
      if (entry[17] == 'f') continue;
      if (entry[17] != 'n' || *offset >= table_at) return std::nullopt;
      const std::uint64_t number = first->first + i;
      if (number > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
      const QPDFObjGen og(static_cast<int>(number), static_cast<int>(*generation));
      // Ascending numbers keep the list sorted for the lookups and leave no number twice.
      if (!sites.objects.empty() && !(sites.objects.back().first < og)) return std::nullopt;
      sites.objects.emplace_back(og, static_cast<std::size_t>(*offset));
    }
  }
  if (!line) return std::nullopt;

  Buffer bytes(reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())), text.size());  // read only
  const auto input = std::make_shared<BufferInputSource>("export.pdf", &bytes);
  input->seek(static_cast<qpdf_offset_t>(*line) + 7, SEEK_SET);
  QPDFTokenizer tokenizer;
  bool empty = false;
  QPDFObjectHandle trailer = QPDFObjectHandle::parse(input, "trailer", tokenizer, empty, nullptr, &context);
  if (empty || !trailer.isDictionary() || trailer.hasKey("/Prev") || trailer.hasKey("/XRefStm") ||
      trailer.hasKey("/Encrypt") || !trailer.getKey("/Size").isInteger())
    return std::nullopt;
  QPDFObjectHandle info_ref = trailer.getKey("/Info");
  QPDFObjectHandle root_ref = trailer.getKey("/Root");
  if (!info_ref.isIndirect() || !root_ref.isIndirect()) return std::nullopt;
  const std::optional<std::size_t> info_at = offset_of(sites.objects, info_ref.getObjGen());
  const std::optional<std::size_t> root_at = offset_of(sites.objects, root_ref.getObjGen());
  if (!info_at || !root_at) return std::nullopt;

  std::optional<ObjectAt> root =
      object_at(input, static_cast<qpdf_offset_t>(*root_at), root_ref.getObjGen(), context);
  if (!root || root->keyword != "endobj" || !root->value.isDictionary()) return std::nullopt;
  QPDFObjectHandle metadata_ref = root->value.getKey("/Metadata");
  if (!metadata_ref.isIndirect()) return std::nullopt;
  const std::optional<std::size_t> metadata_at = offset_of(sites.objects, metadata_ref.getObjGen());
  if (!metadata_at) return std::nullopt;
  std::optional<ObjectAt> metadata =
      object_at(input, static_cast<qpdf_offset_t>(*metadata_at), metadata_ref.getObjGen(), context);
  std::optional<ObjectAt> info =
      object_at(input, static_cast<qpdf_offset_t>(*info_at), info_ref.getObjGen(), context);
  if (!metadata || metadata->keyword != "stream" || !metadata->value.isDictionary() || !info ||
      info->keyword != "endobj" || !info->value.isDictionary())
    return std::nullopt;
  // The packet's bytes: its direct length from the end of line after "stream", then "endstream".
  QPDFObjectHandle length = metadata->value.getKey("/Length");
  const std::optional<std::size_t> data_at = past_eol(text, static_cast<std::size_t>(metadata->end));
  if (!data_at || text[*data_at - 1] == '\r' || metadata->value.hasKey("/Filter") || !length.isInteger() ||
      length.getIntValue() < 0 || static_cast<unsigned long long>(length.getIntValue()) > table_at - *data_at)
    return std::nullopt;
  const auto data_size = static_cast<std::size_t>(length.getIntValue());
  std::size_t after = *data_at + data_size;
  while (after < table_at && pdf_space(text[after])) ++after;
  if (text.substr(after, 9) != "endstream") return std::nullopt;

  sites.info = info->value;
  sites.info_og = info_ref.getObjGen();
  sites.info_at = *info_at;
  sites.metadata_dict = metadata->value;
  sites.metadata_og = metadata_ref.getObjGen();
  sites.metadata_at = *metadata_at;
  sites.xmp = std::string(text.substr(*data_at, data_size));
  return sites;
} catch (const std::exception&) {
  return std::nullopt;
}

// The same sites as qpdf finds them, having read the whole file.
std::optional<StampSites> read_sites(QPDF& doc, std::size_t file_size) {
  QPDFObjectHandle info = doc.getTrailer().getKey("/Info");
  QPDFObjectHandle metadata = doc.getRoot().getKey("/Metadata");
  if (!info.isDictionary() || !metadata.isStream() || metadata.getDict().hasKey("/Filter"))
    return std::nullopt;
  const std::map<QPDFObjGen, QPDFXRefEntry> xref = doc.getXRefTable();
  const auto info_at = uncompressed_offset(xref, info, file_size);
  const auto metadata_at = uncompressed_offset(xref, metadata, file_size);
  if (!info_at || !metadata_at) return std::nullopt;
  StampSites sites{info,
                   info.getObjGen(),
                   *info_at,
                   metadata.getDict(),
                   metadata.getObjGen(),
                   *metadata_at,
                   stream_text(metadata.getRawStreamData()),
                   {}};
  for (const auto& [og, entry] : xref)
    if (entry.getType() == 1) sites.objects.emplace_back(og, static_cast<std::size_t>(entry.getOffset()));
  return sites;
}

// `pdf` with the creator written over the sites; nothing when a site does not take it. `stamped`
// receives the new packet.
std::optional<std::vector<std::uint8_t>> overwrite(std::span<const std::uint8_t> pdf, const StampSites& sites,
                                                   const std::string& creator, std::string& stamped) {
  QPDFObjectHandle info = sites.info;
  QPDFObjectHandle old_creator = info.getKey("/Creator");
  if (!old_creator.isString()) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(pdf.data()), pdf.size());
  const std::string old_value = old_creator.getStringValue();
  if (old_value.find_first_of("()\\\r\n") != std::string::npos || creator.size() > old_value.size())
    return std::nullopt;
  const std::string key = "/Creator (" + old_value + ")";
  const std::size_t info_end = text.find("endobj", sites.info_at);
  const std::size_t key_at = text.find(key, sites.info_at);
  if (key_at == std::string::npos || info_end == std::string::npos || key_at > info_end) return std::nullopt;
  std::string value = "(" + creator + ")";
  value.append(old_value.size() - creator.size(), ' ');

  stamped = sites.xmp;
  if (!replace_elements(stamped, "xmp:CreatorTool", creator, true) ||
      !replace_elements(stamped, "stEvt:softwareAgent", creator, true))
    return std::nullopt;
  const std::size_t xmp_at = text.find(sites.xmp, sites.metadata_at);
  if (xmp_at == std::string::npos) return std::nullopt;
  // Both replacements keep their lengths: one copy of the file, written over in two places.
  std::vector<std::uint8_t> out(pdf.begin(), pdf.end());
  std::copy(value.begin(), value.end(), out.begin() + static_cast<std::ptrdiff_t>(key_at + 9));
  std::copy(stamped.begin(), stamped.end(), out.begin() + static_cast<std::ptrdiff_t>(xmp_at));
  return out;
}

// The stamp written over the engine's own bytes: the Info value and the two XMP elements are
// replaced where they stand, shorter texts padded with blanks between tokens, so the cross-reference
// table, the identifier and every stream stay exactly as the engine wrote them and nothing is
// written anew. Nothing when the file is not laid out so (objects in object streams, a filtered
// packet, a creator text longer than the engine's) or the result does not read back as intended.
std::optional<std::vector<std::uint8_t>> stamp_in_place(std::span<const std::uint8_t> pdf,
                                                        const std::string& creator) {
  for (const char c : creator)
    if (c < 0x20 || c > 0x7e || c == '(' || c == ')' || c == '\\' || c == '<' || c == '>' || c == '&')
      return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(pdf.data()), pdf.size());
  std::string stamped;
  // The engine's own layout first; whatever it does not settle, qpdf reads whole below, exactly as
  // if this step were not there.
  try {
    QPDF context;
    context.setSuppressWarnings(true);
    if (const std::optional<StampSites> sites = table_sites(text, context)) {
      std::optional<std::vector<std::uint8_t>> out = overwrite(pdf, *sites, creator, stamped);
      if (out && reads_back_in_place(context, *out, *sites, stamped, creator)) return out;
    }
  } catch (const std::exception&) {
  }
  QPDF doc;
  doc.setSuppressWarnings(true);
  doc.processMemoryFile("export.pdf", text.data(), text.size());
  const std::optional<StampSites> sites = read_sites(doc, pdf.size());
  if (!sites) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> out = overwrite(pdf, *sites, creator, stamped);
  if (!out) return std::nullopt;
  const std::span<const std::uint8_t> written(*out);
  if (!reads_back_in_place(doc, written, *sites, stamped, creator) &&
      !reads_back(written, sites->info, stamped, creator))
    return std::nullopt;
  return out;
}

// Any other file: read whole and written anew with the creator set.
std::vector<std::uint8_t> stamp_by_rewrite(std::span<const std::uint8_t> pdf, const std::string& creator) {
  QPDF doc;
  doc.setSuppressWarnings(true);
  doc.processMemoryFile("export.pdf", reinterpret_cast<const char*>(pdf.data()), pdf.size());

  QPDFObjectHandle info = doc.getTrailer().getKey("/Info");
  if (info.isDictionary()) info.replaceKey("/Creator", QPDFObjectHandle::newUnicodeString(creator));

  QPDFObjectHandle metadata = doc.getRoot().getKey("/Metadata");
  if (metadata.isStream()) {
    std::string xmp = stream_text(metadata.getStreamData(qpdf_dl_all));
    replace_elements(xmp, "xmp:CreatorTool", creator, false);
    replace_elements(xmp, "stEvt:softwareAgent", creator, false);
    metadata.replaceStreamData(xmp, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
  }

  QPDFWriter writer(doc);
  writer.setOutputMemory();
  writer.setDeterministicID(true);
  // The engine's streams are already compressed as PDF/A wants them: copied as they are, not
  // decoded and compressed again, which would cost more than all the rest of this step.
  writer.setDecodeLevel(qpdf_dl_none);
  writer.setCompressStreams(false);
  writer.write();
  const std::shared_ptr<Buffer> out = writer.getBufferSharedPointer();
  return std::vector<std::uint8_t>(out->getBuffer(), out->getBuffer() + out->getSize());
}

}  // namespace

std::vector<std::uint8_t> stamp_creator(std::span<const std::uint8_t> pdf, const std::string& creator) {
  std::optional<std::vector<std::uint8_t>> stamped;
  try {
    stamped = stamp_in_place(pdf, creator);
  } catch (const std::exception&) {
    // A file qpdf reads only with repairs is written anew below.
  }
  if (stamped) return std::move(*stamped);
  return stamp_by_rewrite(pdf, creator);
}

}  // namespace pexa

extern "C" __attribute__((visibility("default"))) int pexa_pdf_stamp_creator_v2(const std::uint8_t* pdf,
                                                                                std::size_t size,
                                                                                const char* creator,
                                                                                PexaPdfResult* result) {
  result->error[0] = '\0';
  try {
    *static_cast<std::vector<std::uint8_t>*>(result->out) =
        pexa::stamp_creator(std::span<const std::uint8_t>(pdf, size), creator);
    return 0;
  } catch (const std::exception& e) {
    std::snprintf(result->error, sizeof result->error, "%s", e.what());
  } catch (...) {
    std::snprintf(result->error, sizeof result->error, "unknown failure");
  }
  return 1;
}

// The core calls the entry point through this type; a change to it must change the name's number.
static_assert(std::is_same_v<decltype(&pexa_pdf_stamp_creator_v2), PexaPdfStampCreator>);
