-- The nginx + Lua peer's reshaping, run in the rewrite phase before proxy_pass: reads the body,
-- decodes it with lua-cjson and replaces it with exactly the text of the benchmark template
-- (run: TEMPLATE), so proxy_pass forwards the rendered bytes on a fresh upstream connection.
local cjson = require "cjson.safe"

ngx.req.read_body()
local body = ngx.req.get_body_data()
local doc = body and cjson.decode(body)
if type(doc) ~= "table" then
  ngx.status = 400
  ngx.header["Content-Type"] = "text/plain; charset=utf-8"
  ngx.say("body is not a JSON object")
  return ngx.exit(400)
end
local out = {'{"id":', tostring(doc.id), ',"who":', cjson.encode(doc.owner.email), ',"tags":"',
             table.concat(doc.tags, ","), '","items":', tostring(#doc.items), ',"active":',
             doc.active and "true" or "false", "}"}
ngx.req.set_body_data(table.concat(out))
