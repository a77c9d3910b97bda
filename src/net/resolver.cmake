# The name resolver thread.
target_sources(corvexia_engine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/resolver.cpp)
