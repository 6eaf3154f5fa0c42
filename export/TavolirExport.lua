-- Tavolir's export script: reads the own aircraft's values through the
-- simulator's Lua export functions and sends them to Tavolir over TCP, two
-- samples per second of simulated time, each "src=export.lua;" and 41
-- "key=value;" pairs in one send.
--
-- It runs inside the simulator's export state (Lua 5.1, LuaSocket 2.0), loaded by
-- one line in Saved Games\<DCS folder>\Scripts\Export.lua:
--   pcall(dofile, lfs.writedir() .. [[Scripts\Tavolir\TavolirExport.lua]]) -- Tavolir
-- Where it sends to comes from TavolirExportSettings.lua beside it, or from a
-- table TAVOLIR_EXPORT = { host = "...", port = N } set before it is loaded.
--
-- It must never cost the simulator a frame: every socket call has timeout 0, a
-- frame without a sample due costs one look at the model time, and a sample is
-- one string. It shares Export.lua with other tools: the callbacks defined before
-- it keep running, and neither their errors nor ours stop the other.

-- Loaded twice (the line is in Export.lua twice): the first load is already in
-- the chain, and chaining to ourselves would send every sample twice.
if type(TavolirExport) == "table" and TavolirExport.Loaded then
    if log and log.write then
        pcall(log.write, "TAVOLIR", log.INFO, "Tavolir export: loaded again; the first load runs on, this one does nothing")
    end
    return
end

-- Our one global: the script's state, for a second load to find and for tests
-- (and the curious) to read.
local State = {
    Loaded = true,
    Version = 1,
    Sent = 0,      -- samples sent
    Skipped = 0,   -- samples Tavolir could not take at once (not sent)
    Connects = 0,  -- connections made
    Last = nil,    -- the text of the last sample sent
}
TavolirExport = State

local INTERVAL = 0.5        -- s of simulated time between samples
local RECHECK = 1.0         -- s of simulated time between checks while there is no own-aircraft data
local KEEP_ALIVE = 2.0      -- s of wall-clock time between resends while the simulation stands still
local RETRY = 2.0           -- s of wall-clock time before the next connect attempt
local CONNECT_DEADLINE = 3.0 -- s of wall-clock time a connect attempt may take
local BLOCKED_LIMIT = 5.0   -- s of wall-clock time Tavolir may go without taking a sample

local format, find, unpack, type, pcall, tostring = string.format, string.find, unpack, type, pcall, tostring
local huge = math.huge

---------------------------------------------------------------------------
-- The simulator's log

local function Log(level, text)
    if log and log.write then
        pcall(log.write, "TAVOLIR", level or log.INFO, "Tavolir export: " .. text)
    end
end
local INFO = log and log.INFO
local WARNING = log and log.WARNING

---------------------------------------------------------------------------
-- Our folder, settings and LuaSocket

local function OwnFolder()
    if lfs and lfs.writedir then
        local ok, dir = pcall(lfs.writedir)
        if ok and type(dir) == "string" then return dir .. "Scripts/Tavolir/" end
    end
    -- Outside the simulator: the folder this file was loaded from.
    local source = debug and debug.getinfo and debug.getinfo(1, "S").source or ""
    local dir = source:match("^@(.*[/\\])")
    return dir or "./"
end

local function ValidHost(host)
    return type(host) == "string" and host ~= "" and #host <= 253 and not find(host, "[^%w%.%-]")
end

local function ValidPort(port)
    return type(port) == "number" and port >= 1 and port <= 65535 and port % 1 == 0
end

