// The creator text of an exported file, set after the engine wrote it: the engine knows only its
// own name. The PDF/A identification lives in the same XMP packet, so only the two creator
// elements change and the packet stays an unfiltered stream.
//
// The PDF module: every call into libqpdf, behind the one C entry point the core opens with dlopen
// on the first stamp (see pdf_module.h). Nothing of the core is linked in.
#include "pdf_module.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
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

  // Read back: the creator in both places, every other Info entry as it was.
  QPDF check;
  check.setSuppressWarnings(true);
  check.processMemoryFile("stamped.pdf", reinterpret_cast<const char*>(out.data()), out.size());
  QPDFObjectHandle new_info = check.getTrailer().getKey("/Info");
  QPDFObjectHandle new_metadata = check.getRoot().getKey("/Metadata");
  if (!new_info.isDictionary() || !new_metadata.isStream() || new_info.getKeys() != info.getKeys())
    return std::nullopt;
  for (const std::string& k : info.getKeys()) {
    QPDFObjectHandle v = new_info.getKey(k);
    if (k == "/Creator" ? !(v.isString() && v.getUTF8Value() == creator)
                        : v.unparseResolved() != info.getKey(k).unparseResolved())
      return std::nullopt;
  }
  if (stream_text(new_metadata.getRawStreamData()) != stamped) return std::nullopt;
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

extern "C" __attribute__((visibility("default"))) int pexa_pdf_stamp_creator_v1(const std::uint8_t* pdf,
                                                                                std::size_t size,
                                                                                const char* creator,
                                                                                PexaPdfResult* result) {
  result->data = nullptr;
  result->size = 0;
  result->error[0] = '\0';
  try {
    const std::vector<std::uint8_t> out =
        pexa::stamp_creator(std::span<const std::uint8_t>(pdf, size), creator);
    result->data = static_cast<std::uint8_t*>(std::malloc(out.empty() ? 1 : out.size()));
    if (!result->data) {
      std::snprintf(result->error, sizeof result->error, "out of memory");
      return 1;
    }
    std::memcpy(result->data, out.data(), out.size());
    result->size = out.size();
    return 0;
  } catch (const std::exception& e) {
    std::snprintf(result->error, sizeof result->error, "%s", e.what());
  } catch (...) {
    std::snprintf(result->error, sizeof result->error, "unknown failure");
  }
  return 1;
}

// The core calls the entry point through this type; a change to it must change the name's number.
static_assert(std::is_same_v<decltype(&pexa_pdf_stamp_creator_v1), PexaPdfStampCreator>);
