/*
 * Adds a script to a simulator's folder, hooks it into Export.lua by one dofile line, takes both
 * out again and reports what is installed. The pure text half splits Export.lua into lines,
 * recognises the hook line and returns an edited copy; the file half reads, compares and swaps in
 * whole files. Helpers give up by throwing TStepError through Fail, which Run turns into a result
 * holding the steps finished so far, while the status functions swallow it. Install writes the
 * script before the line that loads it, and uninstall goes the other way round, so a run that
 * stops midway does not leave a fresh line pointing at nothing.
 */
#include "install/export_installer.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

namespace tavolir {

namespace fs = std::filesystem;

namespace {

// Kept in front of any edit: SplitLines moves the first line's Begin past it, and Without and
// WithExportLine count a text of nothing but this mark as empty.
constexpr std::string_view Bom = "\xEF\xBB\xBF";
constexpr std::string_view NewFileLineEnding = "\r\n";
// Written in the normal form IsOurPath produces: lower case, single backslashes. An upper-case
// letter or a forward slash here would match no line at all.
constexpr std::string_view OurPath = "scripts\\tavolir\\tavolirexport.lua";
constexpr std::string_view BackupSuffix = ".tavolir-backup";
constexpr std::string_view NewFileSuffix = ".tavolir-new";

// Strips the prefix from s and returns true; without a match s stays as it was, so callers can try
// alternatives one after the other.
bool Consume(std::string_view& s, std::string_view prefix) {
    if (!s.starts_with(prefix)) return false;
    s.remove_prefix(prefix.size());
    return true;
}

// A Lua string literal at the start of s ([[...]], "..." or '...'), its value
// as Lua 5.1 reads it (an unknown escape stands for the character itself).
std::optional<std::string> ConsumeLuaString(std::string_view& s) {
    // Long brackets have no escapes: the value is taken as it stands up to the first "]]".
    if (Consume(s, "[[")) {
        const auto end = s.find("]]");
        if (end == std::string_view::npos) return std::nullopt;
        std::string value(s.substr(0, end));
        s.remove_prefix(end + 2);
        return value;
    }
    if (s.empty() || (s[0] != '"' && s[0] != '\'')) return std::nullopt;
    const char quote = s[0];
    std::string value;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i] == quote) {
            s.remove_prefix(i + 1);
            return value;
        }
        // Steps over the backslash so that the next character is taken literally, even a quote:
        // 'a\'b' yields a'b, and a doubled backslash yields one.
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        value += s[i];
    }
    // The quote never closed. IsOurCode then gives up on the line, so what is left in s no longer
    // matters.
    return std::nullopt;
}

// Compares the path without regard to case, slash direction or doubled separators, as hand-edited
// lines vary in all three: "Scripts//Tavolir/TavolirExport.lua" becomes
// scripts\tavolir\tavolirexport.lua and matches. A separator at the very start is kept, so such a
// path does not match.
bool IsOurPath(std::string_view value) {
    std::string path;
    for (char c : value) {
        c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c == '\\' && !path.empty() && path.back() == '\\') continue;
        path += c;
    }
    return path == OurPath;
}

// Our dofile line's code, whitespace removed: [pcall(dofile, | dofile(]
// lfs.writedir() .. STRING ) [;] [-- comment].
bool IsOurCode(std::string_view s) {
    // Both forms end in a single closing parenthesis, since the guarded one passes dofile as an
    // argument instead of calling it. The rest of the check is therefore shared.
    const bool guarded = Consume(s, "pcall(dofile,");
    if (!guarded && !Consume(s, "dofile(")) return false;
    if (!Consume(s, "lfs.writedir()..")) return false;
    const auto value = ConsumeLuaString(s);
    if (!value || !IsOurPath(*value) || !Consume(s, ")")) return false;
    Consume(s, ";");
    // Other code after the call makes the line not ours. This matters because lines that are ours
    // may be dropped whole, and a user's statement on the same line would go with them.
    return s.empty() || s.starts_with("--");
}

// Export.lua's lines: where each one's text ends and where the next begins.
struct TLine {
    // Offsets into the text: [Begin, End) is the line's text and [End, Next) its ending, which is
    // empty for a last line without one.
    std::size_t Begin = 0, End = 0, Next = 0;
    bool Terminated() const { return Next > End; }
};

