#include "telemetry/link_status.hpp"

#include "telemetry/parser.hpp"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <tuple>

namespace tavolir {

namespace {

// A rate this far from the expected one makes the fuel flow wrong by as much.
constexpr double RateTolerance = 0.25;
// The words' figures are brought up to date at most this often.
constexpr std::chrono::milliseconds UpdateEvery{1000};
// ExpectedSampleRate as the words write it.
constexpr const char* ExpectedRateFigure = "2";
static_assert(ExpectedSampleRate == 2.0);

// An IPv4 peer that reached an IPv6 socket reads as the IPv4 address it is.
std::string PeerText(std::string peer) {
    if (peer.starts_with("::ffff:") && peer.find('.') != std::string::npos) peer.erase(0, 7);
    return peer;
}

// The sample's tsec= value, the simulator's time. Looked for where the
// connection's last sample had it, then a little before (samples keep their
// layout, the numbers' lengths aside), so a sample costs a comparison or a
// short scan, not a search of its whole text; anywhere else when it is not there.
bool ModelTime(std::string_view text, double& value, std::size_t& hint) {
    constexpr std::string_view Key = ";tsec=";
    constexpr std::size_t Slack = 32;
    std::size_t at = hint;
    if (at > text.size() - std::min(text.size(), Key.size()) ||
        std::memcmp(text.data() + at, Key.data(), Key.size()) != 0) {
        at = text.find(Key, hint > Slack ? hint - Slack : 0);
        if (at == std::string_view::npos && hint > Slack) at = text.find(Key);
        if (at == std::string_view::npos) return false;
    }
    hint = at;
    const char* begin = text.data() + at + Key.size();
    return ReadNumber(begin, text.data() + text.size(), value) != nullptr && std::isfinite(value);
}

} // namespace

const char* ReadNumber(const char* first, const char* last, double& value) {
#if FLT_EVAL_METHOD == 0
    // Digits, perhaps a point and more digits, no exponent: an exact integer
    // divided by an exact power of ten, which IEEE double arithmetic rounds
    // once, as from_chars does. (Where the arithmetic is wider the quotient
    // would be rounded twice: from_chars reads every number there.)
    static constexpr double PowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                             1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const bool negative = first != last && *first == '-';
    const char* const digitsAt = first + negative;
    const char* p = digitsAt;
    std::uint64_t mantissa = 0;
    auto readDigits = [&] {
        for (unsigned digit; p != last && (digit = static_cast<unsigned char>(*p - '0')) < 10; ++p)
            mantissa = mantissa * 10 + digit;
    };
    readDigits();
    const char* const point = p;
    if (p != last && *p == '.') {
        ++p;
        readDigits();
    }
    const auto fraction = static_cast<std::size_t>(p - point) - (p != point);
    const auto digits = static_cast<std::size_t>(p - digitsAt) - (p != point);
    // At most 19 digits cannot wrap; up to 2^53 the integer is exact.
    if (digits > 0 && digits <= 19 && mantissa <= (std::uint64_t(1) << 53) &&
        fraction < std::size(PowersOfTen) && (p == last || (*p != 'e' && *p != 'E'))) {
        double result = static_cast<double>(mantissa);
        if (fraction > 0) result /= PowersOfTen[fraction];
        value = negative ? -result : result;
        return p;
    }
#endif
    const auto [stop, error] = std::from_chars(first, last, value);
    return error == std::errc() ? stop : nullptr;
}

std::string RateFigure(double rate, int decimals) {
#if defined(__GLIBC__)
    // The C library's: the exact binary value rounded to nearest, ties to even.
    // Times ten the value is exact in an extended mantissa (53 bits and 4), and
    // so is its part after the point.
    if constexpr (std::numeric_limits<long double>::digits >= 64) {
        if ((decimals == 0 || decimals == 1) && !std::signbit(rate) && rate < 1e15) {
            const long double scaled = decimals == 1 ? static_cast<long double>(rate) * 10 : rate;
            auto whole = static_cast<std::uint64_t>(scaled);
            const long double rest = scaled - static_cast<long double>(whole);
            if (rest > 0.5L || (rest == 0.5L && whole % 2 == 1)) ++whole;
            char text[24];
            char* const end = text + sizeof text;
            char* p = end;
            if (decimals == 1) {
                *--p = static_cast<char>('0' + whole % 10);
                whole /= 10;
                *--p = '.';
            }
            do {
                *--p = static_cast<char>('0' + whole % 10);
                whole /= 10;
            } while (whole > 0);
            return std::string(p, end);
        }
    }
#endif
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, rate);
    return text;
}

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
    if (FReading == nullptr || FReadingId != id) {
        auto it = FConnections.find(id);
        if (it == FConnections.end()) return false;
        FReading = &it->second;
        FReadingId = id;
    }
    TConnection& connection = *FReading;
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
    if (FReadingId == id) FReading = nullptr;
    // Its samples leave the rate with it: a simulator that reconnects starts afresh.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < FCount; ++i) {
        const TSample sample = FSamples[(FFirst + i) % FSamples.size()];
        if (sample.Connection != id) FSamples[(FFirst + kept++) % FSamples.size()] = sample;
    }
    FCount = kept;
}

