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

# The author tool `qel`: main.cpp is the program; every other source under tools/qel/ goes
# into the qel_author library, which the tests and benchmarks also use (archive writer,
# encoders). The author tool may use the standard library and exceptions freely.
file(GLOB_RECURSE QEL_AUTHOR_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/qel/*.cpp)
list(FILTER QEL_AUTHOR_SOURCES EXCLUDE REGEX "/tools/qel/main\\.cpp$")
find_package(Threads REQUIRED)
if(QEL_AUTHOR_SOURCES)
  add_library(qel_author STATIC ${QEL_AUTHOR_SOURCES})
  target_include_directories(qel_author PUBLIC ${CMAKE_SOURCE_DIR}/tools ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(qel_author PUBLIC qel_engine Threads::Threads)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/tools/qel/main.cpp)
  add_executable(qel ${CMAKE_SOURCE_DIR}/tools/qel/main.cpp ${QEL_STRINGS_RC})
  target_include_directories(qel PRIVATE ${CMAKE_SOURCE_DIR}/tools)
  if(TARGET qel_author)
    target_link_libraries(qel PRIVATE qel_author)
  endif()
  if(TARGET qel_fe_console)
    target_link_libraries(qel PRIVATE qel_fe_console)
  endif()
  target_link_libraries(qel PRIVATE qel_engine Threads::Threads)
  if(WIN32)
    # wmain: the arguments arrive in UTF-16.
    target_link_options(qel PRIVATE -municode)
  endif()
endif()
