// The user's number separators from the Windows locale settings.
#pragma once

#include "ground/numbers.hpp"

namespace tavolir {

NumberFormat UserNumberFormat();

} // namespace tavolir
