# Datagram sockets on the network loop (the DHT's UDP socket).
target_sources(corvexia_engine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/datagram_socket.cpp)
