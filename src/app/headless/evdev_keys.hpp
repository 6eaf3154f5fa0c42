// --media-keys evdev[:DEVICE]: the media keys from the Linux input devices (or
// one named device), latched for the media poll.
#pragma once

#include "app/headless/key_source.hpp"
#include "platform/posix/evdev_media_keys.hpp"

#include <string>

namespace tavolir {

class TEvdevKeys : public IKeySource {
  public:
    // An empty device reads every input device that has the media keys.
    TEvdevKeys(const std::string& device, THeadlessContext& context);
    void Start() override;

  private:
    TEvdevMediaKeys FReader;
};

} // namespace tavolir
