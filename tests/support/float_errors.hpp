// "This raises EFloatError of kind K", said once for every layer's tests.
#pragma once

#include "ground/numbers.hpp"

#include <functional>
#include <string>

namespace tavolir::test {

// The kind of EFloatError the call raises ("InvalidOp", "ZeroDivide",
// "Overflow"), or "none" when it returns. Other exceptions pass through.
inline std::string Raised(const std::function<void()>& call) {
    try {
        call();
    } catch (const EFloatError& e) {
        switch (e.Kind()) {
        case EFloatError::TKind::InvalidOp:
            return "InvalidOp";
        case EFloatError::TKind::ZeroDivide:
            return "ZeroDivide";
        case EFloatError::TKind::Overflow:
            return "Overflow";
        }
        return "unknown kind";
    }
    return "none";
}

} // namespace tavolir::test