std::optional<TLinkStatus::TTime> TLinkStatus::LastHeard() const {
    std::optional<TTime> lastHeard;
    for (const auto& [id, connection] : FConnections)
        if (connection.Sampled && (!lastHeard || connection.LastSample > *lastHeard))
            lastHeard = connection.LastSample;
    return lastHeard;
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
    // At most one sender a sample: kept without an allocation.
    std::array<TConnectionId, std::tuple_size_v<decltype(FSamples)>> senders;
    std::size_t senderCount = 0;
    const TTime windowStart = now - RateWindow;
    for (std::size_t i = FCount; i-- > 0;) {
        const TSample& sample = FSamples[(FFirst + i) % FSamples.size()];
        if (sample.At < windowStart) break;
        if (inWindow++ == 0) last = &sample;
        first = &sample;
        modelTimes = modelTimes && sample.HasModelTime;
        // A run of one sender's samples is looked up once.
        if ((senderCount == 0 || sample.Connection != senders[senderCount - 1]) &&
            std::find(senders.begin(), senders.begin() + senderCount, sample.Connection) ==
                senders.begin() + senderCount)
            senders[senderCount++] = sample.Connection;
    }
    // Heard from lately: a sample sent again counts.
    std::optional<TTime> lastHeard;
    TConnectionId lastSender = 0;
    for (const auto& [id, connection] : FConnections)
        if (connection.Sampled && (!lastHeard || connection.LastSample > *lastHeard)) {
            lastHeard = connection.LastSample;
            lastSender = id;
        }
    if (senderCount == 0 && lastHeard) senders[senderCount++] = lastSender;

    if (lastHeard && now - *lastHeard <= SilentAfter) {
        words.State = TLinkWords::TState::Receiving;
        for (std::size_t i = 0; i < senderCount && i < 2; ++i) {
            auto it = FConnections.find(senders[i]);
            if (it != FConnections.end())
                words.Peers.append(words.Peers.empty() ? "" : " and ").append(it->second.Peer);
        }
        if (senderCount > 2)
            words.Peers.append(" and ").append(std::to_string(senderCount - 2)).append(" more");
        double span = 0;
        if (inWindow >= 2)
            span = modelTimes && senderCount == 1
                       ? last->ModelTime - first->ModelTime
                       : std::chrono::duration<double>(last->At - first->At).count();
        if (span > 0) {
            const double rate = static_cast<double>(inWindow - 1) / span;
            const std::string figure = RateFigure(rate, 1);
            words.Link.reserve(32 + figure.size() + words.Peers.size());
            words.Link.append("receiving ")
                .append(figure)
                .append(" samples/s from ")
                .append(words.Peers);
            // Judged from two intervals at least, not from one.
            if (inWindow >= 3 &&
                std::abs(rate - ExpectedSampleRate) > RateTolerance * ExpectedSampleRate) {
                words.RateWarning.reserve(64);
                words.RateWarning.append("samples arrive at ")
                    .append(rate >= 10 ? RateFigure(rate, 0) : figure)
                    .append("/s: fuel flow and bingo assume ")
                    .append(ExpectedRateFigure)
                    .append("/s");
            }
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
    FTimer->SetInterval(static_cast<std::uint32_t>(UpdateEvery.count()));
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
// and leaving is told at the next update, not once per connection (which would
// cost the square of their number). The first connection and the last one
// leaving are told at once: the updates come only while connections are open.
void TLinkStatusWatch::Connected(TLinkStatus::TConnectionId id, std::string peer) {
    const bool first = !FStatus.Changing();
    FStatus.Connected(id, std::move(peer), Now());
    if (first) Update();
}

void TLinkStatusWatch::Read(TLinkStatus::TConnectionId id, std::string_view text) {
    const TLinkStatus::TTime now = Now();
    if (FStatus.Read(id, text, now) || now - FUpdated >= UpdateEvery) Update(now);
}

void TLinkStatusWatch::Disconnected(TLinkStatus::TConnectionId id) {
    FStatus.Disconnected(id);
    if (!FStatus.Changing()) Update();
}

void TLinkStatusWatch::Update() {
    Update(Now());
}

void TLinkStatusWatch::Update(TLinkStatus::TTime now) {
    TLinkWords words = FStatus.Words(now);
    FUpdated = now;
    // What time alone changes: while receiving, the words when samples stop
    // coming (until then the reads update them); otherwise the seconds counted,
    // a tick a second that keeps its rhythm.
    if (FStatus.Changing()) {
        const auto heard = FStatus.LastHeard();
        if (words.State == TLinkWords::TState::Receiving && heard) {
            // Silent once more than SilentAfter has passed.
            const auto wait = std::max(std::chrono::ceil<std::chrono::milliseconds>(
                                           *heard + TLinkStatus::SilentAfter - now) +
                                           std::chrono::milliseconds(1),
                                       std::chrono::milliseconds(1));
            FTimer->SetEnabled(false);
            FTimer->SetInterval(static_cast<std::uint32_t>(wait.count()));
        } else {
            FTimer->SetInterval(static_cast<std::uint32_t>(UpdateEvery.count()));
        }
        FTimer->SetEnabled(true);
    } else {
        FTimer->SetEnabled(false);
    }
    const bool textChanged = !FShown || words.Link != FWords.Link ||
                             words.RateWarning != FWords.RateWarning ||
                             words.NoSamples != FWords.NoSamples;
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