local function ReadSettings(dir)
    local settings = { host = "127.0.0.1", port = 7070 }
    local path = dir .. "TavolirExportSettings.lua"
    local file = io and io.open and io.open(path, "r")
    if file then
        file:close()
        local chunk, err = loadfile(path)
        local values = {}
        if chunk then
            -- Plain assignments into a table of our own: no global is touched,
            -- and the file reaches nothing of the simulator's state.
            setfenv(chunk, values)
            local ok, runErr = pcall(chunk)
            if not ok then err = runErr end
        end
        if err then
            Log(WARNING, "cannot read " .. path .. " (" .. tostring(err) .. "); using 127.0.0.1:7070")
        else
            if values.host ~= nil then
                if ValidHost(values.host) then settings.host = values.host
                else Log(WARNING, "host in " .. path .. " is not an address; using 127.0.0.1") end
            end
            if values.port ~= nil then
                if ValidPort(values.port) then settings.port = values.port
                else Log(WARNING, "port in " .. path .. " is not 1 to 65535; using 7070") end
            end
        end
    end
    if type(TAVOLIR_EXPORT) == "table" then
        local host, port = TAVOLIR_EXPORT.host, TAVOLIR_EXPORT.port
        if ValidHost(host) then settings.host = host
        elseif host ~= nil then Log(WARNING, "TAVOLIR_EXPORT.host is not an address; not used") end
        if ValidPort(port) then settings.port = port
        elseif port ~= nil then Log(WARNING, "TAVOLIR_EXPORT.port is not 1 to 65535; not used") end
    end
    return settings
end

local function LoadSocket()
    if lfs and lfs.currentdir and package then
        local ok, dir = pcall(lfs.currentdir)
        if ok and type(dir) == "string" then
            local sep = find(dir, "\\", 1, true) and "\\" or "/"
            local luaPath = dir .. sep .. "LuaSocket" .. sep .. "?.lua"
            local dllPath = dir .. sep .. "LuaSocket" .. sep .. "?.dll"
            if not find(package.path, luaPath, 1, true) then package.path = package.path .. ";" .. luaPath end
            if not find(package.cpath, dllPath, 1, true) then package.cpath = package.cpath .. ";" .. dllPath end
        end
    end
    local ok, socket = pcall(require, "socket")
    if ok and type(socket) == "table" and socket.tcp and socket.gettime and socket.select then
        return socket
    end
    return nil, ok and "no LuaSocket" or socket
end

local folder = OwnFolder()
local settings = ReadSettings(folder)
local socket, socketErr = LoadSocket()
State.Host, State.Port = settings.host, settings.port

-- A name is looked up once, here, never while flying: a look-up can take seconds.
local address = settings.host
if socket and not address:match("^%d+%.%d+%.%d+%.%d+$") then
    local ok, ip = pcall(socket.dns.toip, address)
    if ok and ip then
        Log(INFO, "looked up " .. address .. ": " .. ip)
        address = ip
    else
        Log(WARNING, "cannot look up " .. address .. "; give Tavolir's IP address in " .. folder .. "TavolirExportSettings.lua. No samples are sent")
        address = nil
    end
end
local port = settings.port

---------------------------------------------------------------------------
-- The wire format: the 41 keys in Tavolir's order ("acs=" before "facs="), each
-- with the format its value gets when the simulator gives it.

local KEYS = {
    { "asl=", "%.2f" }, { "agl=", "%.2f" }, { "mbr=", "%.2f" }, { "vvi=", "%.3f" },
    { "ias=", "%.3f" }, { "tas=", "%.3f" }, { "tki=", "%.3f" }, { "tke=", "%.3f" },
    { "rpl=", "%.2f" }, { "rpr=", "%.2f" }, { "bea=", "%.6f" }, { "lat=", "%.7f" },
    { "lon=", "%.7f" }, { "hdg=", "%.6f" }, { "mod=", "%s" }, { "sub=", "%s" },
    { "acs=", "%s" }, { "wpt=", "%d" }, { "wpx=", "%.2f" }, { "wpy=", "%.2f" },
    { "wpz=", "%.2f" }, { "wpn=", "%.10g" }, { "tstart=", "%d" }, { "tsec=", "%.3f" },
    { "mawa=", "%d" }, { "flen=", "%d" }, { "fren=", "%d" }, { "fhyd=", "%d" },
    { "facs=", "%d" }, { "frad=", "%d" }, { "feos=", "%d" }, { "fmlw=", "%d" },
    { "frws=", "%d" }, { "fecm=", "%d" }, { "fgea=", "%d" }, { "fmfd=", "%d" },
    { "fhud=", "%d" }, { "fhel=", "%d" }, { "fftd=", "%d" }, { "fauf=", "%d" },
    { "fcan=", "%d" },
}
local COUNT = #KEYS
local FLAGS = { "MasterWarning", "LeftEngineFailure", "RightEngineFailure", "HydraulicsFailure",
    "ACSFailure", "RadarFailure", "EOSFailure", "MLWSFailure", "RWSFailure", "ECMFailure",
    "GearFailure", "MFDFailure", "HUDFailure", "HelmetFailure", "FuelTankDamage",
    "AutopilotFailure", "CannonFailure" }
