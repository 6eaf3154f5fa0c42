-- What the export script sends: the wire format key by key against the scripted
-- flight, the rate in simulated time (frame rates, acceleration, pause), values
-- the simulator does not give, own-aircraft data missing or forbidden, settings.
package.path = (arg[0]:match("^(.*/)") or "./") .. "?.lua;" .. package.path
local H = require("harness")
local Check, Near = H.Check, H.Near

local KEYS = { "asl=", "agl=", "mbr=", "vvi=", "ias=", "tas=", "tki=", "tke=", "rpl=", "rpr=",
    "bea=", "lat=", "lon=", "hdg=", "mod=", "sub=", "acs=", "wpt=", "wpx=", "wpy=", "wpz=",
    "wpn=", "tstart=", "tsec=", "mawa=", "flen=", "fren=", "fhyd=", "facs=", "frad=", "feos=",
    "fmlw=", "frws=", "fecm=", "fgea=", "fmfd=", "fhud=", "fhel=", "fftd=", "fauf=", "fcan=" }
local FLAG_FIELDS = { "MasterWarning", "LeftEngineFailure", "RightEngineFailure", "HydraulicsFailure",
    "ACSFailure", "RadarFailure", "EOSFailure", "MLWSFailure", "RWSFailure", "ECMFailure",
    "GearFailure", "MFDFailure", "HUDFailure", "HelmetFailure", "FuelTankDamage",
    "AutopilotFailure", "CannonFailure" }

-- A simulator with the script loaded, sending to a listener of ours; flown
-- without waiting for the wall clock unless told.
local function Setup(options)
    options = options or {}
    local listener = H.Listen()
    options.settings = { host = "127.0.0.1", port = listener.port }
    options.keepTimes = true
    local sim = H.New(options)
    sim:Load()
    sim:Start()
    return sim, listener
end

local function Fly(sim, listener, seconds, options)
    options = options or {}
    options.fast = options.fast ~= false and not options.realtime
    local each = options.each
    options.each = function(s)
        listener:Poll()
        return each and each(s)
    end
    sim:Fly(seconds, options)
    listener:Poll()
end

-- The frame time a sample was taken at (its tsec has three decimals).
local function FrameTime(sim, tsec)
    local best
    for _, t in ipairs(sim.times) do
        if math.abs(t - tsec) <= 0.0005 and (not best or math.abs(t - tsec) < math.abs(best - tsec)) then best = t end
    end
    return best
end

local function Total(map)
    return tonumber(map["tki="]) + tonumber(map["tke="])
end

