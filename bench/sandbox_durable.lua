-- wrk script of bench/sandbox_durable: each request creates a reservation for a new order,
-- on the machines listed one per line in $BENCH_MACHINES, in turn.
local ids = {}
for line in io.lines(os.getenv("BENCH_MACHINES")) do ids[#ids + 1] = line end
local key = os.getenv("BENCH_KEY")
local threads = 0
local counter = 0

setup = function(thread)
  threads = threads + 1
  thread:set("tid", threads)
end

request = function()
  counter = counter + 1
  local machine = ids[(counter * 8 + tid) % #ids + 1]
  local body = string.format(
    '{"machine_id":"%s","platform_order_id":"bench-%d-%d",' ..
    '"packaging":{"width":100,"height":80,"depth":60,"weight":700}}', machine, tid, counter)
  return wrk.format("POST", os.getenv("BENCH_API_PREFIX") .. "/reservations",
    { ["Content-Type"] = "application/json", ["X-API-Key"] = key }, body)
end