// Cuts at each "\n" and counts a "\r" just before it as part of the ending. "a\r\nb" gives {0, 1,
// 3} and {3, 4, 4}. Empty text gives no lines, and a final newline does not start another, empty
// line.
std::vector<TLine> SplitLines(std::string_view text) {
    std::vector<TLine> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto newline = text.find('\n', pos);
        if (newline == std::string_view::npos) {
            lines.push_back({pos, text.size(), text.size()});
            break;
        }
        // The newline > pos test keeps the look back within this line, and at pos 0 within the
        // text.
        const auto end = newline > pos && text[newline - 1] == '\r' ? newline - 1 : newline;
        lines.push_back({pos, end, newline + 1});
        pos = newline + 1;
    }
    // The byte order mark belongs to no line's text.
    if (!lines.empty() && text.starts_with(Bom))
        lines[0].Begin = std::min(lines[0].End, Bom.size());
    return lines;
}

std::string_view LineText(std::string_view text, const TLine& line) {
    return text.substr(line.Begin, line.End - line.Begin);
}

// The ending of the last line that has one; a new file's when none has.
std::string_view LineEnding(std::string_view text, const std::vector<TLine>& lines) {
    // Searched from the end, so that in a file of mixed endings an added line follows its nearest
    // neighbours.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->Terminated()) return text.substr(it->End, it->Next - it->End);
    return NewFileLineEnding;
}

// The text without the given lines. A dropped last line without an ending
// takes the ending of the line before it along, which it was added after.
std::string Without(std::string_view text, const std::vector<TLine>& lines,
                    const std::vector<bool>& drop) {
    std::string out;
    // The mark lies before the first line's Begin, so copying lines alone would lose it.
    if (text.starts_with(Bom)) out += Bom;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const TLine& line = lines[i];
        if (!drop[i]) {
            out += text.substr(line.Begin, line.Next - line.Begin);
            continue;
        }
        // A dropped line with its own ending takes that along and needs no more work. Nor is there
        // anything to trim when no text but the mark has been kept so far.
        if (line.Terminated() || out.size() <= (text.starts_with(Bom) ? Bom.size() : 0)) continue;
        // Undoes what WithExportLine does to a file without a final newline: "a" became "a\r\n"
        // plus our line, and dropping that line gives "a" again, not "a\r\n".
        if (out.ends_with("\r\n"))
            out.resize(out.size() - 2);
        else if (out.ends_with('\n'))
            out.pop_back();
    }
    return out;
}

std::string U8(const std::u8string& s) {
    return std::string(s.begin(), s.end());
}

std::string Describe(const std::error_code& ec) {
    std::string m = ec.message();
    // Windows' messages end in a full stop and a line break.
    while (!m.empty() &&
           (m.back() == '\n' || m.back() == '\r' || m.back() == '.' || m.back() == ' '))
        m.pop_back();
    return m;
}

// Not derived from std::exception, so Run catches it separately. It ends the current steps with a
// message meant for the user.
struct TStepError {
    std::string Message;
};

[[noreturn]] void Fail(std::string message) {
    throw TStepError{std::move(message)};
}

