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
    add_executable(qelsfx WIN32 ${QEL_STUB_ENTRY} ${CMAKE_SOURCE_DIR}/src/resources/qelsfx.rc)
    # The manifest goes in without its comments and layout (cmake/CompactManifest.cmake),
    # written when the project is configured (again whenever the manifest changes); the
    # resource compiler finds it through the include path.
    set(QEL_STUB_RESOURCE_INCLUDE ${CMAKE_BINARY_DIR}/generated/resources)
    set(QEL_COMPACT_MANIFEST ${QEL_STUB_RESOURCE_INCLUDE}/qelsfx-compact.manifest)
    execute_process(COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_SOURCE_DIR}/src/resources/qelsfx.manifest
                            -DOUTPUT=${QEL_COMPACT_MANIFEST} -P ${CMAKE_SOURCE_DIR}/cmake/CompactManifest.cmake
                    COMMAND_ERROR_IS_FATAL ANY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${CMAKE_SOURCE_DIR}/src/resources/qelsfx.manifest ${CMAKE_SOURCE_DIR}/cmake/CompactManifest.cmake)
    target_include_directories(qelsfx PRIVATE ${QEL_STUB_RESOURCE_INCLUDE})
    # The resource compiler reads these files too; a change to one rebuilds the resources.
    set(QEL_STUB_RESOURCE_FILES ${QEL_COMPACT_MANIFEST}
        ${CMAKE_SOURCE_DIR}/src/resources/qelsfx.ico ${CMAKE_SOURCE_DIR}/src/resources/qelsfx.bmp)
    set_source_files_properties(${CMAKE_SOURCE_DIR}/src/resources/qelsfx.rc PROPERTIES
                                OBJECT_DEPENDS "${QEL_STUB_RESOURCE_FILES}")
    target_link_libraries(qelsfx PRIVATE qel_fe_win32)
    # No language runtime start-up: the entry point is the stub's own function, which calls
    # program_start. Nothing in the stub may need the runtime's initialisation (static
    # constructors, pseudo-relocations of imported data); scripts/check-stub.sh checks the
    # link map for constructors, and the two options below turn imported data into a
    # link error.
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      set(QEL_STUB_ENTRY_SYMBOL _stub_entry)
    else()
      set(QEL_STUB_ENTRY_SYMBOL stub_entry)
    endif()
    target_link_options(qelsfx PRIVATE -nostartfiles -Wl,-e,${QEL_STUB_ENTRY_SYMBOL} -s
                        -Wl,--disable-auto-import -Wl,--disable-runtime-pseudo-reloc
                        -Wl,--gc-sections -Wl,-Map=${CMAKE_BINARY_DIR}/qelsfx.map)
    target_compile_options(qelsfx PRIVATE -Oz -fno-exceptions -fno-rtti -ffunction-sections)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      # As for the engine and the front end: no unwind tables in the 32-bit stub, and the
      # calling code of the cold tier (CMakeLists.txt).
      target_compile_options(qelsfx PRIVATE -fno-asynchronous-unwind-tables -fno-unwind-tables ${QEL_I686_COLD_OPTIONS})
    endif()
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
  # `qel texts` lists the dialog texts of the installer's resource script, read at build
  # time into a table (cmake/DialogTexts.cmake).
  set(QEL_DIALOG_TEXTS ${CMAKE_BINARY_DIR}/generated/qel/dialog_texts.inc)
  add_custom_command(OUTPUT ${QEL_DIALOG_TEXTS}
                     COMMAND ${CMAKE_COMMAND} -DRC_FILE=${CMAKE_SOURCE_DIR}/src/resources/qelsfx.rc
                             -DOUTPUT=${QEL_DIALOG_TEXTS} -P ${CMAKE_SOURCE_DIR}/cmake/DialogTexts.cmake
                     DEPENDS ${CMAKE_SOURCE_DIR}/src/resources/qelsfx.rc ${CMAKE_SOURCE_DIR}/cmake/DialogTexts.cmake
                     COMMENT "Dialog texts of qelsfx.rc for qel texts")
  target_sources(qel_author PRIVATE ${QEL_DIALOG_TEXTS})
  target_include_directories(qel_author PRIVATE ${CMAKE_BINARY_DIR}/generated)
  # The extract, test and list commands run the terminal front end's logic.
  if(TARGET qel_console_logic)
    target_link_libraries(qel_author PUBLIC qel_console_logic)
  endif()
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
  if(NOT WIN32 AND NOT QEL_SANITIZE)
    # The author tool carries its own C++ runtime: a run starts without binding the
    # shared runtime's symbols (half a millisecond, a twentieth of testing a 4 MB
    # archive), and the tool runs on systems with an older runtime. The installer stub
    # keeps the shared one, which costs it no size.
    target_link_options(qel PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  if(WIN32)
    # wmain: the arguments arrive in UTF-16.
    target_link_options(qel PRIVATE -municode)
  endif()
endif()
