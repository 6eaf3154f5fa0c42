#include "app/headless/key_source.hpp"

#include "app/headless/key_lines.hpp"

#include <string>

namespace tavolir {

std::unique_ptr<IKeySource> MakeKeySource(std::string_view text, THeadlessContext& context) {
    return std::make_unique<TKeyLines>(std::string(text), context);
}

} // namespace tavolir
