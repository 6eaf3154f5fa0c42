/*
 * Looks up an embedded asset by exact, case-sensitive path; a linear scan suffices.
 */
#include "app/web/web_page.hpp"

namespace tavolir {

const TWebAsset* FindWebAsset(std::string_view path) {
    if (path == "/") path = "/index.html";
    for (const TWebAsset& asset : WebAssets())
        if (asset.Path == path) return &asset;
    return nullptr;
}

} // namespace tavolir
