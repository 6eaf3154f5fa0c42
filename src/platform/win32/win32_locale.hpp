// The user's number separators from the Windows locale settings.
#pragma once

#include "platform/numbers.hpp"

namespace tavolir {

NumberFormat UserNumberFormat();

} // namespace tavolir