// Gives none for a missing file and fails for one that is there but cannot be read, so that
// callers do not mistake an unreadable Export.lua for an absent one and write a new one over it.
std::optional<std::string> ReadIfThere(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    // Tested before ec, because status may set ec for a missing path as well.
    if (status.type() == fs::file_type::not_found) return std::nullopt;
    if (ec) Fail("cannot read " + PathText(path) + ": " + Describe(ec));
    if (status.type() != fs::file_type::regular) Fail(PathText(path) + " is not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("cannot read " + PathText(path));
    std::ostringstream text;
    text << in.rdbuf();
    // The input stream is tested, not the string stream: inserting an empty buffer sets the
    // latter's failbit, yet an empty file is valid and reads as "".
    if (in.bad()) Fail("cannot read " + PathText(path));
    return std::move(text).str();
}

std::string Read(const fs::path& path) {
    auto text = ReadIfThere(path);
    if (!text) Fail(PathText(path) + " is missing");
    return *text;
}

// A missing file counts as writable, since its status carries no cleared owner-write bit; the way
// stays open for creating it.
bool ReadOnly(const fs::path& path) {
    std::error_code ec;
    const auto perms = fs::status(path, ec).permissions();
    return !ec && (perms & fs::perms::owner_write) == fs::perms::none;
}

// Writes through a new file moved over the old one, so that a crash leaves
// either file whole; the old one's permissions go over to the new one.
void Replace(const fs::path& path, std::string_view text, const fs::path& backup = {}) {
    std::error_code ec;
    const bool existed = fs::exists(path, ec);
    // Has to be asked explicitly: on POSIX systems a rename needs write permission on the folder,
    // not on the file it replaces, and would go through.
    if (existed && ReadOnly(path))
        Fail(PathText(path) + " is read-only: left as it is (make it writable and try again)");
    // Put beside the target, so that the final rename stays within one file system.
    fs::path fresh = path;
    fresh += NewFileSuffix;
    {
        std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
        if (!out) Fail("cannot write " + PathText(fresh));
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closed before the test, because buffered bytes may be written only now and a full disk
        // would show up here.
        out.close();
        if (!out) {
            fs::remove(fresh, ec);
            Fail("cannot write " + PathText(fresh));
        }
    }
    if (existed) {
        fs::permissions(fresh, fs::status(path, ec).permissions(), ec);
        if (!backup.empty()) {
            // Removed first: MinGW's copy_file fails to overwrite ("File exists").
            fs::remove(backup, ec);
            // A copy, not a move: the old file stays at its path until the rename below. Each
            // change overwrites the backup of the one before.
            fs::copy_file(path, backup, ec);
            if (ec) {
                // A second error code, so that the clean-up does not overwrite the reason reported
                // from ec.
                std::error_code ignored;
                fs::remove(fresh, ignored);
                Fail("cannot keep a backup as " + PathText(backup) + ": " + Describe(ec));
            }
        }
    }
    fs::rename(fresh, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(fresh, ignored);
        Fail("cannot replace " + PathText(path) + ": " + Describe(ec));
    }
}

void Remove(const fs::path& path) {
    std::error_code ec;
    // remove returns false without an error when the file is already gone, and that counts as
    // success.
    if (!fs::remove(path, ec) && ec) Fail("cannot remove " + PathText(path) + ": " + Describe(ec));
}

fs::path Backup(const fs::path& path) {
    fs::path backup = path;
    // Appended to the whole name: Export.lua gives Export.lua.tavolir-backup, in the same folder.
    backup += BackupSuffix;
    return backup;
}

void RequireFolder(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        Fail(PathText(folder) + " is not there (or is not a folder)");
}

// Runs the steps, collecting what each one did, until one fails.
// One of the program's own files to compare with; none when it has none.
std::optional<std::string> ShippedFile(const fs::path& shippedDir, std::string_view name) {
    if (shippedDir.empty()) return std::nullopt;
    try {
        return ReadIfThere(shippedDir / name);
    } catch (const TStepError&) {
        // An unreadable shipped file counts as none. ReadExportStatus then reports an installed
        // script as Different, and UninstallExport keeps the settings file.
        return std::nullopt;
    }
}

// Hands steps a callback that records each finished step and then tells the hook, if there is one.
// On an exception, from a step or from the hook, the entries in Done stay and Error takes the
// message; nothing is rolled back.
template <typename TSteps> TInstallResult Run(const TInstallStepHook& afterStep, TSteps steps) {
    TInstallResult result;
    auto done = [&](std::string what) {
        result.Done.push_back(what);
        if (afterStep) afterStep(what);
    };
    try {
        steps(done);
    } catch (const TStepError& e) {
        result.Error = e.Message;
    } catch (const std::exception& e) {
        result.Error = e.what();
    }
    return result;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

} // namespace

// Works on the line with all whitespace removed, so spacing and indentation do not matter. Leading
// dashes beyond the first two are skipped too: "---- dofile(...)" is still our line, commented
// out.
TExportLineKind ClassifyExportLine(std::string_view line) {
    std::string code;
    for (char c : line)
        if (!std::isspace(static_cast<unsigned char>(c))) code += c;
    std::string_view s = code;
    const bool commented = Consume(s, "--");
    if (commented)
        while (Consume(s, "-")) {
        }
    if (!IsOurCode(s)) return TExportLineKind::Other;
    return commented ? TExportLineKind::OursCommentedOut : TExportLineKind::Ours;
}

// Returns the text with one active line of ours, trying the least change first: keep an active
// line, else revive the first commented-out one in place, else append. A text that already has
// exactly one active line comes back unchanged, which InstallExport uses to tell that there is
// nothing to write.
std::string WithExportLine(std::string_view text) {
    const auto lines = SplitLines(text);
    std::vector<bool> drop(lines.size(), false);
    std::optional<std::size_t> active, commented;
    bool dropping = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto kind = ClassifyExportLine(LineText(text, lines[i]));
        if (kind == TExportLineKind::Ours) {
            // A second active line would load the script twice.
            if (active) drop[i] = dropping = true;
            // Keeps the first index found; later active lines are the ones marked for dropping.
            active = active.value_or(i);
        } else if (kind == TExportLineKind::OursCommentedOut && !commented) {
            commented = i;
        }
    }
    if (active) return dropping ? Without(text, lines, drop) : std::string(text);
    if (commented) {
        const TLine& line = lines[*commented];
        // Only the text between Begin and End is exchanged, so the byte order mark before it and
        // the line's own ending after it survive.
        std::string out(text.substr(0, line.Begin));
        out += ExportLuaLine;
        out += text.substr(line.End);
        return out;
    }
    const std::string_view ending = LineEnding(text, lines);
    std::string out(text);
    // At the start of a line ours goes in with an ending after it: "a\n" becomes "a\n", our line,
    // "\n". Otherwise the ending goes first, to close the user's last line, and ours stays without
    // one.
    if (text.size() == (text.starts_with(Bom) ? Bom.size() : 0) || text.ends_with('\n')) {
        out += ExportLuaLine;
        out += ending;
    } else {
        out += ending;
        out += ExportLuaLine;
    }
    return out;
}

