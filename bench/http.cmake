# The HTTP download and multi-scrape figures are taken by bench/http_bench.py
# with the probe program the interop tests use (not a *_bench, so
# scripts/bench leaves it to that script):
#   scripts/in-private-net /usr/bin/python3 bench/http_bench.py build-bench/bench/http_probe
if(NOT TARGET http_probe)
  add_executable(http_probe ${CMAKE_SOURCE_DIR}/tests/http/http_probe_main.cpp)
  target_link_libraries(http_probe PRIVATE corvexia_engine)
endif()
