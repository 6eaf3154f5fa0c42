// --lcd web[:ADDRESS][:PORT]: the browser view on the program's loop. Every
// frame goes to the viewers; their keys go to the key pacer.
#pragma once

#include "app/headless/lcd_output.hpp"
#include "app/web/browser_view.hpp"

namespace tavolir {

class TWebOutput : public ILcdOutput {
  public:
    // Listens at once, so a taken port ends the program before it starts;
    // throws std::runtime_error naming the address and the reason.
    TWebOutput(const TWebAddress& address, THeadlessContext& context);

    void Frame(const TLcdFrame& frame) override { FView.Frame(frame); }
    std::string Address() const override { return FView.Url(); }
    std::vector<std::string> NetworkAddresses() const override { return FView.NetworkUrls(); }
    // Its viewers and plain HTTP connections at most, which the telemetry
    // connections leave room for.
    std::size_t DescriptorsAtMost() const override { return FView.MaxDescriptors(); }
    void Watch(TTavolir& engine) override;
    void LinkStatus(const TLinkWords& words) override { FView.LinkStatus(words); }

  private:
    TBrowserView FView;
};

} // namespace tavolir
