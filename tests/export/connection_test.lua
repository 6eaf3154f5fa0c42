-- Tavolir absent, late, restarted, not reading, or with its accept queue full:
-- no callback waits for the network, and samples resume within seconds. Flown
-- in real time, as the wall clock drives the retries.
package.path = (arg[0]:match("^(.*/)") or "./") .. "?.lua;" .. package.path
local H = require("harness")
local Check = H.Check
local socket = H.socket

-- Far above a frame's work (well under a millisecond), below what any wait for
-- the network costs (an unanswered connect, a full send buffer: a second or
-- more), and with room for a busy machine that stops this process for a while.
local SLOWEST = 0.8

local function FreePort()
    local l = H.Listen()
    local port = l.port
    l:Close()
    return port
end

local function Setup(port)
    local sim = H.New({ settings = { host = "127.0.0.1", port = port } })
    sim:Load()
    sim:Start()
    return sim
end

-- Flies in real time until the listener holds more than count samples or
-- limit wall seconds pass; returns the wall seconds it took (nil when not).
local function FlyUntilSamples(sim, listener, count, limit, options)
    options = options or {}
    local start = socket.gettime()
    local got
    options.each = function()
        listener:Poll()
        if #listener:Samples() > count then got = socket.gettime() - start; return true end
        return socket.gettime() - start > limit
    end
    sim:Fly(1e9, options)
    return got
end

local function Slowest(sim, what)
    Check(sim.slowest < SLOWEST, what .. ": the slowest callback took " .. sim.slowest .. " s")
    print(string.format("  slowest callback: %.2f ms", sim.slowest * 1000))
end

local cases = {}
local function Case(name, fn) cases[#cases + 1] = { name, fn } end

Case("Tavolir absent at start and started late", function()
    local port = FreePort()
    local sim = Setup(port)
    sim:Fly(5)
    Check(#sim:LogLines("does not answer") == 1, "the absence is said once, not at every retry")
    local listener = H.Listen(port)
    local took = FlyUntilSamples(sim, listener, 0, 10)
    Check(took and took <= 4, "samples within seconds of Tavolir's start: " .. tostring(took))
    Slowest(sim, "absent, then late")
    listener:Close()
end)

Case("Tavolir restarted mid-flight", function()
    local port = FreePort()
    local listener = H.Listen(port)
    local sim = Setup(port)
    Check(FlyUntilSamples(sim, listener, 3, 5), "samples before")
    listener:Close()
    sim:Fly(2)
    listener = H.Listen(port)
    local took = FlyUntilSamples(sim, listener, 0, 10)
    Check(took and took <= 4, "samples within seconds of the restart: " .. tostring(took))
    local _, torn = listener:Samples()
    Check(#torn == 0, "whole samples on the new connection")
    Check(#sim:LogLines("lost the connection") == 1, "the loss is said once")
    Slowest(sim, "restart")
    listener:Close()
end)

Case("a listener that accepts and never reads", function()
    local listener = H.Listen(nil, 32, 4096)
    listener.reading = false
    local sim = Setup(listener.port)
    -- A sample every frame, frames as fast as they come, until the buffers are
    -- full; then the wall clock runs on.
    sim:Fly(1e6, { fast = true, acceleration = 50, fps = { 100 }, each = function()
        listener:Poll()
        return TavolirExport.Skipped > 0
    end })
    sim:Fly(7 * 100, { acceleration = 100, fps = { 100 } })
    listener:Poll()
    Check(TavolirExport.Skipped > 0, "samples that did not fit were skipped: " .. TavolirExport.Skipped)
    Check(#sim:LogLines("has taken no sample for 5 s") >= 1, "a connection that takes nothing is dropped")
    Check(#listener.connections >= 2, "and made again: " .. #listener.connections .. " connections")
    Slowest(sim, "not reading")
    -- Reading again: what was sent is whole samples only, and more come.
    listener.reading = true
    listener:Poll()
    local before = #listener:Samples()
    local took = FlyUntilSamples(sim, listener, before, 10)
    Check(took, "samples come again once Tavolir reads")
    local samples, torn = listener:Samples()
    Check(#torn == 0, #torn .. " torn pieces among " .. #samples .. " samples")
    listener:Close()
end)

Case("a listener whose accept queue is full", function()
    local listener = H.Listen(nil, 1)
    listener.accepting = false
    -- Others fill the queue first (connects that are never accepted).
    local fillers = {}
    for i = 1, 4 do
        local c = socket.tcp()
        c:settimeout(0)
        c:connect("127.0.0.1", listener.port)
        fillers[i] = c
    end
    local sim = Setup(listener.port)
    sim:Fly(8)
    listener:Poll()
    Check(#listener.connections == 0, "nothing accepted yet")
    Slowest(sim, "full accept queue")
    listener.accepting = true
    local took = FlyUntilSamples(sim, listener, 0, 12)
    Check(took and took <= 8, "samples within seconds once the queue drains: " .. tostring(took))
    for _, c in ipairs(fillers) do c:close() end
    listener:Close()
end)

H.Run(cases)
