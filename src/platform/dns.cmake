# Host-name lookups for the resolver thread.
target_sources(corvexia_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/dns.cpp)
