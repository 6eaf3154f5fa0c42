/*
 * Folds a spelling to the form of KeyTable's names in a stack buffer, then searches the table.
 */
#include "lcd/device/keys.hpp"

namespace tavolir {

std::optional<TKeyName> ParseKeyName(std::string_view text) {
    // Longer than any name: no need to look further.
    char folded[16];
    std::size_t size = 0;
    for (char c : text) {
        if (c == ' ' || (c >= '\t' && c <= '\r')) continue;
        // White space was skipped above, so padding never fills the buffer.
        if (size == sizeof folded) return std::nullopt;
        folded[size++] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string_view name(folded, size);
    for (const auto& entry : KeyTable)
        if (entry.Name == name) return entry.Key;
    // Blank text ends here too, as no name is empty.
    return std::nullopt;
}

} // namespace tavolir
