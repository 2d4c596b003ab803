# Writes the bytes of ICON into a C++ source defining NAME and NAME_size.
file(READ "${ICON}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
get_filename_component(icon_name "${ICON}" NAME)
file(WRITE "${OUTPUT}"
  "// Generated from ${icon_name}; do not edit.\n"
  "#include \"printer_icon.h\"\n\n"
  "namespace quillpost {\n\n"
  "const unsigned char ${NAME}[] = {\n${bytes}\n};\n"
  "const size_t ${NAME}_size = ${size};\n\n"
  "}  // namespace quillpost\n")
