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
bool reads_back_in_place(QPDF& doc, std::span<const std::uint8_t> out,
                         const std::map<QPDFObjGen, QPDFXRefEntry>& xref, QPDFObjectHandle info,
                         std::size_t info_at, QPDFObjectHandle metadata, std::size_t metadata_at,
                         const std::string& stamped, const std::string& creator) try {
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
      object_at(input, static_cast<qpdf_offset_t>(info_at), info.getObjGen(), doc);
  std::optional<ObjectAt> new_metadata =
      object_at(input, static_cast<qpdf_offset_t>(metadata_at), metadata.getObjGen(), doc);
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
      new_metadata->value.unparse() != metadata.getDict().unparse() || data_at + stamped.size() > xref_at ||
      text.substr(data_at, stamped.size()) != stamped)
    return false;

  const std::size_t info_end = static_cast<std::size_t>(new_info->end);
  if (info_end > xref_at) return false;
  for (const auto& [og, entry] : xref) {
    if (entry.getType() != 1 || og == info.getObjGen() || og == metadata.getObjGen()) continue;
    const auto at = static_cast<std::size_t>(entry.getOffset());
    if ((at >= info_at && at < info_end) || (at >= metadata_at && at < data_at + stamped.size()))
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
  const char* const bytes = reinterpret_cast<const char*>(pdf.data());
  QPDF doc;
  doc.setSuppressWarnings(true);
  doc.processMemoryFile("export.pdf", bytes, pdf.size());
  QPDFObjectHandle info = doc.getTrailer().getKey("/Info");
  QPDFObjectHandle metadata = doc.getRoot().getKey("/Metadata");
  if (!info.isDictionary() || !metadata.isStream() || metadata.getDict().hasKey("/Filter"))
    return std::nullopt;
  QPDFObjectHandle old_creator = info.getKey("/Creator");
  if (!old_creator.isString()) return std::nullopt;
  const std::map<QPDFObjGen, QPDFXRefEntry> xref = doc.getXRefTable();
  const auto info_at = uncompressed_offset(xref, info, pdf.size());
  const auto metadata_at = uncompressed_offset(xref, metadata, pdf.size());
  if (!info_at || !metadata_at) return std::nullopt;

  const std::string_view text(bytes, pdf.size());
  const std::string old_value = old_creator.getStringValue();
  if (old_value.find_first_of("()\\\r\n") != std::string::npos || creator.size() > old_value.size())
    return std::nullopt;
  const std::string key = "/Creator (" + old_value + ")";
  const std::size_t info_end = text.find("endobj", *info_at);
  const std::size_t key_at = text.find(key, *info_at);
  if (key_at == std::string::npos || info_end == std::string::npos || key_at > info_end) return std::nullopt;
  std::string value = "(" + creator + ")";
  value.append(old_value.size() - creator.size(), ' ');

  const std::string xmp = stream_text(metadata.getRawStreamData());
  std::string stamped = xmp;
  if (!replace_elements(stamped, "xmp:CreatorTool", creator, true) ||
      !replace_elements(stamped, "stEvt:softwareAgent", creator, true))
    return std::nullopt;
  const std::size_t xmp_at = text.find(xmp, *metadata_at);
  if (xmp_at == std::string::npos) return std::nullopt;
  // Both replacements keep their lengths: one copy of the file, written over in two places.
  std::vector<std::uint8_t> out(pdf.begin(), pdf.end());
  std::copy(value.begin(), value.end(), out.begin() + static_cast<std::ptrdiff_t>(key_at + 9));
  std::copy(stamped.begin(), stamped.end(), out.begin() + static_cast<std::ptrdiff_t>(xmp_at));

  const std::span<const std::uint8_t> written(out);
  if (!reads_back_in_place(doc, written, xref, info, *info_at, metadata, *metadata_at, stamped, creator) &&
      !reads_back(written, info, stamped, creator))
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
