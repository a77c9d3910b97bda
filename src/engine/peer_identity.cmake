# Our peer id, other clients' names, and the countries of peers.
target_sources(corvexia_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/peer_id.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/country_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/country_lookup.cpp
)
