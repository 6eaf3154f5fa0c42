/*
 * Builds a browser view on the context's loop; the key handler holds context.Keys by reference, so
 * the pacer must outlive it.
 */
#include "app/headless/web_output.hpp"

#include "engine/tavolir.hpp"

namespace tavolir {

TWebOutput::TWebOutput(const TWebAddress& address, THeadlessContext& context)
    : FView(context.Io, [&keys = context.Keys](TKeyName key) { keys.Offer(key); }) {
    FView.Open(address.Address, address.Port);
}

void TWebOutput::Watch(TTavolir& engine) {
    FView.Watch(engine);
}

} // namespace tavolir
