# kuvaro_ship_stripped(target): the Windows program players or operators
# receive carries no debug sections and no symbols; they go, as they were
# linked, into <program>.debug beside it, which the program names in its
# .gnu_debuglink section (file name and CRC), so that a debugger given a
# crash of the shipped program finds them. Half of the launcher's bytes
# were the debug sections of the static runtime; every player downloads it.
function(kuvaro_ship_stripped target)
  if(NOT WIN32 OR NOT CMAKE_OBJCOPY)
    return()
  endif()
  # The link leaves its program with its debug sections; the three steps
  # after it run only then, so a program is never stripped twice.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}> $<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all $<TARGET_FILE_NAME:${target}>
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY KUVARO_SHIPPED_PROGRAMS ${target})
endfunction()