// Drops commented-out lines of ours as well as active ones. A text without either comes back
// unchanged, and UninstallExport then leaves the file alone.
std::string WithoutExportLines(std::string_view text) {
    const auto lines = SplitLines(text);
    std::vector<bool> drop(lines.size(), false);
    bool any = false;
    // The inner assignment marks the line, and its value then feeds any.
    for (std::size_t i = 0; i < lines.size(); ++i)
        any |= drop[i] = ClassifyExportLine(LineText(text, lines[i])) != TExportLineKind::Other;
    return any ? Without(text, lines, drop) : std::string(text);
}

std::vector<fs::path> SimulatorFolders(const fs::path& savedGames) {
    std::vector<fs::path> found;
    for (auto name : SimulatorFolderNames) {
        std::error_code ec;
        const fs::path folder = savedGames / name;
        if (fs::is_directory(folder, ec)) found.push_back(folder);
    }
    return found;
}

// Accepts either the parent folder or the simulator's folder itself. Known folders inside the
// given one are looked for first; two or more are refused with their names instead of guessing.
// The result holds either a folder or a message, with the other left empty.
TFolderChoice ChooseSimulatorFolder(const fs::path& given) {
    std::error_code ec;
    if (!fs::is_directory(given, ec)) return {{}, PathText(given) + " is not a folder"};
    const auto folders = SimulatorFolders(given);
    if (folders.size() == 1) return {folders[0], {}};
    if (folders.size() > 1) {
        std::string names;
        for (const auto& folder : folders)
            names += (names.empty() ? "" : " and ") + PathText(folder);
        return {{}, PathText(given) + " holds " + names + ": name the one to use"};
    }
    // A path ending in a separator has an empty filename, so the name comes from its parent:
    // "x/DCS/" gives "DCS".
    const std::string name =
        PathText(given.filename().empty() ? given.parent_path().filename() : given.filename());
    // The prefix covers variants such as "dcs.openbeta"; a folder with some other name still
    // passes if it holds Scripts or Config.
    if ((name.size() >= 3 && SameNameIgnoringCase(name.substr(0, 3), "DCS")) ||
        fs::is_directory(given / "Scripts", ec) || fs::is_directory(given / "Config", ec))
        return {given, {}};
    return {{},
            "no DCS or DCS.openbeta folder in " + PathText(given) +
                " (the simulator makes one in Saved Games when it first starts): name the "
                "Saved Games folder or the simulator's folder in it"};
}

// The first candidate holding both files wins, as InstallExport needs both. An empty path means
// none was found, which ShippedFile understands.
fs::path FindShippedExport(const std::vector<fs::path>& candidates) {
    for (const auto& dir : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(dir / ExportScriptName, ec) &&
            fs::is_regular_file(dir / ExportSettingsName, ec))
            return dir;
    }
    return {};
}

