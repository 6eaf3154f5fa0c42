/*
 * Puts the link words into one flat JSON object, built by hand with each text value quoted and
 * escaped.
 */
#include "app/web/link_status_json.hpp"

#include <cstdio>

namespace tavolir {

namespace {

// The words are ASCII (a peer's address among them); anything else is escaped.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

const char* StateName(TLinkWords::TState state) {
    // Waiting shares the return after the switch, so a value outside the enum also reads as
    // "waiting" and a string is always returned.
    switch (state) {
    case TLinkWords::TState::Receiving:
        return "receiving";
    case TLinkWords::TState::Silent:
        return "silent";
    case TLinkWords::TState::Waiting:
        break;
    }
    return "waiting";
}

} // namespace

std::string LinkStatusJson(const TLinkWords& words) {
    return std::string("{\"state\":\"") + StateName(words.State) +
           "\",\"text\":" + Quoted(words.Text()) + ",\"link\":" + Quoted(words.Link) +
           ",\"warning\":" + Quoted(words.RateWarning) +
           ",\"noSamples\":" + Quoted(words.NoSamples) + "}";
}

} // namespace tavolir
