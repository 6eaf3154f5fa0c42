// What a watcher beside the LCD (the browser view's map) sees of the engine:
// each sample shown, and the tables the samples name their targets by. Any
// number of watchers may be registered; an unwatched sample costs one test.
#pragma once

#include "engine/sample_shown.hpp"
#include "navigation/tables.hpp"

#include <array>

namespace tavolir {

class ISampleWatcher {
  public:
    virtual ~ISampleWatcher() = default;
    // After each sample's upload, on the engine's thread.
    virtual void SampleShown(const TSampleShown& shown) = 0;
};

class ISampleSource {
  public:
    virtual ~ISampleSource() = default;
    // On the engine's thread. A watcher is removed before it goes; adding one
    // twice has no effect.
    virtual void AddSampleWatcher(ISampleWatcher& watcher) = 0;
    virtual void RemoveSampleWatcher(ISampleWatcher& watcher) = 0;
    // The bullseye table as it is now (the user's point may move) and whether
    // the extras are on.
    virtual const std::array<TBullseye, BullseyeCount>& BullseyeTable() const = 0;
    virtual bool Extras() const = 0;
};

} // namespace tavolir
