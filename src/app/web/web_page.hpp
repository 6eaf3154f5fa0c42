// The browser view's page and its assets (the files in web/), embedded at
// build time by cmake/embed_text.cmake.
#pragma once

#include <span>
#include <string_view>

namespace tavolir {

struct TWebAsset {
    std::string_view Path; // as requested: "/index.html", "/map.js" ...
    std::string_view Type; // the Content-Type it is served with
    std::string_view Bytes;
};

std::span<const TWebAsset> WebAssets();

// The asset served at a request's path ("/" is the page; "/keys.js" is written
// from the key table, not a file), or nullptr.
const TWebAsset* FindWebAsset(std::string_view path);

} // namespace tavolir
