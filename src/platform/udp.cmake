# Datagram sockets for the DHT.
target_sources(corvexia_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/udp.cpp)
