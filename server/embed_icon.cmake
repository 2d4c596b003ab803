# Writes the bytes of ICON into a C++ source defining printer_png.
file(READ "${ICON}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}"
  "// Generated from printer_icon.png; do not edit.\n"
  "#include \"printer_icon.h\"\n\n"
  "namespace quillpost {\n\n"
  "const unsigned char printer_png[] = {\n${bytes}\n};\n"
  "const size_t printer_png_size = ${size};\n\n"
  "}  // namespace quillpost\n")
