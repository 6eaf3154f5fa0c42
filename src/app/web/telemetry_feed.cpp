/*
 * Turns the engine's shown samples and its tables of airfields and bullseyes into JSON for the
 * map. The server reports whether the map is watched; the feed passes that to its source, which
 * joins or leaves the engine's sample watchers. On joining, the tables go out first, then a
 * message for each sample, with the tables again when they have changed. The texts come in code
 * page 1252 and leave as escaped UTF-8.
 */
#include "app/web/telemetry_feed.hpp"

#include <cmath>

namespace tavolir {

namespace {

// The code points of 0x80..0x9F in code page 1252 (0 where it has none).
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Writes one to three bytes: 0xE4 becomes C3 A4, 0xFFFD becomes EF BF BD. There is no four-byte
// form, so c must not exceed 0xFFFF, which holds for the callers here.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Appends JSON from left to right without checking the nesting: each Open or OpenItem needs its
// Close with the matching bracket. Keys are written unescaped, so they must be plain literals.
class TJson {
  public:
    explicit TJson(const char* type) {
        FText.reserve(640);
        FText = "{\"type\":\"";
        FText += type;
        FText += '"';
    }
    TJson& Key(const char* key) {
        // The last character decides the comma: none directly after an opening bracket. A text
        // value cannot mislead it, as it ends in a quote.
        if (FText.back() != '{' && FText.back() != '[') FText += ',';
        FText += '"';
        FText += key;
        FText += "\":";
        return *this;
    }
    TJson& Number(const char* key, Extended value) { return Key(key).Value(value); }
    TJson& Int(const char* key, long long value) {
        Key(key);
        FText += std::to_string(value);
        return *this;
    }
    TJson& Bool(const char* key, bool value) {
        Key(key);
        FText += value ? "true" : "false";
        return *this;
    }
    TJson& Text(const char* key, std::string_view cp1252) {
        Key(key);
        FText += '"';
        FText += JsonText(cp1252);
        FText += '"';
        return *this;
    }
    // Seven decimals (a centimetre of latitude), trailing zeros dropped.
    // Written by hand: the shortest-form double conversion would link in
    // 100 KB of tables for it. Beyond what a display can use: null.
    TJson& Value(Extended value) {
        constexpr Extended Scale = 10000000;
        // Written as a negated range so that NaN, which fails every comparison, also becomes null.
        // The bound keeps the scaled value at 9e18, below the long long limit of about 9.22e18.
        if (!(value > -9e11L && value < 9e11L)) {
            FText += "null";
            return *this;
        }
        long long units = std::llround(value * Scale);
        // The sign is written apart, since -0.5 has the whole part 0 and would lose it. A value
        // that rounds to zero gets no sign.
        if (units < 0) {
            FText += '-';
            units = -units;
        }
        FText += std::to_string(units / 10000000);
        if (long long fraction = units % 10000000; fraction != 0) {
            std::string digits = std::to_string(fraction);
            // The zeros in front must be restored: 52.05 is 520500000 units with the fraction
            // 500000, padded to "0500000" and trimmed to "05". A nonzero fraction always leaves a
            // digit to keep.
            digits.insert(0, 7 - digits.size(), '0');
            digits.erase(digits.find_last_not_of('0') + 1);
            FText += '.';
            FText += digits;
        }
        return *this;
    }
    TJson& Open(const char* key, char bracket) {
        Key(key);
        FText += bracket;
        return *this;
    }
    TJson& OpenItem() {
        if (FText.back() != '[') FText += ',';
        FText += '{';
        return *this;
    }
    TJson& Close(char bracket) {
        FText += bracket;
        return *this;
    }
    // Closes the object the constructor opened and moves the text out, so the builder must not be
    // used afterwards.
    std::string Done() {
        FText += '}';
        return std::move(FText);
    }

  private:
    std::string FText;
};

} // namespace

// Bytes from 0xA0 up have the same number as their code point; 0x80 to 0x9F go through the table,
// and its gaps become the replacement character 0xFFFD.
std::string JsonText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 4);
    for (char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == '"' || b == '\\') {
            out += '\\';
            out += ch;
        } else if (b < 0x20) {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[b >> 4];
            out += hex[b & 15];
        } else if (b < 0x80) {
            out += ch;
        } else if (b < 0xA0) {
            AppendUtf8(out, Cp1252High[b - 0x80] ? Cp1252High[b - 0x80] : 0xFFFD);
        } else {
            AppendUtf8(out, b);
        }
    }
    return out;
}

