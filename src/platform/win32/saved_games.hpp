// Windows' Saved Games folder, where the user keeps it (it can be moved to
// another drive): the simulator's folders DCS and DCS.openbeta are in it.
#pragma once

#include <filesystem>

namespace tavolir {

// Empty when Windows cannot say.
std::filesystem::path SavedGamesFolder();

} // namespace tavolir
