// Every component carries its information property list inside its
// executable, in an ELF section named "__info_plist" (on macOS the
// __TEXT,__info_plist section), where the code signature covers it.
#pragma once

#define QP_INFO_PLIST_XML(identifier, name, version)        \
  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"            \
  "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" " \
  "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"   \
  "<plist version=\"1.0\">\n<dict>\n"                       \
  "\t<key>CFBundleIdentifier</key>\n\t<string>" identifier  \
  "</string>\n"                                             \
  "\t<key>CFBundleName</key>\n\t<string>" name              \
  "</string>\n"                                             \
  "\t<key>CFBundleVersion</key>\n\t<string>" version        \
  "</string>\n"                                             \
  "</dict>\n</plist>\n"

// Use once per executable or module, at namespace scope in a .cpp file.
#define QP_EMBED_INFO_PLIST(identifier, name, version)                                   \
  extern "C" __attribute__((used, section("__info_plist"))) const char qp_info_plist[] = \
      QP_INFO_PLIST_XML(identifier, name, version)
