# Replaced when the handler lands.
add_library(jr_relay_handler INTERFACE)
target_include_directories(jr_relay_handler INTERFACE ${PROJECT_SOURCE_DIR}/src)
