# Writes a header holding a text file as a string constant. Run as a script:
#   cmake -DINPUT=file -DOUTPUT=header -DNAME=CONSTANT -P embed_text.cmake
file(READ "${INPUT}" _text)
string(FIND "${_text}" ")PELMAR_EMBED\"" _clash)
if(NOT _clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp"
     "// Generated from ${INPUT}.\n#pragma once\n\n#include <string_view>\n\n"
     "namespace pelmar {\n\ninline constexpr std::string_view ${NAME} = "
     "R\"PELMAR_EMBED(${_text})PELMAR_EMBED\";\n\n}  // namespace pelmar\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
