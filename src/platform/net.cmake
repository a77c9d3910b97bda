# Sockets, readiness and socket error numbers for the network thread.
target_sources(corvexia_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/net_errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/poller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/socket.cpp
)
