# The inbound handler: adapt (render the body), handle (forward and relay), the handler itself.
jr_library(relay_handler
  SOURCES adapt.cc handle.cc handler.cc
  DEPS jr_http jr_relay_client jr_template_exec jr_template_parse jr_template_value jr_log
    jr_url)
