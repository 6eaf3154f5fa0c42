-- Where Tavolir's export script sends its samples. Plain assignments only: the
-- script reads this file into a table of its own and runs nothing else from it.
-- Reinstalling Tavolir keeps this file when it is already in place.

-- The address of the computer Tavolir runs on. "127.0.0.1" when it runs on this
-- one; for Tavolir on another computer give that computer's IP address (a name
-- would have to be looked up, and a look-up can hold the simulator up).
host = "127.0.0.1"

-- Tavolir's telemetry port (its --port option; 7070 unless changed there).
port = 7070
