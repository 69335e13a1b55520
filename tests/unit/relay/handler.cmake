jr_unit_test(relay_handler SOURCES adapt_test.cc DEPS jr_relay_handler)
