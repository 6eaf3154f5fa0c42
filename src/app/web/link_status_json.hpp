// What the telemetry listener hears, for the browser view's status line and
// map note: {"state":"receiving","text":"receiving 2.0 samples/s from
// 127.0.0.1","link":"...","warning":"...","noSamples":"..."}.
#pragma once

#include "telemetry/link_status.hpp"

#include <string>

namespace tavolir {

std::string LinkStatusJson(const TLinkWords& words);

} // namespace tavolir
