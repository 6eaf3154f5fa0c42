-- The export script against the real tavolir on loopback: the frames it records
-- are what tavolir-render draws for the samples sent, on all three pages (the
-- failure page coming in by itself on the flight's failures; fuel flow and bingo
-- fuel from the flight's burn); a restart of tavolir mid-flight is got over.
-- Usage: lua5.1 tavolir_test.lua [BUILD_DIR]   (or TAVOLIR_BINARY_DIR)
package.path = (arg[0]:match("^(.*/)") or "./") .. "?.lua;" .. package.path
local H = require("harness")
local Check = H.Check
local socket = H.socket

local build = os.getenv("TAVOLIR_BINARY_DIR") or H.root .. "/build/default"
local FRAME = 6880

local function Read(path)
    local f = io.open(path, "rb")
    if not f then return "" end
    local data = f:read("*a")
    f:close()
    return data
end

local function Shell(command)
    local p = io.popen(command)
    local out = p:read("*a")
    p:close()
    return out
end

local Tavolir = {}
Tavolir.__index = Tavolir

-- Starts tavolir recording its frames; port 0 takes a free one.
local function StartTavolir(dir, name, port, keys)
    local t = setmetatable({ record = dir .. "/" .. name .. ".bin", err = dir .. "/" .. name .. ".err" }, Tavolir)
    local command = string.format("%s/tavolir --bind 127.0.0.1 --port %d --lcd record:%s --media-keys none%s",
        build, port, t.record, keys and (" --keys-from " .. keys) or "")
    t.pid = tonumber(Shell(command .. " >/dev/null 2>" .. t.err .. " & echo $!"))
    local deadline = socket.gettime() + 10
    while socket.gettime() < deadline do
        t.port = tonumber(Read(t.err):match("listening on 127%.0%.0%.1:(%d+)"))
        if t.port and t:Frames() > 0 then return t end
        socket.sleep(0.02)
    end
    error("tavolir did not start: " .. Read(t.err))
end

function Tavolir:Frames() return math.floor(#Read(self.record) / FRAME) end

-- Waits until the record holds more than count frames; false after limit seconds.
function Tavolir:WaitBeyond(count, limit)
    local deadline = socket.gettime() + (limit or 5)
    while socket.gettime() < deadline do
        if self:Frames() > count then return true end
        socket.sleep(0.005)
    end
    return false
end

-- The last frame as text art: 43 rows of 160, "#" lit.
function Tavolir:LastFrame()
    local data = Read(self.record)
    local n = math.floor(#data / FRAME)
    local rows = {}
    for y = 0, 42 do
        local row = data:sub((n - 1) * FRAME + y * 160 + 1, (n - 1) * FRAME + y * 160 + 160)
        rows[#rows + 1] = row:gsub("%z", "."):gsub("[^.]", "#")
    end
    return table.concat(rows, "\n") .. "\n"
end

function Tavolir:Stop()
    os.execute("kill -TERM " .. self.pid .. " 2>/dev/null")
    for _ = 1, 250 do
        if os.execute("kill -0 " .. self.pid .. " 2>/dev/null") ~= 0 then break end
        socket.sleep(0.02)
    end
end

local function Render(dir, samples, options)
    local path = dir .. "/samples.txt"
    local f = assert(io.open(path, "w"))
    f:write(table.concat(samples, "\n"), "\n")
    f:close()
    return Shell(string.format("%s/tavolir-render %s %s 2>&1", build, path, options or ""))
end

H.Run({ { "frames equal tavolir-render of the samples sent, on every page; a restart is got over", function()
    local dir = H.TempDir()
    assert(os.execute("mkfifo " .. dir .. "/keys") == 0)
    local tavolir = StartTavolir(dir, "first", 0, dir .. "/keys")
    local keys = assert(io.open(dir .. "/keys", "w"))
    local sim = H.New({ settings = { host = "127.0.0.1", port = tavolir.port } })
    sim:Load()
    sim:Start()

    -- Each sample waits for its frame before the flight goes on, so that
    -- tavolir reads every sample on its own however loaded the machine is.
    local samples, seen, known = {}, 0, tavolir:Frames()
    -- The frames there are once the last one has come (the failure page sends
    -- its frame twice, one right after the other).
    local function Settled()
        socket.sleep(0.005)
        known = tavolir:Frames()
    end
    local function Fly(untilT, synced)
        sim:Fly(untilT - sim.t, { acceleration = 4, each = function()
            if TavolirExport.Sent > seen then
                seen = TavolirExport.Sent
                samples[#samples + 1] = TavolirExport.Last
                if synced ~= false then
                    Check(tavolir:WaitBeyond(known, 5), "a frame for sample " .. #samples)
                    Settled()
                end
            end
        end })
    end
    -- A key; those that draw at once are waited for.
    local function Key(name, draws)
        keys:write(name, "\n")
        keys:flush()
        if draws then
            Check(tavolir:WaitBeyond(known, 5), "a frame for key " .. name)
            Settled()
        end
    end
    -- The last three samples make Tavolir's state again: the record, the fuel
    -- history, and a failure count rising from 0 when they carry failures.
    local function Expect(what, options)
        local last = { samples[#samples - 2], samples[#samples - 1], samples[#samples] }
        tavolir:WaitBeyond(0)
        local want = Render(dir, last, options)
        local got = tavolir:LastFrame()
        if not Check(got == want, what .. ": the frame is not tavolir-render's") then
            io.stderr:write("got:\n" .. got .. "want:\n" .. want)
        end
    end

    Fly(12)
    Expect("flight page, total fuel")
    Key("playpause"); Key("playpause")
    Fly(16)
    Expect("flight page, fuel flow", "--fuel-mode 3")
    Key("playpause")
    Fly(19)
    Expect("flight page, bingo fuel", "--fuel-mode 4")
    Fly(24) -- the hydraulics fail at 20 s
    Expect("the failure page by itself", "--fuel-mode 4 --page flight")
    Key("A")
    Fly(40) -- the hydraulics are back at 35 s
    Expect("back on the flight page", "--fuel-mode 4")
    Key("B", true); Key("stop", true)
    Fly(44)
    Expect("the airfield page", "--fuel-mode 4 --page airfield --airfield 0")
    Key("A")
    Fly(54) -- an engine fails at 50 s, the cannon at 52 s
    Expect("two failures: the failure page", "--fuel-mode 4")
    keys:close()
    Check(not Read(tavolir.err):find("error"), "tavolir says nothing is wrong: " .. Read(tavolir.err))

    -- Restarted: samples come again on the new one within seconds.
    tavolir:Stop()
    Fly(sim.t + 8, false)
    local restarted = socket.gettime()
    local second = StartTavolir(dir, "second", tavolir.port)
    local start = second:Frames()
    local took
    sim:Fly(1e9, { acceleration = 4, each = function()
        if second:Frames() > start then took = socket.gettime() - restarted; return true end
        return socket.gettime() - restarted > 15
    end })
    Check(took and took <= 5, "samples reach the restarted tavolir within seconds: " .. tostring(took))
    print(string.format("  %d samples; after the restart the first frame came %.1f s later", #samples, took or -1))
    second:Stop()
    os.execute("rm -rf '" .. dir .. "'")
end } })
