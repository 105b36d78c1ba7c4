# Writes the text file IN into the C++ header OUT as `const char NAME[]`, a raw string, so a
# program carries a document of the repository as it was at build time.
# Usage: cmake -DIN=file -DOUT=header.h -DNAME=kText -P embed_text.cmake
file(READ ${IN} content)
string(FIND "${content}" ")embedded\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw string's end marker")
endif()
file(WRITE ${OUT}.tmp "// Generated from ${IN} at build time; do not edit.\n"
  "#pragma once\n"
  "static const char ${NAME}[] = R\"embedded(${content})embedded\";\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
