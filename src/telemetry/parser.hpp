// The export stream's text format: marker, then "key=value;" pairs.
#pragma once

#include "ground/numbers.hpp"
#include "telemetry/daten.hpp"
#include "telemetry/marker.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tavolir {

extern const std::array<std::string_view, 41> ExportKeys;

// Cuts Text before the first Delimiter off into Head; Text then starts after it.
// Without a Delimiter, Head takes all of Text and Text becomes empty.
void SplitAt(std::string_view Delimiter, std::string& Text, std::string& Head);

// A number in the export syntax ("." decimal point, optional spaces around).
// Returns false for text that is not such a number ("inf", "nan", hex and
// thousands separators are not); raises EFloatError (Overflow) for a number
// beyond the extended range. Below the smallest extended it gives the nearest
// subnormal or zero.
bool TryParseNumber(std::string_view Text, Extended& value);
bool ParseFlag(std::string_view Text);

// The value of each key (ExportKeys order) in the text after the marker: the text
// from the end of the key's first occurrence up to the next ";" (or the end), empty
// when the key does not occur. Find reads a text in the usual order in one pass;
// Search always searches, as Find does for any other text.
using TExportValues = std::array<std::string_view, 41>;
void FindExportValues(std::string_view text, TExportValues& values);
void SearchExportValues(std::string_view text, TExportValues& values);

// Parses one received text into Record, converting to imperial units when asked.
// A number or integer value that is missing, empty or not a number keeps the
// field's previous value (Waypoint too: it does not become previous + 1).
// Raises EFloatError part-way on overflow or an integer out of range; the fields
// stored before keep their new values, the later ones and TimeOfDay their old.
void ParseExportData(std::string_view Text, bool Imperial, TDaten& Record);
// The numbers of the samples before, by key, as sent (with the ";" after) and
// as stored: a number sent again as the same text, in the same units, is
// stored without being read again. Its owner keeps it from sample to sample.
struct TNumberMemo {
    struct TEntry {
        std::uint64_t Words[2] = {0, 0}, Masks[2] = {0, 0}; // the text, 16 bytes at most
        std::uint8_t Length = 0;                            // 0: none
        bool Imperial = false;
        Extended Value = 0;
    };
    std::array<TEntry, 41> Entries;
};

// The same for the text after the first marker, for a caller that has found it;
// with a memo, numbers sent as before are stored from it (the same values).
void ParseExportPairs(std::string_view AfterMarker, bool Imperial, TDaten& Record,
                      TNumberMemo* memo = nullptr);

// What the sample before left for the next one: its text, where each value lay
// in it and what each value stores, kept where every key stood in the usual
// order right after the ";" of the one before and no value held a "=". A text
// of the same length, in the same units, that differs from it only inside
// values (by bytes that are neither ";" nor "=") has its values where they
// were: only the changed ones are read. Its owner keeps it from sample to
// sample; it holds nothing of the record, so any record may be parsed with it.
struct TSampleMemo {
    TNumberMemo Numbers; // for the texts read in full
    bool Usable = false; // the rest describes Text
    bool Imperial = false;
    std::string Text;
    // Per byte of Text: the key whose value holds it (NoKey for none) and, for a
    // digit of a plain number (a minus, digits, a point, as the export script
    // sends them), how many digits follow it in the number (NoDigit for any other).
    struct TByte {
        std::uint8_t Key, Weight;
    };
    static constexpr std::uint8_t NoKey = 0xFF, NoDigit = 0xFF;
    std::vector<TByte> Bytes;
    std::array<std::uint32_t, 41> Begin{}, End{}; // each value, in Text
    std::uint64_t StoredKeys = 0;                 // the number keys whose value is a number
    std::array<Extended, 41> Values{};            // what those store, by key
    std::array<std::int32_t, 41> Integers{};      // the same for the integer keys
    // A plain number's digits as one integer, and how many follow its point.
    std::array<std::uint64_t, 41> Mantissas{};
    std::array<std::uint8_t, 41> Fractions{};
    std::uint64_t NegativeKeys = 0;
    std::array<bool, 17> Failures{};
    int AutopilotName = -1; // the short name "acs=" stores, if any
    // The last time of day written, and of what.
    std::int32_t TimeStart = 0, TimeElapsed = 0;
    std::string TimeOfDay;
};

// The same with that memo: the record it gives is the one the call above gives.
void ParseExportPairs(std::string_view AfterMarker, bool Imperial, TDaten& Record,
                      TSampleMemo& memo);

// "HH:MM:SS" of StartTime + ElapsedTime (32-bit sum, wrapping), hours wrapping
// at 24, by exact integer quotients and remainders (86399 s is 23:59:59). A
// negative total gives negative fields, each with its minus sign ("-01:-02:-03").
std::string TimeOfDay(std::int32_t StartTime, std::int32_t ElapsedTime);

} // namespace tavolir
