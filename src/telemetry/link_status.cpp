#include "telemetry/link_status.hpp"

#include "telemetry/parser.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

namespace tavolir {

namespace {

// A rate this far from the expected one makes the fuel flow wrong by as much.
constexpr double RateTolerance = 0.25;

std::string Figure(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// An IPv4 peer that reached an IPv6 socket reads as the IPv4 address it is.
std::string PeerText(std::string peer) {
    if (peer.starts_with("::ffff:") && peer.find('.') != std::string::npos) peer.erase(0, 7);
    return peer;
}

// The sample's tsec= value, the simulator's time. Looked for a little before
// where the connection's last sample had it (samples keep their layout, the
// numbers' lengths aside), so a sample costs a short scan, not a search of its
// whole text; anywhere else when it is not there.
bool ModelTime(std::string_view text, double& value, std::size_t& hint) {
    constexpr std::string_view Key = ";tsec=";
    constexpr std::size_t Slack = 32;
    std::size_t at = text.find(Key, hint > Slack ? hint - Slack : 0);
    if (at == std::string_view::npos && hint > Slack) at = text.find(Key);
    if (at == std::string_view::npos) return false;
    hint = at;
    const char* begin = text.data() + at + Key.size();
    const auto [stop, error] = std::from_chars(begin, text.data() + text.size(), value);
    return error == std::errc() && stop != begin && std::isfinite(value);
}

} // namespace

std::string TLinkWords::Text() const {
    std::string text = Link;
    for (const std::string* part : {&RateWarning, &NoSamples})
        if (!part->empty()) text += "; " + *part;
    return text;
}

bool TLinkWords::SameState(const TLinkWords& other) const {
    return State == other.State && Peers == other.Peers &&
           NoSampleConnections == other.NoSampleConnections &&
           RateWarning.empty() == other.RateWarning.empty();
}

void TLinkStatus::Connected(TConnectionId id, std::string peer, TTime now) {
    TConnection& connection = FConnections[id];
    connection = TConnection{};
    connection.Peer = PeerText(std::move(peer));
    connection.ConnectedAt = now;
}

bool TLinkStatus::Read(TConnectionId id, std::string_view text, TTime now) {
    auto it = FConnections.find(id);
    if (it == FConnections.end()) return false;
    TConnection& connection = it->second;
    if (!IsSample(text)) {
        const bool first = !connection.Garbage && !connection.Sampled;
        connection.Garbage = connection.Garbage || !connection.Sampled;
        return first;
    }
    const bool changed =
        !connection.Sampled || connection.Garbage || now - connection.LastSample > SilentAfter;
    double modelTime = 0;
    const bool hasModelTime = ModelTime(text, modelTime, connection.ModelTimeAt);
    const bool again = hasModelTime && connection.HasModelTime && modelTime == connection.ModelTime;
    connection.Sampled = true;
    connection.Garbage = false;
    connection.LastSample = now;
    connection.HasModelTime = hasModelTime;
    connection.ModelTime = modelTime;
    if (again) return changed;
    if (FCount == FSamples.size()) {
        FFirst = (FFirst + 1) % FSamples.size();
        --FCount;
    }
    FSamples[(FFirst + FCount) % FSamples.size()] = {now, modelTime, hasModelTime, id};
    ++FCount;
    return changed;
}

void TLinkStatus::Disconnected(TConnectionId id) {
    FConnections.erase(id);
    // Its samples leave the rate with it: a simulator that reconnects starts afresh.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < FCount; ++i) {
        const TSample sample = FSamples[(FFirst + i) % FSamples.size()];
        if (sample.Connection != id) FSamples[(FFirst + kept++) % FSamples.size()] = sample;
    }
    FCount = kept;
}

TLinkWords TLinkStatus::Words(TTime now) const {
    TLinkWords words;
    for (const auto& [id, connection] : FConnections)
        if (connection.Garbage) ++words.NoSampleConnections;
    if (words.NoSampleConnections > 0)
        words.NoSamples =
            "connections that send no samples: " + std::to_string(words.NoSampleConnections);

    // The samples of the last stretch, latest first, and who sent them.
    std::size_t inWindow = 0;
    const TSample* first = nullptr;
    const TSample* last = nullptr;
    bool modelTimes = true;
    std::vector<TConnectionId> senders;
    for (std::size_t i = FCount; i-- > 0;) {
        const TSample& sample = FSamples[(FFirst + i) % FSamples.size()];
        if (now - sample.At > RateWindow) break;
        if (inWindow++ == 0) last = &sample;
        first = &sample;
        modelTimes = modelTimes && sample.HasModelTime;
        if (std::find(senders.begin(), senders.end(), sample.Connection) == senders.end())
            senders.push_back(sample.Connection);
    }
    // Heard from lately: a sample sent again counts.
    std::optional<TTime> lastHeard;
    TConnectionId lastSender = 0;
    for (const auto& [id, connection] : FConnections)
        if (connection.Sampled && (!lastHeard || connection.LastSample > *lastHeard)) {
            lastHeard = connection.LastSample;
            lastSender = id;
        }
    if (senders.empty() && lastHeard) senders.push_back(lastSender);

    if (lastHeard && now - *lastHeard <= SilentAfter) {
        words.State = TLinkWords::TState::Receiving;
        for (std::size_t i = 0; i < senders.size() && i < 2; ++i) {
            auto it = FConnections.find(senders[i]);
            if (it != FConnections.end())
                words.Peers += (words.Peers.empty() ? "" : " and ") + it->second.Peer;
        }
        if (senders.size() > 2)
            words.Peers += " and " + std::to_string(senders.size() - 2) + " more";
        double span = 0;
        if (inWindow >= 2)
            span = modelTimes && senders.size() == 1
                       ? last->ModelTime - first->ModelTime
                       : std::chrono::duration<double>(last->At - first->At).count();
        if (span > 0) {
            const double rate = static_cast<double>(inWindow - 1) / span;
            words.Link = "receiving " + Figure(rate, 1) + " samples/s from " + words.Peers;
            // Judged from two intervals at least, not from one.
            if (inWindow >= 3 &&
                std::abs(rate - ExpectedSampleRate) > RateTolerance * ExpectedSampleRate)
                words.RateWarning = "samples arrive at " + Figure(rate, rate >= 10 ? 0 : 1) +
                                    "/s: fuel flow and bingo assume " +
                                    Figure(ExpectedSampleRate, 0) + "/s";
        } else {
            words.Link = "receiving samples from " + words.Peers;
            words.Settled = false;
        }
        return words;
    }

    // Connected, but silent: counted from the latest sign of the connection
    // heard from last (its last sample, or its connect).
    std::optional<TTime> latest;
    for (const auto& [id, connection] : FConnections) {
        if (connection.Garbage) continue;
        const TTime sign = connection.Sampled
                               ? std::max(connection.LastSample, connection.ConnectedAt)
                               : connection.ConnectedAt;
        if (!latest || sign > *latest) latest = sign;
    }
    if (latest && now - *latest >= SilentAfter) {
        words.State = TLinkWords::TState::Silent;
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(now - *latest).count();
        words.Link =
            "connected, no samples for " + std::to_string(std::max<long long>(0, seconds)) + " s";
        return words;
    }
    words.Link = "waiting for the simulator on port " + std::to_string(FPort);
    return words;
}

TLinkStatusWatch::TLinkStatusWatch(IUiThread& ui, std::uint16_t port, TClock clock)
    : FStatus(port), FClock(std::move(clock)), FTimer(ui.CreateTimer()) {
    FTimer->SetInterval(1000);
    FTimer->OnTimer = [this] { Update(); };
}

TLinkStatus::TTime TLinkStatusWatch::Now() const {
    return FClock ? FClock() : std::chrono::steady_clock::now();
}

void TLinkStatusWatch::SetPort(std::uint16_t port) {
    FStatus.SetPort(port);
    Update();
}

// Reading the words walks every connection: a storm of strangers connecting
// and leaving is told at the next tick, not once per connection (which would
// cost the square of their number). The first connection and the last one
// leaving are told at once: the tick runs only while connections are open.
void TLinkStatusWatch::Connected(TLinkStatus::TConnectionId id, std::string peer) {
    const bool first = !FStatus.Changing();
    FStatus.Connected(id, std::move(peer), Now());
    if (first) Update();
}

void TLinkStatusWatch::Read(TLinkStatus::TConnectionId id, std::string_view text) {
    if (FStatus.Read(id, text, Now())) Update();
}

void TLinkStatusWatch::Disconnected(TLinkStatus::TConnectionId id) {
    FStatus.Disconnected(id);
    if (!FStatus.Changing()) Update();
}

void TLinkStatusWatch::Update() {
    TLinkWords words = FStatus.Words(Now());
    FTimer->SetEnabled(FStatus.Changing());
    const bool textChanged = !FShown || words.Text() != FWords.Text();
    const bool stateChanged = words.Settled && (!FLoggedAny || !words.SameState(FLogged));
    FShown = true;
    FWords = std::move(words);
    if (stateChanged) {
        FLoggedAny = true;
        FLogged = FWords;
        if (OnStateChange) OnStateChange(FWords);
    }
    if (textChanged && OnChange) OnChange(FWords);
}

} // namespace tavolir
