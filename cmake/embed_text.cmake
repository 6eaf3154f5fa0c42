# Writes a C++ source that holds the browser view's files (web/) as a table of
# assets: the path each is served at, its content type and its bytes, behind
# WebAssets(). Used as:
#   cmake -DINPUTS=file,file,... -DOUTPUT=... -DHEADER=... -P embed_text.cmake
# A file whose type is not known here stops the build: served with a guessed
# type, the browser (told not to sniff) would refuse it.
string(REPLACE "," ";" inputs "${INPUTS}")
if(NOT inputs)
    message(FATAL_ERROR "embed_text.cmake: no files to embed")
endif()
set(arrays "")
set(rows "")
set(index 0)
foreach(input IN LISTS inputs)
    get_filename_component(name "${input}" NAME)
    if(NOT name MATCHES "^[A-Za-z0-9_-][A-Za-z0-9._-]*$")
        message(FATAL_ERROR "${input}: a file in web/ is named with letters, digits, '.', '_' "
            "and '-' only (it is served under that name)")
    endif()
    if(name STREQUAL "keys.js")
        message(FATAL_ERROR "${input}: /keys.js is written by the server from its key table; "
            "name the file otherwise")
    endif()
    string(REGEX MATCH "[^.]*$" extension "${name}")
    string(TOLOWER "${extension}" extension)
    if(extension STREQUAL "html")
        set(type "text/html; charset=utf-8")
    elseif(extension STREQUAL "css")
        set(type "text/css; charset=utf-8")
    elseif(extension STREQUAL "js" OR extension STREQUAL "mjs")
        set(type "text/javascript; charset=utf-8")
    elseif(extension STREQUAL "json")
        set(type "application/json")
    elseif(extension STREQUAL "svg")
        set(type "image/svg+xml")
    elseif(extension STREQUAL "png")
        set(type "image/png")
    else()
        message(FATAL_ERROR "${input}: no content type is known for .${extension} files; "
            "add one to cmake/embed_text.cmake or keep the file out of web/")
    endif()
    file(READ "${input}" hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
    string(APPEND arrays "const char Asset${index}[${size} + 1] = {\n${bytes}'\\0'};\n")
    string(APPEND rows "    {\"/${name}\", \"${type}\", {Asset${index}, ${size}}},\n")
    math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp"
"// Generated from web/ at build time; do not edit.
#include \"${HEADER}\"

namespace tavolir {

namespace {
${arrays}
const TWebAsset Assets[] = {
${rows}};
} // namespace

std::span<const TWebAsset> WebAssets() {
    return Assets;
}

} // namespace tavolir
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
