-- wrk script of bench/sandbox_scale. $BENCH_MODE says what each request does:
--   create  creates a reservation for a new order on the machines listed one per line in
--           $BENCH_MACHINES, in turn, until the threads together made $BENCH_COUNT;
--   fill    the same, but cancels 19 of every 20 it made (the 20th stays PENDING), so a
--           world of a million reservations still has free cells and a mix of states;
--   search  searches the machines around the city's centre, the same body every time.
-- Order ids carry $BENCH_RUN, so the orders of two runs never meet. A thread that has made
-- its share stops (wrk itself still waits out -d). done() prints "created N SECONDS": what
-- the threads made and the wall time from the first request sent to the last one answered.
local mode = os.getenv("BENCH_MODE")
local key = os.getenv("BENCH_KEY")
local prefix = os.getenv("BENCH_API_PREFIX")
local json = { ["Content-Type"] = "application/json", ["X-API-Key"] = key }
local threads = {}

local ffi = require("ffi")
ffi.cdef [[
  typedef struct { long tv_sec; long tv_nsec; } scale_timespec;
  int clock_gettime(int clock, scale_timespec* ts);
]]
local ts = ffi.new("scale_timespec")
local function now()
  ffi.C.clock_gettime(1, ts)  -- CLOCK_MONOTONIC
  return tonumber(ts.tv_sec) + tonumber(ts.tv_nsec) * 1e-9
end

setup = function(thread)
  threads[#threads + 1] = thread
  thread:set("tid", #threads)
  thread:set("quota", math.ceil(tonumber(os.getenv("BENCH_COUNT") or "0") / 2))
end

if mode == "search" then
  wrk.method = "POST"
  wrk.headers = json
  wrk.body = '{"latitude":37.7749,"longitude":-122.4194,"radius":1000,"limit":10}'
  return
end

local ids = {}
for line in io.lines(os.getenv("BENCH_MACHINES")) do ids[#ids + 1] = line end
local run = os.getenv("BENCH_RUN")
local sent = 0     -- creates sent by this thread
created = 0        -- creates answered 201, read by done()
first = 0          -- when this thread sent its first request, and answered its last create
last = 0
local cancels = {} -- reservations of this thread still to cancel
local waiting = 0  -- creates and cancels sent and not yet answered

request = function()
  if first == 0 then first = now() end
  if #cancels > 0 then
    local id = table.remove(cancels)
    waiting = waiting + 1
    return wrk.format("POST", prefix .. "/reservations/" .. id .. "/deletes",
      { ["X-API-Key"] = key, ["Content-Length"] = "0" })
  end
  if sent >= quota then
    -- Nothing left to send: harmless reads until every answer is in (a stopped thread drops
    -- the answers still on their way), then stop.
    if waiting == 0 then wrk.thread:stop() end
    return wrk.format("GET", prefix .. "/machines/m-12345", { ["X-API-Key"] = key })
  end
  sent = sent + 1
  waiting = waiting + 1
  local machine = ids[(sent * 2 + tid) % #ids + 1]
  local body = string.format(
    '{"machine_id":"%s","platform_order_id":"scale-%s-%d-%d",' ..
    '"packaging":{"width":100,"height":80,"depth":60,"weight":700}}', machine, run, tid, sent)
  return wrk.format("POST", prefix .. "/reservations", json, body)
end

response = function(status, headers, body)
  if status == 200 and body:sub(1, 14) == '{"machine_id":' then return end  -- a harmless read
  waiting = waiting - 1
  if status ~= 201 then return end
  created = created + 1
  last = now()
  if mode == "fill" and created % 20 ~= 0 then
    cancels[#cancels + 1] = body:match('"reservation_id":"([^"]+)"')
  end
end

done = function()
  local n, from, to = 0, math.huge, 0
  for _, t in ipairs(threads) do
    n = n + (t:get("created") or 0)
    if (t:get("first") or 0) > 0 then from = math.min(from, t:get("first")) end
    to = math.max(to, t:get("last") or 0)
  end
  io.write(string.format("created %d %.6f\n", n, to > from and to - from or 0))
end