local cases = {}
local function Case(name, fn) cases[#cases + 1] = { name, fn } end

Case("every sample carries the flight's values in Tavolir's units, key by key", function()
    local sim, listener = Setup()
    Fly(sim, listener, 60)
    local samples, torn = listener:Samples()
    Check(#torn == 0, "pieces that are not whole samples: " .. #torn)
    Check(#samples >= 115 and #samples <= 121, "60 s of simulated time give 120 samples, not " .. #samples)
    local seenModes, seenFlags = {}, {}
    for n, sample in ipairs(samples) do
        local list, map = H.Pairs(sample)
        local order = {}
        for i, pair in ipairs(list) do order[i] = pair[1] end
        Check(table.concat(order, " ") == table.concat(KEYS, " "), "sample " .. n .. " has the keys in Tavolir's order")
        local t = FrameTime(sim, tonumber(map["tsec="]))
        if Check(t, "sample " .. n .. " tsec " .. tostring(map["tsec="]) .. " is the time of a frame") then
            local f = H.Flight(t)
            local at = " at t=" .. t
            Near(tonumber(map["asl="]), f.asl, 0.0051, "asl" .. at)
            Near(tonumber(map["agl="]), f.agl, 0.0051, "agl" .. at)
            Near(tonumber(map["mbr="]), f.pressure * 1.33322, 0.0051, "mbr in millibar" .. at)
            Near(tonumber(map["vvi="]), f.vvi, 0.00051, "vvi" .. at)
            Near(tonumber(map["ias="]), f.ias, 0.00051, "ias in m/s" .. at)
            Near(tonumber(map["tas="]), f.tas, 0.00051, "tas in m/s" .. at)
            Near(tonumber(map["tki="]), f.internal, 0.00051, "tki in kg" .. at)
            Near(tonumber(map["tke="]), f.external, 0.00051, "tke in kg" .. at)
            Near(tonumber(map["rpl="]), f.rpmLeft, 0.0051, "rpl" .. at)
            Near(tonumber(map["rpr="]), f.rpmRight, 0.0051, "rpr" .. at)
            Near(tonumber(map["bea="]), f.bearing, 6e-7, "bea in rad" .. at)
            Near(tonumber(map["lat="]), f.lat, 6e-8, "lat in degrees" .. at)
            Near(tonumber(map["lon="]), f.long, 6e-8, "lon in degrees, east positive" .. at)
            Near(tonumber(map["hdg="]), f.heading, 6e-7, "hdg in rad" .. at)
            Check(map["mod="] == f.master and map["sub="] == f.submode, "mod/sub" .. at)
            Check(map["acs="] == f.acs, "acs " .. tostring(map["acs="]) .. at)
            Check(map["wpt="] == tostring(f.point), "wpt" .. at)
            Near(tonumber(map["wpx="]), f.x, 0.0051, "wpx" .. at)
            Near(tonumber(map["wpy="]), f.y, 0.0051, "wpy" .. at)
            Near(tonumber(map["wpz="]), f.z, 0.0051, "wpz" .. at)
            Check(map["wpn="] == tostring(f.nextPoint), "wpn " .. map["wpn="] .. at)
            Check(map["tstart="] == "36000", "tstart" .. at)
            for i, field in ipairs(FLAG_FIELDS) do
                local key = KEYS[24 + i]
                Check(map[key] == (f.failures[field] and "1" or "0"), key .. " from " .. field .. at)
                if map[key] == "1" then seenFlags[key] = true end
            end
            seenModes[map["acs="]] = true
        end
    end
    for _, mode in ipairs({ "OFF", "BARO_HOLD", "FOLLOW_ROUTE", "HORIZON_HOLD" }) do
        Check(seenModes[mode], "the flight's autopilot mode " .. mode .. " was sent")
    end
    Check(seenFlags["fhyd="] and seenFlags["flen="] and seenFlags["fcan="] and seenFlags["mawa="],
        "failures that come and go were sent")
    listener:Close()
end)

Case("two samples per simulated second at any frame rate, and the fuel flow is the real burn", function()
    local sim, listener = Setup()
    Fly(sim, listener, 60, { fps = { 30, 144, 47, 90, 60, 33 } })
    local samples = listener:Samples()
    local times, totals = {}, {}
    for i, sample in ipairs(samples) do
        local _, map = H.Pairs(sample)
        times[i], totals[i] = tonumber(map["tsec="]), Total(map)
    end
    for i = 2, #times do
        Check(times[i] - times[i - 1] > 0.5 - 1 / 30 - 0.001 and times[i] - times[i - 1] < 0.5 + 1 / 30 + 0.001,
            "samples " .. (i - 1) .. " and " .. i .. " are 0.5 s of simulated time apart (one frame either way): " ..
            (times[i] - times[i - 1]))
    end
    Check(math.abs(times[#times] - times[1] - 0.5 * (#times - 1)) < 0.05, "the schedule does not drift")
    -- Tavolir's flow: the change over two sample intervals times 60.
    for i = 3, #totals do
        if H.BurnAt(times[i - 2]) == H.BurnAt(times[i]) then
            local burnPerMinute = H.BurnAt(times[i]) * 60
            local flow = (totals[i - 2] - totals[i]) * 60
            Check(math.abs(flow - burnPerMinute) <= burnPerMinute * 0.035,
                "fuel flow " .. flow .. " is the burn of " .. burnPerMinute .. " kg/min at " .. times[i])
        end
    end
    listener:Close()
end)

Case("under time acceleration: 0.5 s of simulated time apart, at most one sample a frame", function()
    local sim, listener = Setup()
    -- x4 in real time: eight samples a wall second.
    local wall = H.socket.gettime()
    Fly(sim, listener, 8, { acceleration = 4, realtime = true })
    wall = H.socket.gettime() - wall
    local samples = listener:Samples()
    Check(#samples >= 15 and #samples <= 17, "8 s simulated at x4 in " .. wall .. " s of wall time: 16 samples, not " .. #samples)
    -- x60 at 60 frames a second: a frame spans a simulated second, so one sample each, no burst.
    local before, framesBefore = #samples, sim.frames
    Fly(sim, listener, 60, { acceleration = 60, fps = { 60 } })
    samples = listener:Samples()
    Check(#samples - before == sim.frames - framesBefore,
        (#samples - before) .. " samples in " .. (sim.frames - framesBefore) .. " frames of a simulated second each")
    listener:Close()
end)

Case("in pause the last sample is sent again every 2 s of wall time, and sampling resumes after", function()
    local sim, listener = Setup()
    Fly(sim, listener, 3, { realtime = true })
    local before = listener:Samples()
    local last = before[#before]
    Fly(sim, listener, 7, { realtime = true, paused = true })
    local during = listener:Samples()
    local resent = #during - #before
    Check(resent >= 3 and resent <= 4, "7 s of pause: the last sample 3 times again, not " .. resent)
    for i = #before + 1, #during do Check(during[i] == last, "the resent sample is the last one, unchanged") end
    Fly(sim, listener, 1, { realtime = true })
    local after = listener:Samples()
    local _, lastMap = H.Pairs(last)
    local _, nextMap = H.Pairs(after[#during + 1])
    Near(tonumber(nextMap["tsec="]) - tonumber(lastMap["tsec="]), 0.5, 1 / 30, "after the pause the next sample comes 0.5 s of simulated time on")
    listener:Close()
end)

Case("a frame without a sample due asks the simulator for nothing but the model time", function()
    local sim, listener = Setup()
    local calls = {}
    for _, name in ipairs({ "LoGetSelfData", "LoGetEngineInfo", "LoGetMCPState", "LoGetAltitudeAboveSeaLevel" }) do
        local real = _G[name]
        calls[name] = 0
        _G[name] = function() calls[name] = calls[name] + 1; return real() end
    end
    Fly(sim, listener, 30)
    local samples = listener:Samples()
    Check(sim.frames > 10 * #samples, "many frames per sample")
    for name, count in pairs(calls) do
        Check(count == #samples, name .. " called " .. count .. " times for " .. #samples .. " samples")
    end
    listener:Close()
end)

Case("values the simulator does not give are sent empty, never invented", function()
    local sim, listener = Setup()
    sim.faults.LoGetRoute = "nil"
    sim.faults.LoGetEngineInfo = "raise"
    sim.faults.LoGetTrueAirSpeed = "nan"
    sim.faults.LoGetIndicatedAirSpeed = "inf"
    sim.faults.LoGetNavigationInfo = "raise"
    sim.faults.LoGetMCPState = "nil"
    Fly(sim, listener, 10)
    local samples, torn = listener:Samples()
    Check(#torn == 0, "whole samples")
    Check(#samples >= 19, "samples are still sent: " .. #samples)
    for _, sample in ipairs(samples) do
        local _, map = H.Pairs(sample)
        for _, key in ipairs({ "wpt=", "wpx=", "wpy=", "wpz=", "wpn=", "tki=", "tke=", "rpl=", "rpr=",
            "tas=", "ias=", "mod=", "sub=", "acs=", "mawa=", "flen=", "fcan=" }) do
            Check(map[key] == "", key .. " is empty, not " .. tostring(map[key]))
        end
        Check(tonumber(map["asl="]) and tonumber(map["lat="]) and tonumber(map["hdg="]), "the values given are sent")
    end
    Check(#sim:LogLines("LoGetEngineInfo raised") == 1, "a raising getter is said once in the log")
    Check(#sim:LogLines("LoGetNavigationInfo raised") == 1, "each raising getter once")
    -- The getters come back: so do their values.
    sim.faults = {}
    local before = #samples
    Fly(sim, listener, 2)
    samples = listener:Samples()
    local _, map = H.Pairs(samples[#samples])
    Check(#samples > before and tonumber(map["tki="]) and map["acs="] ~= "" and map["fhyd="] ~= "", "values return with their getters")
    -- Whole numbers beyond 32 bits or not finite: empty too.
    local flight = sim.flight
    sim.flight = function(t)
        local f = flight(t)
        f.point, f.start = 3e9, math.huge
        return f
    end
    before = #samples
    Fly(sim, listener, 2)
    samples = listener:Samples()
    _, map = H.Pairs(samples[#samples])
    Check(#samples > before and map["wpt="] == "" and map["tstart="] == "" and map["wpx="] ~= "",
        "wpt and tstart out of range are empty: " .. tostring(map["wpt="]) .. " " .. tostring(map["tstart="]))
    listener:Close()
end)

Case("no own-aircraft data: nothing sent, said once, checked again about once a second", function()
    for _, variant in ipairs({ "forbidden", "forbidden and raising", "no aircraft" }) do
        local sim, listener = Setup()
        if variant == "no aircraft" then
            sim.faults.LoGetSelfData = "nil"
        else
            sim.allowed = false
            sim.forbiddenRaises = variant == "forbidden and raising"
        end
        Fly(sim, listener, 20)
        local samples = listener:Samples()
        Check(#samples == 0, variant .. ": no samples, not " .. #samples)
        local said = variant == "no aircraft" and "no own-aircraft data" or "does not allow own-aircraft export"
        Check(#sim:LogLines(said) == 1, variant .. ": said once in the log")
        Check(#listener.connections == 1, variant .. ": Tavolir is connected all the same")
        -- Allowed again (a new slot): samples within about a second of simulated time.
        sim.allowed, sim.faults = true, {}
        local allowedAt = sim.t
        local firstAt
        Fly(sim, listener, 3, { each = function(s)
            if not firstAt and #listener:Samples() > 0 then firstAt = s.t end
        end })
        Check(firstAt and firstAt - allowedAt <= 1.05, variant .. ": samples again " .. tostring(firstAt and firstAt - allowedAt) .. " s after")
        Check(#sim:LogLines("own-aircraft data available") == 1, variant .. ": the change is said")
        listener:Close()
    end
end)

Case("settings: the file beside the script, the global table over it, bad values not used", function()
    local listener = H.Listen()
    local other = H.Listen()
    -- The file names the listener.
    local sim = H.New()
    sim:WriteSettings('-- where Tavolir is\nhost = "127.0.0.1"\nport = ' .. listener.port .. '\n')
    sim:Load()
    Check(TavolirExport.Port == listener.port, "the settings file's port is used")
    Check(rawget(_G, "host") == nil and rawget(_G, "port") == nil, "the settings file touches no global")
    -- TAVOLIR_EXPORT wins over the file.
    sim = H.New({ settings = { port = other.port }, dir = sim.dir })
    sim:Load()
    Check(TavolirExport.Port == other.port, "TAVOLIR_EXPORT's port wins over the file")
    sim:Start()
    sim:Fly(2, { fast = true, each = function() other:Poll() end })
    Check(#other:Samples() > 0, "samples go where TAVOLIR_EXPORT says")
    -- A settings file that tries more than assignments reaches nothing.
    sim = H.New()
    sim:WriteSettings('port = 1234\nos.exit(3)\n')
    sim:Load()
    Check(TavolirExport.Port == 7070 and TavolirExport.Host == "127.0.0.1", "a file that fails leaves the defaults")
    Check(#sim:LogLines("cannot read") == 1, "and says so")
    sim = H.New()
    sim:WriteSettings('host = "bad host;"\nport = 70000\n')
    sim:Load()
    Check(TavolirExport.Port == 7070 and TavolirExport.Host == "127.0.0.1", "bad values leave the defaults")
    Check(#sim:LogLines("not an address") == 1 and #sim:LogLines("not 1 to 65535") == 1, "bad values are said")
    listener:Close()
    other:Close()
end)

Case("it loads and sends in a plain Lua 5.1 without the simulator's lfs and log", function()
    local listener = H.Listen()
    local sim = H.New({ settings = { port = listener.port } })
    lfs, log = nil, nil
    sim:Load()
    Check(TavolirExport.Port == listener.port, "loaded, settings read")
    sim:Start()
    Fly(sim, listener, 3)
    Check(#listener:Samples() >= 5, "samples sent: " .. #listener:Samples())
    -- Outside any export state (no LoGet... functions) it loads and does nothing.
    H.New()
    LoGetModelTime, lfs, log = nil, nil, nil
    local ok, err = pcall(dofile, H.script)
    Check(ok, "loads quietly: " .. tostring(err))
    Check(LuaExportAfterNextFrame == nil, "and defines no callback")
    listener:Close()
end)

H.Run(cases)
