// The creator text of an exported file, set after the engine wrote it: the engine knows only its
// own name. The PDF/A identification lives in the same XMP packet, so only the two creator
// elements change and the packet stays an unfiltered stream.
#include <memory>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>
#include <string>

#include "error.h"
#include "export/engine.h"

namespace pexa {

namespace {

// Replaces the content of every `<tag>…</tag>` element in `xmp` with `value`.
void replace_elements(std::string& xmp, const std::string& tag, const std::string& value) {
  const std::string open = "<" + tag + ">";
  const std::string close = "</" + tag + ">";
  std::size_t at = 0;
  while ((at = xmp.find(open, at)) != std::string::npos) {
    const std::size_t start = at + open.size();
    const std::size_t end = xmp.find(close, start);
    if (end == std::string::npos) return;
    xmp.replace(start, end - start, value);
    at = start + value.size() + close.size();
  }
}

}  // namespace

std::vector<std::uint8_t> stamp_creator(const std::vector<std::uint8_t>& pdf) {
  const std::string creator = std::string("pexa ") + PEXA_VERSION;
  try {
    QPDF doc;
    doc.setSuppressWarnings(true);
    doc.processMemoryFile("export.pdf", reinterpret_cast<const char*>(pdf.data()), pdf.size());

    QPDFObjectHandle info = doc.getTrailer().getKey("/Info");
    if (info.isDictionary()) info.replaceKey("/Creator", QPDFObjectHandle::newUnicodeString(creator));

    QPDFObjectHandle metadata = doc.getRoot().getKey("/Metadata");
    if (metadata.isStream()) {
      const auto data = metadata.getStreamData(qpdf_dl_all);
      std::string xmp(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
      replace_elements(xmp, "xmp:CreatorTool", creator);
      replace_elements(xmp, "stEvt:softwareAgent", creator);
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
  } catch (const std::exception& e) {
    fail(ErrorKind::ExportFailed, std::string("pdf metadata: ") + e.what());
  }
}

}  // namespace pexa
