# The shipped programs: the installer stub and the author tool. Each file below is added
# once it exists, so that the tree builds at every step.

# Linux stub `qelsfx` and Windows stub `qelsfx.exe`.
if(WIN32)
  set(QEL_STUB_ENTRY ${CMAKE_SOURCE_DIR}/src/app/entry/stub_win32.cpp)
else()
  set(QEL_STUB_ENTRY ${CMAKE_SOURCE_DIR}/src/app/entry/stub_posix.cpp)
endif()
if(EXISTS ${QEL_STUB_ENTRY})
  if(WIN32)
    file(GLOB QEL_WIN32_UI_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/ui/win32/*.cpp)
    add_executable(qelsfx WIN32 ${QEL_STUB_ENTRY} ${QEL_WIN32_UI_SOURCES}
                   ${CMAKE_SOURCE_DIR}/src/resources/qelsfx.rc)
    target_link_options(qelsfx PRIVATE -Wl,--gc-sections -Wl,-Map=${CMAKE_BINARY_DIR}/qelsfx.map)
    target_compile_options(qelsfx PRIVATE -fno-exceptions -fno-rtti)
  else()
    add_executable(qelsfx ${QEL_STUB_ENTRY})
    target_link_libraries(qelsfx PRIVATE qel_fe_console)
    target_link_options(qelsfx PRIVATE -Wl,--gc-sections)
  endif()
  target_link_libraries(qelsfx PRIVATE qel_engine)
endif()

# The author tool `qel`.
file(GLOB QEL_TOOL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/qel/*.cpp)
if(QEL_TOOL_SOURCES)
  add_executable(qel ${QEL_TOOL_SOURCES} ${QEL_STRINGS_RC})
  target_include_directories(qel PRIVATE ${CMAKE_SOURCE_DIR}/tools)
  find_package(Threads REQUIRED)
  target_link_libraries(qel PRIVATE qel_fe_console qel_engine Threads::Threads)
endif()
