-- A stand-in for the simulator's export environment, in plain Lua 5.1 with
-- Debian's LuaSocket: the LoGet... functions answer from a scripted flight,
-- log and lfs are recorded stand-ins, and the export callbacks are called frame
-- by frame as the simulator calls them (simulated time at a varying frame rate,
-- pause, time acceleration, the activity schedule).
local socket = require("socket")

local H = { socket = socket }

H.root = arg and arg[0] and arg[0]:match("^(.*)/tests/export/[^/]*$") or "."
H.script = H.root .. "/export/TavolirExport.lua"

---------------------------------------------------------------------------
-- The scripted flight: the simulator's values at simulated time t, in the
-- simulator's units (m, m/s, kg, %, rad, degrees, mm Hg).

local function Flight(t)
    local burnExternal = 1.2 -- kg/s while the drop tank lasts
    local burnInternal = 0.6 -- kg/s after
    local external = math.max(0, 400 - burnExternal * t)
    local internal = 3000
    if external == 0 then internal = 3000 - burnInternal * (t - 400 / burnExternal) end
    local acs = t < 10 and "OFF" or t < 20 and "BARO_HOLD" or t < 30 and "FOLLOW_ROUTE" or "HORIZON_HOLD"
    local point = math.floor(t / 25)
    return {
        asl = 1000 + 4.25 * t, agl = 800 + 4.25 * t, pressure = 760 - 0.01 * t, vvi = 4.25 + 0.5 * math.sin(t),
        ias = 150 + 0.5 * t, tas = 165 + 0.55 * t, internal = internal, external = external,
        rpmLeft = 87.5 + 0.1 * math.sin(t), rpmRight = 88.25, bearing = 0.25 + 0.001 * t,
        lat = 44.5 + 1.1e-4 * t, long = 38.25 + 2.3e-4 * t, heading = (0.5 + 0.02 * t) % (2 * math.pi),
        master = "NAV", submode = t < 30 and "ROUTE" or "LANDING", acs = acs,
        point = point, x = -12345.5 + 10 * point, y = 250.25, z = 654321.75, nextPoint = point < 3 and point + 1 or -1,
        start = 36000,
        failures = {
            HydraulicsFailure = t >= 20 and t < 35,
            LeftEngineFailure = t >= 50,
            CannonFailure = t >= 52 and t < 56,
            MasterWarning = (t >= 20 and t < 35) or t >= 50,
        },
    }
end
H.Flight = Flight
H.BurnAt = function(t) -- kg/s, for the fuel flow Tavolir should show
    return (400 - 1.2 * t > 0) and 1.2 or 0.6
end

---------------------------------------------------------------------------
-- The simulator

local Sim = {}
Sim.__index = Sim

local GETTERS = { "LoGetModelTime", "LoGetMissionStartTime", "LoIsOwnshipExportAllowed",
    "LoGetSelfData", "LoGetAltitudeAboveSeaLevel", "LoGetAltitudeAboveGroundLevel",
    "LoGetBasicAtmospherePressure", "LoGetVerticalVelocity", "LoGetIndicatedAirSpeed",
    "LoGetTrueAirSpeed", "LoGetEngineInfo", "LoGetControlPanel_HSI", "LoGetNavigationInfo",
    "LoGetRoute", "LoGetMCPState" }
local CALLBACKS = { "LuaExportStart", "LuaExportStop", "LuaExportBeforeNextFrame",
    "LuaExportAfterNextFrame", "LuaExportActivityNextEvent" }

local function TempDir()
    local p = io.popen("mktemp -d /tmp/tavolir-export-XXXXXX")
    local dir = p:read("*l")
    p:close()
    return dir
end
H.TempDir = TempDir

-- A fresh export state: the getters, log and lfs stand-ins as globals, no
-- callbacks, no script loaded. options.flight replaces the flight.
function H.New(options)
    options = options or {}
    for _, name in ipairs(CALLBACKS) do _G[name] = nil end
    _G.TavolirExport = nil
    _G.TAVOLIR_EXPORT = options.settings
    local sim = setmetatable({
        t = 0, flight = options.flight or Flight, logLines = {}, faults = {}, allowed = true,
        frames = 0, slowest = 0, times = options.keepTimes and {} or nil, activityCalls = 0, nextActivity = nil,
        dir = options.dir or TempDir(),
    }, Sim)
    os.execute("mkdir -p '" .. sim.dir .. "/Scripts/Tavolir'")
    sim:InstallGlobals()
    return sim
end

