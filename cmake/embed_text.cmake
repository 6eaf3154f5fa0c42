# Writes a C++ source that holds a file's bytes, behind a function returning
# them as a string_view. Used as: cmake -DINPUT=... -DOUTPUT=... -DFUNCTION=...
# -DHEADER=... -P embed_text.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} at build time; do not edit.
#include \"${HEADER}\"

namespace tavolir {

namespace {
const char Bytes[${size} + 1] = {
${bytes}'\\0'};
} // namespace

std::string_view ${FUNCTION}() {
    return {Bytes, ${size}};
}

} // namespace tavolir
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
