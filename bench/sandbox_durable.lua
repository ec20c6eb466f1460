-- wrk script of bench/sandbox_durable and bench/sandbox_webhooks: each request creates a
-- reservation for a new order, on the machines listed one per line in $BENCH_MACHINES, in
-- turn, with $BENCH_WEBHOOK_URL as its webhook_url when that is set.
local ids = {}
for line in io.lines(os.getenv("BENCH_MACHINES")) do ids[#ids + 1] = line end
local key = os.getenv("BENCH_KEY")
local hook = os.getenv("BENCH_WEBHOOK_URL") or ""
local hook_member = hook ~= "" and string.format(',"webhook_url":"%s"', hook) or ""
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
    '"packaging":{"width":100,"height":80,"depth":60,"weight":700}%s}', machine, tid, counter, hook_member)
  return wrk.format("POST", os.getenv("BENCH_API_PREFIX") .. "/reservations",
    { ["Content-Type"] = "application/json", ["X-API-Key"] = key }, body)
end