std::string ExportReport(bool install, const fs::path& simulatorFolder, const fs::path& shippedDir,
                         const TInstallResult& result) {
    std::string text = install ? "Installing Tavolir's export script into "
                               : "Removing Tavolir's export script from ";
    text += PathText(simulatorFolder);
    if (install) text += " (from " + PathText(shippedDir) + ")";
    text += ":\n";
    for (const auto& done : result.Done)
        text += "  " + done + "\n";
    // A run that did not succeed ends with the steps it finished; its error message is not added
    // here.
    if (!result.Ok()) return text;
    // Read afresh from disk, so the closing sentence tells what is there now, not what the steps
    // intended.
    text += "Tavolir's export script: " +
            DescribeExportStatus(ReadExportStatus(simulatorFolder, shippedDir)) + ".\n";
    if (install) text += "The simulator loads it when the next mission starts.\n";
    return text;
}

// Has to agree with the folder part of OurPath, which names the same place as seen from
// lfs.writedir().
fs::path ExportScriptFolder(const fs::path& simulatorFolder) {
    return simulatorFolder / "Scripts" / "Tavolir";
}

fs::path ExportLuaPath(const fs::path& simulatorFolder) {
    return simulatorFolder / "Scripts" / "Export.lua";
}

// UTF-8 text with the platform's own separators, for messages. It works on a copy, so the caller's
// path keeps its form.
std::string PathText(const fs::path& path) {
    fs::path p = path;
    p.make_preferred();
    return U8(p.u8string());
}

// All reads share one try: a failure ends the checking, and fields set before it keep their
// values. An unreadable Export.lua, for instance, leaves Script and Settings as found and Line
// unset.
TExportStatus ReadExportStatus(const fs::path& simulatorFolder, const fs::path& shippedDir) {
    TExportStatus status;
    const fs::path folder = ExportScriptFolder(simulatorFolder);
    try {
        if (auto installed = ReadIfThere(folder / ExportScriptName)) {
            const auto shipped = ShippedFile(shippedDir, ExportScriptName);
            status.Script =
                shipped && *shipped == *installed ? TScriptState::Current : TScriptState::Different;
        }
        std::error_code ec;
        status.Settings = fs::exists(folder / ExportSettingsName, ec);
        if (auto text = ReadIfThere(ExportLuaPath(simulatorFolder))) {
            std::string_view t = *text;
            for (const auto& line : SplitLines(t)) {
                const auto kind = ClassifyExportLine(LineText(t, line));
                status.Line |= kind == TExportLineKind::Ours;
                status.LineCommentedOut |= kind == TExportLineKind::OursCommentedOut;
            }
            // An old commented-out copy beside an active line has no effect, so the status does
            // not mention it.
            if (status.Line) status.LineCommentedOut = false;
        }
    } catch (const TStepError&) {
        // What cannot be read counts as not there.
    }
    return status;
}

// Looks at the script and the line; the settings file plays no part. The order counts: past the
// second test the script is known to be there, and past the third the line is too.
std::string DescribeExportStatus(const TExportStatus& s) {
    const bool script = s.Script != TScriptState::Absent;
    if (!script && !s.Line) {
        if (s.LineCommentedOut) return "not installed (its line in Export.lua is commented out)";
        return "not installed";
    }
    if (!script) return "not installed: Export.lua has the Tavolir line, but the script is missing";
    if (!s.Line)
        return s.LineCommentedOut
                   ? "installed, but switched off: its line in Export.lua is commented out"
                   : "not installed: the script is there, but Export.lua lacks the Tavolir line";
    if (s.Script == TScriptState::Different)
        return "installed, but not the version shipped with this Tavolir: install again to "
               "update it";
    return "installed and up to date";
}

