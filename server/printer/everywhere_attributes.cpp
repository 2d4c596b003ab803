#include "everywhere_attributes.h"

#include <cstdio>
#include <string>
#include <vector>

#include "shared_ipp.h"

namespace quillpost {
namespace {

constexpr ipp_tag_t kPrinterGroup = IPP_TAG_PRINTER;

// DNS-SD service instance names hold at most 63 bytes.
constexpr size_t kMaxDnsSdName = 63;

// JPEG stores each dimension in 16 bits; the server passes the file on as
// it is, so that is the only limit.
constexpr int kMaxJpegDimension = 65535;

constexpr const char* kPdfVersions[] = {"adobe-1.3", "adobe-1.4", "adobe-1.5",
                                        "adobe-1.6", "adobe-1.7", "iso-32000-1_2008"};

bool missing(ipp_t* attrs, const char* name) {
  return find_attribute(attrs, name, IPP_TAG_ZERO) == nullptr;
}

// Cut at a byte limit without splitting a UTF-8 sequence.
std::string truncated_utf8(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end--;
  return text.substr(0, end);
}

// One output tray per output bin, its capacity and fill unknown (-2).
void add_output_trays(ipp_t* attrs) {
  std::vector<std::string> bins;
  ipp_attribute_t* supported = find_attribute(attrs, "output-bin-supported", IPP_TAG_ZERO);
  for (int i = 0; supported && i < ippGetCount(supported); i++) {
    if (const char* bin = ippGetString(supported, i, nullptr)) bins.emplace_back(bin);
  }
  if (bins.empty()) bins.emplace_back("face-down");

  ipp_attribute_t* trays = nullptr;
  for (const std::string& bin : bins) {
    char value[1024];
    int length = std::snprintf(value, sizeof(value),
                               "type=unRemovableBin;maxcapacity=-2;remaining=-2;status=0;"
                               "name=%s;stackingorder=firstToLast;pagedelivery=%s;",
                               bin.c_str(), bin == "face-up" ? "faceUp" : "faceDown");
    if (length < 0) continue;
    if (static_cast<size_t>(length) >= sizeof(value)) length = sizeof(value) - 1;
    if (!trays)
      trays = ippAddOctetString(attrs, kPrinterGroup, "printer-output-tray", value, length);
    else
      ippSetOctetString(attrs, &trays, ippGetCount(trays), value, length);
  }
}

// "auto" first, the other modes after it in their order.
void ensure_auto_color_mode(ipp_t* attrs) {
  ipp_attribute_t* modes = find_attribute(attrs, "print-color-mode-supported", IPP_TAG_ZERO);
  if (!modes) {
    std::vector<const char*> values = {"auto"};
    ipp_attribute_t* color = find_attribute(attrs, "color-supported", IPP_TAG_BOOLEAN);
    if (color && ippGetBoolean(color, 0)) values.push_back("color");
    values.push_back("monochrome");
    ippAddStrings(attrs, kPrinterGroup, IPP_TAG_KEYWORD, "print-color-mode-supported",
                  static_cast<int>(values.size()), nullptr, values.data());
    return;
  }
  std::vector<std::string> values;
  for (int i = 0; i < ippGetCount(modes); i++) {
    const char* mode = ippGetString(modes, i, nullptr);
    if (!mode) return;  // not a keyword attribute; left as the source made it
    if (std::string(mode) == "auto") return;
    values.emplace_back(mode);
  }
  ippSetString(attrs, &modes, 0, "auto");
  for (size_t i = 0; i < values.size(); i++)
    ippSetString(attrs, &modes, static_cast<int>(i + 1), values[i].c_str());
}

}  // namespace

void add_everywhere_attributes(ipp_t* attrs, const std::string& printer_name,
                               const StringSet& formats, int k_supported) {
  if (missing(attrs, "printer-output-tray")) add_output_trays(attrs);
  // The printer is never advertised, but clients show and match this name.
  if (missing(attrs, "printer-dns-sd-name"))
    ippAddString(attrs, kPrinterGroup, IPP_TAG_NAME, "printer-dns-sd-name", nullptr,
                 truncated_utf8(printer_name, kMaxDnsSdName).c_str());
  if (formats.contains("application/pdf")) {
    if (missing(attrs, "pdf-versions-supported"))
      ippAddStrings(attrs, kPrinterGroup, IPP_TAG_KEYWORD, "pdf-versions-supported",
                    static_cast<int>(std::size(kPdfVersions)), nullptr, kPdfVersions);
    if (missing(attrs, "pdf-k-octets-supported"))
      ippAddRange(attrs, kPrinterGroup, "pdf-k-octets-supported", 0, k_supported);
  }
  if (formats.contains("image/jpeg")) {
    if (missing(attrs, "jpeg-k-octets-supported"))
      ippAddRange(attrs, kPrinterGroup, "jpeg-k-octets-supported", 0, k_supported);
    if (missing(attrs, "jpeg-x-dimension-supported"))
      ippAddRange(attrs, kPrinterGroup, "jpeg-x-dimension-supported", 1, kMaxJpegDimension);
    if (missing(attrs, "jpeg-y-dimension-supported"))
      ippAddRange(attrs, kPrinterGroup, "jpeg-y-dimension-supported", 1, kMaxJpegDimension);
  }
  ensure_auto_color_mode(attrs);
}

}  // namespace quillpost
