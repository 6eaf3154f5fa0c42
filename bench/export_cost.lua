-- What the export script costs the simulator, under Lua 5.1: CPU time per
-- LuaExportAfterNextFrame on frames without a sample and on frames with one
-- (values read from the test stand-in, which builds its tables afresh per call
-- as the simulator does; the sample sent to a listener in this process), the
-- garbage made per sample, and Lua's memory over 100,000 frames. Prints
-- figures; asserts none. Usage: lua5.1 bench/export_cost.lua [FRAMES]
local root = arg[0]:match("^(.*)/bench/[^/]*$") or "."
package.path = root .. "/tests/export/?.lua;" .. package.path
arg[0] = root .. "/tests/export/bench.lua" -- where the stand-in finds the script
local H = require("harness")
local frames = tonumber(arg[1]) or 1000000

local listener = H.Listen()
listener.discard = true
local sim = H.New({ settings = { host = "127.0.0.1", port = listener.port } })
-- The simulator's model time is a C function; a plain one here, so that the
-- stand-in's bookkeeping is not counted as the script's.
local T = 0
LoGetModelTime = function() return T end
sim.t = 30 -- the stand-in's values: those of the flight at 30 s
sim:Load()
sim:Start()
for _ = 1, 200 do -- connected, formats made, log lines said
    T = T + 0.5
    LuaExportAfterNextFrame()
    listener:Poll()
end
local frame = LuaExportAfterNextFrame
local clock = os.clock

-- An empty loop, to take the loop's own cost off.
local function Loop(n)
    local f = function() end
    local s = clock()
    for _ = 1, n do f() end
    return clock() - s
end
local loop = Loop(frames) / frames

-- Frames without a sample due: the model time moves on, short of the next sample.
T = T + 0.5
frame()
local base = T
local step = 0.4 / frames
local s = clock()
for i = 1, frames do
    T = base + i * step
    frame()
end
local without = (clock() - s) / frames - loop

-- Frames with a sample: each half a simulated second after the last.
local samples = math.max(1000, math.floor(frames / 100))
-- Batches of 100, the listener emptied in between (neither its time nor its
-- garbage counted).
local function Samples()
    local time, garbage = 0, 0
    collectgarbage("collect")
    collectgarbage("stop")
    for _ = 1, samples / 100 do
        local before = collectgarbage("count")
        local s = clock()
        for _ = 1, 100 do
            T = T + 0.5
            frame()
        end
        time = time + clock() - s
        garbage = garbage + collectgarbage("count") - before
        listener:Poll()
    end
    collectgarbage("restart")
    return time / samples - loop, garbage * 1024 / samples
end
local sentBefore = TavolirExport.Sent
local with, garbage = Samples()
local sent = TavolirExport.Sent - sentBefore

-- The same with getters that hand out the same tables every time: what is left
-- is the script's own work and garbage (its one string, LuaSocket's select result).
local fixed = {}
for name, value in pairs(_G) do
    if type(name) == "string" and name:match("^LoGet") and name ~= "LoGetModelTime" then
        local v = value()
        fixed[name] = value
        _G[name] = function() return v end
    end
end
local own, ownGarbage = Samples()
for name, value in pairs(fixed) do _G[name] = value end

-- Lua's memory over 100,000 frames at 60 frames a second (a sample every 30).
collectgarbage("collect")
local early = collectgarbage("count")
for i = 1, 100000 do
    T = T + 1 / 60
    frame()
    if i % 100 == 0 then listener:Poll() end
end
collectgarbage("collect")
local late = collectgarbage("count")

print(string.format("export script under %s, %d frames without a sample, %d with one (%d sent):",
    _VERSION, frames, samples, sent))
print(string.format("  frame without a sample: %.2f us per callback", without * 1e6))
print(string.format("  frame with a sample:    %.1f us per callback (%d bytes a sample)", with * 1e6, #TavolirExport.Last))
print(string.format("  garbage per sample:     %.0f bytes (with the getters' fresh tables)", garbage))
print(string.format("  the script's own part:  %.1f us and %.0f bytes of garbage per sample (getters handing out the same tables)", own * 1e6, ownGarbage))
print(string.format("  Lua memory over 100,000 frames: %.1f KiB -> %.1f KiB after a full collection", early, late))
listener:Close()
