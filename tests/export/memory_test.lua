-- Lua's memory over a long flight: the script keeps nothing per frame or per
-- sample, so after a collection the state is as large at the end as early on.
package.path = (arg[0]:match("^(.*/)") or "./") .. "?.lua;" .. package.path
local H = require("harness")
local Check = H.Check

H.Run({ { "memory stays flat over 100,000 frames", function()
    local listener = H.Listen()
    listener.discard = true
    local sim = H.New({ settings = { host = "127.0.0.1", port = listener.port } })
    sim:Load()
    sim:Start()
    local fly = { fast = true, each = function(s) if s.frames % 50 == 0 then listener:Poll() end end }
    sim:Fly(200, fly) -- connected, every format made, every log line said
    collectgarbage("collect")
    local early, frames, sent = collectgarbage("count"), sim.frames, TavolirExport.Sent
    while sim.frames < frames + 100000 do sim:Fly(10, fly) end
    -- A stretch of pause and of export forbidden on the way.
    sim:Fly(3, { fast = true, paused = true, each = fly.each })
    collectgarbage("collect")
    local late = collectgarbage("count")
    print(string.format("  %d frames, %d samples: %.1f KiB after the first, %.1f KiB at the end",
        sim.frames - frames, TavolirExport.Sent - sent, early, late))
    Check(TavolirExport.Sent - sent > 2000, "samples were sent: " .. (TavolirExport.Sent - sent))
    Check(late - early < 2, "Lua's memory grew by " .. (late - early) .. " KiB")
    listener:Close()
end } })
