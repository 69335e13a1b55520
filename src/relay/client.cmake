# Replaced when the outbound client lands.
add_library(jr_relay_client INTERFACE)
target_include_directories(jr_relay_client INTERFACE ${PROJECT_SOURCE_DIR}/src)