// The longitude is sent with its sign turned, as in TablesJson; both must stay alike, or the
// aircraft and the airfields would not fit together on the map.
std::string SampleJson(const TSampleShown& s) {
    const TDaten& d = s.Daten;
    TJson json("sample");
    json.Number("lat", d.Latitude)
        .Number("lon", -d.Longitude)
        .Number("heading", d.Heading)
        .Number("altitude", d.AltitudeMsl)
        .Number("agl", d.AltitudeAgl)
        .Number("ias", d.Ias)
        .Number("tas", d.Tas)
        .Number("vvi", d.VerticalSpeed)
        .Number("fuelInternal", d.FuelInternal)
        .Number("fuelExternal", d.FuelExternal)
        .Number("fuel", d.FuelInternal + d.FuelExternal)
        .Number("flow", d.FuelPerMinute)
        .Number("bingo", d.BingoFuel)
        .Bool("imperial", s.Imperial);
    json.Open("units", '{')
        .Text("speed", s.Units.UnitSpeed)
        .Text("vertSpeed", s.Units.UnitVertSpeed)
        .Text("distance", s.Units.UnitDistance)
        .Text("altitude", s.Units.UnitAltitude)
        .Text("mass", s.Units.UnitMass)
        .Close('}');
    json.Int("page", s.CurrentPage).Int("fuelMode", s.FuelMode);
    // A NavTarget of 1 means an airfield and anything else a bullseye; kind and index are chosen
    // by the same test so that they agree.
    json.Open("target", '{')
        .Text("kind", s.NavTarget == 1 ? "airfield" : "bullseye")
        .Int("index", s.NavTarget == 1 ? s.SelectedAirfield : s.SelectedBullseye)
        .Text("name", s.TargetName)
        .Text("course", s.Course)
        .Text("distance", s.Distance)
        .Close('}');
    json.Int("airfield", s.SelectedAirfield)
        .Int("bullseye", s.SelectedBullseye)
        .Int("failures", s.FailureCount)
        .Bool("bingoWarning", s.BingoWarningShown);
    return json.Done();
}

// The array order matters: items carry no number of their own.
std::string TablesJson(const std::array<TBullseye, BullseyeCount>& bullseyes, bool extras) {
    TJson json("tables");
    json.Open("airfields", '[');
    for (const TAirField& a : AirFields) {
        json.OpenItem()
            .Text("name", a.Name)
            .Text("icao", a.Icao)
            .Number("lat", a.Latitude)
            .Number("lon", -a.Longitude)
            .Close('}');
    }
    json.Close(']').Open("bullseyes", '[');
    for (const TBullseye& b : bullseyes)
        json.OpenItem()
            .Text("name", b.Name)
            .Number("lat", b.Latitude)
            .Number("lon", -b.Longitude)
            .Close('}');
    json.Close(']').Bool("extras", extras);
    return json.Done();
}

TTelemetrySource::TTelemetrySource(ISampleSource& engine, TTelemetrySink sink)
    : FEngine(engine), FSink(std::move(sink)) {}

void TTelemetrySource::Watch(bool watched) {
    if (!watched) {
        FEngine.RemoveSampleWatcher(*this);
        return;
    }
    FEngine.AddSampleWatcher(*this);
    PublishTables();
}

// Keeps a copy of what is sent, for SampleShown to compare with the engine's current values.
void TTelemetrySource::PublishTables() {
    FSentBullseyes = FEngine.BullseyeTable();
    FSentExtras = FEngine.Extras();
    FSink.Tables(TablesJson(FSentBullseyes, FSentExtras));
}

void TTelemetrySource::SampleShown(const TSampleShown& shown) {
    // The user's bullseye may have moved since the tables went out.
    const auto& bullseyes = FEngine.BullseyeTable();
    // Compares until the first difference; one is enough to send both tables again.
    bool changed = FSentExtras != FEngine.Extras();
    for (std::size_t i = 0; i < FSentBullseyes.size() && !changed; ++i)
        changed = FSentBullseyes[i].Latitude != bullseyes[i].Latitude ||
                  FSentBullseyes[i].Longitude != bullseyes[i].Longitude ||
                  FSentBullseyes[i].Name != bullseyes[i].Name;
    // The tables go before the sample, so that the sample's bullseye is read against the new ones.
    if (changed) PublishTables();
    FSink.Sample(SampleJson(shown));
}

// The sinks and the callback hold references to the server and to this feed, so the server must
// outlive the feed. The callback is set last, when FSource is ready to be called.
TTelemetryFeed::TTelemetryFeed(TWebServer& server, ISampleSource& engine)
    : FServer(server),
      FSource(engine, {[&server](std::string json) { server.PublishTables(std::move(json)); },
                       [&server](std::string json) { server.PublishSample(std::move(json)); }}) {
    FServer.SetTelemetryWatch([this](bool watched) { FSource.Watch(watched); });
}

// The callback captured this, so it must be gone before FSource is destroyed.
TTelemetryFeed::~TTelemetryFeed() {
    // The engine may be gone already: only the server is told.
    FServer.SetTelemetryWatch(nullptr);
}

} // namespace tavolir
