// The cap on open telemetry connections, shared by the listeners: when it is
// reached, a newcomer closes the connection that has been silent the longest,
// so idle connections can never lock the simulator out.
//
// Silent the longest: a connection that has never sent a sample goes first
// (the one accepted earliest); only when every connection has sent one does the
// one whose last sample is oldest go. A client that keeps sending samples is
// therefore never chosen while an idle one, or one sending only garbage, is open.
#pragma once

#include "telemetry/marker.hpp"

#include <algorithm>
#include <cstddef>
#include <list>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace tavolir {

inline constexpr std::size_t DefaultMaxClients = 64;

// The cap that a descriptor limit leaves room for: what remains of the limit
// after the descriptors in use and those reserved for the other outputs, less a
// margin for the newcomer accepted before one is closed and for short-lived
// ones (a reconnect, a device plugged in); never above what was asked, at least
// 1. A cap above it would let accepts fail before the cap closes anyone.
inline std::size_t CapWithinDescriptorLimit(std::size_t requested, std::size_t limit,
                                            std::size_t inUse, std::size_t reserved) {
    constexpr std::size_t margin = 16;
    const std::size_t taken = inUse + reserved + margin;
    const std::size_t room = limit > taken ? limit - taken : 1;
    return std::max<std::size_t>(1, std::min(requested, room));
}

template <typename TKey> class TClientCap {
  public:
    explicit TClientCap(std::size_t limit = DefaultMaxClients) : FLimit(limit) {
        if (limit == 0) throw std::invalid_argument("the connection cap must be at least 1");
    }

    std::size_t Limit() const { return FLimit; }
    std::size_t Count() const { return FEntries.size(); }
    bool Contains(const TKey& key) const { return FEntries.count(key) != 0; }

    // Before taking in a new connection: the one to close to make room for it,
    // or nothing while there is room.
    std::optional<TKey> ToEvict() const {
        if (FEntries.size() < FLimit) return std::nullopt;
        if (!FNeverSent.empty()) return FNeverSent.front();
        return FSent.front();
    }

    // A connection was taken in (after its predecessor, if any, was closed).
    void Accepted(const TKey& key) {
        if (Contains(key)) return;
        FNeverSent.push_back(key);
        FEntries.emplace(key, TEntry{false, std::prev(FNeverSent.end())});
    }

    // A read arrived on the connection: a sample (it carries the marker) makes
    // it the most recently heard; anything else changes nothing.
    void Read(const TKey& key, std::string_view text) {
        if (IsSample(text)) Heard(key);
    }

    // A sample arrived on the connection: it becomes the most recently heard.
    void Heard(const TKey& key) {
        auto found = FEntries.find(key);
        if (found == FEntries.end()) return;
        TEntry& entry = found->second;
        if (entry.Sent)
            FSent.splice(FSent.end(), FSent, entry.Place);
        else
            FSent.splice(FSent.end(), FNeverSent, entry.Place);
        entry.Sent = true;
    }

    // The connection is gone (closed by either side, or evicted).
    void Closed(const TKey& key) {
        auto found = FEntries.find(key);
        if (found == FEntries.end()) return;
        (found->second.Sent ? FSent : FNeverSent).erase(found->second.Place);
        FEntries.erase(found);
    }

  private:
    struct TEntry {
        bool Sent;
        typename std::list<TKey>::iterator Place;
    };
    std::size_t FLimit;
    // Oldest first: accept order, and order of the last read.
    std::list<TKey> FNeverSent;
    std::list<TKey> FSent;
    std::unordered_map<TKey, TEntry> FEntries;
};

} // namespace tavolir
