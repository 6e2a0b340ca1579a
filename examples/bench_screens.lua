-- Bench test of a screen design: each screen's macro is sent, the module says READY
-- once it has drawn it, and its hardcopy is held against the approved picture. A
-- screen without an approved picture yet has its hardcopy approved as it is.
--
--   quillon -C/dev/ttyUSB0 -B115200 --script bench_screens.lua SCREENS_DIR COUNT
--
-- SCREENS_DIR holds screen01.txt, screen02.txt ... (the macros) and screen01.png ...
-- (the approved pictures). Exit codes: 0 every screen as approved, 3 some differ,
-- 1 a failure on the way (no module, no READY, a file).

local dir, count = arg[1], tonumber(arg[2] or "1")

local function copy(from, to)
  local src = assert(io.open(from, "rb"))
  local bytes = src:read("a")
  src:close()
  local dst = assert(io.open(to, "wb"))
  dst:write(bytes)
  assert(dst:close())
end

local differing = 0
for i = 1, count do
  local name = string.format("%s/screen%02d", dir, i)
  q.send_file(name .. ".txt")
  local seen = q.expect({"READY", "ERROR"}, 10000)
  if seen ~= 1 then error(string.format("screen %d: no READY from the module", i)) end

  local shot = q.hardcopy(string.format("shot%02d.png", i))
  local approved = io.open(name .. ".png", "rb")
  if approved then
    approved:close()
    local n = q.compare(shot.file, name .. ".png")
    print(string.format("screen %d: %d pixels differ", i, n))
    if n > 0 then differing = differing + 1 end
  else
    copy(shot.file, name .. ".png")
    print(string.format("screen %d: approved as it is (%dx%d)", i, shot.width, shot.height))
  end
end
os.exit(differing == 0 and 0 or 3)
