-- Production line: is this the module we mean to ship, with the firmware we mean?
-- Then its macros go in and its clock is set, and the exit code tells the line.
--
--   quillon -C/dev/ttyUSB0 -B115200 --script production_line.lua 2.1 macros.txt
--
-- Exit codes: 0 passed, 10 wrong firmware version, 1 any failure on the way
-- (no module, a macro file that cannot be read, a clock that is not taken).

local wanted, macros = arg[1], arg[2]
if not wanted or not macros then
  io.stderr:write("usage: production_line.lua VERSION MACRO_FILE\n")
  os.exit(2)
end

-- Raises, and so ends the run with exit 1, when no module answers.
local id = q.identify()
local version = id.text:match("V(%d+%.%d+)")
print("module: " .. id.text)
if version ~= wanted then
  print(string.format("firmware %s, wanted %s", tostring(version), wanted))
  os.exit(10)
end

q.send_file(macros)
q.set_clock()
q.mark("passed: " .. id.text)
print("passed")
