# HTTP client and tracker against real servers on loopback: opentracker,
# nginx, tinyproxy and dante, driven through a small probe program.
if(NOT TARGET http_probe)
  add_executable(http_probe ${CMAKE_SOURCE_DIR}/tests/http/http_probe_main.cpp)
  target_link_libraries(http_probe PRIVATE corvexia_engine)
endif()
add_test(NAME interop_http_servers
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/http_servers_interop.py $<TARGET_FILE:http_probe>)
set_tests_properties(interop_http_servers PROPERTIES LABELS interop TIMEOUT 110)
add_test(NAME interop_http_tracker
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/http_tracker_interop.py $<TARGET_FILE:http_probe>)
set_tests_properties(interop_http_tracker PROPERTIES LABELS interop TIMEOUT 110)
