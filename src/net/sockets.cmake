# The socket layer, the network loop and bandwidth allocation.
target_sources(corvexia_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/bandwidth.cpp
  ${CMAKE_CURRENT_LIST_DIR}/byte_queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ipv4.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ip_filter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/listen_socket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lock_handoff.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_socket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/network_loop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/socket_table.cpp
)
