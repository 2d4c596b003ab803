// The readers under the signature check, fed hostile bytes: every length
// and offset a file states is checked, and a bad one yields nothing.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "elf_image.h"
#include "info_plist_reader.h"
#include "process.h"
#include "signature_format.h"

namespace quillpost::platform {
namespace {

// Builds the 16 bytes that close a signed file: two 32-bit lengths, lowest byte first, then six
// magic characters, a 0 and a 1. A CMS length of 3 becomes the bytes 3, 0, 0, 0.
std::string Trailer(uint32_t directory_size, uint32_t cms_size, const char* magic = "QPSIGN") {
  std::string out;
  for (uint32_t value : {directory_size, cms_size})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  // Exactly six characters are copied, so a replacement magic has to be at least that long.
  out.append(magic, 6);
  out.push_back('\0');
  out.push_back('\1');
  return out;
}

TEST(SignatureFormat, SplitsOnlyWellFormedTrailers) {
  const CodeDirectory directory{"app.example", 3, {}};
  const std::string encoded = *EncodeCodeDirectory(directory);
  const auto size = static_cast<uint32_t>(encoded.size());
  struct Case {
    std::string name;
    std::string file;
    bool splits;
  };
  // Each refused case breaks one rule and keeps the rest plausible. In "CMS past the bound" the
  // two lengths add up to exactly the 70000 bytes present, so only the size of the CMS part can be
  // at fault. In "lengths that would wrap" the sum is 0x1fffffffe, which 32-bit arithmetic would
  // cut to 0xfffffffe.
  const std::vector<Case> cases = {
      {"whole", "abc" + encoded + "CMS" + Trailer(size, 3), true},
      {"nothing before", encoded + "CMS" + Trailer(size, 3), true},
      {"shorter than a trailer", Trailer(size, 3).substr(1), false},
      {"other magic", "abc" + encoded + "CMS" + Trailer(size, 3, "QPSIGX"), false},
      {"lengths reach before the file", encoded + "CMS" + Trailer(size + 1, 3), false},
      {"empty CMS", "abc" + encoded + Trailer(size, 0), false},
      {"CMS past the bound", std::string(70000, 'x') + Trailer(size, 70000 - size), false},
      {"directory too small", "abc" + encoded + "CMS" + Trailer(4, 3), false},
      {"lengths that would wrap", "abc" + Trailer(0xffffffff, 0xffffffff), false},
      {"junk after the trailer", "abc" + encoded + "CMS" + Trailer(size, 3) + "\n", false},
  };
  for (const auto& c : cases) {
    auto parts = SplitSignedFile(c.file);
    EXPECT_EQ(parts.has_value(), c.splits) << c.name;
    if (parts && c.name == "whole") {
      // The code is what stands before the directory, here the three bytes of "abc".
      EXPECT_EQ(parts->code_length, 3u);
      EXPECT_EQ(parts->code_directory, encoded);
      EXPECT_EQ(parts->cms, "CMS");
    }
  }
}

TEST(SignatureFormat, CodeDirectoryRoundTripsAndRefusesAnyOtherShape) {
  CodeDirectory directory{"app.quillpost.desktop.printer-helper", 1234, {}};
  // A digest byte other than zero shows that the digest is really carried over, since an untouched
  // one would compare equal to all zeros.
  directory.digest[0] = 0xab;
  const std::string encoded = *EncodeCodeDirectory(directory);
  auto decoded = DecodeCodeDirectory(encoded);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->identifier, directory.identifier);
  EXPECT_EQ(decoded->code_length, 1234u);
  EXPECT_EQ(decoded->digest, directory.digest);

