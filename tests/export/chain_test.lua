-- Sharing Export.lua: tools loaded before and after the script keep their
-- callbacks, errors stay where they happen, a second load changes nothing.
package.path = (arg[0]:match("^(.*/)") or "./") .. "?.lua;" .. package.path
local H = require("harness")
local Check = H.Check

local CALLBACKS = { "LuaExportStart", "LuaExportStop", "LuaExportBeforeNextFrame",
    "LuaExportAfterNextFrame", "LuaExportActivityNextEvent" }

-- Another tool by the chaining convention: counts its callbacks, calls the ones
-- defined before it; raises in the named callbacks when told. Its activity runs
-- every simulated second.
local function Tool(raises)
    raises = raises or {}
    local counts, previous = {}, {}
    for _, name in ipairs(CALLBACKS) do
        counts[name] = 0
        previous[name] = _G[name]
        _G[name] = function(t)
            counts[name] = counts[name] + 1
            local result
            if name == "LuaExportActivityNextEvent" then result = t + 1 end
            if previous[name] then
                local ok, theirs = pcall(previous[name], t)
                if name == "LuaExportActivityNextEvent" and ok and type(theirs) == "number" and theirs > t then
                    result = math.min(result, theirs)
                end
            end
            if raises[name] then error("this tool fails in " .. name) end
            return result
        end
    end
    return counts
end

local function Setup()
    local listener = H.Listen()
    local sim = H.New({ settings = { host = "127.0.0.1", port = listener.port } })
    return sim, listener
end

local function Fly(sim, listener, seconds)
    sim:Fly(seconds, { fast = true, each = function() listener:Poll() end })
    listener:Poll()
end

local cases = {}
local function Case(name, fn) cases[#cases + 1] = { name, fn } end

Case("a tool loaded before and one after keep every callback, and samples flow", function()
    local sim, listener = Setup()
    local before = Tool()
    sim:Load()
    local after = Tool()
    sim:Start()
    Fly(sim, listener, 10)
    sim:Stop()
    for _, counts in ipairs({ before, after }) do
        Check(counts.LuaExportStart == 1 and counts.LuaExportStop == 1, "start and stop once each")
        Check(counts.LuaExportAfterNextFrame == sim.frames and counts.LuaExportBeforeNextFrame == sim.frames,
            "every frame's callbacks: " .. counts.LuaExportAfterNextFrame .. " of " .. sim.frames)
    end
    Check(before.LuaExportActivityNextEvent >= 10 and before.LuaExportActivityNextEvent <= 11,
        "the activity schedule runs on, once a simulated second: " .. before.LuaExportActivityNextEvent)
    local samples = listener:Samples()
    Check(#samples >= 19 and #samples <= 21, "samples flow beside them: " .. #samples)
    listener:Close()
end)

Case("an error in a tool before ours stops neither ours nor reaches the simulator", function()
    local sim, listener = Setup()
    local before = Tool({ LuaExportStart = true, LuaExportAfterNextFrame = true, LuaExportStop = true })
    sim:Load()
    local ok, err = pcall(function()
        sim:Start()
        Fly(sim, listener, 5)
        sim:Stop()
    end)
    Check(ok, "no error reaches the simulator: " .. tostring(err))
    Check(before.LuaExportAfterNextFrame == sim.frames, "the failing tool is still called every frame")
    Check(#listener:Samples() >= 9, "our samples flow: " .. #listener:Samples())
    Check(#sim:LogLines("LuaExportAfterNextFrame of a tool loaded before Tavolir raised") == 1,
        "its error is said once in the log")
    listener:Close()
end)

Case("an error of ours stops no other tool", function()
    local sim, listener = Setup()
    local before = Tool()
    sim:Load()
    local after = Tool()
    sim:Start()
    -- The model time, which the script reads every frame, raises: ours fails each frame.
    sim.faults.LoGetModelTime = "raise"
    local ok = pcall(function() Fly(sim, listener, 3) end)
    Check(ok, "nothing escapes")
    Check(before.LuaExportAfterNextFrame == sim.frames and after.LuaExportAfterNextFrame == sim.frames,
        "both tools run every frame")
    Check(#sim:LogLines("error, carrying on") == 1, "our error is said once in the log")
    listener:Close()
end)

Case("loaded twice, the script neither chains to itself nor sends twice", function()
    local sim, listener = Setup()
    local before = Tool()
    sim:Load()
    sim:Load()
    sim:Start()
    Fly(sim, listener, 10)
    Check(before.LuaExportAfterNextFrame == sim.frames and before.LuaExportStart == 1,
        "the tool before is called once a frame, not twice")
    local samples = listener:Samples()
    Check(#samples >= 19 and #samples <= 21, "two samples a second, not four: " .. #samples)
    Check(#listener.connections == 1, "one connection")
    Check(#sim:LogLines("loaded again") == 1, "the second load says so")
    listener:Close()
end)

H.Run(cases)