TInstallResult InstallExport(const fs::path& simulatorFolder, const fs::path& shippedDir,
                             const TInstallStepHook& afterStep) {
    return Run(afterStep, [&](auto done) {
        RequireFolder(simulatorFolder);
        // Both shipped files are read before the first write, so an incomplete set stops the run
        // with nothing changed.
        const std::string script = Read(shippedDir / ExportScriptName);
        const std::string settings = Read(shippedDir / ExportSettingsName);
        // Found out before anything is copied, so that nothing changes.
        const fs::path exportLua = ExportLuaPath(simulatorFolder);
        if (ReadOnly(exportLua))
            Fail(PathText(exportLua) + " is read-only: nothing changed (make it writable and "
                                       "try again)");

        const fs::path folder = ExportScriptFolder(simulatorFolder);
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) {
            // Never the simulator folder itself: one that vanished stays gone.
            RequireFolder(simulatorFolder);
            fs::create_directories(folder, ec);
            if (ec) Fail("cannot create " + PathText(folder) + ": " + Describe(ec));
            done("created " + PathText(folder));
        }

        const fs::path scriptPath = folder / ExportScriptName;
        // A missing file yields none, which is unequal to any text, even an empty one, and so
        // leads to the copy.
        if (ReadIfThere(scriptPath) == script) {
            done(PathText(scriptPath) + " is already this version");
        } else {
            Replace(scriptPath, script);
            done("copied the export script to " + PathText(scriptPath));
        }

        const fs::path settingsPath = folder / ExportSettingsName;
        // An existing settings file is never overwritten, whatever it holds; the comparison just
        // picks the wording.
        if (auto present = ReadIfThere(settingsPath)) {
            done(*present == settings ? "kept the settings file " + PathText(settingsPath)
                                      : "kept your settings in " + PathText(settingsPath));
        } else {
            Replace(settingsPath, settings);
            done("copied the settings file to " + PathText(settingsPath) +
                 " (host and port; edit it for a Tavolir on another PC)");
        }

        // Export.lua comes last, once the script it loads is in place. A missing file is edited as
        // empty text, giving our line plus "\r\n", and still counts as a change because none
        // differs from any string.
        const auto before = ReadIfThere(exportLua);
        const std::string after = WithExportLine(before.value_or(""));
        if (before == after) {
            done(PathText(exportLua) + " already has the Tavolir line");
        } else if (!before) {
            Replace(exportLua, after);
            done("created " + PathText(exportLua) + " with the Tavolir line");
        } else {
            Replace(exportLua, after, Backup(exportLua));
            done("added the Tavolir line to " + PathText(exportLua) + " (the previous file is " +
                 PathText(Backup(exportLua)) + ")");
        }
    });
}

TInstallResult UninstallExport(const fs::path& simulatorFolder, const fs::path& shippedDir,
                               const TInstallStepHook& afterStep) {
    // Set by the wrapped done below, also when a file is merely reported as kept, so the closing
    // "nothing of Tavolir's" appears only if no step had anything to say.
    bool changed = false;
    return Run(afterStep, [&](auto plainDone) {
        auto done = [&](std::string what) {
            changed = true;
            plainDone(std::move(what));
        };
        RequireFolder(simulatorFolder);
        const fs::path exportLua = ExportLuaPath(simulatorFolder);
        // The line goes first: if removing the script then fails, Export.lua no longer refers to
        // it.
        if (const auto before = ReadIfThere(exportLua)) {
            const std::string after = WithoutExportLines(*before);
            if (after != *before) {
                Replace(exportLua, after, Backup(exportLua));
                done("removed the Tavolir line from " + PathText(exportLua) +
                     " (the previous file is " + PathText(Backup(exportLua)) + ")");
            }
        }

        const fs::path folder = ExportScriptFolder(simulatorFolder);
        const fs::path scriptPath = folder / ExportScriptName;
        if (ReadIfThere(scriptPath)) {
            Remove(scriptPath);
            done("removed " + PathText(scriptPath));
        }
        const fs::path settingsPath = folder / ExportSettingsName;
        if (const auto settings = ReadIfThere(settingsPath)) {
            const auto shipped = ShippedFile(shippedDir, ExportSettingsName);
            // With no shipped copy to compare, the two differ and the file is kept, as it may hold
            // the user's own host and port.
            if (shipped == settings) {
                Remove(settingsPath);
                done("removed " + PathText(settingsPath));
            } else {
                done("kept " + PathText(settingsPath) + ": it holds your settings");
            }
        }
        std::error_code ec;
        // A folder that still holds something, such as kept settings, stays. Failing to remove an
        // empty one is not an error; it just goes unreported.
        if (fs::is_directory(folder, ec) && fs::is_empty(folder, ec) && !ec) {
            fs::remove(folder, ec);
            if (!ec) done("removed " + PathText(folder));
        }
        if (!changed) done("nothing of Tavolir's in " + PathText(simulatorFolder));
    });
}

} // namespace tavolir
