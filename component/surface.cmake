# The browser object's automation surface: read-only properties, options, service methods, access by
# name; its tests and the stand-in country component they register.
if(TARGET quelmarsvr)
  target_sources(quelmarsvr PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/browser_obj_dispatch.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/browser_obj_getters.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/browser_obj_options.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/browser_obj_rules.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/browser_obj_service.cpp)
endif()