function Sim:InstallGlobals()
    local sim = self
    _G.log = {
        INFO = 1, WARNING = 2, ERROR = 3,
        write = function(subsystem, level, text) sim.logLines[#sim.logLines + 1] = subsystem .. " " .. level .. " " .. text end,
    }
    _G.lfs = {
        writedir = function() return sim.dir .. "/" end,
        currentdir = function() return sim.dir .. "/install" end,
    }
    local function value(name, fn)
        _G[name] = function()
            local fault = sim.faults[name]
            if fault == "raise" then error(name .. ": not available here") end
            if fault == "nil" then return nil end
            if fault == "nan" then return 0 / 0 end
            if fault == "inf" then return math.huge end
            if not sim.allowed and name ~= "LoGetModelTime" and name ~= "LoGetMissionStartTime" then
                if sim.forbiddenRaises then error(name .. ": export not allowed") end
                return nil
            end
            -- The flight once per moment; the getters' tables afresh per call, as the simulator's.
            if sim.flightAt ~= sim.t then sim.flightAt, sim.values = sim.t, sim.flight(sim.t) end
            return fn(sim.values)
        end
    end
    value("LoGetModelTime", function() return sim.t end)
    value("LoGetMissionStartTime", function(f) return f.start end)
    _G.LoIsOwnshipExportAllowed = function()
        if sim.faults.LoIsOwnshipExportAllowed == "raise" then error("no such check here") end
        return sim.allowed
    end
    value("LoGetSelfData", function(f)
        return { Name = "Su-25T", LatLongAlt = { Lat = f.lat, Long = f.long, Alt = f.asl }, Heading = f.heading,
            Pitch = 0.01, Bank = 0 }
    end)
    value("LoGetAltitudeAboveSeaLevel", function(f) return f.asl end)
    value("LoGetAltitudeAboveGroundLevel", function(f) return f.agl end)
    value("LoGetBasicAtmospherePressure", function(f) return f.pressure end)
    value("LoGetVerticalVelocity", function(f) return f.vvi end)
    value("LoGetIndicatedAirSpeed", function(f) return f.ias end)
    value("LoGetTrueAirSpeed", function(f) return f.tas end)
    value("LoGetEngineInfo", function(f)
        return { RPM = { left = f.rpmLeft, right = f.rpmRight }, fuel_internal = f.internal,
            fuel_external = f.external, Temperature = { left = 600, right = 600 } }
    end)
    value("LoGetControlPanel_HSI", function(f) return { BearingPointer = f.bearing, Course = 1 } end)
    value("LoGetNavigationInfo", function(f)
        return { SystemMode = { master = f.master, submode = f.submode }, ACS = { mode = f.acs, autothrust = false } }
    end)
    value("LoGetRoute", function(f)
        return { goto_point = { this_point_num = f.point, next_point_num = f.nextPoint,
            world_point = { x = f.x, y = f.y, z = f.z } } }
    end)
    value("LoGetMCPState", function(f)
        local state = { AutopilotOn = true, CanopyOpen = false }
        for k, v in pairs(f.failures) do state[k] = v end
        return state
    end)
end

-- Loads the export script as Export.lua's line does (guarded by pcall).
function Sim:Load(path)
    local ok, err = pcall(dofile, path or H.script)
    assert(ok, "loading the export script raised: " .. tostring(err))
end

function Sim:WriteSettings(text)
    local f = assert(io.open(self.dir .. "/Scripts/Tavolir/TavolirExportSettings.lua", "w"))
    f:write(text)
    f:close()
end

-- Calls what the simulator calls before the mission.
function Sim:Start()
    if LuaExportStart then LuaExportStart() end
    if LuaExportActivityNextEvent then self.nextActivity = self.t end
end

function Sim:Stop()
    if LuaExportStop then LuaExportStop() end
end

-- One frame of wall duration dt: model time moves by dt x acceleration unless
-- paused. Every callback's duration is kept (the slowest one in self.slowest).
function Sim:Frame(dt, acceleration, paused)
    if not paused then self.t = self.t + dt * (acceleration or 1) end
    if self.times then self.times[#self.times + 1] = self.t end
    local gettime = socket.gettime
    local before = LuaExportBeforeNextFrame
    if before then
        local s = gettime(); before(); self.slowest = math.max(self.slowest, gettime() - s)
    end
    if self.nextActivity and self.t >= self.nextActivity and LuaExportActivityNextEvent then
        local s = gettime()
        local nextTime = LuaExportActivityNextEvent(self.t)
        self.slowest = math.max(self.slowest, gettime() - s)
        self.activityCalls = self.activityCalls + 1
        self.nextActivity = (type(nextTime) == "number" and nextTime > self.t) and nextTime or nil
    end
    local after = LuaExportAfterNextFrame
    if after then
        local s = gettime(); after(); self.slowest = math.max(self.slowest, gettime() - s)
    end
    self.frames = self.frames + 1
end

-- Flies for seconds of simulated time (or of wall time when paused), frame rates
-- taken in turn from options.fps, in real time unless options.fast. options.each
-- runs after every frame; returning true ends the flight early.
local DEFAULT_FPS = { 60, 45, 90, 30, 144, 75 }
function Sim:Fly(seconds, options)
    options = options or {}
    local fps = options.fps or DEFAULT_FPS
    local acceleration = options.acceleration or 1
    local wall = socket.gettime()
    local flown, i = 0, 0
    while flown < seconds - 1e-9 do
        i = i + 1
        local dt = 1 / fps[(i - 1) % #fps + 1]
        if not options.fast then
            wall = wall + dt
            local wait = wall - socket.gettime()
            if wait > 0 then socket.sleep(wait) end
        end
        self:Frame(dt, acceleration, options.paused)
        flown = flown + (options.paused and dt or dt * acceleration)
        if options.each and options.each(self) then return true end
    end
    return false
end

-- Log lines holding a text.
function Sim:LogLines(part)
    local found = {}
    for _, line in ipairs(self.logLines) do
        if line:find(part, 1, true) then found[#found + 1] = line end
    end
    return found
end

---------------------------------------------------------------------------
-- A listener that stands in for Tavolir: accepts without waiting and keeps what
-- each connection sent, read by Poll (after frames).

local Listener = {}
Listener.__index = Listener

function H.Listen(port, backlog, receiveBuffer)
    local server = assert(socket.tcp4 and socket.tcp4() or socket.tcp())
    if receiveBuffer then assert(server:setoption("recv-buffer-size", receiveBuffer)) end
    assert(server:setoption("reuseaddr", true))
    assert(server:bind("127.0.0.1", port or 0))
    assert(server:listen(backlog or 32))
    server:settimeout(0)
    local _, boundPort = server:getsockname()
    return setmetatable({ server = server, port = tonumber(boundPort), connections = {}, reading = true }, Listener)
end

function Listener:Poll()
    if self.accepting ~= false then
        while true do
            local client = self.server:accept()
            if not client then break end
            client:settimeout(0)
            self.connections[#self.connections + 1] = { socket = client, data = "" }
        end
    end
    if not self.reading then return end
    for _, c in ipairs(self.connections) do
        while c.socket do
            local data, err, partial = c.socket:receive(65536)
            data = data or partial
            if data and #data > 0 then
                c.bytes = (c.bytes or 0) + #data
                if not self.discard then c.data = c.data .. data end
            end
            if err == "closed" then c.socket:close(); c.socket = nil; c.closed = true end
            if err then break end
        end
    end
end

-- Every sample received, in order, across connections; and the pieces that are
-- not whole samples (text before a marker, or a sample cut short).
function Listener:Samples()
    local samples, torn = {}, {}
    for _, c in ipairs(self.connections) do
        local data = c.data
        local at = data:find("src=export.lua;", 1, true)
        if at and at > 1 then torn[#torn + 1] = data:sub(1, at - 1) end
        while at do
            local nextAt = data:find("src=export.lua;", at + 1, true)
            local sample = data:sub(at, (nextAt or #data + 1) - 1)
            local _, pairsCount = sample:gsub(";", ";")
            if pairsCount == 42 and sample:sub(-1) == ";" then
                samples[#samples + 1] = sample
            elseif nextAt or c.closed then
                torn[#torn + 1] = sample
            end -- else the rest is still on its way
            at = nextAt
        end
        if not data:find("src=export.lua;", 1, true) and #data > 0 then torn[#torn + 1] = data end
    end
    return samples, torn
end

function Listener:Close()
    for _, c in ipairs(self.connections) do
        if c.socket then c.socket:close() end
    end
    self.server:close()
end

-- "key=value" pairs of a sample, in order: { {key, value}, ... } and key -> value.
function H.Pairs(sample)
    local list, map = {}, {}
    local body = sample:sub(#"src=export.lua;" + 1)
    for key, value in body:gmatch("([^=;]+=)([^;]*);") do
        list[#list + 1] = { key, value }
        map[key] = value
    end
    return list, map
end

---------------------------------------------------------------------------
-- Checks

H.failures = 0
function H.Check(condition, message)
    if not condition then
        H.failures = H.failures + 1
        io.stderr:write("FAIL: " .. message .. "\n" .. debug.traceback("", 2) .. "\n")
    end
    return condition
end

function H.Near(actual, expected, tolerance, message)
    local ok = type(actual) == "number" and math.abs(actual - expected) <= tolerance
    return H.Check(ok, message .. ": " .. tostring(actual) .. " is not " .. tostring(expected) .. " +- " .. tolerance)
end

-- Runs the named cases (functions) of a test file, each in a fresh state;
-- arguments name the cases to run (all when none).
function H.Run(cases)
    local only = {}
    for _, name in ipairs(arg or {}) do only[name] = true end
    local names = {}
    for _, case in ipairs(cases) do names[#names + 1] = case[1] end
    for _, case in ipairs(cases) do
        if next(only) == nil or only[case[1]] then
            local before = H.failures
            io.stdout:write(case[1] .. " ... ")
            io.stdout:flush()
            local ok, err = pcall(case[2])
            if not ok then H.Check(false, "raised: " .. tostring(err)) end
            io.stdout:write((H.failures == before) and "ok\n" or "FAILED\n")
        end
    end
    if H.failures > 0 then
        io.stderr:write(H.failures .. " check(s) failed\n")
        os.exit(1)
    end
end

return H
