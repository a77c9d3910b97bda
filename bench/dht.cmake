# DHT: queries handled per second (in process and over loopback UDP) and a
# 1,000-node lookup simulation. The loopback one opens sockets on 127.0.0.1
# only; run it inside scripts/in-private-net.
add_executable(dht_bench dht_bench.cpp)
target_link_libraries(dht_bench PRIVATE corvexia_engine benchmark::benchmark)
target_include_directories(dht_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
