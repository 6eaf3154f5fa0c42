// The browser view's page (web/index.html), embedded at build time.
#pragma once

#include <string_view>

namespace tavolir {

std::string_view WebPage();

} // namespace tavolir