local MMHG_TO_MBAR = 1.33322

-- The values of one sample, reused: a slot the simulator does not fill holds ""
-- and its bit is set in missing, which picks the format string (made again only
-- when the set of missing values changes).
local values = {}
local BIT = {}
for i = 1, COUNT do values[i] = ""; BIT[i] = 2 ^ (i - 1) end
local missing = 0
local formatFor, formatText = -1, nil

local function MakeFormat(mask)
    local parts = { "src=export.lua;" }
    for i = 1, COUNT do
        local bit = BIT[i]
        local gone = (mask % (bit * 2)) >= bit
        parts[#parts + 1] = KEYS[i][1] .. (gone and "%s" or KEYS[i][2]) .. ";"
    end
    return table.concat(parts)
end

-- A number the simulator gives, finite and below limit in size ("%d" slots:
-- 2^31, as Lua 5.1 casts anything larger badly); anything else is sent empty.
local function Number(i, v, limit)
    limit = limit or huge
    if type(v) == "number" and v == v and v > -limit and v < limit then
        values[i] = v
    else
        values[i] = ""
        missing = missing + BIT[i]
    end
end
local WHOLE = 2147483648

-- Text as the simulator gives it; one with ";" would cut the sample, so it is sent empty.
local function Text(i, v)
    if type(v) == "string" then
        values[i] = find(v, ";", 1, true) and "" or v
    elseif type(v) == "number" and v == v then
        values[i] = tostring(v)
    else
        values[i] = ""
    end
end

local function Field(t, k)
    if type(t) == "table" then return t[k] end
    return nil
end

-- A getter's result, or nil when it is missing or raises (said once per getter).
local failedGetters = {}
local function Get(getter, name)
    if type(getter) ~= "function" then return nil end
    local ok, v = pcall(getter)
    if ok then return v end
    if not failedGetters[name] then
        failedGetters[name] = true
        Log(WARNING, name .. " raised an error (" .. tostring(v) .. "); its values are sent empty")
    end
    return nil
end

local function Build(t, self)
    missing = 0
    Number(1, Get(LoGetAltitudeAboveSeaLevel, "LoGetAltitudeAboveSeaLevel"))
    Number(2, Get(LoGetAltitudeAboveGroundLevel, "LoGetAltitudeAboveGroundLevel"))
    local pressure = Get(LoGetBasicAtmospherePressure, "LoGetBasicAtmospherePressure")
    Number(3, type(pressure) == "number" and pressure * MMHG_TO_MBAR or nil)
    Number(4, Get(LoGetVerticalVelocity, "LoGetVerticalVelocity"))
    Number(5, Get(LoGetIndicatedAirSpeed, "LoGetIndicatedAirSpeed"))
    Number(6, Get(LoGetTrueAirSpeed, "LoGetTrueAirSpeed"))
    local engine = Get(LoGetEngineInfo, "LoGetEngineInfo")
    Number(7, Field(engine, "fuel_internal"))
    Number(8, Field(engine, "fuel_external"))
    local rpm = Field(engine, "RPM")
    Number(9, Field(rpm, "left"))
    Number(10, Field(rpm, "right"))
    Number(11, Field(Get(LoGetControlPanel_HSI, "LoGetControlPanel_HSI"), "BearingPointer"))
    local position = Field(self, "LatLongAlt")
    Number(12, Field(position, "Lat"))
    Number(13, Field(position, "Long"))
    Number(14, Field(self, "Heading"))
    local navigation = Get(LoGetNavigationInfo, "LoGetNavigationInfo")
    local mode = Field(navigation, "SystemMode")
    Text(15, Field(mode, "master"))
    Text(16, Field(mode, "submode"))
    Text(17, Field(Field(navigation, "ACS"), "mode"))
    local target = Field(Get(LoGetRoute, "LoGetRoute"), "goto_point")
    Number(18, Field(target, "this_point_num"), WHOLE)
    local point = Field(target, "world_point")
    Number(19, Field(point, "x"))
    Number(20, Field(point, "y"))
    Number(21, Field(point, "z"))
    Number(22, Field(target, "next_point_num"))
    Number(23, Get(LoGetMissionStartTime, "LoGetMissionStartTime"), WHOLE)
    Number(24, t)
    local mcp = Get(LoGetMCPState, "LoGetMCPState")
    if type(mcp) == "table" then
        for i = 1, #FLAGS do
            local v = mcp[FLAGS[i]]
            values[24 + i] = (v == true or (type(v) == "number" and v ~= 0)) and 1 or 0
        end
    else
        for i = 25, COUNT do
            values[i] = ""
            missing = missing + BIT[i]
        end
    end
    if missing ~= formatFor then
        formatText, formatFor = MakeFormat(missing), missing
    end
    return format(formatText, unpack(values, 1, COUNT))
end

---------------------------------------------------------------------------
-- Own-aircraft data: none when the server forbids it, before there is an
-- aircraft, or in a module without the getters. Then nothing is sent (zeros
-- would show as real altitude and fuel), and the log says so once per change.

local dataState = nil
local function Report(newState, level, text)
    if dataState ~= newState then
        dataState = newState
        Log(level, text)
    end
end

local function OwnAircraft()
    if type(LoIsOwnshipExportAllowed) == "function" then
        local ok, allowed = pcall(LoIsOwnshipExportAllowed)
        if ok and allowed == false then
            Report("forbidden", WARNING, "this server does not allow own-aircraft export: no samples are sent")
            return nil
        end
    end
    local self = Get(LoGetSelfData, "LoGetSelfData")
    if type(self) ~= "table" then
        Report("none", WARNING, "no own-aircraft data (no aircraft yet, or this one does not give it): no samples are sent")
        return nil
    end
    Report("ok", INFO, "own-aircraft data available: sending samples")
    return self
end

---------------------------------------------------------------------------
-- The connection: non-blocking connect with a deadline, retried every few
-- seconds; sends only what fits at once.

local IDLE, CONNECTING, CONNECTED = 0, 1, 2
local sock, link = nil, IDLE
local writeSet = {}
local retryAt, deadline, blockedSince, lastSkipAt = 0, 0, nil, 0
local unreachableSaid = false

local function Close()
    if sock then pcall(sock.close, sock) end
    sock, link, blockedSince = nil, IDLE, nil
    writeSet[1] = nil
end

local function Connected()
    link = CONNECTED
    writeSet[1] = sock
    pcall(sock.setoption, sock, "tcp-nodelay", true)
    State.Connects = State.Connects + 1
    unreachableSaid = false
    Log(INFO, "connected to Tavolir at " .. address .. ":" .. port)
    return true
end

local function Unreachable(now, why)
    Close()
    retryAt = now + RETRY
    if not unreachableSaid then
        unreachableSaid = true
        Log(INFO, "Tavolir does not answer at " .. address .. ":" .. port .. " (" .. tostring(why) .. "); trying again every " .. RETRY .. " s")
    end
end

local function Lost(now, why)
    Close()
    retryAt = now
    unreachableSaid = false
    Log(INFO, "lost the connection to Tavolir (" .. why .. "); connecting again")
end

-- True when connected; otherwise moves the attempt on without waiting.
local function Connection(now)
    if link == CONNECTED then return true end
    if not address then return false end
    if link == IDLE then
        if now < retryAt then return false end
        local ok, s = pcall(socket.tcp4 or socket.tcp)
        if not ok or not s then
            retryAt = now + RETRY
            return false
        end
        sock = s
        sock:settimeout(0)
        local done, err = sock:connect(address, port)
        if done then return Connected() end
        if err == "connection refused" then return Unreachable(now, err) end
        link, deadline = CONNECTING, now + CONNECT_DEADLINE
        return false
    end
    -- In progress: a second connect tells (LuaSocket 2.0 says "already
    -- connected", later versions return 1); Windows may not report a failed
    -- attempt at all, hence the deadline.
    local done, err = sock:connect(address, port)
    if done or err == "already connected" or sock:getpeername() then return Connected() end
    if err == "connection refused" then return Unreachable(now, err) end
    if now >= deadline then return Unreachable(now, "no answer within " .. CONNECT_DEADLINE .. " s") end
    return false
end

-- A sample that does not fit is skipped. Skips that go on for BLOCKED_LIMIT
-- (with gaps shorter than that: the buffers may take a few more now and then)
-- mean Tavolir is not reading: a new connection starts with empty buffers.
local function Blocked(now)
    State.Skipped = State.Skipped + 1
    if not blockedSince or now - lastSkipAt > BLOCKED_LIMIT then blockedSince = now end
    lastSkipAt = now
    if now - blockedSince >= BLOCKED_LIMIT then
        Lost(now, "it has taken no sample for " .. BLOCKED_LIMIT .. " s")
    end
end

-- One sample in one send, or none: Tavolir takes each read as a sample, so a
-- head now and its tail later would show as a sample with values missing.
local function Send(text, now)
    local _, writable = socket.select(nil, writeSet, 0)
    if not (writable and writable[sock]) then return Blocked(now) end
    local last, err, partial = sock:send(text)
    if last == #text then
        State.Sent = State.Sent + 1
        State.Last = text
        return
    end
    if err == "timeout" and (partial or 0) == 0 then return Blocked(now) end
    -- Closed, or only part went: this stream must never carry the rest.
    Lost(now, partial and partial > 0 and "a sample did not fit" or tostring(err))
end

---------------------------------------------------------------------------
-- The schedule

local gettime = socket and socket.gettime
local LoGetModelTime = LoGetModelTime
local due, lastModelTime, keepAliveAt = 0, nil, 0
local lastSample = nil

-- A sample is due: 0.5 s of simulated time after the last one.
local function Tick(t)
    due = due + INTERVAL
    if due <= t then due = t + INTERVAL end -- behind (a long frame): no burst to catch up
    local now = gettime()
    local connected = Connection(now)
    local self = OwnAircraft()
    if not self then
        lastSample = nil
        due = t + RECHECK
        return
    end
    if not connected then return end
    lastSample = Build(t, self)
    keepAliveAt = now + KEEP_ALIVE
    Send(lastSample, now)
end

-- The simulation stands still (pause): the last sample again every few seconds
-- of wall-clock time, so that the display does not return to its start page.
local function StandingStill()
    local now = gettime()
    if now < keepAliveAt then return end
    keepAliveAt = now + KEEP_ALIVE
    if Connection(now) and lastSample then Send(lastSample, now) end
end

local function Frame()
    local t = LoGetModelTime()
    if t == nil then return end
    if t < due then
        if t == lastModelTime then StandingStill() end
        lastModelTime = t
        return
    end
    lastModelTime = t
    Tick(t)
end

local function Start()
    due, lastModelTime, keepAliveAt, lastSample = 0, nil, 0, nil
    dataState = nil
    if socket and address then Connection(gettime()) end
end

local function Stop()
    Close()
    Log(INFO, "mission over: " .. State.Sent .. " samples sent, " .. State.Skipped .. " skipped")
end

---------------------------------------------------------------------------
-- Chaining: ours first, then the callback that was there before; an error in
-- either is kept from the other (and from the simulator).

local ownErrorSaid, otherErrorSaid = false, {}

local function Own(fn)
    local ok, err = pcall(fn)
    if not ok and not ownErrorSaid then
        ownErrorSaid = true
        Log(WARNING, "error, carrying on: " .. tostring(err))
    end
end

local function Other(fn, name)
    local ok, err = pcall(fn)
    if not ok and not otherErrorSaid[name] then
        otherErrorSaid[name] = true
        Log(WARNING, "the " .. name .. " of a tool loaded before Tavolir raised an error: " .. tostring(err))
    end
end

if not socket then
    Log(WARNING, "LuaSocket not found (" .. tostring(socketErr) .. "): no samples are sent")
    return
end
if type(LoGetModelTime) ~= "function" then
    Log(WARNING, "LoGetModelTime missing: not in the simulator's export state; no samples are sent")
    return
end

local previousStart = LuaExportStart
local previousStop = LuaExportStop
local previousAfter = LuaExportAfterNextFrame

function LuaExportStart()
    Own(Start)
    if previousStart then Other(previousStart, "LuaExportStart") end
end

function LuaExportStop()
    Own(Stop)
    if previousStop then Other(previousStop, "LuaExportStop") end
end

function LuaExportAfterNextFrame()
    Own(Frame)
    if previousAfter then Other(previousAfter, "LuaExportAfterNextFrame") end
end

Log(INFO, "loaded from " .. folder .. ": sending to " .. tostring(address or settings.host) .. ":" .. port .. ", 2 samples per second of simulated time")
