# The DHT against real nodes on loopback (python3-libtorrent).
add_executable(dht_probe ${PROJECT_SOURCE_DIR}/tests/dht/tool/dht_probe.cpp)
target_link_libraries(dht_probe PRIVATE corvexia_engine)
target_include_directories(dht_probe PRIVATE ${PROJECT_SOURCE_DIR}/src)
add_test(NAME interop_dht_libtorrent
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/dht_interop.py $<TARGET_FILE:dht_probe>)
set_tests_properties(interop_dht_libtorrent PROPERTIES LABELS interop TIMEOUT 110)