  // The length has to match exactly: one byte too many or one too few is refused.
  EXPECT_FALSE(DecodeCodeDirectory(encoded + "x"));
  EXPECT_FALSE(DecodeCodeDirectory(encoded.substr(0, encoded.size() - 1)));
  std::string bad_character = encoded;
  // Overwriting the last byte keeps the length right, so the refusal has to come from the content.
  bad_character.back() = '"';
  EXPECT_FALSE(DecodeCodeDirectory(bad_character));
  for (const char* identifier : {"", "has space", "quote\"", "a\nb"})
    EXPECT_FALSE(EncodeCodeDirectory({identifier, 0, {}})) << identifier;
  // 255 characters is the longest identifier accepted, and 256 is the first length refused.
  EXPECT_FALSE(EncodeCodeDirectory({std::string(256, 'a'), 0, {}}));
  EXPECT_TRUE(EncodeCodeDirectory({std::string(255, 'a'), 0, {}}));
}

template <typename T>
void Poke(std::string& file, size_t offset, T value) {
  // memcpy works at unaligned offsets. The type T decides how many bytes change, so callers name
  // it explicitly, and nothing here checks that the offset lies inside the file.
  std::memcpy(file.data() + offset, &value, sizeof value);
}

TEST(ElfImageReader, FindsTheImageEndAndPlistAndRefusesBadTables) {
  const std::string file = test::ReadFile(QP_FIXTURE);
  auto image = ReadElfImage(file);
  ASSERT_TRUE(image);
  // Nothing follows the ELF image in this fixture, so its end is the end of the file.
  EXPECT_EQ(image->image_end, file.size());
  ASSERT_TRUE(image->info_plist);
  EXPECT_NE(file.substr(image->info_plist->offset, image->info_plist->size)
                .find("app.quillpost.test.fixture"),
            std::string_view::npos);
  // An image without a plist is still a valid image; only the optional member is empty.
  EXPECT_FALSE(ReadElfImage(test::ReadFile(QP_FIXTURE_BARE))->info_plist);

  Elf64_Ehdr header;
  std::memcpy(&header, file.data(), sizeof header);
  // Section headers are 64 bytes each. With a table at 10000 and 30 entries, the last one starts
  // at 10000 + 29 * 64 = 11856.
  const size_t last_section = header.e_shoff + (header.e_shnum - 1) * sizeof(Elf64_Shdr);
  struct Case {
    std::string name;
    std::function<void(std::string&)> damage;
  };
  // Each entry damages one thing in a good image. The 40-byte cut ends inside the 64-byte ELF
  // header. The wrapping table offset is 2^64 - 9, so adding a single 64-byte entry gives 55,
  // which a plain comparison with the file size would accept.
  const std::vector<Case> cases = {
      {"cut inside the header", [](std::string& f) { f.resize(40); }},
      {"cut inside the section table", [](std::string& f) { f.resize(f.size() - 10); }},
      {"32-bit class", [](std::string& f) { f[EI_CLASS] = ELFCLASS32; }},
      {"big-endian", [](std::string& f) { f[EI_DATA] = ELFDATA2MSB; }},
      {"section table past the end",
       [&](std::string& f) { Poke<uint64_t>(f, offsetof(Elf64_Ehdr, e_shoff), f.size()); }},
      {"section table offset that wraps",
       [&](std::string& f) { Poke<uint64_t>(f, offsetof(Elf64_Ehdr, e_shoff), ~uint64_t{0} - 8); }},
      {"program table past the end",
       [&](std::string& f) { Poke<uint16_t>(f, offsetof(Elf64_Ehdr, e_phnum), 0xfffe); }},
      {"odd section entry size",
       [&](std::string& f) { Poke<uint16_t>(f, offsetof(Elf64_Ehdr, e_shentsize), 32); }},
      {"name table index out of range",
       [&](std::string& f) { Poke<uint16_t>(f, offsetof(Elf64_Ehdr, e_shstrndx), 0xfff0); }},
      {"section size that wraps",
       [&](std::string& f) {
         // A section of type SHT_NOBITS takes no room in the file, so the type is forced to one
         // whose offset and size count.
         Poke<uint32_t>(f, last_section + offsetof(Elf64_Shdr, sh_type), SHT_PROGBITS);
         Poke<uint64_t>(f, last_section + offsetof(Elf64_Shdr, sh_offset), 16);
         // 16 + (2^64 - 1) wraps round to 15, an end that looks well inside the file unless the
         // sum is checked for overflow.
         Poke<uint64_t>(f, last_section + offsetof(Elf64_Shdr, sh_size), ~uint64_t{0});
       }},
      {"section name past its table",
       [&](std::string& f) {
         Poke<uint32_t>(f, last_section + offsetof(Elf64_Shdr, sh_name), 0x7fffffff);
       }},
  };
  for (const auto& c : cases) {
    // Every case starts from a new copy, so one case's damage cannot cause the refusal expected of
    // another.
    std::string damaged = file;
    c.damage(damaged);
    EXPECT_FALSE(ReadElfImage(damaged)) << c.name;
  }
}

TEST(InfoPlistReader, ReadsStringDictionariesOnly) {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
      "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n";
  using Entries = std::map<std::string, std::string>;
  // No value means the text is refused, which differs from an empty map: "<dict/>" is a valid
  // dictionary without entries.
  struct Case {
    std::string text;
    std::optional<Entries> entries;
  };
  // Zero bytes after the closing tag are accepted, other trailing text is not. The expected value
  // "<\xe4\xb8\xad" is split before "A>" because A is a hexadecimal digit and would join the
  // escape. The case with a zero byte inside a string passes its length, 52, since the constructor
  // would otherwise stop at that byte.
  const std::vector<Case> cases = {
      {head + "<dict>\n\t<key>A</key>\n\t<string>1</string>\n</dict>\n</plist>\n" +
           std::string(3, '\0'),
       Entries{{"A", "1"}}},
      {head + "<dict><!-- c --><key>A&amp;B</key><string>&lt;&#x4e2d;&#65;&gt;</string>"
              "<key>E</key><string/></dict></plist>",
       Entries{{"A&B",
                "<\xe4\xb8\xad"
                "A>"},
               {"E", ""}}},
      {"<plist><dict/></plist>", Entries{}},
      {head + "<dict><key>A</key><integer>4</integer></dict></plist>", std::nullopt},
      {head + "<dict><key>A</key><string>1</string><key>A</key><string>2</string></dict></plist>",
       std::nullopt},
      {head + "<dict><key>A</key></dict></plist>", std::nullopt},
      {head + "<dict><key>A</key><string>&bogus;</string></dict></plist>", std::nullopt},
      {head + "<dict><key>A</key><string>&#0;</string></dict></plist>", std::nullopt},
      {head + "<dict><key>A</key><string>1</string></dict></plist>trailing", std::nullopt},
      {head + "<dict><!-- never closed", std::nullopt},
      {head + std::string("<dict><key>A</key><string>1\0</string></dict></plist>", 52),
       std::nullopt},
      {head + "<array></array></plist>", std::nullopt},
      {"<plistx><dict/></plistx>", std::nullopt},
      {"", std::nullopt},
  };
  // Comparing whole optionals checks both that the text was accepted or refused and what was read
  // from it.
  for (const auto& c : cases) EXPECT_EQ(ParseInfoPlist(c.text), c.entries) << c.text;
}

}  // namespace
}  // namespace quillpost::platform
