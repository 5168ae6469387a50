# Writes OUTPUT, a C++ file defining for each NAME=FILE pair in FILES (a ;-list) the arrays
# NAME_text (the file's bytes, then a 0) and NAME_size. FILES separates the pairs with '|'.
# Run with cmake -P.
set(body "// Generated from the files named below: do not edit.\n#include <cstddef>\n\n")
string(REPLACE "|" ";" pairs "${FILES}")
foreach(pair IN LISTS pairs)
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 name)
  list(GET parts 1 file)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "// ${file}\nextern const char ${name}_text[] = {${bytes}0};\n"
                     "extern const std::size_t ${name}_size = ${size};\n\n")
endforeach()
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
