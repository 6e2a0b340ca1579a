-- Reset a module whose reset line hangs on the converter's DTR: hold it low a moment,
-- let go, and wait for the start text the module sends after a reset.
--
--   quillon -C/dev/ttyUSB0 -B115200 --script reset_dtr.lua [START_TEXT]
--
-- A port without modem lines (a pseudo-terminal, a raw TCP port) cannot do this:
-- q.lines raises, and the run ends with exit 1 and the reason.

local start = arg[1] or "READY"

q.lines{dtr = false}
q.sleep(100)
q.lines{dtr = true}

local seen, text = q.expect({start, "ERROR"}, 5000)
if seen == 1 then
  print("module restarted")
elseif seen == 2 then
  error("the module reports an error after its reset: " .. text)
else
  error("no start text within 5 s of the reset")
end
