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
# The built-in tracker brings libtorrent, transmission-cli and aria2c together.
add_test(NAME interop_builtin_tracker
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/builtin_tracker_interop.py $<TARGET_FILE:corvexia>)
set_tests_properties(interop_builtin_tracker PROPERTIES LABELS interop TIMEOUT 300 SKIP_RETURN_CODE 77
                     RESOURCE_LOCK interop_peer_lo_addresses)
# UPnP port mapping with miniupnpd as the gateway in a namespace of its own.
add_test(NAME interop_upnp
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/upnp_interop.py $<TARGET_FILE:corvexia>)
set_tests_properties(interop_upnp PROPERTIES LABELS interop TIMEOUT 180 SKIP_RETURN_CODE 77)
# UDP trackers: peers found through opentracker's UDP side only, between two
# corvexia-cli instances, and from a libtorrent seed by a tier whose http://
# URL is dead.
foreach(case pair mixed)
  add_test(NAME interop_udp_tracker_${case}
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/udp_tracker_interop.py $<TARGET_FILE:corvexia-cli> ${case})
  set_tests_properties(interop_udp_tracker_${case} PROPERTIES LABELS interop TIMEOUT 150 SKIP_RETURN_CODE 77)
endforeach()
